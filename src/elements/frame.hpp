// Bar geometry: local frame, frame changes (local to global, rigid end offsets, any congruence)
// and the 12x12 matrix-vector product.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "elements/types.hpp"
#include "model/geometry.hpp"

namespace welv_elements {

enum class ElemError {
  ZeroLength,
};

// Display text of an element error ("bar has zero length").
[[nodiscard]] std::string to_string(ElemError e);
// Variant name of an element error ("ZeroLength"), for messages that quote it.
[[nodiscard]] std::string_view debug_name(ElemError e);

// Length and local axes of a bar.
struct BarAxes {
  double length = 0.0;
  Frame frame = Frame::Identity();
};

// Frame of the bar p1 -> p2 rolled by beta (radians) about its axis: z is the upward normal to the
// bar, y = z x x; a vertical bar takes y0 = global Y. Fails when |p2 - p1| <= double epsilon.
[[nodiscard]] std::expected<BarAxes, ElemError> local_frame(const welv_model::Vec3& p1,
                                                            const welv_model::Vec3& p2,
                                                            double beta);

// T^T K T with T = blockdiag(frame x 4): a local 12x12 matrix in global axes.
[[nodiscard]] Mat12 transform_to_global(const Mat12& k_local, const Frame& frame);
// The same, written into `k_global` (not k_local itself).
void transform_to_global_into(const Mat12& k_local, const Frame& frame, Mat12& k_global);

// T^T K T for any 12x12 transform T.
[[nodiscard]] Mat12 congruence12(const Mat12& k, const Mat12& t);

// Rigid end-offset transform u_end = u_node + theta x e, each offset the global vector from the
// node to the bar end; identity where an offset is absent. Acts on global components.
[[nodiscard]] Mat12 exc_transform(const std::optional<welv_model::Vec3>& e_or,
                                  const std::optional<welv_model::Vec3>& e_ex);

// K v and K^T v. Recovery calls them for every bar of every case, so they avoid the general
// product path; their summation order is fixed.
[[nodiscard]] Vec12 matvec12(const Mat12& k, const Vec12& v);
[[nodiscard]] Vec12 transpose_matvec12(const Mat12& k, const Vec12& v);

}  // namespace welv_elements
