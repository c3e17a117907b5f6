// Free-vibration modes and eigenvalue buckling of frame models, on dense matrices over the free
// DOFs (solver/dense_eigen.hpp).
//
// Every analysis validates the model, numbers the DOFs and assembles what it needs afresh;
// nothing is cached between calls. Right after the numbering each one states how many dense
// n x n matrices it will hold at once and refuses, before allocating any, when they do not fit
// in the memory available (assembly error, unsupported kind). All modes are computed: the
// results list every frequency, multiplier and mass ratio.
//
// The modal analyses build one pencil (K, M) and solve it as modal_pencil.hpp says: free DOFs
// whose row and column of M are exactly zero (the rotations of a lumped-mass model, piers
// without density) follow the others statically and are condensed away, so that a model has one
// finite mode per free DOF that carries mass, its shape recovered on every free DOF; the pencil
// is solved inverted, through the factor of K, so that the lowest modes are right whatever the
// spread of stiffnesses and masses. A model without mass, or whose massless DOFs form a
// mechanism, is refused with a text that says which.
//
// The analyses about a saved tangent check, in this order, the model fingerprint, the converged
// flag and the regularized flag, then rebuild the structure the tangent was linearised on.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "assembly/dof_map.hpp"
#include "model/index.hpp"
#include "model/model.hpp"
#include "model/record_decls.hpp"
#include "solver/dense_eigen.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

