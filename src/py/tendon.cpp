// Tendon and PassageProfile. The bar id is stored as given and checked only
// when a timeline that uses the tendon runs; eccentricities, points and forces must be finite
// (a NaN would run through every loss and end force as a result), a force at most 1e12 and an
// eccentricity at most 1e6 in magnitude (beyond, its loads overflow the solve). A relative
// abscissa or a length that puts a tendon's eccentricity, slopes or balancing load beyond the
// range of doubles is refused by name rather than answered with an infinity.
#include "py/tendon.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "model/prestress_losses.hpp"
#include "model/prestress_profile.hpp"
#include "py/binding.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using namespace welv_model::prestress;
using Points = std::vector<std::tuple<double, double>>;

// `v`, or ValueError when it is not a force a tendon can take.
double tendon_force(std::string_view name, double v) {
  // The engine's check gives back a message when it refuses the value and nothing when it accepts
  // it. raise_value_error does not return, so a value that comes out of this function has passed.
  if (auto fault = tendon_force_fault(name, v)) raise_value_error(*fault);
  return v;
}

// `v`, or ValueError when it is not an eccentricity a tendon can take.
double eccentricity(std::string_view name, double v) {
  if (auto fault = eccentricity_fault(name, v)) raise_value_error(*fault);
  return v;
}

// `t`, or ValueError naming the first of its eccentricities (sampled from a profile) that a
// tendon cannot take.
Tendon checked(Tendon t) {
  // A sampled tendon does not go through the constructor's argument checks, so the same limits are
  // applied here. The order start, mid, end decides which name the error carries when several are
  // out of range. The force is not looked at again: both callers pass it through tendon_force
  // before they sample.
  eccentricity("e_start", t.e_start);
  eccentricity("e_mid", t.e_mid);
  eccentricity("e_end", t.e_end);
  return t;
}

// A length the tendon's slopes or balancing load are taken over: finite (a length <= 0 gives
// no slope and no load), and not so short that they leave the range of doubles.
double length_of(double length) { return finite("length", length); }

// The result is tested, not the length, because how short is too short depends on the force and
// the sag. With P = 1000 and a sag of 0.5, w = −4000/L²: L = 1e-150 still gives −4e303, while L =
// 1e-153 would need −4e309, which no double holds.
void check_over_length(double length, bool finite_result, std::string_view what) {
  if (finite_result) return;
  raise_value_error(fmt::format(
      "length = {} is too short: the tendon's {} over it exceed the range of doubles",
      welv_common::Num{length}, what));
}

// Asks that each number is finite and names the offending one by its index, as in "points[2] e".
// The count of points, the order of the abscissae and the slope limit are not looked at here;
// whatever `piecewise` refuses comes out through unwrap.
PassageProfile profile_through(const Points& points) {
  std::vector<std::pair<double, double>> xy;
  xy.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& [x, e] = points[i];
    xy.emplace_back(finite(fmt::format("points[{}] x", i), x),
                    finite(fmt::format("points[{}] e", i), e));
  }
  return unwrap(PassageProfile::piecewise(xy));
}

constexpr auto tendon_new = constructor<PyTendon>(
    "A parabolic prestressing tendon along one bar (`welv.Tendon`): the eccentricities along the "
    "local\n"
    "+y axis at the origin (`e_start`), at mid-span (`e_mid`) and at the extremity (`e_end`), "
    "and the\n"
    "effective force `force` delivered to the concrete as compression.",
    [](std::int64_t bar, double e_start, double e_mid, double e_end, double force) {
      // Elements of a braced list are evaluated from left to right, so a bad eccentricity is
      // reported before a bad force. The values are also positional: four doubles follow the bar,
      // and a change in the order of Tendon's fields would still compile while mixing them up.
      return PyTendon{Tendon{bar, eccentricity("e_start", e_start), eccentricity("e_mid", e_mid),
                             eccentricity("e_end", e_end), tendon_force("force", force)}};
    },
    arg<std::int64_t>("bar"), arg<double>("e_start"), arg<double>("e_mid"), arg<double>("e_end"),
    arg<double>("force"));

