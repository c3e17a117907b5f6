/*
 * Turns a running phasing state into a plain image and rebuilds a state from one, refusing an
 * image that does not fit the model or the concrete law. Writing goes through to_snapshot, which
 * flattens the state's sets and maps into sorted lists and adds fingerprints of the model and the
 * law. Reading goes through from_snapshot, which runs its checks first and fills a new state only
 * when they have all passed. The order of those checks matters: array lengths come before the
 * bar-by-bar comparisons that index into the arrays. The image shares no storage with the checks,
 * which take it by const reference and report the first mismatch as an error value.
 */
#include "analysis/phasing/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/fingerprint.hpp"
#include "analysis/phasing/increment.hpp"
#include "analysis/phasing/state.hpp"
#include "common/number_text.hpp"
#include "elements/node_dofs.hpp"
#include "model/bar.hpp"
#include "model/canonical_text.hpp"
#include "model/index.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_analysis::phasing {

using welv_elements::kDofsPerNode;

// Defaulted here, where model/support.hpp is included, because copying or destroying a vector of
// Support needs the complete type.
PhasingSnapshot::PhasingSnapshot() = default;
PhasingSnapshot::~PhasingSnapshot() = default;
PhasingSnapshot::PhasingSnapshot(const PhasingSnapshot&) = default;
// The noexcept on the moves lets a growing std::vector, such as the snapshots list of a run, move
// its images instead of copying all their result arrays.
PhasingSnapshot::PhasingSnapshot(PhasingSnapshot&&) noexcept = default;
PhasingSnapshot& PhasingSnapshot::operator=(const PhasingSnapshot&) = default;
PhasingSnapshot& PhasingSnapshot::operator=(PhasingSnapshot&&) noexcept = default;

namespace {

// Copies a keyed container into a vector ordered by key. Map keys are unique, so the result is
// strictly ascending and the unstable std::sort has no ties to reorder; an empty map gives an
// empty vector.
template <class Map>
auto sorted_pairs(const Map& map) {
  std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> out(map.begin(),
                                                                               map.end());
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Returns the first length mismatch, or nullopt when the three arrays fit. A model with 3 nodes
// and 2 bars needs 18 entries in u_full, 18 in reactions and 2 in bar_forces.
std::optional<AnalysisError> check_lengths(const welv_model::Model& model, const CaseResult& c,
                                           const std::string& name) {
  const std::uint64_t n6 = kDofsPerNode * model.nodes.size();
  const std::uint64_t b = model.bars.size();
  // Joins the state's name and the field, so a short displacement array in the third ETAT is
  // reported as "etats[2].u_full" with its actual and required lengths.
  const auto bad = [&](const char* field, std::uint64_t len, std::uint64_t need) {
    return AnalysisError{AnalysisError::SnapshotFieldLength{name + "." + field, len, need}};
  };
  if (c.u_full.size() != n6) return bad("u_full", c.u_full.size(), n6);
  if (c.reactions.size() != n6) return bad("reactions", c.reactions.size(), n6);
  if (c.bar_forces.size() != b) return bad("bar_forces", c.bar_forces.size(), b);
  return std::nullopt;
}

// The bar at each position of `c` is the model's bar at that position (lengths already checked).
std::optional<AnalysisError> check_bar_order(const welv_model::Model& model, const CaseResult& c,
                                             const std::string& name) {
  // The loop runs over the model's bars and indexes bar_forces with the same i, hence the need for
  // equal lengths. Position matters, not just membership: a model holding bars 4, 7 refuses an
  // image holding 7, 4 at i = 0.
  for (std::size_t i = 0; i < model.bars.size(); ++i) {
    const Id id = c.bar_forces.id(i);
    if (id != model.bars[i].id) {
      return unsupported(fmt::format(
          "phasing snapshot: {}.bar_forces[{}] is bar {} but the model's bar at that position "
          "is {} — the snapshot's bar order does not match the model",
          name, i, id, model.bars[i].id));
    }
  }
  return std::nullopt;
}

// Compares neighbours by key. Negating "less than" refuses equal keys as well as descending ones:
// 2, 5, 9 passes while 2, 5, 5 fails. Lists with no element or one element pass.
template <class T, class Key>
bool strictly_ascending(const std::vector<T>& v, Key key) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!(key(v[i - 1]) < key(v[i]))) return false;
  }
  return true;
}

}  // namespace

