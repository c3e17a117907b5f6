// The structural model: plain records that every analysis reads.
// Records refer to one another by user id; validation turns the ids into an index.
//
// The record types are only declared here and the special members are defined in model.cpp: a
// unit that passes a model along needs none of the record headers, and one that reads a list
// includes the header of that record (model/bar.hpp for `bars`, ...). A change to one record
// then rebuilds its readers, not every unit that holds a model.
#pragma once

#include <expected>
#include <vector>

#include "model/geometry.hpp"
#include "model/index.hpp"
#include "model/model_error_fwd.hpp"
#include "model/record_decls.hpp"

namespace welv_model {

struct Model {
  std::vector<Node> nodes;
  std::vector<Bar> bars;
  std::vector<Section> sections;
  std::vector<Material> materials;
  std::vector<Support> supports;
  std::vector<CableElement> cable_elements;
  std::vector<LoadCase> load_cases;
  // Capped soil, read only by the soil drivers (model/soil_limits.hpp).
  std::vector<SoilSpring> soil_springs;
  std::vector<BarSoilCap> bar_soil_caps;
  // Bars promoted to force-based fibre elements, read only by the material-nonlinear analysis
  // (fiber/fiber_bar_spec.hpp).
  std::vector<welv_fiber::FiberBarSpec> fiber_bars;
  AnalysisOption option = AnalysisOption::Spatiale;

  Model();
  Model(const Model&);
  Model(Model&&) noexcept;
  Model& operator=(const Model&);
  Model& operator=(Model&&) noexcept;
  ~Model();

  // Deep copy of everything, load cases included.
  [[nodiscard]] Model clone() const;
  // Deep copy with an empty load-case list: the base of working models.
  [[nodiscard]] Model clone_without_cases() const;

  // Checks the whole model in a fixed order and returns its id index, or the
  // first defect found. Changes nothing.
  [[nodiscard]] std::expected<Index, ModelError> validate() const;
  // The id index alone; fails only on a duplicate id.
  [[nodiscard]] std::expected<Index, ModelError> build_index() const;
  // Fails when no support, spring or Winkler foundation restrains a translation.
  [[nodiscard]] std::expected<void, ModelError> check_translational_restraint() const;
  // Checks one load case against this model's `index` (built from this model).
  [[nodiscard]] std::expected<void, ModelError> validate_load_case(const Index& index,
                                                                   const LoadCase& load_case) const;
};

// The box of a model's nodes, global axes (both corners at the origin without nodes): the
// structure's extent, about which a length or a moment is judged.
struct NodeBox {
  Vec3 lo;
  Vec3 hi;

  [[nodiscard]] double diagonal() const;
  [[nodiscard]] Vec3 centre() const;
};
[[nodiscard]] NodeBox node_box(const Model& model);

}  // namespace welv_model
