// The error of the sparse solvers: why a factorisation or a solution failed.
#pragma once

#include <cstdint>
#include <string>

namespace welv_solver {

struct SolveError {
  // The enumerator value is the variant's fixed number (0..4).
  enum class Kind : std::uint8_t {
    NotPositiveDefinite = 0,  // Cholesky factorisation failed, whatever the cause
    NonFinite = 1,            // a solved value is infinite or NaN
    NearSingular = 2,         // the residual gate judged the solution unreliable
    Singular = 3,             // LDL^T met an exactly zero or non-finite pivot
    Backend = 4,              // the sparse package failed (memory, index overflow)
  };

  Kind kind = Kind::Backend;
  // Written by the operation that failed; it fills the placeholder of the text.
  std::string detail;

  bool operator==(const SolveError&) const = default;
};

// The one-line text of the error, as users see it.
std::string to_string(const SolveError& error);

}  // namespace welv_solver
