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
// Then two reinforced-concrete piers, each a fixed cantilever of one fibre bar (5 Gauss-Lobatto
// stations) under an axial compression and a lateral tip force H: a 0.4 x 0.4 m column of
// 120 fibres (10 x 10 concrete, 20 bars), 3 m, and a circular pier of 2 m diameter and
// 2 016 fibres (40 rings x 48 sectors of concrete, 96 bars), 10 m. Their collapse force H_c is
// the peak of the base section's moment-curvature curve at the axial force over the length. For
// the default substeps (1) and for substeps = 4 it times one converged level, H = 0.9 H_c (the
// median and the least of `rounds` runs, with its Newton iterations), and the refusal of
// H = 1.02 H_c (one run). A run still going after the cap (60 s) is stopped and shown as
// "> 60 s". Then the time of one fibre evaluation: the stresses and the section tangent of all
// fibres summed at the planes of the level's converged stations, as every trial of a section
// solve sums them, over the fibre count.
//
// Usage: bench_material_nl [bars [rounds]]   (default 2000 and 7; 0 bars runs the piers alone)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/nonlinear/material_nl.hpp"
#include "building_frame.hpp"
#include "common/interrupt.hpp"
#include "fiber/ambient.hpp"
#include "fiber/engine.hpp"
#include "fiber/fiber_bar_spec.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/ldlt.hpp"

namespace wm = welv_model;
namespace nl = welv_analysis::nonlinear;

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

namespace fib = welv_fiber;

struct Pier {
  const char* name;
  std::vector<fib::engine::Fiber> fibers;
  std::vector<fib::ambient::AmbientLaw> laws;  // concrete, steel
  double length = 0.0;
  double area = 0.0;
  double inertia = 0.0;
  double n = 0.0;  // axial compression, > 0
};

std::vector<fib::ambient::AmbientLaw> rc_laws() {
  return {*fib::ambient::ec2_parabola_rectangle(30e6, 20e6),
          *fib::ambient::ec3_bilinear(200e9, 500e6, std::nullopt)};
}

Pier rectangular_column() {
  Pier p{"RC column 0.4 x 0.4 m, 120 fibres", {}, rc_laws(), 3.0, 0.16, 0.16 * 0.16 / 12, 0.0};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      p.fibers.push_back({-0.18 + 0.04 * i, -0.18 + 0.04 * j, 0.04 * 0.04, 0});
    }
  }
  // 20 bars of 16 mm, 6 a side at 0.05 m cover.
  for (int k = 0; k < 6; ++k) {
    const double c = -0.15 + 0.06 * k;
    p.fibers.push_back({c, -0.15, 2.01e-4, 1});
    p.fibers.push_back({c, 0.15, 2.01e-4, 1});
    if (k > 0 && k < 5) {
      p.fibers.push_back({-0.15, c, 2.01e-4, 1});
      p.fibers.push_back({0.15, c, 2.01e-4, 1});
    }
  }
  p.n = 0.1 * 20e6 * p.area;
  return p;
}

Pier circular_pier() {
  const double pi = std::acos(-1.0);
  Pier p{"RC circular pier D = 2 m, 2016 fibres", {}, rc_laws(), 10.0, pi, pi / 4, 0.0};
  for (int ring = 0; ring < 40; ++ring) {
    const double r0 = ring / 40.0;
    const double r1 = (ring + 1) / 40.0;
    const double rm = 0.5 * (r0 + r1);
    for (int k = 0; k < 48; ++k) {
      const double a = 2.0 * pi * (k + 0.5) / 48.0;
      p.fibers.push_back({rm * std::cos(a), rm * std::sin(a), pi * (r1 * r1 - r0 * r0) / 48.0, 0});
    }
  }
  for (int k = 0; k < 96; ++k) {
    const double a = 2.0 * pi * k / 96.0;
    p.fibers.push_back({0.92 * std::cos(a), 0.92 * std::sin(a), 4.91e-4, 1});
  }
  p.n = 0.1 * 20e6 * p.area;
  return p;
}

