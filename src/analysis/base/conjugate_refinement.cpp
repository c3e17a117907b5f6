#include "analysis/base/conjugate_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Core>

#include "common/interrupt.hpp"
#include "solver/factor.hpp"

namespace welv_analysis {

namespace {

// sqrt(sum (w_i v_i)^2).
double scaled(std::span<const double> w, std::span<const double> v) {
  double s = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) s += (w[i] * v[i]) * (w[i] * v[i]);
  return std::sqrt(s);
}

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

void solve(const welv_solver::SparseFactor& factor, std::vector<double>& v) {
  welv_solver::solve_in_place(
      factor, Eigen::Map<Eigen::MatrixXd>(v.data(), static_cast<Eigen::Index>(v.size()), 1));
}

bool finite(std::span<const double> v) {
  for (const double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

// A residual updated step by step is taken again from the answer once the steps have shrunk its
// preconditioned size this much: beyond, the rounding of its updates would weigh on it.
constexpr double kFreshResidual = 1e-3;

// A residual taken again from the answer that is more than this many times what the updates
// made of it: the updates have drifted from it.
constexpr double kDrift = 2.0;

// Steps without a smaller one after which the steps have stopped shrinking: with a poor factor
// the steps of conjugate gradients grow and shrink again for some (measured: up to 4 on a chain
// whose factor's own steps diverge) before they fall for good.
constexpr int kStalledSteps = 10;

}  // namespace

ConjugateRefinement refine_by_conjugate_gradients(const welv_solver::SparseFactor& factor,
                                                  const AccurateResidual& residual,
                                                  std::span<const double> motion,
                                                  std::span<const double> f, std::span<double> u,
                                                  const RefinementGoal& goal) {
  const std::size_t n = u.size();
  ConjugateRefinement out;
  const std::vector<double> zero(n, 0.0);
  std::vector<double> r(n);
  std::vector<double> z(n);
  std::vector<double> p(n);
  std::vector<double> q(n);
  // The residual from the answer, its preconditioned direction.
  residual(u, f, r);
  z = r;
  solve(factor, z);
  p = z;
  double rz = dot(r, z);
  double fresh = scaled(motion, z);  // the preconditioned residual's size when last taken
  const double size_u = scaled(motion, u);
  out.first = size_u > 0.0 ? fresh / size_u : (fresh > 0.0 ? HUGE_VAL : 0.0);
  out.last = out.first;
  if (!std::isfinite(out.first)) return out;
  // Each step leaves of the error about what the first correction is of the answer (the
  // factor's error as a solver): what a step of a given size leaves is that size times it.
  const double contraction = std::min(out.first, 1.0);
  if (fresh == 0.0 || out.first * contraction <= goal.tolerance) {
    // One correction leaves no more than the goal: taken, as a step of the factor.
    for (std::size_t i = 0; i < n; ++i) u[i] += z[i];
    out.converged = true;
    return out;
  }
  // The answer after the smallest step so far: where rounding stops the steps from shrinking,
  // the last ones wander about it, and it is the one kept.
  std::vector<double> best(u.begin(), u.end());
  double smallest = out.first;
  int since_smallest = 0;
  for (int step = 0; step < goal.max_steps; ++step) {
    // A stop request ends the refinement where it stands.
    if (welv_common::interrupt_requested()) break;
    // q = K p, in twice the precision.
    residual(p, zero, q);
    for (double& v : q) v = -v;
    const double curvature = dot(p, q);
    if (!(curvature > 0.0) || !std::isfinite(curvature)) break;
    const double alpha = rz / curvature;
    for (std::size_t i = 0; i < n; ++i) u[i] += alpha * p[i];
    if (!finite(u)) break;
    ++out.steps;
    const double size = scaled(motion, u);
    const double change = size > 0.0 ? std::abs(alpha) * scaled(motion, p) / size : 0.0;
    if (change * contraction <= goal.tolerance) {
      out.last = change;
      out.converged = true;
      return out;
    }
    if (change < smallest) {
      smallest = change;
      since_smallest = 0;
      std::copy(u.begin(), u.end(), best.begin());
    } else if (++since_smallest >= kStalledSteps) {
      break;
    }
    for (std::size_t i = 0; i < n; ++i) r[i] -= alpha * q[i];
    z = r;
    solve(factor, z);
    if (const double updated = scaled(motion, z); updated <= kFreshResidual * fresh) {
      // The residual taken again from the answer. Where it is what the updates made of it, the
      // direction is kept; where it is not (near the residual's own rounding the updates drift
      // from it), the steps start again from it: directions built on the drifted one would
      // lead astray.
      residual(u, f, r);
      z = r;
      solve(factor, z);
      fresh = scaled(motion, z);
      if (!(fresh <= kDrift * updated)) {
        p = z;
        rz = dot(r, z);
        continue;
      }
    }
    const double rz_next = dot(r, z);
    const double beta = rz_next / rz;
    rz = rz_next;
    for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
  }
  // Stopped short of the tolerance: the answer after the smallest step.
  std::copy(best.begin(), best.end(), u.begin());
  out.last = smallest;
  return out;
}

}  // namespace welv_analysis