// The sign follows local +y: eccentricities 0.1, −0.3, 0.1 give −0.3 − 0.1 = −0.4, a tendon that
// hangs below its chord.
constexpr auto tendon_sag = method<PyTendon>(
    "sag", Access::Shared, "Sag `e_mid − (e_start + e_end)/2` of the tendon's parabola.",
    [](const PyTendon& t) { return sag(t.tendon); });

constexpr auto tendon_e_at = method<PyTendon>(
    "e_at", Access::Shared,
    "Eccentricity at the relative abscissa `xi` (0 at the origin, 1 at the extremity); outside\n"
    "[0, 1] the parabola is extrapolated.",
    [](const PyTendon& t, double xi) {
      // Because xi itself is known to be finite by now, a result that is not finite can only come
      // from the parabola's growth. Moderate extrapolation is allowed: for eccentricities 0.1,
      // −0.3, 0.1, xi = 2 gives 0.1 + 4·(−0.4)·2·(1 − 2) = 3.3.
      const double e = e_at(t.tendon, finite("xi", xi));
      if (!std::isfinite(e)) {
        raise_value_error(fmt::format(
            "xi = {} extrapolates the tendon's parabola beyond the range of doubles",
            welv_common::Num{xi}));
      }
      return e;
    },
    arg<double>("xi"));

constexpr auto tendon_axial_force = method<PyTendon>(
    "axial_force", Access::Shared, "The effective prestress force `P`.",
    [](const PyTendon& t) { return t.tendon.force; });

constexpr auto tendon_end_moments = method<PyTendon>(
    "end_moments", Access::Shared,
    "The anchor moments `(P·e_start, P·e_end)` at the origin and the extremity.",
    [](const PyTendon& t) {
      // No finiteness check is needed: with a force of at most 1e12 and an eccentricity of at most
      // 1e6 in magnitude, each product stays within 1e18.
      return std::pair{t.tendon.force * t.tendon.e_start, t.tendon.e_end * t.tendon.force};
    });

constexpr auto tendon_balancing_udl = method<PyTendon>(
    "balancing_udl", Access::Shared,
    "The transverse load per unit length along local +y that balances the tendon over a bar of\n"
    "length `length`: `w = −8·P·sag/L²`; 0 for a length ≤ 0.",
    [](const PyTendon& t, double length) {
      // A NaN or infinite length is refused by length_of, while zero and negative lengths go
      // through and give a load of 0, which the next check accepts. For P = 1000, a sag of −0.4
      // and L = 20, w = 3200/400 = 8, an upward load when +y points up.
      const double w = balancing_udl(t.tendon, length_of(length));
      check_over_length(length, std::isfinite(w), "curvature and balancing load");
      return w;
    },
    arg<double>("length"));

// The force does not enter the slopes; the caller multiplies by it to get the kicks. For
// eccentricities 0.1, −0.3, 0.1 over L = 20 the slopes are −0.08 and +0.08. With P = 1000 the
// kicks are −80 and −80, and they balance the distributed load of 8·20 = 160.
constexpr auto tendon_anchor_tangents = method<PyTendon>(
    "anchor_tangents", Access::Shared,
    "The slopes `(e′(0), e′(L))` per unit length at the anchors of a bar of length `length`;\n"
    "`(0, 0)` for a length ≤ 0. With the end moments and `balancing_udl` they make the tendon's\n"
    "self-equilibrated equivalent loads (kicks `+P·e′(0)` and `−P·e′(L)`).",
    [](const PyTendon& t, double length) {
      const auto slopes = anchor_tangents(t.tendon, length_of(length));
      // Both slopes are tested because they can differ widely: a tendon level at one anchor has a
      // slope of 0 there while the other overflows.
      check_over_length(length, std::isfinite(slopes.first) && std::isfinite(slopes.second),
                        "anchor slopes");
      return slopes;
    },
    arg<double>("length"));

constexpr auto tendon_from_passage_points = static_method<PyTendon>(
    "from_passage_points",
    "A new `Tendon` sampled from the passage-point profile through `points` (a sequence of\n"
    "`(x, e)` pairs): `PassageProfile(points).to_tendon(bar, force)`.",
    [](std::int64_t bar, const Points& points, double force) {
      // The profile is built first, so a fault in the points is reported before a fault in the
      // force. Its points need only be finite at this stage; the limit of 1e6 on the
      // eccentricities is applied by `checked` to the three sampled values.
      const PassageProfile profile = profile_through(points);
      return PyTendon{checked(profile.to_tendon(bar, tendon_force("force", force)))};
    },
    arg<std::int64_t>("bar"), arg<Points>("points"), arg<double>("force"));

