// Linear static analysis of generated bridge decks: time of each stage and peak memory.
//
// A deck is a grillage: longitudinal girders along X (2 m stations, 2.5 m apart) tied by a cross
// beam at every station, on line bearings at piers every 40 m (the first pier line also holds
// the deck along X). Load cases put a lane load on one girder over one span, three wheel loads
// and a point load on a cross beam; the first case adds self weight.
//
// Each configuration runs in its own process so that its peak resident memory (getrusage
// ru_maxrss) is its own. In that process, `solve_static` runs first as a whole, twice: "cold" is
// the first call (every page of its results is new to the process; the peak memory is read after
// it) and "warm" a second call once the first results are released. The same work then runs
// stage by stage through the pipeline's public steps, each stage alone: validate, number (DOF
// map and support frames), assemble (bar kinematics, springs, stiffness, recovery basis),
// factor, loads (load assembly of every case, each right-hand side a vector of its own), solve
// (the right-hand-side block and one batched solve into new storage), gate (residual check),
// recover (each case's displacements into a vector of its own). `solve_static` does less: the
// loads are assembled while the stiffness is factored, and each batch of cases has one block
// that holds its right-hand sides, their solution written over them and then the cases'
// displacements, laid out in place. Each "ratio" is that solve_static time / (factor + solve):
// factor and solve are one call each on one core, the one-core limit of the analysis.
// "cpu" is the processor time of the warm call, all threads together (beside its wall time on
// a machine that other work shares); "one" is a third call with the worker pool held at one
// thread, and "all/one" the warm time over it. The cores offered (taskset) and the machine's load
// are printed before and after the figures.
//
// Usage: bench_static                 every configuration (2 000, 20 000, 100 000 nodes x 1, 50,
//                                     200 cases)
//        bench_static NODES CASES     one configuration in this process
//        bench_static mechanism NODES CASES
//                                     the deck held, answered, then the same deck free along X
//                                     (its first bearing line no longer holds it there: a
//                                     mechanism), refused as one: the best of three whole
//                                     analyses of each, and the refusal's time over the answer's
//        bench_static digest NODES CASES
//                                     a 64-bit digest of every value of the results instead of
//                                     times: the bits of two builds compared on a large deck
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/base/model_check.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/kinematics.hpp"
#include "common/parallel.hpp"
#include "grillage_deck.hpp"
#include "machine.hpp"
#include "model/loads.hpp"
#include "model/model_error.hpp"
#include "model/support.hpp"
#include "model_size.hpp"
#include "solver/solve_error.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;

