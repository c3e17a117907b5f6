// The grillage deck of the benchmarks built by segmental casting: clamped at its first station
// so that every stage stands on its own, and cast segment by segment, each segment an Activate
// of its girder and cross bars and of the bearings it reaches, then a Charg of its own weight as
// a uniform load on its girder bars.
#pragma once

#include <vector>

#include "analysis/phasing/events.hpp"
#include "grillage_deck.hpp"

namespace bench {

struct SegmentalDeck {
  Deck deck;
  welv_model::Model model;                           // every bar and bearing, no load case
  std::vector<std::vector<welv_model::Id>> bearings;  // bearing nodes per station
};

// The grillage of `d` with its first station clamped in all six DOFs.
SegmentalDeck segmental_deck(Deck d);

// The events that cast stations [from, to) in `segments` segments, each segment's girder bars
// loaded by `weight` (N/m, global Z).
std::vector<welv_analysis::phasing::PhaseEvent> cast_segments(const SegmentalDeck& s, int from,
                                                              int to, int segments,
                                                              double weight);

}  // namespace bench
