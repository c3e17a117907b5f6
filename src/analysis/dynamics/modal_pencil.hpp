// The pencil (K, M) of a modal analysis over the free DOFs, built once, and its modes.
//
// Building it, in this order:
//   - the free DOFs are split by the exact zero pattern of M. Free DOFs whose row and column of M
//     are zero (the rotations of a lumped-mass model, piers without density) follow the others
//     statically and are condensed away, K* = K_mm - K_m0 K_00^-1 K_0m against M_mm, so that a
//     model has one finite mode per free DOF that carries mass. A model without mass is refused,
//     and so is a massless part that is a mechanism (K_00 singular), by its DOF;
//   - M on the DOFs that carry mass is judged by one rule, in its own scale: scaled to a unit
//     diagonal it must stay positive definite less eps / kPoorAccuracy, 2.2e-12 (a combination of
//     DOFs whose share of mass is smaller is known to fewer than four digits, from the rounding
//     of M's entries: a mass singular but for rounding, such as a point mass off its node without
//     a rotational inertia, is far below). A mass that is not is refused by its DOF or its node.
//     A pencil taken in coordinates relative across very stiff bars has its M judged before it is
//     carried over, where M is the user's (MassJudged).
//
// Solving it. K and M may couple the DOFs in separate groups only (a straight girder drawn as one
// line of 3-D bars: its axial, torsional and two bending motions; a grillage or a frame in one
// plane: its motions in and out of the plane). The pencil is then several pencils side by side,
// found by the exact zero pattern of K and M and solved one by one: the dense work goes as the
// cube of each part's order, and each part is resolved in its own scale below.
//
// The lowest modes are the ones an engineer reads, and they must come out right whatever the
// spread of stiffnesses and masses (graded meshes, a stub bar, very stiff links, tiny rotational
// inertias beside large translational masses). A pencil reduced through a factor of M gives every
// eigenvalue to within rounding of the largest one, which loses or invents the lowest modes once
// omega_max^2 / omega_1^2 nears 1 / eps. So the pencil is inverted: M phi = mu K phi with
// mu = 1 / omega^2, reduced through the Cholesky factor of K (positive definite once the
// mechanism probe has passed). Each mu then comes to within rounding of the largest,
// 1 / omega_1^2: the lowest modes to working precision (2e-14 and better on the models above), a
// higher mode to about eps omega_i^2 / omega_1^2 (1e-9 to 6e-9 between 1e6 and 1e8 omega_1^2).
//
// A mode whose mu is below kResolvedShare of the largest is not resolved by that solve. Those
// modes are computed again in their own scale: their vectors, made M-orthogonal to the resolved
// modes, span a subspace on which the pencil is solved anew (Rayleigh-Ritz), its largest mu now
// the scale, and so on while some are left (at most kRefineRounds rounds). Every omega is then
// the Rayleigh quotient of its vector, omega^2 = phi^T K phi / phi^T M phi with phi K-normalised:
// finite and positive on any structure without a mechanism, never 0 and never infinite. The
// modes above 1e8 omega_1^2 come to about 1e-14, where omega^2 spreads over up to 1e39 (graded
// meshes of 4 nm to 3 m bars, 60 t beside rotational inertias of 1e-30), to 1e-7 at 1e49
// (inertias of 1e-40). Beyond a spread of about 1e50 doubles cannot carry the highest modes even
// so: their vectors keep shares of the others, the modes are no longer complete and
// M-orthonormal, and the analysis is refused, saying so. The frequencies alone take the
// eigenvalues of the same reduction, and its modes only where some are not resolved; where one
// round of the second computation resolves them all, its values are final without its vectors.
//
// About a saved tangent K_T - KG may be indefinite (a state past its own buckling load): where
// its factor fails, the pencil is reduced through M's factor instead, as it always was, and a
// mode of negative omega^2 (a direction the state is unstable in) is reported with omega = 0.
//
// Dense work runs in the dense kit (solver/dense_eigen.hpp), in calls of bounded work with a
// look at interrupt_requested() between two.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "assembly/dof_map.hpp"
#include "model/model.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/dense_eigen.hpp"
#include "solver/factor.hpp"

