// Tendon geometry: the parabolic tendon over one bar and the piecewise-
// parabolic profile through passage points.
//
// Eccentricities are along the bar's local +y axis, abscissae in metres along
// the bar. Every operation is a pure function; the evaluation orders in the
// source are part of the results.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace welv_model::prestress {

// One tendon along one bar: the parabola in the relative abscissa xi through
// (0, e_start), (0.5, e_mid), (1, e_end), carrying the effective force.
struct Tendon {
  std::int64_t bar = 0;
  double e_start = 0.0;
  double e_mid = 0.0;
  double e_end = 0.0;
  double force = 0.0;
};

// The largest eccentricity a tendon takes, in magnitude: a million units of length lies far
// beyond any duct in metres or in millimetres, and keeps the tendon's moments (with its force at
// most kMaxTendonForce), slopes and loads far inside the range of doubles.
inline constexpr double kMaxEccentricity = 1e6;

// Why `v` is no eccentricity (named `name` in the text), or nothing: it must be finite, at most
// kMaxEccentricity in magnitude.
std::optional<std::string> eccentricity_fault(std::string_view name, double v);

// e_mid - (e_start + e_end)/2.
double sag(const Tendon& t);
// The parabola at xi, extrapolated outside [0, 1].
double e_at(const Tendon& t, double xi);
// The transverse load per unit length that balances the tendon's curvature,
// -8 P sag / L^2; 0 for a length <= 0.
double balancing_udl(const Tendon& t, double length);
// The slopes de/dx at the anchors, (e'(0), e'(L)); (0, 0) for a length <= 0.
std::pair<double, double> anchor_tangents(const Tendon& t, double length);

struct ProfileError {
  struct TooFewPoints {
    bool operator==(const TooFewPoints&) const = default;
  };
  struct NotIncreasing {
    bool operator==(const NotIncreasing&) const = default;
  };
  // The first end slope found above the small-slope limit, in magnitude.
  struct SlopeTooLarge {
    double slope = 0.0;
    bool operator==(const SlopeTooLarge&) const = default;
  };
  using Kind = std::variant<TooFewPoints, NotIncreasing, SlopeTooLarge>;
  Kind kind;
  bool operator==(const ProfileError&) const = default;
};

std::string to_string(const ProfileError& error);

// The largest end slope |e'| a passage-point profile may have: beyond it the
// small-slope model (angle = slope) no longer holds.
inline constexpr double kSlopeLimit = 0.4;

// A tendon profile through passage points: parabolic pieces with continuous
// value and slope. Piece 0 is the parabola through the first three points;
// each further piece spans one further interval.
struct PassageProfile {
  // [x_start, x_end, a, b, c]: e(x) = a x^2 + b x + c on [x_start, x_end].
  using Piece = std::array<double, 5>;
  std::vector<Piece> segments;

  // The profile through `points` (x, e) taken in the order given.
  static std::expected<PassageProfile, ProfileError> piecewise(
      const std::vector<std::pair<double, double>>& points);

  // The piece for x: the first whose x_end >= x, else the last (so a joint
  // belongs to the piece that ends there and NaN selects the last).
  [[nodiscard]] const Piece& piece_at(double x) const;
  [[nodiscard]] double e(double x) const;
  [[nodiscard]] double slope(double x) const;
  // Cumulative |change of slope| from the first point up to x.
  [[nodiscard]] double alpha(double x) const;
  // (x of the first point, x of the last).
  [[nodiscard]] std::pair<double, double> x_range() const;
  // The tendon through the profile's values at its start, middle and end.
  [[nodiscard]] Tendon to_tendon(std::int64_t bar, double force) const;
};

}  // namespace welv_model::prestress
