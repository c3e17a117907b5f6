/*
 * Turns a list of triplets into a compressed-column matrix, and reads the diagonal of such a
 * matrix or multiplies it by a vector. Building checks the indices first, then sorts, then merges
 * duplicates. The readers take a column's end from col_count when it is present and from the next
 * column pointer otherwise.
 */
#include "solver/csc_matrix.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "common/out_of_memory.hpp"

namespace welv_solver {

namespace {

// Two stable counting sorts (by row, then by column) put the triplets in column
// order with ascending rows, and keep the list order among triplets that name
// the same position, so duplicates are summed in list order.
CscMatrix build(std::uint64_t n, std::span<const Triplet> triplets) {
  const std::size_t m = triplets.size();

  std::vector<std::uint64_t> row_start(n + 1, 0);
  for (const Triplet& t : triplets) ++row_start[t.row + 1];
  for (std::uint64_t r = 0; r < n; ++r) row_start[r + 1] += row_start[r];
  std::vector<std::uint64_t> by_row(m);
  // The starts advance as slots fill: rows 2, 0, 2 give starts 0, 1, 1, 3 and the list order 1, 0,
  // 2.
  for (std::size_t k = 0; k < m; ++k) by_row[row_start[triplets[k].row]++] = k;
  row_start = {};

  std::vector<std::uint64_t> col_start(n + 1, 0);
  for (const Triplet& t : triplets) ++col_start[t.col + 1];
  for (std::uint64_t c = 0; c < n; ++c) col_start[c + 1] += col_start[c];
  std::vector<std::uint64_t> sorted_rows(m);
  std::vector<double> sorted_values(m);
  {
    // The slots advance in a copy, because the merge below still needs col_start as column bounds.
    std::vector<std::uint64_t> next(col_start.begin(), col_start.end() - 1);
    for (std::uint64_t k : by_row) {
      const Triplet& t = triplets[k];
      const std::uint64_t at = next[t.col]++;
      sorted_rows[at] = t.row;
      sorted_values[at] = t.value;
    }
  }
  by_row = {};

  CscMatrix a;
  a.nrows = n;
  a.ncols = n;
  a.col_ptr.assign(n + 1, 0);
  a.row_idx.reserve(m);
  a.values.reserve(m);
  for (std::uint64_t c = 0; c < n; ++c) {
    const std::uint64_t column_first = a.row_idx.size();
    for (std::uint64_t p = col_start[c]; p < col_start[c + 1]; ++p) {
      // Equal neighbours are duplicates only inside one column: without the size test, a column
      // starting at row 2 would merge into a previous column that ended at row 2.
      if (a.row_idx.size() > column_first && a.row_idx.back() == sorted_rows[p]) {
        a.values.back() += sorted_values[p];
      } else {
        a.row_idx.push_back(sorted_rows[p]);
        a.values.push_back(sorted_values[p]);
      }
    }
    a.col_ptr[c + 1] = a.row_idx.size();
  }
  a.row_idx.shrink_to_fit();
  a.values.shrink_to_fit();
  return a;
}

}  // namespace

std::expected<CscMatrix, std::string> csc_from_triplets(std::uint64_t n,
                                                        std::span<const Triplet> triplets) {
  // The sorts use row and col as unchecked subscripts, so a bad index has to be refused before
  // build runs.
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const Triplet& t = triplets[k];
    if (t.row >= n || t.col >= n) {
      return std::unexpected(fmt::format(
          "triplet {} at (row {}, column {}) lies outside the {} x {} matrix", k, t.row, t.col,
          n, n));
    }
  }
  // A vector asked for more elements than it can ever hold throws length_error, which becomes a
  // returned description here.
  try {
    return welv_common::building(
        [&] {
          return welv_common::out_of_memory_text(
              fmt::format("a {} x {} sparse matrix from {} triplets", n, n, triplets.size()),
              2.0 * sizeof(Triplet) * static_cast<double>(triplets.size()));
        },
        [&] { return build(n, triplets); });
  } catch (const std::length_error&) {
    return std::unexpected(fmt::format("a {} x {} matrix from {} triplets exceeds the index range",
                                       n, n, triplets.size()));
  }
}

std::vector<double> csc_diagonal(const CscMatrix& a) {
  std::vector<double> d(a.ncols, 0.0);
  for (std::uint64_t c = 0; c < a.ncols; ++c) {
    const std::uint64_t begin = a.col_ptr[c];
    const std::uint64_t end = a.col_count ? begin + (*a.col_count)[c] : a.col_ptr[c + 1];
    const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = a.row_idx.begin() + static_cast<std::ptrdiff_t>(end);
    // The search needs ascending rows. With only rows 0 and 2 stored in column 1 it stops at row
    // 2, so d[1] stays 0.
    const auto it = std::lower_bound(first, last, c);
    if (it != last && *it == c) d[c] = a.values[static_cast<std::size_t>(it - a.row_idx.begin())];
  }
  return d;
}

void sparse_matvec(const CscMatrix& a, std::span<const double> x, std::vector<double>& y) {
  y.assign(a.nrows, 0.0);
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    const double xj = x[j];
    // An infinity stored in a skipped column adds no NaN to y, which multiplying it by zero would.
    if (xj == 0.0) continue;  // a NaN is not skipped
    const std::uint64_t begin = a.col_ptr[j];
    const std::uint64_t end = a.col_count ? begin + (*a.col_count)[j] : a.col_ptr[j + 1];
    for (std::uint64_t p = begin; p < end; ++p) y[a.row_idx[p]] += a.values[p] * xj;
  }
}

}  // namespace welv_solver
