/*
 * Turns converted Python arguments into the model's load records, one builder per kind of load.
 * Span loads first reduce their two flags to a single frame through `load_frame`; the other
 * builders only group their arguments. The functions keep no state, and each result is a `Load`
 * that the caller's sink stores.
 */
#include "py/loads.hpp"

namespace welv {

using welv_model::Load;
using welv_model::LoadFrame;

// Both flags set gives `Projected`, so `local` counts only when `projected` is false.
LoadFrame load_frame(bool local, bool projected) {
  if (projected) return LoadFrame::Projected;
  return local ? LoadFrame::Local : LoadFrame::Global;
}

Load mk_nodal_force(Id node, double fx, double fy, double fz, double mx, double my, double mz) {
  return welv_model::NodalForce{node, fx, fy, fz, mx, my, mz};
}

Load mk_bar_uniform(Id bar, double wx, double wy, double wz, bool local, bool projected) {
  return welv_model::BarUniform{load_frame(local, projected), bar, wx, wy, wz};
}

Load mk_bar_linear(Id bar, double wx1, double wy1, double wz1, double wx2, double wy2, double wz2,
                   bool local, bool projected) {
  // Braces fill the record by position: the origin triple must come before the extremity triple,
  // or the load would run backwards along the bar.
  return welv_model::BarLinear{load_frame(local, projected), bar, {wx1, wy1, wz1},
                               {wx2, wy2, wz2}};
}

Load mk_bar_parabolic(Id bar, double wx0, double wy0, double wz0, double wxm, double wym,
                      double wzm, double wx1, double wy1, double wz1, bool local,
                      bool projected) {
  // Order is origin, midspan, extremity, matching ξ = 0, 0.5 and 1.
  return welv_model::BarParabolic{load_frame(local, projected), bar, {wx0, wy0, wz0},
                                  {wxm, wym, wzm}, {wx1, wy1, wz1}};
}

Load mk_bar_concentrated(Id bar, double at, double fx, double fy, double fz, bool local,
                         bool projected) {
  return welv_model::BarConcentrated{load_frame(local, projected), bar, at, fx, fy, fz};
}

Load mk_thermal(Id bar, double dt, double gy, double gz) {
  return welv_model::Thermal{bar, dt, gy, gz};
}

Load mk_self_weight(double gx, double gy, double gz) { return welv_model::SelfWeight{gx, gy, gz}; }

Load mk_support_disp(Id node, std::optional<double> dx, std::optional<double> dy,
                     std::optional<double> dz, std::optional<double> rx,
                     std::optional<double> ry, std::optional<double> rz) {
  // The optionals are stored as they come, so an empty one stays distinct from 0.0. Translations
  // come first, then rotations.
  return welv_model::SupportDisp{node, {dx, dy, dz, rx, ry, rz}};
}

Load mk_imposed_strain(Id bar, double eps_x, double kappa_x, double kappa_y, double kappa_z) {
  return welv_model::ImposedStrain{bar, eps_x, kappa_x, kappa_y, kappa_z};
}

Load mk_imposed_strain_linear(Id bar, double x1, double x2, const Strain4& e1, const Strain4& e2) {
  // `x1` pairs with `e1` and `x2` with `e2`; swapping one pair alone would reverse the variation.
  return welv_model::ImposedStrainLinear{bar, x1, x2, e1, e2};
}

Load mk_imposed_strain_parabolic(Id bar, const Strain4& e0, const Strain4& emid,
                                 const Strain4& e1) {
  return welv_model::ImposedStrainParabolic{bar, e0, emid, e1};
}

// `jump` reuses the `Strain4` layout, but holds finite jumps at one section and not strains per
// unit length.
Load mk_dislocation(Id bar, double at, const Strain4& jump) {
  return welv_model::Dislocation{bar, at, jump};
}

Load mk_shear_dislocation(Id bar, double at, double vy, double vz) {
  return welv_model::ShearDislocation{bar, at, vy, vz};
}

}  // namespace welv
