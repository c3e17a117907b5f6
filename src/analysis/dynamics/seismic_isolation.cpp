/*
 * Builds lead-rubber and high-damping-rubber bearing records from checked parameters and computes
 * their equivalent-linear properties at a given displacement. The make functions establish the
 * conditions that later methods divide and index by, so those methods test only their own
 * argument. Stiffness comes first: damping of the lead bearing and energy of the rubber bearing
 * are both derived from it. The rubber bearing turns displacement into strain and interpolates its
 * table, while the lead bearing uses closed formulas and can also step through a displacement
 * path. Failures travel as error values, and the records are not modified by their methods.
 */
#include "analysis/dynamics/seismic_isolation.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_analysis::dynamics {

using welv_common::Num;

namespace {

// Links energy per cycle and damping ratio, E = 2π·ξ·k·d²: the lead bearing solves it for ξ, the
// rubber bearing for E.
constexpr double kTwoPi = 6.283185307179586;

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const IsolationError::RequiredParameter& e) const {
    return fmt::format("seismic-isolation device: required parameter {}", e.detail);
  }
  std::string operator()(const IsolationError::OutOfTable& e) const {
    return fmt::format(
        "HDR strain γ={} is outside the supplied G(γ)/ξ(γ) table range [{}, {}]: supply a table "
        "covering the design strain (no silent extrapolation of a fitted rubber law)",
        Num{e.gamma}, Num{e.lo}, Num{e.hi});
  }
  std::string operator()(const IsolationError::FullNonlinearCoupling& e) const {
    return fmt::format(
        "full nonlinear coupling of the {} device tangent into the Newmark/Newton corrector is "
        "not available: the device stiffness changing the system tangent at each yield event "
        "within a step needs a per-step Newton corrector. The equivalent-linear (k_eff, ξ_eff) "
        "device serves the LINEAR time-history path, and the standalone exact bilinear "
        "hysteresis evaluator is BilinearLrb.history; use those.",
        e.device);
  }
  std::string operator()(const IsolationError::OutOfRange& e) const {
    return welv_common::out_of_range_text(e.range, e.value);
  }
};

bool positive(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// The detail completes the sentence "required parameter ...", so it should name the parameter and
// state its rule.
std::unexpected<IsolationError> required(const char* detail) {
  return std::unexpected(IsolationError{IsolationError::RequiredParameter{detail}});
}

// The ranges of real bearings in SI units. A lead-rubber bearing yields after 5 to 30 mm; its
// stiffnesses in N/mm (or kN/mm) beside a force in N (or kN) put the yield in mm.
constexpr welv_common::UnitRange kYieldDisplacement{"dy", 1e-4, 1.0, "m",
                                                    "k1, k2 in N/m and Qd in N give dy in m"};
constexpr welv_common::UnitRange kBondedArea{
    .name = "area", .lo = 0.0, .hi = 10.0, .unit = "m²", .hint = "the area is in m²",
    .lo_excluded = true};
constexpr welv_common::UnitRange kRubberThickness{
    .name = "tr", .lo = 0.0, .hi = 2.0, .unit = "m", .hint = "the rubber thickness is in m",
    .lo_excluded = true};
constexpr welv_common::UnitRange kShearStrain{"gamma", 0.0, 10.0, "",
                                              "shear strains are fractions, not percentages"};
// A modulus of 0.8 MPa is 8e5 here and passes; the bare number 0.8 is refused.
constexpr welv_common::UnitRange kShearModulus{"G", 1e5, 1e7, "Pa", "the shear modulus is in Pa"};

// An empty result means the value is in range. Callers therefore return the contents when there
// are any, which reads the opposite way to an expected.
std::optional<std::unexpected<IsolationError>> outside(const welv_common::UnitRange& range,
                                                       double v) {
  if (range.holds(v)) return std::nullopt;
  return std::unexpected(IsolationError{IsolationError::OutOfRange{range, v}});
}

// The table's value of one column at γ: linear on the first segment that holds γ (the one below
// an inner knot), no extrapolation.
std::expected<double, IsolationError> lookup(const std::vector<HdrRow>& table, double gamma,
                                             double HdrRow::*column) {
  // Needs at least one row, which Hdr::make guarantees.
  const double lo = table.front().gamma;
  const double hi = table.back().gamma;
  // NaN compares false with both bounds, so without the finiteness test it would reach the
  // interpolation.
  if (!std::isfinite(gamma) || gamma < lo || gamma > hi) {
    return std::unexpected(IsolationError{IsolationError::OutOfTable{gamma, lo, hi}});
  }
  // With one row the bounds coincide, so only a strain equal to that row's gets here.
  if (table.size() == 1) return table.front().*column;
  for (std::size_t k = 0; k + 1 < table.size(); ++k) {
    const HdrRow& a = table[k];
    const HdrRow& b = table[k + 1];
    if (gamma < a.gamma || gamma > b.gamma) continue;
    const double span = b.gamma - a.gamma;
    // Two ascending strains can still differ by a subnormal amount; the lower row's value is used
    // rather than dividing by it.
    if (span < std::numeric_limits<double>::min()) return a.*column;
    // Between G = 1.0e6 at γ = 0.5 and 0.8e6 at γ = 1.0, a strain of 0.75 gives 0.9e6.
    return a.*column + (b.*column - a.*column) * (gamma - a.gamma) / span;
  }
  return table.back().*column;  // unreachable for an ascending table holding gamma
}

}  // namespace

