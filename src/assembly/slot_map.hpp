// Slot maps: where each entry of the triplet list that defines a sparsity pattern lands among
// its compressed-column values.
//
// Iterative drivers (Newton, second-order fixed points, bisection on a load factor, active sets)
// factor a new matrix of one pattern at every step. Rebuilding it from its triplets would sort
// the list every time; instead the positions are sorted once and each triplet keeps the index of
// its position's value, its slot. A new matrix is then its values set to zero and one addition
// per triplet in list order: the sums csc_from_triplets makes of the same list (up to the sign of
// a zero sum), on a pattern that never changes, so one symbolic analysis serves every
// factorisation.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "solver/csc_matrix.hpp"

namespace welv_assembly {

struct SlotMap {
  // The n x n pattern of the list: every position it names, values zero. Copies of it are the
  // matrices the slots are written into.
  welv_solver::CscMatrix pattern;
  // Per triplet of the list, in list order: the index of its position in `pattern.values`.
  // Triplets that name the same position share a slot.
  std::vector<std::uint64_t> slot;
};

// The map of a triplet list (only the positions are read). Fails, with the description of
// csc_from_triplets, on a position outside the n x n matrix or when memory runs out.
[[nodiscard]] std::expected<SlotMap, std::string> slot_map(
    std::uint64_t n, std::span<const welv_solver::Triplet> triplets);

// k := the matrix of `triplets` (the map's list with new values) on the map's pattern. `k` must
// hold the map's pattern (a copy of `map.pattern`).
void write_slots(const SlotMap& map, std::span<const welv_solver::Triplet> triplets,
                 welv_solver::CscMatrix& k);

}  // namespace welv_assembly
