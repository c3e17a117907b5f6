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

#include "analysis/base/model_check.hpp"
#include "analysis/static/uplift.hpp"
#include "grillage_deck.hpp"
#include "model/loads.hpp"
#include "model/support.hpp"
#include "model_size.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;

namespace {

wm::Model generate(int nodes, int n_cases) {
  constexpr int kGirders = 20;
  const bench::Deck d{kGirders, nodes / kGirders};
  const int stations = d.stations;
  constexpr int kStationsPerSpan = bench::kStationsPerSpan;
  // Every third bearing line is unilateral in dz.
  wm::Model m = bench::grillage(d, [](int line) { return line % 3 == 1; });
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
  // Validation, then the driver: the whole call on a bare model.
  auto r = wa::on_model(m, wa::no_checks, [](const welv_model::ValidatedModel& v) {
    return wa::solve_static_uplift_plastic_capped(v, {});
  });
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
              bench::size_of(m).nodes, bench::size_of(m).bars, cases, t, lifted,
              static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}