std::string to_string(const IsolationError& e) { return std::visit(Render{}, e.kind); }

// ------------------------------------------------------------------------------- BilinearLrb

std::expected<BilinearLrb, IsolationError> BilinearLrb::make(double k1, double k2, double qd) {
  // k2 is settled first because the test of k1 compares against it.
  if (!non_negative(k2)) return required("k2 (post-yield stiffness) must be finite and >= 0");
  if (!(std::isfinite(k1) && k1 > k2)) {
    return required("k1 (elastic stiffness) must be finite and > k2");
  }
  if (!positive(qd)) return required("Qd (characteristic strength) must be finite and > 0");
  // The earlier tests make both operands positive. With k1 = 1e7, k2 = 1e6 and Qd = 9e4 the yield
  // is 0.01 m; the same stiffnesses in N/mm would give 10 and be refused.
  if (auto e = outside(kYieldDisplacement, qd / (k1 - k2))) return *e;
  return BilinearLrb{k1, k2, qd};
}

std::expected<BilinearLrb, IsolationError> BilinearLrb::from_yield(double k2, double fy,
                                                                   double dy) {
  // Comes before the division by dy below.
  if (auto e = outside(kYieldDisplacement, dy)) return *e;
  if (!positive(fy)) return required("Fy (yield force) must be finite and > 0");
  // make judges dy again as Qd/(k1 − k2): on a bound, the range's slack takes its rounding.
  return make(fy / dy, k2, fy - k2 * dy);
}

double BilinearLrb::dy() const { return qd / (k1 - k2); }

double BilinearLrb::fy() const { return dy() * k1; }

std::expected<double, IsolationError> BilinearLrb::k_eff(double d) const {
  if (!positive(d)) return required("D (cyclic amplitude) for k_eff must be finite and > 0");
  return qd / d + k2;
}

std::expected<double, IsolationError> BilinearLrb::edc(double d) const {
  if (!positive(d)) return required("D (cyclic amplitude) for EDC must be finite and > 0");
  const double yield = dy();
  // Below yield the formula would turn negative, hence the zero. With Qd = 9e4 and dy = 0.01, an
  // amplitude of 0.1 dissipates 32400 J.
  return d <= yield ? 0.0 : 4.0 * qd * (d - yield);
}

std::expected<double, IsolationError> BilinearLrb::xi_eff(double d) const {
  auto k = k_eff(d);
  if (!k) return k;
  // edc is read without a test because it refuses the same amplitudes as k_eff, which has just
  // succeeded. For the bearing above at 0.1 m, k_eff is 1.9e6 and the ratio about 0.27.
  return *edc(d) / (kTwoPi * *k * d * d);
}

