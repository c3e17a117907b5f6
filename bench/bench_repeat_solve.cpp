// Repeated linear-static solves of one unchanged model: what validating once saves.
//
// The Python Model keeps its validated form between edits, so a script that solves the same
// model again (after reading results, before changing a load) skips validation. This program
// times, on a generated grillage deck (see bench_static), `rounds` calls that validate the model
// and then solve, against one validation followed by `rounds` solves on the validated form; the
// validation alone is what the kept form saves on each call after the first. One configuration
// per line: nodes, cases, one validation alone, a call with and without validation, and the
// validation's share of a validating call (the difference of the two call columns is the same
// saving, within the noise of a shared machine).
//
// Usage: bench_repeat_solve [ROUNDS]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "analysis/base/model_check.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "grillage_deck.hpp"
#include "machine.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A deck of about `nodes` nodes with `cases` cases, each a point load at one node of the middle
// station of a girder, the first with self weight.
wm::Model generate(int nodes, int cases) {
  const bench::Deck d{10, nodes / 10};
  wm::Model m = bench::grillage(d);
  for (int c = 0; c < cases; ++c) {
    wm::LoadCase lc;
    lc.id = c + 1;
    lc.loads.push_back(wm::NodalForce{bench::node_id(d, c % d.girders, d.stations / 2), 0, 0, -1e5});
    if (c == 0) lc.loads.push_back(wm::SelfWeight{});
    m.load_cases.push_back(std::move(lc));
  }
  return m;
}

template <class R>
void must(const R& r) {
  if (!r) {
    std::fprintf(stderr, "bench_repeat_solve: %s\n", wa::to_string(r.error()).c_str());
    std::exit(1);
  }
}

void run(int nodes, int cases, int rounds) {
  const wm::Model m = generate(nodes, cases);
  // Each call validates, then solves: what every binding call did before the kept form.
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto v = wa::validate_model(m);
    must(v);
    must(wa::solve_static(*v));
  }
  const double each_validating = since(t0) / rounds;
  // One validation, then the solves on the kept form.
  t0 = Clock::now();
  auto v = wa::validate_model(m);
  must(v);
  const double validate = since(t0);
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) must(wa::solve_static(*v));
  const double each_kept = since(t0) / rounds;
  std::printf("%7d %5d %10.4f %12.4f %12.4f %7.1f%%\n", nodes, cases, validate, each_validating,
              each_kept, 100.0 * validate / each_validating);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::print_load("start");
  std::printf("%7s %5s %10s %12s %12s %8s\n", "nodes", "cases", "validate s", "call+valid s",
              "call kept s", "share");
  for (const auto& [nodes, cases] : std::vector<std::pair<int, int>>{
           {2000, 1}, {2000, 50}, {20000, 1}, {20000, 50}, {100000, 1}}) {
    run(nodes, cases, rounds);
  }
  bench::print_load("end");
  return 0;
}
