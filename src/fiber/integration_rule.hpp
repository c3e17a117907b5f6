// The integration rule of a force-based fibre bar along its length.
#pragma once

#include <cstdint>
#include <variant>

namespace welv_fiber {

// Stations at the Gauss-Lobatto abscissae (1 point: the midpoint rule).
struct GaussLobatto {
  std::uint64_t points = 5;
};
// One station at xi weighted by the hinge length: a plastic hinge carrier.
struct Concentrated {
  double xi = 0.5;
  double hinge_length = 0.0;
};
using IntegrationRule = std::variant<GaussLobatto, Concentrated>;

}  // namespace welv_fiber
