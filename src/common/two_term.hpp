// A sum carried in twice the working precision: its rounded value and the sum of the rounding
// errors left out of it, for residuals that must be exact to about eps of their own size.
#pragma once

#include <cmath>

namespace welv_common {

struct TwoTerm {
  double hi = 0.0;
  double lo = 0.0;

  // Adds v, the rounding error of hi + v found exactly (Knuth's two-sum) and kept in lo.
  void add(double v) {
    const double s = hi + v;
    const double bv = s - hi;
    lo += (hi - (s - bv)) + (v - bv);
    hi = s;
  }
  // Adds the product a b, split exactly into its rounded value and its error by a fused
  // multiply-add.
  void add_product(double a, double b) {
    const double p = a * b;
    add(p);
    lo += std::fma(a, b, -p);
  }
  [[nodiscard]] double value() const { return hi + lo; }
};

}  // namespace welv_common
