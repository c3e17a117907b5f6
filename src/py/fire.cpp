// ExposureCurve, SteelFireMaterial, their factories and protection_layer_resistance. The steel
// kinds are matched exactly (case-sensitive), after every argument is converted and before any
// value is checked.
#include "py/fire.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/unit_range.hpp"
#include "py/fiber.hpp"

namespace welv {

namespace {

using namespace welv::bind;
namespace sf = welv_fiber::steel_fire;
using Curve = welv_fire::ExposureCurve;

// Both CurveError and SteelFireInputError pass through here, and the error type picks the matching
// fiber_err::raise. Unlike its namesake in fiber.cpp it has no branch for void, so it can only
// unwrap results that carry a value.
template <class T, class E>
T value_or_raise(std::expected<T, E>&& r) {
  if (!r) fiber_err::raise(r.error());
  return std::move(*r);
}

// A time since ignition to read a curve at, up to a day: one before ignition reads the gas as
// at ignition; a NaN, an infinity or one beyond a day (an hour given in seconds among them) is
// refused.
double exposure_time(double t) { return within(welv_fire::exposure_read_range("t_min"), t); }

// A steel temperature within the tables, in °C: one in kelvin above 1200, one no fire reaches,
// or one below the tables' 20 °C is refused by name rather than clamped.
double table_temperature(double theta) { return within(sf::kTableTemperature, theta); }

constexpr auto gas_temperature_c = method<PyExposureCurve>(
    "gas_temperature_c", Access::Shared,
    "Gas temperature `Theta_g` (°C) at time `t_min` (minutes since ignition, at most 1440). "
    "Before the\nfire (`t_min` < 0) the gas is as at ignition: 20 °C for the formula curves, "
    "the first knot's\ntemperature for a table.",
    [](const PyExposureCurve& c, double t) {
      // The time goes through exposure_time before the curve sees it. An hour typed as 3600 is
      // beyond 1440 and raises, while −5 is accepted and reads as ignition.
      return c.curve.gas_temperature_c(exposure_time(t));
    },
    arg<double>("t_min"));

// Takes no time because the coefficient belongs to the curve as a whole; edge_bc returns the same
// number.
constexpr auto alpha_conv = method<PyExposureCurve>(
    "alpha_conv", Access::Shared, "Convection coefficient `alpha_c` (W/(m²·K)).",
    [](const PyExposureCurve& c) { return c.curve.alpha_conv(); });

constexpr auto edge_bc = method<PyExposureCurve>(
    "edge_bc", Access::Shared,
    "`(t_gas_c, alpha_conv, emissivity, resistance)` of the gas boundary at `t_min` minutes —\n"
    "the tuple the thermal solver's gas edge condition is built from. `t_gas_c` is\n"
    "`gas_temperature_c(t_min)`, as at ignition before the fire.",
    [](const PyExposureCurve& c, double t, double emissivity, double resistance) {
      // The temperature passes the same time check as gas_temperature_c, so the two agree at any
      // t. The emissivity and the resistance are handed back unchanged, only to complete the
      // tuple; neither is checked here.
      return std::tuple{c.curve.gas_temperature_c(exposure_time(t)), c.curve.alpha_conv(),
                        emissivity,
                        resistance};
    },
    arg<double>("t_min"), arg<double>("emissivity"), arg<double>("resistance"));

constexpr auto reduction_factors = method<PySteelFireMaterial>(
    "reduction_factors", Access::Shared,
    "`(k_strength, k_proportional, k_E)` reduction factors at temperature `theta_c` (°C).",
    [](const PySteelFireMaterial& m, double theta) {
      // Every temperature method of this class first passes table_temperature, so all of them
      // refuse the same values with the same message. A new method that takes theta_c should do
      // likewise.
      const sf::ReductionFactors k = m.material.reduction_factors(table_temperature(theta));
      // The order is strength, proportional limit, modulus. All three are plain doubles, so Python
      // code unpacks them by position.
      return std::tuple{k.k_strength, k.k_proportional, k.k_e};
    },
    arg<double>("theta_c"));

// The result is in Pa and scales the cold modulus given to the factory: a factor of 0.6 on 210e9
// gives 126e9.
constexpr auto e_modulus = method<PySteelFireMaterial>(
    "e_modulus", Access::Shared, "Hot elastic modulus `E_theta = k_E(theta)*E_20` (Pa).",
    [](const PySteelFireMaterial& m, double theta) {
      return m.material.e_modulus(table_temperature(theta));
    },
    arg<double>("theta_c"));

constexpr auto f_y = method<PySteelFireMaterial>(
    "f_y", Access::Shared,
    "Hot maximum stress level `f_y,theta = k_strength(theta)*f_ref` (Pa).",
    [](const PySteelFireMaterial& m, double theta) {
      return m.material.f_y(table_temperature(theta));
    },
    arg<double>("theta_c"));

// Uses the same reference strength as f_y with another factor, so the ratio of the two at one
// temperature is k_proportional/k_strength.
constexpr auto f_p = method<PySteelFireMaterial>(
    "f_p", Access::Shared,
    "Hot proportional limit `f_p,theta = k_proportional(theta)*f_ref` (Pa).",
    [](const PySteelFireMaterial& m, double theta) {
      return m.material.f_p(table_temperature(theta));
    },
    arg<double>("theta_c"));

// Depends on the temperature alone. It is kept apart from stress, whose docstring speaks of the
// strain it is given without mention of a thermal part.
constexpr auto thermal_strain = method<PySteelFireMaterial>(
    "thermal_strain", Access::Shared,
    "Free thermal strain `eps_th(theta)` (EN 1992-1-2 §3.4 / EN 1993-1-2 §3.4.1.1).",
    [](const PySteelFireMaterial& m, double theta) {
      return m.material.thermal_strain(table_temperature(theta));
    },
    arg<double>("theta_c"));

// The temperature comes first, unlike AmbientLaw.stress, which takes only eps. A swapped call such
// as stress(0.002, 500) does not pass silently: 0.002 is below the tables' 20 °C and raises.
constexpr auto stress = method<PySteelFireMaterial>(
    "stress", Access::Shared,
    "Stress at total strain `eps` (tension-positive, odd in eps) at temperature `theta_c` (Pa).",
    [](const PySteelFireMaterial& m, double theta, double eps) {
      return m.material.stress(table_temperature(theta), eps);
    },
    arg<double>("theta_c"), arg<double>("eps"));

// Takes the same arguments in the same order as stress, so the two can be evaluated at one point
// with one argument list.
constexpr auto tangent = method<PySteelFireMaterial>(
    "tangent", Access::Shared,
    "Tangent modulus `dsigma/deps` at total strain `eps` at temperature `theta_c` (Pa).",
    [](const PySteelFireMaterial& m, double theta, double eps) {
      return m.material.tangent(table_temperature(theta), eps);
    },
    arg<double>("theta_c"), arg<double>("eps"));

}  // namespace

// The inner braces choose the curve by its tag type and the outer ones fill the wrapper. These
// four curves take no input that could be refused, so they need no value_or_raise.
PyExposureCurve exposure_curve_standard() { return {Curve{Curve::Standard{}}}; }
PyExposureCurve exposure_curve_external() { return {Curve{Curve::External{}}}; }
PyExposureCurve exposure_curve_hydrocarbon() { return {Curve{Curve::Hydrocarbon{}}}; }
PyExposureCurve exposure_curve_modified_hydrocarbon() {
  return {Curve{Curve::ModifiedHydrocarbon{}}};
}

// The engine judges the temperature; a refused one comes back as a CurveError and is raised with
// the engine's text.
PyExposureCurve exposure_curve_constant(double t_const_c) {
  return {value_or_raise(Curve::constant(t_const_c))};
}

PyExposureCurve exposure_curve_table(KnotArg knots, double alpha_c) {
  // The knots are rebuilt as the pairs the engine takes. Nothing is sorted or merged here, so the
  // order and any repeated times reach Curve::table as the user gave them.
  std::vector<std::pair<double, double>> k;
  k.reserve(knots.size());
  for (const auto& [t, v] : knots) k.emplace_back(t, v);
  return {value_or_raise(Curve::table(std::move(k), alpha_c))};
}

// The thickness within a metre (one in mm is refused by name), then the conductivity finite
// and > 0.
double protection_layer_resistance(double thickness, double conductivity) {
  // The text after the unit explains the expected unit to a user whose value is out of range, so
  // 20 meant as millimetres is refused instead of being read as 20 m.
  constexpr welv_common::UnitRange kLayer{"thickness", 0.0, 1.0, "m",
                                          "the layer thickness is in metres"};
  // The returned value is not needed; the call stands here for its check. It comes before the
  // conductivity test, so when both are wrong the thickness is the one reported.
  within(kLayer, thickness);
  // The condition is written as a negated whole so that NaN fails it, and the finite test also
  // stops infinity, which is > 0 and would give a resistance of 0. Zero must not reach the
  // division below.
  if (!(std::isfinite(conductivity) && conductivity > 0.0)) {
    raise_value_error(fmt::format("conductivity must be finite and > 0 (got {})",
                                  welv_common::Num{conductivity}));
  }
  // A layer of 0.02 m with 0.2 W/(m·K) gives 0.1 m²·K/W, a value in the unit a resistance for
  // edge_bc is stated in.
  return thickness / conductivity;
}

// There is only one kind of structural steel here, so the two values go straight to the engine's
// check.
PySteelFireMaterial steel_fire_structural(double e_20, double f_y) {
  return {value_or_raise(sf::structural(e_20, f_y))};
}

PySteelFireMaterial steel_fire_reinforcing(double e_20, double f_yk, std::string_view kind) {
  // This starting value is never used: each accepted kind overwrites it and the last branch
  // raises.
  sf::RebarClass c{};
  // Each worked class has a short and a long spelling, but the error text lists only the short
  // ones. Case matters, so 'n_hot' is refused.
  if (kind == "N_hot" || kind == "N_hot_rolled") {
    c = sf::RebarClass::HotRolled;
  } else if (kind == "N_cold" || kind == "N_cold_worked") {
    c = sf::RebarClass::ColdWorked;
  } else if (kind == "X") {
    c = sf::RebarClass::ClassX;
  } else {
    raise_value_error(
        fmt::format("unknown rebar kind '{}' (use 'N_hot', 'N_cold', or 'X')", kind));
  }
  // The strengths are checked only here, so a call with both an unknown kind and a bad modulus
  // reports the kind.
  return {value_or_raise(sf::reinforcing(e_20, f_yk, c))};
}

PySteelFireMaterial steel_fire_prestressing(double e_20, double f_pk, double beta,
                                            std::string_view kind) {
  // As for the rebar classes, this value is overwritten by each accepted kind or the function
  // raises.
  sf::PrestressClass c{};
  // The kind is settled before the engine looks at the numbers. A new class needs a branch here,
  // and its short name in the error text and in the docstring in fire.hpp.
  if (kind == "cw_A" || kind == "cold_worked_A") {
    c = sf::PrestressClass::ColdWorkedA;
  } else if (kind == "cw_B" || kind == "cold_worked_B") {
    c = sf::PrestressClass::ColdWorkedB;
  } else if (kind == "qt" || kind == "quenched_tempered") {
    c = sf::PrestressClass::QuenchedTempered;
  } else {
    raise_value_error(
        fmt::format("unknown prestress kind '{}' (use 'cw_A', 'cw_B', or 'qt')", kind));
  }
  // beta is passed on for every kind, not only for the class the docstring names, so the caller
  // always has to supply it.
  return {value_or_raise(sf::prestressing(e_20, f_pk, beta, c))};
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyExposureCurve>() {
  // CPython refers to these entries for the life of the type, hence static storage. The null entry
  // has to stay last.
  static PyMethodDef methods[] = {
      method_def<welv::gas_temperature_c>(),
      method_def<welv::alpha_conv>(),
      method_def<welv::edge_bc>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // Builds the type once; later calls return the same pointer, so all the curve factories produce
  // objects of one Python class.
  if (type == nullptr) {
    type = make_class<welv::PyExposureCurve>(
        "A fire exposure curve (`welv.ExposureCurve`): gas temperature (°C) against time "
        "(minutes)\nand the convection coefficient of its boundary. Build via the "
        "`exposure_curve_*` functions.",
        nullptr, methods);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PySteelFireMaterial>() {
  // The null entry that ends the table shares a line with tangent; a new method must be placed
  // before it, or it would not be seen.
  static PyMethodDef methods[] = {
      method_def<welv::reduction_factors>(), method_def<welv::e_modulus>(),
      method_def<welv::f_y>(),               method_def<welv::f_p>(),
      method_def<welv::thermal_strain>(),    method_def<welv::stress>(),
      method_def<welv::tangent>(),           {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // This cache is separate from the one for ExposureCurve, since each specialisation has its own
  // static variables.
  if (type == nullptr) {
    type = make_class<welv::PySteelFireMaterial>(
        "A steel at elevated temperature (`welv.SteelFireMaterial`): reduction factors, hot\n"
        "stress-strain law and thermal strain. Build via the `steel_fire_*` functions.",
        nullptr, methods);
  }
  return type;
}

}  // namespace welv::bind
