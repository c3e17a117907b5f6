// The hot steel tables against the data file they are generated from, and the law's anchors.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "fiber/steel_fire.hpp"

namespace {

using namespace welv_fiber::steel_fire;

// The columns of data/steel-fire-tables.csv, by name, read from the source tree.
std::map<std::string, std::vector<double>> read_table() {
  // Three parent steps climb from tests/cpp/test_steel_fire.cpp through cpp and tests to the
  // source root. A moved test file needs a different number of steps.
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                    "data" / "steel-fire-tables.csv";
  // A file that cannot be opened raises nothing here: the header reads as empty, the map comes
  // back empty, and the column count in the first test fails.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // With CRLF line ends, getline leaves the '\r' on the last header name, and a lookup by that
  // name would then miss. Data rows need no such trim because stod stops after the number.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> names;
  std::stringstream head(line);
  for (std::string n; std::getline(head, n, ',');) names.push_back(n);
  std::map<std::string, std::vector<double>> cols;
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::size_t i = 0;
    // A row with more cells than the header throws from at(), and a cell that is not a number
    // throws from stod.
    for (std::string v; std::getline(row, v, ','); ++i) cols[names.at(i)].push_back(std::stod(v));
  }
  return cols;
}

// Both helpers dereference the factory's result unchecked, so they may only be given arguments the
// factory accepts. QuenchedTempered, for one, yields no value from prestressing().
SteelFireMaterial rebar(RebarClass c) { return *reinforcing(200e9, 500e6, c); }
SteelFireMaterial strand(PrestressClass c) { return *prestressing(195e9, 1860e6, 0.9, c); }

// What the engine gives for each column at θ.
const std::map<std::string, std::function<double(double)>>& engine_columns() {
  // Built on the first call and then shared by reference. The keys must match the header names
  // exactly, since the test looks each one up with at().
  static const std::map<std::string, std::function<double(double)>> m = {
      {"structural_k_y", [](double t) { return carbon_reduction_factors(t).k_strength; }},
      {"structural_k_p", [](double t) { return carbon_reduction_factors(t).k_proportional; }},
      {"structural_k_E", [](double t) { return carbon_reduction_factors(t).k_e; }},
      {"reinforcing_N_f_sy_hot_rolled",
       [](double t) { return rebar_reduction_factors(RebarClass::HotRolled, t).k_strength; }},
      {"reinforcing_N_f_sy_cold_worked",
       [](double t) { return rebar_reduction_factors(RebarClass::ColdWorked, t).k_strength; }},
      {"reinforcing_N_f_sp_hot_rolled",
       [](double t) { return rebar_reduction_factors(RebarClass::HotRolled, t).k_proportional; }},
      {"reinforcing_N_f_sp_cold_worked",
       [](double t) {
         return rebar_reduction_factors(RebarClass::ColdWorked, t).k_proportional;
       }},
      {"reinforcing_N_E_s_hot_rolled",
       [](double t) { return rebar_reduction_factors(RebarClass::HotRolled, t).k_e; }},
      {"reinforcing_N_E_s_cold_worked",
       [](double t) { return rebar_reduction_factors(RebarClass::ColdWorked, t).k_e; }},
      {"reinforcing_X_f_sy",
       [](double t) { return rebar(RebarClass::ClassX).reduction_factors(t).k_strength; }},
      {"reinforcing_X_f_sp",
       [](double t) { return rebar(RebarClass::ClassX).reduction_factors(t).k_proportional; }},
      {"reinforcing_X_E_s",
       [](double t) { return rebar(RebarClass::ClassX).reduction_factors(t).k_e; }},
      {"prestressing_beta_fpk_cw_class_A",
       [](double t) {
         return strand(PrestressClass::ColdWorkedA).reduction_factors(t).k_strength;
       }},
      {"prestressing_beta_fpk_cw_class_B",
       [](double t) {
         return strand(PrestressClass::ColdWorkedB).reduction_factors(t).k_strength;
       }},
      {"prestressing_f_pp_cw",
       [](double t) {
         // The column name carries no class letter. This one is read through class A and the
         // modulus through class B.
         return prestress_reduction_factors(PrestressClass::ColdWorkedA, t).k_proportional;
       }},
      {"prestressing_E_p_cw",
       [](double t) { return prestress_reduction_factors(PrestressClass::ColdWorkedB, t).k_e; }},
      {"prestressing_eps_pt",
       [](double t) { return strand(PrestressClass::ColdWorkedA).hot_params(t).eps_t; }},
      {"prestressing_eps_pu",
       [](double t) { return strand(PrestressClass::ColdWorkedB).hot_params(t).eps_u; }},
  };
  return m;
}

