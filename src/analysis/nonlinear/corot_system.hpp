// The co-rotational system: the nonlinear system (nonlinear_system.hpp) over co-rotational beams
// (elements/corot_beam.hpp), one per bar, made from the bar alone. What the beam gives beyond
// the generic system is its rounding floor, which follows the chord's length and the nodes'
// rotation matrices.
#pragma once

#include <expected>
#include <span>

#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "elements/corot_beam.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {

using welv_elements::Mat12;
using welv_elements::Vec12;
using welv_elements::corot::CorotElement;
using welv_elements::corot::ElementEval;
using welv_elements::corot::Mat3;
using welv_elements::corot::Vec3;

using CorotSystem = NonlinearSystem<CorotElement>;

// The system with one co-rotational beam per bar: the refusals of NonlinearSystem::build.
template <>
[[nodiscard]] std::expected<CorotSystem, NonlinearError> CorotSystem::build(
    const welv_model::ValidatedModel& model);

// The residual that rounding alone leaves at the free state `u` (n values) evaluated into
// `evals`, in the measure of the system's residual: no residual test may ask for less. The state enters the element forces through the
// chord d0 + u_j - u_i and the nodes' rotation matrices, each good to one rounding of its
// magnitude; the element's tangent turns those roundings into end forces. After a large
// displacement the blur no longer shrinks with the load, so a tolerance relative to the load
// alone can fall below it (where the path comes back near zero load). An element at rest
// rounds nothing: its chord is d0 itself, its triads its reference ones and its forces exactly
// zero, so a structure at rest has no floor and any load, however small, is iterated on.
template <>
[[nodiscard]] double CorotSystem::rounding_floor(std::span<const ElementEval> evals,
                                                 std::span<const double> u) const;

}  // namespace welv_analysis::nonlinear
