#include "analysis/form_finding/uelm_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/base/analysis_error.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/form_finding/suspension.hpp"
#include "common/interrupt.hpp"
#include "elements/node_dofs.hpp"
#include "model/cable_element.hpp"
#include "model/node.hpp"

namespace welv_analysis::form_finding {

using welv_elements::kDofsPerNode;

namespace {

using E = FormFindingError;

std::unexpected<FormFindingError> fail(E::Kind kind) { return std::unexpected(E{std::move(kind)}); }

std::unexpected<FormFindingError> layout(std::string message) {
  return fail(E::BadUelmLayout{std::move(message)});
}

}  // namespace

std::expected<UelmSolution, FormFindingError> solve_uelm(const welv_model::Model& model,
                                                         const UelmSpan& span, const UelmMap& map,
                                                         const FormFindingOptions& options) {
  if (options.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (!std::isfinite(options.tol_dev_rel) || !(options.tol_dev_rel > 0.0)) {
    return fail(E::BadOptions{"tol_dev_rel must be finite and > 0"});
  }
  const std::size_t n = span.hanger_x.size();
  if (map.segment_cables.size() != n + 1) {
    return layout("segment_cables must have hanger_x.len() + 1 entries");
  }
  if (map.cable_nodes.size() != n) return layout("cable_nodes must have hanger_x.len() entries");

  welv_model::Model work = model.clone();
  std::vector<std::size_t> segments;
  segments.reserve(n + 1);
  for (const std::int64_t id : map.segment_cables) {
    const auto& cables = work.cable_elements;
    const auto it = std::find_if(cables.begin(), cables.end(),
                                 [&](const welv_model::CableElement& c) { return c.id == id; });
    if (it == cables.end()) return fail(E::MissingCable{id});
    const auto position = static_cast<std::size_t>(it - cables.begin());
    if (std::find(segments.begin(), segments.end(), position) != segments.end()) {
      return layout("duplicate cable id in segment_cables");
    }
    segments.push_back(position);
  }
  std::vector<std::size_t> nodes;
  nodes.reserve(n);
  for (const std::int64_t id : map.cable_nodes) {
    const auto it = std::find_if(work.nodes.begin(), work.nodes.end(),
                                 [&](const welv_model::Node& nd) { return nd.id == id; });
    if (it == work.nodes.end()) return fail(E::MissingNode{id});
    // Exactly 0: -0 passes, the smallest offset does not.
    if (it->pos.y != 0.0) {
      return layout(
          "UELM span must lie in the global X-Z plane (y = 0); use solve_initial_state for "
          "spatial problems");
    }
    nodes.push_back(static_cast<std::size_t>(it - work.nodes.begin()));
  }

  const double scale = suspension::span_scale(work);
  const double tol = options.tol_dev_rel * scale;
  const welv_cable::kernel::CatenaryOptions& catenary = options.inner.catenary;
  auto target = stage1_with(span, std::nullopt, catenary);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::vector<double> target_z = target->node_z;
  const double sag_x = span.hanger_x[span.sag_node];
  UelmCorrection correction{std::vector<double>(n, 0.0), span.sag, sag_x};
  std::vector<double> trace;
  const std::size_t sag_pos = nodes[span.sag_node];

  // The passes change cable lengths only: their cable-statics solves share one coupled pattern
  // and its symbolic analysis.
  cable_static::KeptCoupling kept;
  for (std::uint64_t passes = 0;; ++passes) {
    if (welv_common::interrupt_requested()) {
      return fail(E::Tangent{AnalysisError{AnalysisError::Interrupted{}}});
    }
    auto stage1 = stage1_with(span, correction, catenary);
    if (!stage1) return std::unexpected(std::move(stage1.error()));
    for (std::size_t j = 0; j <= n; ++j) {
      work.cable_elements[segments[j]].l0 = stage1->segment_l0[j];
    }
    auto state = cable_static::solve_edited_model(work, options.inner, kept);
    if (!state) return fail(E::Equilibrium{std::move(state.error())});
    const CaseResult& c = state->results.cases.front();
    std::vector<double> d(n + 1, 0.0);
    double max_dev = 0.0;
    for (std::size_t i = 0; i <= n; ++i) {
      d[i] = i < n ? work.nodes[nodes[i]].pos.z + c.u_full[kDofsPerNode * nodes[i] + 2] -
                         target_z[i]
                   : work.nodes[sag_pos].pos.x + c.u_full[kDofsPerNode * sag_pos] - sag_x;
      if (std::isnan(d[i]) || std::isnan(max_dev)) {
        max_dev = std::numeric_limits<double>::quiet_NaN();
      } else {
        max_dev = std::max(max_dev, std::abs(d[i]));
      }
    }
    trace.push_back(max_dev);
    if (max_dev <= tol) {
      UelmSolution out;
      out.segment_l0 = std::move(stage1->segment_l0);
      out.target_z = target_z;
      out.deviations = std::move(d);
      out.deviation_trace = std::move(trace);
      out.state = std::move(*state);
      out.h = stage1->h;
      out.sag_x = sag_x;
      out.max_deviation = max_dev;
      out.span_scale = scale;
      out.passes = passes;
      return out;
    }
    if (passes == options.max_iterations) {
      return fail(E::NotConverged{options.max_iterations, max_dev, tol, std::move(trace)});
    }
    // A node that ends too low raises its stage-1 elevation; at the sag node the virtual sag
    // shrinks instead (H grows), its offset untouched.
    for (std::size_t i = 0; i < n; ++i) {
      if (i == span.sag_node) {
        correction.virtual_sag += d[i];
      } else {
        correction.offsets[i] -= d[i];
      }
    }
    correction.virtual_x -= d[n];
  }
}

}  // namespace welv_analysis::form_finding
