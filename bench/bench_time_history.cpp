// Time integration and the HSLM resonance sweep on a generated deck of about 2 000 free DOFs.
//
// The deck is the shared grillage (grillage_deck.hpp) with four girders and 84 stations. The
// integration runs 1 000 steps of a harmonic load at mid-deck; the sweep drives HSLM-A1 along the
// first girder at 50 speeds. The integration is dense: K_eff is factored once per run and a step
// costs a few n^2 products. The sweep runs on the sparse K and M: one sparse factorisation per
// speed plus its steps, each a few products of the size of K.
//
//   bench_time_history                 1 000 steps, 50 speeds of 1 000 steps per crossing
//   bench_time_history STEPS SPEEDS    another step count (both runs) and speed count
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/base/analysis_error.hpp"
#include "grillage_deck.hpp"
#include "machine.hpp"

#include "analysis/dynamics/hslm_sweep.hpp"
#include "analysis/dynamics/time_history.hpp"
#include "analysis/traffic/railway.hpp"
#include "model/model_error.hpp"
#include "model/validated.hpp"

namespace {

namespace dyn = welv_analysis::dynamics;

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t steps = argc >= 2 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const int n_speeds = argc >= 3 ? std::atoi(argv[2]) : 50;
  const bench::Deck deck{4, 84};
  const welv_model::Model m = bench::grillage(deck);
  const auto validated = welv_model::validate(m);
  if (!validated) {
    std::printf("validation failed\n");
    return 1;
  }

  const welv_model::Id mid = bench::node_id(deck, 1, deck.stations / 2);
  const auto rows = dyn::harmonic_force_history(*validated, mid, 2, steps, -1e5, 20.0, 2e-3);
  if (!rows) {
    std::printf("harmonic: %s\n", welv_analysis::to_string(rows.error()).c_str());
    return 1;
  }
  const std::size_t n = rows->front().size();
  std::printf("free DOFs %zu, steps %llu\n", n, static_cast<unsigned long long>(steps));
  double peak = 0.0;
  const double t_run = bench::seconds([&] {
    const auto h =
        dyn::time_integrate(*validated, 2e-3, *rows, {}, {}, {0.1, 1e-4}, {0.5, 0.25, 0.0});
    if (!h) {
      std::printf("time_integrate: %s\n", welv_analysis::to_string(h.error()).c_str());
      return;
    }
    for (const auto& e : h->energy) peak = std::max(peak, e);
  });
  const double flops_step = 10.0 * static_cast<double>(n) * static_cast<double>(n);
  std::printf("time_integrate: %.3f s (%.2f ms/step, %.1f GFLOP/s at 10 n^2 per step), "
              "peak energy %.6g\n",
              t_run, 1e3 * t_run / static_cast<double>(steps),
              flops_step * static_cast<double>(steps) / t_run / 1e9, peak);

  std::vector<dyn::PathStation> path;
  for (int s = 0; s < deck.stations; ++s) {
    path.push_back({bench::node_id(deck, 0, s), 2.0 * s});
  }
  dyn::Convoy train;
  double largest = 0.0;
  for (const auto& a : welv_analysis::traffic::hslm_a(1).axles) {
    train.axles.emplace_back(a.offset, -a.load);
    largest = std::max(largest, a.offset);
  }
  std::vector<double> speeds;
  for (int i = 0; i < n_speeds; ++i) speeds.push_back(40.0 + 2.0 * i);
  std::size_t j = 0;
  const double t_sweep = bench::seconds([&] {
    const auto r = welv_analysis::traffic::hslm_resonance_sweep_dynamic(
        *validated, path, train, 2, 0.1, 1e-4, -largest, j, speeds, {0.5, 0.25, 0.0}, steps);
    if (!r) std::printf("sweep: %s\n", welv_analysis::to_string(r.error()).c_str());
  });
  std::printf("hslm sweep: %d speeds x %llu steps in %.3f s (%.3f s per speed)\n", n_speeds,
              static_cast<unsigned long long>(steps), t_sweep,
              t_sweep / static_cast<double>(std::max(n_speeds, 1)));
  return 0;
}
