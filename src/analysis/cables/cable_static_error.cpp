/*
 * Turns a cable-static refusal into the one-line text a user reads. The error holds one of several
 * alternatives in `kind`; a visitor picks the wording by type and fills in the values that
 * alternative carries. Failures from the cable kernel and the analysis layer are rendered by their
 * own to_string and prefixed here, so their wording is kept in one place.
 */
#include "analysis/cables/cable_static_error.hpp"

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "cable/cable_error.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_analysis::cables {

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const CableStaticError& error) {
  using E = CableStaticError;
  using welv_common::Num;
  // There is no catch-all lambda, so a new alternative in `kind` does not compile until it gets a
  // text here.
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& e) {
            return fmt::format("bad cable-static options: {}", e.reason);
          },
          [](const E::NoCables&) {
            // The explicit std::string is needed: std::visit requires every lambda to return the
            // same type, and a bare literal would return a pointer.
            return std::string(
                "model has no cable elements: use solve_static (the linear path) \u2014 the "
                "geometric-NL driver is not a silent linear fallback");
          },
          [](const E::SingleCaseRequired& e) {
            // Reached with no load case as well as with several, so the count can read 0.
            return fmt::format(
                "cable statics is nonlinear: exactly one combined load case is required (got {}; "
                "no superposition)",
                e.cases);
          },
          [](const E::FreeDofWithoutStiffness& e) {
            // Cables count as a source for translations only, so a free rotation at a node held by
            // cables alone ends here too.
            return fmt::format(
                "node {} component {} is free but carries no stiffness source (no bar, no spring; "
                "cables carry no moment and no rotational stiffness) \u2014 block it with a "
                "support",
                e.node, e.component);
          },
          [](const E::Cable& e) {
            return fmt::format("cable element {}: {}", e.cable, welv_cable::to_string(e.error));
          },
          [](const E::Analysis& e) {
            // Found through the argument's namespace, because the to_string being defined hides
            // outer ones from ordinary lookup.
            return fmt::format("analysis layer failed: {}", to_string(e.error));
          },
          [](const E::WarmStartLength& e) {
            // A model of 10 nodes expects 60 entries.
            return fmt::format(
                "warm-start displacement vector has length {} but the model has {} full DOFs (6 "
                "per node) \u2014 the state does not belong to this model",
                e.got, e.expected);
          },
          [](const E::NotConverged& e) {
            // Only a caller that lets its user set the substeps is told to take more.
            const std::string advice =
                e.substeps_argument.empty() ? std::string()
                                            : fmt::format("try more {} or ", e.substeps_argument);
            // `advice` brings its own trailing space: "substeps" gives "; try more substeps or
            // check for", an empty name gives "; check for".
            return fmt::format(
                "cable-static Newton: no convergence in substep {}/{} after {} iterations "
                "(residual {:.3e} > tol {:.3e}); {}check for a slack-degenerate (e.g. "
                "weightless compressed) cable",
                e.substep, e.substeps, e.iterations, Num{e.residual}, Num{e.tolerance}, advice);
          },
      },
      error.kind);
}

}  // namespace welv_analysis::cables
