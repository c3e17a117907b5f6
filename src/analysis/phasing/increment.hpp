// The context of a staged run and the linear increment on the structure as it stands.
//
// Every event that changes forces solves one increment on the active part of the model: the
// active bars and supports, the supports replaced by the run, the sections it changed and its
// open phase hinges. The increment is solved on the working model of that part (the whole node
// list, unattached nodes clamped) and put back into the full layout of the model. The factored
// working structure is kept between increments and rebuilt only when the active structure
// changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/cables/cable_increment.hpp"
#include "analysis/phasing/events.hpp"
#include "analysis/phasing/working_model.hpp"
#include "analysis/static/static_results.hpp"
#include "common/boxed.hpp"
#include "model/creep.hpp"
#include "model/hereditary.hpp"
#include "model/index.hpp"
#include "model/model.hpp"
#include "model/record_decls.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis {
struct StaticPipeline;
}  // namespace welv_analysis

namespace welv_analysis::phasing {

using Id = std::int64_t;

// The creep integrator behind Date events.
struct CreepKernel {
  struct OneShot {};
  struct Volterra {};
  struct Kelvin {
    welv_model::hereditary::KelvinChain chain;
  };
  std::variant<OneShot, Volterra, Kelvin> kind;
};

// "one_shot", "volterra" or "kelvin_chain".
std::string_view kernel_text(const CreepKernel& kernel);

// What one increment solves on, borrowed from the run's state.
struct ActiveStructure {
  const IdSet& active_bars;
  const IdSet& active_supports;
  const std::unordered_map<Id, welv_model::Support>& support_overrides;
  std::vector<HingeRecord> hinges;  // ascending by bar, origin before extremity
  const std::unordered_map<Id, Id>& section_overrides;
  const std::map<Id, double>& active_cables;
};

// A support of the key, compared field by field (a NaN is never equal). Boxed, so that a unit
// holding a key needs no model/support.hpp.
struct KeySupport {
  Id node = 0;
  welv_common::Boxed<welv_model::Support> support;
  bool operator==(const KeySupport& other) const;
};

// The structure an increment solves, in comparable form: lists compare length first, then item
// by item, floats as floats.
struct ActiveSetKey {
  std::vector<Id> bars;                          // ascending
  std::vector<Id> supports;                      // ascending
  std::vector<KeySupport> overrides;             // ascending by node
  std::vector<HingeRecord> open_hinges;          // view order
  std::vector<std::pair<Id, Id>> sections;       // ascending
  std::vector<std::pair<Id, double>> cables;     // ascending by cable

  bool operator==(const ActiveSetKey&) const = default;
};

[[nodiscard]] ActiveSetKey active_set_key(const ActiveStructure& view);

// The factored working structure of the last increment. The model lives behind a pointer because
// the pipeline refers to it.
struct SubstructureCache {
  std::unique_ptr<welv_model::Model> working;
  std::unique_ptr<StaticPipeline> pipeline;
  ActiveSetKey key;

  SubstructureCache();
  SubstructureCache(SubstructureCache&&) noexcept;
  SubstructureCache& operator=(SubstructureCache&&) noexcept;
  ~SubstructureCache();
};

// The immutable context of one run; only the cache changes once it is built.
struct PhasingCtx {
  const welv_model::Model& model;
  const welv_model::creep::TimeDependentConcrete& concrete;
  welv_model::Index index;
  std::unordered_map<Id, std::size_t> bar_pos;
  std::unordered_map<Id, std::size_t> cable_pos;
  std::vector<std::array<double, 3>> rigidities;  // (EA, EIy, EIz) at mid-length, bar order
  std::vector<double> bar_e;
  std::vector<double> bar_len;
  double t0 = 0.0;
  CreepKernel kernel;
  // Taken by one increment and put back; a single-thread cell, never shared.
  mutable std::unique_ptr<SubstructureCache> cache;
  // The coupled pattern and factor of the cable increments, over every cable of the model; a
  // single-thread cell like `cache`.
  mutable cables::CoupledCache cable_cache;
  // What the increments of the run cost: working structures built (one factorisation each) and
  // the time spent building them and solving on them.
  struct Cost {
    std::size_t structures_built = 0;
    double build_seconds = 0.0;
    double solve_seconds = 0.0;
    std::size_t cable_increments = 0;  // coupled increments solved or attempted
    double cable_seconds = 0.0;        // their whole time, set-up and recovery included
    cables::IncrementCost cable;  // their Newton iterations and the parts of their time
    std::size_t creep_windows = 0;  // hereditary creep sub-windows that solved an increment
    std::size_t creep_solves = 0;   // the increments they solved, their own creep's included
  };
  mutable Cost cost;

