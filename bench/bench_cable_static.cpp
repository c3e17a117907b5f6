// Cable statics of a generated cable-stayed deck: the whole solve with its iteration count, and
// one Newton iteration split into its stages (the cable evaluations of a trial state, the
// residual's frame product, writing the coupled tangent into its fixed pattern, the numeric
// refactorisation, the solve), with peak memory.
//
// The deck is the shared grillage (10 girders along X, 2.5 m apart, 2 m stations tied by cross
// beams, bearing lines every 40 m) of `stations` stations. Two towers stand beside it, each a
// pair of columns (one beyond each edge girder, 4 m out, from 20 m below the deck to 60 m above,
// fixed at the foot); each column top holds a fan of stays to the edge girder next to it, one
// every 4 stations on both sides of the tower, `cables` stays in all. A stay is steel (EA =
// 2e9 N, 500 N/m) cut 0.1 % short of its chord; every deck node carries 40 kN down.
//
// The stages are timed on the structure solve_cable_static_impl builds, at the converged state,
// by the operations it runs (scatter + eval_cables_at_state, sparse_matvec, the frame values
// copied and every cable block added into its slots, the pattern refactorisation, the LDL^T
// solve), each averaged over five repetitions.
//
// Usage: bench_cable_static [stations] [cables]   (defaults 490 100: 4 940 deck nodes)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/cables/cable_static.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/structure.hpp"
#include "cable_stayed_deck.hpp"
#include "grillage_deck.hpp"
#include "model/bar.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"
#include "solver/ldlt.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;
namespace wcs = welv_analysis::cables;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}


}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 490;
  const int cables = argc > 2 ? std::atoi(argv[2]) : 100;
  const wm::Model m = bench::cable_stayed(stations, cables);
  const wcs::CableStaticOptions options{{100, 1e-12, 200, 1e-13}, 60, 1e-10, 1, 40, {}};

  auto t0 = Clock::now();
  // Validation, then the solve: the whole call on a bare model.
  auto validated = wa::validate_model(m);
  if (!validated) {
    std::fprintf(stderr, "bench_cable_static: %s\n", wa::to_string(validated.error()).c_str());
    return 1;
  }
  auto solved = wcs::solve_cable_static_impl(*validated, options, std::nullopt);
  const double t_solve = seconds_since(t0);
  if (!solved) {
    std::fprintf(stderr, "bench_cable_static: %s\n", wcs::to_string(solved.error()).c_str());
    return 1;
  }

  // The structure and the coupled pattern, as the driver builds them (no support frame here).
  auto structure = welv_assembly::build_structure(*validated);
  if (!structure) return 1;
  const welv_assembly::Structure& s = *structure;
  auto k_frame = welv_assembly::assemble_stiffness(s.bars, s.dofs, s.springs);
  if (!k_frame) return 1;
  const std::size_t n = s.dofs.n_free;
  std::vector<wm::Vec3> coords;
  for (const wm::Node& node : m.nodes) coords.push_back(node.pos);
  const std::vector<double>& u_full = solved->results.cases[0].u_full;
  std::vector<double> u(n, 0.0);
  for (std::size_t dof = 0; dof < u_full.size(); ++dof) {
    if (s.dofs.eq[dof]) u[*s.dofs.eq[dof]] = u_full[dof];
  }
  auto pattern = wcs::coupled_pattern(
      *k_frame, s.dofs, wcs::cable_anchors(m.cable_elements, validated->index.nodes));
  if (!pattern) return 1;
  std::size_t cable_entries = 0;
  for (const auto& slots : pattern->slots) cable_entries += slots.size();
  welv_solver::CscMatrix k = pattern->base;
  wa::PatternFactor factor;
  t0 = Clock::now();
  if (!wa::factorise(factor, k)) return 1;
  const double t_first = seconds_since(t0);

  constexpr int kRepeats = 5;
  double t_eval = 0.0, t_product = 0.0, t_write = 0.0, t_refactor = 0.0, t_solve_ldlt = 0.0;
  std::vector<double> ku, rhs(n);
  for (int it = 0; it < kRepeats; ++it) {
    t0 = Clock::now();
    const std::vector<double> full = wa::scatter_full_displacements(s, u, {});
    auto e = wcs::eval_cables_at_state(m.cable_elements, validated->index.nodes, coords, full,
                                       options.catenary);
    t_eval += seconds_since(t0);
    if (!e) return 1;
    t0 = Clock::now();
    welv_solver::sparse_matvec(*k_frame, u, ku);
    t_product += seconds_since(t0);
    t0 = Clock::now();
    wcs::write_tangent(*pattern, *e, s.rotations, k);
    t_write += seconds_since(t0);
    t0 = Clock::now();
    if (!wa::factorise(factor, k)) return 1;
    t_refactor += seconds_since(t0);
    std::copy(ku.begin(), ku.end(), rhs.begin());
    t0 = Clock::now();
    Eigen::Map<Eigen::MatrixXd> b(rhs.data(), static_cast<Eigen::Index>(n), 1);
    welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, b);
    t_solve_ldlt += seconds_since(t0);
  }
  const double per = 1e3 / kRepeats;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const unsigned long long iterations = solved->iterations;
  std::printf(
      "cable-stayed deck: %zu nodes, %zu bars, %zu cables, %zu equations, %zu tangent entries "
      "(%zu of the cables)\n"
      "solve_cable_static_impl %.3f s, %llu iterations (%.1f ms per iteration, set-up and "
      "recovery included); first factorisation (symbolic + numeric) %.1f ms\n"
      "per iteration: cable evaluations %.3f ms per trial state, frame product %.3f ms, tangent "
      "slots %.3f ms, refactorisation %.2f ms, solve %.2f ms; cable evaluations / "
      "refactorisation = %.3f; peak %.0f MB\n",
      m.nodes.size(), m.bars.size(), m.cable_elements.size(), n,
      static_cast<std::size_t>(pattern->base.nnz()), cable_entries, t_solve,
      iterations, 1e3 * t_solve / static_cast<double>(std::max(iterations, 1ULL)),
      1e3 * t_first, per * t_eval, per * t_product, per * t_write, per * t_refactor,
      per * t_solve_ldlt, t_eval / t_refactor, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
