// Co-rotational statics of a generated frame: the whole solve, and one Newton iteration split
// into its stages (element evaluation, writing the tangent into its fixed pattern, the numeric
// refactorisation, the solve), with peak memory; and the indefinite refactorisation set beside
// the supernodal Cholesky factorisation of the same tangent.
//
// Two frames, each loaded by nodal forces in one load case so that Newton iterates:
// - deck: a grillage of 10 girders along X, 2.5 m apart, with 2 m stations tied by a cross beam
//   at each, on bearing lines every 40 m (dy dz held, dx too on the first line); every node
//   carries a vertical force, and the girders' far ends a compression along X (P-Delta).
// - building: n x n columns on a 6 m grid (n = 10, or 20 from 12 000 bars), storeys of 3.5 m,
//   beams along X and Y at every floor, fixed at the ground; every floor node carries a gravity
//   force and a lateral force along X.
// The count of girder stations or storeys brings the bar count nearest to the one asked.
//
// The stages are timed on the system solve_nonlinear builds, at the states of the first Newton
// iterations from rest, by the operations it runs (CorotSystem::eval_all, tangent, the pattern
// refactorisation, the LDL^T solve), each averaged over three iterations, the element evaluation
// also on one core; the whole solve is timed apart.
//
// The factorisations compared, each averaged over three, on the one (supernodal) analysis of the
// run: the tangent at rest (positive definite) by the supernodal Cholesky and by the LDL^T
// refactorisation, then that tangent shifted past its first eigenvalue (by 1.05 times
// the eigenvalue's estimate from inverse iteration with the Cholesky factor, an upper bound)
// by the LDL^T refactorisation, with its count of negative pivots.
//
// Usage: bench_nonlinear [bars] [deck|building]   (defaults 20000 deck)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <tbb/task_arena.h>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "building_frame.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/cholesky.hpp"

namespace wm = welv_model;
namespace nl = welv_analysis::nonlinear;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

wm::Bar make_bar(wm::Id id, wm::Id a, wm::Id b, wm::Id section) {
  wm::Bar bar;
  bar.id = id;
  bar.n1 = a;
  bar.n2 = b;
  bar.section = section;
  bar.material = 1;
  return bar;
}

wm::Props props(double sx, double ix, double iy, double iz) {
  wm::Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

wm::NodalForce force(wm::Id node, double fx, double fz) {
  wm::NodalForce f;
  f.node = node;
  f.fx = fx;
  f.fz = fz;
  return f;
}

wm::Model deck(int bars) {
  constexpr int kGirders = 10;
  constexpr int kStationsPerSpan = 20;
  constexpr double kStation = 2.0, kSpacing = 2.5;
  // stations s give (s - 1) girder bars per girder and s cross beams of 9 bars each.
  const int stations = std::max(2, (bars + kGirders) / (2 * kGirders - 1));
  wm::Model m;
  auto node_id = [&](int g, int s) { return static_cast<wm::Id>(s) * kGirders + g + 1; };
  for (int s = 0; s < stations; ++s) {
    for (int g = 0; g < kGirders; ++g) {
      m.nodes.push_back({node_id(g, s), {s * kStation, g * kSpacing, 0.0}});
    }
  }
  m.sections.push_back({1, std::string("girder"), wm::ConstantSection{props(0.8, 0.05, 0.35, 0.6)}});
  m.sections.push_back({2, std::string("cross beam"), wm::ConstantSection{props(0.3, 0.01, 0.02, 0.05)}});
  m.materials.push_back({1, std::string("C35"), 34e9, 0.2, 2500.0, 9.81, 1e-5});
  wm::Id bar_id = 1;
  wm::LoadCase lc;
  lc.id = 1;
  for (int s = 0; s < stations; ++s) {
    for (int g = 0; g < kGirders; ++g) {
      if (s + 1 < stations) m.bars.push_back(make_bar(bar_id++, node_id(g, s), node_id(g, s + 1), 1));
      if (g + 1 < kGirders) m.bars.push_back(make_bar(bar_id++, node_id(g, s), node_id(g + 1, s), 2));
      lc.loads.emplace_back(force(node_id(g, s), s + 1 == stations ? -2e7 : 0.0, -4e4));
    }
    if (s % kStationsPerSpan != 0) continue;
    for (int g = 0; g < kGirders; ++g) {
      m.supports.push_back({node_id(g, s), {s == 0, true, true, false, false, false},
                            wm::RigidSupport{}, std::nullopt});
    }
  }
  m.load_cases.push_back(std::move(lc));
  return m;
}


}  // namespace

