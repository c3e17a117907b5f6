#include "model/model.hpp"

#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_model {

Model::Model() = default;
Model::Model(const Model&) = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(const Model&) = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

Model Model::clone() const { return *this; }

Model Model::clone_without_cases() const {
  Model copy;
  copy.nodes = nodes;
  copy.bars = bars;
  copy.sections = sections;
  copy.materials = materials;
  copy.supports = supports;
  copy.cable_elements = cable_elements;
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

}  // namespace welv_model
