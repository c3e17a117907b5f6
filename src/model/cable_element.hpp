// Elastic catenary cable elements between two nodes.
#pragma once

#include "model/geometry.hpp"

namespace welv_model {

struct CableElement {
  Id id = 0;
  Id n1 = 0;
  Id n2 = 0;
  double l0 = 0.0;
  double ea = 0.0;
  double w = 0.0;
};

}  // namespace welv_model
