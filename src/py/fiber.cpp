// AmbientLaw, the law factories and the fibre-section functions. Every section function converts
// its fibres and copies its laws, runs the engine with the fixed axial options and turns an
// engine error into a ValueError with the engine's own text.
#include "py/fiber.hpp"

#include <utility>

#include "py/errors.hpp"

namespace welv {

namespace fiber_err {

// The overloads of raise are chosen at compile time by the error type, which lets value_or_raise
// serve several engines. An engine with a new error type needs its own overload here. They are
// declared noreturn, so bind::raise_value_error must never come back to them.
void raise(const welv_fiber::engine::FiberEngineError& e) {
  bind::raise_value_error(welv_fiber::engine::to_string(e));
}

void raise(const welv_fiber::ambient::AmbientLawError& e) {
  bind::raise_value_error(welv_fiber::ambient::to_string(e));
}

void raise(const welv_fiber::steel_fire::SteelFireInputError& e) {
  bind::raise_value_error(welv_fiber::steel_fire::to_string(e));
}

// The fibre functions in this file do not use this overload or the steel one above; the factories
// in fire.cpp reach both through their own value_or_raise.
void raise(const welv_fire::CurveError& e) {
  bind::raise_value_error(welv_fire::to_string(e));
}

}  // namespace fiber_err

namespace {

using namespace welv::bind;
namespace engine = welv_fiber::engine;
namespace ambient = welv_fiber::ambient;

// The axial options of every section function.
constexpr engine::AxialOptions kAxial{200, 1e-6, 1.0};

// Unwraps an engine result or raises. The dereference below is valid only because raise does not
// return. The value is moved out, so a result holding a long list is not copied.
template <class T, class E>
T value_or_raise(std::expected<T, E>&& r) {
  if (!r) fiber_err::raise(r.error());
  // The void branch is needed because an expected with a void value has nothing to move out; for
  // it the function only checks for the error.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// These four descriptors take effect through the method table in type_object at the end of this
// file; one left out of that table would not be a method of the Python class.
constexpr auto law_stress = method<PyAmbientLaw>(
    "stress", Access::Shared, "Stress at total strain `eps` (tension-positive, Pa).",
    [](const PyAmbientLaw& l, double eps) { return ambient::stress(l.law, eps); },
    arg<double>("eps"));

constexpr auto law_tangent = method<PyAmbientLaw>(
    "tangent", Access::Shared, "Tangent modulus `dsigma/deps` at total strain `eps` (>= 0, Pa).",
    [](const PyAmbientLaw& l, double eps) { return ambient::tangent(l.law, eps); },
    arg<double>("eps"));

constexpr auto law_eps_min = method<PyAmbientLaw>(
    "eps_min", Access::Shared,
    "Most negative admissible total strain (signed), or None if unbounded.",
    [](const PyAmbientLaw& l) { return ambient::eps_min(l.law); });

constexpr auto law_eps_max = method<PyAmbientLaw>(
    "eps_max", Access::Shared,
    "Most positive admissible total strain (signed), or None if unbounded.",
    [](const PyAmbientLaw& l) { return ambient::eps_max(l.law); });

}  // namespace

// Keeps the order of the input and copies each law index as given. The index counts into the
// vector that laws_of builds from the same call's laws, so neither list may be sorted or filtered
// on the way.
std::vector<engine::Fiber> fibers_of(const std::vector<FiberTuple>& fibers) {
  std::vector<engine::Fiber> out;
  out.reserve(fibers.size());
  for (const auto& [y, z, a, law] : fibers) out.push_back({y, z, a, law});
  return out;
}

// The position of a law is its index for the fibres, so order and duplicates are kept: one law
// object listed twice gives two entries.
std::vector<ambient::AmbientLaw> laws_of(const LawList& laws) {
  std::vector<ambient::AmbientLaw> out;
  out.reserve(laws.size());
  for (const auto& l : laws) out.push_back(l->law);
  return out;
}

PyAmbientLaw fiber_law_ec2_parabola_rectangle(double fck, double fcd) {
  return PyAmbientLaw{value_or_raise(ambient::ec2_parabola_rectangle(fck, fcd))};
}

// An absent eps_u is handed on as an empty optional, which leaves the law without an ultimate
// strain bound.
PyAmbientLaw fiber_law_ec3_bilinear(double e, double fy, std::optional<double> eps_u) {
  return PyAmbientLaw{value_or_raise(ambient::ec3_bilinear(e, fy, eps_u))};
}

PyAmbientLaw fiber_law_tension_softening(double fcd, double eps_c2, double eps_cu2, double n,
                                         double e_ct, double ft, double gf, double lc) {
  return PyAmbientLaw{value_or_raise(
      ambient::concrete_tension_softening(fcd, eps_c2, eps_cu2, n, e_ct, ft, gf, lc))};
}

std::tuple<double, double, double> fiber_resultants(std::vector<FiberTuple> fibers,
                                                    LawList laws, double eps0, double theta_y,
                                                    double theta_z) {
  const auto r = value_or_raise(
      engine::resultants(fibers_of(fibers), laws_of(laws), {eps0, theta_y, theta_z}));
  // Mz comes before My, although the curvatures are passed as theta_y, then theta_z. The same
  // order of moments is used in every tuple returned by the section functions here.
  return {r.n, r.mz, r.my};
}

std::tuple<double, double, double, double, std::uint64_t> fiber_solve_axial(
    std::vector<FiberTuple> fibers, LawList laws, double theta_y, double theta_z,
    double n_target) {
  // The engine takes the target force last here, but before the curvatures in m_kappa. All are
  // doubles, so a swap with a curvature would compile.
  const auto s = value_or_raise(engine::solve_axial(fibers_of(fibers), laws_of(laws), kAxial,
                                                    theta_y, theta_z, n_target));
  return {s.plane.eps0, s.resultants.n, s.resultants.mz, s.resultants.my, s.iterations};
}

std::vector<SixFloats> fiber_m_kappa(std::vector<FiberTuple> fibers, LawList laws,
                                     double n_target,
                                     std::vector<std::tuple<double, double>> curvatures) {
  // The engine takes pairs, while the Python converter yields tuples, so the list is rebuilt in
  // the same order.
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(curvatures.size());
  for (const auto& [ty, tz] : curvatures) pairs.emplace_back(ty, tz);
  // The engine returns one result for the whole list, so an error raises for the whole call and no
  // partial trace reaches Python.
  const auto sols = value_or_raise(
      engine::m_kappa(fibers_of(fibers), laws_of(laws), n_target, pairs, kAxial));
  std::vector<SixFloats> out;
  out.reserve(sols.size());
  for (const auto& s : sols) {
    out.emplace_back(s.plane.theta_y, s.plane.theta_z, s.plane.eps0, s.resultants.n,
                     s.resultants.mz, s.resultants.my);
  }
  return out;
}

std::vector<SixFloats> fiber_interaction(std::vector<FiberTuple> fibers, LawList laws,
                                         double n_target, std::vector<double> alphas) {
  // As in fiber_m_kappa, one error replaces the whole curve.
  const auto pts = value_or_raise(
      engine::interaction_curve(fibers_of(fibers), laws_of(laws), n_target, alphas, kAxial));
  std::vector<SixFloats> out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    out.emplace_back(p.alpha, p.kappa, p.plane.eps0, p.resultants.n, p.resultants.mz,
                     p.resultants.my);
  }
  return out;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyAmbientLaw>() {
  // The table is static because CPython keeps pointers into it for as long as the type lives. The
  // null entry marks its end, so new methods go before it.
  static PyMethodDef methods[] = {
      method_def<welv::law_stress>(),
      method_def<welv::law_tangent>(),
      method_def<welv::law_eps_min>(),
      method_def<welv::law_eps_max>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // The type is built on the first call and the same pointer is returned afterwards, so every
  // AmbientLaw object shares one Python type. Nothing is cached while the pointer is still null.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyAmbientLaw>(
        "One ambient (20 °C) stress-strain law (`welv.AmbientLaw`) — build via\n"
        "`fiber_law_ec2_parabola_rectangle` / `fiber_law_ec3_bilinear`.",
        nullptr, methods);
  }
  return type;
}

}  // namespace welv::bind