// This text is what concrete_law_fingerprint hashes, so changing a label, the field order or the
// number format also changes the fingerprint of an unchanged law.
std::string concrete_law_text(const welv_model::creep::TimeDependentConcrete& law) {
  using welv_model::record_number;
  std::string s = fmt::format("TimeDependentConcrete {{ code: {}, fck: {}, cement: {}",
                              welv_model::creep::code_name(law.code), record_number(law.fck),
                              welv_model::creep::cement_name(law.cement));
  // Together with the three fields above and the three below, these fourteen make up the twenty
  // fields of the record. The array order is the order in the text.
  const std::pair<const char*, double> floats[] = {
      {"rh", law.rh},     {"h0", law.h0}, {"rm", law.rm},   {"ts", law.ts},
      {"km", law.km},     {"rho_s", law.rho_s}, {"n", law.n}, {"jb", law.jb},
      {"jp", law.jp},     {"theta_max", law.theta_max}, {"tpa", law.tpa}, {"w", law.w},
      {"c", law.c},       {"ag", law.ag}};
  for (const auto& [name, v] : floats) s += fmt::format(", {}: {}", name, record_number(v));
  // A law bound to no material prints "None" and one bound to material 3 prints "Some(3)", so the
  // two give different texts.
  s += law.material ? fmt::format(", material: Some({})", *law.material) : ", material: None";
  s += fmt::format(", linear_creep: {}, tensile_creep: {} }}", law.linear_creep,
                   law.tensile_creep);
  return s;
}

// Hashing the text rather than the struct's memory keeps padding bytes and member layout out of
// the value.
std::uint64_t concrete_law_fingerprint(const welv_model::creep::TimeDependentConcrete& law) {
  Fnv1a64 h;
  h.add(concrete_law_text(law));
  return h.hash;
}

PhasingSnapshot to_snapshot(const PhasingState& state, const PhasingCtx& ctx, std::string label) {
  PhasingSnapshot s;
  s.label = std::move(label);
  s.model_fingerprint = model_fingerprint(ctx.model);
  s.concrete_fingerprint = concrete_law_fingerprint(ctx.concrete);
  s.t0_start = ctx.t0;
  s.date = state.date;
  s.shr_prev = state.shr_prev;
  // The set's own iteration order is not relied on. Sorting makes the image repeatable, and
  // from_snapshot runs a binary search on active_bars that needs this order.
  s.active_bars.assign(state.active_bars.begin(), state.active_bars.end());
  std::sort(s.active_bars.begin(), s.active_bars.end());
  s.active_supports.assign(state.active_supports.begin(), state.active_supports.end());
  std::sort(s.active_supports.begin(), s.active_supports.end());
  s.bar_t0 = sorted_pairs(state.bar_t0);
  s.live_tendons = state.live_tendons;
  s.hinges = state.hinge_ledger();
  s.acc = state.acc;
  s.etats = state.etats;
  // The map key is dropped because the support carries its node, and from_snapshot rebuilds the
  // key from that field. The two must therefore agree in the state; the placements below follow
  // the same rule.
  for (const auto& [node, support] : sorted_pairs(state.support_overrides)) {
    s.support_overrides.push_back(support);
  }
  s.ledger_g = state.ledgers.s_g;
  s.ledger_po = state.ledgers.s_po;
  s.ledger_dp = state.ledgers.s_dp;
  s.ledger_invalidated_by = state.ledgers.invalidated_by;
  for (const auto& [node, record] : state.placements) s.placements.push_back(record);
  s.section_overrides = sorted_pairs(state.section_overrides);
  s.section_stages = state.section_stages;
  // Copied without a sort, so the ascending order that from_snapshot demands comes from the
  // container's own iteration order, as it does for the placements.
  s.active_cables.assign(state.active_cables.begin(), state.active_cables.end());
  return s;
}

// Gives callers outside this unit the same length check that check_snapshot_layout applies to each
// imaged state.
std::expected<void, AnalysisError> check_state_lengths(const welv_model::Model& model,
                                                       const CaseResult& state,
                                                       const std::string& name) {
  if (auto e = check_lengths(model, state, name)) return std::unexpected(*e);
  return {};
}

