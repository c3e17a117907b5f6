#include "analysis/form_finding/uelm_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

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

// The Jacobian of the deviations with respect to the segment lengths, and the damped
// Gauss-Newton step on it (Levenberg-Marquardt): the change of the lengths s that minimises
// |d + J s|^2 + lambda |s|^2, which is Newton's step at lambda = 0 and a short step down the
// gradient of |d|^2 as lambda grows. Lengths and deviations are both lengths, so one lambda
// serves them all. J is measured by a finite difference of each length (one equilibrium solve
// each) and kept up to date by Broyden's secant update from every accepted pass.
class DeviationJacobian {
 public:
  void set(Eigen::MatrixXd j) { j_ = std::move(j); }

  Eigen::VectorXd step(const Eigen::VectorXd& d, double lambda) const {
    if (lambda == 0.0) return j_.colPivHouseholderQr().solve(-d);
    // The least-squares form [J; sqrt(lambda) I] s = [-d; 0] keeps J's conditioning (the normal
    // equations would square it).
    const Eigen::Index rows = j_.rows();
    const Eigen::Index cols = j_.cols();
    Eigen::MatrixXd a(rows + cols, cols);
    a << j_, std::sqrt(lambda) * Eigen::MatrixXd::Identity(cols, cols);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(rows + cols);
    b.head(rows) = -d;
    return a.colPivHouseholderQr().solve(b);
  }

  // The fall of |d|^2 the linear model promises for the change `s`.
  double promised_fall(const Eigen::VectorXd& d, const Eigen::VectorXd& s) const {
    return d.squaredNorm() - (d + j_ * s).squaredNorm();
  }

  // The largest diagonal term of J^T J: the scale of the first damping.
  double largest_curvature() const { return j_.colwise().squaredNorm().maxCoeff(); }

  // Learns from the last pass: the lengths moved by `s` and the deviations by `y`.
  void learn(const Eigen::VectorXd& s, const Eigen::VectorXd& y) {
    const double ss = s.squaredNorm();
    if (ss > 0.0) j_ += (y - j_ * s) * s.transpose() / ss;
  }

 private:
  Eigen::MatrixXd j_;
};

Eigen::VectorXd vector_of(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

}  // namespace

