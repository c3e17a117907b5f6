// The handlers of the events that change the structure itself: jacks and support replacement,
// phase hinges, placed activation and section changes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/active_dof.hpp"
#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/prestress.hpp"
#include "analysis/phasing/run.hpp"
#include "elements/node_dofs.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_analysis::phasing {

using welv_elements::kDofsPerNode;

namespace {

// A jack or a support replacement needs a plain Dirichlet support: rigid, in global axes. A
// present angle, zero included, is a support frame the transfer does not handle.
bool axis_aligned_rigid(const welv_model::Support& s) {
  return std::holds_alternative<welv_model::RigidSupport>(s.kind) && !s.rot_alpha.has_value();
}

// The label names the event in the message. ReplaceSupport passes both its old and its new support
// through here, so neither side of the exchange can be elastic, unilateral or skewed.
std::expected<void, AnalysisError> rigid_gate(const welv_model::Support& s,
                                              std::string_view label) {
  if (axis_aligned_rigid(s)) return {};
  return std::unexpected(unsupported(fmt::format(
      "phasage {} on support node {}: only axis-aligned Rigid supports are supported (elastic / "
      "unilateral kinds and rot_alpha-skewed supports need a support-frame reaction/displacement "
      "transfer) — keep the support rigid or extend the STG-1 surface",
      label, s.node)));
}

AnalysisError not_blocked(Id node, std::size_t dof) {
  return AnalysisError{AnalysisError::JackOnNonRigidDof{node, dof}};
}

// Position 6p of a node's first DOF in the full layout.
std::size_t dof_base(const PhasingCtx& ctx, Id node) {
  // The node must be in the index. A node at position 4 starts at 24, so its DOF 2 is entry 26 of
  // both the displacements and the reactions.
  return kDofsPerNode * ctx.index.nodes.at(node);
}

// An index past the end reads as zero, in step with `accumulate`, which leaves out entries that
// one side lacks.
double entry(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }
double entry(std::span<const double> v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }

// Whether a prestress ledger holds a non-zero displacement at i (NaN counts).
bool prestress_disp_at(const PrestressLedgers& l, std::size_t i) {
  return entry(l.s_po.u_full.values(), i) != 0.0 || entry(l.s_dp.u_full.values(), i) != 0.0;
}

bool prestress_reaction_at(const PrestressLedgers& l, std::size_t i) {
  return entry(l.s_po.reactions.all(), i) != 0.0 || entry(l.s_dp.reactions.all(), i) != 0.0;
}

std::expected<void, AnalysisError> apply_jack_increment(PhasageRun& run, Id node,
                                                        const welv_model::Opt6& prescribed) {
  // The returned increment is dropped and the callers add nothing to `acc` afterwards, unlike the
  // reaction form of JackToZero, which solves and books its increment by itself.
  const welv_model::Load load = welv_model::SupportDisp{node, prescribed};
  auto inc = run.increment(std::span(&load, 1), Ledger::G, "jack", true);
  if (!inc) return std::unexpected(inc.error());
  return {};
}

AnalysisError hinge_reject(Id bar, BarEnd end, HingeRejectKind::Kind kind) {
  return AnalysisError{
      AnalysisError::HingeReject{bar, end, HingeRejectKind{std::move(kind)}}};
}

AnalysisError placement_reject(PlacementRejectKind::Kind kind) {
  return AnalysisError{
      AnalysisError::PlacementReject{PlacementRejectKind{std::move(kind)}}};
}

AnalysisError section_reject(Id bar, ModifySectionRejectKind::Kind kind) {
  return AnalysisError{AnalysisError::ModifySectionReject{
      bar, ModifySectionRejectKind{std::move(kind)}}};
}

// The bar's own (model) releases of ry and rz at one end.
std::pair<bool, bool> own_releases(const welv_model::Bar& bar, BarEnd end) {
  const welv_model::EndReleases& r = bar.releases;
  return end == BarEnd::Origin ? std::pair{r.ry_or, r.rz_or} : std::pair{r.ry_ex, r.rz_ex};
}

// A rotation can be released only where the accumulated end moment is exactly zero (NaN is
// not): My for ry, Mz for rz, checked in that order.
std::expected<void, AnalysisError> moment_free(const PhasageRun& run, Id bar, BarEnd end, bool ry,
                                               bool rz) {
  const auto pos = run.ctx.bar_pos.find(bar);
  // A bar without a model position has no end forces to test and passes; the hinge handlers have
  // already refused such a bar or hold an entry for a known one.
  if (pos == run.ctx.bar_pos.end()) return {};
  const std::array<double, 12>& f = run.state.acc.bar_forces.all()[pos->second].f_local;
  // The origin's six forces come first, the extremity's after them: My is entry 4 or 10, Mz is
  // entry 5 or 11. The test has no tolerance, so even a residue of 1e-12 refuses the release.
  const std::size_t k = end == BarEnd::Origin ? 0 : 6;
  if (ry && f[k + 4] != 0.0) {
    return std::unexpected(hinge_reject(bar, end, HingeRejectKind::EndForceNonZero{"ry"}));
  }
  if (rz && f[k + 5] != 0.0) {
    return std::unexpected(hinge_reject(bar, end, HingeRejectKind::EndForceNonZero{"rz"}));
  }
  return {};
}

}  // namespace

