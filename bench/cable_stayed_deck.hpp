// A cable-stayed deck for the cable benchmarks: the shared grillage with two towers of ten
// storeys on each side and their stays, loaded by one case of nodal forces.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "grillage_deck.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace bench {

// The deck of `stations` stations with two towers and `cables` stays, loaded by one case.
inline welv_model::Model cable_stayed(int stations, int cables) {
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
  const int per_column = std::max(2, cables / 4);
  const int towers[2] = {stations / 3, 2 * stations / 3};
  for (int tower : towers) {
    for (int side = 0; side < 2; ++side) {
      const int girder = side == 0 ? 0 : d.girders - 1;
      const double y = side == 0 ? -kOut : (d.girders - 1) * kSpacing + kOut;
      const double x = tower * kStation;
      const welv_model::Id foot = node_id;
      for (int k = 0; k <= kStoreys; ++k) {
        m.nodes.push_back({node_id++, {x, y, kFoot + (kTop - kFoot) * k / kStoreys}});
        if (k > 0) {
          welv_model::Bar b;
          b.id = bar_id++;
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
        const int s = std::clamp(tower + offset, 0, stations - 1);
        const welv_model::Id anchor = bench::node_id(d, girder, s);
        const welv_model::Vec3 p = m.nodes[static_cast<std::size_t>(anchor - 1)].pos;
        const double chord = std::hypot(p.x - p_top.x, p.y - p_top.y, p.z - p_top.z);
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

}  // namespace bench
