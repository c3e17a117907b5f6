// A variant tree on a generated deck: the grillage of the static benchmarks cut to 5 000 nodes
// (10 girders, 500 stations), a prefix of 200 events (100 segments cast, each an Activate then
// a Charg of its weight) and 8 branches of 50 events each (the last 100 stations cast in 25
// segments, each branch under its own weight factor).
//
// Reported: the prefix time; one branch alone; the 8 branches on one thread and on all threads
// (target: 8 branches on 8 cores in at most twice the time of one branch), each with its CPU
// time beside the wall time, and the load average of the machine. Memory, for each of the three
// calls, above what the process held before it (freed pages given back first): the resident
// peak while the branches run (VmHWM, reset before the call) and the live heap peak (sampled in
// a second, untimed call, since sampling takes the allocator's locks); what the call leaves
// held, resident and live, with its results alive, per branch beside the size of one state
// (the final state and the three ledgers of a result), and what is left once the results are
// dropped. Target: a branch leaves one state behind, not a model copy per event; while branches
// run side by side each holds its own factored working structure, whose size is reported.
//
// Usage: bench_variants
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/phasing/drivers.hpp"
#include "common/free_memory.hpp"
#include "common/parallel.hpp"
#include "machine.hpp"
#include "model_size.hpp"
#include "segmental_casting.hpp"

namespace {

namespace ph = welv_analysis::phasing;

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key(field);
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  }
  return 0.0;
}

// Restarts the resident high-water mark at the current resident size.
void reset_hwm() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Bytes the allocator has handed out and not taken back, all arenas.
double heap_mib() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / kMiB;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}


// The bytes of one state's lists.
double state_mib(const welv_analysis::CaseResult& c) {
  return (static_cast<double>(c.u_full.values().size() + c.reactions.size()) * sizeof(double) +
          static_cast<double>(c.bar_forces.size()) * sizeof(welv_analysis::BarForces)) /
         kMiB;
}

// One call of run_variants with its time and memory; the results are dropped at the end.
struct Measured {
  double wall = 0.0;
  double cpu = 0.0;
  double rss_before = 0.0;  // resident size of the process before the call
  double rss_peak = 0.0;    // resident peak during the call, above the resident size before
  double heap_peak = 0.0;   // sampled live heap peak during the call, above the heap before
  double rss_held = 0.0;    // resident after the call, results alive, above before
  double heap_held = 0.0;   // live heap after the call, results alive, above before
  double heap_left = 0.0;   // live heap once the results are dropped, above before
  double state = 0.0;       // one state of a result: final state and three ledgers
};

using Branches = std::span<const std::vector<ph::PhaseEvent>>;

std::vector<ph::PhasageResult> call(const ph::PhasageRun& prefix, Branches list,
                                    bool one_thread) {
  std::expected<std::vector<ph::PhasageResult>, welv_analysis::AnalysisError> out;
  if (one_thread) {
    tbb::task_arena(1).execute([&] { out = ph::run_variants(prefix, list); });
  } else {
    out = ph::run_variants(prefix, list);
  }
  if (!out) {
    std::fprintf(stderr, "%s\n", welv_analysis::to_string(out.error()).c_str());
    std::exit(1);
  }
  return std::move(*out);
}

