#include "model/prestress_profile.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_model::prestress {

namespace {

using welv_common::Num;

// The slope of a piece at x.
double piece_slope(const PassageProfile::Piece& p, double x) { return x * (2.0 * p[2]) + p[3]; }

}  // namespace

std::optional<std::string> eccentricity_fault(std::string_view name, double v) {
  if (!std::isfinite(v)) return fmt::format("{} must be finite (got {})", name, Num{v});
  if (std::fabs(v) <= kMaxEccentricity) return std::nullopt;
  static_assert(kMaxEccentricity == 1e6, "the text below names the bound");
  return fmt::format("{} must have magnitude <= 1e6 (got {})", name, Num{v});
}

// The parabola through (0, e0), (1/2, em), (1, e1) is
//   e(xi) = 2 (e0 - 2 em + e1) xi^2 + (4 em - 3 e0 - e1) xi + e0,
// whose slope is (4 em - 3 e0 - e1) at xi = 0 and (3 e1 + e0 - 4 em) at xi = 1;
// per unit length along a bar of length L both divide by L, and the curvature
// 4 (e0 - 2 em + e1)/L^2 = -8 sag/L^2 times P is the balancing load.
double sag(const Tendon& t) { return (t.e_start + t.e_end) * (-0.5) + t.e_mid; }

double e_at(const Tendon& t, double xi) {
  return ((t.e_start - 2.0 * t.e_mid + t.e_end) * 2.0) * xi * xi +
         ((4.0 * t.e_mid - 3.0 * t.e_start - t.e_end) * xi + t.e_start);
}

double balancing_udl(const Tendon& t, double length) {
  if (length <= 0.0) return 0.0;
  return sag(t) * (-8.0 * t.force) / (length * length);
}

std::pair<double, double> anchor_tangents(const Tendon& t, double length) {
  if (length <= 0.0) return {0.0, 0.0};
  return {(4.0 * t.e_mid - 3.0 * t.e_start - t.e_end) / length,
          (3.0 * t.e_end + (t.e_start - 4.0 * t.e_mid)) / length};
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ProfileError& error) {
  using E = ProfileError;
  if (std::holds_alternative<E::TooFewPoints>(error.kind)) {
    return "a passage-point profile needs at least 3 points (a parabola)";
  }
  if (std::holds_alternative<E::NotIncreasing>(error.kind)) {
    return "passage-point abscissae must be strictly increasing along the bar";
  }
  return fmt::format(
      "passage-point profile slope |e'| = {} exceeds the small-slope limit ({}); use a full "
      "curvilinear CableTrace for a steep duct",
      Num{std::get<E::SlopeTooLarge>(error.kind).slope}, Num{kSlopeLimit});
}

std::expected<PassageProfile, ProfileError> PassageProfile::piecewise(
    const std::vector<std::pair<double, double>>& points) {
  using E = ProfileError;
  if (points.size() < 3) return std::unexpected(E{E::TooFewPoints{}});
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    // Written so that a NaN abscissa passes, as every guard here.
    if (points[i].first >= points[i + 1].first) return std::unexpected(E{E::NotIncreasing{}});
  }
  PassageProfile profile;
  profile.segments.reserve(points.size() - 2);
  {
    // The parabola through the first three points in Lagrange form.
    const auto [x0, e0] = points[0];
    const auto [x1, e1] = points[1];
    const auto [x2, e2] = points[2];
    const double m = (x2 - x1) * (x2 - x0);
    const double o = (x1 - x2) * (x1 - x0);
    const double t = (x0 - x2) * (x0 - x1);
    const double a = e2 / m + e1 / o + e0 / t;
    const double b = -((x0 + x1) * e2 / m + (x0 + x2) * e1 / o + (x1 + x2) * e0 / t);
    const double c = x0 * x1 * e2 / m + x0 * x2 * e1 / o + x1 * x2 * e0 / t;
    profile.segments.push_back({std::fmin(x0, x2), std::fmax(x0, x2), a, b, c});
  }
  for (std::size_t k = 3; k < points.size(); ++k) {
    // e(x) = C (x - xp)^2 + s (x - xp) + ep keeps the previous piece's slope s
    // at the joint xp; C makes it pass through the next point.
    const auto [xp, ep] = points[k - 1];
    const auto [xk, ek] = points[k];
    const double s = piece_slope(profile.segments.back(), xp);
    const double dx = xk - xp;
    const double cc = ((ek - ep) - dx * s) / (dx * dx);
    profile.segments.push_back({xp, xk, cc, s - 2.0 * cc * xp, cc * (xp * xp) - s * xp + ep});
  }
  // The slope is linear on a piece: its two ends bound it.
  for (const Piece& p : profile.segments) {
    for (const double x : {p[0], p[1]}) {
      const double slope = std::fabs(2.0 * p[2] * x + p[3]);
      if (slope > kSlopeLimit) return std::unexpected(E{E::SlopeTooLarge{slope}});
    }
  }
  return profile;
}

const PassageProfile::Piece& PassageProfile::piece_at(double x) const {
  for (const Piece& p : segments) {
    if (p[1] >= x) return p;
  }
  return segments.back();
}

double PassageProfile::e(double x) const {
  const Piece& p = piece_at(x);
  return (p[2] * x * x + p[3] * x) + p[4];
}

double PassageProfile::slope(double x) const { return piece_slope(piece_at(x), x); }

double PassageProfile::alpha(double x) const {
  // Within one parabola the slope changes monotonically, so each term is the
  // piece's whole absolute change of angle (angles taken as slopes).
  double sum = 0.0;
  for (const Piece& p : segments) {
    const double start = 2.0 * p[2] * p[0] + p[3];
    if (x >= p[1]) {
      sum += std::fabs((2.0 * p[2] * p[1] + p[3]) - start);
    } else {
      sum += std::fabs((2.0 * p[2] * x + p[3]) - start);
      break;
    }
  }
  return sum;
}

std::pair<double, double> PassageProfile::x_range() const {
  return {segments.front()[0], segments.back()[1]};
}

Tendon PassageProfile::to_tendon(std::int64_t bar, double force) const {
  const auto [xs, xe] = x_range();
  const double xm = (xs + xe) * 0.5;
  return Tendon{bar, e(xs), e(xm), e(xe), force};
}

}  // namespace welv_model::prestress
