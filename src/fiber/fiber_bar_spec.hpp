// A request to model one bar as a force-based fibre element, kept on the model records
// (welv_model::Model::fiber_bars). Stored as given: the material-nonlinear analysis checks every
// value. Plain records only, so that the model does not pull the engine's linear algebra.
#pragma once

#include <cstdint>
#include <vector>

#include "fiber/ambient.hpp"
#include "fiber/fiber.hpp"
#include "fiber/integration_rule.hpp"

namespace welv_fiber {

struct FiberBarSpec {
  IntegrationRule rule;
  std::vector<engine::Fiber> fibers;
  std::vector<ambient::AmbientLaw> laws;
  std::int64_t bar = 0;
};

}  // namespace welv_fiber
