// The error of the sparse solvers: why a factorisation or a solution failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "solver/solve_error_fwd.hpp"

namespace welv_solver {

struct SolveError {
  // The enumerator value is the variant's fixed number (0..6).
  enum class Kind : std::uint8_t {
    NotPositiveDefinite = 0,  // Cholesky factorisation failed, whatever the cause
    NonFinite = 1,            // a solved value is infinite or NaN
    NearSingular = 2,         // the residual gate judged the solution unreliable
    Singular = 3,             // LDL^T met an exactly zero or non-finite pivot
    Backend = 4,              // the sparse package failed (memory, index overflow)
    Unresolvable = 5,         // a structure whose stiffness spans more than doubles resolve
    Mechanism = 6,            // a motion nothing holds: refused, no solution given
  };

  Kind kind = Kind::Backend;
  // Written by the operation that failed; it fills the placeholder of the text.
  std::string detail;
  // The matrix row of the failing equation, when one is known: the refused pivot's, the DOF a
  // mechanism moves most, or the row of the largest residual for the residual gate. Not part
  // of the text.
  std::optional<std::uint64_t> equation = std::nullopt;
  // The model DOF of `equation` ("node 12 dz"), written by the driver that numbered the
  // equations; empty when unknown. Part of the text (to_string) when set.
  std::string dof = {};
  // Whether `equation` is the row of the largest residual (the residual gate) rather than a
  // failing equation (a refused pivot, the DOF a mechanism moves most). Not part of the text.
  bool residual_row = false;

  bool operator==(const SolveError&) const = default;
};

// The one-line text of the error, as users see it.
std::string to_string(const SolveError& error);

}  // namespace welv_solver
