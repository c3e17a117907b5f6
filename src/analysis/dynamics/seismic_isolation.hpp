// Seismic isolation bearings as immutable device records: the bilinear lead-rubber bearing and
// the strain-dependent high-damping-rubber bearing. Each validates its parameters when built and
// then answers equivalent-linear questions at a design amplitude (secant stiffness, energy per
// cycle, equivalent viscous damping); the lead-rubber bearing also traces its exact bilinear
// hysteresis along a prescribed displacement path.
//
// Units are SI: N/m, N, m, m², Pa, J. No parameter has a default.
//
// "Finite and > 0" refuses zero of either sign, negatives, infinities and NaN; "finite and >= 0"
// also accepts +0.0 and -0.0.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/unit_range.hpp"

namespace welv_analysis::dynamics {

struct IsolationError {
  // A parameter that breaks its rule; `detail` names it and states the rule.
  struct RequiredParameter {
    std::string detail;
    bool operator==(const RequiredParameter&) const = default;
  };
  // A shear strain outside the rubber table [lo, hi] (never extrapolated).
  struct OutOfTable {
    double gamma = 0.0;
    double lo = 0.0;
    double hi = 0.0;
    bool operator==(const OutOfTable&) const = default;
  };
  // Device nonlinearity inside the time integrator's corrector, which is not available.
  struct FullNonlinearCoupling {
    std::string device;
    bool operator==(const FullNonlinearCoupling&) const = default;
  };

  // A parameter outside the range of real bearings in SI units (a stiffness in kN/mm, a
  // thickness in mm, a modulus in MPa, a strain in percent).
  struct OutOfRange {
    welv_common::UnitRange range;
    double value = 0.0;
    bool operator==(const OutOfRange&) const = default;
  };

  // Alternatives in their fixed order: the index is the variant's number.
  using Kind = std::variant<RequiredParameter, OutOfTable, FullNonlinearCoupling, OutOfRange>;
  Kind kind;

  bool operator==(const IsolationError&) const = default;
};

// The one-line text of the error; numbers in their shortest decimal form.
std::string to_string(const IsolationError& e);

// The path of `BilinearLrb::history`: the force and the hysteretic component at every step and
// the work of the force along the path (trapezoidal rule).
struct BilinearHistory {
  std::vector<double> forces;
  std::vector<double> q;
  double area = 0.0;
};

// Lead-rubber bearing: elastic stiffness k1, post-yield stiffness k2, characteristic strength qd
// (the force-axis intercept of the post-yield branch). Built valid: finite, k1 > k2 >= 0, qd > 0.
struct BilinearLrb {
  double k1 = 0.0;
  double k2 = 0.0;
  double qd = 0.0;

  // Checks k2, then k1 against k2, then qd, then the yield displacement qd/(k1 - k2) within
  // 0.1 mm .. 1 m (a stiffness in N/mm beside a force in N gives one in mm).
  [[nodiscard]] static std::expected<BilinearLrb, IsolationError> make(double k1, double k2,
                                                                       double qd);
  // From the yield triple: dy (within 0.1 mm .. 1 m) and fy checked, then k1 = fy/dy and
  // qd = fy - k2·dy through `make`.
  [[nodiscard]] static std::expected<BilinearLrb, IsolationError> from_yield(double k2, double fy,
                                                                             double dy);

  // Yield displacement qd/(k1 - k2) and yield force k1·dy.
  [[nodiscard]] double dy() const;
  [[nodiscard]] double fy() const;
  // Secant stiffness qd/d + k2 at cyclic amplitude d (no cap at k1 below yield).
  [[nodiscard]] std::expected<double, IsolationError> k_eff(double d) const;
  // Loop area 4·qd·(d - dy) above yield, 0 at or below it.
  [[nodiscard]] std::expected<double, IsolationError> edc(double d) const;
  // edc/(2π·k_eff·d²); an amplitude that is not finite and > 0 fails with the k_eff text.
  [[nodiscard]] std::expected<double, IsolationError> xi_eff(double d) const;
  // The force F = k2·d + q along `disp`, q an elastic-perfectly-plastic element of stiffness
  // k1 - k2 and strength qd starting at clamp(q0, -qd, qd) (0 when absent). Never fails: a NaN
  // displacement makes q, F and the area NaN from its step on.
  [[nodiscard]] BilinearHistory history(std::span<const double> disp,
                                        std::optional<double> q0) const;
};

// One row of the rubber law: shear strain, shear modulus (Pa), equivalent damping ratio.
struct HdrRow {
  double gamma = 0.0;
  double g = 0.0;
  double xi = 0.0;
  bool operator==(const HdrRow&) const = default;
};

// High-damping-rubber bearing: strain table (γ strictly ascending from >= 0, G > 0,
// 0 <= ξ < 1, all finite), bonded area A and total rubber thickness Tr.
struct Hdr {
  std::vector<HdrRow> table;
  double area = 0.0;
  double tr = 0.0;

  // Checks area and tr, a non-empty table, then each row in order (γ, ascent, G, ξ), each value
  // with a unit within the range of real bearings: area above 0 and up to 10 m², tr above 0
  // and up to 2 m, γ within 0 .. 10 (1000 %), G within 0.1 .. 10 MPa, in Pa.
  [[nodiscard]] static std::expected<Hdr, IsolationError> make(std::vector<HdrRow> table,
                                                               double area, double tr);

  // γ = d/Tr, no check.
  [[nodiscard]] double shear_strain(double d) const;
  // The table value at γ, linear between rows; OutOfTable outside [first γ, last γ] or for a
  // non-finite γ.
  [[nodiscard]] std::expected<double, IsolationError> g_at(double gamma) const;
  [[nodiscard]] std::expected<double, IsolationError> xi_at(double gamma) const;
  // G(d/Tr)·A/Tr at design displacement d.
  [[nodiscard]] std::expected<double, IsolationError> k_eff(double d) const;
  // ξ(d/Tr).
  [[nodiscard]] std::expected<double, IsolationError> xi_eff(double d) const;
  // ξ_eff·2π·k_eff·d², k_eff's failure reported first.
  [[nodiscard]] std::expected<double, IsolationError> edc(double d) const;
};

}  // namespace welv_analysis::dynamics