Measured measure(const ph::PhasageRun& prefix, Branches list, bool one_thread) {
  Measured m;
  welv_common::release_free_memory();
  m.rss_before = status_mib("VmRSS:");
  const double heap0 = heap_mib();
  reset_hwm();
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<ph::PhasageResult> out = call(prefix, list, one_thread);
  m.wall = seconds_since(t0);
  m.cpu = cpu_seconds() - cpu0;
  m.rss_peak = status_mib("VmHWM:") - m.rss_before;
  m.rss_held = status_mib("VmRSS:") - m.rss_before;
  m.heap_held = heap_mib() - heap0;
  const ph::PhasageResult& r = out.front();
  m.state = state_mib(r.final_state) + state_mib(r.ledgers.s_g) + state_mib(r.ledgers.s_po) +
            state_mib(r.ledgers.s_dp);
  out.clear();
  m.heap_left = heap_mib() - heap0;

  // The live heap peak, from a second call sampled every 5 ms.
  std::atomic<bool> running{true};
  double heap_max = heap0;
  std::thread sampler([&] {
    while (running.load()) {
      heap_max = std::max(heap_max, heap_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  out = call(prefix, list, one_thread);
  running = false;
  sampler.join();
  m.heap_peak = heap_max - heap0;
  return m;
}

void report(const char* what, const Measured& m, std::size_t branches) {
  const double n = static_cast<double>(branches);
  std::printf("%s: wall %.3f s, cpu %.3f s\n", what, m.wall, m.cpu);
  std::printf("  while running: resident peak +%.1f MiB, live heap peak +%.1f MiB"
              " (%.1f MiB a branch; before the call %.1f MiB resident)\n",
              m.rss_peak, m.heap_peak, m.heap_peak / n, m.rss_before);
  std::printf("  held after the call: resident %+.1f MiB, live heap %+.1f MiB (%.1f MiB a branch,"
              " one state %.1f MiB); live heap once the results are dropped %+.1f MiB\n",
              m.rss_held, m.heap_held, m.heap_held / n, m.state, m.heap_left);
}

}  // namespace

int main() {
  const bench::Deck deck{10, 500};
  const bench::SegmentalDeck cast = bench::segmental_deck(deck);
  const welv_model::Model& model = cast.model;
  const auto prefix = bench::cast_segments(cast, 0, 400, 100, -2e4);
  std::vector<std::vector<ph::PhaseEvent>> branches;
  for (int b = 0; b < 8; ++b) {
    branches.push_back(bench::cast_segments(cast, 400, 500, 25, -2e4 * (1 + b)));
  }

  std::printf("load average before: %s\n", bench::load_average().c_str());
  welv_model::creep::TimeDependentConcrete law;
  law.fck = 35.0;
  const double cpu0 = cpu_seconds();
  auto t = std::chrono::steady_clock::now();
  const auto validated = welv_analysis::validate_model(model);
  if (!validated) {
    std::fprintf(stderr, "prefix failed\n");
    return 1;
  }
  auto run = ph::PhasageRun::new_with_kernel(*validated, law, ph::CreepKernel{}, 28.0);
  if (!run || !run->run(prefix)) {
    std::fprintf(stderr, "prefix failed\n");
    return 1;
  }
  const double t_prefix = seconds_since(t);
  const double cpu_prefix = cpu_seconds() - cpu0;
  // The prefix run no longer solves: its factored structure goes, as in solve_phasage_variants.
  const double heap_with_cache = heap_mib();
  run->ctx.cache.reset();
  const double structure = heap_with_cache - heap_mib();

  const Measured one = measure(*run, std::span(branches).first(1), false);
  const Measured eight_alone = measure(*run, branches, true);
  const Measured eight_all = measure(*run, branches, false);

  std::printf("nodes %zu, bars %zu; prefix %zu events, 8 branches of %zu events\n",
              bench::size_of(model).nodes, bench::size_of(model).bars, prefix.size(),
              branches[0].size());
  std::printf("prefix: wall %.3f s, cpu %.3f s; its factored working structure %.1f MiB\n",
              t_prefix, cpu_prefix, structure);
  report("one branch", one, 1);
  report("8 branches, 1 thread", eight_alone, 8);
  char what[64];
  std::snprintf(what, sizeof what, "8 branches, %zu threads", welv_common::worker_count());
  report(what, eight_all, 8);
  std::printf("8 branches on all threads in %.2f x the time of one branch\n",
              eight_all.wall / one.wall);
  std::printf("growth of what a call leaves, 1 -> 8 branches: %.1f MiB a branch (all threads)\n",
              (eight_all.heap_held - one.heap_held) / 7.0);
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
