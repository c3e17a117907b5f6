#include "analysis/form_finding/uelm_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <Eigen/Core>
#include <Eigen/QR>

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

// The unknowns of the outer iteration, one per deviation: the elevation offset of every hanger
// node but the sag node, whose place holds the virtual sag, then the virtual abscissa of the sag
// node.
Eigen::VectorXd unknowns(const UelmCorrection& c, std::size_t sag_node) {
  const auto n = static_cast<Eigen::Index>(c.offsets.size());
  Eigen::VectorXd x(n + 1);
  for (Eigen::Index i = 0; i < n; ++i) x[i] = c.offsets[static_cast<std::size_t>(i)];
  x[static_cast<Eigen::Index>(sag_node)] = c.virtual_sag;
  x[n] = c.virtual_x;
  return x;
}

void set_unknowns(UelmCorrection& c, std::size_t sag_node, const Eigen::VectorXd& x) {
  const auto n = static_cast<Eigen::Index>(c.offsets.size());
  for (Eigen::Index i = 0; i < n; ++i) {
    if (i != static_cast<Eigen::Index>(sag_node)) c.offsets[static_cast<std::size_t>(i)] = x[i];
  }
  c.virtual_sag = x[static_cast<Eigen::Index>(sag_node)];
  c.virtual_x = x[n];
}

// The Jacobian of the deviations with respect to the unknowns, for Newton steps on them. The
// direct correction of the stage-1 inputs by the deviations assumes that a node rises by as much
// as its stage-1 elevation is raised; in a cable whose nodes are free to move, or under a hung
// deck, a node answers a fraction of that and its neighbours almost as much, so that fixed point
// converges only linearly, and slowly. The Jacobian is measured by a finite difference of each
// unknown (one equilibrium solve each) and kept up to date by Broyden's secant update from every
// pass; it is measured again when a pass does not lower the deviation.
class DeviationJacobian {
 public:
  void set(Eigen::MatrixXd j) { j_ = std::move(j); }

  // The change of the unknowns that cancels the deviations `d` to first order.
  Eigen::VectorXd step(const Eigen::VectorXd& d) const {
    return j_.colPivHouseholderQr().solve(-d);
  }

  // Learns from the last step: the unknowns moved by `s` and the deviations by `y`.
  void learn(const Eigen::VectorXd& s, const Eigen::VectorXd& y) {
    const double ss = s.squaredNorm();
    if (ss > 0.0) j_ += (y - j_ * s) * s.transpose() / ss;
  }

