// Cable statics: the static equilibrium of a linear frame that carries exact elastic-catenary
// cable elements, under the model's single load case.
//
// The frame stays linear (small displacements, constant stiffness K); each cable is solved
// exactly at the current positions of its anchors, so the anchor forces are nonlinear in the
// displacements. Newton iterates on the free DOFs:
//
//   r(u) = F - K u + f_c(u),   K_T = K + Σ cable blocks = -∂r/∂u,
//
// f_c being the anchor forces of the cables in the nodes' DOF frames. The load case is applied
// in equal substeps (its loads and its prescribed support displacements scaled alike); the cable
// weight is element data and acts in full at every substep. Each Newton step is shortened by
// halving while a cable cannot be solved at the trial state or the residual does not drop. Each
// correction passes the residual gate of the static solve: a mechanism that rounding lets factor
// is refused as the static solve refuses it. The residual test never asks for less than the
// rounding of the forces it sums and the closure the catenary solves stop at leave
// (cable_rounding_floor.hpp).
//
// The coupled tangent has one pattern for the whole call: the frame entries, then a fixed slot
// for every free pair of anchor translations of every cable. One symbolic analysis serves every
// numeric refactorisation of a call.
//
// Because the problem is nonlinear, the result case is flagged non-superposable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cables/cable_static_error.hpp"
#include "analysis/static/static_results.hpp"
#include "cable/kernel.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::cables {

// The coupled pattern and its factor kept across solves (cable_coupled.hpp).
struct KeptCoupling;

// No defaults for the driver's own values: every caller states them.
struct CableStaticOptions {
  welv_cable::CatenaryOptions catenary;  // every cable evaluation
  std::uint64_t max_iterations = 0;              // Newton iterations per substep, >= 1
  double tol_rel = 0.0;                          // relative residual tolerance, finite and > 0
  std::uint64_t substeps = 0;                    // equal load substeps, >= 1
  std::uint64_t max_backtracks = 0;              // line-search trials per iteration, >= 1
  // The name under which the caller lets its user set `substeps` ("substeps"), for a refusal
  // that advises more of them; empty where the caller fixes them, and no refusal advises them.
  std::string_view substeps_argument;
};

// One cable of the converged state.
struct CableForceRecord {
  std::int64_t cable = 0;
  std::array<double, 3> force1{};  // the force the cable exerts on anchor 1, global axes
  std::array<double, 3> force2{};  // ... on anchor 2
  double h = 0.0;                  // horizontal tension
  double t1 = 0.0;                 // tension at end 1, sqrt(h² + v1²)
  double t2 = 0.0;                 // tension at end 2, sqrt(h² + (v1 + w l0)²)
  welv_cable::CableRegime regime = welv_cable::CableRegime::Exact;
  bool taut_series = false;  // the state was evaluated by the taut-limit series

  bool operator==(const CableForceRecord&) const = default;
};

struct CableStaticResults {
  // One case, the model's single load case, flagged non-superposable: the converged
  // displacements (global axes, 6 per node; the state a warm start takes), the reactions with
  // the cable pulls included (global axes), the bar records.
  StaticResults results;
  std::vector<CableForceRecord> cable_forces;  // model cable order
  std::uint64_t iterations = 0;                // Newton iterations over all substeps
  // The structural fingerprint (tangent/fingerprint.hpp) of the model the state was solved on:
  // a saved tangent of the state refuses a model edited since.
  std::uint64_t model_fingerprint = 0;
};

// The converged cable-and-frame state of `model`, started from rest or from `warm_start` (a
// full-layout global displacement vector, normally the state of an earlier solve of the same
// model). The first refusal, in this order:
//   options: max_iterations, substeps, max_backtracks, tol_rel (BadOptions);
//   no cable element (NoCables); not exactly one load case (SingleCaseRequired);
//   validation, numbering, stiffness and loads (Analysis);
//   the first free DOF, in full-DOF order, with no bar at its node, no non-zero spring term and
//   no cable anchored there (a translation) (FreeDofWithoutStiffness);
//   a warm start of another length than 6 x nodes (WarmStartLength), or with a non-finite entry
//   (BadOptions);
//   a cable the kernel refuses at the start of the solve or of a substep (Cable);
//   a failed factorisation, or a correction the residual gate refuses (Analysis, the DOF of the
//   pivot or of the largest residual named); no convergence within max_iterations in a substep,
//   or a step that no line-search trial makes acceptable (NotConverged, advising more substeps
//   under the name the options give them, if any).
//
// With `kept`, the coupled pattern and its factor are taken from it and left in it: a driver that
// solves models of one structure and one cable layout again and again (other cable lengths,
// other loads) makes one symbolic analysis for all of its solves.
[[nodiscard]] std::expected<CableStaticResults, CableStaticError> solve_cable_static_impl(
    const welv_model::ValidatedModel& model, const CableStaticOptions& options,
    std::optional<std::span<const double>> warm_start, KeptCoupling* kept = nullptr);

// The first fault of the equilibrium's relative tolerance `tol`, under the name `name` the caller
// gives it ("tol_rel", "inner_tol_rel"): "{name} must be finite and > 0", then finer than doubles
// resolve (common/tolerance.hpp), then "{name} must be < 1" (at 1 or more the unloaded start's
// residual, as large as the loads, passes at once).
[[nodiscard]] std::optional<std::string> cable_tolerance_fault(double tol, std::string_view name);

// The catenary solves' tolerance, relative to a cable's length, where a driver lets its user
// set it (`inner_newton_tol_rel` of form finding and adjustment): finite, > 0 and < 1 (the rule
// below), and no finer than doubles resolve (common/tolerance.hpp). At 1 or more a catenary's
// first guess passes for its solution, and the driver reports the geometry of that guess as met.
// Returns the fault's text, or nothing.
[[nodiscard]] std::optional<std::string> catenary_tolerance_fault(
    const welv_cable::CatenaryOptions& catenary);
inline constexpr const char* kCatenaryToleranceRule =
    "inner_newton_tol_rel must be finite, > 0 and < 1";

// What solve_cable_static_impl judges before the model is validated: the options, a model
// without cables, the case count. A caller holding an unvalidated model runs it first, so that
// these come before the model's defect.
[[nodiscard]] std::expected<void, CableStaticError> check_cable_static_arguments(
    const welv_model::Model& model, const CableStaticOptions& options);

// Cable statics from rest of a working model a driver edits between its solves (cable lengths,
// node positions, load factors), on the coupling it keeps across them: the arguments judged, the
// edited model validated afresh, then the solve. An edit may undo what validation accepted (a
// cable length its chord outgrows), so no validated form outlives one.
[[nodiscard]] std::expected<CableStaticResults, CableStaticError> solve_edited_model(
    const welv_model::Model& work, const CableStaticOptions& options, KeptCoupling& kept);

}  // namespace welv_analysis::cables
