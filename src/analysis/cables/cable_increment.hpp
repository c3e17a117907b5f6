// The increment of a cable-aware staged run: from an accumulated state in equilibrium, the
// change of equilibrium of a linear frame coupled to exact catenary cables under a load
// increment, cable activations and changes of unstrained length:
//   K du + [c(u_base + du, L0) - c(u_base, base L0)] = F,
// c being the cables' resisting forces (the negated anchor forces). A cable active in the base
// state enters both terms; one activated by the increment enters only the first, so that its
// whole pull is applied by the increment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/static/static_results.hpp"
#include "assembly/dof_map.hpp"
#include "cable/kernel.hpp"
#include "model/model.hpp"

namespace welv_analysis::cables {

using welv_cable::CableElementForces;

// One cable taking part in an increment.
struct CableSpec {
  bool active = false;     // active in the base state
  double ledger_l0 = 0.0;  // its unstrained length in the base state (read only when active)
  std::int64_t cable = 0;  // model id of the cable element
  std::size_t n1 = 0;      // node position of anchor 1 in the working model
  std::size_t n2 = 0;      // node position of anchor 2
  double ea = 0.0;
  double w = 0.0;
  double l0 = 0.0;  // the unstrained length in the incremented state
};

// The coupled pattern of successive increments and its LDL^T factor, kept from one increment to
// the next so that increments on one frame refactor numerically on one symbolic analysis. The
// pattern has slots for every cable listed, taking part or not (one that does not adds no
// value), so that activating a cable leaves it unchanged; it is made anew, with a new analysis,
// when the frame's free equations or stiffness positions change. The symbolic analysis depends
// on the pattern alone, so an increment gives the same values with a kept analysis as with a
// fresh one.
struct CoupledCache {
  struct Cable {
    std::int64_t id = 0;
    std::size_t n1 = 0;  // node positions of the anchors
    std::size_t n2 = 0;
    bool operator==(const Cable&) const = default;
  };
  // The owner lists every cable of its model here; a spec not listed is appended (which changes
  // the pattern).
  std::vector<Cable> cables;
  CoupledPattern pattern;  // slots per entry of `cables`
  PatternFactor factor;
};

// What coupled increments cost, added into by each one.
struct IncrementCost {
  std::uint64_t iterations = 0;  // Newton iterations: one numeric factorisation and solve each
  std::uint64_t analyses = 0;    // symbolic analyses made
  double eval_seconds = 0.0;     // cable elements solved (forces and tangent), baseline included
  double tangent_seconds = 0.0;  // coupled tangents written (frame values and cable blocks)
  double analysis_seconds = 0.0;
  double factor_seconds = 0.0;  // numeric factorisations
  double solve_seconds = 0.0;   // triangular solves
};

// The catenary options of staged cable increments.
[[nodiscard]] welv_cable::CatenaryOptions increment_catenary_options();

// Every spec solved with its l0 at anchors = node coordinates + node translations of `u_full`
// (global). The first failing cable gives CoupledCableElement.
[[nodiscard]] std::expected<std::vector<EvaluatedCable>, AnalysisError> eval_cables(
    std::span<const welv_model::Vec3> coords, std::span<const CableSpec> specs,
    std::span<const double> u_full, const welv_cable::CatenaryOptions& options);

// out := the resisting forces of the specs active in the base state, each at the base positions
// with its ledger length, in the nodes' DOF frames.
[[nodiscard]] std::expected<void, AnalysisError> baseline_resisting(
    std::span<const welv_model::Vec3> coords, std::span<const CableSpec> specs,
    std::span<const double> base, const welv_cable::CatenaryOptions& options,
    std::span<const welv_assembly::NodeRotation> rotations, std::span<double> out);

// Solves the increment of `increment` (a case of `working`) from the base state `base` (6
// global values per node of `working`). The result holds the increment's displacements (with
// its prescribed values), its reactions with the change of the cable pulls added, and the
// frame's bar records; it is flagged non-superposable. No free DOF and an empty case: zero
// displacements, reactions = the change of the cable pulls, no bar records. With `cache`, the
// pattern and factor are taken from it and left in it; without, the pattern covers the specs
// and a symbolic analysis is made. `cost`, when given, is added into.
[[nodiscard]] std::expected<CaseResult, AnalysisError> solve_cable_increment(
    const welv_model::Model& working, welv_model::LoadCase increment,
    std::span<const double> base, std::span<const CableSpec> specs,
    const welv_cable::CatenaryOptions& options, CoupledCache* cache = nullptr,
    IncrementCost* cost = nullptr);

}  // namespace welv_analysis::cables