namespace welv_analysis::dynamics {

// A mode whose 1 / omega^2 is below this share of the largest is computed again among the modes
// below it: until then its relative error may reach eps / kResolvedShare (about 2e-8), and its
// vector's M-orthogonality to the others as much.
inline constexpr double kResolvedShare = 1e-8;
// Rounds of that second computation, each resolving a further 1e8 of the spread of omega^2.
inline constexpr int kRefineRounds = 8;

// Dense n x n matrices a pencil's solve holds at once, for the memory guards of the analyses: K
// and M, then the dense kit's work (with vectors: its pairs' work, the modes made once it has
// returned; values alone: its values' work). Parts of a pencil are taken out of K and M before
// they are released (at most twice the pencil's K and M, for a part of nearly every DOF) and
// solved one by one; the second computation holds the vectors, a block of them and the kit's
// work on the block, at most four n x n matrices.
inline constexpr std::uint64_t kPencilModesMatrices = 2 + welv_solver::dense::kEigenPairsWork;
inline constexpr std::uint64_t kPencilValuesMatrices = 2 + welv_solver::dense::kEigenValuesWork;

// Which stiffness a pencil holds: a structure's own, positive definite once its mechanism probe
// has passed, or the tangent about a saved state, which a compressed state may leave indefinite.
enum class PencilStiffness { Structure, AboutState };

// The free DOFs split by the exact zero pattern of M: a DOF is massless when its whole row and
// its whole column of M are zero. A 6 x 6 nodal block that couples a translation with a rotation
// therefore makes the rotation massive even with no inertia of its own. A NaN entry counts as a
// mass, and is refused with the matrix.
struct MassSplit {
  std::vector<Eigen::Index> massive;   // ascending free equations
  std::vector<Eigen::Index> massless;  // ascending free equations
};

// The massless DOFs and the factor of K_00, the stiffness among them, that condenses them away;
// no factor when every free DOF carries mass.
struct MassReduction {
  MassSplit split;
  std::optional<welv_solver::SparseFactor> k00;
};

// K_00 of a stiffness for the massless free equations given, as a sparse matrix (both
// triangles, every diagonal entry stored so that a DOF without stiffness reaches the
// factorisation as a zero pivot): from the sparse stiffness, or read from the lower triangle of a
// dense one.
using MasslessBlock = std::function<welv_solver::CscMatrix(std::span<const Eigen::Index>)>;
[[nodiscard]] welv_solver::CscMatrix massless_block(const welv_solver::CscMatrix& k,
                                                    std::span<const Eigen::Index> massless);
[[nodiscard]] welv_solver::CscMatrix massless_block(const Eigen::MatrixXd& k,
                                                    std::span<const Eigen::Index> massless);

// The split of M and the factor of K_00. A model without mass is refused with `no_mass`; a
// massless part that is a mechanism is refused naming the DOF of the failing pivot. K_00 is
// factored by Cholesky; about a saved state a failed Cholesky is followed by LDL^T, which refuses
// only a zero pivot, so that an unloaded state condenses exactly as the structure does.
[[nodiscard]] std::expected<MassReduction, AnalysisError> reduce_massless(
    const welv_model::Model& model, const welv_assembly::DofMap& dofs, const Eigen::MatrixXd& m,
    const MasslessBlock& k00_of, PencilStiffness stiffness, const char* no_mass);

// K_0m: the stiffness between the massless DOFs (rows) and the massive ones (columns), both
// numbered in the split, exact zeros left out.
struct Coupling {
  std::vector<std::size_t> col_ptr;  // nm + 1 entries
  std::vector<std::size_t> row;
  std::vector<double> value;
};

// The pencil of the DOFs that carry mass: (K*, M_mm) with massless DOFs, (K, M) without.
struct ModalPencil {
  MassReduction reduction;
  Coupling k0m;  // empty without massless DOFs
  Eigen::MatrixXd k;
  Eigen::MatrixXd m;
  PencilStiffness stiffness = PencilStiffness::Structure;
};

// What is wrong with M (dense, over every free DOF) on its DOFs that carry mass, when something
// is: the judgement of modal_pencil, for a mass about to be carried over to other coordinates.
[[nodiscard]] std::optional<AnalysisError> mass_defect(const welv_model::Model& model,
                                                       const welv_assembly::DofMap& dofs,
                                                       const Eigen::MatrixXd& m);

// Whether modal_pencil judges M on the massive DOFs, or M was judged before (mass_defect).
enum class MassJudged { InPencil, Before };

// The pencil of K and M (dense, over every free DOF; taken by value and released as soon as they
// are condensed): the massless DOFs condensed, then M on the massive ones judged.
[[nodiscard]] std::expected<ModalPencil, AnalysisError> modal_pencil(
    const welv_model::Model& model, const welv_assembly::DofMap& dofs, Eigen::MatrixXd k,
    Eigen::MatrixXd m, MassReduction reduction, PencilStiffness stiffness,
    MassJudged judged = MassJudged::InPencil);

// The modes of a pencil: omega^2 ascending and their shapes over every free DOF, M-normalised,
// the massless DOFs recovered (phi_0 = -K_00^-1 K_0m phi_m). Modes of equal omega^2 in separate
// parts come in the order of the parts' first DOF, each zero outside its part.
[[nodiscard]] std::expected<welv_solver::dense::EigenPairs, AnalysisError> pencil_modes(
    ModalPencil pencil);

// The circular frequencies of a pencil, ascending: the values the modes give to within the
// accuracy of each (above), from the eigenvalues alone where every mode is resolved by the first
// solve; where some are not, from the modes of the same reduction (their room asked for then).
[[nodiscard]] std::expected<std::vector<double>, AnalysisError> pencil_omegas(
    ModalPencil pencil);

}  // namespace welv_analysis::dynamics
