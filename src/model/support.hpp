// Supports: blocked DOFs, springs, unilateral contact and the support frame.
#pragma once

#include <array>
#include <optional>
#include <variant>

#include "model/geometry.hpp"
#include "model/record_decls.hpp"

namespace welv_model {

struct RigidSupport {};
struct ElasticDiagSupport {
  Opt6 k;
};
struct UnilateralSupport {
  Opt6 sign;
};
// Symmetric 6x6 stiffness, lower triangle packed column by column.
struct ElasticFullSupport {
  std::array<double, 21> k{};
};

// SupportKind, the variant of the four kinds, is named in model/record_decls.hpp.

struct Support {
  Id node = 0;
  std::array<bool, 6> blocked{};
  SupportKind kind;
  std::optional<double> rot_alpha;
};

}  // namespace welv_model
