// The spread of an optimum under the rounding of its right-hand sides: how far apart two solves
// of one problem can put the solution when their data differ only by rounding.
//
// Near the optimum the solution is a linear function of the right-hand sides of the rows that
// hold it (every equality row and every binding inequality row), as long as the structure of the
// optimum stays: x = x* + Z·dp with A_J·Z·dp = db_J, where Z maps the free parameters of the move
// onto the unknowns and the objective picks dp:
//   L2    every unknown moves; Z = W^-1 and dp is the least move in the weighted norm (the
//         optimum of a quadratic under equality rows is the weighted least-norm point);
//   L1    the unknowns at zero sit at the kink of their term and stay; the others move, the
//         weighted least move where the rows leave it open (at a vertex they do not);
//   Linf  the unknowns at the largest weighted magnitude t move with it (x_k = ±t / w_k), the
//         others freely.
// dx/db = Z·(A_J·Z)^+, the pseudo-inverse taken at the problem's rank tolerance, and the spread
// of unknown k is the sum over the held rows of |dx_k/db_j|·rounding_j.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "optim/reglage_optim.hpp"

namespace welv_optim {

namespace {

// An inequality row binds when a multiplier holds it or its slack is within the rounding of its
// terms.
bool binds(const LinRow& row, double multiplier, const std::vector<double>& x) {
  if (multiplier > 0.0) return true;
  double ax = 0.0;
  double terms = std::abs(row.rhs);
  for (std::size_t k = 0; k < x.size(); ++k) {
    ax += row.coeffs[k] * x[k];
    terms += std::abs(row.coeffs[k] * x[k]);
  }
  return row.rhs - ax <= 1e-9 * terms;
}

}  // namespace

std::vector<double> rounding_spread(const OptimProblem& problem, const OptimSolution& solution,
                                    ObjectiveNorm objective, std::span<const double> rounding) {
  const std::size_t n = problem.n;
  const std::vector<double>& x = solution.x;
  std::vector<double> spread(n, 0.0);

  // The rows that hold the optimum, with their rounding.
  std::vector<const LinRow*> held;
  std::vector<double> rho;
  for (std::size_t k = 0; k < problem.eq.size(); ++k) {
    held.push_back(&problem.eq[k]);
    rho.push_back(rounding[k]);
  }
  for (std::size_t j = 0; j < problem.ineq.size(); ++j) {
    if (binds(problem.ineq[j], solution.ineq_multipliers[j], x)) {
      held.push_back(&problem.ineq[j]);
      rho.push_back(rounding[problem.eq.size() + j]);
    }
  }
  if (held.empty()) return spread;

  // The weights relative to the largest, floored as the QP floors them, so that 1 / w stays
  // finite.
  double w_max = 0.0;
  for (double w : problem.weights) w_max = std::max(w_max, w);
  std::vector<double> w(n);
  for (std::size_t k = 0; k < n; ++k) w[k] = std::max(problem.weights[k] / w_max, 1e-150);

  // Z: one column per free parameter of the move.
  std::vector<std::vector<std::pair<std::size_t, double>>> z;
  if (objective == ObjectiveNorm::Linf) {
    double t = 0.0;
    for (std::size_t k = 0; k < n; ++k) t = std::max(t, w[k] * std::abs(x[k]));
    if (!(t > 0.0)) return spread;  // x = 0: every unknown sits at the kink
    std::vector<std::pair<std::size_t, double>> bound;
    for (std::size_t k = 0; k < n; ++k) {
      if (w[k] * std::abs(x[k]) >= (1.0 - 1e-9) * t) {
        bound.emplace_back(k, (x[k] > 0.0 ? 1.0 : -1.0) / w[k]);
      } else {
        z.push_back({{k, 1.0 / w[k]}});
      }
    }
    z.push_back(std::move(bound));
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      if (objective == ObjectiveNorm::L1 && x[k] == 0.0) continue;
      z.push_back({{k, 1.0 / w[k]}});
    }
  }
  if (z.empty()) return spread;

  // M = A_J·Z, each row brought to unit largest entry (its rounding with it), so that the rank
  // test compares directions; a row that no parameter moves takes no part.
  const auto p = static_cast<Eigen::Index>(z.size());
  Eigen::MatrixXd m(static_cast<Eigen::Index>(held.size()), p);
  std::vector<double> scaled_rho;
  Eigen::Index rows = 0;
  for (std::size_t j = 0; j < held.size(); ++j) {
    double big = 0.0;
    for (Eigen::Index c = 0; c < p; ++c) {
      double v = 0.0;
      for (const auto& [k, f] : z[static_cast<std::size_t>(c)]) v += held[j]->coeffs[k] * f;
      m(rows, c) = v;
      big = std::max(big, std::abs(v));
    }
    if (!(big > 0.0) || !std::isfinite(big)) continue;
    m.row(rows) /= big;
    scaled_rho.push_back(rho[j] / big);
    ++rows;
  }
  if (rows == 0) return spread;
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod;
  cod.setThreshold(problem.rank_tol);
  cod.compute(m.topRows(rows));
  const Eigen::MatrixXd g = cod.pseudoInverse();  // p x rows
  for (Eigen::Index c = 0; c < p; ++c) {
    double s = 0.0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      s += std::abs(g(c, r)) * scaled_rho[static_cast<std::size_t>(r)];
    }
    for (const auto& [k, f] : z[static_cast<std::size_t>(c)]) spread[k] += std::abs(f) * s;
  }
  return spread;
}

}  // namespace welv_optim
