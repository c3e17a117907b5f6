// The generated building the nonlinear benchmarks share: `bays` x `bays` columns 6 m apart,
// storeys of 3.5 m, beams both ways at every floor, clamped at the ground, enough storeys for
// about `bars` bars. One case: at every floor node a lateral force `fx` and a vertical -6e4.
// Per storey, the column of (i, j) comes first, then its beams along X and Y, so the ground
// columns are the section-1 bars that start at a ground node.
#pragma once

#include "model/model.hpp"

namespace bench {

// Defined in bench/decks.cpp.
welv_model::Model building(int bars, int bays, double fx);

}  // namespace bench