// Once this succeeds, each CaseResult in the image has the model's lengths. from_snapshot relies
// on that when it later walks the bars of the ETAT states and the ledgers.
std::expected<void, AnalysisError> check_snapshot_layout(const welv_model::Model& model,
                                                         const PhasingSnapshot& snap) {
  if (auto e = check_lengths(model, snap.acc, "acc")) return std::unexpected(*e);
  for (std::size_t k = 0; k < snap.etats.size(); ++k) {
    if (auto e = check_lengths(model, snap.etats[k].second, fmt::format("etats[{}]", k))) {
      return std::unexpected(*e);
    }
  }
  if (auto e = check_lengths(model, snap.ledger_g, "ledger_g")) return std::unexpected(*e);
  if (auto e = check_lengths(model, snap.ledger_po, "ledger_po")) return std::unexpected(*e);
  if (auto e = check_lengths(model, snap.ledger_dp, "ledger_dp")) return std::unexpected(*e);
  if (auto e = check_bar_order(model, snap.acc, "acc")) return std::unexpected(*e);
  return {};
}

// Reports only the first failing check, so moving a check changes which error a defective image
// gives.
std::expected<PhasingState, AnalysisError> from_snapshot(const PhasingCtx& ctx,
                                                         const PhasingSnapshot& snap) {
  const welv_model::Model& model = ctx.model;
  const welv_model::Index& index = ctx.index;
  // 1-2. Layout and the bar order of `acc`.
  if (auto ok = check_snapshot_layout(model, snap); !ok) return std::unexpected(ok.error());
  // 3-5. The canonical order of the keyed ledgers.
  if (!strictly_ascending(snap.hinges, [](const HingeRecord& h) {
        return std::pair{h.bar, h.end};
      })) {
    return std::unexpected(unsupported(
        "phasing snapshot: hinges is not strictly ascending by (bar, end) — the canonical "
        "ledger form is violated"));
  }
  if (!strictly_ascending(snap.placements, [](const PlacementRecord& p) { return p.node; })) {
    return std::unexpected(unsupported(
        "phasing snapshot: placements is not strictly ascending by node — the canonical ledger "
        "form is violated"));
  }
  if (!strictly_ascending(snap.section_overrides, [](const auto& p) { return p.first; })) {
    return std::unexpected(unsupported(
        "phasing snapshot: section_overrides is not strictly ascending by bar id — the "
        "canonical form is violated"));
  }
  // 6. Section overrides resolve against the active bars and the section pool.
  for (const auto& [bar, section] : snap.section_overrides) {
    // A bar that exists in the model but is not active fails here, as does an override to an
    // unknown section.
    const bool ok = index.bars.contains(bar) &&
                    std::binary_search(snap.active_bars.begin(), snap.active_bars.end(), bar) &&
                    index.sections.contains(section);
    if (!ok) {
      return std::unexpected(unsupported(fmt::format(
          "phasing snapshot: section override (bar {} -> section {}) does not resolve against "
          "the model's ACTIVE bars / section pool — the snapshot is corrupted or belongs to "
          "another model",
          bar, section)));
    }
  }
  // 7. Section stages resolve against the bar and section pools.
  for (const SectionStage& st : snap.section_stages) {
    // Unlike an override, a stage needs its bar only in the model, not among the active bars.
    if (!index.bars.contains(st.bar) || !index.sections.contains(st.old_section) ||
        !index.sections.contains(st.new_section)) {
      return std::unexpected(unsupported(fmt::format(
          "phasing snapshot: section stage record (bar {}, {} -> {}) does not resolve against "
          "the model's bar / section pool",
          st.bar, st.old_section, st.new_section)));
    }
  }
  // 8-9. Active cables: ascending, existing, with a usable unstrained length.
  if (!strictly_ascending(snap.active_cables, [](const auto& p) { return p.first; })) {
    return std::unexpected(unsupported(
        "phasing snapshot: active_cables is not strictly ascending by cable id — the canonical "
        "form is violated"));
  }
  for (const auto& [cable, l0] : snap.active_cables) {
    if (!index.cables.contains(cable)) {
      return std::unexpected(unsupported(fmt::format(
          "phasing snapshot: active cable {} does not resolve against the model's cable pool — "
          "the snapshot is corrupted or belongs to another model",
          cable)));
    }
    // NaN, infinities, zero and negative lengths are all refused.
    if (!std::isfinite(l0) || !(l0 > 0.0)) {
      return std::unexpected(unsupported(fmt::format(
          "phasing snapshot: active cable {} carries unstrained length {} (must be finite and "
          "> 0)",
          cable, welv_common::Num{l0})));
    }
  }
  // Ids that later events look up by position without a guard: a run only ever takes them from
  // the model, so an image naming another one was not produced by a run on this model.
  const auto unknown = [](std::string field, const char* kind, Id id) {
    return AnalysisError{AnalysisError::SnapshotIdNotInModel{std::move(field), kind, id}};
  };
  for (std::size_t k = 0; k < snap.hinges.size(); ++k) {
    if (!index.bars.contains(snap.hinges[k].bar)) {
      return std::unexpected(unknown(fmt::format("hinges[{}].bar", k), "bar", snap.hinges[k].bar));
    }
  }
  for (std::size_t k = 0; k < snap.live_tendons.size(); ++k) {
    const Id bar = snap.live_tendons[k].bar;
    if (!index.bars.contains(bar)) {
      return std::unexpected(unknown(fmt::format("live_tendons[{}].bar", k), "bar", bar));
    }
  }
  for (std::size_t k = 0; k < snap.support_overrides.size(); ++k) {
    const Id node = snap.support_overrides[k].node;
    if (!index.nodes.contains(node)) {
      return std::unexpected(unknown(fmt::format("support_overrides[{}].node", k), "node", node));
    }
  }
  for (std::size_t k = 0; k < snap.placements.size(); ++k) {
    const PlacementRecord& p = snap.placements[k];
    if (!index.nodes.contains(p.node)) {
      return std::unexpected(unknown(fmt::format("placements[{}].node", k), "node", p.node));
    }
    // A placement without a carrier is valid, so `from` is looked up only when it is set.
    if (p.from && !index.nodes.contains(*p.from)) {
      return std::unexpected(unknown(fmt::format("placements[{}].from", k), "node", *p.from));
    }
  }
  for (std::size_t k = 0; k < snap.etats.size(); ++k) {
    if (auto e = check_bar_order(model, snap.etats[k].second, fmt::format("etats[{}]", k))) {
      return std::unexpected(*e);
    }
  }
  if (auto e = check_bar_order(model, snap.ledger_g, "ledger_g")) return std::unexpected(*e);
  if (auto e = check_bar_order(model, snap.ledger_po, "ledger_po")) return std::unexpected(*e);
  if (auto e = check_bar_order(model, snap.ledger_dp, "ledger_dp")) return std::unexpected(*e);
  // A run keeps the shrinkage of its law at its current date: another value would shift every
  // later shrinkage increment.
  const double shrinkage = ctx.concrete.shrinkage(snap.date);
  // The tolerance is relative with a small absolute floor: a shrinkage of 2e-4 allows a difference
  // of about 2.01e-13, and a shrinkage of zero still allows 1e-15. Writing the test as a negated
  // "<=" makes a NaN on either side fail it.
  if (!(std::fabs(snap.shr_prev - shrinkage) <= 1e-9 * std::fabs(shrinkage) + 1e-15)) {
    return std::unexpected(AnalysisError{AnalysisError::BadInput{fmt::format(
        "phasing snapshot shr_prev = {} is not the shrinkage {} of the run's law at the "
        "snapshot date {} — the snapshot was not written by a run under this law",
        welv_common::Num{snap.shr_prev}, welv_common::Num{shrinkage},
        welv_common::Num{snap.date})}});
  }

  // Construction starts only after the last check, so a caller receives a complete state or an
  // error, never a partly filled one.
  PhasingState s;
  s.active_bars.insert(snap.active_bars.begin(), snap.active_bars.end());
  s.active_supports.insert(snap.active_supports.begin(), snap.active_supports.end());
  for (const auto& [bar, t0] : snap.bar_t0) s.bar_t0[bar] = t0;
  for (const welv_model::Support& sup : snap.support_overrides) s.support_overrides[sup.node] = sup;
  for (const auto& [bar, section] : snap.section_overrides) s.section_overrides[bar] = section;
  // Each flat record is split back into its (bar, end) key and the remaining values, the reverse
  // of the ledger form stored by to_snapshot.
  for (const HingeRecord& h : snap.hinges) {
    s.hinges[{h.bar, h.end}] = HingeEntry{h.ry, h.rz, h.closed};
  }
  for (const PlacementRecord& p : snap.placements) s.placements[p.node] = p;
  for (const auto& [cable, l0] : snap.active_cables) s.active_cables[cable] = l0;
  s.live_tendons = snap.live_tendons;
  s.acc = snap.acc;
  s.etats = snap.etats;
  s.section_stages = snap.section_stages;
  s.ledgers.s_g = snap.ledger_g;
  s.ledgers.s_po = snap.ledger_po;
  s.ledgers.s_dp = snap.ledger_dp;
  s.ledgers.invalidated_by = snap.ledger_invalidated_by;
  s.date = snap.date;
  s.shr_prev = snap.shr_prev;
  // Set explicitly because the image holds no regime to restore.
  s.regime = AnalysisRegime::Linear;
  return s;
}

}  // namespace welv_analysis::phasing
