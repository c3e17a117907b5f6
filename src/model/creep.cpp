// The concrete laws, one formula per code and operation, each written in the
// order of operations of its source so that results are reproducible to the
// bit. max and min of doubles follow fmax/fmin: a NaN operand loses.
#include "model/creep.hpp"

#include <cmath>

namespace welv_model::creep {

namespace {

using C = ConcreteCode;
using std::exp;
using std::fmax;
using std::fmin;
using std::log;
using std::pow;
using std::sqrt;

// Per cement class (Slow, Normal, Rapid).
struct CementConstants {
  double alpha;        // loading-age adjustment exponent (EC2, fib creep)
  double s;            // strength development
  // Row by row this is 0.85 times ds1_fib, for example 561 = 0.85 * 660 for Normal, so the two
  // columns have to change together.
  double k_cd;         // EC2 drying: 0.85 (220 + 110 alpha_ds1)
  double alpha_ds2;    // EC2 drying
  double beta_sc10;    // CEB 90 shrinkage: 10 beta_sc
  double alpha_as;     // fib autogenous
  // Differs from alpha_ds2 in the Rapid row only (0.12 against 0.11), which is why the fib law has
  // its own column.
  double alpha_ds2_fib;
  double ds1_fib;      // fib drying: 220 + 110 alpha_ds1
  double alpha1;       // B3 shrinkage and drying creep
};

// The enum value is the row index, so the rows must stay in the order Slow, Normal, Rapid; nothing
// checks the index.
const CementConstants& cement_constants(CementClass c) {
  static constexpr CementConstants table[] = {
      {-1.0, 0.38, 467.5, 0.13, 40.0, 800.0, 0.13, 550.0, 0.85},
      {0.0, 0.25, 561.0, 0.12, 50.0, 700.0, 0.12, 660.0, 1.0},
      {1.0, 0.20, 748.0, 0.11, 80.0, 600.0, 0.12, 880.0, 1.1},
  };
  return table[static_cast<int>(c)];
}

// The codes whose modulus follows the 22000 (fcm/10)^0.3 form and whose creep strains are referred
// to 1.05 times that modulus.
bool ec2_family(C code) { return code == C::Ec2 || code == C::Ec2Bhp1 || code == C::Ec2Bhp2; }

// The steel factor 1/(1 + n' rho_s) of the laws that carry it. The default
// modular ratio is 9 for 60 <= fck < 80 only: from 80 on it is 15 again.
double steel_factor(const TimeDependentConcrete& k) {
  double n = k.n;
  // The negated test sends a NaN ratio to the default as well as zero and negative ones. With
  // rho_s = 0.01, fck = 50 gives 1/1.15 and fck = 60 gives 1/1.09.
  if (!(k.n > 0.0)) n = (k.fck >= 60.0 && k.fck < 80.0) ? 9.0 : 15.0;
  return 1.0 / (1.0 + n * k.rho_s);
}

// The result is in cm while h0 is in mm: h0 = 200 gives 10. The divisor is a factor 2 from
// notional size to radius times 10 from mm to cm.
double mean_radius(const TimeDependentConcrete& k) { return k.rm > 0.0 ? k.rm : k.h0 / 20.0; }

// BPEL strength ratio.
double bpel_ratio(double t) { return t / (1.4 + 0.95 * t); }

// The BHP strength min(fck b(t), fck).
double bhp_strength(double fck, double t) { return fmin(fck * bpel_ratio(t), fck); }

// The loading age adjusted for the cement class (EC2, fib), at least 0.5 day.
double adjusted_loading_age(double t0, double alpha) {
  // With alpha = 0 the power is 1 and t0 is unchanged. For t0 = 7 the base is about 1.73, so Rapid
  // cement counts as about 12.1 days and Slow as about 4.0.
  return fmax(t0 * pow(9.0 / (2.0 + pow(t0, 1.2)) + 1.0, alpha), 0.5);
}

// The BHP drying term D(u) for an age u since the onset of drying.
double bhp_drying(const TimeDependentConcrete& k, double u) {
  // Before drying starts u is negative and counts as 0, which makes the whole term 0.
  const double up = fmax(u, 0.0);
  const double threshold = (k.code == C::Ec2Bhp1 || k.code == C::Ec2Bhp2) ? 55.0 : 57.0;
  const double kk = k.fck < threshold ? 18.0 : 30.0 - 0.21 * k.fck;
  const double rm = mean_radius(k);
  double kd = 0.0;
  switch (k.code) {
    case C::Bhp1: kd = 8.4 * rm * rm; break;
    case C::Bhp2: kd = 2.8 * rm * rm; break;
    // With the default rm = h0/20 this equals the Bhp1 value, since 8.4/400 = 0.021, and 2.8/400 =
    // 0.007 pairs the second forms likewise. The Ec2 forms do not read rm, so setting it changes
    // only Bhp1 and Bhp2.
    case C::Ec2Bhp1: kd = 0.021 * k.h0 * k.h0; break;
    default: kd = 0.007 * k.h0 * k.h0; break;
  }
  // Avoids 0/0 when the size is zero and drying has not begun.
  if (up + kd <= 0.0) return 0.0;
  // The humidity bracket can turn negative: fck = 60 and rh = 80 give about 4.6 + 75 - 80 = -0.4,
  // an expansion. Callers must expect either sign.
  return up * kk * (72.0 * exp(-0.046 * k.fck) + 75.0 - k.rh) * 1e-6 / (up + kd);
}

// The B3 drying terms shared by creep and shrinkage.
struct B3Drying {
  double fc;
  double t0d;     // onset of drying
  double tau;     // shrinkage half-time
  double eps_inf; // ultimate shrinkage, without the humidity factor

