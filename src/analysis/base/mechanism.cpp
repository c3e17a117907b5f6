#include "analysis/base/mechanism.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/conjugate_refinement.hpp"
#include "common/number_text.hpp"
#include "solver/cholesky.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

namespace {

using welv_common::Num;

welv_solver::SolveError mechanism(double share, std::uint64_t equation, bool held_by_springs) {
  welv_solver::SolveError e{
      welv_solver::SolveError::Kind::Mechanism,
      held_by_springs
          ? fmt::format("a load on every free DOF meets a stiffness of {:.2e} of the diagonal "
                        "stiffness it moves, below {:.0e}, held only by elastic supports far "
                        "softer than the structure; support the DOF it moves most or give its "
                        "springs a realistic stiffness",
                        Num{share}, Num{kMechanismStiffnessShare})
          : fmt::format("a load on every free DOF meets a stiffness of {:.2e} of the diagonal "
                        "stiffness it moves, below {:.0e}: a mechanism that rounding lets "
                        "factor; support or connect the DOF it moves most",
                        Num{share}, Num{kMechanismStiffnessShare})};
  e.equation = equation;
  return e;
}

// The square roots of the diagonal of `a`: the scale of each DOF in the model's units. An
// indefinite tangent may hold a negative diagonal entry (its size counts), or a zero one (scale 1).
std::vector<double> diagonal_scale(const welv_solver::CscMatrix& a) {
  std::vector<double> w = welv_solver::csc_diagonal(a);
  for (double& v : w) {
    const double d = std::abs(v);
    v = d > 0.0 && std::isfinite(d) ? std::sqrt(d) : 1.0;
  }
  return w;
}

// The probe's load: on DOF i, w_i times 1 plus the fractional part of i times the golden ratio
// (entries in [1, 2), no two alike, so that no symmetry of the model leaves a mechanism without a
// share of the load).
std::vector<double> probe_load(std::span<const double> w) {
  std::vector<double> f(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    f[i] = (1.0 + std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0)) * w[i];
  }
  return f;
}

// The share of a displacement v under the load f, DOF scales w (probe_factor): f.v = v.K.v
// against the diagonal stiffness v moves; -1 when nothing moved. `equation`, when given,
// receives the DOF it moves most.
double share_of(std::span<const double> f, std::span<const double> w, std::span<const double> v,
                std::uint64_t* equation) {
  double energy = 0.0;  // f.v = v.K.v
  double moved = 0.0;   // sum of A_ii v_i^2
  double most = 0.0;    // max of A_ii v_i^2
  for (std::size_t i = 0; i < v.size(); ++i) {
    energy += f[i] * v[i];
    const double share = (w[i] * v[i]) * (w[i] * v[i]);
    moved += share;
    if (share > most) {
      most = share;
      if (equation != nullptr) *equation = i;
    }
  }
  // A tangent that is not positive definite may give f.v of either sign; only its size is set
  // against the diagonal stiffness. Terms beyond the range of doubles give no finite measure.
  return most == 0.0 ? -1.0 : std::abs(energy) / (std::sqrt(moved) * std::sqrt(most));
}

// Refines `x`, the probe's displacement under `f`, against the structure's own residual by
// conjugate gradients, and takes its share and accuracy from that: the refined displacement is
// the structure's, and so its share, where the plain one carries the rounding of the system of
// units it was solved in (30 % apart from one to another on a cantilever of 8,000 elements; a
// tenth where a plain solve kept no digit). Conjugate gradients converge where the factor's
// steps would not (conjugate_refinement.hpp), and never diverge: the contraction is 0 but where
// the plain solve was not finite.
void refine_share(const welv_solver::SparseFactor& factor, const ProbeResidual& residual,
                  std::span<const double> w, std::span<const double> f, std::vector<double>& x,
                  FactorProbe& out) {
  const ConjugateRefinement cg = refine_by_conjugate_gradients(factor, residual, w, f, x,
                                                               {kProbeRefinement, kProbeSteps});
  out.accuracy = std::isfinite(cg.first) ? cg.first : 1.0;
  out.contraction = std::isfinite(cg.first) ? 0.0 : 1.0;
  if (const double s = share_of(f, w, x, nullptr); s >= 0.0 && std::isfinite(s)) out.share = s;
  if (out.share < kMechanismStiffnessShare) out.displacement = x;
}

