// Geometric (initial-stress) stiffness of the structure on the free equations.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "elements/geometric.hpp"
#include "elements/types.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {

// A geometric field: the forces of one state that a geometric stiffness is made of, one entry
// per bar position (welv_elements::GeometricForces: the bar's axial force and its links' forces,
// tension positive).
using GeometricField = std::vector<welv_elements::GeometricForces>;

// Geometric stiffness of one bar under the forces g (positive in tension), in its end nodes'
// frames: its beam's (welv_elements::beam_geometric: the bending blocks of both planes, through
// the links of its offsets, and the links' own) with the forces -g, so that a compressed bar
// gives positive diagonal terms. No axial or torsional terms. A bar with released ends, whose
// released rotations follow the whole operator (welv_elements::released_tangent): its k_global
// less its tangent block under g, so that k_global - bar_geometric is the tangent; not linear in
// g there (the pencils of modes and buckling take the released rotations as unknowns instead:
// released.hpp).
[[nodiscard]] welv_elements::Mat12 bar_geometric(const BarKinematics& bar,
                                                 const welv_elements::GeometricForces& g,
                                                 std::span<const NodeRotation> rotations);

// The tangent block of a bar with released ends under the forces g (tension positive), in its
// end nodes' frames: its whole operator condensed over its released rotations
// (welv_elements::released_tangent), with the inertia of its released block: the negative
// pivots, and whether one is zero. The inertia of a tangent is that of its bars' released
// blocks plus that of the tangent assembled from these blocks (Sylvester's law of inertia).
struct ReleasedBlock {
  welv_elements::Mat12 k;
  std::size_t negative = 0;
  bool singular = false;
};
[[nodiscard]] ReleasedBlock released_block(const BarKinematics& bar,
                                           const welv_elements::GeometricForces& g,
                                           std::span<const NodeRotation> rotations);

// The negative pivots of the released blocks of every bar with released ends under the forces
// of the field (a zero pivot counted as one): what the inertia of a tangent assembled from
// released_block's blocks leaves out. Not zero: the tangent is not positive definite, whatever
// its assembled factor says (a strut of one bar pinned at both ends between held nodes buckles
// in its released rotations alone).
[[nodiscard]] std::size_t released_negative_pivots(
    std::span<const BarKinematics> bars, std::span<const welv_elements::GeometricForces> field);

// The n_free x n_free geometric stiffness KG, both triangles stored, of a geometric field (one
// entry per bar position): bar_geometric summed. Its sign is reversed: the tangent stiffness is K - KG and critical
// load factors solve (K - lambda KG) phi = 0. Bars in bar order, built in parallel, identical
// bits for any thread count; exact zeros and locked DOFs skipped. Memory that runs out throws
// OutOfMemory (common/out_of_memory.hpp).
[[nodiscard]] std::expected<welv_solver::CscMatrix, AssemblyError> assemble_geometric(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const welv_elements::GeometricForces> field,
    std::span<const NodeRotation> rotations);

// The geometric field of a state whose bars carry the local end forces `end_forces(p)` (twelve
// values, BarForces::f_local) at bar position p < `count`: per bar of `bars`, its axial force and
// the forces its links carry (welv_elements::geometric_forces).
template <class EndForces>
[[nodiscard]] GeometricField field_of_end_forces(std::span<const BarKinematics> bars,
                                                 std::size_t count, const EndForces& end_forces) {
  GeometricField field(count);
  for (const BarKinematics& b : bars) {
    if (b.bar_pos >= count) continue;
    const auto& f = end_forces(b.bar_pos);
    field[b.bar_pos] = welv_elements::geometric_forces(
        b.beam, Eigen::Map<const welv_elements::Vec12>(f.data()));
  }
  return field;
}

// Whether some bar of the field carries a force (welv_elements::carries_force; a NaN does).
[[nodiscard]] bool carries_force(std::span<const welv_elements::GeometricForces> field);

}  // namespace welv_assembly
