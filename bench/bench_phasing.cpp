// A staged run on a generated segmental deck: the grillage of the static benchmarks (10 girders,
// 2000 stations, 20 000 nodes) cast in 300 segments, each an Activate of its girder and cross
// bars and of the bearings it reaches, then a Charg of its own weight as a uniform load on its
// girder bars. The girders are clamped at the first station, so every stage stands on its own.
//
// Reported: total time of the run, the working structures built (one factorisation each; the
// target is one per change of the active structure, none for a Charg), the time spent building
// and solving on them against the rest, and the peak resident memory of the process.
//
// Usage: bench_phasing [SEGMENTS]     300 segments by default
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/phasing/run.hpp"
#include "elements/node_dofs.hpp"
#include "model_size.hpp"
#include "segmental_casting.hpp"

namespace {

namespace ph = welv_analysis::phasing;
using welv_elements::kDofsPerNode;

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int segments = argc > 1 ? std::atoi(argv[1]) : 300;
  const bench::Deck deck{10, 2000};
  const bench::SegmentalDeck cast = bench::segmental_deck(deck);
  const welv_model::Model& model = cast.model;
  const std::vector<ph::PhaseEvent> events =
      bench::cast_segments(cast, 0, deck.stations, segments, -2e4);

  welv_model::creep::TimeDependentConcrete law;
  law.fck = 35.0;
  const auto start = std::chrono::steady_clock::now();
  const auto validated = welv_analysis::validate_model(model);
  if (!validated) {
    std::fprintf(stderr, "%s\n", welv_analysis::to_string(validated.error()).c_str());
    return 1;
  }
  auto run = ph::PhasageRun::new_with_kernel(*validated, law, ph::CreepKernel{}, 28.0);
  if (!run) {
    std::fprintf(stderr, "%s\n", welv_analysis::to_string(run.error()).c_str());
    return 1;
  }
  if (auto ok = run->run(events); !ok) {
    std::fprintf(stderr, "%s\n", welv_analysis::to_string(ok.error()).c_str());
    return 1;
  }
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ph::PhasingCtx::Cost cost = run->ctx.cost;
  const double tip = run->state.acc.u_full[kDofsPerNode * (bench::size_of(model).nodes - 1) + 2];
  const ph::PhasageResult result = std::move(*run).into_result();

  const double pipeline = cost.build_seconds + cost.solve_seconds;
  const bench::ModelSize size = bench::size_of(model);
  std::printf("segments %d, nodes %zu, bars %zu, events %zu\n", segments, size.nodes, size.bars,
              events.size());
  std::printf("total %.3f s; working structures built %zu (one per Activate: %d)\n", total,
              cost.structures_built, segments);
  std::printf("build (assemble + factor) %.3f s, solve + recovery %.3f s, rest %.3f s (%.1f %%)\n",
              cost.build_seconds, cost.solve_seconds, total - pipeline,
              100.0 * (total - pipeline) / total);
  std::printf("stamps %zu, last tip dz %.6g m, peak RSS %.1f MiB\n", result.regime_stamps.size(),
              tip, peak_mib());
  return 0;
}
