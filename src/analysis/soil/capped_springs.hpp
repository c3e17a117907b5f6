// One load case of capped nodal soil springs, solved on the structure's own sparse stiffness.
//
// The spring's reaction on the structure is s = clamp(-k v, f_lo, f_hi), v the displacement of
// its DOF. The case is solved when the structure without the capped springs (K0) is in
// equilibrium under the case's loads b and those reactions: g(u) = K0 u - b - sum_i s_i e_i = 0.
// g is the gradient of the potential energy of the structure and its springs, which is convex
// (each spring's potential is quadratic inside its elastic range and linear beyond it), so
// Newton's method with an exact line search on that energy reaches the answer from any start
// (capped_springs.cpp derives the steps). Each pass factors the tangent, K0 plus the springs
// that are elastic, on the pattern and the symbolic analysis of the pipeline's stiffness: the
// springs beyond their range leave it, their capped reaction staying on the load side. A load
// that drives the structure past every cap along a mechanism makes the energy fall without end:
// no equilibrium exists, and the case is refused as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/static_results.hpp"
#include "model/soil_limits.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"

namespace welv_analysis {

// The capped springs resolved against a pipeline, in list order.
struct CappedSprings {
  std::span<const welv_model::SoilSpring> springs;
  std::vector<double> k;                           // elastic constant, finite and > 0
  std::vector<std::size_t> node_pos;               // position of the spring's node
  std::vector<std::optional<std::size_t>> eq;      // equation of its DOF; none when locked
};

// The structure's stiffness without the capped springs, and the tangent written on the pattern
// of the pipeline's stiffness: built once for a run and kept for every case, so that each pass
// of a case refactors numerically on the structure's one symbolic analysis.
struct SpringTangent {
  welv_solver::CscMatrix structure;         // K0: the pipeline's stiffness less the capped springs
  welv_solver::CscMatrix tangent;           // K0 plus the springs' tangent stiffness of a pass
  std::vector<std::uint64_t> diagonal;      // per spring with an equation: its diagonal entry
  std::vector<double> structure_diagonal;   // per spring with an equation: K0 there
  std::optional<welv_solver::SymbolicAnalysis> analysis;
  std::optional<welv_solver::SparseFactor> factor;
};

// The gated solutions of `rhs` (one column each, named by `ids` in messages), refused as a solve
// error naming the first id when one is not finite.
[[nodiscard]] std::expected<Eigen::MatrixXd, AnalysisError> solve_finite(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::span<const std::vector<double>> rhs);

// The tangent of `springs` on the pipeline: K0 assembled from the structure's bars and the
// supports' springs other than the capped ones (no difference of large stiffnesses), laid on the
// pipeline's pattern.
[[nodiscard]] std::expected<SpringTangent, AnalysisError> spring_tangent(
    const StaticPipeline& pipeline, const CappedSprings& springs);

// The case `load_case` of the pipeline's model with its springs capped, recovered with the
// case's own loads: the reaction at a spring's DOF is the soil's capped reaction. Refuses a
// capped spring whose DOF the structure option locks once it would carry a force other than
// its elastic one, and a load that no set of spring reactions within their bounds can balance;
// more than `limit` passes is NotConverged ("nonlinear Winkler soil").
[[nodiscard]] std::expected<CaseResult, AnalysisError> solve_capped_case(
    const StaticPipeline& pipeline, const CappedSprings& springs, SpringTangent& tangent,
    const welv_model::LoadCase& load_case, std::size_t limit);

}  // namespace welv_analysis
