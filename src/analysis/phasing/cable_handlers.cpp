// The cable events: activation at the pool length, tensioning to a length or a tension target,
// and thermal change of the unstrained length; each solves one coupled increment.
#include <cmath>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/prestress.hpp"
#include "analysis/phasing/run.hpp"
#include "cable/control.hpp"
#include "elements/node_dofs.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"

namespace welv_analysis::phasing {

using welv_elements::kDofsPerNode;

namespace {

using K = CablePhaseRejectKind;

std::unexpected<AnalysisError> reject(K::Kind kind) {
  return std::unexpected(AnalysisError{AnalysisError::CablePhaseReject{K{std::move(kind)}}});
}

std::unexpected<AnalysisError> cable_failure(Id cable, welv_cable::CableError error) {
  return std::unexpected(
      AnalysisError{AnalysisError::CoupledCableElement{cable, std::move(error)}});
}

// Returns null for an id the model does not have. The handlers dereference the result without a
// test, so they call this after check_cable_event has passed.
const welv_model::CableElement* find_cable(const PhasingCtx& ctx, Id id) {
  const auto it = ctx.cable_pos.find(id);
  return it == ctx.cable_pos.end() ? nullptr : &ctx.model.cable_elements[it->second];
}

// The checks of every cable event on its list of cable ids.
std::expected<void, AnalysisError> check_cable_event(const PhasingCtx& ctx,
                                                     std::span<const Id> ids) {
  if (ctx.model.cable_elements.empty()) return reject(K::NoCableElements{});
  if (ids.empty()) return reject(K::EmptyEvent{});
  std::unordered_set<Id> seen;
  for (const Id id : ids) {
    if (!find_cable(ctx, id)) return reject(K::UnknownCable{id});
    // Distinct ids keep the later steps consistent: a map built from the lengths keeps the first
    // of two equal ids, while writing them into active_cables one by one would keep the last.
    if (!seen.insert(id).second) return reject(K::DuplicateCable{id});
  }
  return {};
}

// Passing this check is what lets resolve_target and the thermal handler read active_cables with
// at(), which throws on a missing id.
std::expected<void, AnalysisError> check_active(const PhasingState& s, std::span<const Id> ids) {
  for (const Id id : ids) {
    if (!s.active_cables.contains(id)) return reject(K::NotActive{id});
  }
  return {};
}

// Solves the coupled increment of `specs` with no load, adds it into `acc` and `ledger`,
// stamps it, records the new lengths and redistributes onto the live tendons.
std::expected<void, AnalysisError> apply_cable_increment(
    PhasageRun& run, std::span<const cables::CableSpec> specs,
    std::span<const std::pair<Id, double>> lengths, Ledger ledger, const char* stamp) {
  PhasingState& s = run.state;
  // Taken before the new lengths are entered below, and used for both the solve and the
  // redistribution, so both work on the same structure.
  const ActiveStructure view = s.active_structure();
  auto inc = run.ctx.solve_increment_cables(view, s.acc.u_full.values(), {}, specs);
  // A failed solve returns before this function has touched the accumulated result, the ledgers,
  // the stamps or the lengths.
  if (!inc) return std::unexpected(std::move(inc.error()));
  accumulate(s.acc, *inc);
  accumulate(ledger == Ledger::Po ? s.ledgers.s_po : s.ledgers.s_g, *inc);
  s.regime_stamps.emplace_back(stamp, s.regime);
  // Entered after the solve, because the specs were built against the old lengths. The assignment
  // inserts a cable being activated and overwrites the length of one already active.
  for (const auto& [id, l0] : lengths) s.active_cables[id] = l0;
  return apply_elastic_redistribution(run.ctx, view, s.acc, s.ledgers.s_po, s.live_tendons,
                                      inc->bar_forces.all(), s.regime, s.regime_stamps);
}

// The deformed position of node `id`: its coordinates plus its accumulated translations.
std::array<double, 3> deformed(const PhasageRun& run, Id id) {
  const std::size_t p = run.ctx.index.nodes.at(id);
  const welv_model::Vec3& x = run.ctx.model.nodes[p].pos;
  const std::span<const double> u = run.state.acc.u_full.values();
  const auto at = [&](std::size_t k) {
    // A displacement vector too short to reach this node counts as zero movement, so the node then
    // stands at its model coordinates.
    return kDofsPerNode * p + k < u.size() ? u[kDofsPerNode * p + k] : 0.0;
  };
  return {x.x + at(0), x.y + at(1), x.z + at(2)};
}

// Whether a translation of the node is non-zero in the ledger.
bool moved_in(const PhasageRun& run, const CaseResult& ledger, Id id) {
  const std::size_t p = run.ctx.index.nodes.at(id);
  const std::span<const double> u = ledger.u_full.values();
  // Translations alone are tested, since rotations do not move the anchor point. The comparison is
  // exact: any non-zero value counts, however small.
  for (std::size_t k = 0; k < 3; ++k) {
    if (kDofsPerNode * p + k < u.size() && u[kDofsPerNode * p + k] != 0.0) return true;
  }
  return false;
}

// The unstrained length that gives a tension target on the pre-event chord.
std::expected<double, AnalysisError> resolve_target(const PhasageRun& run,
                                                    const welv_model::CableElement& c,
                                                    const CableOrder& order) {
  const auto a1 = deformed(run, c.n1);
  const auto a2 = deformed(run, c.n2);
  const double horizontal = std::hypot(a2[0] - a1[0], a2[1] - a1[1]);
  const double dz = a2[2] - a1[2];
  const double chord = std::hypot(horizontal, dz);
  const double scale = std::max(chord, run.state.active_cables.at(c.id));
  // The tolerance is relative to the larger of the chord and the current unstrained length: with a
  // chord of 10 and a length of 12, the horizontal span must exceed 1.2e-11. Written as a negation
  // so that a NaN span is refused too. It also protects the division by the horizontal span below.
  if (!(horizontal > 1e-12 * scale)) {
    return cable_failure(c.id, welv_cable::CableError{
                                   welv_cable::CableError::VerticalChord{horizontal, scale}});
  }
  if (c.w != 0.0) {
    using Kind = welv_cable::TensionTarget::Kind;
    // Length orders are handled by the caller and do not get here, so the last branch stands for
    // T2.
    const Kind kind = order.kind == CableOrderKind::H    ? Kind::H
                      : order.kind == CableOrderKind::T1 ? Kind::T1
                                                         : Kind::T2;
    auto solved = welv_cable::solve_tension_control(
        {kind, order.value}, cables::increment_catenary_options(), horizontal, dz, c.ea,
        c.w);
    if (!solved) return cable_failure(c.id, std::move(solved.error()));
    return solved->first;
  }
  // A straight elastic cable carries the same tension at both ends.
  const double t = order.kind == CableOrderKind::H ? order.value * chord / horizontal
                                                   : order.value;
  // For an H order the horizontal component was scaled up to the tension along the chord: spans of
  // 3 horizontally and 4 vertically give a chord of 5, so H = 30 becomes t = 50. The test catches
  // a non-finite order as well as an overflow of that product.
  if (!std::isfinite(t)) {
    using welv_cable::CableError;
    return cable_failure(c.id, CableError{CableError::NonFinite{"target tension"}});
  }
  if (t <= 0.0) {
    return cable_failure(c.id,
                         welv_cable::CableError{welv_cable::CableError::TargetNotPositive{t}});
  }
  // Solves chord = l0 (1 + t / EA) for l0. With a chord of 10, EA = 900 and t = 100, l0 is 9, and
  // its stretch 9 x 100 / 900 = 1 restores the chord.
  return chord * c.ea / (t + c.ea);
}

}  // namespace

// The whole list is checked before anything is solved, then all its cables enter in one increment,
// each at its model length l0.
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ActivateCables& e) {
  if (auto ok = check_cable_event(run.ctx, e.cables); !ok) return ok;
  for (const Id id : e.cables) {
    if (run.state.active_cables.contains(id)) return reject(K::AlreadyActive{id});
  }
  // Read once, before any cable of this event is entered, so an anchor must already belong to the
  // active structure.
  const IdSet nodes = run.state.active_structure_nodes(run.ctx);
  std::vector<std::pair<Id, double>> lengths;
  for (const Id id : e.cables) {
    const welv_model::CableElement& c = *find_cable(run.ctx, id);
    for (const Id node : {c.n1, c.n2}) {
      if (!nodes.contains(node)) return reject(K::AnchorNotActive{id, node});
    }
    lengths.emplace_back(id, c.l0);
  }
  const auto specs = run.ctx.cable_specs(run.state.active_cables, e.cables, {});
  return apply_cable_increment(run, specs, lengths, Ledger::G, "cable-activate");
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::TensionCables& e) {
  std::vector<Id> ids;
  for (const CableOrder& o : e.orders) ids.push_back(o.cable);
  if (auto ok = check_cable_event(run.ctx, ids); !ok) return ok;
  if (auto ok = check_active(run.state, ids); !ok) return ok;
  std::vector<std::pair<Id, double>> lengths;
  bool flagged = false;
  for (const CableOrder& o : e.orders) {
    // A length order is taken as given: it needs no chord and does not affect the ledger note.
    if (o.kind == CableOrderKind::L0) {
      if (!(std::isfinite(o.value) && o.value > 0.0)) {
        return reject(K::BadLength{o.cable, o.value});
      }
      lengths.emplace_back(o.cable, o.value);
      continue;
    }
    const welv_model::CableElement& c = *find_cable(run.ctx, o.cable);
    const auto& ledgers = run.state.ledgers;
    for (const Id node : {c.n1, c.n2}) {
      // A force target is resolved on the chord of the total displacements, so its length depends
      // on whatever part of them s_po and s_dp hold. An anchor moved in either one raises the
      // flag.
      if (moved_in(run, ledgers.s_po, node) || moved_in(run, ledgers.s_dp, node)) flagged = true;
    }
    // Every target of the event is resolved on the same state, before the common solve, so the
    // sequence of the orders does not change the lengths found.
    auto l0 = resolve_target(run, c, o);
    if (!l0) return std::unexpected(std::move(l0.error()));
    lengths.emplace_back(o.cable, *l0);
  }
  // The first note stays: a later event does not overwrite it.
  if (flagged && !run.state.ledgers.invalidated_by) {
    run.state.ledgers.invalidated_by = tension_target_note(run.state.date);
  }
  const std::map<Id, double> orders(lengths.begin(), lengths.end());
  const auto specs = run.ctx.cable_specs(run.state.active_cables, {}, orders);
  return apply_cable_increment(run, specs, lengths, Ledger::Po, "cable-tension");
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::CableThermal& e) {
  if (auto ok = check_cable_event(run.ctx, e.cables); !ok) return ok;
  if (auto ok = check_active(run.state, e.cables); !ok) return ok;
  if (!std::isfinite(e.dt)) return reject(K::ThermalNotFinite{"dt"});
  if (!std::isfinite(e.alpha)) return reject(K::ThermalNotFinite{"alpha"});
  // With dt = 50 and alpha = 1e-5 the factor is 1.0005, which takes a length of 20 to 20.01.
  const double factor = e.dt * e.alpha + 1.0;
  std::vector<std::pair<Id, double>> lengths;
  for (const Id id : e.cables) {
    // The factor applies to the cable's current length, not to the model's l0, so earlier
    // tensioning is kept and successive thermal events compound.
    const double l0 = run.state.active_cables.at(id) * factor;
    // Finite inputs can still give a factor of zero or less, or overflow; such a length is refused
    // before anything is solved.
    if (!(std::isfinite(l0) && l0 > 0.0)) return reject(K::BadLength{id, l0});
    lengths.emplace_back(id, l0);
  }
  const std::map<Id, double> orders(lengths.begin(), lengths.end());
  const auto specs = run.ctx.cable_specs(run.state.active_cables, {}, orders);
  return apply_cable_increment(run, specs, lengths, Ledger::G, "cable-thermal");
}

}  // namespace welv_analysis::phasing