 private:
  Eigen::MatrixXd j_;
};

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

  const double scale = span_scale(work);
  const double tol = options.tol_dev_rel * scale;
  const welv_cable::CatenaryOptions& catenary = options.inner.catenary;
  auto target = stage1_with(span, std::nullopt, catenary);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::vector<double> target_z = target->node_z;
  const double sag_x = span.hanger_x[span.sag_node];
  UelmCorrection correction{std::vector<double>(n, 0.0), span.sag, sag_x};
  std::vector<double> trace;
  const std::size_t sag_pos = nodes[span.sag_node];

  // The passes change cable lengths only: their cable-statics solves share one coupled pattern
  // and its symbolic analysis.
  cables::KeptCoupling kept;
  const auto dim = static_cast<Eigen::Index>(n + 1);
  // The finite-difference step of every unknown (all are lengths): small against the span, large
  // against the equilibrium's tolerance.
  const double probe = 1e-6 * scale;
  DeviationJacobian jacobian;
  // One pass: stage 1 with the correction, its lengths in the working model, the equilibrium,
  // and the deviations (n vertical, then the sag node's horizontal) with their largest.
  struct Pass {
    UelmStage1Result stage1;
    cables::CableStaticResults state;
    std::vector<double> d;
    double max_dev = 0.0;
  };
  const auto evaluate = [&](const UelmCorrection& at) -> std::expected<Pass, FormFindingError> {
    auto stage1 = stage1_with(span, at, catenary);
    if (!stage1) return std::unexpected(std::move(stage1.error()));
    for (std::size_t j = 0; j <= n; ++j) {
      work.cable_elements[segments[j]].l0 = stage1->segment_l0[j];
    }
    auto state = cables::solve_edited_model(work, options.inner, kept);
    if (!state) return fail(E::Equilibrium{std::move(state.error())});
    const CaseResult& c = state->results.cases.front();
    Pass out{std::move(*stage1), {}, std::vector<double>(n + 1, 0.0), 0.0};
    for (std::size_t i = 0; i <= n; ++i) {
      out.d[i] = i < n ? work.nodes[nodes[i]].pos.z + c.u_full[kDofsPerNode * nodes[i] + 2] -
                             target_z[i]
                       : work.nodes[sag_pos].pos.x + c.u_full[kDofsPerNode * sag_pos] - sag_x;
      if (std::isnan(out.d[i]) || std::isnan(out.max_dev)) {
        out.max_dev = std::numeric_limits<double>::quiet_NaN();
      } else {
        out.max_dev = std::max(out.max_dev, std::abs(out.d[i]));
      }
    }
    out.state = std::move(*state);
    return out;
  };

  const auto interrupted = [] {
    return fail(E::Tangent{AnalysisError{AnalysisError::Interrupted{}}});
  };
  const auto vector_of = [&](const Pass& pass) {
    return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(pass.d.data(), dim));
  };
  // The Jacobian at the unknowns `x` of `at`, whose pass is `here`.
  const auto measure = [&](const UelmCorrection& at, const Eigen::VectorXd& x,
                           const Eigen::VectorXd& here) -> std::expected<void, FormFindingError> {
    Eigen::MatrixXd j(dim, dim);
    for (Eigen::Index k = 0; k < dim; ++k) {
      if (welv_common::interrupt_requested()) return interrupted();
      Eigen::VectorXd moved = x;
      moved[k] += probe;
      UelmCorrection probed_at = at;
      set_unknowns(probed_at, span.sag_node, moved);
      auto probed = evaluate(probed_at);
      if (!probed) return std::unexpected(std::move(probed.error()));
      j.col(k) = (vector_of(*probed) - here) / probe;
    }
    jacobian.set(std::move(j));
    return {};
  };

  if (welv_common::interrupt_requested()) return interrupted();
  auto first = evaluate(correction);
  if (!first) return std::unexpected(std::move(first.error()));
  Pass current = std::move(*first);
  trace.push_back(current.max_dev);
  std::uint64_t passes = 0;
  bool measured = false;       // the Jacobian is that measured at the current unknowns
  double previous = current.max_dev;  // the deviation before the last step
  // A step is taken whole unless it cannot be evaluated (a sag that turns negative, a segment
  // too short for its chord) or it multiplies the deviation by more than kGrowth: it is then
  // tried again with a Jacobian measured here, then halved, down to kSmallestStep. A step that
  // raises the deviation less is taken, and the Jacobian measured at its end.
  constexpr double kGrowth = 10.0;
  constexpr double kSmallestStep = 1.0 / 1024.0;
  const auto not_converged = [&] {
    return fail(E::NotConverged{options.max_iterations, current.max_dev, tol, std::move(trace)});
  };
  while (!(current.max_dev <= tol)) {
    if (passes == options.max_iterations) return not_converged();
    const Eigen::VectorXd x = unknowns(correction, span.sag_node);
    const Eigen::VectorXd d = vector_of(current);
    if (!measured && (passes == 0 || current.max_dev > previous)) {
      if (auto ok = measure(correction, x, d); !ok) return std::unexpected(std::move(ok.error()));
      measured = true;
    }
    Eigen::VectorXd step = jacobian.step(d);
    for (double fraction = 1.0;;) {
      if (welv_common::interrupt_requested()) return interrupted();
      UelmCorrection at = correction;
      set_unknowns(at, span.sag_node, x + fraction * step);
      auto trial = evaluate(at);
      if (trial) {
        ++passes;
        trace.push_back(trial->max_dev);
        if (!(trial->max_dev > kGrowth * current.max_dev)) {
          jacobian.learn(fraction * step, vector_of(*trial) - d);
          measured = false;
          previous = current.max_dev;
          correction = std::move(at);
          current = std::move(*trial);
          break;
        }
        if (passes == options.max_iterations) return not_converged();
      }
      if (!measured) {
        if (auto ok = measure(correction, x, d); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        measured = true;
        step = jacobian.step(d);
        continue;
      }
      fraction /= 2.0;
      if (fraction < kSmallestStep) {
        if (!trial) return std::unexpected(std::move(trial.error()));
        return not_converged();
      }
    }
  }
  UelmSolution out;
  out.segment_l0 = std::move(current.stage1.segment_l0);
  out.target_z = target_z;
  out.deviations = std::move(current.d);
  out.deviation_trace = std::move(trace);
  out.state = std::move(current.state);
  out.h = current.stage1.h;
  out.sag_x = sag_x;
  out.max_deviation = current.max_dev;
  out.span_scale = scale;
  out.passes = passes;
  return out;
}

}  // namespace welv_analysis::form_finding
