#include "model/model.hpp"

namespace welv_model {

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

}  // namespace welv_model
