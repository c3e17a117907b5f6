// Influence lines and surfaces on generated bridge decks: time and peak memory of the unit-load
// sweep, against the limit of the same work done by hand.
//
// The decks are the grillages of bench_static (girders along X at 2 m stations, 2.5 m apart, a
// cross beam at every station, line bearings every 40 m). The effect is the bending moment My at
// mid-span of the first span of one girder; the unit load is vertical.
//   line N      20 girders x 1 000 stations (20 000 nodes); N load nodes (100, 1 000, 3 000),
//               girder after girder along X
//   surface     50 girders x 400 stations (20 000 nodes); the grid is the 50 girders over the
//               first 200 stations (10 000 load nodes), the moment on girder 25
//
// Each configuration runs four processes, so that each peak resident memory (ru_maxrss) is its
// own:
//   factor      the working model with its unit cases validated and built into the static
//               pipeline (DOF map, kinematics, stiffness, factor): the memory any sweep needs
//   reference   the same, then every unit right-hand side solved on the factor in blocks of 256
//               columns: "factor" and "solves" are the times of the factorisation and of those
//               solves, their sum the limit of a sweep
//   sweep       influence_line / influence_surface as a caller runs it
//   one         the sweep again, its worker pool held at one thread
// "ratio" = sweep / (factor + solves), factor and solves being one-core calls; "cpu" is the
// sweep's processor time, every thread (beside its wall time, on a machine that other work
// shares); "all/one" = sweep / one; "above" = sweep peak - factor peak; "one MB" the peak of the
// one-thread sweep. The cores offered (taskset) and the machine's load are printed before and
// after the figures.
//
// Usage: bench_influence                      every configuration
//        bench_influence line N [CHUNK]        one configuration; CHUNK: unit cases solved at
//        bench_influence surface [CHUNK]       once (0 or absent: the engine's width)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/influence/influence_line.hpp"
#include "analysis/influence/influence_surface.hpp"
#include "analysis/influence/influence_sweep.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "elements/node_dofs.hpp"
#include "grillage_deck.hpp"
#include "machine.hpp"
#include "model/loads.hpp"
#include "model/model_error.hpp"
#include "solver/cholesky.hpp"
#include "solver/solve_error.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;

