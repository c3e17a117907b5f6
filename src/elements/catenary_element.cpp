/*
 * Displaces the two anchors by the state, has the cable solver find the end forces there, and
 * repacks its answer as the tangent and resisting forces of a six-DOF element; a solver refusal is
 * passed on in place of a result.
 */
#include "elements/catenary_element.hpp"

#include <utility>

namespace welv_elements {

std::expected<CatenaryElement::Eval, welv_cable::CableError> eval(const CatenaryElement& e,
                                                                   const Vec6& u) {
  // The anchors as the cable statics place them: initial coordinate plus displacement.
  const welv_cable::Vec3 p1{e.x_i[0] + u[0], e.x_i[1] + u[1], e.x_i[2] + u[2]};
  const welv_cable::Vec3 p2{e.x_j[0] + u[3], e.x_j[1] + u[4], e.x_j[2] + u[5]};
  auto forces = welv_cable::solve_cable_element(p1, p2, e.options, e.l0, e.ea, e.w);
  if (!forces) return std::unexpected(std::move(forces.error()));
  CatenaryElement::Eval out;
  const welv_cable::Mat6 pair = forces->k_pair();
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 0; j < 6; ++j) {
      out.k_t(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = pair[i][j];
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    // Only the forces change sign here; the pair matrix above is copied with its own.
    out.f_global[static_cast<Eigen::Index>(c)] = -forces->force1[c];
    out.f_global[static_cast<Eigen::Index>(3 + c)] = -forces->force2[c];
  }
  // Moved last, since the tangent and both end forces above are read from it.
  out.forces = std::move(*forces);
  return out;
}

}  // namespace welv_elements