// The peak base moment at the pier's axial force, over a scan of curvatures about local y.
double peak_moment(const Pier& p, double kappa_max) {
  std::vector<std::pair<double, double>> curvatures;
  for (int i = 1; i <= 2000; ++i) curvatures.emplace_back(kappa_max * i / 2000.0, 0.0);
  auto states = fib::engine::m_kappa(p.fibers, p.laws, -p.n, curvatures, {});
  double peak = 0.0;
  if (states) {
    for (const auto& s : *states) peak = std::max(peak, std::abs(s.resultants.my));
  }
  return peak;
}

wm::Model pier_model(const Pier& p, double h) {
  wm::Model m;
  m.nodes.push_back({1, {0.0, 0.0, 0.0}});
  m.nodes.push_back({2, {p.length, 0.0, 0.0}});
  wm::Props props;
  props.sx = p.area;
  props.ix = 2.0 * p.inertia;
  props.iy = p.inertia;
  props.iz = p.inertia;
  m.sections.push_back({1, std::string("pier"), wm::ConstantSection{props}});
  m.materials.push_back({1, std::string("C30"), 30e9, 0.2, 2500.0, 9.81, 1e-5});
  wm::Bar bar;
  bar.id = 1;
  bar.n1 = 1;
  bar.n2 = 2;
  bar.section = 1;
  bar.material = 1;
  m.bars.push_back(bar);
  m.supports.push_back({1, {true, true, true, true, true, true}, wm::RigidSupport{}, std::nullopt});
  wm::LoadCase lc;
  lc.id = 1;
  wm::NodalForce f;
  f.node = 2;
  f.fx = -p.n;
  f.fz = h;
  lc.loads.emplace_back(f);
  m.load_cases.push_back(std::move(lc));
  return m;
}

constexpr double kCap = 60.0;
Clock::time_point g_deadline;
bool past_deadline() { return Clock::now() > g_deadline; }

using Solved = std::expected<nl::MaterialNlResults, nl::MaterialNlError>;

// One solve of the pier under H, stopped at the cap, with its wall time.
std::pair<std::optional<Solved>, double> solve_pier(const Pier& p, double h,
                                                    std::uint64_t substeps) {
  wm::Model m = pier_model(p, h);
  m.fiber_bars = {{fib::GaussLobatto{5}, p.fibers, p.laws, 1}};
  nl::MaterialNlOptions o;  // the inner options Python uses
  o.substeps = substeps;
  g_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(kCap));
  const welv_common::InterruptScope scope(past_deadline);
  const auto t0 = Clock::now();
  // Validation, then the solve: the whole call on a bare model.
  auto r = welv_analysis::on_model(
      m, [&](const wm::Model& bare) { return nl::check_material_nl_arguments(bare, o); },
      [&](const wm::ValidatedModel& v) { return nl::solve_material_nl(v, o); },
      [](welv_analysis::AnalysisError e) {
        return nl::MaterialNlError{nl::MaterialNlError::Analysis{std::move(e)}};
      });
  const double t = seconds_since(t0);
  if (scope.interrupted()) return {std::nullopt, t};
  return {std::move(r), t};
}

std::string outcome_of(const Solved& r) {
  if (!r) return nl::to_string(r.error()).substr(0, 160);
  return "converged, tip " + std::to_string(r->u_full[6 + 2]) + " m, " +
         std::to_string(r->iterations) + " iterations";
}

// The time of one fibre evaluation at the planes of the solved stations, in ns.
double fibre_evaluation_ns(const Pier& p, const nl::MaterialNlResults& solved) {
  std::vector<fib::engine::StrainPlane> planes;
  for (const nl::StationRecord& s : solved.section_states.front().second) {
    planes.push_back({s[1], s[2], s[3]});
  }
  const fib::engine::FiberTable table = fib::engine::table_of(p.fibers, p.laws);
  volatile double sink = 0.0;  // keeps the sums alive
  std::uint64_t evaluations = 0;
  const auto t0 = Clock::now();
  do {
    for (int k = 0; k < 100; ++k) {
      for (const auto& plane : planes) {
        sink = sink + fib::engine::tangent_resultants(table, plane).second(0, 0);
        ++evaluations;
      }
    }
  } while (seconds_since(t0) < 0.2);
  const double t = seconds_since(t0);
  return 1e9 * t / (static_cast<double>(evaluations) * static_cast<double>(p.fibers.size()));
}

