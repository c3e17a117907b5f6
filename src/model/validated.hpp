// A model that validation has accepted, with its references resolved to list positions once.
// Assembly and the analyses take this type: they never look an id of a bar, a support or a
// loaded node or bar up again, and never re-check a reference that validation has checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/index.hpp"
#include "model/model_error_fwd.hpp"
#include "model/record_decls.hpp"

namespace welv_model {

struct Model;

// Where one load acts, as a list position: the node of a nodal force or a support displacement,
// the bar of a load on one bar's span, or every bar (self weight).
struct LoadTarget {
  enum class On : std::uint8_t { Node, Bar, EveryBar };
  On on = On::EveryBar;
  std::size_t pos = 0;  // node position (Node) or bar position (Bar)

  bool operator==(const LoadTarget&) const = default;
};

// The targets of a case's loads, in load order.
using CaseTargets = std::vector<LoadTarget>;

// The one resolver of load ids: the targets of every load of `load_case`, looked up in `index`.
// validate keeps its result for each case of the model; a case made outside the model (a unit
// case, a one-off case) is resolved by it against the validated model's index. The case must
// have passed validation against `index`: an unknown id throws std::out_of_range.
[[nodiscard]] CaseTargets resolve_load_targets(const Index& index, const LoadCase& load_case);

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
  std::vector<CaseTargets> case_targets;  // per load case of the model, model order

  // The targets of `load_case`: those kept here when it is one of the model's own cases (the
  // same object, as many loads as validated), else resolved into `scratch` against the index.
  [[nodiscard]] std::span<const LoadTarget> targets_of(const LoadCase& load_case,
                                                       CaseTargets& scratch) const;

 private:
  ValidatedModel(const Model& m, Index i) : model(m), index(std::move(i)) {}
  friend std::expected<ValidatedModel, ModelError> validate(const Model& model);
};

}  // namespace welv_model
