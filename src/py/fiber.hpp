// The Python class AmbientLaw, the fibre-law factories and the fibre-section functions, and the
// converters of the fibre errors into ValueError. The function declarations live here so that
// the module's registry can place each one; the bodies are in fiber.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "fiber/ambient.hpp"
#include "fiber/engine.hpp"
#include "fiber/steel_fire.hpp"
#include "fire/curves.hpp"
#include "py/binding.hpp"
#include "py/object.hpp"

namespace welv {

// Holds the law by value. The section functions receive shared references to such objects and copy
// the laws out through laws_of before the engine runs.
struct PyAmbientLaw {
  welv_fiber::ambient::AmbientLaw law;
};

}  // namespace welv

namespace welv::bind {

// Gives the binding templates the Python name of the class. The specialisation has to be visible
// before any template that reads the name is instantiated for PyAmbientLaw.
template <>
struct ClassTraits<welv::PyAmbientLaw> {
  static constexpr const char* name = "AmbientLaw";
};

// Declared here so that every source including this header uses the body in fiber.cpp, with its
// single cached type, instead of instantiating the general template.
template <>
PyTypeObject* type_object<welv::PyAmbientLaw>();

}  // namespace welv::bind

namespace welv {

// The fibre errors as ValueError with their own text and no prefix.
namespace fiber_err {
// The noreturn promise is what lets the callers use a result right after the error branch. An
// overload that returned would be undefined behaviour.
[[noreturn]] void raise(const welv_fiber::engine::FiberEngineError& e);
[[noreturn]] void raise(const welv_fiber::ambient::AmbientLawError& e);
[[noreturn]] void raise(const welv_fiber::steel_fire::SteelFireInputError& e);
// The curve and steel errors are converted here too, so fire.cpp includes this header for them.
[[noreturn]] void raise(const welv_fire::CurveError& e);
}  // namespace fiber_err

using FiberTuple = std::tuple<double, double, double, std::uint64_t>;
using LawList = std::vector<bind::Shared<PyAmbientLaw>>;

// Fibres from their (y, z, area, law_index) tuples; laws copied out of their objects.
std::vector<welv_fiber::engine::Fiber> fibers_of(const std::vector<FiberTuple>& fibers);
// The result has one entry per list element, in list order, because the fourth item of a
// FiberTuple is a position in it.
std::vector<welv_fiber::ambient::AmbientLaw> laws_of(const LawList& laws);

// Each factory runs the engine's own checks and wraps the law only if they pass, so a refused
// input raises ValueError and creates no Python object.
PyAmbientLaw fiber_law_ec2_parabola_rectangle(double fck, double fcd);
PyAmbientLaw fiber_law_ec3_bilinear(double e, double fy, std::optional<double> eps_u);
PyAmbientLaw fiber_law_tension_softening(double fcd, double eps_c2, double eps_cu2, double n,
                                         double e_ct, double ft, double gf, double lc);
// Returns (N, Mz, My) for a given strain plane; there is no iteration and no target force.
std::tuple<double, double, double> fiber_resultants(std::vector<FiberTuple> fibers,
                                                    LawList laws, double eps0, double theta_y,
                                                    double theta_z);
// Returns (eps0, N, Mz, My, iterations). The force is the one reached by the solver, so it can be
// compared with n_target.
std::tuple<double, double, double, double, std::uint64_t> fiber_solve_axial(
    std::vector<FiberTuple> fibers, LawList laws, double theta_y, double theta_z,
    double n_target);
using SixFloats = std::tuple<double, double, double, double, double, double>;
// Each row begins with the two curvatures and eps0, followed by N, Mz and My.
std::vector<SixFloats> fiber_m_kappa(std::vector<FiberTuple> fibers, LawList laws,
                                     double n_target,
                                     std::vector<std::tuple<double, double>> curvatures);
// Rows have the same type as those of fiber_m_kappa but begin with alpha and kappa, so the first
// two columns of the two functions must not be mixed up.
std::vector<SixFloats> fiber_interaction(std::vector<FiberTuple> fibers, LawList laws,
                                         double n_target, std::vector<double> alphas);

namespace functions {

using bind::arg;
using bind::opt;

// The two strengths are separate inputs: fck selects the strain parameters and fcd alone sets the
// plateau, so no safety factor is applied between them.
inline constexpr auto fiber_law_ec2_parabola_rectangle = bind::function(
    "fiber_law_ec2_parabola_rectangle",
    "EN 1992-1-1 §3.1.7 parabola-rectangle concrete law from `fck` (Pa, Table 3.1 parameters)\n"
    "and the plateau stress `fcd` (Pa, caller's design/mean value).",
    &welv::fiber_law_ec2_parabola_rectangle, arg<double>("fck"), arg<double>("fcd"));

// eps_u is declared with opt, so Python may leave it out, while the two arg entries are required.
// With e = 210e9 and fy = 355e6 the yield strain is 355e6/210e9 = 0.00169.
inline constexpr auto fiber_law_ec3_bilinear = bind::function(
    "fiber_law_ec3_bilinear",
    "Bilinear elastic-perfectly-plastic steel law (EN 1993-1-1 §5.4.3(4) shape): modulus `e`,\n"
    "yield stress `fy` (Pa), optional ultimate strain bound `eps_u`.",
    &welv::fiber_law_ec3_bilinear, arg<double>("e"), arg<double>("fy"), opt<double>("eps_u"));

// With ft = 2e6 Pa, e_ct = 30e9 Pa, gf = 100 N/m and lc = 0.1 m, eps_tu = 0.0000667 + 200/200000 =
// 0.00107. Halving lc to 0.05 m doubles the second term to 0.002, which keeps the energy per crack
// area at gf: half of 2e6 × 0.002 × 0.05 is again 100 N/m.
inline constexpr auto fiber_law_tension_softening = bind::function(
    "fiber_law_tension_softening",
    "Parabola-rectangle compression + **regularized tension-softening** concrete law "
    "(crack-band): the\ntensile fracture strain is `eps_tu = ft/e_ct + 2*gf/(ft*lc)`, computed "
    "from the fracture energy `gf`\n(N/m) and the **regularization length** `lc` (m, the "
    "crack-band width). "
    "`gf`/`lc` are REQUIRED, from 1 to 1e5 N/m and\nfrom 1e-3 to 10 m (regularize-or-reject — a "
    "softening branch can never "
    "be specified mesh-dependently). Note:\nthe softening branch is non-convex, so the "
    "M-kappa/section solver's convergence guarantee does not\nextend to it (opt-in by "
    "construction).",
    &welv::fiber_law_tension_softening, arg<double>("fcd"), arg<double>("eps_c2"),
    arg<double>("eps_cu2"), arg<double>("n"), arg<double>("e_ct"), arg<double>("ft"),
    arg<double>("gf"), arg<double>("lc"));

// The curvature names follow the moments, not the coordinates: theta_z multiplies y and pairs with
// Mz, theta_y multiplies z and pairs with My. With eps0 = 0.001, theta_z = 0.01 and theta_y = 0, a
// fibre at y = 0.1 m has a strain of 0.001 + 0.01 × 0.1 = 0.002, in tension.
inline constexpr auto fiber_resultants = bind::function(
    "fiber_resultants",
    "σ-integral resultants `(N, Mz, My)` of the strain plane\n"
    "`eps(y,z) = eps0 + theta_z*y + theta_y*z` over fibers `(y, z, area, law_index)`\n"
    "(tension-positive, moments about the origin — work conjugates of the curvatures).",
    &welv::fiber_resultants, arg<std::vector<FiberTuple>>("fibers"), arg<LawList>("laws"),
    arg<double>("eps0"), arg<double>("theta_y"), arg<double>("theta_z"));

// The curvatures stay as given and only eps0 is solved for, so the moments in the result are an
// outcome and not a target.
inline constexpr auto fiber_solve_axial = bind::function(
    "fiber_solve_axial",
    "Axial equilibrium at fixed curvatures: find `eps0` with `N = n_target`, the one that keeps\n"
    "every fiber within its law's strain limits when there is one. Returns\n"
    "`(eps0, n, mz, my, iterations)`. Raises ValueError(\"strain plane unreachable: ...\") on an\n"
    "unreachable target (typed NotConverged in the kernel).",
    &welv::fiber_solve_axial, arg<std::vector<FiberTuple>>("fibers"), arg<LawList>("laws"),
    arg<double>("theta_y"), arg<double>("theta_z"), arg<double>("n_target"));

// An unreachable pair raises for the whole list, so a caller who wants the points before it has to
// pass a shorter list.
inline constexpr auto fiber_m_kappa = bind::function(
    "fiber_m_kappa",
    "M-κ trace at constant `n_target`: one equilibrium solve per `(theta_y, theta_z)` pair.\n"
    "Returns a list of `(theta_y, theta_z, eps0, n, mz, my)`.",
    &welv::fiber_m_kappa, arg<std::vector<FiberTuple>>("fibers"), arg<LawList>("laws"),
    arg<double>("n_target"), arg<std::vector<std::tuple<double, double>>>("curvatures"));

// The angles are in radians, and an angle in degrees is just another double. Each angle asks for
// one point of the curve at the same n_target.
inline constexpr auto fiber_interaction = bind::function(
    "fiber_interaction",
    "N-My-Mz interaction: per curvature direction `alpha` (radians), the largest-κ equilibrium\n"
    "plane within the laws' strain limits. Returns a list of `(alpha, kappa, eps0, n, mz, my)`.",
    &welv::fiber_interaction, arg<std::vector<FiberTuple>>("fibers"), arg<LawList>("laws"),
    arg<double>("n_target"), arg<std::vector<double>>("alphas"));

}  // namespace functions

}  // namespace welv
