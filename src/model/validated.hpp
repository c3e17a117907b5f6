// A model that validation has accepted, with its references resolved to list positions once.
// Assembly and the analyses take this type: they never look an id of a bar or a support up
// again, and never re-check a reference that validation has checked.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "model/index.hpp"
#include "model/model_error.hpp"

namespace welv_model {

struct Model;

// A bar's references as positions in the model lists.
struct BarRefs {
  std::size_t n1 = 0;
  std::size_t n2 = 0;
  std::size_t section = 0;
  std::size_t material = 0;
};

struct ValidatedModel;

// Checks the whole model (Model::validate) and resolves its references to list positions. The
// only maker of a ValidatedModel: holding one means the model passed.
[[nodiscard]] std::expected<ValidatedModel, ModelError> validate(const Model& model);

struct ValidatedModel {
  const Model& model;
  Index index;
  std::vector<BarRefs> bars;           // model bar order
  std::vector<std::size_t> supports;   // node position of each support, model order
  // Per node position: the angle of the node's support frame about global Z, that of the first
  // support on the node whose rot_alpha is given and not 0 (NaN counts as not 0). The builders
  // give a node one frame; a model built otherwise takes its first.
  std::vector<std::optional<double>> support_frames;

 private:
  ValidatedModel(const Model& m, Index i) : model(m), index(std::move(i)) {}
  friend std::expected<ValidatedModel, ModelError> validate(const Model& model);
};

}  // namespace welv_model