// The norm sqrt(sum w_i^2 v_i^2).
double weighted_norm(std::span<const double> w, std::span<const double> v) {
  double s = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) s += (w[i] * v[i]) * (w[i] * v[i]);
  return std::sqrt(s);
}

}  // namespace

FactorProbe probe_factor(const welv_solver::SparseFactor& factor,
                         const welv_solver::CscMatrix& a, const ProbeResidual& residual) {
  const auto residual_of = [&](std::span<const double> u, std::span<const double> f,
                               std::span<double> r) {
    if (residual) {
      residual(u, f, r);
    } else {
      welv_solver::compensated_residual(a, u, f, r);
    }
  };
  const std::size_t n = a.ncols;
  FactorProbe out;
  if (n == 0) return out;
  const std::vector<double> w = diagonal_scale(a);
  const std::vector<double> f = probe_load(w);
  std::vector<double> x = f;
  welv_solver::solve_in_place(
      factor, Eigen::Map<Eigen::MatrixXd>(x.data(), static_cast<Eigen::Index>(n), 1));
  // A solution the factor could not keep finite: a mechanism overflowed it.
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      out.share = 0.0;
      out.accuracy = 1.0;
      out.contraction = 1.0;
      out.equation = i;
      return out;
    }
  }
  const double plain = share_of(f, w, x, &out.equation);
  if (plain < 0.0) return out;  // nothing moved: no stiffness to judge
  out.share = plain;
  // A share this large leaves a plain solve all but a few digits (below): it is not refined.
  if (out.share >= kShareOfAPlainSolve) return out;
  if (residual) {
    // Below the threshold the caller refines it once it knows the structure holds
    // (refine_probe): along a mechanism the refinement would only wander.
    if (out.share < kMechanismStiffnessShare) {
      std::vector<double> d(n);
      residual(x, f, d);
      welv_solver::solve_in_place(
          factor, Eigen::Map<Eigen::MatrixXd>(d.data(), static_cast<Eigen::Index>(n), 1));
      const double error = weighted_norm(w, d) / weighted_norm(w, x);
      out.accuracy = std::isfinite(error) ? error : 1.0;
      out.displacement = std::move(x);
      return out;
    }
    refine_share(factor, residual, w, f, x, out);
    return out;
  }
  // One refinement step, its residual summed in twice the precision: the correction is the error
  // of the plain solve.
  std::vector<double> d(n);
  residual_of(x, f, d);
  welv_solver::solve_in_place(
      factor, Eigen::Map<Eigen::MatrixXd>(d.data(), static_cast<Eigen::Index>(n), 1));
  const double size_d = weighted_norm(w, d);
  const double error = size_d / weighted_norm(w, x);
  out.accuracy = std::isfinite(error) ? error : 1.0;
  if (residual && out.accuracy < kNoConvergence) {
    // Against the structure's own residual the refined displacement is the structure's to the
    // square of that error: its share is the structure's, where the plain one carries the
    // rounding of the system of units it was solved in (30 % apart from one to another on a
    // cantilever of 8,000 elements).
    std::vector<double> refined(x);
    for (std::size_t i = 0; i < n; ++i) refined[i] += d[i];
    if (const double s = share_of(f, w, refined, nullptr); s >= 0.0 && std::isfinite(s)) {
      out.share = s;
    }
  }
  if (!(out.share < kMechanismStiffnessShare)) return out;
  // A candidate for refusal: a second step tells whether refinement converges at all. Along a
  // mechanism it does not (the rounding that made the factor's pivot there makes its
  // correction again), while a structure that is only stiff in a wide spread converges by about
  // the first correction's ratio at each step.
  for (std::size_t i = 0; i < n; ++i) x[i] += d[i];
  residual_of(x, f, d);
  welv_solver::solve_in_place(
      factor, Eigen::Map<Eigen::MatrixXd>(d.data(), static_cast<Eigen::Index>(n), 1));
  const double contraction = weighted_norm(w, d) / size_d;
  out.contraction = std::isfinite(contraction) ? contraction : 1.0;
  if (residual && out.contraction < kNoConvergence) {
    // A few more steps while they shrink, so that the share taken is the structure's to well
    // within a percent even where a plain solve keeps less than one digit.
    double last = weighted_norm(w, d);
    for (int step = 0; step < 6 && last > 1e-4 * weighted_norm(w, x); ++step) {
      for (std::size_t i = 0; i < n; ++i) x[i] += d[i];
      residual_of(x, f, d);
      welv_solver::solve_in_place(
          factor, Eigen::Map<Eigen::MatrixXd>(d.data(), static_cast<Eigen::Index>(n), 1));
      const double next = weighted_norm(w, d);
      if (!(next < last)) break;
      last = next;
    }
    if (const double s = share_of(f, w, x, nullptr); s >= 0.0 && std::isfinite(s)) out.share = s;
  }
  out.displacement = std::move(x);
  return out;
}

