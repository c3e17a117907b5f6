// A variant tree on a generated deck: the grillage of the static benchmarks cut to 5 000 nodes
// (10 girders, 500 stations), a prefix of 200 events (100 segments cast, each an Activate then
// a Charg of its weight) and 8 branches of 50 events each (the last 100 stations cast in 25
// segments, each branch under its own weight factor).
//
// Reported: the prefix time; one branch alone; the 8 branches on one thread and on all threads
// (target: 8 branches on 8 cores in at most twice the time of one branch); the peak resident
// memory after the prefix and after the branches (target: one state per branch, no model copy
// per event).
//
// Usage: bench_variants
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/phasing/drivers.hpp"
#include "common/parallel.hpp"
#include "grillage_deck.hpp"

namespace {

namespace ph = welv_analysis::phasing;
using welv_model::Id;

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Activate + Charg per segment over stations [from, to), in `segments` segments.
std::vector<ph::PhaseEvent> cast(const bench::Deck& deck,
                                 const std::vector<std::vector<Id>>& bearings, int from, int to,
                                 int segments, double weight) {
  std::vector<ph::PhaseEvent> events;
  for (int k = 0; k < segments; ++k) {
    const int first = from + k * (to - from) / segments;
    const int last = from + (k + 1) * (to - from) / segments;
    ph::PhaseEvent::Activate act;
    ph::PhaseEvent::Charg charg;
    for (int s = first; s < last; ++s) {
      for (int g = 0; g < deck.girders; ++g) {
        if (s > 0) {
          const Id bar = bench::girder_bar_id(deck, g, s - 1);
          act.bars.push_back(bar);
          charg.loads.emplace_back(
              welv_model::BarUniform{welv_model::LoadFrame::Global, bar, 0, 0, weight});
        }
        if (g + 1 < deck.girders) {
          act.bars.push_back(bench::first_cross_bar_id(deck) + s * (deck.girders - 1) + g);
        }
      }
      for (const Id node : bearings[static_cast<std::size_t>(s)]) act.supports.push_back(node);
    }
    events.push_back({std::move(act)});
    events.push_back({std::move(charg)});
  }
  return events;
}

}  // namespace

int main() {
  const bench::Deck deck{10, 500};
  welv_model::Model model = bench::grillage(deck);
  for (welv_model::Support& s : model.supports) {
    if (s.node <= deck.girders) s.blocked = {true, true, true, true, true, true};
  }
  std::vector<std::vector<Id>> bearings(static_cast<std::size_t>(deck.stations));
  for (const welv_model::Support& s : model.supports) {
    bearings[static_cast<std::size_t>((s.node - 1) / deck.girders)].push_back(s.node);
  }
  const auto prefix = cast(deck, bearings, 0, 400, 100, -2e4);
  std::vector<std::vector<ph::PhaseEvent>> branches;
  for (int b = 0; b < 8; ++b) {
    branches.push_back(cast(deck, bearings, 400, 500, 25, -2e4 * (1 + b)));
  }

  welv_model::creep::TimeDependentConcrete law;
  law.fck = 35.0;
  auto t = std::chrono::steady_clock::now();
  auto run = ph::PhasageRun::new_with_kernel(model, law, ph::CreepKernel{}, 28.0);
  if (!run || !run->run(prefix)) {
    std::fprintf(stderr, "prefix failed\n");
    return 1;
  }
  const double t_prefix = seconds_since(t);
  const double rss_prefix = peak_mib();

  auto time_branches = [&](std::span<const std::vector<ph::PhaseEvent>> list, bool alone) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = alone ? [&] {
      std::expected<std::vector<ph::PhasageResult>, welv_analysis::AnalysisError> r;
      tbb::task_arena(1).execute([&] { r = ph::run_variants(*run, list); });
      return r;
    }()
                     : ph::run_variants(*run, list);
    if (!out) {
      std::fprintf(stderr, "%s\n", welv_analysis::to_string(out.error()).c_str());
      std::exit(1);
    }
    return seconds_since(t0);
  };
  const double one = time_branches(std::span(branches).first(1), false);
  const double rss_one = peak_mib();
  const double eight_alone = time_branches(branches, true);
  const double eight_all = time_branches(branches, false);

  std::printf("nodes %zu, bars %zu; prefix %zu events, 8 branches of %zu events\n",
              model.nodes.size(), model.bars.size(), prefix.size(), branches[0].size());
  std::printf("prefix %.3f s; one branch %.3f s\n", t_prefix, one);
  std::printf("8 branches: 1 thread %.3f s, %zu threads %.3f s (%.2f x one branch)\n",
              eight_alone, welv_common::worker_count(), eight_all, eight_all / one);
  std::printf("peak RSS after prefix %.1f MiB, after one branch %.1f MiB, after all %.1f MiB\n",
              rss_prefix, rss_one, peak_mib());
  return 0;
}
