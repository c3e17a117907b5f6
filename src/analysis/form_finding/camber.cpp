// Deck camber: the fixed point camber -= deviation on a cambered copy of the model.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/form_finding/suspension.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "common/interrupt.hpp"
#include "common/tolerance.hpp"
#include "elements/node_dofs.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"

namespace welv_analysis::form_finding {

using welv_elements::kDofsPerNode;

namespace {

using E = SuspensionError;

}  // namespace

// The name follows the alternative the variant holds, which camber_on picks by whether the model
// has cable elements.
const char* state_kind(const CamberState& state) {
  return std::holds_alternative<cables::CableStaticResults>(state) ? "cable" : "linear";
}

// Checks run in a fixed order, options, then targets, then the load case count, and the first
// failure is the one returned. They need only the plain model, so they can run before validation.
// Whether a target's node exists and is free to move vertically is left to camber_on, which has
// the node index and the DOF numbering.
std::expected<void, SuspensionError> check_camber_arguments(const welv_model::Model& model,
                                                            std::span<const CamberTarget> targets,
                                                            const CamberOptions& options) {
  if (options.max_iterations < 1) {
    return std::unexpected(E{E::BadOptions{"max_iterations must be >= 1"}});
  }
  if (!std::isfinite(options.tol_dev_rel) || !(options.tol_dev_rel > 0.0)) {
    return std::unexpected(E{E::BadOptions{"tol_dev_rel must be finite and > 0"}});
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_dev_rel", options.tol_dev_rel)) {
    return std::unexpected(E{E::BadOptions{std::move(*fine)}});
  }
  // The cable statics' tolerance under the caller's name, whether or not the model has cables.
  if (auto fault = cables::cable_tolerance_fault(options.inner.tol_rel, "inner_tol_rel")) {
    return std::unexpected(E{E::BadOptions{std::move(*fault)}});
  }
  if (targets.empty()) return std::unexpected(E{E::NoTargets{}});
  // Quadratic scan that reports the later entry of a pair: targets on nodes 4, 7, 4 give
  // DuplicateNode{2}. With two entries for one node, the second write of its height in camber_on
  // would override the first.
  for (std::size_t k = 0; k < targets.size(); ++k) {
    for (std::size_t i = 0; i < k; ++i) {
      if (targets[i].first == targets[k].first) return std::unexpected(E{E::DuplicateNode{k}});
    }
    if (!std::isfinite(targets[k].second)) {
      return std::unexpected(E{E::BadOptions{"target value must be finite"}});
    }
  }
  // camber_on reads the displacements of the first case only, so there must be exactly one.
  if (model.load_cases.size() != 1) {
    return std::unexpected(E{E::NotOneCase{model.load_cases.size()}});
  }
  return {};
}

namespace {

// Expects arguments that check_camber_arguments has accepted. The caller's model is left
// untouched: the passes move the nodes of a clone.
std::expected<CamberResults, SuspensionError> camber_on(const welv_model::ValidatedModel& validated,
                                                        std::span<const CamberTarget> targets,
                                                        const CamberOptions& options) {
  const welv_model::Model& model = validated.model;
  std::vector<std::size_t> positions;
  {
    auto dofs = welv_assembly::DofMap::build(validated);
    if (!dofs) {
      return std::unexpected(
          E{E::TangentConsumer{AnalysisError{AnalysisError::Assembly{std::move(dofs.error())}}}});
    }
    // positions is filled in the order of targets, so one index k serves positions, z0, camber and
    // deviations alike.
    for (const auto& [id, z] : targets) {
      const auto p = welv_model::lookup(validated.index.nodes, id);
      if (!p) return std::unexpected(E{E::MissingNode{id}});
      if (!dofs->eq[kDofsPerNode * *p + 2]) return std::unexpected(E{E::BlockedTarget{id}});
      positions.push_back(*p);
    }
  }

  // The tolerance is a length: tol_dev_rel = 1e-6 on a scale of 200 accepts deviations up to 2e-4.
  const double scale = span_scale(model);
  const double tol = options.tol_dev_rel * scale;
  const std::size_t n = targets.size();
  std::vector<double> z0(n);
  for (std::size_t k = 0; k < n; ++k) z0[k] = model.nodes[positions[k]].pos.z;
  std::vector<double> camber(n, 0.0);
  std::vector<double> deviations(n, 0.0);
  std::vector<double> trace;
  welv_model::Model copy = model.clone();
  const bool cables = !model.cable_elements.empty();
  // The passes move nodes, never the structure's numbering or its cables: their cable-statics
  // solves share one coupled pattern and its symbolic analysis (made anew only if a moved node
  // turns a frame entry to exactly zero, which changes the pattern).
  cables::KeptCoupling kept;

  // pass counts the corrections already applied, so pass 0 solves the uncambered geometry. The
  // loop ends only through its returns.
  for (std::uint64_t pass = 0;; ++pass) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(
          E{E::DeadLoadFrame{pass, AnalysisError{AnalysisError::Interrupted{}}}});
    }
    // Heights are set from z0, not added to the previous pass's heights, because camber already
    // holds the accumulated correction.
    for (std::size_t k = 0; k < n; ++k) copy.nodes[positions[k]].pos.z = z0[k] + camber[k];
    CamberState state;
    const CaseResult* result = nullptr;
    if (cables) {
      auto solved = cables::solve_edited_model(copy, options.inner, kept);
      if (!solved) {
        return std::unexpected(E{E::DeadLoadEquilibrium{pass, std::move(solved.error())}});
      }
      state = std::move(*solved);
      // The pointer is taken after the move, into the storage that state now owns, and stays
      // usable until state is moved into the returned results.
      result = &std::get<cables::CableStaticResults>(state).results.cases.front();
    } else {
      auto solved = on_model(copy, no_checks, [](const welv_model::ValidatedModel& vm) {
        return solve_static(vm);
      });
      if (!solved) return std::unexpected(E{E::DeadLoadFrame{pass, std::move(solved.error())}});
      state = std::move(*solved);
      result = &std::get<StaticResults>(state).cases.front();
    }
    double max_dev = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      // Deviation is cambered height plus vertical displacement minus target. With z0 = 10, no
      // camber, a displacement of -0.3 and a target of 10 it is -0.3.
      deviations[k] =
          (z0[k] + camber[k]) + result->u_full[kDofsPerNode * positions[k] + 2] - targets[k].second;
      // A deviation that is not a number must not read as met.
      if (std::isnan(deviations[k]) || std::isnan(max_dev)) {
        // std::max(0.1, NaN) returns 0.1 and would drop the NaN, so it is set by hand; the test on
        // max_dev then keeps it through the remaining targets.
        max_dev = std::numeric_limits<double>::quiet_NaN();
      } else {
        max_dev = std::max(max_dev, std::abs(deviations[k]));
      }
    }
    trace.push_back(max_dev);
    if (max_dev <= tol) {
      return CamberResults{std::move(state), std::move(camber), std::move(deviations),
                           std::move(trace),  max_dev,          scale,
                           pass};
    }
    // Tested after convergence, so the last correction still gets its solve: max_iterations = 1
    // allows two solves and one correction.
    if (pass == options.max_iterations) {
      return std::unexpected(
          E{E::NotConverged{options.max_iterations, max_dev, tol, std::move(trace)}});
    }
    // A node that ends 0.3 too low is raised by 0.3. If it then sinks by 0.31, the next deviation
    // is -0.01 and the camber becomes 0.31. Correcting after the return above keeps the returned
    // camber the one its deviations were measured with.
    for (std::size_t k = 0; k < n; ++k) camber[k] -= deviations[k];
  }
}

}  // namespace

std::expected<CamberResults, SuspensionError> solve_deck_camber(
    const welv_model::ValidatedModel& model, std::span<const CamberTarget> targets,
    const CamberOptions& options) {
  if (auto ok = check_camber_arguments(model.model, targets, options); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return camber_on(model, targets, options);
}

}  // namespace welv_analysis::form_finding