// The support is returned by value, which ReplaceSupport needs: it overwrites the override of the
// node and goes on reading the old definition. An override at a node that is not active is not
// looked at.
std::expected<welv_model::Support, AnalysisError> PhasingState::effective_support(
    const welv_model::Model& model, Id node) const {
  if (active_supports.contains(node)) {
    if (const auto it = support_overrides.find(node); it != support_overrides.end()) {
      return it->second;
    }
    for (const welv_model::Support& s : model.supports) {
      if (s.node == node) return s;
    }
  }
  return std::unexpected(AnalysisError{AnalysisError::InactiveSupport{node}});
}

void PhasingState::mark_jack_invalidation(std::string_view label, Id node, bool flag) {
  // The first note wins, so `invalidated_by` keeps the label, node and date of the earliest event
  // that set it.
  if (flag && !ledgers.invalidated_by) ledgers.invalidated_by = jack_note(label, node, date);
}

IdSet PhasingState::active_structure_nodes(const PhasingCtx& ctx) const {
  // Support nodes enter without a lookup, while bars are walked through the model, so an active id
  // that has no model bar adds no end nodes.
  IdSet nodes(active_supports.begin(), active_supports.end());
  for (const welv_model::Bar& bar : ctx.model.bars) {
    if (active_bars.contains(bar.id)) {
      nodes.insert(bar.n1);
      nodes.insert(bar.n2);
    }
  }
  return nodes;
}