  // Computes the bar data of a validated model from the positions its validation resolved; the
  // kernel is the one-shot kernel. The context refers to the model the validated form was made
  // of, which must outlive it.
  [[nodiscard]] static PhasingCtx make(
      const welv_model::ValidatedModel& model,
      const welv_model::creep::TimeDependentConcrete& concrete, double t0);
  // A context for a branch of the run `prefix` belongs to: the same model, data and kernel,
  // nothing cached.
  [[nodiscard]] static PhasingCtx branch_of(const PhasingCtx& prefix);

  // The linear increment of `loads` on `view`, in full layout. `acc_u` is for the cable-coupled
  // increment only.
  [[nodiscard]] std::expected<CaseResult, AnalysisError> solve_increment(
      const ActiveStructure& view, std::span<const double> acc_u,
      std::span<const welv_model::Load> loads) const;

  // The increment of `loads` under the second-order or co-rotational regime, in full layout
  // (gnl.cpp): a P-Delta fixed point that ends in the second-order balance of `acc` and the
  // increment together (the axial forces of each acting on the other's displacements), or a
  // co-rotational solve on the structure moved to its accumulated translations, starting
  // stress-free there.
  [[nodiscard]] std::expected<CaseResult, AnalysisError> solve_increment_gnl(
      const ActiveStructure& view, const CaseResult& acc, AnalysisRegime regime,
      std::span<const welv_model::Load> loads) const;

  [[nodiscard]] CaseResult zero_increment() const;

  // The cables taking part in an increment, in model cable order: those of `ledger` (active,
  // at their ledger length or their entry of `orders`), then those of `extra` not in the
  // ledger (inactive, at the element's own l0); the others are left out.
  [[nodiscard]] std::vector<cables::CableSpec> cable_specs(
      const std::map<Id, double>& ledger, std::span<const Id> extra,
      const std::map<Id, double>& orders) const;

  // The cable-coupled increment of `loads` on `view` from the accumulated displacements
  // `acc_u`, in full layout. Refuses a spec whose anchor (anchor 1 first) no active bar reaches
  // and no active support holds (AnchorNotActive); with no load and every spec active at its
  // ledger length, the zero increment without solving.
  [[nodiscard]] std::expected<CaseResult, AnalysisError> solve_increment_cables(
      const ActiveStructure& view, std::span<const double> acc_u,
      std::span<const welv_model::Load> loads,
      std::span<const cables::CableSpec> specs) const;

  // Builds a full-layout state: six displacements and six reactions per node, 12 end forces and
  // 12 end displacements per model bar; bar records carry the bar id and length and zero
  // stiffness terms and span loads. Case id -1, non-superposable.
  [[nodiscard]] CaseResult full_layout_case(std::vector<double> u, std::vector<double> reactions,
                                            const std::vector<std::array<double, 12>>& forces,
                                            const std::vector<std::array<double, 12>>& disps) const;
};

// Refuses the first load, in list order, on a bar that is not active (LoadOnInactiveBar): the
// working model of `view` holds the active bars only and would drop it without a word.
[[nodiscard]] std::expected<void, AnalysisError> check_loads_on_active_bars(
    const ActiveStructure& view, std::span<const welv_model::Load> loads);

// (EA, EIy, EIz) of every bar in model order, section properties at mid-length.
[[nodiscard]] std::vector<std::array<double, 3>> bar_rigidities(
    const welv_model::ValidatedModel& model);

// Takes the listed nodes out of the active supports (nodes that are not active are skipped).
// For each, a nodal force of minus its six accumulated reactions when any is non-zero (NaN
// counts), and its DOF base index 6p in the released list. The spring-back loads release the
// reactions the supports carried.
struct ReleasedSupports {
  std::vector<welv_model::Load> loads;
  std::vector<std::size_t> released;
};
[[nodiscard]] ReleasedSupports release_supports(std::span<const Id> nodes, IdSet& active_supports,
                                                const welv_model::IdMap& node_index,
                                                std::span<const double> reactions);

}  // namespace welv_analysis::phasing
