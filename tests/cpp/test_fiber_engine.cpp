// The fibre-section engine: the LU kit's singularity threshold, the parabola at any exponent, the
// fibre sums against a plain sum over the list, the section state determination against known
// planes, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fiber/engine.hpp"
#include "fiber/linalg.hpp"

namespace {

using namespace welv_fiber;
using engine::Fiber;
using engine::StrainPlane;

const engine::StateOptions kSection{400, 1e-12, 30, 1e-3};

TEST(FiberLinalg, PivotAtTheThresholdIsSingularAndTheSolveIsExact) {
  linalg::Mat<3> a;
  a << 1.0, 0.0, 0.0, 0.0, 1e-14, 0.0, 0.0, 0.0, 1.0;
  EXPECT_FALSE(linalg::lu_pp<3>(a));
  a(1, 1) = 2e-14;
  EXPECT_TRUE(linalg::lu_pp<3>(a));
  linalg::Mat<6> m;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) m(i, j) = 1.0 / (1.0 + i + j) + (i == j ? 1.0 : 0.0);
  }
  m.row(0).swap(m.row(5));  // pivoting needed
  const auto inv = linalg::inv_via_lu<6>(m);
  ASSERT_TRUE(inv);
  EXPECT_LT((m * *inv - linalg::Mat<6>::Identity()).cwiseAbs().maxCoeff(), 1e-13);
}

// The parabola's stress and tangent against the closed forms through the general power, for
// exponents taken by products (whole and half-whole), by the general power, and from the
// tension-softening law's compression branch.
TEST(FiberLaws, ParabolaAtEveryKindOfExponent) {
  constexpr double fcd = 2e7;
  constexpr double eps_c2 = 0.002;
  for (const double n : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 0.5, 1.4, 4.5}) {
    const ambient::AmbientLaw parabola = ambient::ParabolaRectangle{fcd, eps_c2, 0.0035, n};
    const ambient::AmbientLaw softening =
        ambient::TensionSoftening{fcd, eps_c2, 0.0035, n, 3e10, 3e6, 0.002};
    for (const ambient::AmbientLaw& law : {parabola, softening}) {
      for (const double eps : {-1e-9, -3e-4, -1e-3, -1.7e-3, -1.99e-3}) {
        const double u = 1.0 + eps / eps_c2;
        const double stress = -fcd * (1.0 - std::pow(u, n));
        const double tangent = fcd * n / eps_c2 * std::pow(u, n - 1.0);
        EXPECT_NEAR(ambient::stress(law, eps), stress, 1e-14 * fcd) << n << " " << eps;
        EXPECT_NEAR(ambient::tangent(law, eps), tangent, 1e-14 * fcd * n / eps_c2)
            << n << " " << eps;
      }
      EXPECT_EQ(ambient::stress(law, -0.003), -fcd);
      EXPECT_EQ(ambient::tangent(law, -0.003), 0.0);
    }
  }
  // The exponent 2 by products is the correctly rounded square.
  const ambient::AmbientLaw c30 = ambient::ParabolaRectangle{fcd, eps_c2, 0.0035, 2.0};
  const double u = 1.0 + -7.3e-4 / eps_c2;
  EXPECT_EQ(ambient::stress(c30, -7.3e-4), -fcd * (1.0 - u * u));
  EXPECT_EQ(ambient::tangent(c30, -7.3e-4), fcd * 2.0 / eps_c2 * u);
}

// The sums of a section whose laws alternate in runs of different lengths (a fibre's law is the
// one its index names), with cracked, crushed, yielded and zero-area fibres and a softening
// fibre at zero strain: exactly the plain sums over the list in order. A lone steel fibre whose
// products (k y) z and (k z) y round apart shows the tangent's (1, 2) and (2, 1) entries summed
// each as its own products round.
TEST(FiberEngine, SumsAreThePlainSumsOverTheListInOrder) {
  const std::vector<ambient::AmbientLaw> laws = {
      ambient::ParabolaRectangle{2e7, 0.002, 0.0035, 2.0}, ambient::Bilinear{2e11, 5e8, {}},
      ambient::TensionSoftening{2.5e7, 0.002, 0.0035, 1.5, 3e10, 3e6, 0.002},
      ambient::ParabolaRectangle{4e7, 0.0022, 0.003, 1.7}};
  std::vector<Fiber> mixed;
  const std::uint64_t pattern[] = {0, 0, 0, 1, 2, 2, 0, 3, 1, 1, 3, 3, 3, 2, 0, 1};
  for (int i = 0; i < 48; ++i) {
    const double a = 0.37 * i;
    const double area = i == 5 ? 0.0 : 1e-3 * (1.0 + 0.1 * (i % 7));
    mixed.push_back({0.3 * std::cos(a) * (1 + i % 3), 0.2 * std::sin(a), area, pattern[i % 16]});
  }
  mixed.push_back({0.0, 0.0, 2e-3, 2});  // at the origin: the strain eps0
  const std::vector<Fiber> lone = {{0.21, 0.17, 1e-3, 1}};
  for (const std::vector<Fiber>& fibers : {mixed, lone}) {
    for (const StrainPlane p : {StrainPlane{-1e-3, 4e-3, -3e-3}, StrainPlane{0.0, 1e-2, 7e-3},
                                StrainPlane{-2.5e-3, 1e-3, 2e-3}}) {
      engine::SectionResultants r;
      engine::Mat3 k = engine::Mat3::Zero();
      for (const Fiber& f : fibers) {
        const double eps = p.eps0 + p.theta_z * f.y + p.theta_y * f.z;
        const double s = ambient::stress(laws[f.law], eps) * f.area;
        r.n += s;
        r.mz += f.y * s;
        r.my += f.z * s;
        const double t = f.area * ambient::tangent(laws[f.law], eps);
        const double ty = t * f.y;
        const double tz = t * f.z;
        k.row(0) += Eigen::RowVector3d(t, ty, tz);
        k.row(1) += Eigen::RowVector3d(ty, ty * f.y, ty * f.z);
        k.row(2) += Eigen::RowVector3d(tz, tz * f.y, tz * f.z);
      }
      const auto [sums, tangent] = engine::tangent_resultants_raw(fibers, laws, p);
      const auto alone = engine::integrate(fibers, laws, p);
      for (const auto& got : {sums, alone}) {
        EXPECT_EQ(got.n, r.n);
        EXPECT_EQ(got.mz, r.mz);
        EXPECT_EQ(got.my, r.my);
      }
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(tangent(i, j), k(i, j)) << i << j;
      }
    }
  }
}

