// A request to model one bar as a force-based fibre element. Stored as given: the
// material-nonlinear analysis checks every value.
#pragma once

#include <cstdint>
#include <vector>

#include "fiber/ambient.hpp"
#include "fiber/engine.hpp"
#include "fiber/integration_rule.hpp"

namespace welv_fiber::matnl {

struct FiberBarSpec {
  frame::IntegrationRule rule;
  std::vector<engine::Fiber> fibers;
  std::vector<ambient::AmbientLaw> laws;
  std::int64_t bar = 0;
};

}  // namespace welv_fiber::matnl
