// The node and bar counts a benchmark prints beside its timings, for units that hold a model
// but read none of its records.
#pragma once

#include <cstddef>

#include "model/model.hpp"

namespace bench {

struct ModelSize {
  std::size_t nodes = 0;
  std::size_t bars = 0;
};

// Defined in bench/decks.cpp.
ModelSize size_of(const welv_model::Model& m);

}  // namespace bench
