// A mechanism told from a spread of stiffnesses by the structure's kinematics alone, and the parts
// that a spread is named by.
//
// A factor whose probe finds almost no stiffness along its displacement (mechanism.hpp), or a
// factorisation that refuses a pivot, has met one of two things: a mechanism, a motion that
// strains no bar, support or spring, or a structure whose stiffnesses spread wider than doubles
// resolve (a bar some 1e11 times stiffer or softer than the others, a line of many thousand
// elements, a very stiff link on soft bearings). The stiffness cannot tell them apart: along
// both it is rounding, and the direction a factor of it gives is polluted by about eps times the
// spread. The kinematics can, without any stiffness value: the kinematic matrix B^T B of the
// structure, B taking the motions of its free equations to every bar's deformations (its
// elongation, its twist and the rotations of its ends against its chord, rotations times a
// length so that all are lengths; a released end's rotation left out), each bar's rows weighted
// by one stiffness per unit length (1/L), every spring and Winkler bed holding the directions it
// acts in with the same weight whatever its stiffness (a bed with no modulus along the bar holds
// nothing along it), the supports taking their DOFs out. A mechanism is a motion that B maps to
// nothing, a null vector of that matrix, which the stiffness values, the spread and the units do
// not reach: the matrix is scaled to a unit diagonal, its own factor brings forth its softest
// motions by inverse iteration, and the kinematic energy of each against its size is rounding (a
// mechanism) or at least the matrix's smallest eigenvalue (a structure), the same numbers in any
// consistent units. Each measure's row is written from the terms it holds, so that a motion a
// measure does not involve gets an exact zero there rather than the rounding of terms that
// cancel, and a DOF whose diagonal is only the rounding of its node's (a turn of its frame) is a
// mechanism as it stands: scaled to a unit diagonal, rounding would pass for a hold. The DOF
// named is the one the mechanisms move most, whichever of them and however a factor mixes them.
//
// The static verdict also asks the kinematics where the probe met a stiffness that may not be
// there (factor_verdict.hpp): a DOF held by the rounding of its bars.
//
// A line of many bars would still make the matrix ill-conditioned (its smallest eigenvalue falls
// as the fourth power of the count of bars), so a chain of bars through nodes that only join two
// bars (no support, spring, bed or release there) is taken for what its kinematics are: a rigid
// body while it strains nothing, its motion that of its first inner node, joined to the chain's
// end nodes by its end bars' releases, every row of the chain weighted by the chain's length.
// The motions that strain nothing are left as they were, and a line of any length is as well
// conditioned as a line of one bar.
//
// A spread is then named by its parts: a rigid end offset far beyond the structure's extent, or
// the bar or spring farthest out of line by its own stiffness against the structure's typical bar
// (each part's stiffness set against that of the kinematic matrix: a ratio of forces that no
// change of units moves), soft or stiff, or a bed far stiffer than the bars, or else the mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct Structure;
}  // namespace welv_assembly

namespace welv_analysis {

// At or below this kinematic energy of a unit motion (the Rayleigh quotient of the
// unit-diagonal kinematic matrix), the motion strains nothing: measured 2e-19 to 2e-16 on
// mechanisms (lines of 10 to 300 bars free to turn or twist, a girder sliding beside posts
// 1e10 times stiffer, grids of 10 x 3 to 200 x 100 cells turning in their plane), 0.1 to 0.2 on
// lines of any length, 5e-5 on a grillage, and 6e-10 on the least held structure measured (a
// grid of 200 x 100 cells held from turning in its plane by two supports 2 m apart, its energy
// falling as the square of its count of nodes).
inline constexpr double kMechanismEnergy = 1e-13;
// Steps of inverse iteration that bring the mechanisms forth from a block of motions of every
// DOF: the block's width at first, the factor it is widened by while every one of its motions is
// a mechanism, and its widest.
inline constexpr int kInverseSteps = 2;
inline constexpr std::size_t kFirstBlock = 4;
inline constexpr std::size_t kBlockGrowth = 4;
inline constexpr std::size_t kWidestBlock = 64;
// At or below this share of its node's diagonal terms of its kind (translations or rotations,
// held DOFs included), the kinematic diagonal of a DOF is the rounding of a turn of its node's
// frame: nothing holds it.
inline constexpr double kRoundingOfTrace = 64.0 * std::numeric_limits<double>::epsilon();

// A free equation (of the structure's numbering) that a mechanism moves, and that a support
// there would hold: the one it moves most. None when the structure has no mechanism, or when its
// geometry is beyond what doubles carry (an offset that overflows): a spread, named by its parts.
[[nodiscard]] std::optional<std::uint64_t> mechanism_equation(const welv_model::Model& model,
                                                              const welv_assembly::Structure& s);

// At least this many times the structure's extent, a rigid end offset is beyond any structure.
inline constexpr double kHugeOffset = 1e3;

// The longest rigid end offset against the structure's extent (the diagonal of the box of its
// nodes), when it is at least kHugeOffset times that.
struct HugeOffset {
  std::int64_t bar = 0;
  const char* end = "ecc_or";  // "ecc_or" or "ecc_ex"
  double ratio = 0.0;          // its length over the extent; infinite where it overflows
};
[[nodiscard]] std::optional<HugeOffset> huge_offset(const welv_model::Model& model,
                                                    const welv_assembly::Structure& s);

// The part farthest out of line by its own stiffness against the structure's typical bar, mode
// by mode (along the axis, across it, in twist, in bending; the typical bar of a mode is at the
// median of the bars' stiffnesses in it): a bar, a spring component or a bed's modulus.
struct OutOfLine {
  enum class Kind { Bar, Spring, Bed };
  // "bar 31", "the spring dx at node 122", "the bed kfy = 1.0e308 of bar 2"
  std::string part;
  Kind kind = Kind::Bar;
  double ratio = 1.0;   // its stiffness over the typical bar's, in the mode it lies farthest in
  std::int64_t typical = 0;  // the typical bar's id in that mode
};
[[nodiscard]] std::optional<OutOfLine> out_of_line(const welv_model::Model& model,
                                                   const welv_assembly::Structure& s);

// Per bar of the structure (in its order), its stiffness in the mode in which it is stiffest
// against a reference (the modes of out_of_line):
//   - `typical`: over the typical bar's (out_of_line's): at least 1 for half the bars of every
//     mode, a million or more for a bar a million times stiffer;
//   - `body`: over the body of the structure in that mode: the typical bar, or, where the bars'
//     levels jump by `contrast` or more and the highest such jump lies below the typical bar, the
//     stiffest bar below it. Stiff bars as many as the others, or more, take the median to
//     themselves; the bars below the jump are then the body, and the bars above it stand out.
struct StiffnessRatios {
  std::vector<double> typical;
  std::vector<double> body;
};
[[nodiscard]] StiffnessRatios stiffness_over_typical(const welv_model::Model& model,
                                                     const welv_assembly::Structure& s,
                                                     double contrast);

// The mesh's share of a spread: the count of bars and the shortest one's length over the
// structure's extent.
struct MeshFineness {
  std::size_t bars = 0;
  std::int64_t shortest_bar = 0;
  double shortest_share = 1.0;
};
[[nodiscard]] MeshFineness mesh_fineness(const welv_model::Model& model,
                                         const welv_assembly::Structure& s);

}  // namespace welv_analysis
