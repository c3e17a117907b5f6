// The consistent line-mass block of uniform laws against the element mass used by the modal
// and time-history analyses: two builders of one matrix must agree.
#include <cmath>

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

}  // namespace
