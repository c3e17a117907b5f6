// The out-of-line parts of the co-rotational system (corot_system.hpp): its build from the
// bars and its rounding floor.
#include "analysis/nonlinear/corot_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"

namespace welv_analysis::nonlinear {

namespace {

Vec3 position(const welv_model::Node& node) { return {node.pos.x, node.pos.y, node.pos.z}; }

// The rounding floor of a residual over the largest rounding of one element's end forces: a
// node sums the forces of the elements that meet there, and an element's forces pass through
// several products.
constexpr double kFloorFactor = 4.0;

// The co-rotational element of a resolved bar.
CorotElement corot_element_of(const welv_assembly::BarKinematics& b, const welv_model::Model& m) {
  const welv_elements::Beam& beam = b.beam;
  return welv_elements::corot::make_corot_element(
      beam.k_local, b.n1_pos, b.n2_pos, m.bars[b.bar_pos].id, position(m.nodes[b.n1_pos]),
      position(m.nodes[b.n2_pos]), beam.length, beam.frame);
}

}  // namespace

template <>
std::expected<CorotSystem, NonlinearError> CorotSystem::build(
    const welv_model::ValidatedModel& model) {
  return build(model, corot_element_of);
}

template <>
double CorotSystem::rounding_floor(std::span<const ElementEval> evals,
                                   std::span<const double> u) const {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  double worst = 0.0;
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const CorotElement& el = elements[i];
    // The rounding of each state component where the element uses it: a translation inside the
    // chord, whose length is about l0, a rotation inside a rotation matrix, whose entries are
    // about 1.
    double blur[12];
    bool moved = false;
    for (int k = 0; k < 12; ++k) {
      const auto& e = dofs.eq[element_dof(el, k)];
      const double v = e && *e < u.size() ? std::fabs(u[*e]) : 0.0;
      moved = moved || v != 0.0;  // a NaN has moved
      blur[k] = kEps * (v + (k % 6 < 3 ? el.l0 : 1.0));
    }
    if (!moved) continue;  // at rest: its forces are exactly zero
    const Mat12& kt = evals[i].k_t;
    for (int r = 0; r < 12; ++r) {
      // Only a free DOF has a residual to judge, in the system's measure.
      const auto& row_eq = dofs.eq[element_dof(el, r)];
      if (!row_eq) continue;
      double row = 0.0;
      for (int c = 0; c < 12; ++c) row += std::fabs(kt(r, c)) * blur[c];
      worst = welv_common::nan_max(worst, row * scale.force[*row_eq]);
    }
  }
  return kFloorFactor * worst;
}

}  // namespace welv_analysis::nonlinear
