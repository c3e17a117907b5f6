// Concrete: the code and cement keywords with their aliases, the numeric
// parameters checked where the laws' formulas need it, and the law's operations at ages in days.
#include "py/concrete.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/unit_range.hpp"
#include "py/binding.hpp"
#include "py/parse.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_model::creep::CementClass;
using welv_model::creep::ConcreteCode;
using welv_model::creep::nonlinear_creep_factor;
using Law = welv_model::creep::TimeDependentConcrete;
using welv_common::Num;
using welv_common::UnitRange;

// Fixed texts: users and tests match these exactly; change them only with their tests.
ConcreteCode parse_code(std::string_view text) {
  struct Alias {
    std::string_view word;
    ConcreteCode code;
  };
  using C = ConcreteCode;
  static constexpr Alias aliases[] = {
      {"ec2", C::Ec2},         {"en1992", C::Ec2},         {"bpel", C::Bpel91},
      {"bpel91", C::Bpel91},   {"ceb", C::Ceb90},          {"ceb90", C::Ceb90},
      {"mc90", C::Ceb90},      {"bpelbl", C::BpelBl},      {"bpel_bl", C::BpelBl},
      {"fib", C::Fib2010},     {"fib2010", C::Fib2010},    {"b3", C::AciB3},
      {"aci", C::AciB3},       {"acib3", C::AciB3},        {"aci_b3", C::AciB3},
      {"bhp1", C::Bhp1},       {"bhp2", C::Bhp2},          {"ec2bhp1", C::Ec2Bhp1},
      {"ec2_bhp1", C::Ec2Bhp1}, {"ec2bhp2", C::Ec2Bhp2},   {"ec2_bhp2", C::Ec2Bhp2},
  };
  const std::string lowered = ascii_lower(text);
  for (const Alias& a : aliases) {
    if (lowered == a.word) return a.code;
  }
  raise_value_error(fmt::format(
      "unknown concrete code '{}' (expected "
      "ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)",
      lowered));
}

// `v`, or ValueError "{name} must be finite and > 0 (got {})".
double positive(const char* name, double v) {
  if (!(std::isfinite(v) && v > 0.0)) {
    raise_value_error(fmt::format("{} must be finite and > 0 (got {})", name, Num{v}));
  }
  return v;
}

// The ranges of the parameters a user can give in the wrong unit: wide enough for any real
// concrete, tight enough that a value in Pa, in metres, as a fraction or in seconds falls out.
constexpr UnitRange kStrength{"fck", 1.0, 250.0, "MPa", "strengths are in MPa"};
constexpr UnitRange kNotionalSize{"h0", 10.0, 10000.0, "mm", "the notional size is in mm"};
// A BPEL mean radius, or 0 for h0/20.
constexpr UnitRange kMeanRadius{"rm", 0.5, 500.0, "cm", "the mean radius is in cm", true};
// Up to about 270 years: past any service life, while a day given in seconds (86400) is out.
constexpr double kMaxAge = 100000.0;
constexpr const char* kAgeHint = "ages are in days";
constexpr UnitRange kSteelRatio{"rho_s", 0.0, 0.2, "", "the ratio is a fraction, not a percentage"};
constexpr UnitRange kSustainedStress{"sigma_c", -250.0, 250.0, "MPa", "stresses are in MPa"};

// A relative humidity in percent, or 0 (the dry limit of the formulas, the same in every unit):
// from 0 to 5 % no real climate lies, and a fraction (0.8 for 80 %) falls there.
constexpr UnitRange kHumidity{"rh", 5.0, 100.0, "%", "humidity is in percent, not a fraction",
                              true};

// A mix content of the B3 law, or 0 when not given.
UnitRange content(std::string_view name) {
  return {name, 10.0, 3000.0, "kg/m³", "contents are in kg/m³", true};
}

// An age in days where the laws' formulas need a positive one (powers and roots of t, t0 and
// their ratios), at most the largest age.
double age(const char* name, double t) {
  return within({.name = name, .lo = 0.0, .hi = kMaxAge, .unit = "days", .hint = kAgeHint,
                 .lo_excluded = true},
                t);
}

// A record age (onset of drying, origins): at most the largest age.
double record_age(const char* name, double t) {
  return within({name, -std::numeric_limits<double>::infinity(), kMaxAge, "days", kAgeHint}, t);
}

// A creep result for a loading age t0 that the laws' formulas take: at ages of seconds their
// modulus and strength underflow to 0 and their creep grows without bound, so a result beyond
// the range of doubles is refused by the age that gave it.
double creep_result(const char* what, double t0, double v) {
  if (!std::isfinite(v)) {
    raise_value_error(fmt::format(
        "t0 = {} days is too young: the {} of this concrete loaded at that age exceeds the "
        "range of doubles",
        Num{t0}, what));
  }
  return v;
}

// A sustained stress in MPa, compression positive.
double sustained_stress(double sigma_c) { return within(kSustainedStress, sigma_c); }

