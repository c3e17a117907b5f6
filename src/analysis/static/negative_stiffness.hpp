// The springs and Winkler beds of negative stiffness, named where a structure's stiffness is
// refused.
//
// A negative spring or bed is a value the analyses take as given: the structure is answered while
// it stays stable against it. Where its stiffness is refused instead (a pivot refused, a spread
// that a plain solve keeps no digit of, a DOF that nothing positive holds), a negative spring or
// bed is the first thing to change, and the refusal names it rather than the mesh or a spread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct Structure;
}  // namespace welv_assembly

namespace welv_analysis {

// The first spring or bed (supports in model order, then bars) whose stiffness on the free DOFs
// of the structure is not positive: a diagonal spring below 0, a coupled support whose matrix on
// its free DOFs is not positive semi-definite (told by its matrix scaled to a unit diagonal, so in
// any units alike), a bed with a modulus below 0 on a bar with a free DOF.
struct NegativePart {
  // "the spring ky = -1e9 of the elastic support at node 6", "the coupled elastic support at node
  // 6 (K11 = -5)", "the bed kfy = -2 of bar 5", "the bed kfy = -2 of bar 5's soil zone 1"
  std::string part;
  std::size_t others = 0;  // the other negative springs and beds
};
[[nodiscard]] std::optional<NegativePart> negative_part(const welv_model::Model& model,
                                                        const welv_assembly::Structure& structure);

// Whether the negative springs and beds are what a mechanism of the structure lacks: with their
// stiffnesses taken positive, its kinematics (kinematic_check.hpp) have no mechanism. False
// without negative springs or beds. A copy of the model and the structure is made for it: for
// the path of a refusal.
[[nodiscard]] bool negative_parts_hold(const welv_model::Model& model,
                                       const welv_assembly::Structure& structure);

}  // namespace welv_analysis
