// Uplift of unilateral bearings under many load cases: time of the active-set driver and peak
// memory.
//
// The deck is a grillage of girders along X (2 m stations, 2.5 m apart) tied by a cross beam at
// every station, on bearing lines every 40 m. Every third bearing line is unilateral in dz (it
// may only push the deck up); the others are rigid, the first also holding the deck along X.
// Each case loads one girder over one span with a lane load: the continuous deck then pulls on
// bearings further along, which lift off, so most cases take several passes.
//
// Usage: bench_uplift [nodes] [cases]   (defaults 20000 50)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/uplift.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;

namespace {

wm::Model generate(int nodes, int n_cases) {
  constexpr int kGirders = 20;
  constexpr int kStationsPerSpan = 20;
  constexpr double kStation = 2.0, kSpacing = 2.5;
  const int stations = nodes / kGirders;
  wm::Model m;
  auto node_id = [&](int g, int s) { return static_cast<wm::Id>(s) * kGirders + g + 1; };
  for (int s = 0; s < stations; ++s) {
    for (int g = 0; g < kGirders; ++g) m.nodes.push_back({node_id(g, s), {s * kStation, g * kSpacing, 0.0}});
  }
  wm::Props girder;
  girder.sx = 0.8;
  girder.iy = 0.35;
  girder.iz = 0.6;
  girder.ix = 0.05;
  wm::Props cross = girder;
  cross.sx = 0.3;
  cross.iy = 0.02;
  cross.iz = 0.05;
  cross.ix = 0.01;
  m.sections.push_back({1, std::string("girder"), wm::ConstantSection{girder}});
  m.sections.push_back({2, std::string("cross beam"), wm::ConstantSection{cross}});
  m.materials.push_back({1, std::string("C35"), 34e9, 0.2, 2500.0, 9.81, 1e-5});
  wm::Id bar_id = 1;
  auto add_bar = [&](wm::Id n1, wm::Id n2, wm::Id section) {
    wm::Bar b;
    b.id = bar_id++;
    b.n1 = n1;
    b.n2 = n2;
    b.section = section;
    b.material = 1;
    m.bars.push_back(b);
  };
  for (int g = 0; g < kGirders; ++g) {
    for (int s = 0; s + 1 < stations; ++s) add_bar(node_id(g, s), node_id(g, s + 1), 1);
  }
  for (int s = 0; s < stations; ++s) {
    for (int g = 0; g + 1 < kGirders; ++g) add_bar(node_id(g, s), node_id(g + 1, s), 2);
  }
  for (int s = 0, line = 0; s < stations; s += kStationsPerSpan, ++line) {
    for (int g = 0; g < kGirders; ++g) {
      if (line % 3 == 1) {
        wm::Opt6 sign{};
        sign[2] = 1.0;
        m.supports.push_back({node_id(g, s), {false, true, true, false, false, false},
                              wm::UnilateralSupport{sign}, std::nullopt});
      } else {
        m.supports.push_back({node_id(g, s), {s == 0, true, true, false, false, false},
                              wm::RigidSupport{}, std::nullopt});
      }
    }
  }
  const int spans = std::max(1, (stations - 1) / kStationsPerSpan);
  for (int c = 0; c < n_cases; ++c) {
    wm::LoadCase lc;
    lc.id = c + 1;
    const int g = c % kGirders;
    const int span = (c / kGirders) % spans;
    for (int s = span * kStationsPerSpan; s < (span + 1) * kStationsPerSpan && s + 1 < stations; ++s) {
      const wm::Id bar = static_cast<wm::Id>(g) * (stations - 1) + s + 1;
      lc.loads.push_back(wm::BarUniform{wm::LoadFrame::Global, bar, 0, 0, -9e3});
    }
    m.load_cases.push_back(std::move(lc));
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int nodes = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int cases = argc > 2 ? std::atoi(argv[2]) : 50;
  const wm::Model m = generate(nodes, cases);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = wa::solve_static_uplift_plastic_capped(m, {});
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "bench_uplift: %s\n", wa::to_string(r.error()).c_str());
    return 1;
  }
  // How many bearings lifted off in the first case: the driver had something to do.
  std::size_t lifted = 0;
  for (const wm::Support& s : m.supports) {
    if (!std::holds_alternative<wm::UnilateralSupport>(s.kind)) continue;
    const auto rz = r->results.reaction(0, s.node, 2);
    if (rz && std::abs(*rz) < 1e-6) ++lifted;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%zu nodes, %zu bars, %d cases: uplift solve %.2f s, %zu bearings lifted in case 1, "
              "peak %.0f MB\n",
              m.nodes.size(), m.bars.size(), cases, t, lifted,
              static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}
