// Nodes.
#pragma once

#include "model/geometry.hpp"

namespace welv_model {

struct Node {
  Id id = 0;
  Vec3 pos;
};

}  // namespace welv_model