namespace {

using bench::Deck;
using bench::node_id;
using welv_elements::kDofsPerNode;

wm::Model generate(Deck d) { return bench::grillage(d); }

struct Config {
  std::string name;
  Deck deck;
  std::vector<std::vector<std::int64_t>> grid;  // one row for a line
  wa::IlEffect effect;
  bool surface;
};

Config line_config(int load_nodes) {
  const Deck d{20, 1000};
  std::vector<std::int64_t> nodes;
  for (int k = 0; k < load_nodes; ++k) nodes.push_back(node_id(d, k / d.stations, k % d.stations));
  return {"line " + std::to_string(load_nodes), d, {nodes},
          {wa::IlEffect::BarForce{bench::girder_bar_id(d, 0, 9), 1.0, 4}}, false};
}

Config surface_config() {
  const Deck d{50, 400};
  std::vector<std::vector<std::int64_t>> grid(static_cast<std::size_t>(d.girders));
  for (int g = 0; g < d.girders; ++g) {
    for (int s = 0; s < 200; ++s) grid[static_cast<std::size_t>(g)].push_back(node_id(d, g, s));
  }
  return {"surface 50x200", d, grid, {wa::IlEffect::BarForce{bench::girder_bar_id(d, 25, 9), 1.0, 4}},
          true};
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_influence: %s\n", what.c_str());
  std::exit(1);
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::vector<std::int64_t> flat(const Config& c) {
  std::vector<std::int64_t> out;
  for (const auto& row : c.grid) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// The working model of a sweep: the deck without load cases plus one unit case per load node.
wm::Model working_model(const wm::Model& m, const std::vector<std::int64_t>& load_nodes) {
  wm::Model w = m.clone_without_cases();
  for (std::size_t k = 0; k < load_nodes.size(); ++k) {
    w.load_cases.push_back({{wm::NodalForce{load_nodes[k], 0, 0, 1.0, 0, 0, 0}}, std::nullopt,
                            static_cast<wm::Id>(k + 1)});
  }
  return w;
}

struct Figures {
  double factor_s = 0, solves_s = 0, factor_peak = 0;  // factor and reference processes
  double sweep_s = 0, sweep_peak = 0, sweep_cpu = 0;   // sweep process
  std::size_t n_free = 0;
};

// The factor process (solve = false) or the reference process (solve = true).
void run_reference(const Config& c, bool solve, int out_fd) {
  const wm::Model m = generate(c.deck);
  const std::vector<std::int64_t> nodes = flat(c);
  const wm::Model w = working_model(m, nodes);
  auto validated = welv_model::validate(w);
  if (!validated) fail(welv_model::to_string(validated.error()));
  auto assembled = wa::assemble_pipeline(std::move(*validated));
  if (!assembled) fail(wa::to_string(assembled.error()));
  wa::StaticPipeline& p = *assembled;
  auto t = Clock::now();
  auto factor = welv_solver::SparseCholesky{}.factor(p.k_free);
  if (!factor) fail(welv_solver::to_string(factor.error()));
  p.factor = std::move(*factor);
  Figures f;
  f.factor_s = since(t);
  f.factor_peak = peak_mb();
  f.n_free = p.structure.dofs.n_free;
  if (solve) {
    constexpr std::size_t kBlock = 256;
    t = Clock::now();
    for (std::size_t first = 0; first < nodes.size(); first += kBlock) {
      const std::size_t count = std::min(kBlock, nodes.size() - first);
      Eigen::MatrixXd block = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p.structure.dofs.n_free),
                                                    static_cast<Eigen::Index>(count));
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t dof = p.model.index.nodes.at(nodes[first + j]) * kDofsPerNode + 2;
        block(static_cast<Eigen::Index>(*p.structure.dofs.eq[dof]), static_cast<Eigen::Index>(j)) = 1.0;
      }
      welv_solver::SparseCholesky{}.solve_in_place(p.factor, block);
    }
    f.solves_s = since(t);
  }
  if (write(out_fd, &f, sizeof f) != sizeof f) fail("pipe");
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& v) {
    return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void sweep(const Config& c, std::size_t chunk, const wm::Model& m) {
  if (chunk != 0) {
    // Another width than the engine's: the sweep alone, as the tests call it.
    auto v = wa::unit_load_ordinates(m, c.effect, flat(c), 2, chunk);
    if (!v) fail(wa::to_string(v.error()));
  } else if (c.surface) {
    auto s = wa::influence_surface(m, c.effect, c.grid, 2);
    if (!s) fail(wa::to_string(s.error()));
  } else {
    auto l = wa::influence_line(m, c.effect, c.grid.front(), 2);
    if (!l) fail(wa::to_string(l.error()));
  }
}

// The sweep process, on every core or on one thread.
void run_sweep(const Config& c, std::size_t chunk, bool one_thread, int out_fd) {
  const wm::Model m = generate(c.deck);
  Figures f;
  const double cpu = cpu_seconds();
  const auto t = Clock::now();
  if (one_thread) {
    tbb::task_arena(1).execute([&] { sweep(c, chunk, m); });
  } else {
    sweep(c, chunk, m);
  }
  f.sweep_s = since(t);
  f.sweep_cpu = cpu_seconds() - cpu;
  f.sweep_peak = peak_mb();
  if (write(out_fd, &f, sizeof f) != sizeof f) fail("pipe");
}

// Runs `body(fd)` in a fresh process (its own thread pool and peak memory) and reads back the
// figures it writes.
template <class Body>
Figures in_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    std::_Exit(0);
  }
  close(fds[1]);
  Figures f;
  const auto n = read(fds[0], &f, sizeof f);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a child failed");
  return f;
}


void header() {
  bench::print_load("start");
  std::printf(
      "configuration  load nodes  n_free |  factor s  solves s   sweep s  ratio     cpu s "
      "    one s all/one | factor MB  sweep MB  above MB    one MB\n");
  std::fflush(stdout);
}

void run(const Config& c, std::size_t chunk) {
  const Figures factor = in_child([&](int fd) { run_reference(c, false, fd); });
  const Figures reference = in_child([&](int fd) { run_reference(c, true, fd); });
  const Figures sweep = in_child([&](int fd) { run_sweep(c, chunk, false, fd); });
  const Figures one = in_child([&](int fd) { run_sweep(c, chunk, true, fd); });
  std::printf(
      "%-14s %10zu %7zu | %9.3f %9.3f %9.3f %6.2f %9.3f %9.3f %7.2f | %9.0f %9.0f %9.0f %9.0f\n",
              c.name.c_str(), flat(c).size(), factor.n_free, reference.factor_s,
              reference.solves_s, sweep.sweep_s,
              sweep.sweep_s / (reference.factor_s + reference.solves_s), sweep.sweep_cpu,
              one.sweep_s, sweep.sweep_s / one.sweep_s, factor.factor_peak, sweep.sweep_peak,
              sweep.sweep_peak - factor.factor_peak, one.sweep_peak);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "line") {
    header();
    run(line_config(std::atoi(argv[2])), argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 0);
    bench::print_load("end");
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "surface") {
    header();
    run(surface_config(), argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 0);
    bench::print_load("end");
    return 0;
  }
  header();
  for (const int n : {100, 1000, 3000}) run(line_config(n), 0);
  run(surface_config(), 0);
  bench::print_load("end");
  return 0;
}
