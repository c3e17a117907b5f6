// The classical prestress losses of one tendon, one at a time: friction along
// the duct, anchorage set-back (draw-in) at one or both ends, elastic
// shortening, steel relaxation and the combined deferred loss.
//
// Units are the caller's: stresses and moduli in MPa, lengths and draw-in in
// m, friction-loss slope in MPa/m, angles in rad, wobble in 1/m, time in
// hours. The `*_fault` functions judge the arguments first and refuse a NaN or
// an infinity by name; the losses themselves guard with plain comparisons (a
// NaN would pass a "<= 0" guard) and max and min of doubles follow fmax/fmin.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace welv_model::prestress {

// Prestressing-steel relaxation classes.
enum class RelaxationClass : std::uint8_t { Class1Ordinary, Class2LowRelaxation, Class3Bars };

// The largest tendon force taken, in magnitude: far above any real tendon (tens of MN), and low
// enough that the loads made from it, and the squares a solve forms of them, stay finite.
inline constexpr double kMaxTendonForce = 1e12;

// The refusal text of a parameter outside its range, naming it, its rule and its value; none when
// the value is usable. `finite_fault`: any finite value; `non_negative_fault`: finite and >= 0;
// `tendon_force_fault`: finite, magnitude at most kMaxTendonForce.
std::optional<std::string> finite_fault(std::string_view name, double v);
std::optional<std::string> non_negative_fault(std::string_view name, double v);
std::optional<std::string> tendon_force_fault(std::string_view name, double v);

// The ranges that catch a loss parameter in the wrong unit, each refusal naming the parameter,
// its range and its unit (a NaN or an infinity among them). `mu_fault`: the friction
// coefficient within 0..1 (a percentage is refused); `wobble_fault`: the wobble term within
// 0..0.1 per metre (one per km is refused); `draw_in_fault`: a draw-in within 0..0.1 m, for the
// functions documented in metres (one in mm is refused).
std::optional<std::string> mu_fault(double mu);
std::optional<std::string> wobble_fault(double k);
std::optional<std::string> draw_in_fault(double delta);

// A draw-in against the length of its tendon, both in the caller's units, `length_name` naming
// that length in the text ("l", "length", "the length of bar 3"): delta finite and >= 0, and
// once the length is finite and > 0, at most kMaxDrawInRatio times it. The draw-in is taken up
// by the tendon's elastic elongation at jacking, under 1 % of its length for every prestressing
// steel (0.9 fpk / Ep: 0.86 % for 1860 MPa strand), so no real draw-in reaches a hundredth of
// its tendon, while a draw-in in mm beside lengths in m (6 on 80) lies far beyond. A tendon given
// consistently in N and mm is judged as in N and m.
inline constexpr double kMaxDrawInRatio = 0.01;
std::optional<std::string> draw_in_length_fault(double delta, double length,
                                                std::string_view length_name);

// The tendon modulus ep against the jacking stress p0/ap, all in the caller's units: ep lies
// between 50 and 1000 times p0/ap for any prestressing steel, so a modulus in MPa beside forces
// in N (or an area in mm²) is refused. Judged when ep, p0 and ap are all > 0.
std::optional<std::string> tendon_modulus_fault(double ep, double p0, double ap);

// The relaxation stress sigma_pi and the strength fpk finite, and sigma_pi at most 1.5 times
// fpk, both in one unit, when both are > 0.
std::optional<std::string> relaxation_stress_fault(double sigma_pi, double fpk);

// The first argument of friction_force that is out of range: p0 a tendon force, mu and k as
// `mu_fault` and `wobble_fault` judge them, alpha and s finite.
std::optional<std::string> friction_fault(double p0, double mu, double alpha, double k, double s);

// Tendon force at curvilinear distance s: p0 exp(-(k s+ + mu |alpha|)), a
// negative distance counting as 0.
double friction_force(double p0, double mu, double alpha, double k, double s);

// The unbounded wedge (omega, dsigma at the anchor): omega = sqrt(ep delta /
// p), dsigma = 2 p omega; (0, 0) without modulus, friction or draw-in.
struct Setback {
  double omega = 0.0;
  double dsigma = 0.0;
  bool operator==(const Setback&) const = default;
};
Setback anchorage_setback(double ep, double delta, double p_slope);

// A draw-in on a tendon without length to absorb it.
struct AnchorSetError {
  double delta = 0.0;
  double length = 0.0;
  bool operator==(const AnchorSetError&) const = default;
};

std::string to_string(const AnchorSetError& error);

// The set-back bounded by the tendon length l: the wedge while it is shorter
// than the tendon, otherwise the slip spread over the whole length
// (omega = l, dsigma = p l + ep delta / l).
struct BoundedSetback {
  bool full_length = false;  // false: the wedge
  double omega = 0.0;
  double dsigma = 0.0;
  bool operator==(const BoundedSetback&) const = default;
};
std::expected<BoundedSetback, AnchorSetError> anchorage_setback_bounded(double ep, double delta,
                                                                        double p_slope, double l);

// Which ends are locked off, and in which order.
enum class AnchorEnds : std::uint8_t { Or, Ex, OrEx, ExOr };

struct AnchorSet {
  double dsigma_origin = 0.0;
  double omega_origin = 0.0;
  double dsigma_extremity = 0.0;
  double omega_extremity = 0.0;
  bool overlap = false;  // the slipped zones of the two ends overlap
  bool operator==(const AnchorSet&) const = default;
};

// The set-back of the locked-off ends (ep, delta, p, l as above). A single
// end takes the bounded set-back; with both ends the first locked takes it,
// and the second differs only when the two slipped zones overlap. Refused
// when there is a draw-in (ep > 0, delta > 0) and l is not greater than 0,
// NaN included.
std::expected<AnchorSet, AnchorSetError> double_end_anchor_set(AnchorEnds ends, double ep,
                                                               double delta, double p, double l);

// Elastic-shortening loss (ep/ec) sigma_c; 0 when ec <= 0.
double elastic_shortening_loss(double ep, double ec, double sigma_c);

// Relaxation loss after t_hours of a steel stressed to sigma_pi with
// characteristic strength fpk (the EN 1992-1-1 expressions of the three
// classes); 0 when a value is <= 0.
double ec2_relaxation(RelaxationClass cls, double t_hours, double sigma_pi, double fpk);

// Shrinkage, creep and relaxation together: ep eps + phi (ep/ec) sigma_c +
// cf relaxation, the creep term 0 when ec <= 0.
double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf);

}  // namespace welv_model::prestress
