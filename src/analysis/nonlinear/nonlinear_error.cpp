/*
 * Turns a co-rotational statics failure into one line of text. A single visit over the error's
 * variant picks the sentence for the alternative held and fills in the ids, counts or phrases it
 * carries. Alternatives that wrap another layer's error hand it to that error's own to_string and
 * put a short lead before it. Non-convergence is built in stages, since its ending depends on what
 * stopped the run.
 */
#include "analysis/nonlinear/nonlinear_error.hpp"

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_analysis::nonlinear {

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const NonlinearError& error) {
  using E = NonlinearError;
  using welv_common::Num;
  // No lambda here is generic, so an alternative added to the variant without its own text stops
  // the build instead of falling into a catch-all.
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& e) { return fmt::format("bad nonlinear options: {}", e.reason); },
          [](const E::SingleCaseRequired& e) {
            // The scope check refuses any count but one, so this also reports "got 0" for a model
            // without load cases.
            return fmt::format(
                "co-rotational analysis is nonlinear: exactly one load case is required (got {}; "
                "no superposition)",
                e.cases);
          },
          [](const E::ArtReleases& e) {
            return fmt::format(
                "bar {} carries ART end releases: the co-rotational analysis does not take them",
                e.bar);
          },
          [](const E::ExcOffsets& e) {
            return fmt::format(
                "bar {} carries EXC eccentric offsets: the co-rotational analysis does not take "
                "them",
                e.bar);
          },
          [](const E::VariableSection& e) {
            return fmt::format(
                "bar {} has a variable (VAR) section: the co-rotational analysis takes prismatic "
                "bars only",
                e.bar);
          },
          [](const E::WinklerSoil& e) {
            return fmt::format(
                "bar {} carries Winkler soil: the co-rotational analysis does not take it",
                e.bar);
          },
          [](const E::CableElements&) {
            // The explicit std::string is needed: std::visit requires one return type from all
            // lambdas, and a bare literal would return a pointer.
            return std::string(
                "model carries cable elements: cables enter ONLY solve_cable_static; the "
                "co-rotational analysis does not take them");
          },
          [](const E::UnsupportedSupport& e) {
            // The kind arrives as a finished phrase, so a rotated frame at node 4 reads "support
            // at node 4: ROT support frame (rot_alpha)" and then the rule.
            return fmt::format(
                "support at node {}: {} \u2014 co-rotational supports are RIGID only", e.node,
                e.kind);
          },
          [](const E::UnsupportedLoadClass& e) {
            return fmt::format(
                "load class {} is not supported by the co-rotational analysis (nodal forces only: "
                "linear fixed-end load vectors rotate with the element and need a corotated "
                "consistent treatment)",
                e.load);
          },
          [](const E::FreeDofWithoutBar& e) {
            return fmt::format(
                "node {} component {} is free but no bar attaches to it \u2014 the tangent would "
                "be structurally singular; block it with a support",
                e.node, e.component);
          },
          [](const E::InvalidState& e) {
            return fmt::format("bar {} at an accepted Newton state: {}", e.bar,
                               to_string(e.reason));
          },
          [](const E::Analysis& e) {
            return fmt::format("analysis layer failed: {}", to_string(e.error));
          },
          [](const E::NotConverged& e) {
            // The text speaks of the residual also when only the energy test failed.
            const std::string head = fmt::format(
                "corot Newton: no convergence in substep {}/{} after {} iterations (residual "
                "{:.3e} > tol {:.3e})",
                e.substep, e.substeps, e.iterations, Num{e.residual}, Num{e.tolerance});
            // Only a caller that lets its user set the substeps is told to take more.
            if (!e.chart_limit) {
              // With the argument "substeps" the line ends in "; try more substeps"; with none it
              // stops after the residual.
              if (e.substeps_argument.empty()) return head;
              return fmt::format("{}; try more {}", head, e.substeps_argument);
            }
            // The chart limit takes precedence over the advice, even when the caller named its
            // substeps. The record keeps only node and angle, so the reason is rebuilt here to
            // reuse its wording.
            const CorotInvalid at_limit{CorotInvalid::Kind::NodalRotationAtChartLimit,
                                        e.chart_limit->theta};
            return fmt::format("{}; node {}: {}", head, e.chart_limit->node, to_string(at_limit));
          },
      },
      error.kind);
}

}  // namespace welv_analysis::nonlinear