int main(int argc, char** argv) {
  const int bars = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string shape = argc > 2 ? argv[2] : "deck";
  if (shape != "deck" && shape != "building") {
    std::fprintf(stderr, "bench_nonlinear: the frame is 'deck' or 'building'\n");
    return 2;
  }
  const wm::Model m = shape == "deck" ? deck(bars) : bench::building(bars, bars >= 12000 ? 20 : 10, 2e3);
  const nl::NonlinearOptions options{30, 1e-10, 0.0, 1e-12, 0.0, 1, 40, {}};

  auto t0 = Clock::now();
  // Validation, then the solve: the whole call on a bare model.
  auto validated = welv_analysis::validate_model(m);
  if (!validated) {
    std::fprintf(stderr, "bench_nonlinear: %s\n",
                 welv_analysis::to_string(validated.error()).c_str());
    return 1;
  }
  auto solved = nl::solve_nonlinear(*validated, options);
  const double t_solve = seconds_since(t0);
  if (!solved) {
    std::fprintf(stderr, "bench_nonlinear: %s\n", nl::to_string(solved.error()).c_str());
    return 1;
  }

  // The stages, at the states of the first Newton iterations from rest (full steps).
  auto built = nl::CorotSystem::build(*validated);
  if (!built) return 1;
  const nl::CorotSystem& s = *built;
  const std::size_t n = s.n;
  std::vector<double> u(n, 0.0), full(s.n_full), r(n);
  std::vector<nl::ElementEval> evals;
  welv_solver::CscMatrix k = s.pattern;
  welv_analysis::PatternFactor factor;
  t0 = Clock::now();
  (void)s.eval_all(u, full, evals);
  s.tangent(evals, k);
  if (!welv_analysis::factorise(factor, k)) return 1;
  const double t_first = seconds_since(t0);

  constexpr int kIterations = 3;
  double t_eval = 0.0, t_assembly = 0.0, t_refactor = 0.0, t_solve_ldlt = 0.0;
  for (int it = 0; it < kIterations; ++it) {
    t0 = Clock::now();
    if (!s.eval_all(u, full, evals)) return 1;
    t_eval += seconds_since(t0);
    (void)s.residual(evals, s.f, full, r);
    t0 = Clock::now();
    s.tangent(evals, k);
    t_assembly += seconds_since(t0);
    t0 = Clock::now();
    if (!welv_analysis::factorise(factor, k)) return 1;
    t_refactor += seconds_since(t0);
    t0 = Clock::now();
    Eigen::Map<Eigen::MatrixXd> rhs(r.data(), static_cast<Eigen::Index>(n), 1);
    welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, rhs);
    t_solve_ldlt += seconds_since(t0);
    for (std::size_t i = 0; i < n; ++i) u[i] += r[i];
  }
  // Element evaluation on one core, at the last state.
  tbb::task_arena one_core(1);
  t0 = Clock::now();
  one_core.execute([&] {
    for (int it = 0; it < kIterations; ++it) (void)s.eval_all(u, full, evals);
  });
  const double t_eval_one = seconds_since(t0);
  const double per = 1e3 / kIterations;

  // The tangent at rest, positive definite: the Cholesky and the LDL^T of it.
  std::fill(u.begin(), u.end(), 0.0);
  if (!s.eval_all(u, full, evals)) return 1;
  s.tangent(evals, k);
  const welv_solver::SparseCholesky cholesky;
  const welv_solver::SparseLdlt ldlt;
  auto llt = cholesky.factor_with_symbolic(*factor.analysis, k);
  if (!llt) {
    std::fprintf(stderr, "bench_nonlinear: %s\n", welv_solver::to_string(llt.error()).c_str());
    return 1;
  }
  double t_llt = 0.0, t_ldlt_definite = 0.0, t_ldlt_indefinite = 0.0;
  for (int it = 0; it < kIterations; ++it) {
    t0 = Clock::now();
    if (!cholesky.refactor(llt->symbolic, *llt, k)) return 1;
    t_llt += seconds_since(t0);
    t0 = Clock::now();
    if (!ldlt.refactor(*factor.analysis, *factor.factor, k)) return 1;
    t_ldlt_definite += seconds_since(t0);
  }
  // The first eigenvalue by inverse iteration: 1 / (x . K^-1 x) for a unit x, from above.
  Eigen::VectorXd x = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(n));
  double lambda = 0.0;
  for (int it = 0; it < 40; ++it) {
    x.normalize();
    Eigen::VectorXd y = x;
    cholesky.solve_in_place(*llt, y);
    lambda = 1.0 / x.dot(y);
    x = y;
  }
  welv_solver::CscMatrix shifted = k;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::uint64_t p = shifted.col_ptr[j]; p < shifted.col_ptr[j + 1]; ++p) {
      if (shifted.row_idx[p] == j) shifted.values[p] -= 1.05 * lambda;
    }
  }
  for (int it = 0; it < kIterations; ++it) {
    t0 = Clock::now();
    if (!ldlt.refactor(*factor.analysis, *factor.factor, shifted)) return 1;
    t_ldlt_indefinite += seconds_since(t0);
  }
  const auto negative = static_cast<unsigned long long>(factor.factor->inertia().negative);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%s: %zu bars, %zu nodes, %zu equations, %llu tangent entries: solve_nonlinear %.2f s, %llu "
      "iterations; first factorisation (symbolic + numeric) %.0f ms\n"
      "per iteration: element evaluation %.1f ms (%.1f ms on one core), slot assembly %.1f ms, "
      "refactorisation %.1f ms, solve %.1f ms; (evaluation + assembly) / refactorisation = %.2f "
      "(%.2f with the evaluation on one core); peak %.0f MB\n",
      shape.c_str(), m.bars.size(), m.nodes.size(), n, static_cast<unsigned long long>(s.pattern.nnz()), t_solve,
      static_cast<unsigned long long>(solved->iterations), 1e3 * t_first, per * t_eval,
      per * t_eval_one, per * t_assembly, per * t_refactor, per * t_solve_ldlt,
      (t_eval + t_assembly) / t_refactor, (t_eval_one + t_assembly) / t_refactor,
      static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::printf(
      "tangent at rest: supernodal Cholesky %.1f ms, LDL^T refactorisation %.1f ms (%.2f x); "
      "shifted past its first eigenvalue (%llu negative pivots): LDL^T refactorisation %.1f ms "
      "(%.2f x the Cholesky)\n",
      per * t_llt, per * t_ldlt_definite, t_ldlt_definite / t_llt, negative,
      per * t_ldlt_indefinite, t_ldlt_indefinite / t_llt);
  return 0;
}
