// The prestress-loss functions of the module: friction, anchorage set-back in
// three forms, elastic shortening, EC2 relaxation and the combined deferred
// loss, each evaluated on its own outside any model. The declarations live
// here so that the module's registry can place each function; the bodies are
// in prestress_losses.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <tuple>

#include "model/prestress_losses.hpp"
#include "py/binding.hpp"

namespace welv {

using BoundedSetbackTuple = std::tuple<std::string_view, double, double>;
using AnchorSetTuple = std::tuple<double, double, double, double, bool>;

// The string_view in the result points at a literal, \"wedge\" or \"full_length\", so it stays
// valid after the return. An engine refusal is raised through unwrap.
BoundedSetbackTuple anchorage_setback_bounded(double ep, double delta, double p_slope, double l);
// The tuple gives stress before length for each end, the reverse of anchorage_setback. `ends` is
// parsed first, so an unknown value is reported before any bad number.
AnchorSetTuple anchorage_setback_double_end(double ep, double delta, double p_slope, double l,
                                            std::string_view ends);
// `t_hours` has an upper limit of 1e6 but no lower one, so a negative time is accepted and relaxes
// nothing.
double ec2_relaxation(std::string_view relax_class, double t_hours, double sigma_pi, double fpk);
// Returns the length first, then the stress. With no tendon length to compare against, the draw-in
// is checked on its own.
std::tuple<double, double> anchorage_setback(double ep, double delta, double p_slope);
// With `ec` > 0 the ratio ep/ec must lie within 0.5 to 50: 200000 over 40000 gives 5, and a
// `sigma_c` of 10 then loses 50.
double elastic_shortening_loss(double ep, double ec, double sigma_c);
double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf);

namespace functions {

using bind::arg;

// The `welv::` qualifier is needed: inside this namespace the bare name would find the constant
// being declared, not the function.
inline constexpr auto ec2_relaxation = bind::function(
    "ec2_relaxation",
    "Steel relaxation loss `Δσpr` (MPa) after `t_hours` of a tendon stressed to `sigma_pi` with\n"
    "characteristic strength `fpk` (EN 1992-1-1 3.3.2): `relax_class` \"1\"/\"class1\"/\"ordinary\",\n"
    "\"2\"/\"class2\"/\"low\"/\"low_relaxation\" or \"3\"/\"class3\"/\"bars\". 0 when a value is ≤ 0.",
    &welv::ec2_relaxation, arg<std::string_view>("relax_class"), arg<double>("t_hours"),
    arg<double>("sigma_pi"), arg<double>("fpk"));

// With `mu` 0.2, `alpha` 0.5, `k` 0.005 and `s` 20 the exponent is 0.1 + 0.1 = 0.2, so a `p0` of
// 1000 drops to about 819.
inline constexpr auto friction_force = bind::function(
    "friction_force",
    "Tendon force at the curvilinear distance `s` from the jack: `p0·exp(−(mu·|alpha| + k·s))`,\n"
    "with `alpha` the cumulative angular deviation (rad) and `k` the whole wobble term (1/m):\n"
    "EN 1992's k times mu. A negative `s` counts as 0. `mu` within [0, 1] and `k` within\n"
    "[0, 0.1] per metre, `p0`, `alpha` and `s` finite, `|p0|` at most 1e12.",
    [](double p0, double mu, double alpha, double k, double s) {
      // The check comes before the formula, and the function name is put in front of the fault
      // text.
      if (auto fault = welv_model::prestress::friction_fault(p0, mu, alpha, k, s)) {
        bind::raise_value_error("friction_force: " + *fault);
      }
      return welv_model::prestress::friction_force(p0, mu, alpha, k, s);
    },
    arg<double>("p0"), arg<double>("mu"), arg<double>("alpha"), arg<double>("k"),
    arg<double>("s"));

// The arg entries follow the C++ parameter order. All are doubles, so a swapped pair would still
// compile and mislabel the values.
inline constexpr auto anchorage_setback = bind::function(
    "anchorage_setback",
    "Anchorage draw-in wedge `(ω, Δσ_anchor)`: `ω = √(ep·delta/p_slope)` and `Δσ = 2·p_slope·ω`\n"
    "for a friction stress-loss slope `p_slope` (MPa/m); `(0, 0)` without modulus, friction or\n"
    "draw-in; `delta` within [0, 0.1] m. Valid while `ω` is shorter than the tendon (see\n"
    "`anchorage_setback_bounded`).",
    &welv::anchorage_setback, arg<double>("ep"), arg<double>("delta"), arg<double>("p_slope"));

// With `ep` 200000, `delta` 0.005 and `p_slope` 10, ω is √100 = 10. A length of 20 gives a wedge
// with 200; a length of 8 gives full length with 80 + 125 = 205.
inline constexpr auto anchorage_setback_bounded = bind::function(
    "anchorage_setback_bounded",
    "Anchorage draw-in bounded by the tendon length `l`: `(\"wedge\", ω, 2·p_slope·ω)` while "
    "`ω < l`,\n"
    "otherwise `(\"full_length\", l, p_slope·l + ep·delta/l)`. The draw-in `delta` is at most a\n"
    "hundredth of `l`, in the same unit.",
    &welv::anchorage_setback_bounded, arg<double>("ep"), arg<double>("delta"),
    arg<double>("p_slope"), arg<double>("l"));

// With those same values each slipped zone is 10 long, so two ends overlap on a tendon of 15 but
// not on one of 30.
inline constexpr auto anchorage_setback_double_end = bind::function(
    "anchorage_setback_double_end",
    "Anchorage draw-in at one or both ends of a tendon of length `l`: `ends` is \"or\" or \"ex\" "
    "(one\n"
    "end) or \"or_ex\"/\"ex_or\" (both, the first named locked off first). Returns\n"
    "`(dsigma_origin, omega_origin, dsigma_extremity, omega_extremity, overlap)`; the second end\n"
    "differs from the first only when the two slipped zones overlap. The draw-in `delta` is at\n"
    "most a hundredth of `l`, in the same unit.",
    &welv::anchorage_setback_double_end, arg<double>("ep"), arg<double>("delta"),
    arg<double>("p_slope"), arg<double>("l"), arg<std::string_view>("ends"));

inline constexpr auto elastic_shortening_loss = bind::function(
    "elastic_shortening_loss",
    "Elastic-shortening loss `(ep/ec)·sigma_c` of the tendon for the concrete stress `sigma_c` at "
    "its\n"
    "level (compression positive); 0 when `ec` ≤ 0.",
    &welv::elastic_shortening_loss,
    arg<double>("ep"), arg<double>("ec"), arg<double>("sigma_c"));

// With `ep` 200000, `ec` 40000, shrinkage 0.0003, creep 2, `sigma_c` 10, relaxation 50 and `cf`
// 0.8, the loss is 60 + 100 + 40 = 200. Shrinkage is a plain fraction: 300 raises ValueError.
inline constexpr auto deferred_loss = bind::function(
    "deferred_loss",
    "Combined deferred loss `ep·eps_shrinkage + phi_creep·(ep/ec)·sigma_c + cf·relaxation`; the\n"
    "creep term is 0 when `ec` ≤ 0 and `cf` weighs the relaxation only (5/6 when shrinkage and "
    "creep\n"
    "act together with it).",
    &welv::deferred_loss,
    arg<double>("ep"), arg<double>("ec"), arg<double>("eps_shrinkage"), arg<double>("phi_creep"),
    arg<double>("sigma_c"), arg<double>("relaxation"), arg<double>("cf"));

}  // namespace functions
}  // namespace welv
