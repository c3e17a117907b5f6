// One load case of capped nodal soil springs, solved on the factored elastic stiffness of a
// static pipeline (every spring in it at its elastic constant).
//
// Apart from the springs the structure is linear, so the case reduces to the spring DOFs: a
// pseudo force q_j at spring j moves spring i by F_ij q_j, F_ij read from one solve per spring,
// made when the spring first leaves its elastic range. The spring's reaction on the structure
// is s = clamp(-k v, f_lo, f_hi); the pseudo force that makes the elastic spring give it is
// p(v) = k v + s, zero while the spring is elastic, and the case is solved when
// q = p(v0 + F q), v0 being the displacements under the case's loads alone.
//
// These are the stationarity conditions of the potential energy of the structure and its
// springs, which is convex, so Newton's method with an exact line search on that energy reaches
// the answer from any start (capped_springs.cpp derives the steps). A load that
// drives the structure past every cap along some mechanism makes the energy fall without end:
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

namespace welv_analysis {

// The capped springs resolved against a pipeline, in list order.
struct CappedSprings {
  std::span<const welv_model::SoilSpring> springs;
  std::vector<double> k;                           // elastic constant, finite and > 0
  std::vector<std::size_t> node_pos;               // position of the spring's node
  std::vector<std::optional<std::size_t>> eq;      // equation of its DOF; none when locked
};

// The flexibility of the spring DOFs, column by column as springs yield, kept for every case of
// a run: F_ij is the displacement of spring i's DOF under a unit force on spring j's.
struct SpringFlexibility {
  std::vector<std::optional<std::size_t>> slot;  // spring j -> its column
  std::vector<std::vector<double>> columns;      // column: F_ij over every spring i
};

// The gated solutions of `rhs` (one column each, named by `ids` in messages), refused as a solve
// error naming the first id when one is not finite.
[[nodiscard]] std::expected<Eigen::MatrixXd, AnalysisError> solve_finite(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::span<const std::vector<double>> rhs);

// The case `load_case` of the pipeline's model with its springs capped, recovered with the
// case's own loads: the reaction at a spring's DOF is the soil's capped reaction. Refuses a
// capped spring whose DOF the structure option locks once it would carry a pseudo force, and
// a load that no set of spring reactions within their bounds can balance; more than `limit`
// passes is NotConverged ("nonlinear Winkler soil"). The columns of `flexibility` it needs are
// added to it, for the next case.
[[nodiscard]] std::expected<CaseResult, AnalysisError> solve_capped_case(
    const welv_model::Model& model, const StaticPipeline& pipeline, const CappedSprings& springs,
    SpringFlexibility& flexibility, const welv_model::LoadCase& load_case, std::size_t limit);

}  // namespace welv_analysis
