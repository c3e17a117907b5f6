// Material-nonlinear statics of a frame in which chosen bars are force-based fibre elements and
// every other bar stays linear: small displacements, one load case of nodal forces applied in
// equal substeps, each solved by Newton on the symmetrised consistent tangent with a halving
// line search; an increment that does not converge is halved from the last equilibrium, down to
// 1/1024 of a substep, before the load is refused. It runs the load-stepping Newton
// (analysis/nonlinear/load_stepping.hpp) on the nonlinear system over elements
// (analysis/nonlinear/nonlinear_system.hpp) with the frame-bar element
// (elements/fiber_bar_element.hpp).
#pragma once

#include <array>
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
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "common/boxed.hpp"
#include "elements/fiber_bar_element.hpp"
#include "elements/fiber_frame.hpp"
#include "fiber/engine.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {

// The counts have the bounds of the other nonlinear drivers (welv_analysis::nonlinear::kMax*, in
// analysis/nonlinear/newton.hpp). The work of one solve is bounded by their product: per
// substep at most 1024 converged increments and 64 failed ones, each at most
// max_iterations x max_backtracks element state determinations; an element's at most
// element.max_iterations x element.max_backtracks passes over its stations, a station's section
// solve at most section.max_iterations x (section.max_backtracks + 1) sums over the fibres.
// Iterations that stop converging are cut long before their caps (a window that does not halve
// the residual, a few trials beyond an element's or a section's reach), and every level polls
// for a stop request.

struct MaterialNlOptions {
  // Each station's section state determination, and each element state determination
  // (max_iterations, tol_rel, max_backtracks, eps_ref). A run lowers eps_ref where it would not
  // resolve the deformation its load makes in the elastic structure to a millionth of itself
  // (a small load, a short bar); a load of ordinary size runs with eps_ref as given.
  welv_fiber::engine::StateOptions section{400, 1e-12, 30, 1e-3};
  welv_fiber::engine::StateOptions element{100, 1e-12, 40, 1e-3};
  std::uint64_t max_iterations = 60;  // Newton iterations per substep
  double tol_rel = 1e-10;
  double tol_abs = 0.0;  // absolute floor, 0 disables it
  std::uint64_t substeps = 1;
  std::uint64_t max_backtracks = 40;  // line-search trials per iteration
  bool corotational = false;  // requests that only select their refusal
  bool staged = false;
};

// A station of a fibre bar: (xi, eps0, theta_y, theta_z, n, mz_sigma, my_sigma).
using StationRecord = std::array<double, 7>;

struct MaterialNlResults {
  std::vector<double> u_full;     // 6 per node, model node order, global axes
  std::vector<double> reactions;  // internal force minus applied load, same layout
  std::vector<std::pair<std::int64_t, std::array<double, 6>>> basic_forces;  // fibre bars
  std::vector<std::pair<std::int64_t, std::vector<StationRecord>>> section_states;
  // Per converged increment (a substep, or a part of one after a cut): the residual at its
  // start, then one entry per accepted iteration.
  std::vector<double> residual_trace;
  std::vector<std::int64_t> node_ids;
  std::uint64_t iterations = 0;
};

struct MaterialNlError {
  using Id = std::int64_t;
  struct BadOptions {
    std::string detail;
  };
  struct LoadCaseCount {
    std::uint64_t cases = 0;
  };
  struct CableElements {};
  struct CorotComposition {};
  struct StagedComposition {};
  struct UnknownBar {
    Id bar = 0;
  };
  struct DuplicateSpec {
    Id bar = 0;
  };
  struct UnsupportedBarFeature {
    Id bar = 0;
    std::string feature;
  };
  struct UnsupportedSupport {
    Id node = 0;
    std::string support;
  };
  struct UnsupportedLoad {
    std::string load;
  };
  struct FreeDofWithoutBar {
    Id node = 0;
    std::uint64_t component = 0;
  };
  struct Element {
    Id bar = 0;
    welv_elements::fiber_frame::FrameElemError error;
  };
  struct Analysis {
    welv_common::Boxed<welv_analysis::AnalysisError> error;
  };
  // The load-stepping Newton's record (nonlinear_error.hpp); its text names the last load factor
  // in equilibrium and the smallest increment tried beyond it, never a chart limit (the frame
  // bar's rotations are small) nor more substeps.
  using NotConverged = SteppingErrorCore::NotConverged;
  std::variant<BadOptions, LoadCaseCount, CableElements, CorotComposition, StagedComposition,
               UnknownBar, DuplicateSpec, UnsupportedBarFeature, UnsupportedSupport,
               UnsupportedLoad, FreeDofWithoutBar, Element, Analysis, NotConverged>
      kind;
};

[[nodiscard]] std::string to_string(const MaterialNlError& e);

// The system a run solves and the last accepted state of every element, which its fibre
// elements start from (they point into `accepted`: the record stays where it was built).
struct MaterialNlSystem {
  NonlinearSystem<welv_elements::FrameBarElement> system;
  std::vector<std::optional<welv_elements::fiber_frame::FrameEval>> accepted;  // per element
};

// What the analysis judges before the model is validated, in this order: the options, then the
// scope read from the records alone (one case, no cables, the model's fibre bars on known bars
// once each, no releases, offsets, soil or varying section on a fibre bar, rigid unrotated
// supports, nodal forces only). A caller holding an unvalidated model runs it first, so that
// these come before the model's defect.
[[nodiscard]] std::expected<void, MaterialNlError> check_material_nl_arguments(
    const welv_model::Model& model, const MaterialNlOptions& options);

// The system of the model with its fibre bars (`Model::fiber_bars`): the checks above, then the
// structure, the fibre elements, the pattern and the free DOFs without a bar.
[[nodiscard]] std::expected<std::unique_ptr<MaterialNlSystem>, MaterialNlError>
build_material_nl_system(const welv_model::ValidatedModel& model,
                         const MaterialNlOptions& options);

// The state determination at the free state `u`, element by element on this thread, into `out`
// (`full`: u scattered over every DOF). The first element that cannot take its state ends it.
[[nodiscard]] std::expected<void, MaterialNlError> determine_states(
    const MaterialNlSystem& s, std::span<const double> u, std::span<double> full,
    std::vector<welv_elements::FrameBarElement::Eval>& out);

// The converged state of the model's single load case, its fibre bars as the model keeps them;
// refuses what build_material_nl_system refuses, then what the run cannot carry.
[[nodiscard]] std::expected<MaterialNlResults, MaterialNlError> solve_material_nl(
    const welv_model::ValidatedModel& model, const MaterialNlOptions& options);

}  // namespace welv_analysis::nonlinear
