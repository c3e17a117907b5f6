/*
 * Adds up the shear carried by the inclined flanges and subtracts it from the applied shear,
 * stopping at the first non-finite value.
 */
#include "thinwall/resal.hpp"

#include <cmath>

namespace welv_thinwall {

std::expected<ResalCorrection, ThinWallError> resal(double v_applied,
                                                     const std::vector<ResalFlange>& flanges) {
  auto fail = [](const char* label) {
    return std::unexpected(ThinWallError{ThinWallError::NonFiniteResal{label}});
  };
  if (!std::isfinite(v_applied)) return fail("v_applied");
  double delta_v = 0.0;
  for (const ResalFlange& f : flanges) {
    if (!std::isfinite(f.area)) return fail("flange area");
    if (!std::isfinite(f.tan_alpha)) return fail("flange tan_alpha");
    if (!std::isfinite(f.sigma)) return fail("flange sigma");
    delta_v += f.tan_alpha * (f.area * f.sigma);
  }
  // Finite inputs can still overflow in the products or the sum.
  if (!std::isfinite(delta_v)) return fail("delta_v");
  ResalCorrection r{delta_v, v_applied - delta_v, std::nullopt};
  // One flange with area 10, slope 0.1 and stress 20 under v_applied 100 gives delta_v 20, v_web
  // 80, factor 0.2.
  if (v_applied != 0.0) r.factor = delta_v / v_applied;
  return r;
}

}  // namespace welv_thinwall
