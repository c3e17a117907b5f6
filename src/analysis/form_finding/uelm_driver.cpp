#include "analysis/form_finding/uelm_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include <Eigen/Core>
#include <Eigen/QR>

#include "analysis/base/analysis_error.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/form_finding/suspension.hpp"
#include "common/free_memory.hpp"
#include "common/interrupt.hpp"
#include "common/tolerance.hpp"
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

Eigen::VectorXd vector_of(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// The changes s that minimise |r + G s|^2 + mu |s|^2 for one G and mu and any r: the
// Gauss-Newton step at mu = 0 and a short step down the gradient of |r|^2 as mu grows. The
// least-squares form [G; sqrt(mu) I] s = [-r; 0], factored once, keeps G's conditioning (the
// normal equations would square it).
class DampedLeastSquares {
 public:
  DampedLeastSquares(const Eigen::MatrixXd& g, double mu) : rows_(g.rows()) {
    if (mu == 0.0) {
      qr_.compute(g);
    } else {
      Eigen::MatrixXd a(g.rows() + g.cols(), g.cols());
      a << g, std::sqrt(mu) * Eigen::MatrixXd::Identity(g.cols(), g.cols());
      qr_.compute(a);
    }
  }

  Eigen::VectorXd step(const Eigen::VectorXd& r) const {
    Eigen::VectorXd b = Eigen::VectorXd::Zero(qr_.rows());
    b.head(rows_) = -r;
    return qr_.solve(b);
  }

 private:
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr_;
  Eigen::Index rows_;
};

// Levenberg-Marquardt's damping between trials (Nielsen's rule): after an accepted trial that
// gained `gain` of the fall its linear model promised, the less damping the better the model
// foretold it; after a refused one, 2, 4, 8, ... times more on successive refusals, starting
// from kFirst of G^T G's largest diagonal term.
struct Damping {
  double mu = 0.0;    // Gauss-Newton's step until one is refused
  double rise = 2.0;  // the factor of the next rise

  void accepted(double gain) {
    mu *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * gain - 1.0, 3.0));
    rise = 2.0;
  }
  // False when G gives no direction to shorten along (no finite non-zero term).
  bool refused(const Eigen::MatrixXd& g) {
    if (mu == 0.0) {
      constexpr double kFirst = 1e-3;
      const double curvature = g.colwise().squaredNorm().maxCoeff();
      if (!(curvature > 0.0 && std::isfinite(curvature))) return false;
      mu = kFirst * curvature;
    } else {
      mu *= rise;
    }
    rise *= 2.0;
    return true;
  }
};

// A trial is accepted when the squared norm it lowers falls by at least this fraction of what
// the linear model promised.
constexpr double kSufficientFall = 1e-4;

