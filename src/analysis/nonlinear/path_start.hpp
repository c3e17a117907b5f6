// What the two path-following drivers (arc-length tracing and the ruin-load search) share: the
// nonlinear system of the model with its unloaded state factored, the work buffers of one
// driver, the residual test, and the two solves they make with the factor of the moment.
//
// Both follow the model's single load case scaled by a multiplier, lambda F_ref, on a nonlinear
// system of any element kind (nonlinear_system.hpp), and both need a stable start: the tangent
// at zero load must be positive definite, for the inertia of later tangents (their count of
// negative pivots) to say that a critical point has been passed. The co-rotational instances
// keep their names: UnloadedStart, NewtonScratch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "common/overloaded.hpp"
#include "elements/element.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {

// The system with its unloaded state: the element records at u = 0 and the tangent there
// factored, which holds the one symbolic analysis of the driver's run.
template <welv_elements::StateElement Element>
struct PathStart {
  NonlinearSystem<Element> system;
  std::vector<typename Element::Eval> elements;  // at u = 0
  PatternFactor factor;                          // of the tangent at u = 0
};
using UnloadedStart = PathStart<CorotElement>;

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

// Why the tangent at zero load does not factor: an exactly zero pivot is the mechanism's
// equation, named as the model's node and DOF (Unstable); any other failure, the analysis error
// holding it.
[[nodiscard]] StartFailure factor_failure(welv_solver::SolveError e,
                                          const welv_model::Model& model,
                                          const welv_assembly::DofMap& dofs);

// In this order: the system's refusal (`built`, the system of `model`), a reference load with
// every entry exactly 0.0 (ZeroLoad), the elements at u = 0 (InvalidState), the factorisation of
// the tangent there and its inertia.
template <welv_elements::StateElement Element>
[[nodiscard]] std::expected<PathStart<Element>, StartFailure> unloaded_start(
    const welv_model::Model& model, std::expected<NonlinearSystem<Element>, NonlinearError> built) {
  const auto fail = [](auto kind) { return std::unexpected(StartFailure{std::move(kind)}); };
  if (!built) return fail(std::move(built.error()));
  PathStart<Element> start{std::move(*built), {}, {}};
  const NonlinearSystem<Element>& s = start.system;
  // Exactly zero: a load of 1e-300 still gives a direction to scale.
  if (std::ranges::all_of(s.f, [](double v) { return v == 0.0; })) {
    return fail(StartFailure::ZeroLoad{});
  }
  const std::vector<double> u(s.n, 0.0);
  std::vector<double> full(s.n_full, 0.0);
  if (auto ok = s.eval_all(u, full, start.elements); !ok) return fail(std::move(ok.error()));
  welv_solver::CscMatrix k = s.pattern;
  s.tangent(start.elements, k);
  if (auto ok = s.factorise(start.factor, k); !ok) {
    return std::unexpected(factor_failure(std::move(ok.error()), model, s.dofs));
  }
  if (const std::uint64_t neg = start.factor.factor->inertia().negative; neg > 0) {
    return fail(StartFailure::Unstable{neg, std::nullopt, {}});
  }
  return start;
}

// The co-rotational start of a validated model: CorotSystem::build's refusals, then the above.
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
template <welv_elements::StateElement Element>
struct PathScratch {
  std::vector<double> f_ext;    // lambda F_ref (n)
  std::vector<double> r;        // residual (n)
  std::vector<double> force;    // internal forces, full layout (N)
  std::vector<double> u_trial;  // a trial state (n)
  std::vector<double> trial_full;  // its full-layout displacements (N)
  std::vector<typename Element::Eval> trial;  // its element records
  std::vector<double> du;       // a Newton correction (n)
  std::vector<double> first;    // the first Newton correction of a load step (n)
  std::vector<double> from;     // the state a load step starts from (n)
  std::vector<double> rhs;      // right-hand sides, overwritten by their solutions (n x 2)
  welv_solver::CscMatrix tangent;  // the system's pattern, the values of the last tangent

  [[nodiscard]] static PathScratch make(const NonlinearSystem<Element>& system) {
    const std::size_t n = system.n;
    const std::size_t n_full = system.n_full;
    PathScratch s;
    s.f_ext.assign(n, 0.0);
    s.r.assign(n, 0.0);
    s.force.assign(n_full, 0.0);
    s.u_trial.assign(n, 0.0);
    s.trial_full.assign(n_full, 0.0);
    s.du.assign(n, 0.0);
    s.first.assign(n, 0.0);
    s.from.assign(n, 0.0);
    s.rhs.assign(2 * n, 0.0);
    s.tangent = system.pattern;
    return s;
  }
};
using NewtonScratch = PathScratch<CorotElement>;

// The tolerance of both drivers' residual test (residual_met, with their tol_abs): max(tol_rel x
// reference, floor) in the system's measure, the floor being the residual that rounding leaves at
// the state (NonlinearSystem::rounding_floor); a NaN product falls back to the floor.
[[nodiscard]] double residual_tolerance(double tol_rel, double ref, double floor);

// x := K^-1 b with the factor held by `factor` (which must hold one).
void solve(const PatternFactor& factor, std::span<const double> b, std::span<double> x);

// The two solves of one factorisation: x_a := K^-1 a and x_b := K^-1 b, as the two columns of
// `rhs` (2n values, column-major) in one pass over the factor.
void solve_two(const PatternFactor& factor, std::span<const double> a, std::span<const double> b,
               std::vector<double>& rhs);

}  // namespace welv_analysis::nonlinear