TEST(SteelFire, EveryColumnReadsTheDataFile) {
  const auto cols = read_table();
  // The count catches a column in the file that has no entry in the map; cols.at(name) below
  // catches the reverse.
  ASSERT_EQ(cols.size(), engine_columns().size() + 1);  // and theta_c
  const std::vector<double>& grid = cols.at("theta_c");
  for (const auto& [name, f] : engine_columns()) {
    const std::vector<double>& v = cols.at(name);
    // Two grid points inside the table, and the middle of a segment between them.
    for (std::size_t i : {4u, 7u}) {
      EXPECT_DOUBLE_EQ(f(grid[i]), v[i]) << name << " at " << grid[i];
    }
    // The plain mean is the right expectation only while grid points 6 and 7 lie equally far
    // either side of 650.
    EXPECT_DOUBLE_EQ(f(650.0), (v[6] + v[7]) / 2.0) << name;
    // Below 20 °C and above 1200 °C the end values hold.
    EXPECT_EQ(f(-50.0), v.front()) << name;
    EXPECT_EQ(f(1500.0), v.back()) << name;
  }
}

TEST(SteelFire, Anchors) {
  const ReductionFactors k500 = carbon_reduction_factors(500.0);
  EXPECT_EQ(k500.k_strength, 0.78);
  EXPECT_EQ(k500.k_proportional, 0.36);
  EXPECT_EQ(k500.k_e, 0.60);
  // Halfway between 1.0 at 400 °C and 0.78 at 500 °C: (1.0 + 0.78) / 2 = 0.89.
  EXPECT_DOUBLE_EQ(carbon_reduction_factors(450.0).k_strength, 0.89);
  for (double t : {20.0, 0.0, -300.0}) {
    const ReductionFactors k = carbon_reduction_factors(t);
    // For factors no greater than 1, a product of exactly 1 means that each one is 1.
    EXPECT_EQ(k.k_strength * k.k_proportional * k.k_e, 1.0);
  }
  // Zero at 1200 °C for every table, from 1000 °C for prestressing steel.
  for (RebarClass c : {RebarClass::HotRolled, RebarClass::ColdWorked, RebarClass::ClassX}) {
    const ReductionFactors k = rebar_reduction_factors(c, 1200.0);
    // For factors that are not negative, a zero sum means that each one is zero.
    EXPECT_EQ(k.k_strength + k.k_proportional + k.k_e, 0.0);
  }
  for (PrestressClass c : {PrestressClass::ColdWorkedA, PrestressClass::ColdWorkedB}) {
    const ReductionFactors k = prestress_reduction_factors(c, 1000.0);
    EXPECT_EQ(k.k_strength + k.k_proportional + k.k_e, 0.0);
    // 650 °C falls between grid points, so the strain limits are interpolated too. Both classes
    // must give the same ones.
    const HotParams p = strand(c).hot_params(650.0);
    EXPECT_DOUBLE_EQ(p.eps_t, 0.0725);
    EXPECT_DOUBLE_EQ(p.eps_u, 0.1225);
    EXPECT_DOUBLE_EQ(strand(c).hot_params(20.0).eps_t, 0.05);
    EXPECT_DOUBLE_EQ(strand(c).hot_params(1200.0).eps_u, 0.15);
  }
  const ReductionFactors k1200 = carbon_reduction_factors(1200.0);
  EXPECT_EQ(k1200.k_strength + k1200.k_proportional + k1200.k_e, 0.0);
}

