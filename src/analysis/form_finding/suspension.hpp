// Operations for suspension and cable-stayed decks: the fabrication camber that brings deck
// nodes to target elevations under the dead load, and the linear operations about a converged
// cable state saved as a tangent (displacement influence lines by reciprocity, first-order live
// increments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/cables/cable_static.hpp"
#include "analysis/cables/cable_static_error.hpp"
#include "analysis/influence/influence_line.hpp"
#include "analysis/static/static_results.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "assembly/structure.hpp"
#include "common/boxed.hpp"
#include "model/model.hpp"
#include "model/record_decls.hpp"
#include "model/validated.hpp"

namespace welv_analysis::form_finding {

struct SuspensionError {
  struct BadOptions {
    std::string message;
    bool operator==(const BadOptions&) const = default;
  };
  struct NotCableTangent {
    bool operator==(const NotCableTangent&) const = default;
  };
  struct FreeDofMismatch {
    std::size_t model_free = 0;
    std::size_t tangent_free = 0;
    bool operator==(const FreeDofMismatch&) const = default;
  };
  struct LiveCasePrescribesSupportDisp {
    bool operator==(const LiveCasePrescribesSupportDisp&) const = default;
  };
  struct NoTargets {
    bool operator==(const NoTargets&) const = default;
  };
  struct DuplicateNode {
    std::size_t index = 0;
    bool operator==(const DuplicateNode&) const = default;
  };
  struct MissingNode {
    std::int64_t id = 0;
    bool operator==(const MissingNode&) const = default;
  };
  struct BlockedTarget {
    std::int64_t id = 0;
    bool operator==(const BlockedTarget&) const = default;
  };
  struct NotOneCase {
    std::size_t cases = 0;
    bool operator==(const NotOneCase&) const = default;
  };
  struct DeadLoadEquilibrium {
    std::uint64_t pass = 0;
    cables::CableStaticError error;
    bool operator==(const DeadLoadEquilibrium&) const = default;
  };
  struct DeadLoadFrame {
    std::uint64_t pass = 0;
    welv_common::Boxed<AnalysisError> error;
    bool operator==(const DeadLoadFrame&) const = default;
  };
  struct TangentConsumer {
    welv_common::Boxed<AnalysisError> error;
    bool operator==(const TangentConsumer&) const = default;
  };
  struct NotConverged {
    std::uint64_t passes = 0;
    double max_deviation = 0.0;
    double tolerance = 0.0;
    std::vector<double> trace;
    bool operator==(const NotConverged&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<BadOptions, NotCableTangent, FreeDofMismatch,
                            LiveCasePrescribesSupportDisp, NoTargets, DuplicateNode, MissingNode,
                            BlockedTarget, NotOneCase, DeadLoadEquilibrium, DeadLoadFrame,
                            TangentConsumer, NotConverged>;
  Kind kind;

  bool operator==(const SuspensionError&) const = default;
};

// The one-line message of a suspension error.
std::string to_string(const SuspensionError& e);

// The validated context of a cable tangent: the structure it was linearised on, numbered and
// resolved as when it was saved.
struct ConsumerRim {
  // A structure other than the model's own (an active set, a section override) and its validated
  // form, on the heap so that `validated` survives moves of the rim; empty for the model itself.
  std::unique_ptr<const tangent::WorkingModel> working;
  std::unique_ptr<const welv_model::ValidatedModel> owned;
  const welv_model::ValidatedModel* validated = nullptr;  // `owned`, or the caller's model
  welv_assembly::Structure structure;
};

// What consumer_rim judges before the model is validated, in this order: the tangent was saved
// from a cable state; the model's fingerprint is the tangent's; the state converged; no
// regularisation was active.
[[nodiscard]] std::expected<void, SuspensionError> check_cable_tangent(
    const welv_model::Model& model, const tangent::TangentState& tangent);

// Accepts `tangent` for `model` only when it passes check_cable_tangent, then its working model
// (the model itself, or the structure of the tangent's active set and overrides, validated
// afresh) numbers, and its free-DOF count is the tangent's. The rim refers to `model`.
[[nodiscard]] std::expected<ConsumerRim, SuspensionError> consumer_rim(
    const welv_model::ValidatedModel& model, const tangent::TangentState& tangent);

// The displacement of (node, comp) under a unit global force in direction load_comp at each
// load node, from one factorisation of the saved operator and one solve (reciprocity).
[[nodiscard]] std::expected<InfluenceLine, SuspensionError> cable_influence_about(
    const welv_model::ValidatedModel& model, const tangent::TangentState& tangent,
    std::int64_t node, std::uint64_t comp, std::span<const std::int64_t> load_nodes,
    std::uint64_t load_comp);
// What cable_influence_about judges first: the components (translations the model's kind
// carries), then the sweep; check_cable_tangent follows. A caller holding an unvalidated model
// judges both before the model's defect.
[[nodiscard]] std::expected<void, SuspensionError> check_cable_influence_arguments(
    const welv_model::Model& model, std::uint64_t comp, std::span<const std::int64_t> load_nodes,
    std::uint64_t load_comp);

// The first-order response K_T du = F(case) about the saved state: 6 global values per node in
// node creation order. A case with prescribed support displacements is refused. Before the
// model is validated it judges check_cable_tangent alone.
[[nodiscard]] std::expected<std::vector<double>, SuspensionError> linearized_increment_about(
    const welv_model::ValidatedModel& model, const tangent::TangentState& tangent,
    const welv_model::LoadCase& load_case);

// ---- deck camber ----

struct CamberOptions {
  cables::CableStaticOptions inner;  // every dead-load cable-statics solve
  std::uint64_t max_iterations = 30;       // camber passes, >= 1
  double tol_dev_rel = 1e-9;               // relative to the span scale
};

// (node id, target elevation of the deformed node, global z).
using CamberTarget = std::pair<std::int64_t, double>;

// The dead-load equilibrium of the last pass: cable statics, or the linear static solve of a
// cable-free model.
using CamberState = std::variant<cables::CableStaticResults, StaticResults>;

struct CamberResults {
  CamberState state;
  std::vector<double> camber;      // per target: the offset added to the model elevation
  std::vector<double> deviations;  // per target: deformed z - target, last pass
  std::vector<double> deviation_trace;
  double max_deviation = 0.0;
  double span_scale = 1.0;
  std::uint64_t iterations = 0;  // camber updates made before convergence
};

// "cable" or "linear".
[[nodiscard]] const char* state_kind(const CamberState& state);

// The camber fixed point: camber -= deviation until every deformed target elevation lies within
// tol_dev_rel·max(1, bounding-box diagonal) of its target; at most max_iterations + 1 dead-load
// solves, on one copy of the model.
[[nodiscard]] std::expected<CamberResults, SuspensionError> solve_deck_camber(
    const welv_model::ValidatedModel& model, std::span<const CamberTarget> targets,
    const CamberOptions& options);
// What solve_deck_camber judges before the model is validated: the options, the targets on
// their own, the case count. A caller holding an unvalidated model runs it first, so that these
// come before the model's defect.
[[nodiscard]] std::expected<void, SuspensionError> check_camber_arguments(
    const welv_model::Model& model, std::span<const CamberTarget> targets,
    const CamberOptions& options);

// max(1, diagonal of the bounding box of the node coordinates).
[[nodiscard]] double span_scale(const welv_model::Model& model);

}  // namespace welv_analysis::form_finding
