// The generated deck the C++ benchmarks share: a grillage of girders along X (2 m stations,
// 2.5 m apart) tied by a cross beam at every station, on bearing lines every 40 m (the first
// line also holds the deck along X). Node (g, s) has id s * girders + g + 1; the girder bar of
// girder g in station interval s has id g * (stations - 1) + s + 1, the cross beams follow.
#pragma once

// The builders are defined in bench/decks.cpp: a benchmark that only builds and solves a deck
// includes no record header.
#include "model/geometry.hpp"
#include "model/model.hpp"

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
welv_model::Model grillage(Deck d, bool (*unilateral)(int line));

// The deck with every bearing line rigid.
welv_model::Model grillage(Deck d);

}  // namespace bench