// Fixed texts: users and tests match these exactly; change them only with their tests.
CementClass parse_cement(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  if (lowered == "s" || lowered == "slow") return CementClass::Slow;
  if (lowered == "n" || lowered == "normal") return CementClass::Normal;
  if (lowered == "r" || lowered == "rapid") return CementClass::Rapid;
  raise_value_error(
      fmt::format("unknown cement class '{}' (expected slow/normal/rapid)", lowered));
}

constexpr auto concrete_new = constructor<PyConcrete>(
    "Time-dependent concrete (`welv.Concrete`): modulus growth, shrinkage, creep, compliance for "
    "the deferred\n"
    "(PHASAGE) analysis. `code` is `\"ec2\"`/`\"bpel91\"`/`\"ceb90\"`; `cement` is "
    "`\"slow\"`/`\"normal\"`/`\"rapid\"`.\n"
    "`fck` MPa (BPEL `fc28`), `rh` percent, `h0` notional size mm (EC2/MC90), `rm` BPEL mean "
    "radius cm\n"
    "(0 ⇒ `h0/20`), `ts` drying-onset age days, `km` modulus calibration multiplier.\n"
    "`material`: the id of the model material this law applies to in a staged run; only the\n"
    "bars of that material creep and shrink, and a material the model does not have is refused\n"
    "when the run starts. Without it every active bar creeps and shrinks, steel included: name\n"
    "the concrete's material whenever the model has bars of another.",
    [](std::string_view code, double fck, std::string_view cement, double rh, double h0,
       double rm, double ts, double km, double rho_s, double n, double jb, double jp,
       double theta_max, double tpa, double w, double c, double ag,
       std::optional<std::int64_t> material, bool linear_creep, bool tensile_creep) {
      // Every argument is converted before the keywords are matched; the code
      // is matched before the cement.
      const ConcreteCode parsed_code = parse_code(code);
      const CementClass parsed_cement = parse_cement(cement);
      // Then the values: each value with a unit lies within the range of real concretes in
      // that unit, which also keeps what the laws' formulas need (a size and strength above 0,
      // h0 = 0 making creep infinite; a relative humidity of at most 100 %, 120 giving a
      // swelling shrinkage): fck 35e6 (Pa), rh 0.8 (a fraction), h0 0.3 (m) or a NaN is
      // refused by name and unit. The calibration km is above 0, every other parameter finite.
      within(kStrength, fck);
      within(kHumidity, rh);
      within(kNotionalSize, h0);
      positive("km", km);
      for (const auto& [name, v] : {std::pair{"n", n}, {"theta_max", theta_max}, {"tpa", tpa}}) {
        finite(name, v);
      }
      within(kMeanRadius, rm);
      for (const auto& [name, v] : {std::pair{"ts", ts}, {"jb", jb}, {"jp", jp}}) {
        record_age(name, v);
      }
      within(kSteelRatio, rho_s);
      within(content("w"), w);
      within(content("c"), c);
      // With a cement content the aggregate one divides it: 0 would make creep infinite.
      if (c > 0.0) {
        within({"ag", 10.0, 3000.0, "kg/m³", "contents are in kg/m³; ag is needed with c"}, ag);
      } else {
        within(content("ag"), ag);
      }
      return PyConcrete{Law{parsed_code, fck, parsed_cement, rh, h0, rm, ts, km, rho_s, n, jb,
                            jp, theta_max, tpa, w, c, ag, material, linear_creep,
                            tensile_creep}};
    },
    arg<std::string_view>("code"), arg<double>("fck"), arg<std::string_view>("cement", "normal"),
    arg<double>("rh", 80.0), arg<double>("h0", 200.0), arg<double>("rm", 0.0),
    arg<double>("ts", 7.0), arg<double>("km", 1.0), arg<double>("rho_s", 0.0),
    arg<double>("n", 0.0), arg<double>("jb", 0.0), arg<double>("jp", 0.0),
    arg<double>("theta_max", 20.0), arg<double>("tpa", 0.0), arg<double>("w", 0.0),
    arg<double>("c", 0.0), arg<double>("ag", 0.0), opt<std::int64_t>("material"),
    arg<bool>("linear_creep", true), arg<bool>("tensile_creep", true));

constexpr auto fcm = method<PyConcrete>(
    "fcm", Access::Shared, "Mean compressive strength `fcm` (MPa).",
    [](const PyConcrete& k) { return k.law.fck + 8.0; });

constexpr auto modulus = method<PyConcrete>(
    "modulus", Access::Shared, "Elastic modulus `E(t)` at age `t` days (MPa).",
    [](const PyConcrete& k, double t) { return k.law.modulus(age("t", t)); }, arg<double>("t"));

constexpr auto strength = method<PyConcrete>(
    "strength", Access::Shared, "Mean strength `fc(t)` at age `t` days (MPa).",
    [](const PyConcrete& k, double t) { return k.law.strength(age("t", t)); }, arg<double>("t"));

constexpr auto shrinkage = method<PyConcrete>(
    "shrinkage", Access::Shared,
    "Free shrinkage strain `εcs(t)` (shortening, ≥ 0) at age `t` days.",
    [](const PyConcrete& k, double t) { return k.law.shrinkage(age("t", t)); }, arg<double>("t"));

