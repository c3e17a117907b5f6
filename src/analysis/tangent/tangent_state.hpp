// Saved tangent states: the linearisation of a structure about one equilibrium state, kept so
// that later analyses work about that state without re-running the analysis that produced it.
//
// A tangent belongs to one structure. It stores the fingerprint of the model it was built on
// (fingerprint.hpp), and a consumer accepts it only when
//   - its provenance suits the consumer (a frame-only sweep refuses a cable state, whose saved
//     operator holds cable stiffness a frame rebuild would drop),
//   - the fingerprint of the model the consumer is given equals the stored one,
//   - the state is a converged equilibrium and no numerical regularisation was active,
// each consumer fixing the order of its checks. The refusals are AnalysisError values; those a
// tangent makes itself are unsupported requests, which read as what they refuse (case out of
// range, cable-free model, a state the cable kernel refuses, a working bar missing from the
// model's bars).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/cables/cable_static.hpp"
#include "analysis/influence/influence_line.hpp"
#include "analysis/static/static_results.hpp"
#include "assembly/dof_map.hpp"
#include "cable/kernel.hpp"
#include "model/model.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::phasing {
struct PhasingSnapshot;
}  // namespace welv_analysis::phasing

namespace welv_analysis::tangent {

using Id = std::int64_t;

// The staged membership of a structure: its active bars and supports (by node). A tangent
// without one stands for the whole model.
struct ActiveSet {
  std::vector<Id> active_bars;
  std::vector<Id> active_supports;

  bool operator==(const ActiveSet&) const = default;
};

// Where a tangent comes from. The case ids are the `case_id` recorded in the result case used as
// the state (-1 for a derived case), not its position in its result list.
struct TangentProvenance {
  struct StaticCase {
    Id case_id = 0;
    bool operator==(const StaticCase&) const = default;
  };
  struct Etat {
    std::string label;
    bool operator==(const Etat&) const = default;
  };
  struct CableState {
    Id case_id = 0;
    bool operator==(const CableState&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<StaticCase, Etat, CableState>;
  Kind kind;

  bool operator==(const TangentProvenance&) const = default;
};

// "static_case:{id}", "etat:{label}" or "cable_state:{id}".
[[nodiscard]] std::string to_string(const TangentProvenance& provenance);

// (bar id, section id): a bar of the working model bound to another section.
using SectionOverride = std::pair<Id, Id>;

struct TangentState {
  // The saved free-DOF operator, n_free x n_free, both triangles stored: the frame stiffness
  // (bars and support springs) of the working model, plus the cable tangent blocks for a cable
  // state.
  welv_solver::CscMatrix k_tangent;
  // The numbering of the working model when the tangent was saved; its n_free is the order of
  // `k_tangent`.
  welv_assembly::DofMap dof_map;
  // The linearisation state in the layout of the whole model: 6 displacements and 6 reactions per
  // node, one bar record per model bar in model order.
  CaseResult state;
  std::vector<SectionOverride> section_overrides;  // applied to the working model, in order
  std::optional<ActiveSet> active_set;             // absent: the whole model
  TangentProvenance provenance{TangentProvenance::StaticCase{0}};
  std::uint64_t fingerprint = 0;  // model_fingerprint of the model the tangent was built on
  bool converged = false;         // the state is a converged equilibrium
  bool regularized = false;       // a numerical regularisation was active when it was saved

  [[nodiscard]] std::size_t n_free() const { return dof_map.n_free; }

  // The tangent of case `case_index` (a position in `results`) of a linear static solve of
  // `model`: the whole model's frame stiffness, the case as the state. Refusals in this order:
  // a position out of range; validation of the model; a case whose displacements or reactions
  // are not 6 per model node, or whose bar records are not the model's bars (count, then ids in
  // order) — the results of another model would be indexed out of range or read as foreign
  // forces; numbering and assembly.
  [[nodiscard]] static std::expected<TangentState, AnalysisError> of_static_case(
      const welv_model::ValidatedModel& model, const StaticResults& results,
      std::size_t case_index);
  // What of_static_case judges before the model is validated: the position. A caller holding
  // an unvalidated model runs it first, so that it comes before the model's defect.
  [[nodiscard]] static std::expected<void, AnalysisError> check_static_case_arguments(
      const StaticResults& results, std::size_t case_index);

