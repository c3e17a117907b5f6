// What a solved case keeps for the recovery of its reactions and bar records when they are read:
// the bar elements of the structure it was solved on and its own displacements and loads. Apart
// from case_records.hpp, whose lists refer to these records only through pointers, so that the
// result records do not bring the element kernels (and Eigen) with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "assembly/bar_load.hpp"
#include "assembly/kinematics.hpp"
#include "common/cow_vector.hpp"
#include "elements/bar_forces.hpp"
#include "elements/beam.hpp"

namespace welv_analysis {

using welv_elements::BarForces;

// What the reactions and bar records of solved cases are recovered from: the bar elements of the
// structure the cases were solved on, without reference to the model (which may change or go
// once solved). Shared by every case of a solve.
struct RecoveryBasis {
  std::vector<std::int64_t> bar_ids;       // model bar order
  std::vector<std::size_t> n1;             // node position of each bar's origin
  std::vector<std::size_t> n2;             // and of its extremity
  // The bar elements, their section laws cleared: copied from a structure that lives on, or
  // taken whole (with their assembled stiffness, which recovery does not read) from one that
  // ends with its solve.
  std::vector<welv_elements::Beam> beams;
  std::vector<welv_assembly::BarKinematics> taken;
  // The bars that touch each node, in model order: those of node p are
  // node_bars[node_bars_start[p] .. node_bars_start[p + 1]).
  std::vector<std::size_t> node_bars_start;
  std::vector<std::size_t> node_bars;

  [[nodiscard]] const welv_elements::Beam& beam(std::size_t k) const {
    return taken.empty() ? beams[k] : taken[k].beam;
  }
};

// One solved case, as recovery on read needs it.
struct CaseState {
  std::shared_ptr<const RecoveryBasis> basis;
  welv_common::CowVector<double> u_full;  // the case's displacements, shared
  std::vector<welv_assembly::BarLoad> bar_loads;      // ascending bar position
  // The entries of the case's full load vector (nodal loads and the equivalent nodal loads of
  // its bar loads, global axes) that are not +0.0 (at least those), ascending.
  std::vector<std::pair<std::size_t, double>> loads;

  // The six reactions of the node at `node_pos`: the global end forces of the bars that touch
  // it, summed in model order, minus its loads.
  [[nodiscard]] std::array<double, 6> node_reactions(std::size_t node_pos) const;
  // The record of the bar at `bar_pos`.
  [[nodiscard]] BarForces bar_record(std::size_t bar_pos) const;
};

}  // namespace welv_analysis
