// The vocabulary every record shares: ids, points, the structure option and the DOF names.
// Kept apart from the records so that a change to one record rebuilds only its readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace welv_model {

using Id = std::int64_t;

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Structure option: decides which DOFs are locked at every node.
enum class AnalysisOption : std::uint8_t { Plane = 0, Grill = 1, Spatiale = 2 };

// The names of the six DOFs of a node, in their fixed order.
inline constexpr std::array<std::string_view, 6> kDofNames{"dx", "dy", "dz", "rx", "ry", "rz"};

// Whether the option leaves DOF `dof` (0..5: dx, dy, dz, rx, ry, rz) out of the
// analysis: Plane keeps dx, dy, rz; Grill keeps dz, rx, ry; Spatiale keeps all.
constexpr bool option_locks_dof(AnalysisOption option, std::size_t dof) {
  switch (option) {
    case AnalysisOption::Plane:
      return dof == 2 || dof == 3 || dof == 4;
    case AnalysisOption::Grill:
      return dof == 0 || dof == 1 || dof == 5;
    case AnalysisOption::Spatiale:
      break;
  }
  return false;
}

// The option's record text: "Plane", "Grill", "Spatiale".
std::string_view option_text(AnalysisOption option);

// One optional value per DOF, dx..rz.
using Opt6 = std::array<std::optional<double>, 6>;

}  // namespace welv_model
