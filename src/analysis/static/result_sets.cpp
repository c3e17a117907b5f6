/*
 * Turns solved case results into a set that can be queried by node and bar id, and builds linear
 * combinations and envelopes from it. A set maps node ids to positions and bar ids to record
 * positions, and queries go through these maps to the flat result lists. Combining checks its
 * terms first and then sums displacements at once, while reactions and bar records go into lists
 * that hold the term data until read. An envelope runs that same combination for its members and
 * takes pointwise extremes of the results. Code that fills a set's cases must rebuild its bar
 * index afterwards, as the builders here do last.
 */
#include "analysis/static/result_sets.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/static/case_state.hpp"
#include "assembly/dof_map.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis {

namespace {

// Same displacement and reaction lengths and the same bars in the same order.
bool same_shape(const CaseResult& a, const CaseResult& b) {
  // Lengths are compared before ids, so the loop below can index both bar lists by one counter.
  if (a.u_full.size() != b.u_full.size() || a.reactions.size() != b.reactions.size() ||
      a.bar_forces.size() != b.bar_forces.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.bar_forces.size(); ++k) {
    if (a.bar_forces.id(k) != b.bar_forces.id(k)) return false;
  }
  return true;
}

// One component of a node in a case: a displacement or a reaction.
std::optional<double> component(const StaticResults& set, bool reaction, std::size_t case_index,
                                std::int64_t node, std::size_t dof) {
  // The DOF is checked before the position is formed: a DOF equal to kDofsPerNode on the node at
  // position 2 would otherwise give 3 * kDofsPerNode, the first entry of the node at position 3.
  if (dof >= welv_assembly::kDofsPerNode) return std::nullopt;
  if (set.node_pos.empty()) return std::nullopt;
  const auto it = set.node_pos.find(node);
  if (it == set.node_pos.end()) return std::nullopt;
  if (case_index >= set.cases.size()) return std::nullopt;
  const CaseResult& c = set.cases[case_index];
  // Results lie node by node in the order of node_pos, kDofsPerNode entries to a node. A list
  // shorter than that yields nullopt through the size checks below.
  const std::size_t at = it->second * welv_assembly::kDofsPerNode + dof;
  if (reaction) {
    if (at >= c.reactions.size()) return std::nullopt;
    return c.reactions.value(at);
  }
  if (at >= c.u_full.size()) return std::nullopt;
  return c.u_full[at];
}

// The pointwise extremes over states already known to share one shape: the displacements now,
// the reactions and bar records when read.
std::pair<CaseResult, CaseResult> extremes_of(std::span<const CaseResult> states) {
  // Needs at least one state, since states[0] seeds both bounds, and equal displacement lengths,
  // since the loop indexes the bounds by the length of the later state. Both callers ensure this.
  CaseResult lo;
  CaseResult hi;
  const std::span<const double> u0 = states[0].u_full.values();
  std::vector<double> u_lo(u0.begin(), u0.end());
  std::vector<double> u_hi = u_lo;
  for (std::size_t s = 1; s < states.size(); ++s) {
    const std::span<const double> v = states[s].u_full.values();
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Entries are taken independently of one another: states {1, -2} and {-3, 4} give lo {-3,
      // -2} and hi {1, 4}, neither of which is a state that occurred.
      u_lo[i] = welv_common::nan_min(u_lo[i], v[i]);
      u_hi[i] = welv_common::nan_max(u_hi[i], v[i]);
    }
  }
  lo.u_full = std::move(u_lo);
  hi.u_full = std::move(u_hi);
  std::vector<ReactionList> reactions;
  std::vector<BarRecordList> bars;
  reactions.reserve(states.size());
  bars.reserve(states.size());
  for (const CaseResult& st : states) {
    reactions.push_back(st.reactions);
    bars.push_back(st.bar_forces);
  }
  // The low side gets the list as it stands and the high side takes it over by move, so the two
  // calls cannot be swapped. The bar records follow the same order.
  lo.reactions = ReactionList::extreme(reactions, false);
  hi.reactions = ReactionList::extreme(std::move(reactions), true);
  lo.bar_forces = BarRecordList::extreme(bars, false);
  hi.bar_forces = BarRecordList::extreme(std::move(bars), true);
  for (CaseResult* c : {&lo, &hi}) {
    // The extremes may mix values from different states, so superposition does not hold for them;
    // the flag makes combine_cases refuse them as terms.
    c->case_id = -1;
    c->non_superposable = true;
  }
  return {std::move(lo), std::move(hi)};
}

// What of a combination `c` of `set`'s cases leaves the range of doubles, in words.
std::string overflow_place(const StaticResults& set, const ResultOverflow& o, const CaseResult& c) {
  using K = ResultOverflow::Kind;
  // For a bar, `at` is a position in the bar list; for the other kinds it is a flat index that
  // splits into node position and DOF.
  if (o.kind == K::Bar) return fmt::format("the forces of bar {}", c.bar_forces.id(o.at));
  const std::size_t pos = o.at / welv_assembly::kDofsPerNode;
  std::int64_t node = 0;
  // node_pos leads from id to position, so the way back is a scan over its entries. It runs just
  // when a combination is refused.
  for (const auto& [id, p] : set.node_pos) {
    if (p == pos) node = id;
  }
  return fmt::format("the {} of node {} along {}",
                     o.kind == K::Displacement ? "displacement" : "reaction", node,
                     welv_model::kDofNames[o.at % welv_assembly::kDofsPerNode]);
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const CombinationError& error) {
  using E = CombinationError;
  // The visitor has no catch-all, so a new kind of error does not compile until it is given a text
  // here.
  std::string text = std::visit(
      welv_common::Overloaded{
          [](const E::EmptyCombination&) -> std::string { return "combination has no terms"; },
          [](const E::CaseOutOfRange& e) {
            return fmt::format("combination term refers to case {} but the result set holds {} "
                               "case(s)",
                               e.case_index, e.case_count);
          },
          [](const E::NonSuperposable& e) {
            return fmt::format("case {} is not superposable (an envelope or a nonlinear state) "
                               "and cannot enter a linear combination",
                               e.case_index);
          },
          [](const E::ShapeMismatch& e) {
            return fmt::format("case {} differs from case 0 in its displacement, reaction or bar "
                               "list and cannot be combined with it",
                               e.case_index);
          },
          [](const E::EmptyEnvelope&) -> std::string {
            return "no combinations given: an envelope needs at least one";
          },
          [](const E::BeyondRange& e) {
            return fmt::format("the combination leaves the range of doubles in {}: its "
                               "coefficients take the results of its cases past the largest "
                               "double",
                               e.where);
          },
          [](const E::NonFiniteCoefficient& e) {
            return fmt::format("the coefficient of term {} must be finite (got {}): the factor "
                               "case {} enters the combination with",
                               e.term, welv_common::Num{e.coefficient}, e.case_index);
          }},
      error.kind);
  // The index is set by envelope() and counts from 0, so the third combination is reported as 2.
  if (error.combination) {
    return fmt::format("envelope combination {}: {}", *error.combination, text);
  }
  return text;
}

// A node's position is its index in model.nodes, so the cases' displacements and reactions must be
// laid out in that same node order.
StaticResults StaticResults::from_snapshots(const welv_model::Model& model,
                                            std::vector<CaseResult> cases) {
  StaticResults set;
  set.node_pos.reserve(model.nodes.size());
  for (std::size_t i = 0; i < model.nodes.size(); ++i) set.node_pos.emplace(model.nodes[i].id, i);
  set.cases = std::move(cases);
  set.index_bars();
  return set;
}

// Builds one sorted table of (id, position) per run of neighbouring cases with the same bars.
// Comparison goes back one case only: lists A, A, B, A give layouts 0, 0, 1, 2, the last A being
// sorted anew.
BarIndex::BarIndex(std::span<const CaseResult> cases) {
  layout_of_case_.reserve(cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const BarRecordList& bars = cases[c].bar_forces;
    // Every case of one solve lists the model's bars in model order: reuse the previous case's
    // table when the ids match position by position.
    if (c > 0) {
      const BarRecordList& before = cases[c - 1].bar_forces;
      bool same = before.size() == bars.size();
      if (same && bars.same_bars_as(before)) {
        layout_of_case_.push_back(layout_of_case_.back());
        continue;
      }
      // `same` enters holding the comparison of sizes, so lists of different lengths skip the loop
      // and no id is read past an end.
      for (std::size_t k = 0; same && k < bars.size(); ++k) same = bars.id(k) == before.id(k);
      if (same) {
        layout_of_case_.push_back(layout_of_case_.back());
        continue;
      }
    }
    std::vector<std::pair<std::int64_t, std::size_t>> table;
    table.reserve(bars.size());
    // For ids 7, 3, 7 the sorted table is (3, 1), (7, 0), (7, 2), and a search for 7 finds
    // position 0.
    for (std::size_t i = 0; i < bars.size(); ++i) table.emplace_back(bars.id(i), i);
    // Sorting the pairs puts the first record of a repeated id first.
    std::ranges::sort(table);
    // The size is read before the push, so it is the index the new table is about to take.
    layout_of_case_.push_back(layouts_.size());
    layouts_.push_back(std::move(table));
  }
}

// An unknown case and an unknown bar both give nullopt. The search relies on the constructor's
// sort and lands on the first of equal ids, hence on the earliest record.
std::optional<std::size_t> BarIndex::find(std::size_t case_index, std::int64_t bar) const {
  if (case_index >= layout_of_case_.size()) return std::nullopt;
  const auto& table = layouts_[layout_of_case_[case_index]];
  const auto it = std::ranges::lower_bound(table, bar, {}, [](const auto& e) { return e.first; });
  if (it == table.end() || it->first != bar) return std::nullopt;
  return it->second;
}

// The index records positions as they are at this call. Changing the bar lists of `cases` later
// calls for another call, or lookups answer from the old layout.
void StaticResults::index_bars() { bar_index = std::make_shared<const BarIndex>(cases); }

std::optional<std::size_t> StaticResults::bar_position(std::size_t case_index,
                                                       std::int64_t bar) const {
  if (bar_index) return bar_index->find(case_index, bar);
  // With no index built, a temporary one over all cases answers this single lookup: the same
  // result, at the cost of a build per call.
  return BarIndex(cases).find(case_index, bar);
}

// A node, case or DOF the set does not hold gives nullopt rather than 0, so a caller can tell it
// from a true zero displacement.
std::optional<double> StaticResults::node_disp(std::size_t case_index, std::int64_t node,
                                               std::size_t dof) const {
  return component(*this, false, case_index, node, dof);
}

std::optional<double> StaticResults::reaction(std::size_t case_index, std::int64_t node,
                                              std::size_t dof) const {
  return component(*this, true, case_index, node, dof);
}

// Checks run one after another over all terms, so an index out of range in the last term is
// reported before a coefficient that is not finite in the first. The error's combination field
// stays empty for envelope() to fill.
std::expected<CaseResult, CombinationError> StaticResults::combine_cases(
    const Combination& terms) const {
  using E = CombinationError;
  if (terms.empty()) return std::unexpected(E{E::EmptyCombination{}, {}});
  for (const CombinationTerm& t : terms) {
    // This pass must come first: the later ones read cases[t.case_index] without a bounds check.
    if (t.case_index >= cases.size()) {
      return std::unexpected(E{E::CaseOutOfRange{t.case_index, cases.size()}, {}});
    }
  }
  for (std::size_t k = 0; k < terms.size(); ++k) {
    // An infinite coefficient times a zero displacement is not a number, so such a factor is
    // refused before any sum is formed.
    if (!std::isfinite(terms[k].coefficient)) {
      return std::unexpected(
          E{E::NonFiniteCoefficient{k, terms[k].case_index, terms[k].coefficient}, {}});
    }
  }
  for (const CombinationTerm& t : terms) {
    if (cases[t.case_index].non_superposable) {
      return std::unexpected(E{E::NonSuperposable{t.case_index}, {}});
    }
  }
  // Every referenced case must have case 0's layout, so that no list is read
  // past its end and no bar is summed with another.
  const CaseResult& first = cases[0];
  // Case 0 exists here, as a valid index requires a non-empty set. It is the reference even when
  // no term names it.
  for (const CombinationTerm& t : terms) {
    if (!same_shape(cases[t.case_index], first)) {
      return std::unexpected(E{E::ShapeMismatch{t.case_index}, {}});
    }
  }

  // Displacements now; reactions and bar records when read, term by term in this order.
  CaseResult out;
  std::vector<double> u(first.u_full.size(), 0.0);
  std::vector<double> coefficients;
  std::vector<ReactionList> reactions;
  std::vector<BarRecordList> bars;
  for (const CombinationTerm& t : terms) {
    const CaseResult& c = cases[t.case_index];
    const double k = t.coefficient;
    const std::span<const double> cu = c.u_full.values();
    // A case may appear in several terms, whose shares add up: coefficients 1 and 0.5 on the same
    // case count as 1.5.
    for (std::size_t i = 0; i < cu.size(); ++i) u[i] += k * cu[i];
    // The three lists grow together, so entry i of each belongs to term i.
    coefficients.push_back(k);
    reactions.push_back(c.reactions);
    bars.push_back(c.bar_forces);
  }
  out.u_full = std::move(u);
  // The coefficients are passed on here and moved away in the next call, so the reactions must be
  // built before the bar records.
  out.reactions = ReactionList::combined(first.reactions, coefficients, std::move(reactions));
  out.bar_forces = BarRecordList::combined(first.bar_forces, std::move(coefficients),
                                           std::move(bars));
  out.case_id = -1;
  // The terms were all checked to be superposable, so their sum is too and may enter a further
  // combination.
  out.non_superposable = false;
  // Finite coefficients may take finite results past the range of doubles: refused where the
  // first leaves it, before any reader (an envelope's extremes pass a value that is not a number
  // over).
  if (const auto beyond = results_beyond_range(out.u_full.values(), out.bar_forces,
                                               out.reactions)) {
    // For example, a coefficient of 10 on a displacement of 1e308 gives infinity. The place is
    // worded from `out` itself, whose bar list supplies the id.
    return std::unexpected(E{E::BeyondRange{overflow_place(*this, *beyond, out)}, {}});
  }
  return out;
}

// The result is a set of one case, read at case index 0 with the same node ids as this set.
std::expected<StaticResults, CombinationError> StaticResults::combination(
    const Combination& terms) const {
  auto combined = combine_cases(terms);
  if (!combined) return std::unexpected(std::move(combined.error()));
  StaticResults set;
  set.node_pos = node_pos;
  set.cases.push_back(std::move(*combined));
  set.index_bars();
  return set;
}

// The result holds two cases: the lowest values at index 0 and the highest at index 1. The first
// combination that fails, in the order given, ends the work and no partial envelope is returned.
std::expected<StaticResults, CombinationError> StaticResults::envelope(
    const std::vector<Combination>& combinations) const {
  if (combinations.empty()) {
    return std::unexpected(CombinationError{CombinationError::EmptyEnvelope{}, {}});
  }
  std::vector<CaseResult> combined;
  combined.reserve(combinations.size());
  for (std::size_t i = 0; i < combinations.size(); ++i) {
    auto c = combine_cases(combinations[i]);
    if (!c) {
      CombinationError e = std::move(c.error());
      // combine_cases does not know which member of the envelope it is working on, so the index is
      // added here for to_string to name.
      e.combination = i;
      return std::unexpected(std::move(e));
    }
    combined.push_back(std::move(*c));
  }
  // Every combination has case 0's shape, so the extremes need no further check.
  auto [lo, hi] = extremes_of(combined);
  StaticResults set;
  set.node_pos = node_pos;
  set.cases.push_back(std::move(lo));
  set.cases.push_back(std::move(hi));
  set.index_bars();
  return set;
}

// Envelopes states that need not belong to one result set, so nothing has compared their shapes
// yet and it is done here. Errors come back as staging rejects.
std::expected<std::pair<CaseResult, CaseResult>, AnalysisError> envelope_states(
    std::span<const CaseResult> states) {
  if (states.empty()) {
    return std::unexpected(AnalysisError{
        AnalysisError::StagingReject{{StagingRejectKind::EmptyEnvelopeSelection{}}}});
  }
  for (const CaseResult& s : states) {
    // Without this check a later state with more displacements than the first would be written
    // past the end of the bounds in extremes_of.
    if (!same_shape(s, states[0])) {
      return std::unexpected(AnalysisError{
          AnalysisError::StagingReject{{StagingRejectKind::EnvelopeShapeMismatch{}}}});
    }
  }
  return extremes_of(states);
}

}  // namespace welv_analysis
