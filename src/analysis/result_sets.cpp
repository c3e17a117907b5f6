/*
 * Superposes stored load cases and takes pointwise extremes over the results. Each linear
 * combination goes through combine_cases, which validates the terms before it sums anything;
 * combination wraps the one result in a new set, while envelope runs it per combination and
 * reduces the outcomes to a lower and an upper case. Envelopes over ready-made states skip the
 * summing and go straight to the same extremes helper after their own shape check. The
 * non_superposable flag links the two halves: extremes set it, and combine_cases refuses any case
 * that carries it.
 */
#include "analysis/result_sets.hpp"

#include <fmt/format.h>

#include "common/extremes.hpp"
#include "common/overloaded.hpp"

namespace welv_analysis {

namespace {

// Same displacement and reaction lengths and the same bars in the same order.
bool same_shape(const CaseResult& a, const CaseResult& b) {
  if (a.u_full.size() != b.u_full.size() || a.reactions.size() != b.reactions.size() ||
      a.bar_forces.size() != b.bar_forces.size()) {
    return false;
  }
  // Indexing b with a's positions relies on the equal list sizes established above. Order matters
  // as well as content, because callers pair bars by position: lists 4, 7 and 7, 4 do not match.
  for (std::size_t k = 0; k < a.bar_forces.size(); ++k) {
    if (a.bar_forces[k].bar != b.bar_forces[k].bar) return false;
  }
  return true;
}

// One stored component of a node in a case (`field`: u_full or reactions).
std::optional<double> component(const StaticResults& set,
                                const std::vector<double> CaseResult::*field,
                                std::size_t case_index, std::int64_t node, std::size_t dof) {
  // Without this test a too large dof would run into the next node's entries: with 6 per node, dof
  // 6 of the first node would read dof 0 of the second.
  if (dof >= set.dofs_per_node) return std::nullopt;
  if (set.node_pos.empty()) return std::nullopt;
  const auto it = set.node_pos.find(node);
  if (it == set.node_pos.end()) return std::nullopt;
  if (case_index >= set.cases.size()) return std::nullopt;
  const std::vector<double>& values = set.cases[case_index].*field;
  // Values lie node by node, so position 2 with 6 DOFs per node and dof 3 gives entry 15.
  const std::size_t at = it->second * set.dofs_per_node + dof;
  // A case whose vector is shorter than the node map implies yields no value instead of a read
  // past the end.
  if (at >= values.size()) return std::nullopt;
  return values[at];
}

// The pointwise extremes over states already known to share one shape.
std::pair<CaseResult, CaseResult> extremes_of(std::span<const CaseResult> states) {
  // Both results start as copies of the first state, so states must not be empty. Whatever the
  // fold does not touch, such as bar lengths, span loads and point loads, stays that of the first
  // state.
  CaseResult lo = states[0];
  CaseResult hi = states[0];
  auto fold = [](std::span<double> mn, std::span<double> mx, std::span<const double> v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Each entry is reduced on its own: states (3, -1) and (1, 2) give lower (1, -1) and upper
      // (3, 2), neither of which is one of the states.
      mn[i] = welv_common::nan_min(mn[i], v[i]);
      mx[i] = welv_common::nan_max(mx[i], v[i]);
    }
  };
  for (std::size_t s = 1; s < states.size(); ++s) {
    const CaseResult& st = states[s];
    fold(lo.u_full, hi.u_full, st.u_full);
    fold(lo.reactions, hi.reactions, st.reactions);
    for (std::size_t k = 0; k < st.bar_forces.size(); ++k) {
      fold(lo.bar_forces[k].f_local, hi.bar_forces[k].f_local, st.bar_forces[k].f_local);
      fold(lo.bar_forces[k].d_local, hi.bar_forces[k].d_local, st.bar_forces[k].d_local);
    }
  }
  // Entries drawn from different states are not in equilibrium with one another, so the flag keeps
  // both results out of later linear combinations.
  for (CaseResult* c : {&lo, &hi}) {
    c->case_id = -1;
    c->non_superposable = true;
  }
  return {std::move(lo), std::move(hi)};
}

}  // namespace

// The visitor has no catch-all, so a new error kind fails to compile until it gets its text here.
std::string to_string(const CombinationError& error) {
  using E = CombinationError;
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
          [](const E::EmptyEnvelope&) -> std::string { return "envelope has no combinations"; }},
      error.kind);
  // The index is present when envelope reports a failing combination; it counts from zero, as in
  // "envelope combination 2: combination has no terms".
  if (error.combination) {
    return fmt::format("envelope combination {}: {}", *error.combination, text);
  }
  return text;
}

StaticResults StaticResults::from_snapshots(const welv_model::Model& model,
                                            std::vector<CaseResult> cases) {
  StaticResults set;
  set.node_pos.reserve(model.nodes.size());
  // The map holds positions in model order, so the snapshots' vectors must follow that same node
  // order. For a repeated id, emplace keeps the first position.
  for (std::size_t i = 0; i < model.nodes.size(); ++i) set.node_pos.emplace(model.nodes[i].id, i);
  set.cases = std::move(cases);
  set.dofs_per_node = 6;
  return set;
}

std::optional<double> StaticResults::node_disp(std::size_t case_index, std::int64_t node,
                                               std::size_t dof) const {
  return component(*this, &CaseResult::u_full, case_index, node, dof);
}

