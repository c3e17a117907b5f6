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

// A bar's references resolved to list positions, with its length and local frame.
struct ResolvedBar {
  std::size_t n1_pos = 0;
  std::size_t n2_pos = 0;
  std::size_t section_pos = 0;
  std::size_t material_pos = 0;
  double length = 0.0;
  welv_elements::Frame frame = welv_elements::Frame::Identity();
};

struct BarKinematics {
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
  welv_model::SectionKind section_kind;
  std::vector<welv_elements::ReleaseOp> release_ops;  // elimination order; empty without releases
  // The two matrices are set by bar_kinematics and left uninitialised by the default record (a
  // deck's list runs to hundreds of megabytes; zeroing it first would double the writes).
  welv_elements::Mat12 k_local;  // local axes, after release condensation
  std::optional<welv_elements::Mat12> exc;  // rigid end-offset transform, when an end has one
  // As assembled: k_local to global axes, offset congruence, plus the soil matrix, then the
  // rotated-support congruence; DOFs are those of the end nodes in their node frames.
  welv_elements::Mat12 k_global;
};

// One record per bar in model order. The references are resolved bar by bar first, stopping at
// the first failure (BadReference "bar {id} node {id}", "bar {id} section", "bar {id} material",
// "bar {id}: bar has zero length"); the matrices are then built in parallel. The result does not
// depend on the thread count.
[[nodiscard]] std::expected<std::vector<BarKinematics>, AssemblyError> bar_kinematics(
    const welv_model::Model& model, const welv_model::Index& index,
    std::span<const NodeRotation> rotations);

// Local 12x12 stiffness of a bar before releases: the prismatic closed form for a constant
// section, integrated end-rotation flexibilities (8-point Gauss) for a varying one.
[[nodiscard]] welv_elements::Mat12 local_stiffness(const welv_model::SectionKind& kind, double e,
                                                   double g, double length);

}  // namespace welv_assembly
