// The structural model: plain records that every analysis reads.
// Records refer to one another by user id; validation turns the ids into an index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/index.hpp"
#include "model/model_error.hpp"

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

struct Node {
  Id id = 0;
  Vec3 pos;
};

// End-moment releases (hinges) about local y and z at either end.
struct EndReleases {
  bool ry_or = false;
  bool rz_or = false;
  bool ry_ex = false;
  bool rz_ex = false;
};

// Winkler foundation moduli per unit length along/about local axes.
struct SoilProps {
  double kfx = 0.0;
  double kfy = 0.0;
  double kfz = 0.0;
  double kmx = 0.0;
};

// One soil zone: its moduli and the absolute abscissa where it ends.
struct SoilZone {
  SoilProps props;
  double x_end = 0.0;
};

struct Bar {
  Id id = 0;
  Id n1 = 0;
  Id n2 = 0;
  Id section = 0;
  Id material = 0;
  double beta = 0.0;
  EndReleases releases;
  std::optional<Vec3> ecc_or;
  std::optional<Vec3> ecc_ex;
  std::optional<SoilProps> soil;
  std::vector<SoilZone> soil_zones;  // takes precedence over `soil` when not empty
};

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

using SectionKind = std::variant<ConstantSection, VarLinSection, VarParaSection>;

struct Section {
  Id id = 0;
  std::optional<std::string> name;
  SectionKind kind;
};

struct Material {
  Id id = 0;
  std::optional<std::string> name;
  double e = 0.0;
  double nu = 0.2;
  std::optional<double> rho;
  double g_dyn = 9.81;
  std::optional<double> alpha_temp;
};

using Opt6 = std::array<std::optional<double>, 6>;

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

using SupportKind =
    std::variant<RigidSupport, ElasticDiagSupport, UnilateralSupport, ElasticFullSupport>;

struct Support {
  Id node = 0;
  std::array<bool, 6> blocked{};
  SupportKind kind;
  std::optional<double> rot_alpha;
};

struct CableElement {
  Id id = 0;
  Id n1 = 0;
  Id n2 = 0;
  double l0 = 0.0;
  double ea = 0.0;
  double w = 0.0;
};

enum class LoadFrame : std::uint8_t { Global = 0, Local = 1, Projected = 2 };

using V3 = std::array<double, 3>;
using V4 = std::array<double, 4>;

struct NodalForce {
  Id node = 0;
  double fx = 0, fy = 0, fz = 0, mx = 0, my = 0, mz = 0;
};
struct BarUniform {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  double wx = 0, wy = 0, wz = 0;
};
struct BarLinear {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  V3 w1{};
  V3 w2{};
};
struct BarParabolic {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  V3 w0{};
  V3 wm{};
  V3 w1{};
};
struct ImposedStrain {
  Id bar = 0;
  double eps_x = 0, kappa_x = 0, kappa_y = 0, kappa_z = 0;
};
struct ImposedStrainLinear {
  Id bar = 0;
  double x1 = 0, x2 = 0;
  V4 e1{};
  V4 e2{};
};
struct ImposedStrainParabolic {
  Id bar = 0;
  V4 e0{};
  V4 emid{};
  V4 e1{};
};
struct Dislocation {
  Id bar = 0;
  double at = 0;
  V4 jump{};
};
struct ShearDislocation {
  Id bar = 0;
  double at = 0;
  double vy = 0, vz = 0;
};
struct SupportDisp {
  Id node = 0;
  Opt6 values;
};
struct Thermal {
  Id bar = 0;
  double dt = 0, gy = 0, gz = 0;
};
struct SelfWeight {
  double gx = 0, gy = 0, gz = -9.81;
};
struct BarConcentrated {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  double at = 0;
  double fx = 0, fy = 0, fz = 0;
};

// The variant index is the load kind's fixed tag (0..12).
using Load = std::variant<NodalForce, BarUniform, BarLinear, BarParabolic, ImposedStrain,
                          ImposedStrainLinear, ImposedStrainParabolic, Dislocation,
                          ShearDislocation, SupportDisp, Thermal, SelfWeight, BarConcentrated>;

struct LoadCase {
  std::vector<Load> loads;
  std::optional<std::string> name;
  Id id = 0;
};

struct Model {
  std::vector<Node> nodes;
  std::vector<Bar> bars;
  std::vector<Section> sections;
  std::vector<Material> materials;
  std::vector<Support> supports;
  std::vector<CableElement> cable_elements;
  std::vector<LoadCase> load_cases;
  AnalysisOption option = AnalysisOption::Spatiale;

  // Deep copy of everything, load cases included.
  [[nodiscard]] Model clone() const { return *this; }
  // Deep copy with an empty load-case list: the base of working models.
  [[nodiscard]] Model clone_without_cases() const;

  // Checks the whole model in a fixed order and returns its id index, or the
  // first defect found. Changes nothing.
  [[nodiscard]] std::expected<Index, ModelError> validate() const;
  // The id index alone; fails only on a duplicate id.
  [[nodiscard]] std::expected<Index, ModelError> build_index() const;
  // Fails when no support, spring or Winkler foundation restrains a translation.
  [[nodiscard]] std::expected<void, ModelError> check_translational_restraint() const;
  // Checks one load case against this model's `index` (built from this model).
  [[nodiscard]] std::expected<void, ModelError> validate_load_case(const Index& index,
                                                                   const LoadCase& load_case) const;
};

}  // namespace welv_model
