// The factor of a structure's stiffness and what its probe decides.
//
// Every factorised structure is probed once (base/mechanism.hpp): a load on every free DOF is
// solved and refined. What the probe measures, and where it may not see, the structure's
// kinematics (kinematic_check.hpp), decide whether the structure is refused (a mechanism that
// rounding let factor, a spread of stiffness that a plain solve keeps no digit of) and how
// accurate a plain solve on the factor is, which the residual gate reads (residual_gate.hpp) to
// refine the answers.
#pragma once

#include <expected>

#include "analysis/base/analysis_error_fwd.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct Structure;
}  // namespace welv_assembly

namespace welv_solver {
struct CscMatrix;
struct SparseFactor;
}  // namespace welv_solver

namespace welv_analysis {

// The Cholesky factor of `k`, a free-DOF operator of `structure` (the structure of `model`): on
// the structure's analysis of its stiffness pattern, or on an analysis of its own for another
// operator (`own_analysis`). A refused pivot is named as its node and DOF, and so is a mechanism
// that rounding lets factor (refuse_mechanism, mechanism.hpp), so a model with a mechanism is
// refused alike by every driver that factors its stiffness, whatever its loads.
[[nodiscard]] std::expected<welv_solver::SparseFactor, AnalysisError> factor_free_stiffness(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis = false);

// Refuses a mechanism that rounding let `factor` (of `k`, a free-DOF operator of `structure`, the
// structure of `model`) factor (refuse_mechanism, mechanism.hpp), named as the node and DOF it
// moves most. For drivers that factor a structure's stiffness themselves.
// The probe also records in `factor` the accuracy of a plain solve on it
// (SparseFactor::probed_accuracy), by which the gate decides to refine; a structure below the
// probe's threshold whose displacement the elastic supports hold alone is refused as under-
// restrained, whatever digits a solve would keep.
[[nodiscard]] std::expected<void, AnalysisError> probe_mechanism(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& k);

// The Cholesky factor of `k` as factor_free_stiffness makes it, a refused pivot named, without
// the mechanism probe (for a caller that probes it beside other work, probe_accuracy). On the
// structure's own stiffness (not `own_analysis`), a refused pivot is judged as the probe judges a
// direction: a mechanism or a spread, named alike whichever of the two met it.
[[nodiscard]] std::expected<welv_solver::SparseFactor, AnalysisError> factor_unprobed(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis);

// What the probe of a factor measured (mechanism.hpp): the accuracy of a plain solve, the share.
struct ProbedFactor {
  double accuracy = 0.0;
  double share = 1.0;
};

// The probe of a factor and its refusal, the factor left as it is: what it measured is returned
// for the caller to record (record_probe). With `kinematics` (`k` is the structure's own linear
// stiffness), a direction the factor barely resists is judged by the structure's kinematics
// (kinematic_check.hpp), and so is a structure whose stiffness may hold where nothing does (a
// free DOF whose diagonal is the rounding of its bars): a mechanism names its node and DOF and
// what would hold it, a spread whose share bounds a plain solve's error at kNoDigitBound or more
// names the part out of line (spread_refusal: a spring alone holding a motion no bar resists,
// too soft to be resolved beside the bars, among them), and any other spread is answered (the
// share refined by conjugate gradients, the structure's in any units). A spring is never
// refused for being soft against the bars beside it: it holds what it holds. Without
// (an operator with supports a driver holds), the probe's rules alone decide (refusal_of).
[[nodiscard]] std::expected<ProbedFactor, AnalysisError> probe_accuracy(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& k, bool kinematics);

// Records in `factor` what its probe measured (SparseFactor::probed_accuracy, probed_share).
void record_probe(welv_solver::SparseFactor& factor, const ProbedFactor& probed);

// The refusal of a structure whose solves do not settle (a refused pivot, a refinement that
// does not converge): its kinematics decide first, a mechanism named as one (by its node and
// DOF); else a spread (spread_refusal).
[[nodiscard]] AnalysisError unsettled_refusal(const welv_model::Model& model,
                                              const welv_assembly::Structure& structure);

// The refusal of a structure with no mechanism whose stiffnesses spread wider than doubles
// resolve (Unresolvable), naming what is out of line and what to change: first a spring or bed of
// negative stiffness that the structure does not stay stable against (negative_stiffness.hpp,
// refused as under-restrained; so is a mechanism that they would hold were they positive), then a
// rigid end offset far beyond the structure's extent; else a bar or spring a million times stiffer
// or softer than the structure's typical bar, or a bed a million times stiffer (named with its
// modulus: the one text that a change of units changes); else the mesh (its count of bars and its
// shortest bar against the structure's extent). The same text in any consistent units but for a
// bed's modulus.
[[nodiscard]] AnalysisError spread_refusal(const welv_model::Model& model,
                                           const welv_assembly::Structure& structure);

}  // namespace welv_analysis
