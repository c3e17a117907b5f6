/*
 * Copies a model, measures the box around its nodes, and gives the fixed names of load kinds,
 * support kinds and analysis options. The kind names come from tables indexed by the variant's own
 * index, so table order and variant order must agree. The option texts feed inactive_dof_text,
 * which explains why a DOF cannot be used under an option.
 */
#include "model/model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "fiber/fiber_bar_spec.hpp"
#include "model/active_dofs.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/soil_limits.hpp"
#include "model/support.hpp"

namespace welv_model {

// Defaulted here, where the record headers are included: the vectors cannot copy or destroy
// elements of a type that is only declared.
Model::Model() = default;
Model::Model(const Model&) = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(const Model&) = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

Model Model::clone() const { return *this; }

NodeBox node_box(const Model& model) {
  if (model.nodes.empty()) return {};
  // Both corners start from the first node, not from the origin: nodes at x = 5 and x = 8 give
  // 5..8, where a zero box would give 0..8.
  NodeBox box{model.nodes.front().pos, model.nodes.front().pos};
  for (const Node& n : model.nodes) {
    const Vec3& p = n.pos;
    box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
    box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
  }
  return box;
}

double NodeBox::diagonal() const { return std::hypot(hi.x - lo.x, hi.y - lo.y, hi.z - lo.z); }

Vec3 NodeBox::centre() const {
  return {0.5 * (lo.x + hi.x), 0.5 * (lo.y + hi.y), 0.5 * (lo.z + hi.z)};
}

namespace {

// One row per load kind, in tag order: its name, and whether it is a force per unit length
// along one bar's span.
struct LoadKindRow {
  const char* name;
  bool distributed;
};
constexpr LoadKindRow kLoadKinds[] = {
    {"NodalForce", false},
    {"BarUniform", true},
    {"BarLinear", true},
    {"BarParabolic", true},
    {"ImposedStrain", false},
    {"ImposedStrainLinear", false},
    {"ImposedStrainParabolic", false},
    {"Dislocation", false},
    {"ShearDislocation", false},
    {"SupportDisp", false},
    {"Thermal", false},
    {"SelfWeight", false},
    {"BarConcentrated", false},
};
// Checks the count only: two swapped rows still compile and would give both kinds the wrong name
// or flag.
static_assert(std::size(kLoadKinds) == std::variant_size_v<Load>, "one row per load kind");

}  // namespace

const char* load_kind_name(const Load& load) { return kLoadKinds[load.index()].name; }

bool load_is_distributed(const Load& load) { return kLoadKinds[load.index()].distributed; }

const char* support_kind_name(const SupportKind& kind) {
  static constexpr const char* kNames[] = {"rigid support", "elastic (diagonal) support",
                                           "DECOL unilateral support", "coupled elastic support"};
  static_assert(std::size(kNames) == std::variant_size_v<SupportKind>);
  return kNames[kind.index()];
}

// Copied list by list so that load cases are never duplicated just to be dropped. A member added
// to Model must be added here too, or working models silently lose it, while clone() picks it up
// by itself.
Model Model::clone_without_cases() const {
  Model copy;
  copy.nodes = nodes;
  copy.bars = bars;
  copy.sections = sections;
  copy.materials = materials;
  copy.supports = supports;
  copy.cable_elements = cable_elements;
  copy.soil_springs = soil_springs;
  copy.bar_soil_caps = bar_soil_caps;
  copy.fiber_bars = fiber_bars;
  copy.option = option;
  return copy;
}

std::string_view option_text(AnalysisOption option) {
  switch (option) {
    case AnalysisOption::Plane:
      return "Plane";
    case AnalysisOption::Grill:
      return "Grill";
    case AnalysisOption::Spatiale:
      return "Spatiale";
  }
  return "unknown option";  // only a value cast from outside the enumeration
}

std::string_view option_dofs_text(AnalysisOption option) {
  switch (option) {
    case AnalysisOption::Plane:
      return "dx, dy, rz";
    case AnalysisOption::Grill:
      return "dz, rx, ry";
    // Spatiale leaves the switch for the six-DOF text, which a value outside the enumeration gets
    // as well.
    case AnalysisOption::Spatiale:
      break;
  }
  return "dx, dy, dz, rx, ry, rz";
}

std::optional<std::string> inactive_dof_text(AnalysisOption option, std::size_t dof) {
  // An active DOF has no text. dof also indexes kDofNames below, so it must lie within that table.
  if (!option_locks_dof(option, dof)) return std::nullopt;
  return fmt::format("{} is inactive under {} (its DOFs are {})", kDofNames[dof],
                     option_text(option), option_dofs_text(option));
}

}  // namespace welv_model
