/*
 * Screens the options of a ruin-load search and turns its outcomes into plain values and text.
 * check_options stops at the first broken rule and returns its wording as a BadOptions reason,
 * which to_string later prefixes. Both visitors cover their whole variant at compile time, so a
 * new alternative must be handled here before the code builds.
 */
#include "analysis/nonlinear/ruin_load.hpp"

#include <cmath>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "analysis/nonlinear/newton.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/tolerance.hpp"

namespace welv_analysis::nonlinear {

namespace {

using welv_common::Num;
using E = RuinError;

// The unexpected value converts to the error side of whatever std::expected the caller returns.
std::unexpected<RuinError> fail(E::Kind kind) {
  return std::unexpected(RuinError{std::move(kind)});
}

}  // namespace

// The generic lambda works because each oracle alternative has a `lambda` member of type double.
double oracle_lambda(const RuinOracle& oracle) {
  return std::visit([](const auto& o) { return o.lambda; }, oracle.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const RuinError& error) {
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& e) { return fmt::format("bad ruin-load options: {}", e.reason); },
          [](const E::Corot& e) {
            return fmt::format("ruin-load (corot surface): {}", to_string(e.error));
          },
          [](const E::ZeroLoad&) {
            return std::string(
                "ruin-load: the load case assembles to a zero free-DOF vector \u2014 there is no "
                "load direction to scale");
          },
          [](const E::UnstableStart& e) {
            return fmt::format(
                "ruin-load: the tangent at zero load is not positive-definite ({} negative "
                "pivots) \u2014 the unloaded structure is already unstable",
                e.negative_pivots);
          },
          [](const E::NoFailureBelowCap& e) {
            return fmt::format(
                "ruin-load: stable at every certified multiplier up to lambda_max = {:.3e} \u2014 "
                "this load direction does not fail below the cap",
                Num{e.lambda_max});
          },
      },
      error.kind);
}

std::expected<void, RuinError> check_options(const RuinLoadOptions& o) {
  const auto bad = [](std::string reason) { return fail(E::BadOptions{std::move(reason)}); };
  const auto finite_positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  const auto finite_non_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
  // Written so that a NaN fails every test.
  if (o.max_iterations == 0) return bad("max_iterations must be >= 1");
  if (o.substeps == 0) return bad("substeps must be >= 1");
  if (o.max_backtracks == 0) return bad("max_backtracks must be >= 1");
  // The upper limits come after all three zero tests, so max_iterations = 20000 with substeps = 0
  // reports substeps.
  if (o.max_iterations > kMaxIterations) return bad("max_iterations must be <= 10000");
  if (o.substeps > kMaxSubsteps) return bad("substeps must be <= 1000000");
  if (o.max_backtracks > kMaxBacktracks) return bad("max_backtracks must be <= 2000");
  if (!finite_positive(o.tol_rel)) return bad("tol_rel must be finite and > 0");
  if (auto fine = welv_common::too_fine_tolerance("tol_rel", o.tol_rel)) return bad(*fine);
  // At 1 or more every multiplier's unloaded start passes for its equilibrium.
  if (!(o.tol_rel < 1.0)) return bad("tol_rel must be < 1");
  // Zero is accepted here, unlike for the relative tolerance.
  if (!finite_non_negative(o.tol_abs)) return bad("tol_abs must be finite and >= 0");
  if (!finite_positive(o.tol_energy_rel)) return bad("tol_energy_rel must be finite and > 0");
  if (auto fine = welv_common::too_fine_tolerance("tol_energy_rel", o.tol_energy_rel)) {
    return bad(*fine);
  }
  if (!finite_non_negative(o.tol_energy_abs)) return bad("tol_energy_abs must be finite and >= 0");
  if (!finite_positive(o.lambda_init)) return bad("lambda_init must be finite and > 0");
  // The search multiplies its target by growth after each stable probe: from 1 with growth 2 it
  // tries 1, 2, 4. At growth 1 the target would never move and the loop would repeat it.
  if (!(std::isfinite(o.growth) && o.growth > 1.0)) return bad("growth must be finite and > 1");
  // Equality is allowed: a stable probe at lambda_init then ends the search with
  // NoFailureBelowCap, as no room is left below the cap.
  if (!(std::isfinite(o.lambda_max) && o.lambda_max >= o.lambda_init)) {
    return bad("lambda_max must be finite and >= lambda_init");
  }
  // Bisection runs while hi - lo > lambda_tol_rel * hi. At 1, a bracket from 0 to 8 would give 8 >
  // 8, false, and be returned unrefined.
  if (!(std::isfinite(o.lambda_tol_rel) && o.lambda_tol_rel > 0.0 && o.lambda_tol_rel < 1.0)) {
    return bad("lambda_tol_rel must be finite, > 0 and < 1");
  }
  if (auto fine = welv_common::too_fine_tolerance("lambda_tol_rel", o.lambda_tol_rel)) {
    return bad(*fine);
  }
  return {};
}

}  // namespace welv_analysis::nonlinear
