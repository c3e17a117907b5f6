// The adjustment optimiser alone at the dense caps: 256 unknowns, 1024 range targets with
// random dense rows (each side a row: 2048 inequality rows) and bounds of ±10 on every unknown
// (512 more rows).
//
// The ranges are centred on the response of a random point inside the bounds, half-width 0.5,
// so the set is feasible and most sides are far from binding at the optimum.
//
// Prints the time of one solve (wall clock and the process's CPU time, which a loaded machine
// does not inflate), the simplex pivots (phase 1, drive-out and phase 2; for L2 the
// feasible start), the working-set systems solved (L2) and the objective.
//
// Usage: bench_reglage_optim l1|l2|linf [unknowns] [targets]   (default 256 1024)
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "optim/reglage_optim.hpp"

namespace opt = welv_optim;

int main(int argc, char** argv) {
  const std::string norm_text = argc > 1 ? argv[1] : "l2";
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const std::size_t m = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
  opt::ObjectiveNorm norm = opt::ObjectiveNorm::L2;
  if (norm_text == "l1") {
    norm = opt::ObjectiveNorm::L1;
  } else if (norm_text == "linf") {
    norm = opt::ObjectiveNorm::Linf;
  } else if (norm_text != "l2") {
    std::fprintf(stderr, "usage: bench_reglage_optim l1|l2|linf [unknowns] [targets]\n");
    return 2;
  }

  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x_star(n);
  for (double& v : x_star) v = 5.0 * unit(rng);
  opt::OptimProblem p;
  p.n = n;
  p.weights.resize(n);
  for (double& w : p.weights) w = 1.0 + 0.5 * (unit(rng) + 1.0);
  using Tag = opt::ConstraintRef::Tag;
  for (std::size_t i = 0; i < m; ++i) {
    std::vector<double> row(n);
    double y = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      row[k] = unit(rng);
      y += row[k] * x_star[k];
    }
    std::vector<double> neg(n);
    for (std::size_t k = 0; k < n; ++k) neg[k] = -row[k];
    p.ineq.push_back({{Tag::TargetUpper, i}, std::move(row), y + 0.5});
    p.ineq.push_back({{Tag::TargetLower, i}, std::move(neg), -(y - 0.5)});
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<double> e(n, 0.0);
    e[k] = 1.0;
    p.ineq.push_back({{Tag::UnknownUpper, k}, e, 10.0});
    e[k] = -1.0;
    p.ineq.push_back({{Tag::UnknownLower, k}, std::move(e), 10.0});
  }

  opt::OptimStats stats;
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  auto r = opt::solve(p, norm, &stats);
  const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("norm %s, %zu unknowns, %zu range targets (%zu inequality rows)\n",
              norm_text.c_str(), n, m, p.ineq.size());
  std::printf("time %.3f s (cpu %.3f s), pivots %zu, QP solves %zu\n", secs, cpu, stats.pivots,
              stats.qp_solves);
  if (!r) {
    std::printf("error: %s\n", opt::message(r.error()).c_str());
    return 1;
  }
  std::printf("objective %.9g, kkt %.2e %.2e %.2e %.2e\n", r->objective, r->kkt[0], r->kkt[1],
              r->kkt[2], r->kkt[3]);
  return 0;
}
