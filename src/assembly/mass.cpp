/*
 * Builds the structure's consistent mass as a sparse matrix and turns sparse matrices into dense
 * ones, refusing sizes that will not fit. Bar masses go into one array, which the shared bar
 * summation then reads by position. The size checks compare an estimate in bytes with the memory
 * available at that moment and reserve nothing, so to_dense makes its own check even after a
 * caller has passed check_dense_budget.
 */
#include "assembly/mass.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "assembly/bar_sum.hpp"
#include "assembly/node_frames.hpp"
#include "common/free_memory.hpp"
#include "common/parallel.hpp"
#include "common/number_text.hpp"
#include "elements/beam.hpp"
#include "solver/dense_eigen.hpp"

namespace welv_assembly {

using welv_elements::Mat12;

namespace {

AssemblyError too_large(std::uint64_t n, double gb_needed, std::string_view why) {
  return AssemblyError{AssemblyError::Unsupported{fmt::format(
      "a dense {} x {} matrix needs {} GB, {}", n, n, welv_common::Num{gb_needed}, why)}};
}

}  // namespace

Mat12 bar_mass(const BarKinematics& bar, std::span<const NodeRotation> rotations) {
  return apply_nodal_rot(welv_elements::beam_mass(bar.beam), rotations, bar.n1_pos, bar.n2_pos);
}

std::expected<welv_solver::CscMatrix, AssemblyError> assemble_mass(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations) {
  // Each result sits at its bar's index, so thread timing cannot change what the sum reads. The
  // lambda below returns references into this array, which must therefore outlive the sum.
  const std::vector<Mat12> m = welv_common::parallel_map(
      bars.size(), [&](std::size_t i) { return bar_mass(bars[i], rotations); }, 64);
  return sum_bar_matrices(
      bars, dofs, [&](std::size_t i) -> const Mat12& { return m[i]; }, {});
}

std::expected<Eigen::MatrixXd, AssemblyError> to_dense(const welv_solver::CscMatrix& a) {
  return to_dense(a, a.ncols);
}

std::expected<Eigen::MatrixXd, AssemblyError> to_dense(const welv_solver::CscMatrix& a,
                                                       std::uint64_t size) {
  // A smaller `size` is raised to the column count, so the copy loop stays inside the result. With
  // 10 columns and size 12, the last two columns stay zero.
  const std::uint64_t n = std::max<std::uint64_t>(size, a.ncols);
  // Multiplied as doubles because the integer product can wrap: n = 2^32 would give n * n = 0 in
  // 64 bits.
  const double bytes = static_cast<double>(n) * static_cast<double>(n) * sizeof(double);
  const double gb = welv_common::gigabytes(bytes);
  const std::optional<std::uint64_t> avail = welv_common::available_memory();
  if (avail && bytes > static_cast<double>(*avail)) {
    return std::unexpected(too_large(
        n, gb,
        fmt::format("more than the {} GB of memory available",
                    welv_common::Num{welv_common::gigabytes(static_cast<double>(*avail))})));
  }
  const auto max_elems = static_cast<std::uint64_t>(std::numeric_limits<Eigen::Index>::max() / 8);
  // Dividing avoids forming n * n, and the zero test guards the division. With a limit of 100, n =
  // 10 passes (100 / 10 = 10) and n = 11 is refused (100 / 11 = 9).
  if (n != 0 && n > max_elems / n) {
    return std::unexpected(too_large(n, gb, "beyond the addressable size"));
  }
  try {
    Eigen::MatrixXd d =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(std::max<std::uint64_t>(a.nrows, n)),
                              static_cast<Eigen::Index>(n));
    for (std::uint64_t c = 0; c < a.ncols; ++c) {
      // An unpacked matrix keeps slack after each column's entries: read only its count.
      const std::uint64_t end = a.col_count ? a.col_ptr[c] + (*a.col_count)[c] : a.col_ptr[c + 1];
      for (std::uint64_t p = a.col_ptr[c]; p < end; ++p) {
        // Adding, not assigning, sums entries stored twice at one position.
        d(static_cast<Eigen::Index>(a.row_idx[p]), static_cast<Eigen::Index>(c)) += a.values[p];
      }
    }
    return d;
  } catch (const std::bad_alloc&) {
    // The allocation can still fail after the check above, which is skipped when the available
    // memory is unknown.
    return std::unexpected(too_large(n, gb, "more than the memory the system could allocate"));
  }
}

std::expected<void, AssemblyError> check_dense_budget(std::uint64_t count, std::uint64_t n) {
  // The order comes first because no amount of memory would lift this limit.
  if (n > welv_solver::dense::kMaxOrder) {
    return std::unexpected(AssemblyError{AssemblyError::Unsupported{fmt::format(
        "dense dynamics: {} free DOFs are more than the dense solvers take, at most {} (they "
        "count the elements of a matrix in 32-bit integers), whatever the memory available",
        n, welv_solver::dense::kMaxOrder)}});
  }
  return check_dense_memory(count, n);
}

std::expected<void, AssemblyError> check_dense_memory(std::uint64_t count, std::uint64_t n) {
  const double bytes = static_cast<double>(count) * 8.0 * static_cast<double>(n) *
                       static_cast<double>(n);
  const std::optional<std::uint64_t> avail = welv_common::available_memory();
  // An unknown amount of available memory passes, as does a need exactly equal to it.
  if (!avail || !(bytes > static_cast<double>(*avail))) return {};
  return std::unexpected(AssemblyError{AssemblyError::Unsupported{fmt::format(
      "dense dynamics: {} matrices of {} x {} need {} GB, more than the {} GB of memory available",
      count, n, n, welv_common::Num{welv_common::gigabytes(bytes)},
      welv_common::Num{welv_common::gigabytes(static_cast<double>(*avail))})}});
}

}  // namespace welv_assembly