// The stage-1 inputs, searched from `from` by stage 1 alone, whose segment lengths l minimise
//   phi(l) = |d + J_D (l - l_from)|^2 + lambda |l - l_from|^2:
// the deviations that J_D, their Jacobian with respect to the lengths, foresees, the change of
// the lengths damped by lambda.
//
// A hanger node where the cable is nearly flat changes its two segments by its slope times its
// offset: to first order barely at all, at second order only by lengthening them. So the lengths
// that would zero the foreseen deviations may lie beyond every stage-1 input, and a search of
// those lengths then ends wherever it stalls, which the last bits of its start decide. Minimising
// phi itself finds the inputs that come nearest to what the deviations need, and its answer
// moves continuously with d and J_D. The valley of phi is long and curved (J_D has directions
// the deviations barely see, and the curvature of the lengths is that of the flat nodes), so the
// steps are Levenberg-Marquardt's with geodesic acceleration: each bends along the valley by the
// second derivative of the residual along it, measured by one more stage-1 evaluation, and a
// step that would bend by more than kMostBend of its length is shortened instead. J_L, the
// lengths' Jacobian with respect to the corrections, is measured afresh at every point reached.
// The search stops when a step promises to lower phi by less than `settled` squared (`settled`
// is a length) or by less than kSettledPart of phi, after kSteps steps, when no shorter step
// lowers phi, or when a stop is asked for.
UelmStage1Point nearest_reachable(const UelmSpan& span, UelmStage1Point from,
                                  const Eigen::VectorXd& d, const Eigen::MatrixXd& j_d,
                                  double lambda, double settled, double probe,
                                  const welv_cable::CatenaryOptions& options) {
  constexpr int kSteps = 100;
  constexpr int kRises = 30;
  constexpr double kSettledPart = 1e-12;
  constexpr double kBendProbe = 0.1;  // of the step, for the second derivative along it
  constexpr double kMostBend = 0.75;
  const auto dim = static_cast<Eigen::Index>(d.size());
  const Eigen::VectorXd l_from = vector_of(from.stage1.segment_l0);
  const double root_lambda = std::sqrt(lambda);
  // r = [d + J_D (l - l_from); sqrt(lambda) (l - l_from)], nullopt where stage 1 refuses.
  const auto residual_at =
      [&](const UelmCorrection& c) -> std::optional<std::pair<Eigen::VectorXd, UelmStage1Result>> {
    auto stage1 = stage1_with(span, c, options);
    if (!stage1) return std::nullopt;
    const Eigen::VectorXd moved = vector_of(stage1->segment_l0) - l_from;
    Eigen::VectorXd r(2 * dim);
    r << d + j_d * moved, root_lambda * moved;
    return std::pair{std::move(r), std::move(*stage1)};
  };
  const auto moved_by = [&](const Eigen::VectorXd& s) {
    return corrected_by(from.correction, span.sag_node,
                        std::span<const double>(s.data(), static_cast<std::size_t>(s.size())));
  };
  Eigen::VectorXd r(2 * dim);
  r << d, Eigen::VectorXd::Zero(dim);
  double phi = r.squaredNorm();
  Damping damping;
  for (int k = 0; k < kSteps && !welv_common::interrupt_requested(); ++k) {
    const auto jl = stage1_lengths_jacobian(span, from, probe, options);
    if (!jl) break;
    const Eigen::Map<const Eigen::MatrixXd> j_l(jl->data(), dim, dim);
    Eigen::MatrixXd g(2 * dim, dim);
    g << j_d * j_l, root_lambda * j_l;
    bool stepped = false;
    for (int rises = 0; rises <= kRises && !stepped && !welv_common::interrupt_requested();
         ++rises) {
      const DampedLeastSquares solver(g, damping.mu);
      const Eigen::VectorXd v = solver.step(r);
      const double promised = phi - (r + g * v).squaredNorm();
      if (!(promised > std::max(settled * settled, kSettledPart * phi))) return from;  // NaN too
      std::optional<UelmCorrection> c;
      if (const auto bent = residual_at(moved_by(kBendProbe * v))) {
        const Eigen::VectorXd r_vv =
            (2.0 / kBendProbe) * ((bent->first - r) / kBendProbe - g * v);
        const Eigen::VectorXd a = solver.step(r_vv);
        if (2.0 * a.norm() <= kMostBend * v.norm()) c = moved_by(v + 0.5 * a);
      }
      if (c) {
        if (auto trial = residual_at(*c)) {
          const double fall = phi - trial->first.squaredNorm();
          if (fall > 0.0 && fall >= kSufficientFall * promised) {
            damping.accepted(fall / promised);
            from = UelmStage1Point{std::move(*c), std::move(trial->second)};
            r = std::move(trial->first);
            phi = r.squaredNorm();
            stepped = true;
            continue;
          }
        }
      }
      if (!damping.refused(g)) return from;
    }
    if (!stepped) break;
  }
  return from;
}

}  // namespace

