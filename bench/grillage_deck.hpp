// The generated deck the C++ benchmarks share: a grillage of girders along X (2 m stations,
// 2.5 m apart) tied by a cross beam at every station, on bearing lines every 40 m (the first
// line also holds the deck along X). Node (g, s) has id s * girders + g + 1; the girder bar of
// girder g in station interval s has id g * (stations - 1) + s + 1, the cross beams follow.
#pragma once

#include <string>

#include "model/bar.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace bench {

struct Deck {
  int girders = 10;
  int stations = 200;
};

inline constexpr int kStationsPerSpan = 20;

inline welv_model::Id node_id(Deck d, int g, int s) {
  return static_cast<welv_model::Id>(s) * d.girders + g + 1;
}

inline welv_model::Id girder_bar_id(Deck d, int g, int s) {
  return static_cast<welv_model::Id>(g) * (d.stations - 1) + s + 1;
}

inline welv_model::Id first_cross_bar_id(Deck d) {
  return static_cast<welv_model::Id>(d.girders) * (d.stations - 1) + 1;
}

// The deck without load cases; a bearing line is unilateral in dz (it may only push the deck
// up) when `unilateral(line)` says so, rigid otherwise.
template <class Unilateral>
welv_model::Model grillage(Deck d, Unilateral&& unilateral) {
  namespace wm = welv_model;
  constexpr double kStation = 2.0, kSpacing = 2.5;
  wm::Model m;
  m.nodes.reserve(static_cast<std::size_t>(d.girders) * d.stations);
  for (int s = 0; s < d.stations; ++s) {
    for (int g = 0; g < d.girders; ++g) {
      m.nodes.push_back({node_id(d, g, s), {s * kStation, g * kSpacing, 0.0}});
    }
  }
  wm::Props girder;
  girder.sx = 0.8;
  girder.iy = 0.35;
  girder.iz = 0.6;
  girder.ix = 0.05;
  girder.sy = 0.3;
  girder.sz = 0.5;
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
  for (int g = 0; g < d.girders; ++g) {
    for (int s = 0; s + 1 < d.stations; ++s) add_bar(node_id(d, g, s), node_id(d, g, s + 1), 1);
  }
  for (int s = 0; s < d.stations; ++s) {
    for (int g = 0; g + 1 < d.girders; ++g) add_bar(node_id(d, g, s), node_id(d, g + 1, s), 2);
  }
  for (int s = 0, line = 0; s < d.stations; s += kStationsPerSpan, ++line) {
    for (int g = 0; g < d.girders; ++g) {
      if (unilateral(line)) {
        wm::Opt6 sign{};
        sign[2] = 1.0;
        m.supports.push_back({node_id(d, g, s), {false, true, true, false, false, false},
                              wm::UnilateralSupport{sign}, std::nullopt});
      } else {
        m.supports.push_back({node_id(d, g, s), {s == 0, true, true, false, false, false},
                              wm::RigidSupport{}, std::nullopt});
      }
    }
  }
  return m;
}

inline welv_model::Model grillage(Deck d) {
  return grillage(d, [](int) { return false; });
}

}  // namespace bench
