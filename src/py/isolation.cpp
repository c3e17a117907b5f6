// BilinearLrb and Hdr: the device builders, the equivalent-linear properties and the bilinear
// hysteresis along a displacement path.
#include "py/isolation.hpp"

#include <optional>
#include <utility>

#include "py/errors.hpp"

namespace welv {

namespace dyn = welv_analysis::dynamics;

// The parameters are judged by the engine's make; unwrap turns a refusal into a Python exception,
// so no PyBilinearLrb exists for refused values.
PyBilinearLrb bilinear_lrb(double k1, double k2, double qd) {
  return PyBilinearLrb{bind::unwrap(dyn::BilinearLrb::make(k1, k2, qd))};
}

// Describes the same kind of device by its yield point. From Fy = k1*dy and dy = Qd/(k1-k2) it
// follows that k1 = Fy/dy and Qd = Fy - k2*dy: k2 = 1, Fy = 100 and dy = 10 correspond to k1 = 10
// and Qd = 90.
PyBilinearLrb bilinear_lrb_from_yield(double k2, double fy, double dy) {
  return PyBilinearLrb{bind::unwrap(dyn::BilinearLrb::from_yield(k2, fy, dy))};
}

// Each table row is (shear strain, shear modulus, damping). The rows are passed on in the caller's
// order, without sorting or checks at this level.
PyHdr hdr_bearing(double area, double tr, HdrTableArg table) {
  std::vector<dyn::HdrRow> rows;
  rows.reserve(table.size());
  for (const auto& [gamma, g, xi] : table) rows.push_back({gamma, g, xi});
  // The rows are moved, so the local vector must not be used after this call.
  return PyHdr{bind::unwrap(dyn::Hdr::make(std::move(rows), area, tr))};
}

// Exists only to raise. The text is made from the engine's own error, so the Python message and
// the engine's wording cannot drift apart.
void isolation_full_nl_coupling_reject(std::string device) {
  bind::raise_value_error(
      dyn::to_string(dyn::IsolationError{dyn::IsolationError::FullNonlinearCoupling{device}}));
}

namespace {

using namespace welv::bind;
using HistoryTuple = std::tuple<std::vector<double>, std::vector<double>, double>;

// ------------------------------------------------------------------------------- BilinearLrb

constexpr auto lrb_dy = method<PyBilinearLrb>(
    "dy", Access::Shared, "Yield displacement `dy = Qd/(k1-k2)` (m).",
    [](const PyBilinearLrb& b) { return b.device.dy(); });

constexpr auto lrb_fy = method<PyBilinearLrb>(
    "fy", Access::Shared, "Yield force `Fy = k1*dy` (N).",
    [](const PyBilinearLrb& b) { return b.device.fy(); });

// With Qd = 90, k2 = 1 and D = 30 this is 90/30 + 1 = 4. The amplitude is a divisor, and the
// engine's result is unwrapped, so a refused `d` raises.
constexpr auto lrb_k_eff = method<PyBilinearLrb>(
    "k_eff", Access::Shared,
    "Effective (secant) stiffness `k_eff = Qd/D + k2` at cyclic amplitude `d` (m) — AASHTO eq "
    "3-1.",
    [](const PyBilinearLrb& b, double d) { return unwrap(b.device.k_eff(d)); },
    arg<double>("d"));

// For a device with Qd = 90 and dy = 10, D = 30 gives 4 × 90 × 20 = 7200.
constexpr auto lrb_edc = method<PyBilinearLrb>(
    "edc", Access::Shared,
    "Energy dissipated per cycle (loop area) `EDC = 4*Qd*(D-dy)` at amplitude `d` (m), 0 below\n"
    "yield — AASHTO eq 3-3a.",
    [](const PyBilinearLrb& b, double d) { return unwrap(b.device.edc(d)); }, arg<double>("d"));

// Combines the two values above: 7200 / (2π × 4 × 30²) is about 0.318.
constexpr auto lrb_xi_eff = method<PyBilinearLrb>(
    "xi_eff", Access::Shared,
    "Equivalent viscous damping `xi_eff = EDC/(2π*k_eff*D²)` at amplitude `d` (m) — AASHTO eqs\n"
    "1-1 / 3-3b.",
    [](const PyBilinearLrb& b, double d) { return unwrap(b.device.xi_eff(d)); },
    arg<double>("d"));

constexpr auto lrb_params = method<PyBilinearLrb>(
    "params", Access::Shared, "`(k1, k2, Qd)` of the device (N/m, N/m, N).",
    [](const PyBilinearLrb& b) {
      // The same order as the arguments of bilinear_lrb, so the tuple can be passed back to it to
      // build the device again.
      return std::tuple<double, double, double>{b.device.k1, b.device.k2, b.device.qd};
    });

// Each call works on the path it is given; to continue an earlier path, pass the last `q` as `q0`.
constexpr auto lrb_history = method<PyBilinearLrb>(
    "history", Access::Shared,
    "**Standalone exact bilinear hysteresis evaluator.** For a prescribed displacement history\n"
    "`disp` (the bearing DOF path), starting from rest unless `q0` is given, returns\n"
    "`(forces, q, area)`: the device force at each step (the force that enters the time-history "
    "residual),\nthe hysteretic restoring force `q` at each step, and the swept loop area `∮ F "
    "dd`.",
    [](const PyBilinearLrb& b, const std::vector<double>& disp, std::optional<double> q0) {
      dyn::BilinearHistory h = b.device.history(disp, q0);
      // The two lists are moved out of the local result, which avoids copying a long history.
      return HistoryTuple{std::move(h.forces), std::move(h.q), h.area};
    },
    arg<std::vector<double>>("disp"), opt<double>("q0"));

// --------------------------------------------------------------------------------------- Hdr

constexpr auto hdr_shear_strain = method<PyHdr>(
    "shear_strain", Access::Shared, "Shear strain `γ = D/Tr` at design displacement `d` (m).",
    [](const PyHdr& h, double d) { return h.device.shear_strain(d); }, arg<double>("d"));

// This method and xi_at take a shear strain, while the three below take a displacement. Passing
// one for the other raises no type error, as both are plain numbers.
constexpr auto hdr_g_at = method<PyHdr>(
    "g_at", Access::Shared, "Interpolated shear modulus `G(γ)` (Pa) at shear strain `gamma`.",
    [](const PyHdr& h, double gamma) { return unwrap(h.device.g_at(gamma)); },
    arg<double>("gamma"));

constexpr auto hdr_xi_at = method<PyHdr>(
    "xi_at", Access::Shared,
    "Interpolated equivalent damping `ξ(γ)` (-) at shear strain `gamma`.",
    [](const PyHdr& h, double gamma) { return unwrap(h.device.xi_at(gamma)); },
    arg<double>("gamma"));

constexpr auto hdr_k_eff = method<PyHdr>(
    "k_eff", Access::Shared,
    "Effective horizontal stiffness `k_eff = G(γ)*A/Tr` (N/m) at design displacement `d` (m).",
    [](const PyHdr& h, double d) { return unwrap(h.device.k_eff(d)); }, arg<double>("d"));

// Reads the damping from the table, whereas the lead-rubber device derives it from the loop area.
constexpr auto hdr_xi_eff = method<PyHdr>(
    "xi_eff", Access::Shared,
    "Equivalent viscous damping `ξ(γ)` at design displacement `d` (m) — the strain-table value.",
    [](const PyHdr& h, double d) { return unwrap(h.device.xi_eff(d)); }, arg<double>("d"));

constexpr auto hdr_edc = method<PyHdr>(
    "edc", Access::Shared,
    "Energy dissipated per cycle `EDC = 2π*ξ*k_eff*D²` (J) at amplitude `d` (m) — figure 1-4 "
    "area.",
    [](const PyHdr& h, double d) { return unwrap(h.device.edc(d)); }, arg<double>("d"));

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyBilinearLrb>() {
  // Static because the type keeps pointers into the table, which ends at the null entry.
  static PyMethodDef methods[] = {
      method_def<welv::lrb_dy>(),     method_def<welv::lrb_fy>(),
      method_def<welv::lrb_k_eff>(),  method_def<welv::lrb_edc>(),
      method_def<welv::lrb_xi_eff>(), method_def<welv::lrb_params>(),
      method_def<welv::lrb_history>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // The type is made on the first call only, so all bearings share one Python class.
  if (type == nullptr) {
    type = make_class<welv::PyBilinearLrb>(
        "A bilinear lead-rubber isolation bearing (`welv.BilinearLrb`): build with "
        "`bilinear_lrb` or\n`bilinear_lrb_from_yield`.",
        nullptr, methods);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PyHdr>() {
  // A separate table from the lead-rubber one: `k_eff`, `xi_eff` and `edc` exist on both classes
  // under the same names but follow different formulas.
  static PyMethodDef methods[] = {
      method_def<welv::hdr_shear_strain>(), method_def<welv::hdr_g_at>(),
      method_def<welv::hdr_xi_at>(),        method_def<welv::hdr_k_eff>(),
      method_def<welv::hdr_xi_eff>(),       method_def<welv::hdr_edc>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // As above, created once and then reused.
  if (type == nullptr) {
    type = make_class<welv::PyHdr>(
        "A high-damping-rubber isolation bearing (`welv.Hdr`): build with `hdr_bearing`.",
        nullptr, methods);
  }
  return type;
}

}  // namespace welv::bind
