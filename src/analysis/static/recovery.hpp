// Recovery of solved load cases: full displacements in global axes, support reactions and one
// BarForces record per bar, from which internal forces and displacements along the bar follow.
// The element does the work (welv_elements::beam_end_values); this file walks the bars and lays
// out the displacements. The results of a pipeline's solved cases are made from these
// (static_pipeline.hpp, recover_cases).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "assembly/dof_map.hpp"
#include "assembly/structure.hpp"
#include "elements/bar_forces.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_elements {
struct Beam;
struct BeamEndValues;
struct BeamLoads;
}  // namespace welv_elements

namespace welv_analysis {

using welv_elements::BarForces;

// What the results of a pipeline recover their reactions and bar records from (case_state.hpp).
struct RecoveryBasis;

// Whether every value is finite, and whether every value is +0.0 (every bit clear): one pass
// without a branch per value each.
[[nodiscard]] bool all_finite(std::span<const double> v);
[[nodiscard]] bool all_positive_zero(std::span<const double> v);
// The largest magnitude of the values, in one pass: +inf as soon as one is not finite (an
// infinity or a NaN), 0 for none.
[[nodiscard]] double largest_magnitude(std::span<const double> v);

// Lays out a case's free solution, held at the start of its own full displacement vector, over
// itself: free DOFs by equation number (every value moves up, equations being numbered in DOF
// order), locked DOFs zero, then prescribed values and support frames as
// scatter_full_displacements places them, with the same bits.
class InPlaceLayout {
 public:
  explicit InPlaceLayout(const welv_assembly::Structure& structure);

  // What laying out one case found.
  struct Outcome {
    bool still = false;   // nothing prescribed and every free value +0.0: the case does not move
    double largest = 0.0;  // largest_magnitude of the full displacements
  };
  // `u`: 6 values per node, the free solution in its first n_free values; `prescribed`: (full
  // DOF, value) in list order.
  Outcome lay_out(const welv_assembly::Structure& structure,
                  std::span<const std::pair<std::size_t, double>> prescribed,
                  std::span<double> u) const;

 private:
  struct Run {
    std::size_t equation = 0;
    std::size_t dof = 0;
    std::size_t count = 0;
  };
  std::vector<Run> runs_;  // consecutive equations whose full DOFs are consecutive too
  std::vector<std::size_t> locked_;  // the full DOFs that are not equations
};

// The bar elements of a structure as the results recover from them, without reference to the
// model (bar ids copied).
// The same without the bar elements, for a structure that ends with its solve: take_elements
// hands them over, uncopied, once the solve is done and before any result is read.
[[nodiscard]] std::shared_ptr<RecoveryBasis> recovery_basis_without_elements(
    const welv_model::Model& model, const welv_assembly::Structure& structure);
void take_elements(RecoveryBasis& basis, std::vector<welv_assembly::BarKinematics> bars);

[[nodiscard]] std::shared_ptr<const RecoveryBasis> recovery_basis(
    const welv_model::Model& model, const welv_assembly::Structure& structure);

// The record of one bar from its end values and the loads its span carries in the case (null
// when none), as recovery writes it.
void fill_bar_record(BarForces& record, std::int64_t bar_id, const welv_elements::Beam& beam,
                     const welv_elements::BeamEndValues& ends,
                     const welv_elements::BeamLoads* loads);

// The full displacement vector (6 per node, global axes) of one case: free DOFs from the free
// solution by equation number, prescribed values (full DOF, value) in list order (a later entry
// for the same DOF wins), then the nodes with a support frame turned to global components.
[[nodiscard]] std::vector<double> scatter_full_displacements(
    const welv_assembly::Structure& structure, std::span<const double> free_solution,
    std::span<const std::pair<std::size_t, double>> prescribed);

// The six global displacements of the node at `node_pos`, by the same rules.
[[nodiscard]] std::array<double, 6> node_displacements(
    const welv_assembly::DofMap& dofs, std::span<const welv_assembly::NodeRotation> rotations,
    std::span<const double> free_solution,
    std::span<const std::pair<std::size_t, double>> prescribed, std::size_t node_pos);

// How well the bar end forces that recovery gives of a solution meet the loads: the test of
// what a reader of bar forces and reactions gets, not of the displacements. A bar far stiffer
// than those it meets carries its force as a difference of its ends' displacements far below
// their rounding, so that its recovered forces, and the reactions behind it, keep fewer digits
// than the displacements however well these were refined.
struct RecoveredEquilibrium {
  // Of the free equations, the largest miss of the sum of the recovered bar end forces (and
  // spring forces) against the load, over the largest force of its kind (a force or a moment)
  // that meets at any free equation; 0 when nothing is loaded.
  double node_miss = 0.0;
  std::uint64_t equation = 0;  // where it is
  // How far the reactions as the results give them miss the loads: the resultant of every load
  // and of the reactions of the supported nodes (those where a support locks a DOF, a driver
  // holds one, a spring acts or a bed ends; each node's reaction the sum of its bars' end forces
  // less its loads, over all six DOFs, as a reader sums them), its force over the largest load's
  // force (the largest reaction's where no force is loaded), its moment over that force times
  // the structure's extent (the diagonal of the box of its nodes), the larger of the two. A free
  // DOF of a supported node reports what its bar forces miss there among its reactions, so this
  // is at least the miss of those DOFs, whatever the other free DOFs miss.
  double reaction_miss = 0.0;
};
// Of `u`, the free displacements of `structure` (the structure of `model`) under the free loads
// `f`; each bar's end forces as recovery makes them (welv_elements::beam_end_values), a bedded
// bar's equations left out (its bed's forces are not among them).
[[nodiscard]] RecoveredEquilibrium recovered_equilibrium(const welv_model::Model& model,
                                                         const welv_assembly::Structure& structure,
                                                         std::span<const double> u,
                                                         std::span<const double> f);

}  // namespace welv_analysis
