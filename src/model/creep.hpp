// Time-dependent concrete: one concrete's strength, modulus, creep and
// shrinkage under a named design-code law.
//
// Units: stresses and moduli in MPa, ages and durations in days, `h0` in mm,
// `rm` in cm, `rh` in percent; strains are dimensionless, shortening positive.
// The record is a plain value: every field is stored as given and no
// operation checks or fails; out-of-range inputs give out-of-range numbers.
#pragma once

#include <cstdint>
#include <optional>

namespace welv_model::creep {

enum class ConcreteCode : std::uint8_t {
  Ec2,
  Bpel91,
  Ceb90,
  BpelBl,
  Fib2010,
  AciB3,
  Bhp1,
  Bhp2,
  Ec2Bhp1,
  Ec2Bhp2,
};

enum class CementClass : std::uint8_t { Slow, Normal, Rapid };

// The variant names, as the record text writes them ("Ec2", "Slow").
const char* code_name(ConcreteCode code);
const char* cement_name(CementClass cement);

struct TimeDependentConcrete {
  ConcreteCode code = ConcreteCode::Ec2;
  double fck = 0.0;  // characteristic strength; the mean strength is fck + 8
  CementClass cement = CementClass::Normal;
  double rh = 80.0;         // ambient relative humidity (%)
  double h0 = 200.0;        // notional size (mm)
  double rm = 0.0;          // mean radius of the BPEL and BHP laws (cm); <= 0: h0/20
  double ts = 7.0;          // age at the onset of drying
  double km = 1.0;          // calibration multiplier of the modulus
  double rho_s = 0.0;       // reinforcement ratio of the steel factor
  double n = 0.0;           // modular ratio of the steel factor; <= 0: by strength
  double jb = 0.0;          // age origin of the BHP autogenous shrinkage and Ec2Bhp2 strength
  double jp = 0.0;          // onset of drying of the B3 law; <= 0: max(ts, 1)
  double theta_max = 20.0;  // carried, not read by these laws
  double tpa = 0.0;         // carried, not read by these laws
  double w = 0.0;           // B3 water content (kg/m3)
  double c = 0.0;           // B3 cement content (kg/m3); <= 0 drops q3 and q4
  double ag = 0.0;          // B3 aggregate content (kg/m3)
  std::optional<std::int64_t> material;  // carried, not read by these laws
  bool linear_creep = true;   // false: the nonlinear-creep factor applies
  bool tensile_creep = true;  // false: no creep under tension

  // Mean strength fc(t); t floored at 1e-6; not scaled by km.
  [[nodiscard]] double strength(double t) const;
  // Modulus E(t); t floored at 1e-6.
  [[nodiscard]] double modulus(double t) const;
  // Creep coefficient phi(t, t0); 0 when t <= t0.
  [[nodiscard]] double creep_coefficient(double t, double t0) const;
  // Free shrinkage strain at age t (a negative age counts as 0).
  [[nodiscard]] double shrinkage(double t) const;
  // Ecm/Ec: the rescale of a creep strain referred to the 28-day secant.
  [[nodiscard]] double creep_strain_ratio() const;
  // The modulus that creep strains are referred to: 1.05 Ecm for the EC2
  // family, the B3 asymptotic modulus, E(28) otherwise.
  [[nodiscard]] double reference_modulus() const;
  // Creep strain over [t1, t2] of a fibre loaded at t0 under the sustained
  // stress sigma_c (compression positive).
  [[nodiscard]] double creep_strain_tension_aware(double t1, double t2, double t0,
                                                  double sigma_c) const;
};

// The nonlinear-creep amplification exp(1.5 (max(0.45, sigma/f) - 0.45)):
// 1 when f <= 0, never below 1.
double nonlinear_creep_factor(double sigma_c, double fcm_t0);

}  // namespace welv_model::creep
