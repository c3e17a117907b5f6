#include "solver/solve_error.hpp"

#include <string>

#include <fmt/format.h>

namespace welv_solver {

bool same_value(const SolveError& a, const SolveError& b) { return a == b; }

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const SolveError& error) {
  using K = SolveError::Kind;
  // The node and DOF of the failing equation, when the driver named them, are part of the
  // message (an exception's note is lost by str() and print()), unless the detail names them.
  const std::string d =
      error.dof.empty() || error.detail.find(error.dof) != std::string::npos
          ? error.detail
          : fmt::format("{}; {} {}", error.detail,
                        error.residual_row ? "largest residual at" : "at", error.dof);
  switch (error.kind) {
    case K::NotPositiveDefinite:
      return fmt::format(
          "matrix not positive-definite ({}); check for a mechanism / unrestrained DOF", d);
    case K::NonFinite:
      return fmt::format(
          "non-finite solution ({}); the system is near-singular or an input is "
          "degenerate/infinite",
          d);
    case K::NearSingular:
      return fmt::format(
          "near-singular system ({}); the model is under-restrained (a near-mechanism) and the "
          "solution is unreliable",
          d);
    case K::Singular:
      return fmt::format(
          "singular matrix ({}); LDLT hit an exactly zero pivot \u2014 evaluate at a perturbed "
          "shift or fix the model",
          d);
    case K::Backend:
      return fmt::format("solver backend failure ({})", d);
    case K::Unresolvable:
      return fmt::format("stiffness beyond double precision ({})", d);
    case K::Mechanism:
      return fmt::format("under-restrained model ({})", d);
  }
  return fmt::format("solver backend failure ({})", d);
}

}  // namespace welv_solver
