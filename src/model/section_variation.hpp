// Values at a relative abscissa xi along a bar (0 at the origin node, 1 at the extremity node):
// section properties of a constant or varying section, and CONTRG weighting coefficients.
#pragma once

#include <array>
#include <variant>

#include "model/section.hpp"

namespace welv_model {

// Properties of `kind` at xi (xi used as given, not clamped). Constant: the stored record.
// VarLin: linear sx, ix, sy, sz, and the inertia about the axis other than `axis` by the cube law
// (cube of a linearly varying height). VarPara: each reciprocal follows the parabola through the
// three stations. Fibre ordinates, ipol and shear-centre offsets are absent for varying sections.
[[nodiscard]] Props props_at(const SectionKind& kind, double xi);

// One CONTRG row: weights of N, Ty, Tz, Mx, My, Mz, then the constant term.
using ContrgRow = std::array<double, 7>;

// How a CONTRG row varies along a bar.
struct ContrgVariation {
  struct Constant {
    ContrgRow row{};
  };
  struct Linear {
    ContrgRow or_{};
    ContrgRow ex{};
  };
  struct Parabolic {
    ContrgRow or_{};
    ContrgRow mi{};
    ContrgRow ex{};
  };

  std::variant<Constant, Linear, Parabolic> kind;

  // The row at xi: Constant ignores xi; Linear and Parabolic clamp xi to [0, 1] (NaN stays NaN)
  // and interpolate each component through their stations.
  [[nodiscard]] ContrgRow at(double xi) const;
};

}  // namespace welv_model
