// Per-bar element data, built once per analysis and read by every assembly and by recovery.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "elements/stiffness.hpp"
#include "elements/types.hpp"
#include "model/model.hpp"

namespace welv_assembly {

// The rigid end offsets of a bar: global vectors from each node to its bar end, absent where an
// end has none. The 12x12 transform is rebuilt where it is used: stored, it would add a kilobyte
// to every record.
struct EndOffsets {
  std::optional<welv_model::Vec3> origin;
  std::optional<welv_model::Vec3> extremity;

  // u_end = T u_node (welv_elements::exc_transform), global components.
  [[nodiscard]] welv_elements::Mat12 transform() const;
};

struct BarKinematics {
  // User-provided, so that resizing a list of records does not zero-fill it first: the two
  // matrices below stay uninitialised until bar_kinematics sets them (a deck's list runs to tens
  // of megabytes; zeroing it first would double the writes).
  BarKinematics() {}

  std::size_t bar_pos = 0;
  std::size_t n1_pos = 0;
  std::size_t n2_pos = 0;
  double length = 0.0;
  welv_elements::Frame frame = welv_elements::Frame::Identity();  // rows x, y, z
  double e = 0.0;
  double g = 0.0;           // E / ((nu + 1) 2)
  double rho = 0.0;         // 0 when the material gives none
  double alpha_temp = 0.0;  // 0 when the material gives none
  // Section properties at mid-length.
  double sx = 0.0;
  std::optional<double> sy;
  std::optional<double> sz;
  double ix = 0.0;
  double iy = 0.0;
  double iz = 0.0;
  double ipol = 0.0;  // 0 when the section gives none
  // The bar's section law, in the model the records were built from: like the positions above,
  // a record is only meaningful next to that model, unchanged.
  const welv_model::SectionKind* section_kind = nullptr;
  std::vector<welv_elements::ReleaseOp> release_ops;  // elimination order; empty without releases
  std::optional<EndOffsets> exc;  // when an end has a rigid offset
  welv_elements::Mat12 k_local;  // local axes, after release condensation
  // As assembled: k_local to global axes, offset congruence, plus the soil matrix, then the
  // rotated-support congruence; DOFs are those of the end nodes in their node frames.
  welv_elements::Mat12 k_global;
};

// One record per bar in model order, built in parallel. When a bar's references cannot be
// resolved, the first such bar in model order is reported, with the first of its failures in the
// order BadReference "bar {id} node {id}" (n1, then n2), "bar {id} section", "bar {id} material",
// "bar {id}: bar has zero length". The result does not depend on the thread count.
[[nodiscard]] std::expected<std::vector<BarKinematics>, AssemblyError> bar_kinematics(
    const welv_model::Model& model, const welv_model::Index& index,
    std::span<const NodeRotation> rotations);

// Local 12x12 stiffness of a bar before releases: the prismatic closed form for a constant
// section, integrated end-rotation flexibilities (8-point Gauss) for a varying one.
[[nodiscard]] welv_elements::Mat12 local_stiffness(const welv_model::SectionKind& kind, double e,
                                                   double g, double length);

}  // namespace welv_assembly
