// A thin-walled cross-section as its mid-line graph, and its properties.
//
// Points lie in the bar's local (y, z) section plane; a wall is a straight strip of constant
// thickness between two points; a cell is a closed loop of walls listed counter-clockwise. Every
// integral is taken along the mid-line with the area element t ds (no t³ terms). The graph is
// built append-only and checked only by `properties`, in this order: walls present, node
// coordinates, walls (ends, thickness, length), each wall's thickness not above the section's
// size, cells; then area, torsion, sectorial quantities, shear along z, shear along y. The first
// failure is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace welv_thinwall {

struct Branch {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  double t = 0.0;
};

// A wall of a cell: a non-negative sign runs it from a to b, a negative one from b to a.
struct CellEntry {
  std::uint64_t branch = 0;
  std::int8_t sign = 1;
};

struct ThinWallError {
  struct NonFinite {
    std::string label;
  };
  struct BranchMissingNode {
    std::size_t branch;
    std::uint64_t node;
  };
  struct CellMissingBranch {
    std::size_t cell;
    std::uint64_t branch;
  };
  struct NonPositiveThickness {
    std::size_t branch;
    double t;
  };
  struct ZeroLength {
    std::size_t branch;
  };
  // A wall thicker than the whole section is wide or tall (the larger side of the box around
  // the walls' mid-lines) is no wall of it: its thickness is almost always in mm beside
  // coordinates in m. A wall may well be thicker than it is long: a tube split into many walls.
  struct ThickerThanSection {
    std::size_t branch;
    double t;
    double size;
  };
  struct NoBranches {};
  struct CellNotClosed {
    std::size_t cell;
  };
  struct NonPositiveCellArea {
    std::size_t cell;
    double area;
  };
  struct SingularTorsion {};
  struct NonFiniteResal {
    std::string label;
  };
  std::variant<NonFinite, BranchMissingNode, CellMissingBranch, NonPositiveThickness, ZeroLength,
               NoBranches, CellNotClosed, NonPositiveCellArea, SingularTorsion, NonFiniteResal,
               ThickerThanSection>
      kind;
};

[[nodiscard]] std::string to_string(const ThinWallError& e);

struct ThinWallProps {
  std::optional<double> a_sy;
  std::optional<double> a_sz;
  double area = 0.0;
  std::pair<double, double> centroid;
  double iy = 0.0;
  double iz = 0.0;
  double iyz = 0.0;
  std::tuple<double, double, double> principal;  // (angle in radians, I1, I2)
  double j = 0.0;
  std::pair<double, double> shear_centre;  // offset from the centroid
  double warping_constant = 0.0;
};

struct WallGraph {
  std::vector<std::pair<double, double>> nodes;
  std::vector<Branch> branches;
  std::vector<std::vector<CellEntry>> cells;

  [[nodiscard]] std::expected<ThinWallProps, ThinWallError> properties() const;
  // The enclosed area of cell `c`, positive for a counter-clockwise loop that closes. The walls
  // of the cell must exist.
  [[nodiscard]] std::expected<double, ThinWallError> cell_area(std::size_t c) const;
};

// The direction of a cell entry: +1 for a non-negative sign, -1 otherwise. Only the sign bit
// counts, in the closure check as in the flow systems.
[[nodiscard]] inline double direction(const CellEntry& e) { return e.sign >= 0 ? 1.0 : -1.0; }

// Σ L/t over the cell's entries, the sign ignored; 0 for a cell without entries.
[[nodiscard]] double cell_perimeter_compliance(const WallGraph& g, std::size_t c);
// The St-Venant flows per unit twist of the cells (G = 1), or SingularTorsion.
[[nodiscard]] std::expected<std::vector<double>, ThinWallError> cell_flows(const WallGraph& g);
// One sectorial coordinate per node about the pole, node 0 at 0 (NaN where no wall reaches).
// Walls that close a loop are skipped: the coordinate of the section cut open.
[[nodiscard]] std::vector<double> nodal_omega(const WallGraph& g, double pole_y, double pole_z);
// The same with the closed-section correction: along every wall, dω = r ds − ψ ds/t with ψ the
// St-Venant flow per unit twist running along the wall from a to b (`wall_flow`, one per wall).
[[nodiscard]] std::vector<double> nodal_omega(const WallGraph& g, double pole_y, double pole_z,
                                              const std::vector<double>& wall_flow);
// Area, centroid and second moments, as the reduced shear areas read them.
struct SectionMoments {
  double area;
  double yc;
  double zc;
  double iy;
  double iz;
};
enum class ShearDirection : std::uint8_t { AlongZ, AlongY };
// The reduced shear area I_d²/∫q²/t ds, or nothing when the inertia of that plane vanishes.
[[nodiscard]] std::expected<std::optional<double>, ThinWallError> reduced_shear(
    const WallGraph& g, const SectionMoments& s, ShearDirection d);
}  // namespace welv_thinwall
