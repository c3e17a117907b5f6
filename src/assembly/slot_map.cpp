/*
 * Compresses a triplet list once into a zero-valued pattern, then refills copies of that pattern
 * by indexed addition. slot_map finds each triplet's slot by bisection, and write_slots pairs
 * triplets and slots by list position alone. A reordered list would therefore put values in the
 * wrong places.
 */
#include "assembly/slot_map.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>

namespace welv_assembly {

std::expected<SlotMap, std::string> slot_map(std::uint64_t n,
                                             std::span<const welv_solver::Triplet> triplets) {
  auto built = welv_solver::csc_from_triplets(n, triplets);
  if (!built) return std::unexpected(std::move(built.error()));
  SlotMap map{std::move(*built), {}};
  welv_solver::CscMatrix& p = map.pattern;
  std::fill(p.values.begin(), p.values.end(), 0.0);
  // Rows ascend within a column: the slot of a triplet is found by bisection in its column.
  map.slot.resize(triplets.size());
  for (std::size_t t = 0; t < triplets.size(); ++t) {
    const auto first = p.row_idx.begin() + static_cast<std::ptrdiff_t>(p.col_ptr[triplets[t].col]);
    const auto last =
        p.row_idx.begin() + static_cast<std::ptrdiff_t>(p.col_ptr[triplets[t].col + 1]);
    const auto at = std::lower_bound(first, last, triplets[t].row);
    assert(at != last && *at == triplets[t].row);
    // Counted from the start of all rows, not of the column, so it indexes the values directly: a
    // column starting at 5 whose third row matches gives slot 7.
    map.slot[t] = static_cast<std::uint64_t>(at - p.row_idx.begin());
  }
  return map;
}

void write_slots(const SlotMap& map, std::span<const welv_solver::Triplet> triplets,
                 welv_solver::CscMatrix& k) {
  assert(triplets.size() == map.slot.size() && k.values.size() == map.pattern.values.size());
  // Slots only accumulate, so the previous matrix must be cleared first.
  std::fill(k.values.begin(), k.values.end(), 0.0);
  for (std::size_t t = 0; t < triplets.size(); ++t) k.values[map.slot[t]] += triplets[t].value;
}

}  // namespace welv_assembly
