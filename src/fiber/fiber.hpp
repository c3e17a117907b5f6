// A fibre of a section: a point (y, z) of the section's local axes with an area and the index of
// its law. A plain record apart from the engine that sums over fibres (fiber/engine.hpp), so that
// the records holding fibres (a fibre bar kept on the model) need no linear algebra.
#pragma once

#include <cstdint>

namespace welv_fiber::engine {

struct Fiber {
  double y = 0.0;
  double z = 0.0;
  double area = 0.0;
  std::uint64_t law = 0;  // index into the list of laws passed with the fibres
};

}  // namespace welv_fiber::engine