constexpr auto creep_coefficient = method<PyConcrete>(
    "creep_coefficient", Access::Shared,
    "Creep coefficient `φ(t, t0)` for loading age `t0` observed at age `t` days.",
    [](const PyConcrete& k, double t, double t0) {
      age("t", t);
      age("t0", t0);
      return creep_result("creep coefficient", t0, k.law.creep_coefficient(t, t0));
    },
    arg<double>("t"), arg<double>("t0"));

constexpr auto compliance = method<PyConcrete>(
    "compliance", Access::Shared, "Creep compliance `J(t, t0) = 1/E(t0) + φ/Ec` (MPa⁻¹).",
    [](const PyConcrete& k, double t, double t0) {
      age("t", t);
      age("t0", t0);
      return creep_result(
          "compliance", t0,
          1.0 / k.law.modulus(t0) + k.law.creep_coefficient(t, t0) / k.law.reference_modulus());
    },
    arg<double>("t"), arg<double>("t0"));

constexpr auto creep_strain_ratio = method<PyConcrete>(
    "creep_strain_ratio", Access::Shared,
    "Creep-strain rescale `Ecm/Ec` (= 1/1.05 for EC2; 1 for codes whose creep references the "
    "28-day\n"
    "secant). The determinate-cantilever creep amplifier is `(1 + φ·creep_strain_ratio)`.",
    [](const PyConcrete& k) { return k.law.creep_strain_ratio(); });

constexpr auto creep_coefficient_nl = method<PyConcrete>(
    "creep_coefficient_nl", Access::Shared,
    "**Nonlinear-creep coefficient** `φnl(t, t0)` for a sustained compression-positive "
    "stress\n"
    "`sigma_c` (MPa, compression positive): when this law has `linear_creep=False`, the\n"
    "creep coefficient is amplified by the EN 1992-1-1 §3.1.4(4) factor `exp[1.5·(kσ−0.45)]`,\n"
    "`kσ = max(0.45, σc/fcm(t0))`; otherwise it equals `creep_coefficient(t, t0)`.",
    [](const PyConcrete& k, double t, double t0, double sigma_c) {
      age("t", t);
      age("t0", t0);
      const double phi = k.law.creep_coefficient(t, t0);
      sustained_stress(sigma_c);
      if (k.law.linear_creep) return creep_result("creep coefficient", t0, phi);
      return creep_result("nonlinear creep coefficient", t0,
                          phi * nonlinear_creep_factor(sigma_c, k.law.strength(t0)));
    },
    arg<double>("t"), arg<double>("t0"), arg<double>("sigma_c"));

constexpr auto creep_strain_increment = method<PyConcrete>(
    "creep_strain_increment", Access::Shared,
    "**Tension-aware creep strain increment** `Δεcc` over `[t1, t2]` for a fibre loaded at "
    "age `t0`\n"
    "carrying the compression-positive sustained stress `sigma_c` (MPa). Applies the "
    "Acker-Eymard\n"
    "increment `[φ(t2,t0)−φ(t1,t0)]·σc/Ec`; with `tensile_creep=False` "
    "creep is\n"
    "suppressed where the fibre is in tension (`sigma_c < 0`). Honours `linear_creep` "
    "(nonlinear arm).",
    [](const PyConcrete& k, double t1, double t2, double t0, double sigma_c) {
      age("t1", t1);
      age("t2", t2);
      age("t0", t0);
      sustained_stress(sigma_c);
      return creep_result("creep strain", t0,
                          k.law.creep_strain_tension_aware(t1, t2, t0, sigma_c));
    },
    arg<double>("t1"), arg<double>("t2"), arg<double>("t0"), arg<double>("sigma_c"));

constexpr auto nonlinear_factor = static_method<PyConcrete>(
    "nonlinear_creep_factor",
    "The **nonlinear-creep amplification factor** `exp[1.5·(kσ−0.45)]`, `kσ = max(0.45, "
    "σc/fcm_t0)`\n"
    "(EN 1992-1-1 §3.1.4(4)). A free function on `(sigma_c, fcm_t0)` — the bare formula, "
    "independent of\n"
    "the code family.",
    [](double sigma_c, double fcm_t0) { return nonlinear_creep_factor(sigma_c, fcm_t0); },
    arg<double>("sigma_c"), arg<double>("fcm_t0"));

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyConcrete>() {
  static PyMethodDef methods[] = {
      method_def<welv::fcm>(),
      method_def<welv::modulus>(),
      method_def<welv::strength>(),
      method_def<welv::shrinkage>(),
      method_def<welv::creep_coefficient>(),
      method_def<welv::compliance>(),
      method_def<welv::creep_strain_ratio>(),
      method_def<welv::creep_coefficient_nl>(),
      method_def<welv::creep_strain_increment>(),
      method_def<welv::nonlinear_factor>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyConcrete>(doc_of<welv::concrete_new>(),
                                        new_slot<welv::concrete_new>(), methods);
  }
  return type;
}

}  // namespace welv::bind