PlacementRecord PhasingState::build_placement(const PhasingCtx& ctx, Id node, Id carrier,
                                              const std::map<Id, PlacementRecord>& records,
                                              PlacementMode mode, RepercussionRule rule) const {
  // An absolute placement has a zero offset and no carrier, whatever the carrier passed in; the
  // lookups below are not reached.
  if (mode == PlacementMode::Abs) return PlacementRecord{node, mode, rule, {}, std::nullopt};
  // The carrier's effective displacement: what it moved since it was placed plus its offset.
  std::array<double, 6> u{};
  const std::size_t pc = ctx.index.nodes.at(carrier);
  const std::span<const double> acc_u = acc.u_full.values();
  for (std::size_t d = 0; d < 6; ++d) u[d] = entry(acc_u, kDofsPerNode * pc + d);
  const PlacementRecord* placed = nullptr;
  // A carrier placed earlier in the same event is found in `records` only, because these are
  // copied into `placements` once the whole event has been accepted.
  if (const auto it = records.find(carrier); it != records.end()) {
    placed = &it->second;
  } else if (const auto jt = placements.find(carrier); jt != placements.end()) {
    placed = &jt->second;
  }
  if (placed != nullptr) {
    for (std::size_t d = 0; d < 6; ++d) u[d] += placed->offset[d];
  }
  // Without the lever rule the node takes over all six components unchanged. With it only the
  // three translations are recomputed, and the rotations stay those of the carrier.
  std::array<double, 6> offset = u;
  if (rule == RepercussionRule::RigidLever) {
    // t + theta x r, with r the lever arm between the reference positions.
    const welv_model::Vec3& xn = ctx.model.nodes[ctx.index.nodes.at(node)].pos;
    const welv_model::Vec3& xc = ctx.model.nodes[pc].pos;
    const double rx = xn.x - xc.x;
    const double ry = xn.y - xc.y;
    const double rz = xn.z - xc.z;
    // With the node 10 further along x than its carrier, a carrier settlement u[2] of -0.02 and a
    // rotation u[4] of 0.001, offset[2] is -0.02 - 0.001 * 10 = -0.03. A rotation u[5] of 0.002
    // adds 0.02 to offset[1].
    offset[0] = u[0] + u[4] * rz - u[5] * ry;
    offset[1] = u[1] + u[5] * rx - u[3] * rz;
    offset[2] = u[2] + u[3] * ry - u[4] * rx;
  }
  return PlacementRecord{node, mode, rule, offset, carrier};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Jack& e) {
  PhasingState& s = run.state;
  auto support = s.effective_support(run.ctx.model, e.node);
  if (!support) return std::unexpected(support.error());
  if (auto ok = rigid_gate(*support, "Jack"); !ok) return ok;
  if (auto ok = check_active_dof(fmt::format("Jack on node {}", e.node), run.ctx.model.option,
                                 e.dof);
      !ok) {
    return ok;
  }
  // The range test comes first so that `blocked` is not indexed past its six entries. A jack acts
  // by imposing a displacement, so the DOF has to be one the support holds.
  if (e.dof >= 6 || !support->blocked[e.dof]) {
    return std::unexpected(not_blocked(e.node, e.dof));
  }
  const std::size_t i = dof_base(run.ctx, e.node) + e.dof;
  const double cur = entry(s.acc.u_full.values(), i);
  double inc = 0.0;
  // The solve takes a change, so each mode is turned into one. From a current displacement of
  // 0.004, Absolu with 0.010 gives 0.006, Relatif with 0.010 gives 0.010, and Fois with 1.5 gives
  // 0.5 * 0.004 = 0.002.
  switch (e.mode) {
    case JackMode::Absolu:
      inc = e.value - cur;
      break;
    case JackMode::Relatif:
      inc = e.value;
      break;
    case JackMode::Fois:
      // No factor can move a zero displacement, so scaling it is refused instead of passing as an
      // empty jack.
      if (cur == 0.0) {
        return std::unexpected(AnalysisError{AnalysisError::JackScaleOfZero{e.node, e.dof}});
      }
      inc = (e.value - 1.0) * cur;
      break;
  }
  // A jack that changes nothing succeeds without a solve and without touching the ledger note.
  if (inc == 0.0) return {};
  // A relative jack has the size the event gives, whereas the other modes derive it from the
  // accumulated displacement. If prestress contributed to that value, the jack depends on the
  // prestress, which the note records. The ledgers are read before the solve, as they stood when
  // `inc` was computed.
  if (e.mode != JackMode::Relatif) {
    s.mark_jack_invalidation("Jack (state-derived mode)", e.node,
                             prestress_disp_at(s.ledgers, i));
  }
  welv_model::Opt6 prescribed{};
  prescribed[e.dof] = inc;
  return apply_jack_increment(run, e.node, prescribed);
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::JackToZero& e) {
  PhasingState& s = run.state;
  const Id node = std::visit([](const auto& f) { return f.node; }, e.form.form);
  auto support = s.effective_support(run.ctx.model, node);
  if (!support) return std::unexpected(support.error());
  if (auto ok = rigid_gate(*support, "JackToZero"); !ok) return ok;
  const std::size_t base = dof_base(run.ctx, node);

  // This form cancels the displacements of all blocked DOFs in one solve: accumulated values of
  // 0.003 and -0.001 are prescribed as -0.003 and 0.001. Free DOFs are left out, and when no
  // blocked DOF has moved the event succeeds without a solve.
  if (std::holds_alternative<JackToZeroForm::Displacement>(e.form.form)) {
    welv_model::Opt6 prescribed{};
    bool any = false;
    bool flag = false;
    for (std::size_t d = 0; d < 6; ++d) {
      if (!support->blocked[d]) continue;
      const double cur = entry(s.acc.u_full.values(), base + d);
      if (cur == 0.0) continue;  // a NaN is not zero: it is prescribed (and fails the solve)
      prescribed[d] = -cur;
      any = true;
      flag = flag || prestress_disp_at(s.ledgers, base + d);
    }
    if (!any) return {};
    if (flag && !s.ledgers.invalidated_by) {
      s.ledgers.invalidated_by = jack_note("JackToZero (displacement form)", node, s.date);
    }
    return apply_jack_increment(run, node, prescribed);
  }

  const auto& form = std::get<JackToZeroForm::Reaction>(e.form.form);
  if (auto ok = check_active_dof(fmt::format("JackToZero (reaction form) on node {}", node),
                                 run.ctx.model.option, form.dof);
      !ok) {
    return ok;
  }
  if (form.dof >= 6 || !support->blocked[form.dof]) {
    return std::unexpected(not_blocked(node, form.dof));
  }
  // The unit-influence scaling below is linear superposition, which cables break.
  if (!s.active_cables.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CablePhaseReject{
        CablePhaseRejectKind{CablePhaseRejectKind::JackReactionWithCables{node}}}});
  }
  const std::size_t i = base + form.dof;
  const double reaction = entry(s.acc.reactions.all(), i);
  // With no reaction left to remove there is nothing to scale, and the unit solve is skipped.
  if (reaction == 0.0) return {};
  welv_model::Opt6 unit{};
  unit[form.dof] = 1.0;
  const welv_model::Load load = welv_model::SupportDisp{node, unit};
  // The solve is called on the context directly because a unit result must not enter the state; it
  // is booked further down, after it has been scaled.
  auto inc = run.ctx.solve_increment(s.active_structure(), s.acc.u_full.values(),
                                     std::span(&load, 1));
  if (!inc) return std::unexpected(inc.error());
  const double stiffness = entry(inc->reactions.all(), i);
  if (stiffness == 0.0) {
    return std::unexpected(unsupported(fmt::format(
        "phasage JackToZero(Reaction) on support node {} component {}: the unit-jack reaction "
        "influence is exactly zero (the structure offers no resistance at that DOF — a "
        "mechanism direction), so no finite jack can move the reaction",
        node, form.dof)));
  }
  // The reaction at the jacked DOF per unit of displacement sets the scale. A reaction of 120 and
  // an influence of 4000 give a factor of -0.03; the scaled increment then carries -120 at that
  // DOF and brings the total to zero up to rounding.
  scale_case(*inc, -reaction / stiffness);
  // The prestress share is read before the increment and the redistribution are applied, so it
  // belongs to the reaction the factor was computed from.
  s.mark_jack_invalidation("JackToZero (reaction form)", node,
                           prestress_reaction_at(s.ledgers, i));
  // The increment goes into both the total and the `s_g` ledger, the stamp is added by hand, and
  // the redistribution receives the bar forces of the scaled increment. It therefore has to follow
  // `scale_case`.
  accumulate(s.acc, *inc);
  accumulate(s.ledgers.s_g, *inc);
  s.regime_stamps.emplace_back("jack", s.regime);
  const ActiveStructure view = s.active_structure();
  return apply_elastic_redistribution(run.ctx, view, s.acc, s.ledgers.s_po, s.live_tendons,
                                      inc->bar_forces.all(), s.regime, s.regime_stamps);
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ReplaceSupport& e) {
  PhasingState& s = run.state;
  const Id node = e.support->node;
  auto old = s.effective_support(run.ctx.model, node);
  if (!old) return std::unexpected(old.error());
  // Both definitions and the DOFs of the new one are checked before the override is written, so a
  // refusal up to that point leaves the state as it was.
  if (auto ok = rigid_gate(*old, "ReplaceSupport (old definition)"); !ok) return ok;
  if (auto ok = rigid_gate(e.support.get(), "ReplaceSupport (new definition)"); !ok) return ok;
  // A DOF the model's kind lacks would be blocked in name only.
  for (std::size_t d = 0; d < 6; ++d) {
    if (!e.support->blocked[d]) continue;
    if (auto ok = check_active_dof(fmt::format("ReplaceSupport on node {}", node),
                                   run.ctx.model.option, d);
        !ok) {
      return ok;
    }
  }
  const std::size_t base = dof_base(run.ctx, node);
  // The spring-back already runs on the new support.
  s.support_overrides.insert_or_assign(node, e.support.get());

  std::vector<std::size_t> released;
  std::array<double, 6> force{};
  bool any = false;
  bool prestress_share = false;
  for (std::size_t d = 0; d < 6; ++d) {
    // Only DOFs held before and free now are released. If the old support blocks 0, 1 and 2 and
    // the new one blocks 2 and 3, then 0 and 1 are released; 2 keeps its reaction and 3 starts to
    // resist from here on.
    if (!old->blocked[d] || e.support->blocked[d]) continue;
    released.push_back(d);
    // Removing a support force equals applying its opposite: a reaction of 250 becomes a nodal
    // force of -250, and the solve gives the spring-back. Entries that are not released stay zero
    // in the load.
    force[d] = -entry(s.acc.reactions.all(), base + d);
    any = any || force[d] != 0.0;  // a NaN counts
    prestress_share = prestress_share || prestress_reaction_at(s.ledgers, base + d);
  }
  // When the released reactions are all zero the solve is skipped, but the override stays in place
  // and the loop below still runs.
  if (any) {
    if (prestress_share && !s.ledgers.invalidated_by) {
      s.ledgers.invalidated_by = replace_support_note(node, s.date);
    }
    const welv_model::Load load =
        welv_model::NodalForce{node, force[0], force[1], force[2], force[3], force[4], force[5]};
    auto inc = run.increment(std::span(&load, 1), Ledger::G, "replace-support", true);
    if (!inc) return std::unexpected(inc.error());
  }
  // The support carries none of the released reactions any more, in any ledger.
  for (CaseResult* c : {&s.acc, &s.ledgers.s_g, &s.ledgers.s_po, &s.ledgers.s_dp}) {
    // The clearing has to come last, since the load and the prestress test above read these
    // entries. Reactions at DOFs that stay blocked are not touched.
    std::vector<double>& r = c->reactions.mutate();
    for (const std::size_t d : released) {
      if (base + d < r.size()) r[base + d] = 0.0;
    }
  }
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::PlaceHinge& e) {
  PhasingState& s = run.state;
  if (!e.ry && !e.rz) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::NoDofReleased{}));
  }
  const auto pos = run.ctx.bar_pos.find(e.bar);
  // Both tests are needed, because `activate` accepts ids that have no model bar: such an id is
  // active but has no releases or end forces to read.
  if (pos == run.ctx.bar_pos.end() || !s.active_bars.contains(e.bar)) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::BarNotActive{}));
  }
  const auto [own_ry, own_rz] = own_releases(run.ctx.model.bars[pos->second], e.end);
  // Only requested rotations are compared, so a bar whose model releases ry can still receive a
  // phase hinge in rz at the same end.
  if ((e.ry && own_ry) || (e.rz && own_rz)) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::ReleasedByArt{}));
  }
  // CloseHinge keeps the entry in the map, so a closed hinge blocks a new one at that end just as
  // an open one does, with its own reject kind.
  if (const auto it = s.hinges.find({e.bar, e.end}); it != s.hinges.end()) {
    if (it->second.closed) {
      return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::HingeClosed{}));
    }
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::OpenHingeExists{}));
  }
  if (auto ok = moment_free(run, e.bar, e.end, e.ry, e.rz); !ok) return ok;
  s.hinges.emplace(std::pair{e.bar, e.end}, HingeEntry{e.ry, e.rz, false});
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::CloseHinge& e) {
  const auto it = run.state.hinges.find({e.bar, e.end});
  if (it == run.state.hinges.end() || it->second.closed) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::NoOpenHinge{}));
  }
  // The relative rotation accumulated while open stays locked in `acc`: nothing to solve.
  it->second.closed = true;
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ReplaceHinge& e) {
  if (!e.ry && !e.rz) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::NoDofReleased{}));
  }
  const auto it = run.state.hinges.find({e.bar, e.end});
  if (it == run.state.hinges.end()) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::NoOpenHinge{}));
  }
  if (it->second.closed) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::HingeClosed{}));
  }
  // Entries only ever name model bars (PlaceHinge admits nothing else).
  const welv_model::Bar& bar = run.ctx.model.bars[run.ctx.bar_pos.at(e.bar)];
  const auto [own_ry, own_rz] = own_releases(bar, e.end);
  if ((e.ry && own_ry) || (e.rz && own_rz)) {
    return std::unexpected(hinge_reject(e.bar, e.end, HingeRejectKind::ReleasedByArt{}));
  }
  // Only entering rotations must be moment-free; a leaving one is clavaged as it stands.
  const bool ry_in = e.ry && !it->second.ry;
  const bool rz_in = e.rz && !it->second.rz;
  if (auto ok = moment_free(run, e.bar, e.end, ry_in, rz_in); !ok) return ok;
  it->second = HingeEntry{e.ry, e.rz, false};
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ActivatePlaced& e) {
  PhasingState& s = run.state;
  const PhasingCtx& ctx = run.ctx;
  // Holds the model positions of the bars that are new, each once and in event order. Unknown bars
  // are refused here although `activate` would accept them, because the placement needs their end
  // nodes.
  std::vector<std::size_t> fresh;
  for (const Id bar : e.bars) {
    const auto pos = ctx.bar_pos.find(bar);
    if (pos == ctx.bar_pos.end()) {
      return std::unexpected(placement_reject(PlacementRejectKind::UnknownBar{bar}));
    }
    if (s.active_bars.contains(bar)) continue;
    if (std::find(fresh.begin(), fresh.end(), pos->second) == fresh.end()) {
      fresh.push_back(pos->second);
    }
  }
  IdSet placed = s.active_structure_nodes(ctx);
  // Nodes of the supports that arrive with this event count as placed, so they can carry others
  // and receive no placement record themselves.
  placed.insert(e.supports.begin(), e.supports.end());
  std::map<Id, PlacementRecord> records;

  if (e.carrier) {
    const Id c = *e.carrier;
    if (!ctx.index.nodes.contains(c)) {
      return std::unexpected(placement_reject(PlacementRejectKind::UnknownCarrier{c}));
    }
    if (!placed.contains(c)) {
      return std::unexpected(placement_reject(PlacementRejectKind::CarrierNotPlaced{c}));
    }
    // With a named carrier, each new node is levered from it directly, however many bars lie
    // between. The carrier is in `placed`, so it gets no record in this loop and its own offset
    // comes from `placements`. A node shared by two new bars is recorded once.
    for (const std::size_t k : fresh) {
      const welv_model::Bar& bar = ctx.model.bars[k];
      for (const Id n : {bar.n1, bar.n2}) {
        if (placed.contains(n) || records.contains(n)) continue;
        records.emplace(n, s.build_placement(ctx, n, c, records, e.mode, e.rule));
      }
    }
  } else {
    // Breadth-first from the placed structure; each round reads the placed set as it stood at
    // the round's start.
    for (;;) {
      // With node 1 placed and new bars 1-2 and 2-3, the first round records 2 from 1 and the
      // second records 3 from 2, adding the offset just stored for 2. Collecting the candidates
      // before placing any keeps the result independent of the bar order.
      std::map<Id, std::set<Id>> candidates;
      for (const std::size_t k : fresh) {
        const welv_model::Bar& bar = ctx.model.bars[k];
        for (const auto& [n, m] : {std::pair{bar.n1, bar.n2}, std::pair{bar.n2, bar.n1}}) {
          if (!placed.contains(n) && placed.contains(m)) candidates[n].insert(m);
        }
      }
      // Each round places at least one node that was not placed before, so the loop ends after at
      // most as many rounds as there are new nodes.
      if (candidates.empty()) break;
      if (e.mode == PlacementMode::Rel) {
        for (const auto& [n, carriers] : candidates) {
          // Two placed neighbours in the same round would give a relative placement two possible
          // offsets, so it is refused and the lowest and highest carrier ids are reported. In
          // absolute mode the carrier has no effect on the record, and taking the first one below
          // is enough.
          if (carriers.size() >= 2) {
            return std::unexpected(placement_reject(
                PlacementRejectKind::EquidistantCarriers{n, *carriers.begin(),
                                                         *carriers.rbegin()}));
          }
        }
      }
      for (const auto& [n, carriers] : candidates) {
        records.insert_or_assign(
            n, s.build_placement(ctx, n, *carriers.begin(), records, e.mode, e.rule));
        placed.insert(n);
      }
    }
    // Segments that touch no placed node start from the theoretical geometry.
    for (const std::size_t k : fresh) {
      const welv_model::Bar& bar = ctx.model.bars[k];
      for (const Id n : {bar.n1, bar.n2}) {
        if (placed.contains(n)) continue;
        placed.insert(n);
        records.insert_or_assign(n, PlacementRecord{n, e.mode, e.rule, {}, std::nullopt});
      }
    }
  }
  // Nothing in the state has changed until here, so a refused event leaves no trace. Activation
  // also has to follow the search, which takes the already placed nodes from `active_bars`. Bars
  // that were active before are skipped inside `activate`, and a new record replaces an older one
  // for the same node.
  s.activate(ctx, e.bars, e.supports);
  for (auto& [n, record] : records) s.placements.insert_or_assign(n, std::move(record));
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ModifySection& e) {
  PhasingState& s = run.state;
  const PhasingCtx& ctx = run.ctx;
  const auto pos = ctx.bar_pos.find(e.bar);
  if (pos == ctx.bar_pos.end() || !s.active_bars.contains(e.bar)) {
    return std::unexpected(section_reject(e.bar, ModifySectionRejectKind::BarNotActive{}));
  }
  if (!ctx.index.sections.contains(e.section)) {
    return std::unexpected(
        section_reject(e.bar, ModifySectionRejectKind::UnknownSection{e.section}));
  }
  const welv_model::Bar& bar = ctx.model.bars[pos->second];
  const auto over = s.section_overrides.find(e.bar);
  // The section in force is the override if there is one, otherwise the model's. Asking for it
  // again adds no stage.
  const Id current = over != s.section_overrides.end() ? over->second : bar.section;
  if (e.section == current) return {};
  // A later Date would creep the old layer's locked-in forces on the new section's rigidities.
  if (!ctx.concrete.material || *ctx.concrete.material == bar.material) {
    const auto cast = s.bar_t0.find(e.bar);
    const double t0 = cast != s.bar_t0.end() ? cast->second : ctx.t0;
    return std::unexpected(
        section_reject(e.bar, ModifySectionRejectKind::UnderTimeDependentLaw{t0}));
  }
  const BarForces& bf = s.acc.bar_forces.all()[pos->second];
  // The stage stores the 24 end values accumulated up to the change, along with the old and new
  // sections. No solve takes place, so the forces in `acc` stay as they are.
  s.section_stages.push_back(
      SectionStage{e.bar, current, e.section, s.date, bf.f_local, bf.d_local});
  // Returning to the model's section removes the override instead of storing an equal one. With
  // model section 3 and override 7, a change to 3 erases the entry, and a further request for 3
  // then ends at the equality test above.
  if (e.section == bar.section) {
    s.section_overrides.erase(e.bar);
  } else {
    s.section_overrides.insert_or_assign(e.bar, e.section);
  }
  return {};
}

}  // namespace welv_analysis::phasing
