// Supports: blocked DOFs, springs, unilateral contact and the support frame.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "model/geometry.hpp"
#include "model/record_decls.hpp"

namespace welv_model {

struct RigidSupport {};
struct ElasticDiagSupport {
  Opt6 k;
};
// The names a script gives the six springs of an ElasticDiagSupport, dx .. rz.
inline constexpr std::array<std::string_view, 6> kSpringNames{"kx", "ky", "kz", "krx", "kry", "krz"};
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
