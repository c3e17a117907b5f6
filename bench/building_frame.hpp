// The generated building the nonlinear benchmarks share: `bays` x `bays` columns 6 m apart,
// storeys of 3.5 m, beams both ways at every floor, clamped at the ground, enough storeys for
// about `bars` bars. One case: at every floor node a lateral force `fx` and a vertical -6e4.
// Per storey, the column of (i, j) comes first, then its beams along X and Y, so the ground
// columns are the section-1 bars that start at a ground node.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace bench {

inline welv_model::Model building(int bars, int bays, double fx) {
  namespace wm = welv_model;
  const int n = bays;
  const int per_storey = n * n + 2 * n * (n - 1);
  const int storeys = std::max(1, (bars + per_storey / 2) / per_storey);
  constexpr double kBay = 6.0, kStorey = 3.5;
  wm::Model m;
  auto node_id = [&](int i, int j, int k) {
    return static_cast<wm::Id>((k * n + j) * n + i + 1);
  };
  auto props = [](double sx, double ix, double iy, double iz) {
    wm::Props p;
    p.sx = sx;
    p.ix = ix;
    p.iy = iy;
    p.iz = iz;
    return p;
  };
  auto bar = [](wm::Id id, wm::Id a, wm::Id b, wm::Id section) {
    wm::Bar out;
    out.id = id;
    out.n1 = a;
    out.n2 = b;
    out.section = section;
    out.material = 1;
    return out;
  };
  for (int k = 0; k <= storeys; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        m.nodes.push_back({node_id(i, j, k), {i * kBay, j * kBay, k * kStorey}});
      }
    }
  }
  m.sections.push_back({1, std::string("column"),
                        wm::ConstantSection{props(0.02, 1e-5, 2e-4, 2e-4)}});
  m.sections.push_back({2, std::string("beam"),
                        wm::ConstantSection{props(0.01, 5e-6, 2e-4, 5e-5)}});
  m.materials.push_back({1, std::string("S355"), 2.1e11, 0.3, 7850.0, 9.81, 1.2e-5});
  wm::Id bar_id = 1;
  wm::LoadCase lc;
  lc.id = 1;
  for (int k = 1; k <= storeys; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const wm::Id here = node_id(i, j, k);
        m.bars.push_back(bar(bar_id++, node_id(i, j, k - 1), here, 1));
        if (i + 1 < n) m.bars.push_back(bar(bar_id++, here, node_id(i + 1, j, k), 2));
        if (j + 1 < n) m.bars.push_back(bar(bar_id++, here, node_id(i, j + 1, k), 2));
        wm::NodalForce f;
        f.node = here;
        f.fx = fx;
        f.fz = -6e4;
        lc.loads.emplace_back(f);
      }
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      m.supports.push_back({node_id(i, j, 0), {true, true, true, true, true, true},
                            wm::RigidSupport{}, std::nullopt});
    }
  }
  m.load_cases.push_back(std::move(lc));
  return m;
}

}  // namespace bench
