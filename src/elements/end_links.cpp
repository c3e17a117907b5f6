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
  return congruence12(k, links.transform());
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
