// Isolation bearings and seismic checks: the builders' checks in order with their exact texts,
// the equivalent-linear properties against hand values, the bilinear loop against its closed
// form, the rubber table lookup, the check orders, the peak scan and the calculation-note rows.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/dynamics/seismic_check.hpp"
#include "analysis/dynamics/seismic_isolation.hpp"

namespace {

namespace dyn = welv_analysis::dynamics;
using welv_analysis::Verdict;

// Both values serve as refused inputs below. The closed-cycle test also starts its error at
// infinity, so that its first round passes whatever error it finds.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// An accepted result becomes the fixed marker "(no error)", so one table can hold accepted and
// refused inputs and compare a single string for both. The value is dropped: an accepted row
// proves that the input was taken, not what was built from it.
template <class T, class E>
std::string error_of(const std::expected<T, E>& r) {
  return r ? std::string("(no error)") : to_string(r.error());
}

// The texts are compared whole, so a change to this shared wording must be made here and in the
// library together.
std::string required(const std::string& detail) {
  return "seismic-isolation device: required parameter " + detail;
}

// The strain and the two bounds come in as text and not as doubles, so the callers also pin how
// the message prints numbers: a bound of 1.0 as "1", an infinity as "inf".
std::string out_of_table(const std::string& gamma, const std::string& lo, const std::string& hi) {
  return "HDR strain γ=" + gamma + " is outside the supplied G(γ)/ξ(γ) table range [" + lo +
         ", " + hi +
         "]: supply a table covering the design strain (no silent extrapolation of a fitted "
         "rubber law)";
}

// k1 = 10, k2 = 1, qd = 9: dy = 1, Fy = 10.
const dyn::BilinearLrb kSmall{10.0, 1.0, 9.0};

// ---------------------------------------------------------------------------------------------
// Builders

TEST(IsolationBuild, ChecksInOrderWithTheirTexts) {
  const std::string k1 = required("k1 (elastic stiffness) must be finite and > k2");
  const std::string k2 = required("k2 (post-yield stiffness) must be finite and >= 0");
  const std::string qd = required("Qd (characteristic strength) must be finite and > 0");
  // The values with a unit are refused by their range, a NaN or an infinity among them.
  const std::string area = "area must be more than 0 and at most 10 m² (got 0): the area is in m²";
  const std::string tr =
      "tr must be more than 0 and at most 2 m (got inf): the rubber thickness is in m";
  const std::string empty =
      required("G(γ)/ξ(γ) strain table is empty (supply manufacturer / EN 15129 points)");
  // The value is passed as it must be spelled in the message, since NaN has to appear as "NaN".
  const auto gamma = [](const char* v) {
    return fmt::format(
        "gamma must be between 0 and 10 (got {}): shear strains are fractions, not percentages",
        v);
  };
  const std::string ascent = required("strain table γ must be strictly ascending");
  const auto g = [](const char* v) {
    return fmt::format("G must be between 1e5 and 1e7 Pa (got {}): the shear modulus is in Pa",
                       v);
  };
  const std::string xi = required("strain table ξ(γ) must be finite and in [0, 1)");
  using Table = std::vector<dyn::HdrRow>;
  // A valid table to vary from: each row holds γ, G and ξ in that order, with γ rising from 0.5 to
  // 1.0.
  const Table ok{{0.5, 1e6, 0.2}, {1.0, 0.8e6, 0.15}};
  // The builder call is stored and not run, so each row is evaluated inside the loop, next to its
  // own label.
  struct Row {
    const char* what;
    std::function<std::string()> build;
    std::string expected;
  };
  // The inner lambda captures by value, because a, b and c are gone by the time the row is run.
  const auto lrb = [](double a, double b, double c) {
    return [=] { return error_of(dyn::BilinearLrb::make(a, b, c)); };
  };
  const auto yield = [](double a, double b, double c) {
    return [=] { return error_of(dyn::BilinearLrb::from_yield(a, b, c)); };
  };
  // The table is copied into the stored call for the same reason: the braces in a row make a
  // temporary that ends with the row's construction.
  const auto hdr = [](Table t, double a, double b) {
    return [=] { return error_of(dyn::Hdr::make(t, a, b)); };
  };
  // Rows that break several rules at once fix the order of the checks. With k1 NaN, k2 = -1 and qd
  // = 0, the k2 text must come out. from_yield takes k2, fy, dy: 1e5, 1e3 and 0.01 give k1 = 1e3 /
  // 0.01 = 1e5, which equals k2 and is refused by the k1 rule. In the last row the first table row
  // breaks the ξ rule and the second breaks the order of γ and the range of G. The ξ text wins, so
  // the table is judged row by row and not column by column.
  const std::vector<Row> rows = {
      {"valid", lrb(1.2e7, 1.2e6, 1e5), "(no error)"},
      {"k2 of -0 counts as >= 0", lrb(1e6, -0.0, 1e4), "(no error)"},
      {"k1 = k2", lrb(1e6, 1e6, 1e4), k1},
      {"k1 below k2", lrb(1e5, 1e6, 1e4), k1},
      {"k1 NaN", lrb(kNaN, 1e6, 1e4), k1},
      {"k1 infinite", lrb(kInf, 1e6, 1e4), k1},
      {"k2 negative, before the rest", lrb(kNaN, -1.0, 0.0), k2},
      {"k2 infinite", lrb(kInf, kInf, 1e4), k2},
      {"qd zero", lrb(2e6, 2e5, 0.0), qd},
      {"qd -0", lrb(2e6, 2e5, -0.0), qd},
      {"qd NaN", lrb(2e6, 2e5, kNaN), qd},
      {"from yield", yield(1e5, 1e5, 0.01), "(no error)"},
      // fy <= k2·dy means k1 = fy/dy <= k2: the k1 check comes first, not the yield ones.
      {"from yield: fy = k2·dy", yield(1e5, 1e3, 0.01), k1},
      {"from yield: k2 above fy/dy", yield(2e7, 1e5, 0.01), k1},
      {"from yield: dy before fy", yield(1e5, 0.0, kNaN),
       "dy must be between 1e-4 and 1 m (got NaN): k1, k2 in N/m and Qd in N give dy in m"},
      // dy on its bound, judged again as Qd/(k1 − k2) = 9.999999999999999e-5 by make.
      {"from yield: dy on its bound", yield(1e3, 1e5, 1e-4), "(no error)"},
      {"from yield: dy beyond its bound", yield(1e3, 1e5, 1.0 + 1e-9),
       "dy must be between 1e-4 and 1 m (got 1.000000001): k1, k2 in N/m and Qd in N give dy "
       "in m"},
      {"from yield: fy", yield(1e5, -1.0, 0.01),
       required("Fy (yield force) must be finite and > 0")},
      {"hdr valid", hdr(ok, 0.5, 0.2), "(no error)"},
      {"hdr γ starting at -0", hdr({{-0.0, 1e6, 0.1}}, 0.5, 0.2), "(no error)"},
      {"hdr area before the empty table", hdr({}, 0.0, kNaN), area},
      {"hdr tr before the empty table", hdr({}, 0.5, kInf), tr},
      {"hdr empty", hdr({}, 0.5, 0.2), empty},
      {"hdr γ negative", hdr({{-0.1, 1e6, 0.1}}, 0.5, 0.2), gamma("-0.1")},
      {"hdr γ NaN", hdr({{0.5, 1e6, 0.1}, {kNaN, 1e6, 0.1}}, 0.5, 0.2), gamma("NaN")},
      {"hdr γ repeated", hdr({{0.5, 1e6, 0.1}, {0.5, 1e6, 0.1}}, 0.5, 0.2), ascent},
      {"hdr γ descending", hdr({{1.0, 1e6, 0.1}, {0.5, 1e6, 0.1}}, 0.5, 0.2), ascent},
      {"hdr G NaN", hdr({{0.5, kNaN, 0.1}}, 0.5, 0.2), g("NaN")},
      {"hdr G zero", hdr({{0.5, 0.0, 0.1}}, 0.5, 0.2), g("0")},
      {"hdr ξ one", hdr({{0.5, 1e6, 1.0}}, 0.5, 0.2), xi},
      {"hdr ξ negative", hdr({{0.5, 1e6, -0.01}}, 0.5, 0.2), xi},
      {"hdr first failing row decides", hdr({{0.5, 1e6, 1.5}, {0.2, -1.0, 0.1}}, 0.5, 0.2), xi},
  };
  // Many rows share one expected text, so the label is needed to tell which of them failed.
  for (const Row& row : rows) EXPECT_EQ(row.build(), row.expected) << row.what;
}

// The error is built by hand here, so this pins its wording and the place where the device name
// goes in, not a call that raises it.
TEST(IsolationBuild, FullNonlinearCouplingText) {
  const dyn::IsolationError e{dyn::IsolationError::FullNonlinearCoupling{"HDR"}};
  EXPECT_EQ(to_string(e),
            "full nonlinear coupling of the HDR device tangent into the Newmark/Newton corrector "
            "is not available: the device stiffness changing the system tangent at each yield "
            "event within a step needs a per-step Newton corrector. The equivalent-linear (k_eff, "
            "ξ_eff) device serves the LINEAR time-history path, and the standalone exact bilinear "
            "hysteresis evaluator is BilinearLrb.history; use those.");
}

// ---------------------------------------------------------------------------------------------
// Lead-rubber bearing

TEST(BilinearLrb, EquivalentLinearProperties) {
  // The figures are small integers, so exact equality holds: dy = qd / (k1 - k2) = 9 / 9 = 1 and
  // Fy = k1·dy = 10.
  EXPECT_EQ(kSmall.dy(), 1.0);
  EXPECT_EQ(kSmall.fy(), 10.0);
  // k_eff(D) = k2 + qd / D, here 1 + 9/2 = 5.5. At D = 0.5 the same formula gives 1 + 18 = 19.
  EXPECT_EQ(*kSmall.k_eff(2.0), 5.5);
  EXPECT_EQ(*kSmall.k_eff(0.5), 19.0);  // below yield, above k1: no cap
  // The loop area is 4·qd·(D - dy) = 4·9·(2 - 1) = 36.
  EXPECT_EQ(*kSmall.edc(2.0), 36.0);
  EXPECT_EQ(*kSmall.edc(1.0), 0.0);  // at yield
  // Below yield the formula would turn negative, 4·9·(0.3 - 1) = -25.2, so the result is held at
  // zero, and the damping ratio with it.
  EXPECT_EQ(*kSmall.edc(0.3), 0.0);
  EXPECT_EQ(*kSmall.xi_eff(0.3), 0.0);
  // ξ_eff = edc / (2π·k_eff·D²), with D² = 4, about 0.26. The tolerance is there because π brings
  // rounding in.
  EXPECT_NEAR(*kSmall.xi_eff(2.0), 36.0 / (2.0 * M_PI * 5.5 * 4.0), 1e-15);

  // The two messages differ in the quantity they name. xi_eff has no text of its own here: a bad
  // amplitude comes back with the k_eff wording, so callers of xi_eff must expect that name.
  const std::string k_eff = required("D (cyclic amplitude) for k_eff must be finite and > 0");
  const std::string edc = required("D (cyclic amplitude) for EDC must be finite and > 0");
  EXPECT_EQ(error_of(kSmall.k_eff(0.0)), k_eff);
  EXPECT_EQ(error_of(kSmall.k_eff(-0.0)), k_eff);
  EXPECT_EQ(error_of(kSmall.edc(-1.0)), edc);
  EXPECT_EQ(error_of(kSmall.edc(kNaN)), edc);
  EXPECT_EQ(error_of(kSmall.xi_eff(kInf)), k_eff);
  EXPECT_EQ(error_of(kSmall.xi_eff(kNaN)), k_eff);
}

TEST(BilinearLrb, HistoryAlongAPath) {
  // The force is k2·x + q, where q moves by (k1 - k2)·Δx = 9·Δx and is held within ±qd. From 1 to
  // 2, q would reach 18 and stays at 9, so the force is 2 + 9 = 11. On the way back it drops to 0
  // and then to -9. The trapezoids add up to 5 + 10.5 - 6 + 4 = 13.5.
  const dyn::BilinearHistory h = kSmall.history(std::vector<double>{0, 1, 2, 1, 0}, {});
  EXPECT_EQ(h.q, (std::vector<double>{0, 9, 9, 0, -9}));
  EXPECT_EQ(h.forces, (std::vector<double>{0, 10, 11, 1, -9}));
  EXPECT_EQ(h.area, 13.5);

  // An empty path yields empty lists and no area, even with a start state of 5 given.
  const dyn::BilinearHistory empty = kSmall.history({}, 5.0);
  EXPECT_TRUE(empty.forces.empty() && empty.q.empty());
  EXPECT_EQ(empty.area, 0.0);

  // The start state is clamped to the strength, either side.
  EXPECT_EQ(kSmall.history(std::vector<double>{0.0}, 50.0).q, (std::vector<double>{9.0}));
  // The first displacement is where the path starts and not a move from zero: q stays at the
  // clamped -9 and the force is 2 - 9 = -7. A move of 2 would have carried q to +9 and the force
  // to 11.
  EXPECT_EQ(kSmall.history(std::vector<double>{2.0}, -50.0).forces, (std::vector<double>{-7.0}));

  // A NaN displacement poisons everything from its step on, and nothing before it.
  const dyn::BilinearHistory poisoned = kSmall.history(std::vector<double>{0, 1, kNaN, 0}, {});
  // The last displacement is finite again, yet its force is NaN, because each q is built on the
  // one before it.
  EXPECT_EQ(poisoned.forces[1], 10.0);
  EXPECT_TRUE(std::isnan(poisoned.forces[2]) && std::isnan(poisoned.forces[3]));
  EXPECT_TRUE(std::isnan(poisoned.q[3]) && std::isnan(poisoned.area));
}

// The loop of a closed cycle of amplitude D, after a first loading to D, encloses edc(D); the
// trapezoidal area only misses the corners at the yield points, which shrink with the step.
TEST(BilinearLrb, ClosedCycleAreaTendsToEdc) {
  // Here dy = 1e5 / 1.08e7, about 0.0093 m, so an amplitude of 0.2 m goes far past yield and edc
  // is about 76296.
  const dyn::BilinearLrb lrb = *dyn::BilinearLrb::make(1.2e7, 1.2e6, 1e5);
  const double amplitude = 0.2;
  const double edc = *lrb.edc(amplitude);
  double previous_error = kInf;
  // With 7 steps the step is 0.029 m, wider than dy, so the corners are cut coarsely. With 7000 it
  // is about 0.00003 m.
  for (const int steps : {7, 70, 700, 7000}) {
    std::vector<double> path;
    const double h = amplitude / steps;
    // Points are computed as i·h and not by repeated addition, so rounding does not build up along
    // the path. The two legs below start at i = 1, which keeps the turning points from appearing
    // twice.
    for (int i = 0; i <= steps; ++i) path.push_back(i * h);           // first loading
    // Marks where the first loading ends, so that its share of the area can be taken off again.
    const std::size_t loaded = path.size();
    for (int i = 1; i <= 2 * steps; ++i) path.push_back(amplitude - i * h);   // down to -D
    for (int i = 1; i <= 2 * steps; ++i) path.push_back(-amplitude + i * h);  // back to D
    // The prefix is the very start of the full path and so passes through the same states.
    // Subtracting its area leaves the closed cycle alone.
    const double first = lrb.history(std::span(path).first(loaded), {}).area;
    const double cycle = lrb.history(path, {}).area - first;
    const double error = std::abs(cycle - edc) / edc;
    // The error must shrink at each refinement, which a wrong closed form would not allow: the
    // error would then settle at a fixed gap.
    EXPECT_LT(error, previous_error) << steps;
    previous_error = error;
  }
  EXPECT_LT(previous_error, 1e-4);
}

// ---------------------------------------------------------------------------------------------
// High-damping-rubber bearing

TEST(Hdr, TableLookupWithoutExtrapolation) {
  // Linear interpolation between the two rows: at 0.25, G = 1e6 - 0.25·0.5e6 = 8.75e5. Both end
  // strains belong to the range, and -0 counts as 0.
  const dyn::Hdr two = *dyn::Hdr::make({{0.0, 1e6, 0.1}, {1.0, 0.5e6, 0.2}}, 0.5, 0.1);
  EXPECT_EQ(*two.g_at(0.25), 8.75e5);
  EXPECT_EQ(*two.xi_at(1.0), 0.2);
  EXPECT_EQ(*two.g_at(0.0), 1e6);
  EXPECT_EQ(*two.g_at(-0.0), 1e6);
  EXPECT_EQ(error_of(two.g_at(-0.1)), out_of_table("-0.1", "0", "1"));
  EXPECT_EQ(error_of(two.g_at(1.5)), out_of_table("1.5", "0", "1"));
  // NaN compares false with both bounds, so it has to be refused explicitly and must not pass as
  // being inside.
  EXPECT_EQ(error_of(two.xi_at(kNaN)), out_of_table("NaN", "0", "1"));
  EXPECT_EQ(error_of(two.g_at(kInf)), out_of_table("inf", "0", "1"));

  // Three rows: an inner knot and the segment above it.
  const dyn::Hdr three =
      *dyn::Hdr::make({{0.5, 1e6, 0.2}, {1.0, 0.8e6, 0.15}, {2.0, 0.6e6, 0.1}}, 0.5, 0.2);
  EXPECT_EQ(*three.g_at(1.0), 0.8e6);
  // Halfway between the last two rows, (0.8e6 + 0.6e6) / 2 = 0.7e6; reading from the lower segment
  // would miss this value.
  EXPECT_EQ(*three.g_at(1.5), 0.7e6);
  EXPECT_EQ(*three.xi_at(2.0), 0.1);

  // One row: its value at its own strain only.
  const dyn::Hdr one = *dyn::Hdr::make({{0.5, 1e6, 0.2}}, 0.5, 0.1);
  // The strain is D / tr = 0.05 / 0.1 = 0.5, the one tabulated point, and the stiffness is G·area
  // / tr = 5e6. A displacement of 0.06 gives 0.6, and the range printed has equal ends.
  EXPECT_EQ(*one.k_eff(0.05), 1e6 * 0.5 / 0.1);
  EXPECT_EQ(*one.xi_eff(0.05), 0.2);
  EXPECT_EQ(error_of(one.k_eff(0.06)), out_of_table("0.6", "0.5", "0.5"));
}

TEST(Hdr, DesignDisplacementProperties) {
  const dyn::Hdr hdr = *dyn::Hdr::make({{0.5, 1.0e6, 0.18}, {1.0, 0.8e6, 0.15}}, 0.5, 0.2);
  EXPECT_EQ(hdr.shear_strain(0.1), 0.5);
  EXPECT_EQ(hdr.shear_strain(-1.0), -5.0);  // no check
  // D = 0.15 gives γ = 0.15 / 0.2 = 0.75, midway in the table: G = 0.9e6, so k_eff = 0.9e6·0.5 /
  // 0.2 = 2.25e6, and ξ = (0.18 + 0.15) / 2 = 0.165.
  EXPECT_NEAR(*hdr.k_eff(0.15), 2.25e6, 1e-6);
  EXPECT_NEAR(*hdr.xi_eff(0.15), 0.165, 1e-15);
  // The energy comes from the damping ratio, 2π·ξ·k_eff·D², the reverse of the bilinear bearing,
  // where ξ_eff comes from the energy.
  EXPECT_NEAR(*hdr.edc(0.15), 0.165 * 2.0 * M_PI * 2.25e6 * 0.0225, 1e-9);

  const std::string k_eff =
      required("D (design displacement) for HDR k_eff must be finite and > 0");
  EXPECT_EQ(error_of(hdr.k_eff(-1.0)), k_eff);
  // Unlike the bilinear bearing, this xi_eff names itself in its refusal.
  EXPECT_EQ(error_of(hdr.xi_eff(0.0)),
            required("D (design displacement) for HDR xi_eff must be finite and > 0"));
  EXPECT_EQ(error_of(hdr.edc(kNaN)), k_eff);  // k_eff's failure first
  // The displacement is valid but its strain, 0.4 / 0.2 = 2, lies past the last row, so the
  // table's refusal comes through unchanged.
  EXPECT_EQ(error_of(hdr.edc(0.4)), out_of_table("2", "0.5", "1"));
}

// ---------------------------------------------------------------------------------------------
// Seismic checks

TEST(SeismicCheck, ErrorTexts) {
  using E = dyn::SeismicCheckError;
  // The errors are built directly, so number formats can be pinned too: the speed ratio 0.123456
  // is shortened to 0.123, while 1.0 prints as 1 and a tolerance of 0.0 as 0.
  const std::vector<std::pair<E, std::string>> rows = {
      {E{E::EmptyHistory{"curvature"}},
       "seismic check: empty curvature history - not a time-history result (a per-step check "
       "needs at least one response step)"},
      {E{E::NonPositiveYield{"displacement", 0.0}},
       "seismic check: displacement yield datum must be > 0 (got 0); mu = response/yield is "
       "undefined for a non-positive yield"},
      {E{E::BadCapacity{"mu_a", -2.5}},
       "seismic check: capacity 'mu_a' must be a finite positive value (got -2.5) - the JRA Part V "
       "capacity is not built in; supply it explicitly (no default)"},
      {E{E::NonFiniteSample{"velocity", 17}},
       "seismic check: non-finite velocity sample at step 17 - a poisoned response cannot be "
       "checked"},
      {E{E::NotSettled{0.123456, 0.02}},
       "seismic check: residual displacement not settled - final speed is 0.123 of the peak (> "
       "tol 0.02); the history was truncated mid-oscillation, so the final offset is not the "
       "permanent residual (extend the history or relax tol)"},
      {E{E::NotSettled{1.0, 0.0}},
       "seismic check: residual displacement not settled - final speed is 1 of the peak (> tol 0); "
       "the history was truncated mid-oscillation, so the final offset is not the permanent "
       "residual (extend the history or relax tol)"},
      {E{E::LengthMismatch{3, 2}},
       "seismic check: displacement history (3) and velocity history (2) differ in length - "
       "they must be the paired output of one time integration"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(to_string(error), text);
  // Pins the length of the note, which the report rows further down quote as their citation.
  EXPECT_EQ(dyn::JRA_NOTE.size(), 205u);
}

TEST(SeismicCheck, ChecksInOrder) {
  using V = std::vector<double>;
  const auto Disp = dyn::Quantity::Displacement;
  const auto Curv = dyn::Quantity::Curvature;
  const std::string yield_zero =
      "seismic check: displacement yield datum must be > 0 (got 0); mu = response/yield is "
      "undefined for a non-positive yield";
  const std::string empty_disp =
      "seismic check: empty displacement history - not a time-history result (a per-step "
      "check needs at least one response step)";
  const auto capacity = [](const char* name, const char* value) {
    return std::string("seismic check: capacity '") + name +
           "' must be a finite positive value (got " + value +
           ") - the JRA Part V capacity is not built in; supply it explicitly (no default)";
  };
  const auto sample = [](const char* what, int step) {
    return "seismic check: non-finite " + std::string(what) + " sample at step " +
           std::to_string(step) + " - a poisoned response cannot be checked";
  };
  // The message is computed while the table is built, so here each row holds two plain strings.
  struct Row {
    const char* what;
    std::string got;
    std::string expected;
  };
  // Each call with several faults shows which one is reported. ductility_check judges the
  // capacity, then the yield, and the history after them. The settled residual goes through empty
  // displacement, lengths, tol, velocities and then the final displacement. Steps count from 0, so
  // the NaN in second place is step 1, and it is named before the infinity behind it.
  const std::vector<Row> rows = {
      {"yield before the empty history", error_of(dyn::ductility_demand(V{}, 0.0, Disp)),
       yield_zero},
      {"empty history", error_of(dyn::ductility_demand(V{}, 1.0, Disp)), empty_disp},
      {"capacity before the yield", error_of(dyn::ductility_check(V{}, 0.0, 0.0, Disp)),
       capacity("mu_a", "0")},
      {"capacity NaN", error_of(dyn::ductility_check(V{1.0}, 1.0, kNaN, Disp)),
       capacity("mu_a", "NaN")},
      {"first non-finite sample", error_of(dyn::ductility_demand(V{0, kNaN, kInf}, 1.0, Curv)),
       sample("curvature", 1)},
      {"delta_Ra", error_of(dyn::residual_displacement_check(V{}, 0.0)),
       capacity("delta_Ra", "0")},
      {"residual empty", error_of(dyn::residual_displacement_check(V{}, 0.5)), empty_disp},
      {"residual final sample", error_of(dyn::residual_displacement(V{0.0, kNaN})),
       sample("displacement", 1)},
      {"settled: empty disp first", error_of(dyn::residual_displacement_settled(V{}, V{}, -1.0)),
       empty_disp},
      {"settled: lengths before tol",
       error_of(dyn::residual_displacement_settled(V{0, 0, 0}, V{0, 0}, -1.0)),
       "seismic check: displacement history (3) and velocity history (2) differ in length - "
       "they must be the paired output of one time integration"},
      {"settled: tol", error_of(dyn::residual_displacement_settled(V{0}, V{0}, -0.1)),
       capacity("tol", "-0.1")},
      {"settled: velocities before the final displacement",
       error_of(dyn::residual_displacement_settled(V{0, kNaN}, V{kInf, 0}, 0.02)),
       sample("velocity", 0)},
      {"settled: final displacement",
       error_of(dyn::residual_displacement_settled(V{kNaN, 0, kNaN}, V{0, 1, 0}, 0.02)),
       sample("displacement", 2)},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
}

TEST(SeismicCheck, PeakScanAndVerdicts) {
  using V = std::vector<double>;
  // The peak is taken on absolute values, so -0.02 counts and mu = 0.02 / 0.01 = 2. The later 0.02
  // does not replace it.
  const auto d = *dyn::ductility_demand(V{0.0, -0.02, 0.015, 0.02}, 0.01, dyn::Quantity::Curvature);
  EXPECT_EQ(d.mu, 2.0);
  EXPECT_EQ(d.peak_abs, 0.02);
  EXPECT_EQ(d.peak_step, 1u);  // the first of two equal peaks
  // With no sample above zero the peak stays at step 0 and is still a valid result.
  const auto zeros = *dyn::ductility_demand(V{0.0, -0.0, 0.0}, 1.0, dyn::Quantity::Displacement);
  EXPECT_EQ(zeros.peak_abs, 0.0);
  EXPECT_EQ(zeros.peak_step, 0u);

  // 0.75, 0.25 and 3 are exact in binary, so mu equals the capacity exactly and the boundary
  // itself is tested.
  const auto equal = *dyn::ductility_check(V{0.0, 0.75}, 0.25, 3.0, dyn::Quantity::Displacement);
  EXPECT_EQ(equal.mu, 3.0);
  EXPECT_EQ(equal.margin, 0.0);
  EXPECT_EQ(equal.verdict, Verdict::Pass);  // equality passes
  const auto over = *dyn::ductility_check(V{0.0, 0.75}, 0.25, 2.5, dyn::Quantity::Displacement);
  EXPECT_EQ(over.verdict, Verdict::Fail);
  // margin = 1 - mu / mu_a = 1 - 3 / 2.5 = -0.2, so a failing check has a negative margin.
  EXPECT_NEAR(over.margin, -0.2, 1e-15);

  // The residual keeps its sign, while the margin uses its size: 1 - 0.25 / 0.5 = 0.5.
  const auto residual = *dyn::residual_displacement_check(V{kNaN, 0.0, -0.25}, 0.5);
  EXPECT_EQ(residual.residual, -0.25);  // earlier samples are not read
  EXPECT_EQ(residual.margin, 0.5);
  EXPECT_EQ(residual.verdict, Verdict::Pass);
  EXPECT_EQ(dyn::residual_displacement_check(V{0.6}, 0.5)->verdict, Verdict::Fail);

  // Settling: ratio 0.01 <= 0.02; a motionless history; tol -0 accepted; exactly at tol.
  EXPECT_EQ(*dyn::residual_displacement_settled(V{0, 0.01, 0.012}, V{0, 0.5, 0.005}, 0.02),
            0.012);
  // With no motion there is no peak speed to divide by, and the final displacement is returned
  // without a ratio. The NaN in front is not read.
  EXPECT_EQ(*dyn::residual_displacement_settled(V{kNaN, 0.3}, V{0, -0.0}, -0.0), 0.3);
  // The ratio uses absolute speeds, 0.5 / 2 = 0.25, and equality with tol counts as settled.
  EXPECT_EQ(*dyn::residual_displacement_settled(V{0, 0.1}, V{2.0, -0.5}, 0.25), 0.1);
  const auto unsettled = dyn::residual_displacement_settled(V{0, 0.01, 0.012}, V{0, 0.5, 0.05},
                                                            0.02);
  ASSERT_FALSE(unsettled);
  // The error carries the computed ratio, 0.05 / 0.5 = 0.1, and the tolerance it was held against.
  EXPECT_EQ(unsettled.error(),
            (dyn::SeismicCheckError{dyn::SeismicCheckError::NotSettled{0.1, 0.02}}));
}

TEST(SeismicCheck, ReportRows) {
  // The record is filled by hand, and its peak need not fit its mu: the rows must copy what they
  // are given.
  const dyn::DuctilityCheck check{2.46, 0.0123, 57, 3.0, 1.0 - 2.46 / 3.0, Verdict::Pass};
  const auto rows = dyn::ductility_check_rows(check, "pier P3");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].quantity, "mu (ductility demand)");
  EXPECT_EQ(rows[0].value, 2.46);
  EXPECT_EQ(rows[0].entity, "pier P3, peak |delta| = 0.0123 @ step 57");
  EXPECT_TRUE(rows[0].unit.empty());
  // The demand row carries neither citation nor verdict, and its margin stays 0. The judgement
  // sits on the capacity row alone.
  EXPECT_FALSE(rows[0].citation || rows[0].verdict);
  EXPECT_EQ(rows[0].margin, 0.0);
  EXPECT_EQ(rows[1].quantity, "mu_a (capacity)");
  EXPECT_EQ(rows[1].value, 3.0);
  EXPECT_EQ(rows[1].entity, "pier P3");
  EXPECT_EQ(rows[1].citation, std::string(dyn::JRA_NOTE));
  EXPECT_EQ(rows[1].verdict, Verdict::Pass);
  EXPECT_EQ(rows[1].margin, check.margin);

  // The peak through the table number text: 2 as "2.0", 1e-7 as "0.0"; an empty entity.
  dyn::DuctilityCheck failing{4.0, 2.0, 3, 2.0, -1.0, Verdict::Fail};
  EXPECT_EQ(dyn::ductility_check_rows(failing, "")[0].entity, ", peak |delta| = 2.0 @ step 3");
  EXPECT_EQ(dyn::ductility_check_rows(failing, "")[1].verdict, Verdict::Fail);
  failing.peak_abs = 1e-7;
  EXPECT_EQ(dyn::ductility_check_rows(failing, "P")[0].entity, "P, peak |delta| = 0.0 @ step 3");

  const dyn::ResidualCheck residual{-0.25, 0.5, 0.5, Verdict::Pass};
  const auto in_m = dyn::residual_check_rows(residual, "pier P3", "m");
  ASSERT_EQ(in_m.size(), 2u);
  EXPECT_EQ(in_m[0].quantity, "delta_R (residual displacement)");
  // The row shows the signed residual, so the direction of the offset is kept in the note.
  EXPECT_EQ(in_m[0].value, -0.25);
  EXPECT_FALSE(in_m[0].citation || in_m[0].verdict);
  EXPECT_EQ(in_m[1].quantity, "delta_Ra (allowable)");
  EXPECT_EQ(in_m[1].value, 0.5);
  EXPECT_EQ(in_m[1].citation, std::string(dyn::JRA_NOTE));
  EXPECT_EQ(in_m[1].margin, 0.5);
  for (const auto& row : in_m) EXPECT_EQ(row.unit, "m");
  for (const auto& row : in_m) EXPECT_EQ(row.entity, "pier P3");
  for (const auto& row : dyn::residual_check_rows(residual, "x", "")) EXPECT_TRUE(row.unit.empty());
}

}  // namespace
