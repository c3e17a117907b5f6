// Concrete laws: the reference values of each code at a few ages, the closed
// forms where a law reduces to one, and the switches that change a law's branch.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "model/canonical_text.hpp"
#include "model/creep.hpp"

namespace {

using welv_model::creep::CementClass;
using welv_model::creep::ConcreteCode;
using welv_model::creep::TimeDependentConcrete;
using Law = TimeDependentConcrete;

// Sets three fields and leaves the rest at the record's defaults, which RecordText pins (rh 80, h0
// 200, ts 7, km 1, no steel, no mix). The expected values below rest on those defaults, so
// changing one moves them.
Law law(ConcreteCode code, double fck, CementClass cement = CementClass::Normal) {
  Law k;
  k.code = code;
  k.fck = fck;
  k.cement = cement;
  return k;
}

// The tolerance scales with the expected value, so strains near 1e-4 and moduli near 3e4 can share
// one table. An expected value of zero would leave no tolerance at all.
void expect_rel(double got, double want, double rel, const std::string& what) {
  EXPECT_NEAR(got, want, std::fabs(want) * rel) << what;
}

// Each row holds its own copy of the law, so later edits to a local law do not reach a row already
// built.
struct Row {
  const char* what;
  Law law;
  std::function<double(const Law&)> eval;
  double want;
};

TEST(Creep, ReferenceValuesAtDefaults) {
  using C = ConcreteCode;
  const Law ec2 = law(C::Ec2, 30);
  // With rho_s left at 0 the steel factor 1 / (1 + n rho_s) is 1, so the fib value is that of
  // plain concrete.
  Law fib_nosteel = law(C::Fib2010, 30);
  // The strength rows can be checked by hand: fc(7) = 38 exp(0.25 (1 - sqrt(28/7))) = 38
  // exp(-0.25) = 29.594 for normal cement, and 38 exp(-0.38) = 25.987 for slow.
  const Row rows[] = {
      {"ec2 phi(10000, 28)", ec2, [](const Law& k) { return k.creep_coefficient(10000, 28); },
       1.698118133},
      {"ec2 phi(100, 28)", ec2, [](const Law& k) { return k.creep_coefficient(100, 28); },
       0.8556283442},
      {"ec2 eps(10000)", ec2, [](const Law& k) { return k.shrinkage(10000); }, 2.760506320e-4},
      {"ec2 eps(100)", ec2, [](const Law& k) { return k.shrinkage(100); }, 1.463719806e-4},
      {"ec2 fc(7)", ec2, [](const Law& k) { return k.strength(7); }, 29.59442976},
      {"ec2 E(7)", ec2, [](const Law& k) { return k.modulus(7); }, 30463.91210},
      {"ec2 E(28)", ec2, [](const Law& k) { return k.modulus(28); }, 32836.56803},
      {"ec2 Ecm/Ec", ec2, [](const Law& k) { return k.creep_strain_ratio(); }, 0.9523809524},
      {"ec2 rapid 50 phi(365, 7)", law(C::Ec2, 50, CementClass::Rapid),
       [](const Law& k) { return k.creep_coefficient(365, 7); }, 1.041461788},
      {"ec2 rapid 50 eps(365)", law(C::Ec2, 50, CementClass::Rapid),
       [](const Law& k) { return k.shrinkage(365); }, 2.908852254e-4},
      {"ec2 slow fc(7)", law(C::Ec2, 30, CementClass::Slow),
       [](const Law& k) { return k.strength(7); }, 25.98673355},
      {"fib2010 phi(10000, 28)", fib_nosteel,
       [](const Law& k) { return k.creep_coefficient(10000, 28); }, 1.742668547},
      {"fib2010 60 fc(7)", law(C::Fib2010, 60), [](const Law& k) { return k.strength(7); },
       55.67369121},
      {"ceb90 phi(10000, 28)", law(C::Ceb90, 30),
       [](const Law& k) { return k.creep_coefficient(10000, 28); }, 1.750611902},
      {"ceb90 eps(10000)", law(C::Ceb90, 30), [](const Law& k) { return k.shrinkage(10000); },
       2.975292761e-4},
      {"bpel91 35 fc(7)", law(C::Bpel91, 35), [](const Law& k) { return k.strength(7); },
       23.17880795},
      {"bpel91 35 E(7)", law(C::Bpel91, 35), [](const Law& k) { return k.modulus(7); },
       31363.39378},
      {"bpel91 50 fc(7)", law(C::Bpel91, 50), [](const Law& k) { return k.strength(7); },
       43.47826087},
  };
  // The reference values carry ten significant digits, so their own rounding can reach 5e-10 of
  // the value; 1e-9 is about as tight as they allow.
  for (const Row& r : rows) expect_rel(r.eval(r.law), r.want, 1e-9, r.what);
}

// Laws evaluated where they reduce to short closed forms (fck 30, RH 80,
// h0 200, so rm' = 10 cm).
TEST(Creep, ClosedForms) {
  using C = ConcreteCode;
  Law dry_late = law(C::Bhp1, 30);
  dry_late.ts = 1e9;  // no drying: only the basic creep of the BHP laws
  // Takes the law by value, so dry_late keeps its own code while the copy carries its late ts to
  // another law.
  auto with = [](Law k, ConcreteCode c) {
    k.code = c;
    return k;
  };
  Law b3 = law(C::AciB3, 30);
  // km multiplies the modulus only: the E(10) row carries the 2.0, while fc(10) stays 38.3 * 10 /
  // 12.5 = 30.64.
  b3.km = 2.0;
  // ts keeps its default of 7, so shrinkage at 100 days sees 93 days of drying, the 93 in the
  // expected values.
  Law bhp_shrink = law(C::Bhp1, 30);
  bhp_shrink.jb = 1e9;  // no autogenous shrinkage before the age origin
  // fck 56 lies between the two thresholds, so the laws must differ: K is 18 for BHP and 30 - 0.21
  // * 56 = 18.24 here. That gap of over 1 % is far above the tolerance.
  Law ec2bhp_shrink = law(C::Ec2Bhp1, 56);
  ec2bhp_shrink.jb = 1e9;
  Law bhp56_shrink = law(C::Bhp1, 56);
  bhp56_shrink.jb = 1e9;
  // Loading at 28 and reading at 128 days leaves 100 days under load, whose root is the 10 in the
  // creep rows. For bpel91, kc / (100 + 28) = 1.389, so phi = (0.4 + 1.389) * 10 / 25.81 = 0.693.
  const Row rows[] = {
      // kc = 100 (40/30 + (2/3) 20/30) = 1600/9; k_e 0.4 and 0.2.
      {"bpel91 phi(128, 28)", law(C::Bpel91, 30),
       [](const Law& k) { return k.creep_coefficient(128, 28); },
       (0.4 + 1600.0 / 9.0 / 128.0) * 10.0 / (10.0 + 5.0 * std::sqrt(10.0))},
      {"bpel_bl phi(128, 28)", law(C::BpelBl, 30),
       [](const Law& k) { return k.creep_coefficient(128, 28); },
       (0.2 + 1600.0 / 9.0 / 128.0) * 10.0 / (10.0 + 5.0 * std::sqrt(10.0))},
      {"bpel91 fc(7)", law(C::Bpel91, 30), [](const Law& k) { return k.strength(7); },
       30.0 * 7 / (4.76 + 5.81)},
      // r(x) = x/(x + 90); (100 - 80)(6 + 80/40) 1e-6.
      {"bpel91 eps(97)", law(C::Bpel91, 30), [](const Law& k) { return k.shrinkage(97); },
       (97.0 / 187.0 - 7.0 / 97.0) * 20.0 * 8.0 * 1e-6},
      // f0 = fck at 28 days (b(28) = 1).
      {"bhp1 basic", dry_late, [](const Law& k) { return k.creep_coefficient(128, 28); },
       1.4 * 10.0 / (0.4 * std::exp(3.1) + 10.0)},
      {"bhp2 basic", with(dry_late, C::Bhp2),
       [](const Law& k) { return k.creep_coefficient(128, 28); },
       3.6 / std::pow(30.0, 0.37) * 10.0 / (0.37 * std::exp(2.8) + 10.0)},
      // The EC2 forms take f0 = fc(28) = fck + 8.
      {"ec2_bhp1 basic", with(dry_late, C::Ec2Bhp1),
       [](const Law& k) { return k.creep_coefficient(128, 28); },
       1.4 * 10.0 / (0.4 * std::exp(3.1 * 38.0 / 30.0) + 10.0)},
      {"ec2_bhp2 basic", with(dry_late, C::Ec2Bhp2),
       [](const Law& k) { return k.creep_coefficient(128, 28); },
       3.6 / std::pow(38.0, 0.37) * 10.0 / (0.37 * std::exp(2.8 * 38.0 / 30.0) + 10.0)},
      // D(93) with K = 18 and k_d = 8.4 rm'^2 = 840.
      {"bhp1 drying shrinkage", bhp_shrink, [](const Law& k) { return k.shrinkage(100); },
       93.0 * 18.0 * (72.0 * std::exp(-0.046 * 30) + 75.0 - 80.0) * 1e-6 / (93.0 + 840.0)},
      // fck 56: K = 18 below 57 for BHP, 30 - 0.21 fck from 55 for the EC2 forms.
      {"bhp1 56 K", bhp56_shrink, [](const Law& k) { return k.shrinkage(100); },
       93.0 * 18.0 * (72.0 * std::exp(-0.046 * 56) + 75.0 - 80.0) * 1e-6 / (93.0 + 840.0)},
      {"ec2_bhp1 56 K", ec2bhp_shrink, [](const Law& k) { return k.shrinkage(100); },
       93.0 * (30.0 - 0.21 * 56) * (72.0 * std::exp(-0.046 * 56) + 75.0 - 80.0) * 1e-6 /
           (93.0 + 840.0)},
      {"aci_b3 fc(10)", b3, [](const Law& k) { return k.strength(10); },
       38.3 * 10.0 / 12.5},
      {"aci_b3 E(10)", b3, [](const Law& k) { return k.modulus(10); },
       2.0 * 4734.0 * std::sqrt(38.3) * std::sqrt(10.0 / 12.5)},
      {"aci_b3 Ecm/Ec", b3, [](const Law& k) { return k.creep_strain_ratio(); }, 1.0},
      {"ceb90 E(28)", law(C::Ceb90, 30), [](const Law& k) { return k.modulus(28); },
       21500.0 * std::cbrt(3.8)},
      {"bhp1 E(28)", law(C::Bhp1, 30), [](const Law& k) { return k.modulus(28); },
       11000.0 * std::cbrt(30.0)},
      {"fib2010 Ecm/Ec", law(C::Fib2010, 30), [](const Law& k) { return k.creep_strain_ratio(); },
       1.0},
  };
  // The expected values are computed in doubles here, not copied as rounded decimals, so only
  // rounding error separates the two sides and the tolerance can be far tighter than for the
  // reference table.
  for (const Row& r : rows) expect_rel(r.eval(r.law), r.want, 1e-13, r.what);
}

TEST(Creep, EveryCodeStartsAtZeroAndGrows) {
  // The bound is a literal and the cast needs the enumerators to run from 0 without gaps. A code
  // added with value 10 would not be visited until the bound is raised.
  for (int c = 0; c < 10; ++c) {
    Law k = law(static_cast<ConcreteCode>(c), 40);
    k.w = 175, k.c = 350, k.ag = 1800;  // the B3 mix
    const std::string name = welv_model::creep::code_name(k.code);
    EXPECT_EQ(k.creep_coefficient(28, 28), 0.0) << name;
    // An age before loading must give exactly zero. The closed forms above take the root of t -
    // t0, which would be NaN for -8.
    EXPECT_EQ(k.creep_coefficient(20, 28), 0.0) << name;
    EXPECT_GT(k.creep_coefficient(1000, 28), k.creep_coefficient(100, 28)) << name;
    EXPECT_GT(k.shrinkage(1000), k.shrinkage(100)) << name;
    EXPECT_GT(k.modulus(28), k.modulus(7)) << name;
    // Age zero, where a ratio such as 28/t has no finite value, must give the very modulus of a
    // tiny positive age.
    EXPECT_EQ(k.modulus(0), k.modulus(1e-6)) << name;
    // A negative age counts as age zero; the check is that the two agree, not that the strain is
    // zero.
    EXPECT_EQ(k.shrinkage(-5), k.shrinkage(0)) << name;
  }
}

// At 28 days the exponent s (1 - sqrt(28/t)) is zero, so the cement class drops out and the
// strength is exactly fck + 8 = 38 for all three classes.
TEST(Creep, Ec2AtTwentyEightDays) {
  for (auto cement : {CementClass::Slow, CementClass::Normal, CementClass::Rapid}) {
    Law k = law(ConcreteCode::Ec2, 30, cement);
    // A factor other than 1 shows that km reaches the modulus and leaves the strength alone.
    k.km = 1.1;
    EXPECT_EQ(k.strength(28), 38.0);
    EXPECT_DOUBLE_EQ(k.modulus(28), 22000.0 * 1.1 * std::pow(3.8, 0.3));
  }
}

TEST(Creep, SteelFactorDefaultsByStrength) {
  // rho_s = 0.01: n' = 9 for 60 <= fck < 80, 15 elsewhere (85 included).
  for (const auto& [fck, n] : {std::pair{30.0, 15.0}, {70.0, 9.0}, {85.0, 15.0}}) {
    Law bare = law(ConcreteCode::Fib2010, fck);
    Law steel = bare;
    steel.rho_s = 0.01;
    // Dividing by the bare law cancels everything but the steel factor: 1/1.15 = 0.870 for n' = 15
    // and 1/1.09 = 0.917 for n' = 9.
    EXPECT_NEAR(steel.creep_coefficient(1000, 28) / bare.creep_coefficient(1000, 28),
                1.0 / (1.0 + n * 0.01), 1e-15)
        << fck;
    // A non-zero n replaces the default chosen by strength, so the ratio is 1/1.06 for all three
    // fck. Shrinkage carries the same factor as creep.
    steel.n = 6;
    EXPECT_NEAR(steel.shrinkage(1000) / bare.shrinkage(1000), 1.0 / 1.06, 1e-15) << fck;
  }
  // The EC2 law carries no steel factor.
  Law ec2 = law(ConcreteCode::Ec2, 30);
  Law ec2_steel = ec2;
  ec2_steel.rho_s = 0.01;
  EXPECT_EQ(ec2.creep_coefficient(1000, 28), ec2_steel.creep_coefficient(1000, 28));
}

TEST(Creep, BhpAutogenousSwitchesAtTwentyEightDays) {
  Law k = law(ConcreteCode::Bhp1, 60);
  k.ts = 1e9;  // no drying
  // The autogenous part counts age from jb: 37.9 days is read as 27.9 and 38 as 28, one on each
  // side of the switch.
  k.jb = 10;
  const double f = 60.0 * 27.9 / (1.4 + 0.95 * 27.9);
  // Before the switch the strain follows the strength gained: f/fck = 0.9998 gives 80.0e-6. At 28
  // days the exponential branch takes over with 79.1e-6, so the law steps down slightly there.
  EXPECT_NEAR(k.shrinkage(37.9), (2.2 * f / 60.0 - 0.2) * 40.0 * 1e-6, 1e-18);
  EXPECT_NEAR(k.shrinkage(38), (2.8 - 1.1 * std::exp(-28.0 / 96.0)) * 40.0 * 1e-6, 1e-18);
  // Here f/fck = 0.05 / 1.4475 = 0.035, for which 2.2 * 0.035 - 0.2 = -0.12 would be a swelling;
  // the law gives exactly zero instead.
  EXPECT_EQ(k.shrinkage(10.05), 0.0);  // f/fck below 0.1
}

TEST(Creep, HumidityBranches) {
  // CEB 90 swells at 99 % and more: -0.25 times the notional shrinkage.
  Law ceb = law(ConcreteCode::Ceb90, 30);
  ceb.rh = 99;
  // 993 is the drying time, 1000 - ts, and 40000 is h0 squared. The root is sqrt(993 / 2393) =
  // 0.644, so the strain is about -67.6e-6.
  const double beta_s = std::sqrt(993.0 / (0.035 * 40000.0 + 993.0));
  EXPECT_NEAR(ceb.shrinkage(1000), -0.25 * 420e-6 * beta_s, 1e-18);
  // fib 2010 keeps 1.55 (1 - (RH/100)^3) up to saturation: a small shortening.
  Law fib = law(ConcreteCode::Fib2010, 30);
  Law fib_wet = fib;
  // The humidity factor falls from 0.756 at RH 80 to 0.023 here, small but still positive,
  // although 99.5 is past the limit where CEB 90 changes sign.
  fib_wet.rh = 99.5;
  EXPECT_GT(fib_wet.shrinkage(1000), 0.0);
  EXPECT_LT(fib_wet.shrinkage(1000), fib.shrinkage(1000));
  // B3 at saturation: k_h = 12.7404 - 12.9404 = -0.2, a swelling.
  Law b3 = law(ConcreteCode::AciB3, 30);
  b3.rh = 100;
  EXPECT_LT(b3.shrinkage(1000), 0.0);
}

TEST(Creep, AciB3WithoutMixHasNoCreepAtSaturation) {
  // With c = 0 the basic terms vanish (q2 = q3 = q4 = 0) and at RH 100 the
  // drying term too: the law gives no creep without a word.
  Law k = law(ConcreteCode::AciB3, 30);
  k.rh = 100;
  EXPECT_EQ(k.creep_coefficient(10000, 28), 0.0);
  // RH stays at 100, so the creep that now appears comes from the basic terms alone.
  k.c = 350, k.w = 175, k.ag = 1800;
  EXPECT_GT(k.creep_coefficient(10000, 28), 0.0);
}

TEST(Creep, TensionAwareIncrement) {
  Law k = law(ConcreteCode::Ec2, 30);
  // The EC2 strain is referred to the tangent modulus, 1.05 Ecm, or about 34478; this is the
  // inverse of the 0.952 ratio in the reference table.
  const double ec = 1.05 * 22000.0 * std::pow(3.8, 0.3);
  // Taken once, before the switches change, and used for all the EC2 checks: the switches act on
  // the strain of the step, not on this difference of coefficients.
  const double dphi = k.creep_coefficient(200, 28) - k.creep_coefficient(100, 28);
  EXPECT_NEAR(k.creep_strain_tension_aware(100, 200, 28, 10.0), 10.0 * dphi / ec, 1e-18);
  EXPECT_NEAR(k.creep_strain_tension_aware(100, 200, 28, -2.0), -2.0 * dphi / ec, 1e-18);
  // Compression is positive. With this switch off a tensile stress gives exactly no creep strain,
  // while the compressive checks below are unaffected.
  k.tensile_creep = false;
  EXPECT_EQ(k.creep_strain_tension_aware(100, 200, 28, -2.0), 0.0);
  k.linear_creep = false;
  // 0.6 * 38 = 22.8 is above the 0.45 limit, so the step is amplified by exp(1.5 (0.6 - 0.45)) =
  // exp(0.225) = 1.252.
  const double sigma = 0.6 * k.strength(28);
  EXPECT_NEAR(k.creep_strain_tension_aware(100, 200, 28, sigma),
              std::exp(0.225) * sigma * dphi / ec, 1e-15);
  // Below 0.45 fc(t0) the law stays linear.
  EXPECT_NEAR(k.creep_strain_tension_aware(100, 200, 28, 5.0), 5.0 * dphi / ec, 1e-18);
  // Other codes refer the strain to E(28).
  Law ceb = law(ConcreteCode::Ceb90, 30);
  EXPECT_NEAR(ceb.creep_strain_tension_aware(100, 200, 28, 10.0),
              10.0 * (ceb.creep_coefficient(200, 28) - ceb.creep_coefficient(100, 28)) /
                  ceb.modulus(28),
              1e-18);
}

TEST(Creep, NonlinearFactor) {
  using welv_model::creep::nonlinear_creep_factor;
  EXPECT_EQ(nonlinear_creep_factor(10.0, 40.0), 1.0);
  // A zero strength gives no usable stress ratio; the factor is then 1 rather than infinite or
  // NaN.
  EXPECT_EQ(nonlinear_creep_factor(20.0, 0.0), 1.0);
  EXPECT_NEAR(nonlinear_creep_factor(24.0, 40.0), std::exp(0.225), 1e-15);
  // 18/30 is the same ratio 0.6 as 24/40, so the factor is the same: only the ratio counts.
  EXPECT_NEAR(nonlinear_creep_factor(18.0, 30.0), 1.252322716, 1e-9);
  // Tension is not amplified.
  EXPECT_EQ(nonlinear_creep_factor(-5.0, 30.0), 1.0);
}

TEST(Creep, RecordText) {
  // Pins the name, order, default and number format of each field at once, so adding, renaming or
  // reordering a field, or changing a default, fails here. Whole numbers keep their ".0" and an
  // unset material reads None.
  EXPECT_EQ(welv_model::canonical_text(law(ConcreteCode::Ec2, 30)),
            "TimeDependentConcrete { code: Ec2, fck: 30.0, cement: Normal, rh: 80.0, h0: 200.0, "
            "rm: 0.0, ts: 7.0, km: 1.0, rho_s: 0.0, n: 0.0, jb: 0.0, jp: 0.0, theta_max: 20.0, "
            "tpa: 0.0, w: 0.0, c: 0.0, ag: 0.0, material: None, linear_creep: true, "
            "tensile_creep: true }");
  Law k = law(ConcreteCode::Ec2Bhp2, 55.5, CementClass::Rapid);
  k.material = 7;
  k.linear_creep = false;
  // Small enough to be written with an exponent, the other number format of the text.
  k.rho_s = 0.00002;
  const std::string text = welv_model::canonical_text(k);
  EXPECT_NE(text.find("code: Ec2Bhp2, fck: 55.5, cement: Rapid,"), std::string::npos) << text;
  // The closing comma makes the match cover the whole number, so extra digits after 2e-5 would
  // fail.
  EXPECT_NE(text.find("rho_s: 2e-5,"), std::string::npos) << text;
  EXPECT_NE(text.find("material: Some(7), linear_creep: false,"), std::string::npos) << text;
}

}  // namespace
