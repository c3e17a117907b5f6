// The texts of the adjustment errors and the renderings of unknowns and observables in them.
#include <string>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/reglage/reglage_records.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_analysis::reglage {

namespace {

// Renders positions as a bracketed, comma-separated list, so {0, 2} gives "[0, 2]" and an empty
// vector gives "[]". Both messages about dependent equality targets go through it.
std::string index_list(const std::vector<std::size_t>& v) {
  return fmt::format("[{}]", fmt::join(v, ", "));
}

}  // namespace

// Visits the variant with one lambda per alternative and no generic fallback, so a new kind of
// unknown has to get its wording here before this compiles. The text carries the id alone, without
// weight or bounds.
std::string subject_text(const RegUnknown& u) {
  return std::visit(welv_common::Overloaded{
                        [](const CaseFactor& c) { return fmt::format("load case {}", c.case_id); },
                        [](const CableL0& c) { return fmt::format("cable {} L0", c.cable); },
                    },
                    u);
}

// Works like the overload for unknowns. The text tells where the response is read, not its target
// value or range, so two targets on the same quantity render alike.
std::string subject_text(const RegObservable& o) {
  return std::visit(
      welv_common::Overloaded{
          [](const Displacement& d) {
            return fmt::format("displacement of node {}, DOF {}", d.node, d.dof);
          },
          [](const Reaction& r) {
            return fmt::format("reaction of node {}, DOF {}", r.node, r.dof);
          },
          [](const BarForce& b) {
            return fmt::format("force of bar {}, end {}, component {}", b.bar, b.end, b.comp);
          },
          [](const CableTension& c) { return fmt::format("tension of cable {}", c.cable); },
      },
      o);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ReglageError& e) {
  using E = ReglageError;
  // std::visit needs the same return type from every lambda, here std::string. That is why the
  // fixed texts below are wrapped in std::string: a bare literal would return const char* and
  // break the build.
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& v) { return "bad reglage options: " + v.text; },
          [](const E::NoUnknowns&) { return std::string("reglage needs at least one unknown"); },
          [](const E::NoTargets&) { return std::string("reglage needs at least one target"); },
          [](const E::DenseCaps& v) {
            // The limits come from the constants, so this text follows a change of the caps by
            // itself. It prints both pairs without saying which count is too large.
            return fmt::format("{} unknowns x {} targets exceeds the dense caps ({} x {})",
                               v.unknowns, v.targets, kMaxUnknowns, kMaxTargets);
          },
          [](const E::DuplicateUnknown& v) {
            return fmt::format("duplicate unknown at index {}", v.index);
          },
          [](const E::BadWeight& v) {
            // The rejected weight may be NaN or infinite here, not just zero or negative.
            return fmt::format("weight {} at unknown {}: must be finite and > 0",
                               welv_common::message_number(v.weight), v.index);
          },
          [](const E::WeightOutOfRange& v) {
            // The bound is spelled out in the literal below, so changing the constant stops the
            // build here until the text is changed too. Squaring 1e150 gives 1e300, which a double
            // still holds, while 1e155 squared would overflow.
            static_assert(kLargestL2Weight == 1e150, "the text names the bound");
            return fmt::format("weight {} at unknown {}: the l2 norm squares it, so it must be "
                               "<= 1e150",
                               welv_common::Num{v.weight}, v.index);
          },
          [](const E::BoundsCrossed& v) {
            return fmt::format("unknown {}: lower bound exceeds upper bound", v.index);
          },
          [](const E::MissingCase& v) {
            return fmt::format("unknown references missing load case {}", v.id);
          },
          [](const E::MissingCable& v) {
            return fmt::format("unknown references missing cable element {}", v.id);
          },
          [](const E::MissingNode& v) {
            return fmt::format("target references missing node {}", v.id);
          },
          [](const E::MissingBar& v) {
            return fmt::format("target references missing bar {}", v.id);
          },
          [](const E::MissingTargetCable& v) {
            return fmt::format("target references missing cable element {}", v.id);
          },
          [](const E::TargetInvalid& v) { return fmt::format("target {}: {}", v.index, v.reason); },
          [](const E::ReactionNotBlocked& v) {
            return fmt::format(
                "reaction target on node {} dof {}: the DOF is not rigidly blocked \u2014 the "
                "reaction there is the equilibrium residual",
                v.node, v.dof);
          },
          [](const E::DispBlocked& v) {
            // A blocked DOF does not move whatever the factors are, so its row of sensitivities is
            // zero and the optimiser has nothing to steer the target with.
            return fmt::format(
                "displacement target on node {} dof {}: blocked DOF \u2014 zero sensitivity row "
                "on the cable path",
                v.node, v.dof);
          },
          [](const E::ReactionOnRot& v) {
            return fmt::format(
                "reaction target on ROT-rotated support node {} is not supported on the cable "
                "path",
                v.node);
          },
          [](const E::Unilateral& v) {
            return fmt::format(
                "unilateral (DECOL) support on node {}: reglage rejects \u2014 the response is not "
                "a linearizable function of the unknowns",
                v.node);
          },
          [](const E::CablePathCases& v) {
            // Results of separate load cases cannot be superposed when the statics is nonlinear,
            // so the loads that are not unknowns have to act together in one base case.
            return fmt::format(
                "cable path: {} non-unknown load cases remain \u2014 cable statics is nonlinear, "
                "combine them into one base case",
                v.count);
          },
          [](const E::CablePathCaseLoad& v) {
            return fmt::format(
                "cable path: unknown case {} carries a {} load \u2014 unknown template cases are "
                "restricted to nodal forces there",
                v.case_id, v.load_kind);
          },
          [](const E::OverDetermined& v) {
            // Only equalities are counted against the unknowns: three equalities on two factors
            // generally have no common solution, whereas ranges leave room.
            return fmt::format(
                "{} equality targets for {} unknowns: over-determined \u2014 use ranges or drop "
                "targets",
                v.equalities, v.unknowns);
          },
          [](const E::EqRedundant& v) {
            // Dependent rows with agreeing values: x + y = 1 and 2x + 2y = 2 state one condition
            // twice, so dropping either loses nothing.
            return fmt::format(
                "equality targets {} are linearly dependent (redundant): drop one or replace "
                "with ranges",
                index_list(v.targets));
          },
          [](const E::EqContradict& v) {
            // The same dependence with values that disagree, such as x + y = 1 and 2x + 2y = 3,
            // which no factors can satisfy.
            return fmt::format(
                "equality targets {} contradict each other (dependent rows, inconsistent values)",
                index_list(v.targets));
          },
          [](const E::Infeasible& v) {
            return fmt::format("infeasible constraint set; offending: {}",
                               fmt::join(v.constraints, ", "));
          },
          [](const E::SvdNotConverged& v) {
            return fmt::format("Jacobi SVD did not converge in {} sweeps", v.sweeps);
          },
          [](const E::Optimizer& v) { return "optimizer: " + welv_optim::message(v.error); },
          [](const E::CableEquilibrium& v) {
            return "cable equilibrium solve failed: " + cables::to_string(v.error);
          },
          [](const E::LinearAnalysis& v) {
            return "linear analysis failed: " + welv_analysis::to_string(v.error);
          },
          [](const E::NotConverged& v) {
            // Convergence needs both measures within tolerance, so both are printed and the reader
            // can see which one kept the loop running.
            return fmt::format(
                "reglage: no convergence after {} outer passes (max scaled violation {}, factor "
                "drift {}; trace attached)",
                v.passes, welv_common::exponent_text(v.violation, 3),
                welv_common::exponent_text(v.drift, 3));
          },
          [](const E::NoAdmissibleValue& v) {
            // Separate from crossed bounds, because lower and upper both at +inf are not crossed,
            // yet no finite factor lies between them.
            return fmt::format(
                "unknown {}: lower bound +inf or upper bound -inf leaves no admissible value",
                v.index);
          },
      },
      e.kind);
}

}  // namespace welv_analysis::reglage
