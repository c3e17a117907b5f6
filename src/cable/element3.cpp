#include "cable/element3.hpp"

#include <algorithm>
#include <cmath>

#include "cable/cable_error.hpp"

namespace welv_cable {

std::expected<CableElementForces, CableError> solve_cable_element(
    const Vec3& p1, const Vec3& p2, const CatenaryOptions& options, double l0, double ea,
    double w) {
  using E = CableError;
  static constexpr const char* kNames[3] = {"p.x", "p.y", "p.z"};
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(p1[k]) || !std::isfinite(p2[k])) {
      return std::unexpected(E{E::NonFinite{kNames[k]}});
    }
  }
  const Vec3 d{p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double lh = std::hypot(d[0], d[1]);
  const double chord = std::hypot(lh, d[2]);
  const double scale = std::max(chord, l0);
  if (lh <= 1e-12 * scale) return std::unexpected(E{E::VerticalChord{lh, scale}});
  auto planar = solve_catenary(options, lh, d[2], l0, ea, w);
  if (!planar) return std::unexpected(std::move(planar.error()));

  CableElementForces f;
  f.e_h = {d[0] / lh, d[1] / lh, 0.0};
  f.e_n = {-f.e_h[1], f.e_h[0], 0.0};
  f.lh = lh;
  f.planar = *planar;
  const double h = planar->h;
  f.force1 = {h * f.e_h[0], h * f.e_h[1], planar->v1};
  f.force2 = {-h * f.e_h[0], -h * f.e_h[1], -planar->v2()};
  return f;
}

Mat3 CableElementForces::k_node() const {
  // Moving anchor 2 by δ changes the chord by dLh = e_h·δ, dz = e_z·δ, and
  // turns the plane: de_h = (e_n·δ/Lh)·e_n. With d(H, V1) = K·(dLh, dz),
  // K = F⁻¹, the force on anchor 1, H·e_h + V1·e_z, changes by
  //   (K_hh·dLh + K_hv·dz)·e_h + (K_hv·dLh + K_vv·dz)·e_z + H·(e_n·δ/Lh)·e_n.
  const CatenaryProjection p =
      projection(planar.h, planar.v1, planar.l0, planar.ea, planar.w);
  const double det = p.f_hh * p.f_vv - p.f_hv * p.f_hv;
  const double k_hh = p.f_vv / det;
  const double k_hv = -p.f_hv / det;
  const double k_vv = p.f_hh / det;
  const double turn = planar.h / lh;
  const Vec3 e_z{0.0, 0.0, 1.0};
  Mat3 k{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Each product of two direction components commutes: K is symmetric bit for bit.
      k[i][j] = k_hh * (e_h[i] * e_h[j]) + k_hv * (e_h[i] * e_z[j] + e_z[i] * e_h[j]) +
                k_vv * (e_z[i] * e_z[j]) + turn * (e_n[i] * e_n[j]);
    }
  }
  return k;
}

Mat6 CableElementForces::k_pair() const {
  // The resisting force at anchor 1 is -force1, and ∂force1/∂p1 = -K,
  // ∂force1/∂p2 = K; force2 = -force1 - weight gives the opposite blocks.
  const Mat3 k = k_node();
  Mat6 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i][j] = k[i][j];
      out[i][j + 3] = -k[i][j];
      out[i + 3][j] = -k[i][j];
      out[i + 3][j + 3] = k[i][j];
    }
  }
  return out;
}

}  // namespace welv_cable