BilinearHistory BilinearLrb::history(std::span<const double> disp,
                                     std::optional<double> q0) const {
  BilinearHistory out;
  if (disp.empty()) return out;
  out.forces.reserve(disp.size());
  out.q.reserve(disp.size());
  // The plastic element's force stays within [-qd, qd]; comparisons let NaN through.
  const auto clamp = [this](double v) { return v > qd ? qd : v < -qd ? -qd : v; };
  double q = clamp(q0.value_or(0.0));
  // The first sample only sets the starting force; it adds no work, and its displacement need not
  // be zero.
  double f_prev = k2 * disp[0] + q;
  out.forces.push_back(f_prev);
  out.q.push_back(q);
  const double k_plastic = k1 - k2;
  for (std::size_t i = 1; i < disp.size(); ++i) {
    const double dd = disp[i] - disp[i - 1];
    // Takes the whole increment as elastic, then cuts it at the strength. With Qd = 9e4 and k1 -
    // k2 = 9e6, moving 0.1 m from rest leaves q at 9e4, and moving back 0.02 m, twice the yield
    // displacement, brings it to -9e4.
    q = clamp(q + k_plastic * dd);
    const double f = k2 * disp[i] + q;
    // Signed work: steps against the force subtract, so a closed loop leaves its enclosed area. A
    // step that crosses yield counts the chord between its end forces, so step size affects the
    // area.
    out.area += dd * (f_prev + f) / 2.0;
    out.forces.push_back(f);
    out.q.push_back(q);
    f_prev = f;
  }
  return out;
}

// --------------------------------------------------------------------------------------- Hdr

std::expected<Hdr, IsolationError> Hdr::make(std::vector<HdrRow> table, double area, double tr) {
  if (auto e = outside(kBondedArea, area)) return *e;
  if (auto e = outside(kRubberThickness, tr)) return *e;
  if (table.empty()) {
    return required(
        "G(γ)/ξ(γ) strain table is empty (supply manufacturer / EN 15129 points)");
  }
  // Lets the first row pass the ascent test whatever its strain.
  double previous = -std::numeric_limits<double>::infinity();
  for (const HdrRow& row : table) {
    if (auto e = outside(kShearStrain, row.gamma)) return *e;
    // Strict ascent rules out repeated strains and lets lookup take the ends of the table as its
    // bounds.
    if (!(row.gamma > previous)) return required("strain table γ must be strictly ascending");
    if (auto e = outside(kShearModulus, row.g)) return *e;
    if (!(std::isfinite(row.xi) && row.xi >= 0.0 && row.xi < 1.0)) {
      return required("strain table ξ(γ) must be finite and in [0, 1)");
    }
    previous = row.gamma;
  }
  return Hdr{std::move(table), area, tr};
}

double Hdr::shear_strain(double d) const { return d / tr; }

std::expected<double, IsolationError> Hdr::g_at(double gamma) const {
  // The member pointer selects the column, so modulus and damping share one interpolation and one
  // range rule.
  return lookup(table, gamma, &HdrRow::g);
}

std::expected<double, IsolationError> Hdr::xi_at(double gamma) const {
  return lookup(table, gamma, &HdrRow::xi);
}

std::expected<double, IsolationError> Hdr::k_eff(double d) const {
  if (!positive(d)) {
    return required("D (design displacement) for HDR k_eff must be finite and > 0");
  }
  auto g = g_at(d / tr);
  if (!g) return g;
  // For tr = 0.2 and area 0.5, d = 0.15 means strain 0.75; a modulus of 0.9e6 there gives 2.25e6
  // N/m.
  return *g * area / tr;
}

std::expected<double, IsolationError> Hdr::xi_eff(double d) const {
  if (!positive(d)) {
    return required("D (design displacement) for HDR xi_eff must be finite and > 0");
  }
  // A displacement beyond the table is reported as its strain, not as d.
  return xi_at(d / tr);
}

std::expected<double, IsolationError> Hdr::edc(double d) const {
  auto k = k_eff(d);
  if (!k) return k;
  auto xi = xi_eff(d);
  if (!xi) return xi;
  // With ξ = 0.1, k_eff = 2.25e6 and d = 0.15 this is about 31.8 kJ per cycle.
  return *xi * kTwoPi * *k * d * d;
}

}  // namespace welv_analysis::dynamics