TEST(SteelFire, HotParametersOfTheEllipse) {
  const SteelFireMaterial s = *structural(210e9, 355e6);
  const HotParams p = s.hot_params(500.0);
  // f_p / E at 500 °C: 0.36 · 355e6 / (0.60 · 210e9) = 127.8e6 / 126e9 = 1.0142857e-3.
  EXPECT_NEAR(p.eps_p, 1.0142857e-3, 1e-10);
  EXPECT_NEAR(p.a, 0.019027796, 1e-9);
  // b and c are stresses in Pa, so dividing by the expected value makes the tolerance relative.
  EXPECT_NEAR(p.b / 1.5971643e8, 1.0, 1e-7);
  // With d = f_y - f_p = 149.1e6 and w = 0.02 - eps_p, c = d² / (w · 126e9 - 2d), about 2.2231e16
  // / 2.0940e9.
  EXPECT_NEAR(p.c / 1.0616433e7, 1.0, 1e-7);
  // The ellipse meets the linear branch and the plateau with their values and slopes.
  EXPECT_NEAR(s.stress(500.0, p.eps_p * (1 + 1e-12)) / p.f_p, 1.0, 1e-9);
  EXPECT_NEAR(s.stress(500.0, 0.02 - 1e-12) / p.f_y, 1.0, 1e-9);
  EXPECT_NEAR(s.tangent(500.0, p.eps_p * (1 + 1e-9)) / p.e_theta, 1.0, 1e-4);
  // At 20 °C the law is elastic-perfectly plastic: no ellipse.
  const HotParams cold = s.hot_params(20.0);
  // All factors are 1 here, so f_p equals f_y; their zero difference makes c, and with it b,
  // exactly zero.
  EXPECT_EQ(cold.c, 0.0);
  EXPECT_EQ(cold.b, 0.0);
  // Yield strain is 355e6 / 210e9, about 0.0017, so a strain of 0.01 lies well on the plateau.
  EXPECT_EQ(s.stress(20.0, 0.01), 355e6);
  // Where the modulus vanishes the ellipse goes with it.
  const HotParams hot = s.hot_params(1200.0);
  // f_p and the modulus are both zero here, so their quotient would be NaN. eps_p takes the strain
  // where the plateau starts instead.
  EXPECT_EQ(hot.eps_p, 0.02);
  EXPECT_EQ(hot.a + hot.b + hot.c, 0.0);
}

TEST(SteelFire, NanTemperatureReadsNothing) {
  // NaN compares false with every bound, so range checks alone would not stop it. It must come out
  // as NaN, not as a plausible table value.
  const double nan = std::nan("");
  const SteelFireMaterial s = *structural(210e9, 355e6);
  const ReductionFactors k = s.reduction_factors(nan);
  EXPECT_TRUE(std::isnan(k.k_strength) && std::isnan(k.k_proportional) && std::isnan(k.k_e));
  EXPECT_TRUE(std::isnan(s.hot_params(nan).eps_t));
  EXPECT_TRUE(std::isnan(s.stress(nan, 0.001)));
  EXPECT_TRUE(std::isnan(s.tangent(nan, 0.001)));
  EXPECT_TRUE(std::isnan(s.thermal_strain(nan)));
  EXPECT_TRUE(std::isnan(strand(PrestressClass::ColdWorkedA).hot_params(nan).eps_u));
}

TEST(SteelFire, QuenchedTemperedIsNeverMade) {
  const auto m = prestressing(195e9, 1860e6, 1.0, PrestressClass::QuenchedTempered);
  // ASSERT rather than EXPECT, because error() may be read only when there is no value.
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(to_string(m.error()),
            "prestressing steel kind 'qt' (quenched and tempered): its elevated-temperature "
            "reduction factors are not available in this build");
}

}  // namespace
