/*
 * Judges the arguments of an arc-length trace before any system is built or solved, and turns each
 * way a trace can end in error into one line of text. The argument check runs the option rules
 * first and then bounds the step count by the model's node count. Both report a broken rule as
 * BadOptions carrying a reason, which the text function prints after a fixed prefix.
 */
#include "analysis/nonlinear/arc_length.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "analysis/nonlinear/newton.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/tolerance.hpp"
#include "elements/node_dofs.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis::nonlinear {

using welv_elements::kDofsPerNode;

namespace {

using welv_common::Num;
using E = ArcError;

std::unexpected<ArcError> fail(E::Kind kind) { return std::unexpected(ArcError{std::move(kind)}); }

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ArcError& error) {
  // There is no catch-all lambda, so a new alternative in ArcError::Kind does not compile until it
  // gets its text here.
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& e) {
            return fmt::format("bad arc-length options: {}", e.reason);
          },
          [](const E::Corot& e) {
            return fmt::format("arc-length trace (corot surface): {}", to_string(e.error));
          },
          [](const E::ZeroLoad&) {
            return std::string(
                "arc-length trace: the load case assembles to a zero free-DOF vector \u2014 there "
                "is no load direction to scale");
          },
          [](const E::UnstableStart& e) {
            return fmt::format(
                "arc-length trace: the tangent at zero load is not positive-definite ({} negative "
                "pivots) \u2014 path-following needs a stable start",
                e.negative_pivots);
          },
          [](const E::StepFailed& e) {
            // The trace starts with the unloaded point, so the count of points includes it: a
            // failure at step 1 reports 1 point, at step 3 it reports 3.
            const ArcStepFailure& f = e.failure;
            return fmt::format(
                "arc-length trace: step {} failed after {} cuts (last attempt: Delta l = {:.3e}, "
                "{} iterations, residual {:.3e} > tol {:.3e}); {} converged points retained",
                f.step, f.cuts, Num{f.delta_l}, f.iterations, Num{f.residual}, Num{f.tol},
                f.trace.points.size());
          },
      },
      error.kind);
}

std::expected<void, ArcError> check_options(const ArcLengthOptions& o) {
  const auto bad = [](std::string reason) { return fail(E::BadOptions{std::move(reason)}); };
  // Written so that a NaN fails every test.
  if (!(std::isfinite(o.arc_length) && o.arc_length > 0.0)) {
    return bad("arc_length must be finite and > 0");
  }
  if (o.max_steps == 0) return bad("max_steps must be >= 1");
  // With 0 the trace would only test the predictor's residual and never correct it.
  if (o.max_iterations == 0) return bad("max_iterations must be >= 1");
  // The limits compared are shared constants but the texts spell out their values, so a changed
  // constant needs its text changed too.
  if (o.max_steps > kMaxSubsteps) return bad("max_steps must be <= 1000000");
  if (o.max_iterations > kMaxIterations) return bad("max_iterations must be <= 10000");
  if (o.max_cuts > kMaxBacktracks) return bad("max_cuts must be <= 2000");
  if (!(std::isfinite(o.tol_rel) && o.tol_rel > 0.0)) return bad("tol_rel must be finite and > 0");
  if (auto fine = welv_common::too_fine_tolerance("tol_rel", o.tol_rel)) return bad(*fine);
  // At 1 or more a predictor's residual, as large as the loads, passes as corrected.
  if (!(o.tol_rel < 1.0)) return bad("tol_rel must be < 1");
  if (!(std::isfinite(o.tol_abs) && o.tol_abs >= 0.0)) {
    return bad("tol_abs must be finite and >= 0");
  }
  // No finiteness test here: +inf turns the stop off, while 0 would end every trace after its
  // first step.
  if (!(o.stop_lambda > 0.0)) return bad("stop_lambda must be > 0 (or +inf)");
  if (!(o.stop_disp_inf > 0.0)) return bad("stop_disp_inf must be > 0 (or +inf)");
  // desired_iterations needs no rule, because the trace clamps the length it derives from it.
  return {};
}

std::expected<void, ArcError> detail::check_trace_arguments(const welv_model::Model& model,
                                                           const ArcLengthOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  // Every point keeps its displacement field: the steps are bounded by the memory they fill.
  constexpr std::uint64_t kMaxTraceValues = 250'000'000;  // 2 GB of doubles
  // The floor of 1 keeps the divisor below nonzero for a model without nodes.
  const std::uint64_t per_point = kDofsPerNode * std::max<std::uint64_t>(model.nodes.size(), 1);
  // Dividing the budget avoids a product that could overflow. With 1000 nodes a point holds 6000
  // values, so at most 41666 steps pass.
  if (o.max_steps > kMaxTraceValues / per_point) {
    return fail(E::BadOptions{fmt::format(
        "max_steps must be <= {} for {} nodes (every point keeps 6 values per node, at most {} "
        "in all)",
        kMaxTraceValues / per_point, model.nodes.size(), kMaxTraceValues)});
  }
  return {};
}

}  // namespace welv_analysis::nonlinear
