// Fixed sparsity patterns of a structure: the value-independent pattern of its element blocks,
// written bar by bar through a slot map (slot_map.hpp), and the supports a driver holds on a
// fixed pattern.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/slot_map.hpp"
#include "assembly/stiffness.hpp"
#include "elements/types.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {

// The pattern of every element block whatever its values: for each bar in bar order, every pair
// of its free DOFs (DOFs 6 n1 + 0..5, then 6 n2 + 0..5; rows, then columns), then each spring
// term whose two DOFs are free, in spring order. It holds every entry any stiffness of the
// structure's bars and springs can have (elastic, geometric, tangent), so that drivers that
// change values on one pattern share it, and its analysis, for the whole run.
struct ElementPattern {
  SlotMap map;                             // the list above
  std::vector<std::uint16_t> bar_free;     // per bar: bit k set when its local DOF k is free
  std::vector<std::uint64_t> bar_begin;    // per bar, then the total: its first entry in the list
  std::vector<std::uint64_t> spring_slot;  // per spring term: its slot, kNoSlot when locked
};

inline constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};

// Fails with SparseBuild when a triplet lies outside the matrix; memory that runs out throws
// OutOfMemory (common/out_of_memory.hpp).
[[nodiscard]] std::expected<ElementPattern, AssemblyError> element_pattern(
    std::span<const BarKinematics> bars, const DofMap& dofs, std::span<const SpringTerm> springs);

// Calls f(r, c) for every pair of free local DOFs of a bar, rows then columns: the order of the
// bar's entries in an ElementPattern.
template <class F>
inline void for_each_free_pair(std::uint16_t free, F&& f) {
  for (int r = 0; r < 12; ++r) {
    if (!(free >> r & 1U)) continue;
    for (int c = 0; c < 12; ++c) {
      if (free >> c & 1U) f(r, c);
    }
  }
}

// Which parts of a structure act in a matrix written on its element pattern: bar i when bars[i]
// is non-zero, the spring terms of model support j when supports[j] is non-zero. An empty list
// switches nothing off. A driver keeps its own: the structure it writes on is shared read-only.
// (Rigid supports are switched on the DOFs they hold: HeldSupports.)
struct Activity {
  std::span<const unsigned char> bars;
  std::span<const unsigned char> supports;
};

// k := the sum of `matrix(i)` over the active bars, then the active spring terms, each entry
// added at its slot in list order. `k` must hold the pattern's positions (a copy of
// `pattern.map.pattern`).
void write_element_values(const ElementPattern& pattern,
                          const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
                          std::span<const SpringTerm> springs, const Activity& active,
                          welv_solver::CscMatrix& k);

// The supports a driver switches on and off on a fixed pattern: DOFs blocked by a support yet
// numbered as equations (DofMap::held). On a pattern that stores both triangles, a held DOF whose
// support acts gets its row and column zeroed and a unit diagonal, so that its equation reads
// u = value, and its coupling to that value moves to the right-hand side; a held DOF whose
// support is off keeps the values of the matrix. The pattern never changes, so every
// combination factors on one symbolic analysis.
class HeldSupports {
 public:
  // `k`: the matrix whose values are the base of every write (a held DOF free), both triangles
  // stored; `equations`: the equation of each held DOF.
  HeldSupports(const welv_solver::CscMatrix& k, std::span<const std::size_t> equations);

  // Writes into `k` (the same pattern) the base values with the DOFs whose `acts` entry is
  // non-zero held at `value`, and adjusts `rhs` accordingly (entry e of both lists belongs to
  // held DOF e).
  void write(welv_solver::CscMatrix& k, std::span<const unsigned char> acts,
             std::span<const double> value, std::vector<double>& rhs) const;

 private:
  struct Slots {
    std::optional<std::uint64_t> diagonal;
    std::vector<std::uint64_t> column;       // entries (row, e) of the DOF's column, row != e
    std::vector<std::uint64_t> column_rows;  // their rows
    std::vector<std::uint64_t> row;          // the mirror entries (e, row)
  };
  std::vector<double> base_;
  std::vector<std::size_t> equations_;
  std::vector<Slots> slots_;
};

}  // namespace welv_assembly
