// A cable-stayed deck for the cable benchmarks: the shared grillage with two towers of ten
// storeys on each side and their stays, loaded by one case of nodal forces.
#pragma once

#include "model/model.hpp"

namespace bench {

// The deck of `stations` stations with two towers and `cables` stays, loaded by one case.
// Defined in bench/decks.cpp.
welv_model::Model cable_stayed(int stations, int cables);

}  // namespace bench
