#include "model/prestress_losses.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/unit_range.hpp"

namespace welv_model::prestress {

namespace {

using welv_common::Num;

// One anchor's set-back with a draw-in (ep delta > 0) on a positive length.
// The friction loss grows linearly from the anchor, so the slip delta is
// absorbed over omega where ep delta = p omega^2 (the wedge, loss 2 p omega),
// unless omega reaches the dead end: then the whole length l slips and the
// anchor loss is p l + ep delta / l.
BoundedSetback one_anchor(double ep, double delta, double p, double l) {
  if (p > 0.0) {
    const double omega = std::sqrt(ep * delta / p);
    if (l > omega) return {false, omega, (p + p) * omega};
  }
  return {true, l, p * l + (ep * delta) / l};
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const AnchorSetError& error) {
  return fmt::format(
      "anchorage_setback_bounded: draw-in delta = {} requested on a tendon of non-positive "
      "length l = {} (no geometry to absorb the slip)",
      Num{error.delta}, Num{error.length});
}

std::optional<std::string> finite_fault(std::string_view name, double v) {
  if (std::isfinite(v)) return std::nullopt;
  return fmt::format("{} must be finite (got {})", name, Num{v});
}

std::optional<std::string> non_negative_fault(std::string_view name, double v) {
  if (std::isfinite(v) && v >= 0.0) return std::nullopt;
  return fmt::format("{} must be finite and >= 0 (got {})", name, Num{v});
}

std::optional<std::string> tendon_force_fault(std::string_view name, double v) {
  if (auto f = finite_fault(name, v)) return f;
  if (std::fabs(v) <= kMaxTendonForce) return std::nullopt;
  static_assert(kMaxTendonForce == 1e12, "the text below names the bound");
  return fmt::format("{} must have magnitude <= 1e12 (got {})", name, Num{v});
}

namespace {

std::optional<std::string> outside(const welv_common::UnitRange& range, double v) {
  if (range.holds(v)) return std::nullopt;
  return welv_common::out_of_range_text(range, v);
}

}  // namespace

std::optional<std::string> mu_fault(double mu) {
  return outside(
      {"mu", 0.0, 1.0, "", "the friction coefficient is a pure number, not a percentage"}, mu);
}

std::optional<std::string> wobble_fault(double k) {
  return outside({"k", 0.0, 0.1, "1/m", "the wobble term is per metre"}, k);
}

std::optional<std::string> draw_in_fault(double delta) {
  return outside({"delta", 0.0, 0.1, "m", "the draw-in is in metres"}, delta);
}

std::optional<std::string> draw_in_length_fault(double delta, double length,
                                                std::string_view length_name) {
  if (auto f = non_negative_fault("delta", delta)) return f;
  if (!(std::isfinite(length) && length > 0.0)) return std::nullopt;
  const welv_common::RatioRange draw_in{"delta", 0.0, kMaxDrawInRatio, length_name,
                                        "the draw-in and the tendon's length are in one unit"};
  if (draw_in.holds(delta, length)) return std::nullopt;
  return welv_common::out_of_ratio_text(draw_in, delta, length);
}

std::optional<std::string> tendon_modulus_fault(double ep, double p0, double ap) {
  if (!(ep > 0.0 && p0 > 0.0 && ap > 0.0)) return std::nullopt;
  constexpr welv_common::RatioRange modulus{"ep", 50.0, 1000.0, "p0/ap",
                                            "ep, p0 and ap are in one system of units"};
  const double jacking_stress = p0 / ap;
  if (modulus.holds(ep, jacking_stress)) return std::nullopt;
  return welv_common::out_of_ratio_text(modulus, ep, jacking_stress);
}

std::optional<std::string> relaxation_stress_fault(double sigma_pi, double fpk) {
  if (auto f = finite_fault("sigma_pi", sigma_pi)) return f;
  if (auto f = finite_fault("fpk", fpk)) return f;
  if (!(sigma_pi > 0.0 && fpk > 0.0)) return std::nullopt;
  constexpr welv_common::RatioRange stress{"sigma_pi", 0.0, 1.5, "fpk",
                                           "sigma_pi and fpk are in one unit"};
  if (stress.holds(sigma_pi, fpk)) return std::nullopt;
  return welv_common::out_of_ratio_text(stress, sigma_pi, fpk);
}

std::optional<std::string> friction_fault(double p0, double mu, double alpha, double k, double s) {
  if (auto f = tendon_force_fault("p0", p0)) return f;
  if (auto f = mu_fault(mu)) return f;
  if (auto f = finite_fault("alpha", alpha)) return f;
  if (auto f = wobble_fault(k)) return f;
  // A negative distance counts as 0; a NaN or infinite one has no force.
  return finite_fault("s", s);
}

double friction_force(double p0, double mu, double alpha, double k, double s) {
  const double s_plus = s > 0.0 ? s : 0.0;
  return std::exp(-(k * s_plus + mu * std::fabs(alpha))) * p0;
}

Setback anchorage_setback(double ep, double delta, double p_slope) {
  if (ep <= 0.0) return {};
  if (p_slope <= 0.0 || delta <= 0.0) return {};
  const double omega = std::sqrt(ep * delta / p_slope);
  return {omega, (p_slope + p_slope) * omega};
}

std::expected<BoundedSetback, AnchorSetError> anchorage_setback_bounded(double ep, double delta,
                                                                        double p_slope, double l) {
  if (ep <= 0.0 || delta <= 0.0) return BoundedSetback{};
  if (!(l > 0.0)) return std::unexpected(AnchorSetError{delta, l});
  return one_anchor(ep, delta, p_slope > 0.0 ? p_slope : 0.0, l);
}

std::expected<AnchorSet, AnchorSetError> double_end_anchor_set(AnchorEnds ends, double ep,
                                                               double delta, double p, double l) {
  const double pp = std::fmax(p, 0.0);
  const bool set = !(delta <= 0.0 || ep <= 0.0);
  // A NaN length is refused like a non-positive one: it has no geometry either.
  if (set && !(l > 0.0)) return std::unexpected(AnchorSetError{delta, l});
  const BoundedSetback first = set ? one_anchor(ep, delta, pp, l) : BoundedSetback{};
  AnchorSet out;
  if (ends == AnchorEnds::Or || ends == AnchorEnds::Ex) {
    if (ends == AnchorEnds::Or) {
      out.dsigma_origin = first.dsigma;
      out.omega_origin = first.omega;
    } else {
      out.dsigma_extremity = first.dsigma;
      out.omega_extremity = first.omega;
    }
    return out;
  }
  double d1 = first.dsigma;
  double w1 = first.omega;
  double d2 = d1;
  double w2 = w1;
  if (!(l >= 2.0 * w1)) {
    // The zones overlap: the second anchor's slip runs into the zone the
    // first one already relaxed. Over the free length t the friction slope
    // still holds; beyond it the loss profile is the first end's.
    out.overlap = true;
    w1 = std::fmin(first.omega, l);
    const double t = std::fmax(l - w1, 0.0);
    if (pp > 0.0) {
      const double lambda = std::sqrt(ep * delta / pp);
      if (lambda <= t) {
        d2 = (pp + pp) * lambda;
        w2 = lambda;
      } else {
        d2 = (ep * delta + (pp + pp) * t * l - pp * t * t) / l;
        w2 = l;
      }
    } else {
      d2 = ep * delta / l;
      w2 = l;
    }
  }
  if (ends == AnchorEnds::OrEx) {
    out.dsigma_origin = d1, out.omega_origin = w1;
    out.dsigma_extremity = d2, out.omega_extremity = w2;
  } else {
    out.dsigma_extremity = d1, out.omega_extremity = w1;
    out.dsigma_origin = d2, out.omega_origin = w2;
  }
  return out;
}

double elastic_shortening_loss(double ep, double ec, double sigma_c) {
  if (ec <= 0.0) return 0.0;
  return (ep / ec) * sigma_c;
}

double ec2_relaxation(RelaxationClass cls, double t_hours, double sigma_pi, double fpk) {
  if (t_hours <= 0.0 || sigma_pi <= 0.0 || fpk <= 0.0) return 0.0;
  // exp(E mu) K with K the code's coefficient times the class's 1000-hour
  // relaxation in percent (5.39 x 8, 0.66 x 2.5, 1.98 x 4); class 2 keeps the
  // double product, one unit in the last place above 1.65.
  static constexpr double kClass2 = 0.66 * 2.5;
  double e = 0.0;
  double k = 0.0;
  switch (cls) {
    case RelaxationClass::Class1Ordinary: e = 6.7, k = 43.12; break;
    case RelaxationClass::Class2LowRelaxation: e = 9.1, k = kClass2; break;
    case RelaxationClass::Class3Bars: e = 8.0, k = 7.92; break;
  }
  const double mu = std::fmin(sigma_pi / fpk, 1.0);
  return std::pow(t_hours / 1000.0, 0.75 * (1.0 - mu)) * (std::exp(e * mu) * k) * 1e-5 * sigma_pi;
}

double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf) {
  const double creep = ec <= 0.0 ? 0.0 : ((ep / ec) * phi_creep) * sigma_c;
  return relaxation * cf + (eps_shrinkage * ep + creep);
}

}  // namespace welv_model::prestress
