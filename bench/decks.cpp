// The generated models the C++ benchmarks share, built here once so that the benchmarks that
// only pass them to an analysis include none of the record headers.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "building_frame.hpp"
#include "cable_stayed_deck.hpp"
#include "grillage_deck.hpp"
#include "model_size.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace bench {

// Lays out the nodes in id order, so the node with id i sits at index i - 1, which cable_stayed
// relies on to look up positions. Girder bars are numbered before cross beams, as girder_bar_id
// and first_cross_bar_id assume; changing a loop order here breaks those formulas.
welv_model::Model grillage(Deck d, bool (*unilateral)(int line)) {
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
  // The copy keeps the girder's sy and sz; only the four values set below differ.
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
  // With the girder loop outside, 500 stations put the bar of girder 2 that starts at station 5 at
  // id 2 * 499 + 5 + 1 = 1004.
  for (int g = 0; g < d.girders; ++g) {
    for (int s = 0; s + 1 < d.stations; ++s) add_bar(node_id(d, g, s), node_id(d, g, s + 1), 1);
  }
  for (int s = 0; s < d.stations; ++s) {
    for (int g = 0; g + 1 < d.girders; ++g) add_bar(node_id(d, g, s), node_id(d, g + 1, s), 2);
  }
  // The far end gets a bearing line only if its station is a multiple of 20: with 500 stations the
  // last line is at 480 and the deck runs 19 stations past it.
  for (int s = 0, line = 0; s < d.stations; s += kStationsPerSpan, ++line) {
    for (int g = 0; g < d.girders; ++g) {
      if (unilateral(line)) {
        wm::Opt6 sign{};
        sign[2] = 1.0;
        m.supports.push_back({node_id(d, g, s), {false, true, true, false, false, false},
                              wm::UnilateralSupport{sign}, std::nullopt});
      } else {
        // Among the rigid lines only station 0 blocks dx; the later ones leave the deck free to
        // move along X.
        m.supports.push_back({node_id(d, g, s), {s == 0, true, true, false, false, false},
                              wm::RigidSupport{}, std::nullopt});
      }
    }
  }
  return m;
}

welv_model::Model grillage(Deck d) {
  return grillage(d, [](int) { return false; });
}

// `bays` counts the columns along a side, so 4 gives three spans of 6 m. It must be at least 1,
// because per_storey is a divisor below.
welv_model::Model building(int bars, int bays, double fx) {
  namespace wm = welv_model;
  const int n = bays;
  const int per_storey = n * n + 2 * n * (n - 1);
  // Adding half a storey before dividing rounds to the nearest count: with 4 columns a side
  // per_storey is 16 + 24 = 40, so 1010 bars give 25 storeys and 1020 give 26.
  const int storeys = std::max(1, (bars + per_storey / 2) / per_storey);
  constexpr double kBay = 6.0, kStorey = 3.5;
  wm::Model m;
  // Level k = 0 is the ground. With n = 4, node (1, 2, 3) has id (3 * 4 + 2) * 4 + 1 + 1 = 58.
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
  // Starts at 1 because each column reaches down to level k - 1; ground nodes therefore get no
  // beams and no load.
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

// Adds the towers after the deck's own nodes and bars, so the deck keeps its numbering. No bar
// joins a tower to the deck; the stays are the only link between them.
welv_model::Model cable_stayed(int stations, int cables) {
  const bench::Deck d{10, stations};
  welv_model::Model m = bench::grillage(d);
  welv_model::Props column;
  column.sx = 10.0;
  column.iy = 20.0;
  column.iz = 20.0;
  column.ix = 30.0;
  m.sections.push_back({3, std::string("tower column"), welv_model::ConstantSection{column}});
  constexpr double kStation = 2.0, kSpacing = 2.5, kOut = 4.0;
  constexpr int kStoreys = 10;
  constexpr double kFoot = -20.0, kTop = 60.0;
  welv_model::Id node_id = static_cast<welv_model::Id>(m.nodes.size()) + 1;
  welv_model::Id bar_id = static_cast<welv_model::Id>(m.bars.size()) + 1;
  welv_model::Id cable_id = 1;
  // The stays are shared among four columns, two towers by two sides, with at least 2 on each: 50
  // cables give 12 a column, 48 in all, and 5 cables still give 8.
  const int per_column = std::max(2, cables / 4);
  const int towers[2] = {stations / 3, 2 * stations / 3};
  for (int tower : towers) {
    for (int side = 0; side < 2; ++side) {
      const int girder = side == 0 ? 0 : d.girders - 1;
      const double y = side == 0 ? -kOut : (d.girders - 1) * kSpacing + kOut;
      const double x = tower * kStation;
      const welv_model::Id foot = node_id;
      for (int k = 0; k <= kStoreys; ++k) {
        // Levels are 8 m apart, from -20 m through the deck's plane at z = 0 up to 60 m.
        m.nodes.push_back({node_id++, {x, y, kFoot + (kTop - kFoot) * k / kStoreys}});
        if (k > 0) {
          welv_model::Bar b;
          b.id = bar_id++;
          // node_id was already advanced past the node just added, so - 2 is the level below and -
          // 1 is this level.
          b.n1 = node_id - 2;
          b.n2 = node_id - 1;
          b.section = 3;
          b.material = 1;
          m.bars.push_back(b);
        }
      }
      m.supports.push_back({foot, {true, true, true, true, true, true}, welv_model::RigidSupport{},
                            std::nullopt});
      const welv_model::Id top = node_id - 1;
      const welv_model::Vec3 p_top = m.nodes.back().pos;
      for (int j = 0; j < per_column; ++j) {
        // Alternately back and main span, one stay every 4 stations, nearest first.
        const int offset = 4 * (j / 2 + 1) * (j % 2 == 0 ? -1 : 1);
        // Offsets run -4, +4, -8, +8 and so on. Past a deck end the clamp gathers stays on the end
        // station: from a tower at station 66, offsets -68 and -72 both anchor at station 0.
        const int s = std::clamp(tower + offset, 0, stations - 1);
        const welv_model::Id anchor = bench::node_id(d, girder, s);
        const welv_model::Vec3 p = m.nodes[static_cast<std::size_t>(anchor - 1)].pos;
        const double chord = std::hypot(p.x - p_top.x, p.y - p_top.y, p.z - p_top.z);
        // The length passed is 0.1 % below the straight distance, 99.9 m for a 100 m chord, so the
        // stay is shorter than the gap it spans.
        m.cable_elements.push_back({cable_id++, top, anchor, 0.999 * chord, 2e9, 500.0});
      }
    }
  }
  welv_model::LoadCase lc;
  lc.id = 1;
  for (int s = 0; s < stations; ++s) {
    for (int g = 0; g < d.girders; ++g) {
      welv_model::NodalForce f;
      f.node = bench::node_id(d, g, s);
      f.fz = -4e4;
      lc.loads.emplace_back(f);
    }
  }
  m.load_cases.push_back(std::move(lc));
  return m;
}

// Cable elements are not in the bar count, so the stays of cable_stayed do not show here.
ModelSize size_of(const welv_model::Model& m) { return {m.nodes.size(), m.bars.size()}; }

}  // namespace bench
