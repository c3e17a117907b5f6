/*
 * Sums A x in two-term accumulators, one per row, in a single pass over the stored columns, then
 * subtracts it from f.
 */
#include "solver/compensated_residual.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/two_term.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_solver {

using welv_common::TwoTerm;

void compensated_residual(const CscMatrix& a, std::span<const double> x, std::span<const double> f,
                          std::span<double> r) {
  const std::size_t n = a.ncols;
  std::vector<TwoTerm> y(n);
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint64_t begin = a.col_ptr[j];
    const std::uint64_t end = a.col_count ? begin + (*a.col_count)[j] : a.col_ptr[j + 1];
    const double xj = x[j];
    for (std::uint64_t p = begin; p < end; ++p) {
      const std::uint64_t i = a.row_idx[p];
      if (i < j) continue;  // the upper triangle mirrors the lower one
      const double v = a.values[p];
      y[i].add_product(v, xj);
      // Entry (2, 0) adds v x[0] to row 2 and, for its mirror, v x[2] to row 0.
      if (i != j) y[j].add_product(v, x[i]);
    }
  }
  const std::size_t m = std::min(f.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    TwoTerm s;
    s.add(i < m ? f[i] : 0.0);
    s.add(-y[i].hi);
    // The high parts cancel first, so the low parts still count when f and A x nearly agree.
    r[i] = s.hi + (s.lo - y[i].lo);
  }
}

}  // namespace welv_solver