std::expected<UelmSolution, FormFindingError> solve_uelm(const welv_model::Model& model,
                                                         const UelmSpan& span, const UelmMap& map,
                                                         const FormFindingOptions& options) {
  if (options.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (!std::isfinite(options.tol_dev_rel) || !(options.tol_dev_rel > 0.0)) {
    return fail(E::BadOptions{"tol_dev_rel must be finite and > 0"});
  }
  if (!cables::catenary_tolerance_valid(options.inner.catenary)) {
    return fail(E::BadOptions{cables::kCatenaryToleranceRule});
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
  UelmStage1Point point{UelmCorrection{std::vector<double>(n, 0.0), span.sag, sag_x},
                        std::move(*target)};
  std::vector<double> trace;
  const std::size_t sag_pos = nodes[span.sag_node];

  // The passes change cable lengths only: their cable-statics solves share one coupled pattern
  // and its symbolic analysis.
  cables::KeptCoupling kept;
  // The finite-difference step of the lengths and of the corrections: small against the span,
  // large against the equilibrium's tolerance.
  const double probe = 1e-6 * scale;
  // The equilibrium with the segment lengths `l0`: its deviations (n vertical, then the sag
  // node's horizontal) and their largest.
  struct Pass {
    cables::CableStaticResults state;
    Eigen::VectorXd d;
    double max_dev = 0.0;
  };
  const auto equilibrium = [&](const std::vector<double>& l0) -> std::expected<Pass, E> {
    for (std::size_t j = 0; j <= n; ++j) work.cable_elements[segments[j]].l0 = l0[j];
    auto state = cables::solve_edited_model(work, options.inner, kept);
    if (!state) return fail(E::Equilibrium{std::move(state.error())});
    const CaseResult& c = state->results.cases.front();
    Pass out{{}, Eigen::VectorXd(static_cast<Eigen::Index>(n + 1)), 0.0};
    for (std::size_t i = 0; i <= n; ++i) {
      const double d = i < n ? work.nodes[nodes[i]].pos.z +
                                   c.u_full[kDofsPerNode * nodes[i] + 2] - target_z[i]
                             : work.nodes[sag_pos].pos.x + c.u_full[kDofsPerNode * sag_pos] -
                                   sag_x;
      out.d[static_cast<Eigen::Index>(i)] = d;
      if (std::isnan(d) || std::isnan(out.max_dev)) {
        out.max_dev = std::numeric_limits<double>::quiet_NaN();
      } else {
        out.max_dev = std::max(out.max_dev, std::abs(d));
      }
    }
    out.state = std::move(*state);
    return out;
  };

  const auto interrupted = [] {
    return fail(E::Tangent{AnalysisError{AnalysisError::Interrupted{}}});
  };
  DeviationJacobian jacobian;
  // The Jacobian at the lengths `l0`, whose deviations are `here`. A length a probe cannot
  // lengthen (its equilibrium fails) is shortened instead; false when neither can be solved.
  const auto measure = [&](const std::vector<double>& l0,
                           const Eigen::VectorXd& here) -> std::expected<bool, E> {
    Eigen::MatrixXd j(here.size(), here.size());
    for (std::size_t k = 0; k <= n; ++k) {
      bool probed = false;
      for (const double h : {probe, -probe}) {
        if (welv_common::interrupt_requested()) return interrupted();
        std::vector<double> moved = l0;
        moved[k] += h;
        if (auto pass = equilibrium(moved)) {
          j.col(static_cast<Eigen::Index>(k)) = (pass->d - here) / h;
          probed = true;
          break;
        }
      }
      if (!probed) {
        if (welv_common::interrupt_requested()) return interrupted();
        return false;
      }
    }
    jacobian.set(std::move(j));
    return true;
  };

  if (welv_common::interrupt_requested()) return interrupted();
  auto first = equilibrium(point.stage1.segment_l0);
  if (!first) return std::unexpected(std::move(first.error()));
  Pass current = std::move(*first);
  trace.push_back(current.max_dev);

  // The outer iteration. The deviations answer the segment lengths almost linearly, but the
  // stage-1 inputs only through the lengths, and a hanger node where the cable is nearly flat
  // changes its two segments by its slope times its offset: to first order, barely at all. A
  // Newton step on the inputs themselves is then many times too long and the next one as wrong.
  // So each pass takes its Gauss-Newton step on the lengths, then searches the stage-1 inputs
  // that give the lengths asked for (stage 1 alone, cheap: `stage1_reaching`), and solves the
  // equilibrium with the lengths they give.
  //
  // `passes` counts the accepted passes, each of which lowers |d|, the Euclidean norm of the
  // deviations; `trace` holds the largest deviation of the uncorrected pass and of each accepted
  // one. A pass is accepted when |d|^2 falls by at least kSufficientFall of what the linear model
  // promised for the lengths reached. A refused step, one whose lengths the stage-1 inputs cannot
  // give (the lengths reached promise no fall), or one whose geometry cannot be evaluated (its
  // equilibrium fails: not an answer, not the caller's error) is tried again on a Jacobian
  // measured here if the one in hand was updated, else with the damping raised (Nielsen's rule:
  // 2, 4, 8, ... times on successive refusals), which shortens it. The iteration ends, refused
  // with its trace, when the accepted passes reach the cap or when the step on a measured
  // Jacobian has shrunk below kSmallestStep of the tolerance: no step that lowers |d| is left.
  std::uint64_t passes = 0;
  bool measured = false;  // the Jacobian is that measured at the current lengths
  double lambda = 0.0;    // the damping: Newton's step until one is refused
  double rise = 2.0;      // the factor of the next rise of lambda
  constexpr double kSufficientFall = 1e-4;
  constexpr double kFirstDamping = 1e-3;  // of J^T J's largest diagonal term
  constexpr double kSmallestStep = 1e-3;
  // The lengths asked of stage 1 are met to this fraction of the tolerance.
  constexpr double kReach = 1e-3;
  const auto not_converged = [&] {
    return fail(E::NotConverged{passes, current.max_dev, tol, std::move(trace)});
  };
  while (!(current.max_dev <= tol)) {
    if (passes == options.max_iterations) return not_converged();
    const Eigen::VectorXd l0 = vector_of(point.stage1.segment_l0);
    if (passes == 0 && !measured) {
      auto ok = measure(point.stage1.segment_l0, current.d);
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (!*ok) return not_converged();
      measured = true;
    }
    for (;;) {
      if (welv_common::interrupt_requested()) return interrupted();
      const Eigen::VectorXd step = jacobian.step(current.d, lambda);
      const bool tiny = !(step.norm() >= kSmallestStep * tol);  // NaN too
      if (!tiny) {
        std::vector<double> wanted(n + 1);
        Eigen::Map<Eigen::VectorXd>(wanted.data(), step.size()) = l0 + step;
        UelmStage1Point reached =
            stage1_reaching(span, point, wanted, kReach * tol, probe, catenary);
        const Eigen::VectorXd moved = vector_of(reached.stage1.segment_l0) - l0;
        const double promised = jacobian.promised_fall(current.d, moved);
        if (promised > 0.0) {
          auto pass = equilibrium(reached.stage1.segment_l0);
          if (pass) {
            const double fall = current.d.squaredNorm() - pass->d.squaredNorm();
            if (fall > 0.0 && fall >= kSufficientFall * promised) {
              jacobian.learn(moved, pass->d - current.d);
              measured = false;
              // Nielsen's rule: the less damping the better the model foretold the fall.
              lambda *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * fall / promised - 1.0, 3.0));
              rise = 2.0;
              ++passes;
              trace.push_back(pass->max_dev);
              point = std::move(reached);
              current = std::move(*pass);
              break;
            }
          } else if (welv_common::interrupt_requested()) {
            return interrupted();
          }
        }
      }
      if (!measured) {
        auto ok = measure(point.stage1.segment_l0, current.d);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (!*ok) return not_converged();
        measured = true;
        continue;
      }
      if (tiny) return not_converged();
      if (lambda == 0.0) {
        const double curvature = jacobian.largest_curvature();
        // A Jacobian without a finite non-zero term gives no direction to shorten along.
        if (!(curvature > 0.0 && std::isfinite(curvature))) return not_converged();
        lambda = kFirstDamping * curvature;
      } else {
        lambda *= rise;
      }
      rise *= 2.0;
    }
  }
  UelmSolution out;
  out.segment_l0 = std::move(point.stage1.segment_l0);
  out.target_z = target_z;
  out.deviations.assign(current.d.begin(), current.d.end());
  out.deviation_trace = std::move(trace);
  out.state = std::move(current.state);
  out.h = point.stage1.h;
  out.sag_x = sag_x;
  out.max_deviation = current.max_dev;
  out.span_scale = scale;
  out.passes = passes;
  return out;
}

}  // namespace welv_analysis::form_finding
