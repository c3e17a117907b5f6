// A mechanism told from a spread of stiffnesses by the structure's kinematics alone.
//
// A factor whose probe finds almost no stiffness along its displacement x (mechanism.hpp) has met
// one of two things: a mechanism, a motion that strains no bar, support or spring, or a structure
// whose stiffnesses spread wider than doubles resolve (a bar some 1e11 times stiffer than those
// it meets, a line of many thousand elements, a very stiff link on soft bearings). The stiffness
// cannot tell them apart: in both it is rounding along x. The kinematics can: every bar's
// deformations under x (its elongation, its twist and its four end rotations against its chord,
// rotations times the bar's length, so that all are lengths), and the motion of x at every spring
// and Winkler foundation, taken as restraints whatever their stiffness, set against the motion x
// itself (rotations times the length of the bars at their node). Their ratio, the strain share,
// weighs no stiffness: a mechanism strains nothing (a few eps of rounding), while the soft
// direction of a spread strains its soft parts by a share that shrinks with the count of bars
// (about 1/N^2 along a line of N elements: 2e-9 at 20,000), never with their stiffness. It is a
// ratio of lengths, the same in any consistent units.
//
// A spread is then named by its parts: the stiffest and the softest bar or spring that meet at a
// node, each taken by the largest diagonal term of its stiffness (a translation's, or a
// rotation's for a rotational spring), whose ratio no change of units moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct Structure;
}  // namespace welv_assembly

namespace welv_analysis {

// At or below this strain share a motion is a mechanism: measured 1e-17 to 1e-13 on the
// mechanisms of the tests, 2e-9 and more on the spreads (a line of 20,000 elements).
inline constexpr double kMechanismStrainShare = 1e-11;

// Of `x`, a motion of the structure's free equations (their units, their node frames): the
// root of the sum of squares of every bar's deformations, spring and foundation motions, over
// that of the motion itself.
[[nodiscard]] double strain_share(const welv_model::Model& model,
                                  const welv_assembly::Structure& structure,
                                  std::span<const double> x);

// The springs that hold `x` against the stiffness of the bars: the stiffest spring term along
// which x moves (of the springs that store energy under it) over the softest bar's stiffness of
// the same kind (a translation's or a rotation's). None without springs along x.
struct SpringHold {
  double ratio = 0.0;
  std::size_t support = 0;  // the spring's position in the model's supports
  std::size_t component = 0;  // 0..5, dx .. rz
};
[[nodiscard]] std::optional<SpringHold> spring_hold(const welv_assembly::Structure& structure,
                                                    std::span<const double> x);

// The stiffest and the softest parts that meet at a node, for the text of a spread.
struct MeetingParts {
  double ratio = 1.0;  // stiffest over softest; 1 when no two parts meet
  std::string stiffest;  // "bar 31"
  std::string softest;   // "bar 30", "the spring dx at node 122"
  std::int64_t node = 0;  // the node they meet at
};
[[nodiscard]] MeetingParts widest_meeting(const welv_model::Model& model,
                                          const welv_assembly::Structure& structure);

// The mesh's share of a spread: the count of bars and the shortest one's length over the
// structure's extent (the diagonal of the box of its nodes).
struct MeshFineness {
  std::size_t bars = 0;
  std::int64_t shortest_bar = 0;
  double shortest_share = 1.0;
};
[[nodiscard]] MeshFineness mesh_fineness(const welv_model::Model& model,
                                         const welv_assembly::Structure& structure);

}  // namespace welv_analysis
