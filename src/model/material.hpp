// Materials.
#pragma once

#include <optional>
#include <string>

#include "model/geometry.hpp"

namespace welv_model {

struct Material {
  Id id = 0;
  std::optional<std::string> name;
  double e = 0.0;
  double nu = 0.2;
  // Unset stays distinct from an explicit 0, as for alpha_temp; nu and g_dyn start from usable
  // numbers instead.
  std::optional<double> rho;
  double g_dyn = 9.81;
  std::optional<double> alpha_temp;
};

}  // namespace welv_model
