// What a solved case keeps for the recovery of its reactions and bar records when they are read:
// the bar elements of the structure it was solved on and its own displacements and loads. Apart
// from case_records.hpp, whose lists refer to these records only through pointers, so that the
// result records do not bring the element kernels (and Eigen) with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
  // Until they are taken, the elements of the structure being solved (its cases' ranges are
  // checked as they are solved, CaseState::beyond_range).
  const std::vector<welv_assembly::BarKinematics>* solving = nullptr;
  // The bars that touch each node, in model order: those of node p are
  // node_bars[node_bars_start[p] .. node_bars_start[p + 1]).
  std::vector<std::size_t> node_bars_start;
  std::vector<std::size_t> node_bars;
  // A bound on the values a case's reactions and bar records are recovered through, per unit of
  // its largest displacement (or rotation): each bar's largest local stiffness term, times the
  // square of one plus its length and offsets (a rotation that moves an end, a shear that makes
  // a moment along the span), times the most bars met at a node (a reaction sums them), twelve
  // terms each. Where it keeps a case far inside the range of doubles, nothing is recovered to
  // know that none of its results leaves it (CaseState::beyond_range).
  double response_gain = 0.0;

  [[nodiscard]] const welv_elements::Beam& beam(std::size_t k) const {
    if (!taken.empty()) return taken[k].beam;
    return beams.empty() && solving != nullptr ? (*solving)[k].beam : beams[k];
  }
};

// The first result of a case found beyond the range of doubles, with the margin a load keeps
// (welv_elements::kLoadMargin): a displacement or a reaction (`at`: its full DOF) or a bar's
// record (`at`: the bar's position), its end values or its field at the ends, mid-span or a point
// load's section.
struct ResultOverflow {
  enum class Kind { Displacement, Reaction, Bar };
  Kind kind = Kind::Displacement;
  std::size_t at = 0;

  bool operator==(const ResultOverflow&) const = default;
};

// One solved case, as recovery on read needs it.
struct CaseState {
  std::shared_ptr<const RecoveryBasis> basis;
  welv_common::CowVector<double> u_full;  // the case's displacements, shared
  std::vector<welv_assembly::BarLoad> bar_loads;      // ascending bar position
  // The entries of the case's full load vector (nodal loads and the equivalent nodal loads of
  // its bar loads, global axes) that are not +0.0 (at least those), ascending.
  std::vector<std::pair<std::size_t, double>> loads;
  // A case of subnormal size, solved brought up by 2^exponent (static_pipeline.cpp): its
  // displacements at that size (`brought`), its loads and bar loads above kept at that size too,
  // so that its reactions and bar records are recovered there and taken back down, each with the
  // digits doubles hold at its own size (from u_full, whose displacements have underflowed to a
  // few digits or to zero, a bar's forces would have none). 0 and empty for every other case.
  int exponent = 0;
  std::vector<double> brought;
  // The largest magnitude of u_full (largest_magnitude, recovery.hpp) when the solve found it,
  // negative when it is to be found.
  double u_largest = -1.0;

  // Brings the case's loads up by 2^e and keeps its displacements there (`u_brought`).
  void bring_up(int e, std::vector<double> u_brought);

  // The six reactions of the node at `node_pos`: the global end forces of the bars that touch
  // it, summed in model order, minus its loads.
  [[nodiscard]] std::array<double, 6> node_reactions(std::size_t node_pos) const;
  // The record of the bar at `bar_pos`.
  [[nodiscard]] BarForces bar_record(std::size_t bar_pos) const;
  // A bound on the size of every result of the case (its displacements, reactions and bar
  // records and their fields), from its largest displacement through the basis's response gain,
  // its loads and the fields of its span loads: NaN once a value is not a number.
  [[nodiscard]] double result_bound() const;
  // Where the case's results leave the range of doubles with the margin a load keeps: nothing
  // when they stay within it. A case whose result bound keeps it far inside the range costs one
  // pass over its displacements; another is recovered whole.
  [[nodiscard]] std::optional<ResultOverflow> beyond_range() const;
};

}  // namespace welv_analysis
