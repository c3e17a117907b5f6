// A raft on capped soil springs: time of the nodal soil driver and peak memory.
//
// The raft is a square grillage of n x n nodes 1 m apart, every node on a dz soil spring of
// 5e7 N/m that carries no tension and at most 200 kN in bearing, under 50 kN at every node and
// a column near one corner carrying 80 % of that again. The springs under the column reach their
// cap, the far side of the raft lifts off: most springs leave their elastic range.
//
// Usage: bench_soil_springs [n]   (default 80: 6,400 springs)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "analysis/base/model_check.hpp"
#include "analysis/soil/plastic_soil.hpp"
#include "model/bar.hpp"
#include "model/geometry.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace wm = welv_model;
namespace wa = welv_analysis;

namespace {

constexpr double kLoad = 5e4;
constexpr double kCap = 2e5;

wm::Model raft(int n, std::vector<wm::SoilSpring>& springs) {
  wm::Model m;
  m.option = wm::AnalysisOption::Grill;
  const auto id = [n](int i, int j) { return static_cast<wm::Id>(j * n + i + 1); };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) m.nodes.push_back({id(i, j), {1.0 * i, 1.0 * j, 0.0}});
  }
  wm::Props p;
  p.sx = 0.5;
  p.ix = 0.02;
  p.iy = 0.01;
  p.iz = 0.01;
  m.sections.push_back({1, std::string("raft strip"), wm::ConstantSection{p}});
  m.materials.push_back({1, std::string("C30"), 3e10, 0.2, 2500.0, 9.81, 1e-5});
  wm::Id bar_id = 1;
  const auto add_bar = [&](wm::Id a, wm::Id b) {
    wm::Bar bar;
    bar.id = bar_id++;
    bar.n1 = a;
    bar.n2 = b;
    bar.section = 1;
    bar.material = 1;
    m.bars.push_back(bar);
  };
  wm::LoadCase lc;
  lc.id = 1;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      if (i + 1 < n) add_bar(id(i, j), id(i + 1, j));
      if (j + 1 < n) add_bar(id(i, j), id(i, j + 1));
      wm::Opt6 kz{};
      kz[2] = 5e7;
      m.supports.push_back({id(i, j), {}, wm::ElasticDiagSupport{kz}, std::nullopt});
      springs.push_back({id(i, j), 2, 0.0, kCap});
      lc.loads.push_back(wm::NodalForce{id(i, j), 0.0, 0.0, -kLoad, 0.0, 0.0, 0.0});
    }
  }
  const double column = kLoad * n * n * 0.8;
  lc.loads.push_back(wm::NodalForce{id(n / 5, n / 5), 0.0, 0.0, -column, 0.0, 0.0, 0.0});
  m.load_cases.push_back(std::move(lc));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 80;
  std::vector<wm::SoilSpring> springs;
  const wm::Model m = raft(n, springs);
  const auto t0 = std::chrono::steady_clock::now();
  // Validation, then the driver: the whole call on a bare model.
  auto r = wa::on_model(m, wa::no_checks, [&](const wm::ValidatedModel& v) {
    return wa::solve_static_plastic_soil_capped(v, springs);
  });
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "bench_soil_springs: %s\n", wa::to_string(r.error()).c_str());
    return 1;
  }
  // How many springs left their elastic range: the driver had something to do.
  std::size_t capped = 0;
  std::size_t lifted = 0;
  for (const wm::SoilSpring& s : springs) {
    const auto rz = r->reaction(0, s.node, 2);
    if (rz && *rz >= kCap * (1.0 - 1e-9)) ++capped;
    if (rz && std::abs(*rz) <= 1e-9 * kCap) ++lifted;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%zu springs: capped soil solve %.2f s, %zu at their cap, %zu lifted, peak %.0f MB\n",
              springs.size(), t, capped, lifted, static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}
