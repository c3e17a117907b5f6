// What the two path-following drivers (arc-length tracing and the ruin-load search) share: the
// co-rotational system of the model with its unloaded state factored, the work buffers of one
// driver, the residual test, and the two solves they make with the factor of the moment.
//
// Both follow the model's single load case scaled by a multiplier, lambda F_ref, on the
// co-rotational system, and both need a stable start: the tangent at zero load must be positive
// definite, for the inertia of later tangents (their count of negative pivots) to say that a
// critical point has been passed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "common/overloaded.hpp"
#include "elements/corot_beam.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {

// The system with its unloaded state: the element records at u = 0 and the tangent there
// factored, which holds the one symbolic analysis of the driver's run.
struct UnloadedStart {
  CorotSystem system;
  std::vector<ElementEval> elements;  // at u = 0
  PatternFactor factor;                      // of the tangent at u = 0
};

// Why there is no stable start: the model's refusal (or a solver error other than an exactly
// zero pivot, as the analysis error that holds it), a load case that loads no free DOF, or a
// tangent at zero load that is not positive definite (its negative pivots, 0 for an exactly zero
// pivot).
struct StartFailure {
  struct ZeroLoad {};
  struct Unstable {
    std::uint64_t negative_pivots = 0;
    std::optional<std::uint64_t> equation;  // of a zero pivot, with its model DOF
    std::string dof;
  };
  std::variant<NonlinearError, ZeroLoad, Unstable> kind;
};

// In this order: the system (CorotSystem::build's refusals), a reference load with every entry
// exactly 0.0 (ZeroLoad), the elements at u = 0 (InvalidState), the factorisation of the tangent
// there and its inertia.
[[nodiscard]] std::expected<UnloadedStart, StartFailure> unloaded_start(
    const welv_model::ValidatedModel& model);

// The start's failure as the error of a driver whose kinds name the same three refusals
// (Corot, ZeroLoad, UnstableStart).
template <class Error>
[[nodiscard]] Error start_error(StartFailure failure) {
  return std::visit(
      welv_common::Overloaded{
          [](NonlinearError& e) { return Error{typename Error::Corot{std::move(e)}}; },
          [](StartFailure::ZeroLoad&) { return Error{typename Error::ZeroLoad{}}; },
          [](StartFailure::Unstable& u) {
            return Error{typename Error::UnstableStart{u.negative_pivots, u.equation,
                                                       std::move(u.dof)}};
          },
      },
      failure.kind);
}

// The work buffers of one driver, allocated once for its whole run.
struct NewtonScratch {
  std::vector<double> f_ext;    // lambda F_ref (n)
  std::vector<double> r;        // residual (n)
  std::vector<double> force;    // internal forces, full layout (N)
  std::vector<double> u_trial;  // a trial state (n)
  std::vector<double> trial_full;  // its full-layout displacements (N)
  std::vector<ElementEval> trial;  // its element records
  std::vector<double> du;       // a Newton correction (n)
  std::vector<double> first;    // the first Newton correction of a load step (n)
  std::vector<double> from;     // the state a load step starts from (n)
  std::vector<double> rhs;      // right-hand sides, overwritten by their solutions (n x 2)
  welv_solver::CscMatrix tangent;  // the system's pattern, the values of the last tangent

  [[nodiscard]] static NewtonScratch make(const CorotSystem& system);
};

// The residual test of both drivers: max |r| <= max(tol_rel x reference, tol_abs, floor), the
// floor being the residual that rounding leaves at the state (CorotSystem::rounding_floor); a NaN
// product falls back to the others.
[[nodiscard]] double residual_tolerance(double tol_rel, double tol_abs, double ref, double floor);

// x := K^-1 b with the factor held by `factor` (which must hold one).
void solve(const PatternFactor& factor, std::span<const double> b, std::span<double> x);

// The two solves of one factorisation: x_a := K^-1 a and x_b := K^-1 b, as the two columns of
// `rhs` (2n values, column-major) in one pass over the factor.
void solve_two(const PatternFactor& factor, std::span<const double> a, std::span<const double> b,
               std::vector<double>& rhs);

// The solver error as the co-rotational system reports it: the analysis error holding it.
[[nodiscard]] NonlinearError solve_error(welv_solver::SolveError e);

// A stop the caller asked for (common/interrupt.hpp), as the co-rotational system reports it.
[[nodiscard]] NonlinearError interrupted_error();

}  // namespace welv_analysis::nonlinear
