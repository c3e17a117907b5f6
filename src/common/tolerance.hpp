// Relative tolerances of iterations: the finest one the engine takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace welv_common {

// The finest relative tolerance an iteration is given. Doubles resolve a relative difference of
// about 2.2e-16 (one unit in the last place), and a residual, a deviation or a change measured
// against a reference carries a few of those of rounding: a tolerance below that is met only by
// an exact zero. Far below it, the thresholds drawn from the tolerance (a thousandth of it, its
// square) round to zero, and an iteration that stops only when a step falls under one of them
// never ends.
inline constexpr double kFinestRelativeTolerance = 1e-15;

// The refusal of a relative tolerance `tol` finer than kFinestRelativeTolerance, under the name
// of the argument that gave it: "{name} must be at least 1e-15 (got 5e-324): doubles resolve no
// finer relative tolerance". Nothing for any other value: NaN, infinities, values <= 0 and the
// upper bounds are the caller's own rules, judged before this one.
[[nodiscard]] std::optional<std::string> too_fine_tolerance(std::string_view name, double tol);

}  // namespace welv_common
