// The consistent line-mass block of uniform laws against the element mass used by the modal
// and time-history analyses: two builders of one matrix must agree. The check of a 6 x 6 nodal
// block given as it is: what it refuses, by entry, and what rounding it lets through.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/dynamics/mass_damping.hpp"
#include "elements/beam.hpp"

namespace {

namespace dyn = welv_analysis::dynamics;

dyn::LineMassLaw uniform(double p) { return {dyn::LineMassLaw::Kind::Uniform, p, 0.0, 0.0}; }

TEST(MassBlocks, UniformLawsGiveTheElementMassOfABarAlongX) {
  welv_elements::Beam beam;
  beam.length = 3.5;
  beam.rho = 7850.0;
  beam.sx = 0.02;
  beam.iy = 3e-4;
  beam.iz = 1e-4;
  beam.ipol = 2e-4;
  const welv_elements::Mat12 want = welv_elements::beam_mass(beam);
  const dyn::Block12 got = dyn::consistent_line_mass_block(
      uniform(beam.rho * beam.sx), uniform(beam.rho * beam.ipol), uniform(beam.rho * beam.iy),
      uniform(beam.rho * beam.iz), beam.length);
  for (int i = 0; i < 12; ++i) {
    for (int k = 0; k < 12; ++k) {
      const double w = want(i, k);
      EXPECT_NEAR(got[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], w,
                  1e-12 * std::max(1.0, std::abs(w)))
          << i << ", " << k;
    }
  }
}

TEST(MassBlocks, HermiteBlockOfALinearLawIntegratesExactly) {
  // Density 1 -> 3 over l = 2: the (translation, translation) term at the origin is
  // integral of (1 + 2 xi) (1 - 3 xi^2 + 2 xi^3)^2 l dxi = l (13/35 + 2 * 3/35) = 38/35.
  dyn::Block12 b{};
  dyn::add_hermite_block(b, {1, 5, 7, 11}, {dyn::LineMassLaw::Kind::Linear, 1.0, 3.0, 0.0}, 2.0,
                         1.0);
  EXPECT_NEAR(b[1][1], 38.0 / 35.0, 1e-14);
  EXPECT_EQ(b[1][5], b[5][1]);
}

// A point mass of 1000 held 1.2 m above its node, with inertias of 10 about its centroid.
dyn::Block6 held_mass() {
  return *dyn::eccentric_point_mass(1000.0, {0.0, 0.0, 1.2}, {10.0, 10.0, 10.0});
}

// Masses of 1000 and inertias of 10, nothing coupled.
dyn::Block6 diagonal() {
  dyn::Block6 b{};
  for (std::size_t i = 0; i < 6; ++i) b[i][i] = i < 3 ? 1000.0 : 10.0;
  return b;
}

std::string verdict(const dyn::Block6& b) {
  const auto r = dyn::checked_mass_block(b);
  return r ? "ok" : dyn::to_string(r.error());
}

TEST(MassBlocks, ABlockThatIsNoNodalMassIsRefusedByItsEntry) {
  struct Row {
    const char* what;
    std::function<dyn::Block6()> block;
    std::string expected;  // "ok" or the exact text
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto edited = [](dyn::Block6 b, auto edit) {
    edit(b);
    return b;
  };
  const std::vector<Row> rows = {
      {"a NaN coupling", [&] { return edited(held_mass(), [&](auto& b) { b[2][4] = nan; }); },
       "entry [2][4] (dz, ry) is NaN: the entries of a mass block are finite"},
      {"a negative inertia",
       [&] { return edited(diagonal(), [](auto& b) { b[3][3] = -10.0; }); },
       "entry [3][3] (rx, rx) is -10: a mass or an inertia is >= 0"},
      {"a coupling above the diagonal only",
       [&] { return edited(diagonal(), [](auto& b) { b[2][4] = 50.0; }); },
       "entry [4][2] (ry, dz) is 0 but entry [2][4] (dz, ry) is 50: a mass block is symmetric"},
      {"a coupling below the diagonal only",
       [&] { return edited(diagonal(), [](auto& b) { b[4][2] = 50.0; }); },
       "entry [4][2] (ry, dz) is 50 but entry [2][4] (dz, ry) is 0: a mass block is symmetric"},
      {"a sign slipped on one side",
       [&] { return edited(held_mass(), [](auto& b) { b[4][0] = -b[4][0]; }); },
       "entry [4][0] (ry, dx) is -1200 but entry [0][4] (dx, ry) is 1200: a mass block is "
       "symmetric"},
      {"a coupling beyond its masses, sqrt(1000 * 10) = 100",
       [&] { return edited(diagonal(), [](auto& b) { b[4][2] = b[2][4] = 150.0; }); },
       "entry [4][2] (ry, dz) is 150, beyond the root 100 of [4][4] times [2][2]: the block is "
       "not positive semi-definite (a coupling of two DOFs is at most the root of the product "
       "of their masses)"},
      {"a coupling on a DOF without mass",
       [&] {
         return edited(diagonal(), [](auto& b) {
           b[5][5] = 0.0;
           b[5][1] = b[1][5] = 0.5;
         });
       },
       "entry [5][1] (rz, dy) is 0.5, beyond the root 0 of [5][5] times [1][1]: the block is "
       "not positive semi-definite (a coupling of two DOFs is at most the root of the product "
       "of their masses)"},
      // Every pair within its masses, the three translations together not: scaled to a unit
      // diagonal, (1, -1, -1) has the eigenvalue 1 - 0.9 - 0.9.
      {"three couplings each within their masses",
       [&] {
         return edited(diagonal(), [](auto& b) {
           b[1][0] = b[0][1] = 900.0;
           b[2][0] = b[0][2] = 900.0;
           b[2][1] = b[1][2] = -900.0;
         });
       },
       "rows [0] to [2] (dx to dz) are not positive semi-definite together (scaled to a unit "
       "diagonal, their smallest eigenvalue is -0.8): a motion of the node would have a negative "
       "kinetic energy"},
      // Accepted: a point mass without inertia (semi-definite, its rotations only coupling), the
      // same in t and mm (its rotational terms a million times its translational ones), a
      // coupling exactly at its masses, and a block symmetric but for rounding.
      {"a point mass without inertia",
       [] { return *dyn::eccentric_point_mass(1000.0, {0.3, -0.4, 1.2}, {0, 0, 0}); }, "ok"},
      {"the same in t and mm",
       [] { return *dyn::eccentric_point_mass(1.0, {300.0, -400.0, 1200.0}, {0, 0, 0}); }, "ok"},
      {"a coupling at its masses",
       [&] { return edited(diagonal(), [](auto& b) { b[4][2] = b[2][4] = 100.0; }); }, "ok"},
      {"rounding",
       [&] { return edited(held_mass(), [](auto& b) { b[4][0] *= 1.0 + 1e-13; }); }, "ok"},
  };
  for (const Row& row : rows) EXPECT_EQ(verdict(row.block()), row.expected) << row.what;
}

TEST(MassBlocks, ABlockSymmetricToRoundingIsTakenAsTheMeanOfItsTriangles) {
  dyn::Block6 b = held_mass();
  const double given = b[4][0];
  b[4][0] = given * (1.0 + 4e-14);
  const auto r = dyn::checked_mass_block(b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[4][0], (*r)[0][4]);
  EXPECT_NEAR((*r)[4][0], given, 4e-14 * std::abs(given));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*r)[i][i], b[i][i]);
}

}  // namespace