namespace {

using bench::Deck;
using bench::kStationsPerSpan;

// About `nodes` nodes: 10 girders up to 2 000 nodes, 20 beyond.
Deck deck_for(int nodes) {
  const int girders = nodes <= 2000 ? 10 : 20;
  return {girders, nodes / girders};
}

wm::Model generate(Deck d, int n_cases) {
  wm::Model m = bench::grillage(d);
  auto node_id = [&](int g, int s) { return bench::node_id(d, g, s); };
  const wm::Id first_cross = bench::first_cross_bar_id(d);
  const int spans = std::max(1, (d.stations - 1) / kStationsPerSpan);
  for (int c = 0; c < n_cases; ++c) {
    wm::LoadCase lc;
    lc.id = c + 1;
    const int g = c % d.girders;
    const int span = (c / d.girders) % spans;
    for (int s = span * kStationsPerSpan; s < (span + 1) * kStationsPerSpan && s + 1 < d.stations;
         ++s) {
      const wm::Id bar = static_cast<wm::Id>(g) * (d.stations - 1) + s + 1;
      lc.loads.push_back(wm::BarUniform{wm::LoadFrame::Global, bar, 0, 0, -9e3});
    }
    const int mid = span * kStationsPerSpan + kStationsPerSpan / 2;
    for (int k = 0; k < 3; ++k) {
      const int s = std::min(mid + k, d.stations - 1);
      lc.loads.push_back(wm::NodalForce{node_id(g, s), 0, 0, -1.5e5});
    }
    const wm::Id cross_bar =
        first_cross + static_cast<wm::Id>(std::min(mid, d.stations - 1)) * (d.girders - 1);
    lc.loads.push_back(wm::BarConcentrated{wm::LoadFrame::Global, cross_bar, 0.4, 0, 0, -1e5});
    if (c == 0) lc.loads.push_back(wm::SelfWeight{});
    m.load_cases.push_back(std::move(lc));
  }
  return m;
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_static: %s\n", what.c_str());
  std::exit(1);
}

// Processor time of this process so far, user and system, every thread.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& v) {
    return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The whole analysis of a bare model: validation, then the solve.
std::expected<wa::StaticResults, wa::AnalysisError> solve_whole(const wm::Model& m) {
  return wa::on_model(m, wa::no_checks,
                      [](const wm::ValidatedModel& v) { return wa::solve_static(v); });
}

void run(int nodes, int n_cases) {
  const Deck deck = deck_for(nodes);
  const wm::Model m = generate(deck, n_cases);

  // The whole analysis, as callers run it: first in the fresh process ("cold": every page of
  // the results is new to the process), then again once those results are released ("warm").
  auto t = Clock::now();
  auto whole_results = solve_whole(m);
  const double cold = since(t);
  if (!whole_results) fail(wa::to_string(whole_results.error()));
  const double peak = peak_mb();
  whole_results = {};  // released outside the timed part, as a caller would later
  t = Clock::now();
  double cpu = cpu_seconds();
  whole_results = solve_whole(m);
  const double warm = since(t);
  cpu = cpu_seconds() - cpu;
  if (!whole_results) fail(wa::to_string(whole_results.error()));
  whole_results = {};
  // The same on one thread.
  t = Clock::now();
  tbb::task_arena(1).execute([&] { whole_results = solve_whole(m); });
  const double one = since(t);
  if (!whole_results) fail(wa::to_string(whole_results.error()));
  whole_results = {};

  // The same work, stage by stage.
  t = Clock::now();
  auto checked = welv_model::validate(m);
  if (!checked) fail(to_string(checked.error()));
  const welv_model::ValidatedModel& validated = *checked;
  const double t_validate = since(t);

  t = Clock::now();
  auto dofs = welv_assembly::DofMap::build(validated);
  if (!dofs) fail(welv_assembly::to_string(dofs.error()));
  auto rotations = welv_assembly::node_rotations(validated);
  auto rotated = welv_assembly::rotated_nodes(rotations);
  const double t_number = since(t);

  t = Clock::now();
  auto bars = welv_assembly::bar_kinematics(validated, rotations);
  auto springs = welv_assembly::elastic_springs(validated);
  auto k = welv_assembly::assemble_stiffness(bars, *dofs, springs);
  if (!k) fail(welv_assembly::to_string(k.error()));
  auto free = welv_assembly::free_dofs(*dofs);
  welv_assembly::Structure structure;
  structure.dofs = std::move(*dofs);
  structure.rotations = std::move(rotations);
  structure.rotated_nodes = std::move(rotated);
  structure.free_dofs = std::move(free);
  structure.bars = std::move(bars);
  structure.springs = std::move(springs);
  auto basis = wa::recovery_basis(m, structure);
  wa::StaticPipeline p{validated, std::move(structure), std::move(*k), {}, std::move(basis)};
  const double t_assemble = since(t);

  t = Clock::now();
  auto factor = welv_solver::SparseCholesky{}.factor(p.k_free);
  if (!factor) fail(welv_solver::to_string(factor.error()));
  p.factor = std::move(*factor);
  const double t_factor = since(t);

  t = Clock::now();
  auto loads = wa::assemble_case_loads(p, m.load_cases);
  if (!loads) fail(wa::to_string(loads.error()));
  const double t_loads = since(t);

  t = Clock::now();
  Eigen::MatrixXd block = wa::rhs_block(p.structure.dofs.n_free, loads->rhs);
  welv_solver::SparseCholesky{}.solve_in_place(p.factor, block);
  const double t_solve = since(t);

  const std::vector<std::int64_t> ids = wa::case_ids(m.load_cases);
  t = Clock::now();
  if (auto g = wa::residual_gate(wa::gated_system(p), ids, loads->rhs, block); !g) fail(wa::to_string(g.error()));
  const double t_gate = since(t);

  t = Clock::now();
  auto results = wa::recover_cases(p, ids, block, std::move(*loads));
  if (!results) fail(wa::to_string(results.error()));
  const double t_recover = since(t);

  const double nnz_l = static_cast<double>(p.factor.symbolic.nnz_l());
  const bench::ModelSize size = bench::size_of(m);
  std::printf(
      "%7zu %7zu %7zu %5d | %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f | %7.3f %5.2f "
      "%7.3f %5.2f %7.3f | %7.3f %5.2f %7.2f | %8.0f %7.1f\n",
      size.nodes, size.bars, p.structure.dofs.n_free, n_cases, t_validate, t_number,
      t_assemble, t_factor, t_loads, t_solve, t_gate, t_recover, cold, cold / (t_factor + t_solve),
      warm, warm / (t_factor + t_solve), cpu, one, one / (t_factor + t_solve), warm / one, peak,
      nnz_l / 1e6);
  std::fflush(stdout);
}

// FNV-1a over the bytes of every value of every case: displacements, reactions and each bar's
// record with its span loads.
void digest(int nodes, int n_cases) {
  const wm::Model m = generate(deck_for(nodes), n_cases);
  auto results = solve_whole(m);
  if (!results) fail(wa::to_string(results.error()));
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto bytes = [&](const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  };
  auto doubles = [&](const auto& range) {
    for (double v : range) bytes(&v, sizeof v);
  };
  for (const wa::CaseResult& c : results->cases) {
    bytes(&c.case_id, sizeof c.case_id);
    doubles(c.u_full);
    doubles(c.reactions);
    for (const wa::BarForces& b : c.bar_forces) {
      bytes(&b.bar, sizeof b.bar);
      bytes(&b.length, sizeof b.length);
      doubles(b.f_local);
      doubles(b.d_local);
      const double rigidity[4] = {b.eiy, b.eiz, b.gasy, b.gasz};
      doubles(rigidity);
      for (const auto& row : b.span_load) doubles(row);
      for (const wa::SpanPointLoad& pl : b.point_loads) {
        bytes(&pl.at, sizeof pl.at);
        doubles(pl.p);
      }
    }
  }
  std::printf("%d x %d: %016llx\n", nodes, n_cases, static_cast<unsigned long long>(h));
}


// The deck held and the deck free to slide along X: the time of a refusal of a mechanism
// against that of the answer of the same structure held.
void mechanism(int nodes, int n_cases) {
  const wm::Model held = generate(deck_for(nodes), n_cases);
  wm::Model sliding = held;
  for (wm::Support& s : sliding.supports) s.blocked[0] = false;
  const auto best_of_three = [](const wm::Model& m, bool answered) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
      const auto t = Clock::now();
      auto results = solve_whole(m);
      best = std::min(best, since(t));
      if (results.has_value() != answered) {
        fail(answered ? wa::to_string(results.error()) : "the sliding deck was answered");
      }
      if (!answered && run == 0) std::printf("# %s\n", wa::to_string(results.error()).c_str());
    }
    return best;
  };
  const double answer = best_of_three(held, true);
  const double refusal = best_of_three(sliding, false);
  const bench::ModelSize size = bench::size_of(held);
  std::printf("  nodes    bars cases |  held (answered)  sliding (refused)  refused / held\n");
  std::printf("%7zu %7zu %5d | %14.3f s %16.3f s %15.2f\n", size.nodes, size.bars, n_cases, answer,
              refusal, refusal / answer);
  std::fflush(stdout);
}

void header() {
  bench::print_load("start");
  std::printf(
      "  nodes    bars  n_free cases | validate   number assemble   factor    loads    solve "
      "    gate  recover |    cold ratio    warm ratio     cpu |     one ratio all/one | peak MB "
      " L nnz(M)\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "mechanism") {
    bench::print_load("start");
    mechanism(std::atoi(argv[2]), std::atoi(argv[3]));
    bench::print_load("end");
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "digest") {
    digest(std::atoi(argv[2]), std::atoi(argv[3]));
    return 0;
  }
  if (argc == 3) {
    header();
    run(std::atoi(argv[1]), std::atoi(argv[2]));
    bench::print_load("end");
    return 0;
  }
  const std::vector<std::pair<int, int>> configs{
      {2000, 1},   {2000, 50},   {2000, 200},  {20000, 1},   {20000, 50},
      {20000, 200}, {100000, 1}, {100000, 50}, {100000, 200},
  };
  header();
  for (const auto& [nodes, cases] : configs) {
    // A fresh process per configuration: the thread pool is created in the child only.
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
      run(nodes, cases);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bench_static: configuration %d x %d failed\n", nodes, cases);
    }
  }
  bench::print_load("end");
  return 0;
}