  // The cable-aware tangent of a converged cable state of `model`: frame stiffness plus the
  // tangent block of every cable at the state's geometry, the first case as the state.
  // Refusals in this order: a model without cable elements; a state without a case; validation
  // and numbering; displacements not 6 per model node; a state solved on a model of another
  // fingerprint (an edit since the solve — a cable's l0, a section, a support — that keeps the
  // node count); assembly; a cable the kernel cannot solve at the state; the sparse build.
  [[nodiscard]] static std::expected<TangentState, AnalysisError> of_cable_state(
      const welv_model::ValidatedModel& model,
      const cables::CableStaticResults& cable_state,
      const welv_cable::CatenaryOptions& options);
  // What of_cable_state judges before the model is validated: its first two refusals. A caller
  // holding an unvalidated model runs it first, so that they come before the model's defect.
  [[nodiscard]] static std::expected<void, AnalysisError> check_cable_state_arguments(
      const welv_model::Model& model, const cables::CableStaticResults& cable_state);

  // The tangent of the staged structure a SAUVER image describes: the frame stiffness of the
  // active working model with the image's section overrides, `acc` as the state. Refusals in
  // this order: a model of another fingerprint; support overrides; an open hinge; active cables;
  // lengths of `acc` other than the model's layout (6 per node twice, one record per bar), since
  // the state is later indexed by model position; validation, numbering and assembly.
  [[nodiscard]] static std::expected<TangentState, AnalysisError> of_phasing_snapshot(
      const welv_model::Model& model, const phasing::PhasingSnapshot& snapshot);
};

// The structure a tangent was linearised on: `model` itself, borrowed, when there is neither an
// active set nor an override; else an owned copy. The holder must not outlive `model`.
class WorkingModel {
 public:
  [[nodiscard]] static WorkingModel borrow(const welv_model::Model& model) {
    WorkingModel w;
    w.borrowed_ = &model;
    return w;
  }
  [[nodiscard]] static WorkingModel own(welv_model::Model model) {
    WorkingModel w;
    w.owned_ = std::move(model);
    return w;
  }

  [[nodiscard]] const welv_model::Model& model() const { return owned_ ? *owned_ : *borrowed_; }
  [[nodiscard]] bool is_borrowed() const { return !owned_; }

 private:
  WorkingModel() = default;
  const welv_model::Model* borrowed_ = nullptr;
  std::optional<welv_model::Model> owned_;
};

// The working model of a tangent's `overrides` and `active_set`. Without an active set the copy
// is the whole model, load cases included; with one it is the active working model
// (phasing/working_model.hpp) without hinges. Each override, in order, rebinds the first bar of
// its id (an override naming no bar changes nothing; of two overrides of one bar the later
// wins). Never fails.
[[nodiscard]] WorkingModel resolve_working_model(const welv_model::Model& model,
                                                 std::span<const SectionOverride> overrides,
                                                 const std::optional<ActiveSet>& active_set);

// The local end forces of the state (BarForces::f_local) for each bar of `working_bars`, in
// their order: those of the state's record of the same bar, from which its geometric field is
// had (its axial forces, and the forces its links carry: elements/geometric.hpp). `pool_bars` is
// the bar list of the model the state belongs to, in the order of the state's records (of a
// repeated id the last counts). Refused when the state holds another number of records than the
// pool has bars, or a working bar is not in the pool.
[[nodiscard]] std::expected<std::vector<std::array<double, 12>>, AnalysisError> state_end_forces(
    std::span<const welv_model::Bar> pool_bars, std::span<const welv_model::Bar> working_bars,
    const CaseResult& state);

// The influence line of `effect` on the structure the tangent describes. A tangent of the whole
// model (no active set, no override) is swept on its saved operator, factored once
// (influence_line_on_operator); a staged one by an ordinary unit-load sweep (influence_line) on
// its working model. Refusals in this order: a cable-state tangent; a model of another
// fingerprint; a state that is not converged; a regularised one; then the sweep's own.
[[nodiscard]] std::expected<InfluenceLine, AnalysisError> influence_line_about(
    const welv_model::Model& model, const TangentState& tangent, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp);

}  // namespace welv_analysis::tangent
