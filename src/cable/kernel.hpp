// The planar elastic catenary: one cable of unstrained length L0, axial
// rigidity EA and weight w per unit of unstrained length, hanging in the
// vertical plane of its chord under its own weight, Hooke's law along it.
//
// Frame and signs: x horizontal along the chord from end 1 to end 2, z up,
// gravity along -z. The chord is (dx, dz) with dx > 0. H > 0 is the horizontal
// tension, constant along the cable; V1 the vertical tension component at end
// 1, upward positive; along the unstrained arc length s the vertical component
// is V(s) = V1 + w·s, so V2 = V1 + w·L0. The cable pulls end 1 with (H, V1) and
// end 2 with (-H, -V2).
//
// Everything here works on a few reals on the stack: no allocation except in
// the texts of errors, one `projection` per trial point of a Newton step.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "cable/cable_error_fwd.hpp"

namespace welv_cable {

// Options of the catenary solves and of tension control's root search.
struct CatenaryOptions {
  std::uint64_t max_iter = 100;        // Newton iterations of both catenary solves
  double tol = 1e-12;                  // their tolerance, relative to max(chord, L0)
  std::uint64_t brent_max_iter = 200;  // iterations of tension control's root search
  double brent_tol = 1e-13;            // its tolerance, relative to the chord
};

// Where a force state comes from: the catenary solves (Exact) or the linear
// Ernst surrogate (LinearSurrogate).
enum class CableRegime : std::uint8_t { Exact, LinearSurrogate };

// "exact" or "linear_surrogate".
std::string_view regime_text(CableRegime r);

// The chord projections that end forces (H, V1) produce on a cable of length
// L0, with their derivatives.
struct CatenaryProjection {
  double lx = 0.0;
  double lz = 0.0;
  double f_hh = 0.0;  // ∂lx/∂H
  double f_hv = 0.0;  // ∂lx/∂V1 = ∂lz/∂H
  double f_vv = 0.0;  // ∂lz/∂V1
  double dlx_dl0 = 0.0;  // ∂lx/∂L0 at fixed H, V1
  double dlz_dl0 = 0.0;  // ∂lz/∂L0 at fixed H, V1
  bool taut_series = false;  // evaluated by the taut-limit series
};

// A solved planar cable.
struct CableEndForces {
  double h = 0.0;
  double v1 = 0.0;
  double l0 = 0.0;
  double ea = 0.0;
  double w = 0.0;
  double dx = 0.0;  // the chord the cable was solved for
  double dz = 0.0;
  std::uint64_t iterations = 0;  // Newton iterations (0: the start point met the tolerance)
  CableRegime regime = CableRegime::Exact;
  bool taut_series = false;  // the accepted point was evaluated by the series
  // The chord mismatch the accepted (H, V1) leaves, max(|lx - dx|, |lz - dz|): the solve stops
  // within its tolerance, so the forces are those of a chord this far from the given one.
  double closure = 0.0;

  [[nodiscard]] double v2() const { return v1 + w * l0; }
  [[nodiscard]] double t1() const;
  [[nodiscard]] double t2() const;

  // L0 plus the elastic elongation (1/EA)·∫ T ds over the unstrained length.
  [[nodiscard]] double stretched_length() const;

  // (dH/dL0, dV1/dL0) with both ends held.
  [[nodiscard]] std::pair<double, double> d_dl0() const;
};

// A chord at or beyond this multiple of L0 (the admissible mean strain 0.05)
// is refused as too long for the linear-elastic cable.
inline constexpr double kAdmissibleStretch = 1.05;

// Below this ratio of the cable weight w·L0 to H the closed form loses digits
// to cancellation and the taut-limit series takes over.
inline constexpr double kSeriesThreshold = 0.005;

// The forward map (H, V1, L0) -> chord projections, for any L0 (a partial
// length s gives the point at unstrained arc length s). H must be > 0; no
// input is checked.
CatenaryProjection projection(double h, double v1, double l0, double ea, double w);

// The start point (H, V1) of `solve_catenary`.
std::pair<double, double> initial_guess(double dx, double dz, double l0, double ea, double w);

// The end forces of the cable of length L0 whose ends are (dx, dz) apart.
std::expected<CableEndForces, CableError> solve_catenary(const CatenaryOptions& options,
                                                         double dx, double dz, double l0,
                                                         double ea, double w);

// The inverse solve: V1 and L0 of the cable with horizontal tension H whose
// ends are (dx, dz) apart; the record carries the found L0.
std::expected<CableEndForces, CableError> solve_catenary_l0(const CatenaryOptions& options,
                                                            double dx, double dz, double h,
                                                            double ea, double w);

}  // namespace welv_cable