  // Stays 0 up to the onset of drying, reaches tanh(1), about 0.76, after tau days, and tends to
  // 1.
  [[nodiscard]] double s(double x) const { return std::tanh(sqrt(fmax(x - t0d, 0.0) / tau)); }
};

B3Drying b3_drying(const TimeDependentConcrete& k) {
  B3Drying d{};
  // The B3 law adds 8.3 to fck where the others add 8. The same sum is written out in b3_creep,
  // strength, modulus and reference_modulus, so all of them must agree.
  d.fc = k.fck + 8.3;
  d.t0d = k.jp > 0.0 ? k.jp : fmax(k.ts, 1.0);
  d.tau = 0.085 * pow(d.t0d, -0.08) * pow(d.fc, -0.25) * k.h0 * k.h0;
  // 1.0804720932191663 = sqrt(607/(0.85 * 607 + 4)) refers the ultimate
  // shrinkage to its 607-day modulus ratio.
  const double tt = d.tau + d.t0d;
  d.eps_inf = cement_constants(k.cement).alpha1 *
              (0.019 * pow(k.w, 2.1) * pow(d.fc, -0.28) + 270.0) * 1e-6 * 1.0804720932191663 /
              sqrt(tt / (0.85 * tt + 4.0));
  return d;
}

// Sums a compliance from the basic terms q2, q3, q4 and the drying term cd, then turns it into a
// creep coefficient. It relies on t > t0, which creep_coefficient ensures before calling.
double b3_creep(const TimeDependentConcrete& k, double t, double t0) {
  const double d = t - t0;
  const double fc = k.fck + 8.3;
  const double q2 = 1.854e-4 * sqrt(k.c) * pow(fc, -0.9);
  double q3 = 0.0;
  double q4 = 0.0;
  if (k.c > 0.0) {
    q3 = 0.29 * pow(k.w / k.c, 4.0) * q2;
    q4 = 2.03e-5 * pow(k.ag / k.c, -0.7);
  }
  const double z = pow(t0, -0.5) * log(1.0 + pow(d, 0.1));
  double q = 0.0;
  // A very short duration can round z to 0, and qf / z below would then divide by zero; q stays 0
  // instead.
  if (z > 0.0) {
    const double qf = 1.0 / (0.086 * pow(t0, 2.0 / 9.0) + 1.21 * pow(t0, 4.0 / 9.0));
    const double r = 1.7 * pow(t0, 0.12) + 8.0;
    // A smooth minimum of qf and z: q is close to z while z is small and levels off at qf when z
    // is large.
    q = qf * pow(1.0 + pow(qf / z, r), -1.0 / r);
  }
  const B3Drying dry = b3_drying(k);
  // Mean humidity of the section as a fraction, falling from 1 before drying towards rh/100.
  const auto h = [&](double x) { return 1.0 - (1.0 - k.rh / 100.0) * dry.s(x); };
  const double q5 = (0.757 / fc) * pow(std::fabs(1e6 * dry.eps_inf), -0.6);
  const double diff = exp(-8.0 * h(t)) - exp(-8.0 * h(t0));
  // Drying creep needs a fall in humidity between t0 and t. At rh = 100, h stays 1, diff is 0 and
  // the term vanishes; the test also keeps a negative value out of the root.
  const double cd = diff > 0.0 ? q5 * sqrt(diff) : 0.0;
  // 0.4891671703111018 = ln(1 + 0.01^0.1): the compliance is counted from a
  // load duration of 0.01 day.
  const double compliance = q2 * q + q3 * log(1.0 + pow(d, 0.1)) + q4 * log(t / t0) -
                            0.4891671703111018 * (q2 / sqrt(t0) + q3) + cd;
  // The factor 4734 km sqrt(fc) is this law's reference_modulus(), so dividing by that modulus in
  // the strain method gives the compliance back and km cancels.
  return steel_factor(k) * 4734.0 * k.km * sqrt(fc) * compliance;
}

double bhp_creep(const TimeDependentConcrete& k, double t, double t0) {
  const double d = t - t0;
  const bool ec2_form = k.code == C::Ec2Bhp1 || k.code == C::Ec2Bhp2;
  const bool second = k.code == C::Bhp2 || k.code == C::Ec2Bhp2;
  // The Ec2 forms take the mean strength, which may exceed fck; the plain BHP forms take a
  // strength capped at fck, which is reached at 28 days.
  const double f0 = ec2_form ? k.strength(t0) : bhp_strength(k.fck, t0);
  const double m = second ? 2.8 : 3.1;
  const double g = second ? 0.37 : 0.4;
  const double hh = second ? 1000.0 : 3200.0;
  double l = 1.4;
  if (k.code == C::Bhp2) l = 3.6 / pow(f0, 0.37);
  // Only this code counts the age from jb; the floor keeps the strength positive when loading
  // comes before that origin.
  if (k.code == C::Ec2Bhp2) l = 3.6 / pow(k.strength(fmax(t0 - k.jb, 1e-6)), 0.37);
  const double basic = sqrt(d) / (g * exp(m * f0 / k.fck) + sqrt(d));
  // Drying creep is the drying term gained since loading. The clamp drops it where high humidity
  // makes that gain negative.
  const double drying = fmax(bhp_drying(k, t - k.ts) - bhp_drying(k, t0 - k.ts), 0.0);
  return steel_factor(k) * (hh * drying + l * basic);
}

}  // namespace

// Indexed by enum value: a code added or moved in ConcreteCode needs the same change here. The
// names go into the record text, so renaming one changes stored fingerprints.
const char* code_name(ConcreteCode code) {
  static constexpr const char* names[] = {"Ec2",     "Bpel91", "Ceb90", "BpelBl",  "Fib2010",
                                          "AciB3",   "Bhp1",   "Bhp2",  "Ec2Bhp1", "Ec2Bhp2"};
  return names[static_cast<int>(code)];
}

const char* cement_name(CementClass cement) {
  static constexpr const char* names[] = {"Slow", "Normal", "Rapid"};
  return names[static_cast<int>(cement)];
}

double TimeDependentConcrete::strength(double t) const {
  // The floor keeps 28 / tp finite at age zero or below.
  const double tp = fmax(t, 1e-6);
  const double s = cement_constants(cement).s;
  const double fcm = fck + 8.0;
  switch (code) {
    case C::Ec2:
    case C::Ceb90:
    case C::Ec2Bhp1:
    case C::Ec2Bhp2:
      // The exponent is 0 at 28 days, giving fcm exactly. At 7 days the root is 2, so Normal
      // cement gives exp(-0.25), about 0.78 fcm.
      return fcm * exp(s * (1.0 - sqrt(28.0 / tp)));
    case C::Fib2010:
      // Above fcm = 60, that is fck over 52, the cement class no longer matters. The modulus
      // repeats this choice and must follow any change.
      return fcm * exp((fcm > 60.0 ? 0.2 : s) * (1.0 - sqrt(28.0 / tp)));
    case C::Bpel91:
    case C::BpelBl: {
      // Both curves equal fck at 28 days (4.76 + 0.83 * 28 = 28 and 1.4 + 0.95 * 28 = 28) and
      // would go on rising, hence the cap below.
      const double f = fck <= 40.0 ? fck * tp / (4.76 + 0.83 * tp) : fck * tp / (1.4 + 0.95 * tp);
      return fmin(f, fck);
    }
    case C::Bhp1:
    case C::Bhp2:
      return bhp_strength(fck, tp);
    case C::AciB3:
      return (fck + 8.3) * tp / (4.0 + 0.85 * tp);
  }
  return 0.0;
}

double TimeDependentConcrete::modulus(double t) const {
  const double tp = fmax(t, 1e-6);
  const double beta = 1.0 - sqrt(28.0 / tp);
  const double s = cement_constants(cement).s;
  switch (code) {
    case C::Ec2:
    case C::Ec2Bhp1:
    case C::Ec2Bhp2:
      return 22000.0 * km * pow((fck + 8.0) / 10.0, 0.3) * pow(exp(s * beta), 0.3);
    case C::Ceb90:
      return 21500.0 * km * pow((fck + 8.0) / 10.0, 1.0 / 3.0) * sqrt(exp(s * beta));
    case C::Fib2010: {
      const double sp = fck + 8.0 > 60.0 ? 0.2 : s;
      return 21500.0 * km * pow((fck + 8.0) / 10.0, 1.0 / 3.0) * sqrt(exp(sp * beta));
    }
    case C::Bpel91:
    case C::BpelBl:
      return 11000.0 * km * pow(strength(t), 1.0 / 3.0);
    case C::Bhp1:
    case C::Bhp2:
      return 11000.0 * km * pow(bhp_strength(fck, tp), 1.0 / 3.0);
    case C::AciB3:
      return 4734.0 * km * sqrt(fck + 8.3) * sqrt(tp / (0.85 * tp + 4.0));
  }
  return 0.0;
}

double TimeDependentConcrete::creep_coefficient(double t, double t0) const {
  // Besides being the defined result, this keeps d positive: the fractional powers and roots below
  // would give NaN for a negative duration.
  if (t <= t0) return 0.0;
  const double d = t - t0;
  const CementConstants& cc = cement_constants(cement);
  switch (code) {
    case C::Ec2: {
      // EN 1992-1-1 Annex B; a1..a3 adjust for concretes above 35 MPa.
      const double fcm = fck + 8.0;
      const double dry = (1.0 - rh / 100.0) / (0.1 * pow(h0, 1.0 / 3.0));
      const double rh_term = 0.012 * rh;
      double phi_rh = 0.0;
      double beta_h = 0.0;
      if (fcm <= 35.0) {
        phi_rh = 1.0 + dry;
        beta_h = fmin(1.5 * (1.0 + pow(rh_term, 18.0)) * h0 + 250.0, 1500.0);
      } else {
        // All three factors are 1 at fcm = 35, so the two branches meet without a jump.
        const double a1 = pow(35.0 / fcm, 0.7);
        const double a2 = pow(35.0 / fcm, 0.2);
        const double a3 = sqrt(35.0 / fcm);
        phi_rh = (1.0 + dry * a1) * a2;
        beta_h = fmin(1.5 * (1.0 + pow(rh_term, 18.0)) * h0 + 250.0 * a3, 1500.0 * a3);
      }
      const double t0a = adjusted_loading_age(t0, cc.alpha);
      return phi_rh * (16.8 / sqrt(fcm)) * (1.0 / (0.1 + pow(t0a, 0.2))) *
             pow(d / (beta_h + d), 0.3);
    }
    case C::Ceb90: {
      // CEB-FIP Model Code 1990, without the cement adjustment of t0.
      const double beta_h =
          fmin(150.0 * (1.0 + pow(1.2 * rh / 100.0, 18.0)) * (h0 / 100.0) + 250.0, 1500.0);
      return (1.0 + (1.0 - rh / 100.0) / (0.46 * pow(h0 / 100.0, 1.0 / 3.0))) *
             (5.3 / sqrt((fck + 8.0) / 10.0)) * (1.0 / (0.1 + pow(t0, 0.2))) *
             pow(d / (beta_h + d), 0.3);
    }
    case C::Bpel91:
    case C::BpelBl: {
      const double rm = mean_radius(*this);
      const double kc = 100.0 * ((120.0 - rh) / 30.0 + (2.0 / 3.0) * (100.0 - rh) / (rm + 20.0));
      // The one place where the two BPEL codes differ in these laws.
      const double ke = code == C::Bpel91 ? 0.4 : 0.2;
      return (ke + kc / (100.0 + t0)) * sqrt(d) / (sqrt(d) + 5.0 * sqrt(rm));
    }
    case C::Fib2010: {
      // fib Model Code 2010: basic plus drying creep.
      const double fcm = fck + 8.0;
      const double t0a = adjusted_loading_age(t0, cc.alpha);
      // The logarithm has no limit, so basic creep keeps growing with duration, while the drying
      // part levels off.
      const double basic = (1.8 / pow(fcm, 0.7)) * log(pow(30.0 / t0a + 0.035, 2.0) * d + 1.0);
      const double a = sqrt(35.0 / fcm);
      const double beta_h = fmin(1.5 * h0 + 250.0 * a, 1500.0 * a);
      const double g = 1.0 / (2.3 + 3.5 / sqrt(t0a));
      const double drying = (412.0 / pow(fcm, 1.4)) *
                            ((1.0 - rh / 100.0) / pow(0.1 * h0 / 100.0, 1.0 / 3.0)) *
                            (1.0 / (0.1 + pow(t0a, 0.2))) * pow(d / (beta_h + d), g);
      return steel_factor(*this) * (basic + drying);
    }
    case C::AciB3:
      return b3_creep(*this, t, t0);
    case C::Bhp1:
    case C::Bhp2:
    case C::Ec2Bhp1:
    case C::Ec2Bhp2:
      return bhp_creep(*this, t, t0);
  }
  return 0.0;
}

double TimeDependentConcrete::shrinkage(double t_in) const {
  const double t = fmax(t_in, 0.0);
  const CementConstants& cc = cement_constants(cement);
  switch (code) {
    case C::Ec2: {
      const double dt = t - ts;
      const double beta_ds = dt > 0.0 ? dt / (dt + 0.04 * pow(h0, 1.5)) : 0.0;
      // k_h through (100, 1.0), (200, 0.85), (300, 0.75), (500, 0.70); each
      // segment is taken from its left point so that a tabulated h0 gives its
      // tabulated value exactly.
      double k_h = 1.0;
      if (h0 >= 500.0) {
        k_h = 0.70;
      } else if (h0 > 100.0) {
        static constexpr double xs[] = {100.0, 200.0, 300.0, 500.0};
        static constexpr double ys[] = {1.0, 0.85, 0.75, 0.70};
        // Picks the left point of the segment: h0 = 250 gives i = 1 and k_h = 0.85 - 0.10 * 50 /
        // 100 = 0.80.
        int i = h0 >= 300.0 ? 2 : h0 >= 200.0 ? 1 : 0;
        k_h = ys[i] + (ys[i + 1] - ys[i]) * (h0 - xs[i]) / (xs[i + 1] - xs[i]);
      }
      const double eps_cd = beta_ds * k_h * cc.k_cd * exp(-cc.alpha_ds2 * (fck + 8.0) / 10.0) *
                            1e-6 * 1.55 * (1.0 - pow(rh / 100.0, 3.0));
      const double eps_ca = 2.5 * fmax(fck - 10.0, 0.0) * 1e-6 * (1.0 - exp(-0.2 * sqrt(t)));
      return eps_cd + eps_ca;
    }
    case C::Ceb90: {
      // From 99 % humidity on the sign turns and the concrete swells.
      const double beta_rh = rh < 99.0 ? 1.55 * (1.0 - pow(rh / 100.0, 3.0)) : -0.25;
      const double u = fmax(t - ts, 0.0);
      const double beta_s = u == 0.0 ? 0.0 : sqrt(u / (0.035 * h0 * h0 + u));
      return (160.0 + cc.beta_sc10 * (9.0 - (fck + 8.0) / 10.0)) * 1e-6 * beta_rh * beta_s;
    }
    case C::Bpel91:
    case C::BpelBl: {
      const double rm = mean_radius(*this);
      const auto r = [rm](double x) { return x / (x + 9.0 * rm); };
      // Subtracting the value at ts leaves only the shrinkage since drying began; the outer clamp
      // gives 0 for earlier ages.
      return fmax(r(t) - r(fmax(ts, 0.0)), 0.0) * (100.0 - rh) * (6.0 + 80.0 / (10.0 + 3.0 * rm)) *
             1e-6;
    }
    case C::Fib2010: {
      // No swelling branch: 1.55 (1 - (RH/100)^3) holds up to saturation.
      const double fm = (fck + 8.0) / 10.0;
      const double autogenous =
          1e-6 * cc.alpha_as * pow(fm / (6.0 + fm), 2.5) * (1.0 - exp(-0.2 * sqrt(t)));
      const double u = fmax(t - ts, 0.0);
      const double beta_ds = sqrt(u / (0.035 * h0 * h0 + u));
      const double drying = beta_ds * cc.ds1_fib * exp(-cc.alpha_ds2_fib * fm) * 1e-6 * 1.55 *
                            (1.0 - pow(rh / 100.0, 3.0));
      return steel_factor(*this) * (autogenous + drying);
    }
    case C::AciB3: {
      const B3Drying dry = b3_drying(*this);
      const double h = rh / 100.0;
      // The two pieces meet at h = 0.98 (both about 0.0588); the line then falls to -0.2 at
      // saturation, which is swelling.
      const double k_h = h <= 0.98 ? 1.0 - pow(h, 3.0) : 12.7404 - 12.9404 * h;
      return steel_factor(*this) * dry.s(t) * dry.eps_inf * k_h;
    }
    case C::Bhp1:
    case C::Bhp2:
    case C::Ec2Bhp1:
    case C::Ec2Bhp2: {
      const double a = fmax(t - jb, 0.0);
      const bool ec2_form = code == C::Ec2Bhp1 || code == C::Ec2Bhp2;
      double autogenous = 0.0;
      if (a < 28.0) {
        const double f = ec2_form ? strength(a) : bhp_strength(fck, a);
        // Below a tenth of fck the term stays 0; at that limit it starts from 2.2 * 0.1 - 0.2 =
        // 0.02.
        if (!(f / fck < 0.1)) autogenous = (2.2 * f / fck - 0.2) * (fck - 20.0) * 1e-6;
      } else {
        autogenous = (2.8 - 1.1 * exp(-a / 96.0)) * (fck - 20.0) * 1e-6;
      }
      return steel_factor(*this) * (autogenous + bhp_drying(*this, t - ts));
    }
  }
  return 0.0;
}

double TimeDependentConcrete::reference_modulus() const {
  if (ec2_family(code)) return 1.05 * 22000.0 * km * pow((fck + 8.0) / 10.0, 0.3);
  if (code == C::AciB3) return 4734.0 * km * sqrt(fck + 8.3);
  return modulus(28.0);
}

double TimeDependentConcrete::creep_strain_ratio() const {
  // The age factor of the modulus is 1 at 28 days, so this comes to 1/1.05, about 0.952.
  if (ec2_family(code)) return modulus(28.0) / reference_modulus();
  return 1.0;
}

double TimeDependentConcrete::creep_strain_tension_aware(double t1, double t2, double t0,
                                                         double sigma_c) const {
  if (sigma_c < 0.0 && !tensile_creep) return 0.0;
  // Both coefficients count from the same loading age, so their difference is the creep within the
  // interval; a t1 at or before t0 contributes 0.
  double phi2 = creep_coefficient(t2, t0);
  double phi1 = creep_coefficient(t1, t0);
  if (!linear_creep) {
    const double fc0 = strength(t0);
    if (fc0 > 0.0) {
      // The factor depends on the stress and on the strength at loading, not on t1 or t2, so
      // adjacent intervals still add up to the strain of the whole.
      const double k = nonlinear_creep_factor(sigma_c, fc0);
      phi2 *= k;
      phi1 *= k;
    }
  }
  return sigma_c * (phi2 - phi1) / reference_modulus();
}

double nonlinear_creep_factor(double sigma_c, double fcm_t0) {
  if (fcm_t0 <= 0.0) return 1.0;
  // A ratio of 0.6 gives exp(1.5 * 0.15), about 1.25; up to 0.45, and for tension, the exponent is
  // 0 and the factor 1.
  return std::exp(1.5 * (std::fmax(0.45, sigma_c / fcm_t0) - 0.45));
}

}  // namespace welv_model::creep
