// Square sparse matrices in compressed-column form, built from triplets.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace welv_solver {

// One (row, column, value) entry, 0-based.
struct Triplet {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  double value = 0.0;
};

// The entries of column j are at positions col_ptr[j] .. col_ptr[j+1]-1, rows
// strictly ascending. The pattern is the set of positions named when the matrix
// was built, so an entry whose value is 0.0 is still stored: matrices rebuilt
// from the same triplet positions share one pattern whatever their values.
// Symmetric matrices are stored with both triangles; the solvers read only the
// lower one (row >= column).
struct CscMatrix {
  std::vector<std::uint64_t> col_ptr;                   // n + 1 entries, first 0
  std::vector<std::uint64_t> row_idx;                   // one per stored entry
  std::optional<std::vector<std::uint64_t>> col_count;  // absent: columns contiguous
  std::uint64_t nrows = 0;
  std::uint64_t ncols = 0;
  std::vector<double> values;  // one per stored entry

  std::uint64_t nnz() const { return col_ptr.empty() ? 0 : col_ptr.back(); }
};

// The n x n matrix of the triplets. Triplets naming the same position are summed
// in list order, so the sums do not depend on anything but the list. Fails, with
// a one-line description, on an index outside the matrix; running out of memory
// throws OutOfMemory (common/out_of_memory.hpp).
std::expected<CscMatrix, std::string> csc_from_triplets(std::uint64_t n,
                                                        std::span<const Triplet> triplets);

// y = a x (x has at least a.ncols entries; y is resized to a.nrows and overwritten). Columns
// whose x value is exactly zero are skipped; with both triangles stored this is the full
// product.
void sparse_matvec(const CscMatrix& a, std::span<const double> x, std::vector<double>& y);

// The diagonal of a square matrix, one value per column: its stored diagonal entry, 0 where none
// is stored.
[[nodiscard]] std::vector<double> csc_diagonal(const CscMatrix& a);

}  // namespace welv_solver
