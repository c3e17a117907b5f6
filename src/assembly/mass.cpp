#include "assembly/mass.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "assembly/bar_sum.hpp"
#include "assembly/node_frames.hpp"
#include "common/parallel.hpp"
#include "common/number_text.hpp"
#include "elements/beam.hpp"

namespace welv_assembly {

using welv_elements::Mat12;

namespace {

// Memory the system could give now, in bytes, from /proc/meminfo (MemAvailable), or from the
// free page count where that file is missing.
std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
  return std::nullopt;
}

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
  const std::vector<Mat12> m = welv_common::parallel_map(
      bars.size(), [&](std::size_t i) { return bar_mass(bars[i], rotations); }, 64);
  return sum_bar_matrices(
      bars, dofs, [&](std::size_t i) -> const Mat12& { return m[i]; }, {});
}

std::expected<Eigen::MatrixXd, AssemblyError> to_dense(const welv_solver::CscMatrix& a) {
  const std::uint64_t n = a.ncols;
  const double bytes = static_cast<double>(n) * static_cast<double>(n) * sizeof(double);
  const double gb = std::round(bytes / 1e8) / 10.0;  // one decimal
  const std::optional<std::uint64_t> avail = available_memory();
  if (avail && bytes > static_cast<double>(*avail)) {
    return std::unexpected(too_large(
        n, gb,
        fmt::format("more than the {} GB of memory available",
                    welv_common::Num{std::round(static_cast<double>(*avail) / 1e8) / 10.0})));
  }
  const auto max_elems = static_cast<std::uint64_t>(std::numeric_limits<Eigen::Index>::max() / 8);
  if (n != 0 && n > max_elems / n) {
    return std::unexpected(too_large(n, gb, "beyond the addressable size"));
  }
  try {
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(a.nrows),
                                              static_cast<Eigen::Index>(n));
    for (std::uint64_t c = 0; c < n; ++c) {
      // An unpacked matrix keeps slack after each column's entries: read only its count.
      const std::uint64_t end = a.col_count ? a.col_ptr[c] + (*a.col_count)[c] : a.col_ptr[c + 1];
      for (std::uint64_t p = a.col_ptr[c]; p < end; ++p) {
        d(static_cast<Eigen::Index>(a.row_idx[p]), static_cast<Eigen::Index>(c)) += a.values[p];
      }
    }
    return d;
  } catch (const std::bad_alloc&) {
    return std::unexpected(too_large(n, gb, "more than the memory the system could allocate"));
  }
}

std::expected<void, AssemblyError> check_dense_budget(std::uint64_t count, std::uint64_t n) {
  const double bytes = static_cast<double>(count) * 8.0 * static_cast<double>(n) *
                       static_cast<double>(n);
  const std::optional<std::uint64_t> avail = available_memory();
  if (!avail || !(bytes > static_cast<double>(*avail))) return {};
  return std::unexpected(AssemblyError{AssemblyError::Unsupported{fmt::format(
      "dense dynamics: {} matrices of {} x {} need {} GB, more than the {} GB of memory available",
      count, n, n, welv_common::Num{std::round(bytes / 1e8) / 10.0},
      welv_common::Num{std::round(static_cast<double>(*avail) / 1e8) / 10.0})}});
}

}  // namespace welv_assembly