void piers(int rounds) {
  for (const auto& [pier, kappa_max] :
       {std::pair{rectangular_column(), 0.2}, std::pair{circular_pier(), 0.04}}) {
    const double hc = peak_moment(pier, kappa_max) / pier.length;
    std::printf("%s, N = %.0f kN, collapse H_c = %.3f kN\n", pier.name, pier.n / 1e3, hc / 1e3);
    std::optional<Solved> level;
    for (std::uint64_t substeps : {1, 4}) {
      const auto steps = static_cast<unsigned long long>(substeps);
      std::vector<double> times;
      for (int k = 0; k < rounds; ++k) {
        auto [r, t] = solve_pier(pier, 0.9 * hc, substeps);
        times.push_back(t);
        level = std::move(r);
        if (!level) break;
      }
      std::ranges::sort(times);
      if (!level) {
        std::printf("    level H = 0.9 H_c      substeps %3llu: > %.0f s (stopped)\n", steps, kCap);
      } else {
        std::printf(
            "    level H = 0.9 H_c      substeps %3llu: %9.3f ms (least %.3f ms of %zu)  %s\n",
            steps, 1e3 * times[times.size() / 2], 1e3 * times.front(), times.size(),
            outcome_of(*level).c_str());
      }
      auto [refused, t] = solve_pier(pier, 1.02 * hc, substeps);
      if (!refused) {
        std::printf("    refusal H = 1.02 H_c   substeps %3llu: > %.0f s (stopped)\n", steps, kCap);
      } else {
        std::printf("    refusal H = 1.02 H_c   substeps %3llu: %9.3f ms  %s\n", steps, 1e3 * t,
                    outcome_of(*refused).c_str());
      }
    }
    if (level && *level) {
      std::printf("    one fibre evaluation (stress and tangent, summed): %.2f ns\n",
                  fibre_evaluation_ns(pier, **level));
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int bars = argc > 1 ? std::atoi(argv[1]) : 2000;
  piers(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7);
  if (bars <= 0) return 0;
  wm::Model model = bench::building(bars, 10, 4e4);
  // The ground columns: the column-section bars that start at a ground node.
  std::vector<wm::Id> ground_columns;
  for (const wm::Bar& bar : model.bars) {
    if (bar.section == 1 && bar.n1 <= 10 * 10) ground_columns.push_back(bar.id);
  }
  std::vector<welv_fiber::FiberBarSpec>& specs = model.fiber_bars;
  for (wm::Id id : ground_columns) {
    specs.push_back({welv_fiber::GaussLobatto{5}, column_fibers(),
                     {welv_fiber::ambient::Bilinear{2.1e11, 3.55e8, {}}}, id});
  }
  const nl::MaterialNlOptions o;

  // Validation, then the solve: the whole call on a bare model.
  auto t0 = Clock::now();
  auto validated = welv_analysis::validate_model(model);
  if (!validated) {
    std::fprintf(stderr, "bench_material_nl: %s\n",
                 welv_analysis::to_string(validated.error()).c_str());
    return 1;
  }
  auto solved = nl::solve_material_nl(*validated, o);
  const double t_solve = seconds_since(t0);
  if (!solved) {
    std::fprintf(stderr, "bench_material_nl: %s\n", nl::to_string(solved.error()).c_str());
    return 1;
  }
  std::size_t yielded = 0;
  for (const auto& [bar, stations] : solved->section_states) {
    const auto& end = stations.front();  // the foot: eps0, theta_y, theta_z at 1..3
    const double eps = std::abs(end[1]) + std::hypot(end[2], end[3]) * 0.157;
    if (eps > 3.55e8 / 2.1e11) ++yielded;
  }

  // The stages, at the states of the first Newton iterations from rest (full steps).
  auto built = nl::build_material_nl_system(*validated, o);
  if (!built) return 1;
  nl::MaterialNlSystem& ms = **built;
  const auto& s = ms.system;
  std::vector<double> u(s.n, 0.0), r(s.n, 0.0), du(s.n, 0.0), full(s.n_full, 0.0),
      f_int(s.n_full, 0.0);
  std::vector<welv_elements::FrameBarElement::Eval> evals;
  if (!nl::determine_states(ms, u, full, evals)) return 1;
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
    if (!nl::determine_states(ms, u, full, evals)) return 1;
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
