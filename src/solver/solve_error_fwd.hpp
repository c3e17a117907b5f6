// The solver error, declared only: for headers that hold it boxed (common/boxed.hpp), so that a
// change to it rebuilds the code that makes or reads one (solver/solve_error.hpp) and not every
// holder's user.
#pragma once

namespace welv_solver {

struct SolveError;

// a == b, defined with the error.
bool same_value(const SolveError& a, const SolveError& b);

}  // namespace welv_solver