std::expected<void, welv_solver::SolveError> refusal_of(const FactorProbe& probe,
                                                        bool held_by_springs) {
  if (!(probe.share < kMechanismStiffnessShare)) return {};
  const bool singular =
      probe.contraction >= kNoConvergence || probe.accuracy >= kNoConvergence ||
      (probe.share < kMechanismShareFloor && probe.accuracy >= kDigitsOfAStructure);
  if (held_by_springs) return std::unexpected(mechanism(probe.share, probe.equation, true));
  if (!singular) return {};
  if (probe.share < kMechanismShareFloor) {
    return std::unexpected(mechanism(probe.share, probe.equation, false));
  }
  // Singular to working precision, with a share a mechanism's rounding seldom leaves: a
  // structure whose stiffnesses spread wider than doubles resolve, the orders of 1/t.
  welv_solver::SolveError e{
      welv_solver::SolveError::Kind::Unresolvable,
      fmt::format("a load on every free DOF meets a stiffness of {:.2e} of the diagonal "
                  "stiffness it moves, below {:.0e}: the structure's stiffnesses span about {} "
                  "orders of magnitude, and a solve of it does not settle under refinement; "
                  "mesh slender members with fewer, longer elements, give a rigid end offset "
                  "instead of a very stiff bar, and give springs a realistic stiffness",
                  Num{probe.share}, Num{kMechanismStiffnessShare},
                  static_cast<int>(std::lround(-std::log10(probe.share))))};
  e.equation = probe.equation;
  return std::unexpected(std::move(e));
}

void refine_probe(const welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& a,
                  const ProbeResidual& residual, FactorProbe& probe) {
  if (probe.displacement.empty()) return;
  const std::vector<double> w = diagonal_scale(a);
  const std::vector<double> f = probe_load(w);
  std::vector<double> x = std::move(probe.displacement);
  probe.displacement.clear();
  refine_share(factor, residual, w, f, x, probe);
}

double plain_solve_error_bound(double share) {
  return kErrorPerShare * std::numeric_limits<double>::epsilon() / share;
}

std::expected<void, welv_solver::SolveError> refuse_mechanism(welv_solver::SparseFactor& factor,
                                                              const welv_solver::CscMatrix& a) {
  const FactorProbe probe = probe_factor(factor, a);
  factor.probed_accuracy = probe.accuracy;
  return refusal_of(probe);
}

}  // namespace welv_analysis
