/*
 * Turns the shared grillage into a casting sequence. segmental_deck clamps the first station and
 * files each bearing node under its station; cast_segments then walks a range of stations and
 * looks up those bearings to build the events. Bar ids are computed from the grillage numbering
 * instead of being searched for, so both functions depend on the order in which grillage creates
 * nodes and bars.
 */
#include "segmental_casting.hpp"

#include <cstddef>
#include <utility>

#include "model/loads.hpp"
#include "model/support.hpp"

namespace bench {

SegmentalDeck segmental_deck(Deck d) {
  SegmentalDeck s{d, grillage(d), {}};
  for (welv_model::Support& support : s.model.supports) {
    // Station 0 holds node ids 1 to girders, so this test picks its bearings alone.
    if (support.node <= d.girders) support.blocked = {true, true, true, true, true, true};
  }
  s.bearings.resize(static_cast<std::size_t>(d.stations));
  for (const welv_model::Support& support : s.model.supports) {
    // Inverts node_id: with 10 girders, node 201 gives 200 / 10 = station 20.
    s.bearings[static_cast<std::size_t>((support.node - 1) / d.girders)].push_back(support.node);
  }
  return s;
}

std::vector<welv_analysis::phasing::PhaseEvent> cast_segments(const SegmentalDeck& s, int from,
                                                              int to, int segments,
                                                              double weight) {
  namespace ph = welv_analysis::phasing;
  const Deck& deck = s.deck;
  std::vector<ph::PhaseEvent> events;
  for (int k = 0; k < segments; ++k) {
    // Each segment starts where the previous one ended, so uneven splits leave no gap: 7 stations
    // in 3 segments give [0, 2), [2, 4) and [4, 7).
    const int first = from + k * (to - from) / segments;
    const int last = from + (k + 1) * (to - from) / segments;  // stations [first, last)
    ph::PhaseEvent::Activate act;
    std::vector<welv_model::Load> charg;
    for (int st = first; st < last; ++st) {
      for (int g = 0; g < deck.girders; ++g) {
        // The girder bar ending at this station starts at the one before, so station 0 has none
        // and a later segment ties back to its predecessor.
        if (st > 0) {
          const welv_model::Id bar = girder_bar_id(deck, g, st - 1);
          act.bars.push_back(bar);
          charg.emplace_back(
              welv_model::BarUniform{welv_model::LoadFrame::Global, bar, 0, 0, weight});
        }
        if (g + 1 < deck.girders) {
          act.bars.push_back(first_cross_bar_id(deck) + st * (deck.girders - 1) + g);
        }
      }
      for (const welv_model::Id node : s.bearings[static_cast<std::size_t>(st)]) {
        act.supports.push_back(node);
      }
    }
    // Activation must come first, since a load on an inactive bar is rejected.
    events.push_back({std::move(act)});
    events.push_back({ph::PhaseEvent::Charg{std::move(charg)}});
  }
  return events;
}

}  // namespace bench