constexpr auto profile_new = constructor<PyPassageProfile>(
    "A tendon profile through passage points (`welv.PassageProfile`): `points` is a sequence of\n"
    "`(x, e)` pairs, abscissae strictly increasing along the bar. The first three points give one\n"
    "parabola, each further point one more parabolic piece with a continuous slope; every end "
    "slope\n"
    "must stay within the small-slope limit |e′| ≤ 0.4.",
    [](const Points& points) { return PyPassageProfile{profile_through(points)}; },
    arg<Points>("points"));

// `x` is in the units of the points' own abscissae, unlike the relative `xi` of `Tendon.e_at`.
constexpr auto profile_e = method<PyPassageProfile>(
    "e", Access::Shared, "Eccentricity at the abscissa `x` along the bar.",
    [](const PyPassageProfile& p, double x) { return p.profile.e(x); }, arg<double>("x"));

constexpr auto profile_slope = method<PyPassageProfile>(
    "slope", Access::Shared, "Slope `e′(x)` at the abscissa `x`.",
    [](const PyPassageProfile& p, double x) { return p.profile.slope(x); }, arg<double>("x"));

// Changes of slope add up along the way. On the parabola through (0, 0), (5, −0.5), (10, 0) the
// slope runs from −0.2 to +0.2, so alpha is 0.2 at x = 5 and 0.4 at x = 10.
constexpr auto profile_alpha = method<PyPassageProfile>(
    "alpha", Access::Shared,
    "Cumulative angular deviation (rad, angles taken as slopes) from the first passage point up "
    "to\n"
    "`x`: the `alpha` of the friction loss.",
    [](const PyPassageProfile& p, double x) { return p.profile.alpha(x); }, arg<double>("x"));

constexpr auto profile_x_range = method<PyPassageProfile>(
    "x_range", Access::Shared, "The abscissae `(x_first, x_last)` of the first and last points.",
    [](const PyPassageProfile& p) { return p.profile.x_range(); });

constexpr auto profile_to_tendon = method<PyPassageProfile>(
    "to_tendon", Access::Shared,
    "A new `Tendon` on bar `bar` with force `force` through the profile's eccentricities at its\n"
    "first point, its middle and its last point.",
    [](const PyPassageProfile& p, std::int64_t bar, double force) {
      // Three samples are all that a Tendon keeps, so a profile of several pieces becomes one
      // parabola and may differ from it between the samples. The force is judged before the
      // sampling, the eccentricities after it.
      return PyTendon{checked(p.profile.to_tendon(bar, tendon_force("force", force)))};
    },
    arg<std::int64_t>("bar"), arg<double>("force"));

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyTendon>() {
  // The table is static because Python keeps pointers into it for as long as the type lives. The
  // null entry marks its end and must stay last.
  static PyMethodDef methods[] = {
      method_def<welv::tendon_sag>(),
      method_def<welv::tendon_e_at>(),
      method_def<welv::tendon_axial_force>(),
      method_def<welv::tendon_end_moments>(),
      method_def<welv::tendon_balancing_udl>(),
      method_def<welv::tendon_anchor_tangents>(),
      method_def<welv::tendon_from_passage_points>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // The class is made at the first call and the same object is returned afterwards. While the
  // pointer is still null, a later call tries again.
  if (type == nullptr) {
    type = make_class<welv::PyTendon>(doc_of<welv::tendon_new>(), new_slot<welv::tendon_new>(),
                                      methods);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PyPassageProfile>() {
  // Needs the same static lifetime and closing null entry as the table of Tendon.
  static PyMethodDef methods[] = {
      method_def<welv::profile_e>(),
      method_def<welv::profile_slope>(),
      method_def<welv::profile_alpha>(),
      method_def<welv::profile_x_range>(),
      method_def<welv::profile_to_tendon>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyPassageProfile>(doc_of<welv::profile_new>(),
                                              new_slot<welv::profile_new>(), methods);
  }
  return type;
}

}  // namespace welv::bind