std::expected<UelmSolution, FormFindingError> solve_uelm(const welv_model::Model& model,
                                                         const UelmSpan& span, const UelmMap& map,
                                                         const FormFindingOptions& options) {
  if (options.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (!std::isfinite(options.tol_dev_rel) || !(options.tol_dev_rel > 0.0)) {
    return fail(E::BadOptions{"tol_dev_rel must be finite and > 0"});
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_dev_rel", options.tol_dev_rel)) {
    return fail(E::BadOptions{std::move(*fine)});
  }
  // The equilibrium's tolerances, under the names the caller gave them.
  if (auto fault = cables::cable_tolerance_fault(options.inner.tol_rel, "inner_tol_rel")) {
    return fail(E::BadOptions{std::move(*fault)});
  }
  if (auto fault = cables::catenary_tolerance_fault(options.inner.catenary)) {
    return fail(E::BadOptions{std::move(*fault)});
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
  Eigen::MatrixXd j_d;  // J_D: the deviations' Jacobian with respect to the lengths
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
    j_d = std::move(j);
    return true;
  };

  // The dense work is sized by the hanger count alone, which nothing else bounds: J_D, the one
  // a measure builds beside it, and in the search of the stage-1 inputs J_L (the matrix and its
  // copy), G (two blocks) and the damped least-squares system with its QR (three blocks each),
  // all (n + 1) x (n + 1). A span too large for them is refused before the first is made.
  {
    constexpr double kDenseMatrices = 10.0;
    const auto order = static_cast<double>(n + 1);
    const double needed = kDenseMatrices * 8.0 * order * order;
    const std::optional<std::uint64_t> available = welv_common::available_memory();
    if (available && needed > static_cast<double>(*available)) {
      return fail(E::DenseMemory{n, needed, static_cast<double>(*available)});
    }
  }
  if (welv_common::interrupt_requested()) return interrupted();
  auto first = equilibrium(point.stage1.segment_l0);
  if (!first) return std::unexpected(std::move(first.error()));
  Pass current = std::move(*first);
  trace.push_back(current.max_dev);

  // The outer iteration, Levenberg-Marquardt on the segment lengths: the deviations answer them
  // almost linearly, through J_D, measured by a finite difference of each length (one
  // equilibrium solve each) and kept up to date by Broyden's secant update from every accepted
  // pass. The stage-1 inputs give the lengths (`nearest_reachable`), and the equilibrium is
  // solved with the lengths they give.
  //
  // `passes` counts the accepted passes, each of which lowers |d|, the Euclidean norm of the
  // deviations; `trace` holds the largest deviation of the uncorrected pass and of each accepted
  // one. A pass is accepted when |d|^2 falls by at least kSufficientFall of what the linear model
  // promised for the lengths reached. A refused step, or one whose geometry cannot be evaluated
  // (its equilibrium fails: not an answer, not the caller's error), is tried again on a J_D
  // measured here if the one in hand was updated, else with the damping of the lengths' change
  // raised, which shortens it. The iteration ends, refused with its trace, when the accepted
  // passes reach the cap or when the step on a measured J_D promises to lower |d| by less than
  // kSmallestStep of the tolerance: no step is left that could change the outcome, and the
  // passes that the rounding of the deviations would still accept at a floor above the
  // tolerance are not taken.
  std::uint64_t passes = 0;
  bool measured = false;  // J_D is that measured at the current lengths
  Damping damping;
  constexpr double kSmallestStep = 1e-3;
  // The search of the stage-1 inputs settles the foreseen deviations to this fraction of the
  // tolerance.
  constexpr double kSettled = 1e-3;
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
      UelmStage1Point reached = nearest_reachable(span, point, current.d, j_d, damping.mu,
                                                  kSettled * tol, probe, catenary);
      if (welv_common::interrupt_requested()) return interrupted();
      const Eigen::VectorXd moved = vector_of(reached.stage1.segment_l0) - l0;
      const Eigen::VectorXd foreseen = current.d + j_d * moved;
      const double promised = current.d.squaredNorm() - foreseen.squaredNorm();
      const bool tiny = !(current.d.norm() - foreseen.norm() >= kSmallestStep * tol);  // NaN too
      if (!tiny) {
        auto pass = equilibrium(reached.stage1.segment_l0);
        if (pass) {
          const double fall = current.d.squaredNorm() - pass->d.squaredNorm();
          if (fall > 0.0 && fall >= kSufficientFall * promised) {
            // Broyden: J_D learns how the deviations answered the lengths' move.
            j_d += (pass->d - current.d - j_d * moved) * moved.transpose() / moved.squaredNorm();
            measured = false;
            damping.accepted(fall / promised);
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
      if (!measured) {
        auto ok = measure(point.stage1.segment_l0, current.d);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (!*ok) return not_converged();
        measured = true;
        continue;
      }
      if (tiny || !damping.refused(j_d)) return not_converged();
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
