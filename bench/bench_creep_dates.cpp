// Creep dates on a generated deck: the grillage of the static benchmarks cut to about 20 000 bars
// (10 girders, 1053 stations), all active at once on its bearings and loaded by one Charg, then
// 50 Date events 20 days apart under one creep kernel. The grillage is indeterminate, so every
// creep increment changes the forces of every bar and every Date adds one history entry per bar.
//
// Reported per Date: the time of the whole event (creep loads, the creep increment on the cached
// working structure, deferred losses: none here), as the mean of the first five and of the last
// five dates and the largest; and the time of the first date's creep loads alone. The one-shot
// and Kelvin-chain dates should cost the same at the start and at the end; Volterra grows with
// the histories. For the hereditary kernels also the sub-windows that solved an increment and
// the solves they took (a window's own creep is iterated here: torsion does not creep). The
// Kelvin chain is a fixed 15-unit series on 12 loading ages (the shape of the production fit;
// only its cost matters here).
//
// Usage: bench_creep_dates KERNEL [THREADS]   KERNEL: one_shot | volterra | kelvin_chain
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/phasing/creep_loads.hpp"
#include "analysis/phasing/run.hpp"
#include "grillage_deck.hpp"
#include "model/loads.hpp"
#include "model/support.hpp"
#include "model_size.hpp"
#include "model/bar.hpp"

namespace {

namespace ph = welv_analysis::phasing;
using welv_model::Id;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

ph::CreepKernel kernel_of(const std::string& name) {
  if (name == "volterra") return ph::CreepKernel{ph::CreepKernel::Volterra{}};
  if (name == "kelvin_chain") {
    welv_model::hereditary::KelvinChain chain;
    for (int k = 0; k < 15; ++k) chain.taus.push_back(std::pow(10.0, k / 2.0 - 2.0));
    for (int a = 0; a < 12; ++a) {
      chain.ages.push_back(std::pow(3650.0, a / 11.0));
      chain.coeffs.emplace_back(15, 0.12 / (1.0 + 0.1 * a));
    }
    return ph::CreepKernel{ph::CreepKernel::Kelvin{chain}};
  }
  return ph::CreepKernel{};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kernel = argc > 1 ? argv[1] : "one_shot";
  const int threads = argc > 2 ? std::atoi(argv[2]) : tbb::info::default_concurrency();
  const bench::Deck deck{10, 1053};
  const welv_model::Model model = bench::grillage(deck);

  std::vector<Id> bars;
  std::vector<Id> supports;
  std::vector<welv_model::Load> charg;
  for (const welv_model::Bar& b : model.bars) {
    bars.push_back(b.id);
    charg.emplace_back(
        welv_model::BarUniform{welv_model::LoadFrame::Global, b.id, 0, 0, -2e4});
  }
  for (const welv_model::Support& s : model.supports) supports.push_back(s.node);

  welv_model::creep::TimeDependentConcrete law;
  law.fck = 35.0;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    const auto validated = welv_analysis::validate_model(model);
    if (!validated) {
      std::fprintf(stderr, "%s\n", welv_analysis::to_string(validated.error()).c_str());
      std::exit(1);
    }
    auto run = ph::PhasageRun::new_with_kernel(*validated, law, kernel_of(kernel), 28.0);
    if (!run) {
      std::fprintf(stderr, "%s\n", welv_analysis::to_string(run.error()).c_str());
      std::exit(1);
    }
    if (auto ok = run->run(std::vector<ph::PhaseEvent>{{ph::PhaseEvent::Activate{bars, supports}},
                                                      {ph::PhaseEvent::Charg{charg}}});
        !ok) {
      std::fprintf(stderr, "%s\n", welv_analysis::to_string(ok.error()).c_str());
      std::exit(1);
    }
    // The first window's creep loads alone, on the state the first Date sees.
    double loads_seconds = 0.0;
    if (kernel == "one_shot") {
      const auto t = std::chrono::steady_clock::now();
      const auto loads = ph::one_shot_creep_loads(run->ctx, run->state, 28.0, 48.0,
                                                  law.creep_strain_ratio(), 0.0);
      loads_seconds = seconds_since(t);
      if (loads.empty()) std::exit(1);
    }
    std::vector<double> per_date;
    for (int k = 1; k <= 50; ++k) {
      const auto t = std::chrono::steady_clock::now();
      if (auto ok = run->apply({ph::PhaseEvent::Date{28.0 + 20.0 * k}}); !ok) {
        std::fprintf(stderr, "%s\n", welv_analysis::to_string(ok.error()).c_str());
        std::exit(1);
      }
      per_date.push_back(seconds_since(t));
    }
    const auto mean = [](auto first, auto last) {
      double s = 0.0;
      for (auto it = first; it != last; ++it) s += *it;
      return s / static_cast<double>(last - first);
    };
    std::printf("kernel %s, threads %d, bars %zu, nodes %zu\n", kernel.c_str(), threads,
                bench::size_of(model).bars, bench::size_of(model).nodes);
    std::printf("per Date: first 5 %.1f ms, last 5 %.1f ms, max %.1f ms, all 50 %.2f s\n",
                1e3 * mean(per_date.begin(), per_date.begin() + 5),
                1e3 * mean(per_date.end() - 5, per_date.end()),
                1e3 * *std::max_element(per_date.begin(), per_date.end()),
                mean(per_date.begin(), per_date.end()) * 50.0);
    if (kernel == "one_shot") {
      std::printf("one-shot creep loads of one window: %.1f ms\n", 1e3 * loads_seconds);
    }
    std::printf("working structures built %zu, solve time %.2f s\n",
                run->ctx.cost.structures_built, run->ctx.cost.solve_seconds);
    if (kernel != "one_shot") {
      std::printf("hereditary sub-windows solved %zu, their solves %zu\n",
                  run->ctx.cost.creep_windows, run->ctx.cost.creep_solves);
    }
  });
  return 0;
}