// A steel box of 4 fibres with a concrete core: the resultants of a known plane are solved back
// to it, from zero and from a warm start.
TEST(FiberEngine, SolveResultantsFindsThePlaneOfItsResultants) {
  const std::vector<ambient::AmbientLaw> laws = {
      ambient::Bilinear{2e11, 3.55e8, {}}, ambient::ParabolaRectangle{2e7, 0.002, 0.0035, 2}};
  std::vector<Fiber> fibers = {{0.1, 0.1, 0.0025, 0}, {-0.1, 0.1, 0.0025, 0},
                               {0.1, -0.1, 0.0025, 0}, {-0.1, -0.1, 0.0025, 0}};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) fibers.push_back({-0.08 + 0.04 * i, -0.08 + 0.04 * j, 0.0016, 1});
  }
  for (const StrainPlane p : {StrainPlane{-2e-4, 3e-3, -5e-3}, StrainPlane{1e-4, 0.0, 1.2e-2}}) {
    const auto target = engine::integrate(fibers, laws, p);
    for (const auto& warm :
         {std::optional<StrainPlane>{}, std::optional(StrainPlane{0, 0, 1e-3})}) {
      const auto st = engine::solve_resultants(fibers, laws, target, warm, kSection);
      ASSERT_TRUE(st) << engine::to_string(st.error());
      EXPECT_NEAR(st->resultants.n, target.n, 1e-12 * 1e6 + 1e-6);
      EXPECT_NEAR(st->resultants.mz, target.mz, 1e-12 * 1e5 + 1e-7);
      EXPECT_NEAR(st->resultants.my, target.my, 1e-12 * 1e5 + 1e-7);
      EXPECT_GT(st->iterations, 0U);
    }
  }
}

TEST(FiberEngine, RefusalsOfTheSectionSolve) {
  const std::vector<ambient::AmbientLaw> concrete = {
      ambient::ParabolaRectangle{2e7, 0.002, 0.0035, 2}};
  const std::vector<Fiber> one = {{0.0, 0.0, 0.1, 0}};
  auto text = [&](auto r) { return r ? std::string("ok") : engine::to_string(r.error()); };
  // One fibre at the origin cannot resist curvature.
  EXPECT_EQ(text(engine::solve_resultants(one, concrete, {}, std::nullopt, kSection)),
            "sup-tangent section matrix is singular: the fiber layout cannot resist one of "
            "(N, Mz, My) — spread the fibers in both y and z");
  // Fibres all on the y axis: no resistance to theta_y either.
  const std::vector<Fiber> line = {{-0.1, 0.0, 0.1, 0}, {0.1, 0.0, 0.1, 0}};
  EXPECT_EQ(text(engine::solve_resultants(line, concrete, {-1e5, 0, 0}, std::nullopt, kSection))
                .substr(0, 36),
            "sup-tangent section matrix is singul");
  auto opts = kSection;
  opts.max_backtracks = 0;
  EXPECT_EQ(text(engine::solve_resultants(one, concrete, {}, std::nullopt, opts)),
            "bad engine options: max_backtracks must be >= 1");
  EXPECT_EQ(text(engine::solve_resultants(one, concrete, {NAN, 0, 0}, std::nullopt, kSection)),
            "targets must be finite");
  // A compression beyond the squash load of a 3 x 3 grid: no plane reaches it, refused before
  // any iteration.
  std::vector<Fiber> grid;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) grid.push_back({-0.1 + 0.1 * i, -0.1 + 0.1 * j, 0.01, 0});
  }
  opts = kSection;
  opts.max_iterations = 50;
  EXPECT_EQ(text(engine::solve_resultants(grid, concrete, {-3e6, 0, 0}, std::nullopt, opts)),
            "strain plane unreachable: section state determination (beyond the section's reach) "
            "failed after 0 iterations");
}

}  // namespace
