#include "elements/end_links.hpp"

#include <Eigen/Geometry>  // the cross product

#include "elements/frame.hpp"

namespace welv_elements {

Mat12 EndOffsets::transform() const { return exc_transform(origin, extremity); }

Vec12 end_motions(const std::optional<EndOffsets>& links, const Vec12& u) {
  Vec12 out = u;
  if (!links) return out;
  if (links->origin) {
    out.segment<3>(0) += Vec3d(u.segment<3>(3)).cross(to_vec3d(*links->origin));
  }
  if (links->extremity) {
    out.segment<3>(6) += Vec3d(u.segment<3>(9)).cross(to_vec3d(*links->extremity));
  }
  return out;
}

Vec12 to_nodes(const std::optional<EndOffsets>& links, const Vec12& f) {
  Vec12 out = f;
  if (!links) return out;
  if (links->origin) {
    out.segment<3>(3) += to_vec3d(*links->origin).cross(Vec3d(f.segment<3>(0)));
  }
  if (links->extremity) {
    out.segment<3>(9) += to_vec3d(*links->extremity).cross(Vec3d(f.segment<3>(6)));
  }
  return out;
}

Mat12 through_links(const EndOffsets& links, const Mat12& k) {
  // T^T K T with T = I + (S at each linked end), S = -[e]x the block of exc_transform on an end
  // whose link is e (its translation gains theta x e = -e x theta) at the rows of the end's
  // translation and the columns of its rotation: K T adds to the rotation columns of an end its
  // translation columns times S, T^T then adds to the rotation rows S^T times the translation
  // rows. The two ends' blocks touch disjoint columns (and rows), so either order gives the same.
  // A general 12 x 12 congruence would cost eight times the products, on every bar with an
  // offset in every assembly.
  Mat12 out = k;
  const std::optional<welv_model::Vec3>* ends[2] = {&links.origin, &links.extremity};
  for (int end = 0; end < 2; ++end) {
    if (!*ends[end]) continue;
    const Mat3 s = -skew(to_vec3d(**ends[end]));
    out.middleCols<3>(6 * end + 3) += out.middleCols<3>(6 * end) * s;
  }
  for (int end = 0; end < 2; ++end) {
    if (!*ends[end]) continue;
    const Mat3 s = -skew(to_vec3d(**ends[end]));
    out.middleRows<3>(6 * end + 3) += s.transpose() * out.middleRows<3>(6 * end);
  }
  return out;
}

BarDeformation bar_deformation(const std::optional<EndOffsets>& links,
                               const welv_model::Vec3& chord, const Vec12& u) {
  BarDeformation d;
  d.w1 = u.segment<3>(3);
  d.dt = (u.segment<3>(6) - u.segment<3>(0)) - d.w1.cross(to_vec3d(chord));
  d.dr = u.segment<3>(9) - d.w1;
  if (links && links->extremity) d.dt += d.dr.cross(to_vec3d(*links->extremity));
  return d;
}

}  // namespace welv_elements
