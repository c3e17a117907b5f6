// Second-order (P-Delta) statics of generated frames: the time of each stage and peak memory.
//
// Three frames, one load case each, whose bars carry axial forces:
// - deck: the shared grillage (bench/grillage_deck.hpp), every node loaded by -4e4 N vertically
//   and each girder's far end by a compression of 2e7 N along X;
// - building: the shared frame (bench/building_frame.hpp), gravity and a lateral force at every
//   floor node, so that the columns are compressed;
// - pier: a 40 m cantilever of `bars` equal bars at 0.8 of its buckling load with 100 kN across
//   its head, a fine mesh of one member (its head displacement is printed beside the closed form
//   of the beam-column).
// The stages, each timed alone in this process: validate; the first-order solve the iteration
// starts from (the static pipeline built and the case solved); the whole solve_second_order on
// the validated model, which builds its own pipeline, solves the case and then iterates. The
// iterations' share is the whole less the first-order stage, given per iteration too. One
// configuration per process, so that the peak resident memory (getrusage) is its own.
//
// Usage: bench_second_order [bars] [deck|building|pier]   (defaults 20000 deck)
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "analysis/base/model_check.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "building_frame.hpp"
#include "grillage_deck.hpp"
#include "machine.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;
namespace nl = welv_analysis::nonlinear;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_second_order: %s\n", what.c_str());
  std::exit(1);
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

wm::Model deck(int bars) {
  // s stations give 10 (s - 1) girder bars and 9 s cross beams.
  const bench::Deck d{10, std::max(2, (bars + 10) / 19)};
  wm::Model m = bench::grillage(d);
  wm::LoadCase lc;
  lc.id = 1;
  for (int s = 0; s < d.stations; ++s) {
    for (int g = 0; g < d.girders; ++g) {
      lc.loads.emplace_back(
          wm::NodalForce{bench::node_id(d, g, s), s + 1 == d.stations ? -2e7 : 0.0, 0, -4e4});
    }
  }
  m.load_cases.push_back(std::move(lc));
  return m;
}

// The pier's properties, shared with the closed form.
constexpr double kE = 3.5e10, kI = 2.0, kH = 40.0, kF = 1e5;
const double kP = 0.8 * std::numbers::pi * std::numbers::pi * kE * kI / (4.0 * kH * kH);

wm::Model pier(int bars) {
  wm::Model m;
  wm::Props p;
  p.sx = 6.0;
  p.ix = 3.0;
  p.iy = kI;
  p.iz = kI;
  m.sections.push_back({1, std::string("pier"), wm::ConstantSection{p}});
  m.materials.push_back({1, std::string("C35"), kE, 0.2, 2500.0, 9.81, 1e-5});
  for (int i = 0; i <= bars; ++i) m.nodes.push_back({i + 1, {0.0, 0.0, kH * i / bars}});
  for (int i = 0; i < bars; ++i) {
    wm::Bar b;
    b.id = i + 1;
    b.n1 = i + 1;
    b.n2 = i + 2;
    b.section = 1;
    b.material = 1;
    m.bars.push_back(b);
  }
  m.supports.push_back({1, {true, true, true, true, true, true}, wm::RigidSupport{}, std::nullopt});
  wm::LoadCase lc;
  lc.id = 1;
  lc.loads.emplace_back(wm::NodalForce{bars + 1, kF, 0, -kP});
  m.load_cases.push_back(std::move(lc));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int bars = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string shape = argc > 2 ? argv[2] : "deck";
  if (bars < 1) fail("the bar count is a positive integer");
  wm::Model m;
  if (shape == "deck") {
    m = deck(bars);
  } else if (shape == "building") {
    m = bench::building(bars, bars >= 12000 ? 20 : 10, 2e3);
  } else if (shape == "pier") {
    m = pier(bars);
  } else {
    fail("the frame is 'deck', 'building' or 'pier'");
  }
  const nl::SecondOrderOptions options{30, 1e-12, 1e-10, 1e-12, 1e12};
  bench::print_load("before");

  std::optional<wm::ValidatedModel> validated;
  const double t_validate = bench::seconds([&] {
    auto v = wa::validate_model(m);
    if (!v) fail(wa::to_string(v.error()));
    validated.emplace(std::move(*v));
  });
  const double t_first = bench::seconds([&] {
    auto p = wa::StaticPipeline::build_prevalidated(*validated);
    if (!p) fail(wa::to_string(p.error()));
    auto solved = p->solve_case(m.load_cases.front());
    if (!solved) fail(wa::to_string(solved.error()));
  });
  nl::SecondOrderResults results;
  const double t_whole = bench::seconds([&] {
    auto r = nl::solve_second_order(*validated, 0, options);
    if (!r) fail(nl::to_string(r.error()));
    results = std::move(*r);
  });
  const double t_iterations = std::max(t_whole - t_first, 0.0);
  const std::uint64_t k = std::max<std::uint64_t>(results.iterations, 1);

  std::printf("# %s, %zu nodes, %zu bars, %llu iterations\n", shape.c_str(), m.nodes.size(),
              m.bars.size(), static_cast<unsigned long long>(results.iterations));
  std::printf("validate %.3f s | first order %.3f s | second order %.3f s (iterations %.3f s, "
              "%.4f s each) | peak %.0f MB\n",
              t_validate, t_first, t_whole, t_iterations,
              t_iterations / static_cast<double>(k), peak_mb());
  if (shape == "pier") {
    const double kk = std::sqrt(kP / (kE * kI));
    const double exact = kF * (std::tan(kk * kH) - kk * kH) / (kk * kP);
    const double dx = results.results.cases.front().u_full[static_cast<std::size_t>(bars) * 6];
    std::printf("head dx %.10e m, closed form %.10e m, rel %+.1e\n", dx, exact, dx / exact - 1.0);
  }
  bench::print_load("after");
  return 0;
}