std::optional<double> StaticResults::reaction(std::size_t case_index, std::int64_t node,
                                              std::size_t dof) const {
  return component(*this, &CaseResult::reactions, case_index, node, dof);
}

std::expected<CaseResult, CombinationError> StaticResults::combine_cases(
    const Combination& terms) const {
  using E = CombinationError;
  if (terms.empty()) return std::unexpected(E{E::EmptyCombination{}, {}});
  for (const CombinationTerm& t : terms) {
    if (t.case_index >= cases.size()) {
      return std::unexpected(E{E::CaseOutOfRange{t.case_index, cases.size()}, {}});
    }
  }
  // A separate loop after the range check, so this indexing is valid and an out-of-range term is
  // reported first even when it comes later in the list.
  for (const CombinationTerm& t : terms) {
    if (cases[t.case_index].non_superposable) {
      return std::unexpected(E{E::NonSuperposable{t.case_index}, {}});
    }
  }
  // Every referenced case must have case 0's layout, so that no list is read
  // past its end and no bar is summed with another.
  const CaseResult& first = cases[0];
  // Case 0 is the reference even when no term names it; it exists because at least one term passed
  // the range check.
  for (const CombinationTerm& t : terms) {
    if (!same_shape(cases[t.case_index], first)) {
      return std::unexpected(E{E::ShapeMismatch{t.case_index}, {}});
    }
  }

  CaseResult out;
  out.u_full.assign(first.u_full.size(), 0.0);
  out.reactions.assign(first.reactions.size(), 0.0);
  out.bar_forces.reserve(first.bar_forces.size());
  // Bar identity, length and stiffness values are carried over from case 0 unscaled; only forces,
  // displacements and loads take the coefficients.
  for (const BarForces& b0 : first.bar_forces) {
    BarForces b;
    b.bar = b0.bar;
    b.length = b0.length;
    b.eiy = b0.eiy;
    b.eiz = b0.eiz;
    b.gasy = b0.gasy;
    b.gasz = b0.gasz;
    out.bar_forces.push_back(std::move(b));
  }
  for (const CombinationTerm& t : terms) {
    const CaseResult& c = cases[t.case_index];
    const double k = t.coefficient;
    // Coefficients 1.35 and 1.5 on entries 2.0 and 1.0 add up to 4.2. A case named by two terms
    // simply contributes twice.
    for (std::size_t i = 0; i < c.u_full.size(); ++i) out.u_full[i] += k * c.u_full[i];
    for (std::size_t i = 0; i < c.reactions.size(); ++i) out.reactions[i] += k * c.reactions[i];
    for (std::size_t j = 0; j < c.bar_forces.size(); ++j) {
      const BarForces& src = c.bar_forces[j];
      BarForces& dst = out.bar_forces[j];
      for (std::size_t i = 0; i < 12; ++i) dst.f_local[i] += k * src.f_local[i];
      for (std::size_t i = 0; i < 12; ++i) dst.d_local[i] += k * src.d_local[i];
      for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t i = 0; i < 3; ++i) dst.span_load[r][i] += k * src.span_load[r][i];
      }
      // Point loads superpose as scaled copies of each term's loads.
      for (const SpanPointLoad& pl : src.point_loads) {
        dst.point_loads.push_back({pl.at, {k * pl.p[0], k * pl.p[1], k * pl.p[2]}});
      }
    }
  }
  out.case_id = -1;
  // A linear sum of superposable cases is itself superposable, so the result may enter a further
  // combination.
  out.non_superposable = false;
  return out;
}

std::expected<StaticResults, CombinationError> StaticResults::combination(
    const Combination& terms) const {
  auto combined = combine_cases(terms);
  if (!combined) return std::unexpected(std::move(combined.error()));
  StaticResults set;
  // The node map comes along so that lookups by node id work on the new set, whose single case has
  // index 0.
  set.node_pos = node_pos;
  set.cases.push_back(std::move(*combined));
  set.dofs_per_node = dofs_per_node;
  return set;
}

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
      // combine_cases does not know which combination it serves, so the index is added here. The
      // first failure ends the envelope, with no partial result.
      e.combination = i;
      return std::unexpected(std::move(e));
    }
    combined.push_back(std::move(*c));
  }
  // Every combination has case 0's shape, so the extremes need no further check.
  auto [lo, hi] = extremes_of(combined);
  StaticResults set;
  set.node_pos = node_pos;
  // The order is part of the result: index 0 is the lower case, index 1 the upper.
  set.cases.push_back(std::move(lo));
  set.cases.push_back(std::move(hi));
  set.dofs_per_node = dofs_per_node;
  return set;
}

namespace phasing {

std::expected<std::pair<CaseResult, CaseResult>, AnalysisError> envelope_states(
    std::span<const CaseResult> states) {
  // Must precede the shape check and the extremes, which both rely on a first state.
  if (states.empty()) {
    return std::unexpected(AnalysisError{
        AnalysisError::StagingReject{{StagingRejectKind::EmptyEnvelopeSelection{}}}});
  }
  // These states have not passed through combine_cases, so their shapes are compared here. The
  // non_superposable flag is not consulted, since taking extremes adds nothing together.
  for (const CaseResult& s : states) {
    if (!same_shape(s, states[0])) {
      return std::unexpected(AnalysisError{
          AnalysisError::StagingReject{{StagingRejectKind::EnvelopeShapeMismatch{}}}});
    }
  }
  return extremes_of(states);
}

}  // namespace phasing

}  // namespace welv_analysis
