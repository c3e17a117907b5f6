// Influence lines: one effect of the structure (a support reaction, a nodal displacement or an
// internal force at a section of a bar) as a function of the position of a unit force that
// travels over a list of load nodes, and the operations that place loads on such a line.
//
// `influence_line` computes the line by the direct unit-load method: one unit load case per load
// node, all solved on one factorisation of the stiffness. The line is then a sampled,
// piecewise-linear function of global X through the points (x[j], values[j]), 0 outside
// [x[0], x[last]]. Every operation here reads x as non-decreasing; nothing checks the order,
// because a repeated abscissa is the way to model a jump (two ordinates at one X), so a caller
// lists the load nodes by ascending X along the deck.
//
// The operations on a line are read-only and may run concurrently on one line. Every extreme
// operation returns the pair (max, min) and ignores NaN effects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/influence/influence_effect.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_solver {
struct CscMatrix;
}

namespace welv_analysis {

// The pair every extreme operation returns.
struct Extremes {
  double max = 0.0;
  double min = 0.0;
  bool operator==(const Extremes&) const = default;
};

// The largest and smallest of `values`, NaN ignored; {-inf, +inf} when there is none.
[[nodiscard]] Extremes extremes_of(std::span<const double> values);

// The integral of a line split by sign: positive >= 0 and negative <= 0 for finite ordinates.
struct SignedAreas {
  double positive = 0.0;
  double negative = 0.0;
  bool operator==(const SignedAreas&) const = default;
};

// A point load of a moving group at `offset` from the group's reference point.
struct Axle {
  double offset = 0.0;
  double load = 0.0;
};

struct InfluenceLine {
  std::vector<std::int64_t> load_nodes;  // the caller's list, in its order, duplicates kept
  std::vector<double> x;                 // global X of each load node
  std::vector<double> values;            // values[j]: the effect of a unit force at load_nodes[j]

  // The ordinate at `xq`: 0 outside [x[0], x[last]] (a NaN passes both tests and is read on the
  // first segment), linear between the bracketing abscissae, and at a repeated abscissa the
  // ordinate listed first there.
  [[nodiscard]] double il_at(double xq) const;
  // The areas of the positive and negative parts, a segment that changes sign being split at
  // its zero crossing; (0, 0) below two points.
  [[nodiscard]] SignedAreas signed_integrals() const;
  // The same areas for the parts of the line outside the window [lo, hi] (NaN bounds exclude
  // nothing on their side). With lo > hi the two pieces of a segment may overlap and are both
  // counted.
  [[nodiscard]] SignedAreas signed_integrals_excluding(double lo, double hi) const;
  // The group of axles slid over the line, its reference point from where its foremost axle
  // reaches x[0] to where its rearmost axle leaves x[last], in max(steps, 1) equal increments;
  // (0, 0) for no axle or an empty line. Positions are evaluated on the worker pool.
  [[nodiscard]] Extremes moving_load_extreme(std::span<const Axle> axles, std::size_t steps) const;
};

// (signed, positive, negative) integrals of a line from x[0] to some abscissa.
struct PrefixValues {
  double signed_area = 0.0;
  double positive = 0.0;
  double negative = 0.0;
};

// The prefix integrals of one line: the integral over any interval costs two binary searches.
// Built from a line, it refers to it and must not outlive it.
struct IlPrefix {
  std::vector<double> signed_area;  // signed_area[i]: integral from x[0] to x[i]
  std::vector<double> positive;     // of the positive part
  std::vector<double> negative;     // of the negative part
  const InfluenceLine& line;

  explicit IlPrefix(const InfluenceLine& of);

  // The integrals from x[0] to `xq`: zeros at or before x[0], the totals at or beyond x[last].
  [[nodiscard]] PrefixValues prefix_at(double xq) const;
  // The areas outside [a, b] in constant time. Unlike the line's own form, a window with a >= b
  // excludes nothing (the two agree for a < b); NaN bounds take the excluding branch.
  [[nodiscard]] SignedAreas signed_integrals_excluding(double a, double b) const;
};

// The influence line of `effect` for a unit nodal force +1.0 along global DOF `load_comp` at each
// of `load_nodes` in turn. The caller's model is not changed. Checks in this order: a model with
// cable elements (CableRegimeReject); `load_comp` above 5, then one the structure option makes
// inactive (Assembly, Unsupported, check_active_dof's text); load nodes
// whose X decreases somewhere (Assembly, Unsupported, naming the first pair out of order: every
// operation on the line reads it by ascending X; equal X are a jump and allowed); then the
// working model with one unit case per load node, case ids 1, 2, ... in load-node order, is
// validated (Model: a load node the model lacks), built and swept (the pipeline's errors unchanged; the first non-finite ordinate in
// load-node order is a Solve error naming its unit case). The stiffness is factored once and
// the unit cases are solved on it a few dozen at a time, so memory does not grow with the number
// of load nodes.
[[nodiscard]] std::expected<InfluenceLine, AnalysisError> influence_line(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp);

// As `influence_line`, load nodes in any order: for sweeps that read the ordinates node by node
// (a surface's grid taken row after row) and never as a line.
[[nodiscard]] std::expected<InfluenceLine, AnalysisError> influence_line_any_order(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp);

// The same line solved on `saved`, a free-DOF operator saved for the structure of `model` (a
// tangent state's), factored once instead of the assembled stiffness; the same checks, then
// pipeline_on_operator's refusal of an operator of another order. On the operator the assembly
// would give, the line is influence_line's bit for bit.
[[nodiscard]] std::expected<InfluenceLine, AnalysisError> influence_line_on_operator(
    const welv_model::Model& model, const welv_solver::CscMatrix& saved, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp);

}  // namespace welv_analysis
