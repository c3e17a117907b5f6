// Arc-length tracing: the equilibrium path lambda F_ref of the model's single load case on a
// nonlinear system, followed through limit points by cylindrical arc-length continuation. The
// system is the co-rotational one of a validated model, or one of any element kind that the
// caller builds (the trace's body is in arc_length_trace.hpp, for a unit that instantiates it on
// its kind).
//
// Each step moves the free displacements by a fixed length Delta l (the L2 norm of the step's
// displacement increment) and lets the multiplier lambda be whatever the constraint gives, so
// the path can turn back in lambda where load control would have to jump. Every converged point
// keeps its state, its multiplier and the inertia of its tangent: the count of negative pivots
// of the factored tangent changes where the path passes a critical point (a fold or a
// bifurcation), and those points are listed as crossings.
//
// Reaching the step budget or a stop threshold ends the trace normally; a step that does not
// converge after its cuts (halvings of Delta l) ends it with StepFailed, which keeps the points
// traced so far. One symbolic analysis per trace: the tangent's pattern never changes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/path_error.hpp"
#include "elements/element.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {
template <welv_elements::StateElement Element>
struct NonlinearSystem;

// No defaults here: every caller states its own.
struct ArcLengthOptions {
  double arc_length = 0.0;             // Delta l0, finite and > 0
  std::uint64_t max_steps = 0;         // >= 1
  std::uint64_t max_iterations = 0;    // corrector iterations per attempt, >= 1
  double tol_rel = 0.0;                // finite and > 0
  double tol_abs = 0.0;                // finite and >= 0 (0: no floor)
  std::uint64_t max_cuts = 0;          // halvings of Delta l allowed per step
  std::uint64_t desired_iterations = 0;  // 0: Delta l fixed; else the adaptive step's target
  double stop_lambda = 0.0;            // > 0, +inf for none
  double stop_disp_inf = 0.0;          // > 0, +inf for none
};

struct ArcPoint {
  std::vector<double> state;  // full-layout displacements, 6 per node in node order
  double lambda = 0.0;
  std::uint64_t n_neg = 0;  // negative pivots of the tangent factored at the point
  bool operator==(const ArcPoint&) const = default;
};

struct ArcTrace {
  std::vector<ArcPoint> points;  // the first is the unloaded point (0, 0, zero state)
  std::vector<std::uint64_t> crossings;  // ascending i >= 1 with n_neg(i) != n_neg(i - 1)
  std::vector<std::int64_t> node_ids;    // node order
  std::uint64_t total_iterations = 0;    // corrector iterations of every attempt, failed ones too
  std::uint64_t total_cuts = 0;
  bool operator==(const ArcTrace&) const = default;
};

// A step that failed after its cuts: the trace up to it, the step (from 1), the Delta l of its
// last attempt, the cuts made, and the last attempt's corrector iterations, residual and
// tolerance (+inf and 0 when it failed before a residual existed).
struct ArcStepFailure {
  ArcTrace trace;
  std::uint64_t step = 0;
  double delta_l = 0.0;
  std::uint64_t cuts = 0;
  std::uint64_t iterations = 0;
  double residual = 0.0;
  double tol = 0.0;
  bool operator==(const ArcStepFailure&) const = default;
};

struct ArcError {
  // The shared refusals (driver_error.hpp, path_error.hpp).
  using BadOptions = DriverErrorCore::BadOptions;
  using Corot = PathErrorCore::Corot;
  using ZeroLoad = PathErrorCore::ZeroLoad;
  using UnstableStart = PathErrorCore::UnstableStart;
  struct StepFailed {
    ArcStepFailure failure;
    bool operator==(const StepFailed&) const = default;
  };

  // The alternative index is the variant's fixed number (0..4).
  using Kind = std::variant<BadOptions, Corot, ZeroLoad, UnstableStart, StepFailed>;
  Kind kind;

  bool operator==(const ArcError&) const = default;
};

// The one-line text of the error.
[[nodiscard]] std::string to_string(const ArcError& error);

// The first rule `options` breaks, in this order: arc_length, max_steps, max_iterations,
// tol_rel, tol_abs, stop_lambda, stop_disp_inf (BadOptions).
[[nodiscard]] std::expected<void, ArcError> check_options(const ArcLengthOptions& options);

namespace detail {
// What arc_length_trace judges before it looks at the system: the options, then the trace's
// memory bound for the model's nodes.
[[nodiscard]] std::expected<void, ArcError> check_trace_arguments(const welv_model::Model& model,
                                                                  const ArcLengthOptions& options);

}  // namespace detail

// The traced path of the model's single load case on its co-rotational system. Options are
// checked before the model is looked at; the model's refusals are CorotSystem::build's, as Corot.
[[nodiscard]] std::expected<ArcTrace, ArcError> arc_length_trace(
    const welv_model::ValidatedModel& model, const ArcLengthOptions& options);
// What arc_length_trace judges before the model is validated: the options, the trace's memory
// bound, then the refusals that read the model records alone (check_system_scope, as
// Corot). A caller holding an unvalidated model runs it first, so that these come before the
// model's defect (Corot, Analysis).
[[nodiscard]] std::expected<void, ArcError> check_arc_length_arguments(
    const welv_model::Model& model, const ArcLengthOptions& options);

// The traced path of the load case of `system`, the nonlinear system of `model` over elements of
// any kind: the options and the trace's memory bound first, then the system's refusal (as Corot),
// then the start's. Its body is in arc_length_trace.hpp; arc_length_trace.cpp instantiates it
// for the co-rotational beam.
template <welv_elements::StateElement Element>
[[nodiscard]] std::expected<ArcTrace, ArcError> arc_length_trace(
    const welv_model::Model& model, std::expected<NonlinearSystem<Element>, NonlinearError> system,
    const ArcLengthOptions& options);

}  // namespace welv_analysis::nonlinear
