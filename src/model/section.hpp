// Sections: the 13 properties, constant or varying along the bar.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "model/geometry.hpp"
#include "model/record_decls.hpp"

namespace welv_model {

// The 13 section properties, in their fixed order.
struct Props {
  double sx = 0.0;
  std::optional<double> sy;
  std::optional<double> sz;
  double ix = 0.0;
  double iy = 0.0;
  double iz = 0.0;
  std::optional<double> ipol;
  std::optional<double> vy;
  std::optional<double> wy;
  std::optional<double> vz;
  std::optional<double> wz;
  std::optional<double> exty;
  std::optional<double> extz;
};

struct ConstantSection {
  Props props;
};

// Linearly varying section; `axis` ('y' or 'z', case ignored) is the direction
// of the varying height.
struct VarLinSection {
  Props or_;
  Props ex;
  char axis = 'z';
};

// Parabolically varying section through three stations (0, 0.5, 1).
struct VarParaSection {
  Props or_;
  Props mi;
  Props ex;
};

// SectionKind, the variant of the three kinds, is named in model/record_decls.hpp.

struct Section {
  Id id = 0;
  std::optional<std::string> name;
  SectionKind kind;
};

}  // namespace welv_model
