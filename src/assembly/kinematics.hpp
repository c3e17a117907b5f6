// Per-bar element data, built once per analysis and read by every assembly and by recovery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "assembly/dof_map.hpp"
#include "elements/beam.hpp"
#include "elements/types.hpp"
#include "model/geometry.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

struct BarKinematics {
  // User-provided, so that resizing a list of records does not zero-fill it first: the matrices
  // stay uninitialised until bar_kinematics sets them.
  BarKinematics() {}

  std::size_t bar_pos = 0;
  std::int64_t bar_id = 0;  // as the model names the bar, for the texts that refuse its loads
  std::size_t n1_pos = 0;
  std::size_t n2_pos = 0;
  welv_elements::Beam beam;
  // As assembled: the beam's global stiffness (welv_elements::beam_global_stiffness), then the
  // rotated-support congruence; DOFs are those of the end nodes in their node frames.
  welv_elements::Mat12 k_global;
};

// A bar's twelve values, its origin node's six then its extremity node's (global axes), out of a
// full layout of 6 per node position.
[[nodiscard]] welv_elements::Vec12 bar_values(const BarKinematics& b, std::span<const double> full);

// Adds a bar's twelve values (global axes) to its two nodes' entries of a full layout of 6 per
// node position.
void add_at_nodes(const BarKinematics& b, const welv_elements::Vec12& values,
                  std::span<double> full);

// The chord p2 - p1 of a bar, from its nodes' positions in `model` (the model its structure was
// built from).
[[nodiscard]] welv_model::Vec3 bar_chord(const welv_model::Model& model, const BarKinematics& b);

// One record per bar in model order, built in parallel; the list does not depend on the
// thread count.
[[nodiscard]] std::vector<BarKinematics> bar_kinematics(const welv_model::ValidatedModel& model,
                                                        std::span<const NodeRotation> rotations);

}  // namespace welv_assembly
