/*
 * Lets a matrix change its values many times on one fixed sparsity pattern. element_pattern lists
 * a position for each pair of free DOFs and each free spring, and slot_map turns list positions
 * into value slots. write_element_values walks the bars' pairs in that same order, so both must
 * keep using for_each_free_pair. HeldSupports records where held equations lie, then imposes them
 * on a copy of the base values.
 */
#include "assembly/pattern.hpp"

#include <algorithm>
#include <cassert>

namespace welv_assembly {

std::expected<ElementPattern, AssemblyError> element_pattern(std::span<const BarKinematics> bars,
                                                             const DofMap& dofs,
                                                             std::span<const SpringTerm> springs) {
  ElementPattern out;
  out.bar_free.reserve(bars.size());
  out.bar_begin.reserve(bars.size() + 1);
  // Bar i owns the list entries from bar_begin[i] up to bar_begin[i + 1]. A first bar with six
  // free DOFs adds 36 entries, so the list starts 0, 36; a fully locked bar repeats the previous
  // value.
  out.bar_begin.push_back(0);
  std::vector<welv_solver::Triplet> triplets;
  for (const BarKinematics& b : bars) {
    std::uint16_t free = 0;
    std::size_t eq[12] = {};
    for (int k = 0; k < 12; ++k) {
      const std::size_t node = k < 6 ? b.n1_pos : b.n2_pos;
      const auto& e = dofs.eq[node * kDofsPerNode + static_cast<std::size_t>(k % 6)];
      if (!e) continue;
      // With the first node locked and the second free, bits 6 to 11 are set (0xFC0). Locked DOFs
      // leave eq[k] at 0, which is not read because the mask skips them.
      free |= static_cast<std::uint16_t>(1U << k);
      eq[k] = *e;
    }
    for_each_free_pair(free, [&](int r, int c) { triplets.push_back({eq[r], eq[c], 0.0}); });
    out.bar_free.push_back(free);
    out.bar_begin.push_back(triplets.size());
  }
  std::vector<std::size_t> spring_entry(springs.size(), 0);
  for (std::size_t i = 0; i < springs.size(); ++i) {
    const auto& r = dofs.eq[springs[i].row];
    const auto& c = dofs.eq[springs[i].col];
    // Holds the list position for now, taken before the push; slots exist only once the map is
    // built.
    spring_entry[i] = r && c ? triplets.size() : kNoSlot;
    if (r && c) triplets.push_back({*r, *c, 0.0});
  }
  auto map = slot_map(dofs.n_free, triplets);
  if (!map) return std::unexpected(AssemblyError{AssemblyError::SparseBuild{map.error()}});
  out.map = std::move(*map);
  out.spring_slot.resize(springs.size());
  for (std::size_t i = 0; i < springs.size(); ++i) {
    out.spring_slot[i] = spring_entry[i] == kNoSlot ? kNoSlot : out.map.slot[spring_entry[i]];
  }
  return out;
}

void write_element_values(const ElementPattern& pattern,
                          const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
                          std::span<const SpringTerm> springs, const Activity& active,
                          welv_solver::CscMatrix& k) {
  std::fill(k.values.begin(), k.values.end(), 0.0);
  for (std::size_t i = 0; i < pattern.bar_free.size(); ++i) {
    if (!active.bars.empty() && !active.bars[i]) continue;
    const welv_elements::Mat12& m = matrix(i);
    // Restarting from bar_begin keeps the slots right when an inactive bar before this one was
    // skipped.
    const std::uint64_t* slot = pattern.map.slot.data() + pattern.bar_begin[i];
    for_each_free_pair(pattern.bar_free[i], [&](int r, int c) { k.values[*slot++] += m(r, c); });
  }
  for (std::size_t i = 0; i < springs.size() && i < pattern.spring_slot.size(); ++i) {
    if (pattern.spring_slot[i] == kNoSlot) continue;
    if (!active.supports.empty() && !active.supports[springs[i].support]) continue;
    k.values[pattern.spring_slot[i]] += springs[i].k;
  }
}

HeldSupports::HeldSupports(const welv_solver::CscMatrix& k, std::span<const std::size_t> equations)
    : base_(k.values), equations_(equations.begin(), equations.end()) {
  slots_.resize(equations.size());
  for (std::size_t e = 0; e < equations.size(); ++e) {
    const std::uint64_t col = equations[e];
    Slots& s = slots_[e];
    for (std::uint64_t p = k.col_ptr[col]; p < k.col_ptr[col + 1]; ++p) {
      const std::uint64_t row = k.row_idx[p];
      if (row == col) {
        s.diagonal = p;
        continue;
      }
      s.column.push_back(p);
      s.column_rows.push_back(row);
      // Both triangles are stored: the mirror entry (col, row) sits in column `row`.
      const auto first = k.row_idx.begin() + static_cast<std::ptrdiff_t>(k.col_ptr[row]);
      const auto last = k.row_idx.begin() + static_cast<std::ptrdiff_t>(k.col_ptr[row + 1]);
      // The search needs ascending rows within each column and a stored mirror entry; otherwise
      // the index would point at some other value.
      s.row.push_back(
          static_cast<std::uint64_t>(std::lower_bound(first, last, col) - k.row_idx.begin()));
    }
  }
}

void HeldSupports::write(welv_solver::CscMatrix& k, std::span<const unsigned char> acts,
                         std::span<const double> value, std::vector<double>& rhs) const {
  // Undoes what an earlier call held. `rhs` is not restored, so each call needs a fresh one.
  k.values = base_;
  for (std::size_t e = 0; e < slots_.size(); ++e) {
    if (!acts[e]) continue;
    const Slots& s = slots_[e];
    for (std::size_t i = 0; i < s.column.size(); ++i) {
      // Reads base_ because k may already have this entry zeroed by another held DOF. A coupling
      // of 5 to a value of 2 takes 10 off that row.
      if (value[e] != 0.0) rhs[s.column_rows[i]] -= base_[s.column[i]] * value[e];
      k.values[s.column[i]] = 0.0;
      k.values[s.row[i]] = 0.0;
    }
    if (s.diagonal) k.values[*s.diagonal] = 1.0;
  }
  // Runs last because the loop above may subtract from the rows of other held DOFs, which must end
  // at exactly their value.
  for (std::size_t e = 0; e < slots_.size(); ++e) {
    if (acts[e]) rhs[equations_[e]] = value[e];
  }
}

}  // namespace welv_assembly
