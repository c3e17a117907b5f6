// The loads along a beam's span as the field inside the span reads them: a polynomial density
// and concentrated forces, in local axes.
#pragma once

#include <array>

namespace welv_elements {

// Per local axis x, y, z: c0, c1, c2 of the span-load intensity c0 + c1 xi + c2 xi^2.
using SpanLoadRows = std::array<std::array<double, 3>, 3>;

// A concentrated force on the span of a bar: its relative abscissa from the origin and its
// components along local x, y, z.
struct SpanPointLoad {
  double at = 0.0;
  std::array<double, 3> p{};

  bool operator==(const SpanPointLoad&) const = default;
};

}  // namespace welv_elements
