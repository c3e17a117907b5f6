// Material-nonlinear statics of a generated building: the whole solve, and one Newton iteration
// split into its stages (the state determination of every element, writing the tangent into its
// fixed pattern, the numeric refactorisation, the solve), with peak memory.
//
// The building has 10 x 10 columns on a 6 m grid, storeys of 3.5 m, beams along X and Y at every
// floor, fixed at the ground; every floor node carries a gravity force and a lateral force along
// X large enough to yield the ground-floor columns in part. The storey count brings the bar
// count nearest to the one asked (7 storeys, 1 960 bars, for 2 000). The 100 ground-floor
// columns are fibre bars: 10 x 10 steel fibres carrying the column section's area and
// inertias, 5 Gauss-Lobatto stations; every other bar stays linear.
//
// The stages are timed on the system the driver builds, at the states of the first Newton
// iterations from rest (full steps, each accepted), by the operations it runs
// (determine_states, the tangent, the pattern refactorisation, the LDL^T solve), each averaged
// over three iterations; the whole solve is timed apart.
//
// Usage: bench_material_nl [bars]   (default 2000)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "analysis/fixed_pattern.hpp"
#include "analysis/material_nl.hpp"
#include "building_frame.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "solver/ldlt.hpp"

namespace wm = welv_model;
namespace matnl = welv_fiber::matnl;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 10 x 10 fibres of the column section: area 0.02, inertias 2e-4 (a grid of pitch 2h/10 has a
// mean square coordinate 0.33 h²).
std::vector<welv_fiber::engine::Fiber> column_fibers() {
  const double pitch = 2.0 * std::sqrt(0.01 / 0.33) / 10.0;
  std::vector<welv_fiber::engine::Fiber> f;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) f.push_back({(i - 4.5) * pitch, (j - 4.5) * pitch, 2e-4, 0});
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int bars = argc > 1 ? std::atoi(argv[1]) : 2000;
  const wm::Model model = bench::building(bars, 10, 4e4);
  // The ground columns: the column-section bars that start at a ground node.
  std::vector<wm::Id> ground_columns;
  for (const wm::Bar& bar : model.bars) {
    if (bar.section == 1 && bar.n1 <= 10 * 10) ground_columns.push_back(bar.id);
  }
  std::vector<matnl::FiberBarSpec> specs;
  for (wm::Id id : ground_columns) {
    specs.push_back({welv_fiber::frame::GaussLobatto{5}, column_fibers(),
                     {welv_fiber::ambient::Bilinear{2.1e11, 3.55e8, {}}}, id});
  }
  matnl::MaterialNlOptions o;
  o.section = {400, 1e-12, 30, 1e-3};
  o.element = {100, 1e-12, 40, 1e-3};

  auto t0 = Clock::now();
  auto solved = matnl::solve_material_nl(model, specs, o);
  const double t_solve = seconds_since(t0);
  if (!solved) {
    std::fprintf(stderr, "bench_material_nl: %s\n", matnl::to_string(solved.error()).c_str());
    return 1;
  }
  std::size_t yielded = 0;
  for (const auto& [bar, stations] : solved->section_states) {
    const auto& end = stations.front();  // the foot: eps0, theta_y, theta_z at 1..3
    const double eps = std::abs(end[1]) + std::hypot(end[2], end[3]) * 0.157;
    if (eps > 3.55e8 / 2.1e11) ++yielded;
  }

  // The stages, at the states of the first Newton iterations from rest (full steps).
  auto built = matnl::build_material_nl_system(model, specs, o);
  if (!built) return 1;
  matnl::MaterialNlSystem& ms = **built;
  const auto& s = ms.system;
  std::vector<double> u(s.n, 0.0), r(s.n, 0.0), du(s.n, 0.0), full(s.n_full, 0.0),
      f_int(s.n_full, 0.0);
  std::vector<welv_elements::FrameBarElement::Eval> evals;
  if (!matnl::determine_states(ms, u, full, evals)) return 1;
  welv_solver::CscMatrix k = s.pattern;
  welv_analysis::PatternFactor factor;
  // The first factorisation holds the symbolic analysis: timed apart.
  s.tangent(evals, k);
  t0 = Clock::now();
  if (!welv_analysis::factorise(factor, k)) return 1;
  const double t_first = seconds_since(t0);
  double t_state = 0.0, t_tangent = 0.0, t_refactor = 0.0, t_solve1 = 0.0;
  constexpr int kIterations = 3;
  for (int it = 0; it < kIterations; ++it) {
    (void)s.residual(evals, s.f, f_int, r);
    t0 = Clock::now();
    s.tangent(evals, k);
    t_tangent += seconds_since(t0);
    t0 = Clock::now();
    if (!welv_analysis::factorise(factor, k)) return 1;
    t_refactor += seconds_since(t0);
    du = r;
    t0 = Clock::now();
    Eigen::Map<Eigen::MatrixXd> rhs(du.data(), static_cast<Eigen::Index>(s.n), 1);
    welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, rhs);
    t_solve1 += seconds_since(t0);
    for (std::size_t i = 0; i < s.n; ++i) u[i] += du[i];
    t0 = Clock::now();
    if (!matnl::determine_states(ms, u, full, evals)) return 1;
    t_state += seconds_since(t0);
    for (std::size_t i = 0; i < evals.size(); ++i) {
      if (evals[i].frame) ms.accepted[i] = *evals[i].frame;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double per = 1e3 / kIterations;
  std::printf(
      "material-NL building: %zu bars (%zu fibre bars, 100 fibres, 5 points), %zu free DOFs\n"
      "  solve %.3f s, %llu Newton iterations, %.1f ms per iteration; %zu of %zu fibre bars "
      "yielded at the foot\n"
      "  per iteration: state determination %.2f ms, tangent write %.2f ms, refactorisation "
      "%.2f ms, solve %.2f ms (first factorisation with the symbolic analysis %.2f ms)\n"
      "  peak %.0f MB\n",
      model.bars.size(), specs.size(), s.n, t_solve,
      static_cast<unsigned long long>(solved->iterations),
      1e3 * t_solve / std::max<double>(1.0, static_cast<double>(solved->iterations)), yielded,
      specs.size(), t_state * per, t_tangent * per, t_refactor * per, t_solve1 * per,
      t_first * 1e3, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