// modal_analysis, modal_analysis_full, modal_frequencies and buckling_loads each have an overload
// on a ValidatedModel: the same refusals in the same order, without validating again.
namespace welv_analysis::dynamics {

using welv_solver::dense::back_subst_t;
using welv_solver::dense::chol_solve;
using welv_solver::dense::cholesky_lower;
using welv_solver::dense::forward_subst;
using welv_solver::dense::generalized_eigen_sym;
using welv_solver::dense::generalized_eigenvalues_sym;
using welv_solver::dense::matvec;

using Dir6 = std::array<double, 6>;

struct ModalMode {
  std::vector<double> shape;  // 6 per node, node order, M-normalised, 0 at fixed DOFs
  double omega = 0.0;         // rad/s
  double frequency = 0.0;     // Hz
  double period = 0.0;        // s, +inf for a zero-frequency mode (about an unstable state)
  Dir6 participation{};
  Dir6 effective_mass{};
  Dir6 mass_ratio{};
};

struct ModalResult {
  std::vector<ModalMode> modes;         // ascending eigenvalue, one per free DOF with mass
  std::vector<Dir6> cumulative_ratio;   // one row per mode
  Dir6 total_mass{};                    // r_d^T M r_d
};

// Lumped masses [mx, my, mz, Ix, Iy, Iz] of one node, added on its free DOFs.
struct NodalMass {
  std::int64_t node = 0;
  Dir6 masses{};
};

// A full 6 x 6 mass block of one node (rows and columns dx .. rz), used as given.
struct NodalBlock {
  std::int64_t node = 0;
  std::array<Dir6, 6> block{};
};

// What modal_analysis and modal_frequencies judge before the model (check_modal_full_arguments:
// modal_analysis_full). A caller holding an unvalidated model runs it before validation, so that
// these refusals come before the model's defect.
[[nodiscard]] std::expected<void, AnalysisError> check_modal_arguments(
    const welv_model::Model& model);
[[nodiscard]] std::expected<void, AnalysisError> check_modal_full_arguments(
    const welv_model::Model& model);
[[nodiscard]] std::expected<ModalResult, AnalysisError> modal_analysis(
    const welv_model::ValidatedModel& model, std::span<const NodalMass> nodal_masses);
[[nodiscard]] std::expected<ModalResult, AnalysisError> modal_analysis_full(
    const welv_model::ValidatedModel& model, std::span<const NodalBlock> nodal_blocks);
// The circular frequencies of the modes modal_analysis gives, ascending, every one positive.
[[nodiscard]] std::expected<std::vector<double>, AnalysisError> modal_frequencies(
    const welv_model::ValidatedModel& model);

// The unit rigid-body motion in direction d (0..5: translations along X, Y, Z, small rotations
// about the global axes through the origin) over the free DOFs, each node's six components
// turned into its support frame as the equations are.
[[nodiscard]] std::vector<double> rigid_body_influence(
    std::span<const welv_model::Node> nodes, const welv_assembly::DofMap& dofs,
    std::span<const welv_assembly::NodeRotation> rotations, std::size_t d);

// The record of a solved pencil (K, M): participations phi^T M r_d, effective masses, ratios.
[[nodiscard]] ModalResult modal_result_from_eigen(
    std::span<const welv_model::Node> nodes, const welv_assembly::DofMap& dofs,
    std::span<const welv_assembly::NodeRotation> rotations, const Eigen::MatrixXd& mass,
    const welv_solver::dense::EigenPairs& pairs);

// Modes about a saved tangent: K replaced by K_T - KG(N_state) on the tangent's working model.
// About a state past its own buckling load (K_T - KG not positive definite) a direction the
// state is unstable in has a negative omega^2, and is given omega = 0 and an infinite period.
[[nodiscard]] std::expected<ModalResult, AnalysisError> modal_analysis_on_state(
    const welv_model::Model& model, const tangent::TangentState& tangent,
    std::span<const NodalMass> nodal_masses);
[[nodiscard]] std::expected<std::vector<double>, AnalysisError> modal_frequencies_on_state(
    const welv_model::Model& model, const tangent::TangentState& tangent);

// Critical multipliers of load case `ref_case` (every case is solved), ascending: the positive
// ones that rounding does not leave indistinguishable from an infinite one (modal.cpp), the same
// whatever the size of the load.
// What buckling_loads judges before the model.
[[nodiscard]] std::expected<void, AnalysisError> check_buckling_arguments(
    const welv_model::Model& model);
[[nodiscard]] std::expected<std::vector<double>, AnalysisError> buckling_loads(
    const welv_model::ValidatedModel& model, std::size_t ref_case);

struct BucklingMode {
  std::vector<double> shape;  // full DOF layout, largest component exactly +1
  double lambda = 0.0;
};

// Multipliers of `add_loads` (one pattern) about the tangent's locked-in state.
[[nodiscard]] std::expected<std::vector<BucklingMode>, AnalysisError> buckling_on_state(
    const welv_model::Model& model, const tangent::TangentState& tangent,
    std::span<const welv_model::Load> add_loads);

// phi scattered to the full DOFs and divided by its first entry of largest magnitude.
[[nodiscard]] std::vector<double> scatter_unit_crest(std::span<const double> phi,
                                                     const welv_assembly::DofMap& dofs);

// The mode selections and the missing mass of a modal result. A direction above 5 in a list is
// passed over.

// The fewest leading modes whose cumulative ratio reaches `target` in any listed direction; all
// modes when none does.
[[nodiscard]] std::size_t select_modes_by_ratio(const ModalResult& result,
                                                std::span<const std::size_t> directions,
                                                double target);

// The fewest leading modes whose cumulative ratio reaches `target` in every listed direction
// (d <= 5) that carries mass; 0 when none does, all modes when the target is never reached.
[[nodiscard]] std::size_t select_modes_each_direction(const ModalResult& result,
                                                      std::span<const std::size_t> directions,
                                                      double target);

// The leading modes of frequency f <= f_max (Hz): the count before the first above it (a NaN
// bound or frequency ends the count).
[[nodiscard]] std::size_t select_modes_by_frequency(const ModalResult& result, double f_max);

// The mass of direction d (0..5) that the modes leave out: the total less every effective mass,
// 0 when that is not positive.
[[nodiscard]] double missing_mass(const ModalResult& result, std::size_t d);

}  // namespace welv_analysis::dynamics
