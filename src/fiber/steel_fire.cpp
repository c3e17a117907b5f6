/*
 * Turns a steel and a temperature θ into hot stress, tangent and free thermal strain. The
 * factories check their inputs and return a SteelFireMaterial; its family and class then pick the
 * table columns that give the reduction factors. hot_params scales e_20 and f_ref by those factors
 * and shapes the curve, and stress and tangent both rebuild these parameters on each call and
 * choose a branch by |eps|. Nothing is cached: apart from the material itself, the shared data are
 * constant tables.
 */
#include "fiber/steel_fire.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "fiber/steel_ranges.hpp"

namespace welv_fiber::steel_fire {

namespace {

// The tables of data/steel-fire-tables.csv, one array per column, generated at build time.
namespace tables {
#include "steel_fire_tables.inc"
}  // namespace tables

using Column = std::array<double, 13>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Holds references into the generated arrays, so a table costs no copy and two tables may share a
// column. Swapping two members would still compile, since the columns have one type.
struct FactorTable {
  const Column& k_strength;
  const Column& k_proportional;
  const Column& k_e;
};

constexpr FactorTable kStructural{tables::structural_k_y, tables::structural_k_p,
                                  tables::structural_k_E};
constexpr FactorTable kRebarHotRolled{tables::reinforcing_N_f_sy_hot_rolled,
                                      tables::reinforcing_N_f_sp_hot_rolled,
                                      tables::reinforcing_N_E_s_hot_rolled};
constexpr FactorTable kRebarColdWorked{tables::reinforcing_N_f_sy_cold_worked,
                                       tables::reinforcing_N_f_sp_cold_worked,
                                       tables::reinforcing_N_E_s_cold_worked};
constexpr FactorTable kRebarClassX{tables::reinforcing_X_f_sy, tables::reinforcing_X_f_sp,
                                   tables::reinforcing_X_E_s};
// Classes A and B differ in the strength column alone; the proportional limit and the modulus come
// from the same two columns.
constexpr FactorTable kPrestressA{tables::prestressing_beta_fpk_cw_class_A,
                                  tables::prestressing_f_pp_cw, tables::prestressing_E_p_cw};
constexpr FactorTable kPrestressB{tables::prestressing_beta_fpk_cw_class_B,
                                  tables::prestressing_f_pp_cw, tables::prestressing_E_p_cw};

// The value of a column at θ (not NaN): clamped to [20, 1200], segment s with
// grid[s] < θ <= grid[s + 1] (the first one also taking 20), linear inside it.
double interpolate(const Column& col, double theta) {
  const Column& grid = tables::theta_c;
  theta = std::clamp(theta, grid.front(), grid.back());
  // The bound s + 2 < size stops s at 11 for 13 grid points, so s + 1 is still a valid index at
  // 1200. For θ = 550 the scan ends at s = 5 (500 to 600), and the result lies halfway between
  // col[5] and col[6].
  std::size_t s = 0;
  while (s + 2 < grid.size() && theta > grid[s + 1]) ++s;
  return col[s] + (theta - grid[s]) * (col[s + 1] - col[s]) / (grid[s + 1] - grid[s]);
}

ReductionFactors factors(const FactorTable& t, double theta) {
  // Meets the precondition of interpolate for the public factor queries, which pass θ on
  // unchecked.
  if (std::isnan(theta)) return {kNaN, kNaN, kNaN};
  return {interpolate(t.k_strength, theta), interpolate(t.k_proportional, theta),
          interpolate(t.k_e, theta)};
}

using E = SteelFireInputError;

// The modulus at 20 °C and the strength of a steel, as every steel law judges the pair: a NaN,
// an infinity or a value <= 0 is out of its range.
std::expected<void, E> check_steel(double e_20, const char* strength_name, double strength) {
  // A swapped pair gets an error of its own because its message quotes both values; the other two
  // faults report one value with its range. The Strength case leaves the switch for the return
  // below it.
  switch (welv_fiber::steel_pair_fault(e_20, strength)) {
    case welv_fiber::SteelPairFault::None:
      return {};
    case welv_fiber::SteelPairFault::Swapped:
      return std::unexpected(E{E::ModulusNotAboveStrength{strength_name, e_20, strength}});
    case welv_fiber::SteelPairFault::Modulus:
      return std::unexpected(E{E::OutOfRange{welv_fiber::steel_modulus_range("e_20"), e_20}});
    case welv_fiber::SteelPairFault::Strength:
      break;
  }
  return std::unexpected(
      E{E::OutOfRange{welv_fiber::steel_strength_range(strength_name), strength}});
}

}  // namespace

ReductionFactors carbon_reduction_factors(double theta) { return factors(kStructural, theta); }

ReductionFactors rebar_reduction_factors(RebarClass c, double theta) {
  // The last class is returned after the switch, so a byte cast to RebarClass that matches no
  // enumerator also reads the class X columns.
  switch (c) {
    case RebarClass::HotRolled:
      return factors(kRebarHotRolled, theta);
    case RebarClass::ColdWorked:
      return factors(kRebarColdWorked, theta);
    case RebarClass::ClassX:
      break;
  }
  return factors(kRebarClassX, theta);
}

ReductionFactors prestress_reduction_factors(PrestressClass c, double theta) {
  switch (c) {
    case PrestressClass::ColdWorkedA:
      return factors(kPrestressA, theta);
    case PrestressClass::ColdWorkedB:
      return factors(kPrestressB, theta);
    case PrestressClass::QuenchedTempered:
      break;
  }
  // The factory refuses this class, so these NaNs reach a caller who asks for the factors directly
  // or fills in a material by hand.
  return {kNaN, kNaN, kNaN};
}

ReductionFactors SteelFireMaterial::reduction_factors(double theta) const {
  // steel_class has a meaning only together with family: the byte 1 is ColdWorked for reinforcing
  // steel and ColdWorkedB for prestressing steel.
  switch (family) {
    case SteelFamily::Reinforcing:
      return rebar_reduction_factors(static_cast<RebarClass>(steel_class), theta);
    case SteelFamily::Prestressing:
      return prestress_reduction_factors(static_cast<PrestressClass>(steel_class), theta);
    case SteelFamily::Structural:
      break;
  }
  return carbon_reduction_factors(theta);
}

double SteelFireMaterial::e_modulus(double theta) const {
  return reduction_factors(theta).k_e * e_20;
}
double SteelFireMaterial::f_y(double theta) const {
  return reduction_factors(theta).k_strength * f_ref;
}
double SteelFireMaterial::f_p(double theta) const {
  return reduction_factors(theta).k_proportional * f_ref;
}

HotParams SteelFireMaterial::hot_params(double theta) const {
  // Needed ahead of the interpolate calls below, which bypass the NaN test in factors.
  if (std::isnan(theta)) return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  const ReductionFactors k = reduction_factors(theta);
  HotParams p{};
  p.e_theta = k.k_e * e_20;
  p.f_y = k.k_strength * f_ref;
  p.f_p = k.k_proportional * f_ref;
  p.eps_t = strains_from_table ? interpolate(tables::prestressing_eps_pt, theta) : eps_t;
  p.eps_u = strains_from_table ? interpolate(tables::prestressing_eps_pu, theta) : eps_u;
  p.eps_y = 0.02;
  // Guards the divisions by e_theta. A NaN modulus fails the test too and takes the else branch.
  if (p.e_theta > 0.0) {
    // The ellipse from (eps_p, f_p) with slope E_θ to (eps_y, f_y) with slope 0.
    p.eps_p = p.f_p / p.e_theta;
    // Example: E_θ = 100 GPa, f_p = 150 MPa and f_y = 250 MPa give eps_p = 0.0015, l = 0.0185, d =
    // 100 MPa and den = 1650 MPa, hence c ≈ 6.06 MPa, a ≈ 0.01853 and b ≈ 106.06 MPa. At eps_y the
    // arc gives 150 − 6.06 + 106.06 = 250 MPa, which is f_y.
    const double l = p.eps_y - p.eps_p;
    const double d = p.f_y - p.f_p;
    const double den = p.e_theta * l - 2.0 * d;
    // With f_p equal to f_y, d is 0 and so are c and b: the arc becomes a flat line at f_p, which
    // is then also the plateau.
    p.c = d > 0.0 && den > 0.0 ? d * d / den : 0.0;
    p.a = std::sqrt(std::max(0.0, (p.c / p.e_theta + l) * l));
    p.b = std::sqrt(std::max(0.0, p.c * p.c + l * p.c * p.e_theta));
  } else {
    // Setting eps_p equal to eps_y leaves the elliptic branch empty, so stress and tangent never
    // use the zero a as a divisor.
    p.eps_p = 0.02;
    p.a = p.b = p.c = 0.0;
  }
  return p;
}

double SteelFireMaterial::stress(double theta, double eps) const {
  if (std::isnan(theta) || std::isnan(eps)) return kNaN;
  const HotParams p = hot_params(theta);
  const double g = std::fabs(eps);
  double s = 0.0;
  // The tests run in rising strain and each relies on the ones before it having failed. Beyond
  // eps_u none matches and s keeps its 0: the steel has ruptured.
  if (g <= p.eps_p) {
    s = g * p.e_theta;
  } else if (g < p.eps_y) {
    // r is the distance back from eps_y. It falls from l, where the root term equals c and the
    // stress is f_p, to 0, where the stress is f_y. The max keeps rounding from putting a negative
    // number under the root.
    const double r = p.eps_y - g;
    s = p.a > 0.0 ? p.f_p - p.c + p.b / p.a * std::sqrt(std::max(0.0, p.a * p.a - r * r))
                  : p.f_y;
  } else if (g <= p.eps_t) {
    s = p.f_y;
  } else if (g < p.eps_u) {
    // Falls linearly from f_y to 0: with eps_t = 0.15 and eps_u = 0.20, a strain of 0.175 leaves
    // half of f_y.
    s = p.f_y * (1.0 - (g - p.eps_t) / (p.eps_u - p.eps_t));
  }
  return eps < 0.0 ? -s : s;
}

double SteelFireMaterial::tangent(double theta, double eps) const {
  if (std::isnan(theta) || std::isnan(eps)) return kNaN;
  const HotParams p = hot_params(theta);
  const double g = std::fabs(eps);
  // These branches must keep the same limits as those in stress, or the tangent would belong to
  // another part of the curve. No sign is restored at the end, since the slope of an odd function
  // is even.
  if (g <= p.eps_p) return p.e_theta;
  if (g < p.eps_y) {
    const double r = p.eps_y - g;
    const double root2 = p.a * p.a - r * r;
    // The derivative of the arc in stress: E_θ at r = l, falling to 0 at r = 0, so it joins both
    // neighbouring branches.
    return p.a > 0.0 && root2 > 0.0 ? p.b / p.a * r / std::sqrt(root2) : 0.0;
  }
  if (g <= p.eps_t) return 0.0;
  // Negative on the descending branch: f_y = 250 MPa over a strain of 0.05 gives −5 GPa.
  if (g < p.eps_u) return -p.f_y / (p.eps_u - p.eps_t);
  return 0.0;
}

double SteelFireMaterial::thermal_strain(double theta) const {
  if (std::isnan(theta)) return kNaN;
  const double t = std::clamp(theta, 20.0, 1200.0);
  // One quadratic serves the whole range. Its constant makes the strain 0 at 20 °C: 2e-4 + 1.6e-6
  // = 2.016e-4.
  if (prestress_thermal) return -2.016e-4 + 1e-5 * t + 4e-9 * t * t;
  // Also 0 at 20 °C. From 750 to 860 °C the strain stands still at 0.011, and the last line starts
  // from that same value: −0.0062 + 0.0172.
  if (t <= 750.0) return -2.416e-4 + 1.2e-5 * t + 4e-9 * t * t;
  if (t <= 860.0) return 0.011;
  return -0.0062 + 2e-5 * t;
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const SteelFireInputError& e) {
  // std::visit needs a handler for each alternative of kind, so a new error type does not compile
  // until it has its text here.
  return std::visit(
      welv_common::Overloaded{
          [](const E::NonFinite& v) { return fmt::format("{} must be finite", v.name); },
          [](const E::BadBeta& v) {
            return fmt::format("prestressing beta = {} must lie in (0, 1]",
                               welv_common::Num{v.beta});
          },
          [](const E::QuenchedTemperedUnavailable&) {
            return std::string(
                "prestressing steel kind 'qt' (quenched and tempered): its elevated-temperature "
                "reduction factors are not available in this build");
          },
          [](const E::ModulusNotAboveStrength& v) {
            return fmt::format(
                "e_20 must exceed {} (got e_20 = {}, {} = {}): the modulus comes first",
                v.strength_name, welv_common::Num{v.e_20}, v.strength_name,
                welv_common::Num{v.strength});
          },
          [](const E::OutOfRange& v) { return welv_common::out_of_range_text(v.range, v.value); },
      },
      e.kind);
}

std::expected<SteelFireMaterial, SteelFireInputError> structural(double e_20, double f_y) {
  if (auto ok = check_steel(e_20, "f_y", f_y); !ok) return std::unexpected(ok.error());
  // Aggregate initialisation follows the order in which the fields are declared; the two trailing
  // flags are both bool, so exchanging them would go unnoticed.
  return SteelFireMaterial{e_20, f_y, 0.15, 0.20, SteelFamily::Structural, 0, false, false};
}

std::expected<SteelFireMaterial, SteelFireInputError> reinforcing(double e_20, double f_yk,
                                                                  RebarClass c) {
  if (auto ok = check_steel(e_20, "f_yk", f_yk); !ok) return std::unexpected(ok.error());
  return SteelFireMaterial{e_20,  f_yk,  0.15, 0.20, SteelFamily::Reinforcing,
                           static_cast<std::uint8_t>(c), false, false};
}

std::expected<SteelFireMaterial, SteelFireInputError> prestressing(double e_20, double f_pk,
                                                                   double beta,
                                                                   PrestressClass c) {
  if (c == PrestressClass::QuenchedTempered) {
    return std::unexpected(E{E::QuenchedTemperedUnavailable{}});
  }
  if (auto ok = check_steel(e_20, "f_pk", f_pk); !ok) return std::unexpected(ok.error());
  // Tested ahead of the interval so that a NaN or infinite beta is reported as not finite and not
  // as out of (0, 1].
  if (!std::isfinite(beta)) return std::unexpected(E{E::NonFinite{"beta"}});
  if (!(beta > 0.0 && beta <= 1.0)) return std::unexpected(E{E::BadBeta{beta}});
  // The strains stored equal the 20 °C table values; the tables give them at every θ.
  return SteelFireMaterial{e_20, beta * f_pk, 0.05, 0.10, SteelFamily::Prestressing,
                           static_cast<std::uint8_t>(c), true, true};
}

}  // namespace welv_fiber::steel_fire
