// The element interface: a linear beam through it, solved by the nonlinear system, is the linear
// solve; the catenary adapter's tangent is the derivative of its resisting forces.
#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "elements/catenary_element.hpp"
#include "elements/linear_element.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/ldlt.hpp"

using namespace asmtest;
using welv_analysis::nonlinear::NonlinearSystem;
using welv_elements::LinearBeamElement;

namespace {

// A bent 3-D frame fixed at two feet: two columns, a girder and a cantilever across it, loaded
// at its three free nodes by forces and moments along every axis.
Model bent_frame() {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {0, 0, 3}}, {3, {4, 0, 3}}, {4, {4, 0, 0}}, {5, {4, 3, 3.5}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3), bar(3, 4, 3), bar(4, 3, 5)};
  m.supports = {fixed(1), fixed(4)};
  m.load_cases = {LoadCase{{Load{NodalForce{2, 3e4, -1e4, -5e4, 2e3, 0, 0}},
                            Load{NodalForce{3, 0, 2e4, -8e4, 0, -4e3, 1e3}},
                            Load{NodalForce{5, -1e4, 5e3, -2e4, 1e3, 2e3, -3e3}}},
                           std::nullopt, 1}};
  return m;
}

TEST(ElementInterface, LinearBeamsSolvedByTheNonlinearSystemAreTheLinearSolve) {
  const Model m = bent_frame();
  using System = NonlinearSystem<LinearBeamElement>;
  const auto make = [](const welv_assembly::BarKinematics& b, const Model& model) {
    return LinearBeamElement{b.k_global, b.n1_pos, b.n2_pos, model.bars[b.bar_pos].id};
  };
  const System s = must(System::build(asmtest::resolved(m), make));

  // One Newton iteration from rest: r = f at u = 0, then u = K^-1 r.
  std::vector<double> u(s.n, 0.0);
  std::vector<double> full(s.n_full, 0.0);
  std::vector<double> r(s.n, 0.0);
  std::vector<LinearBeamElement::Eval> evals;
  ASSERT_TRUE(s.eval_all(u, full, evals));
  const auto start = s.residual(evals, s.f, full, r);
  ASSERT_GT(start.res, 0.0);
  welv_solver::CscMatrix k = s.pattern;
  s.tangent(evals, k);
  welv_analysis::PatternFactor factor;
  ASSERT_TRUE(welv_analysis::factorise(factor, k));
  Eigen::Map<Eigen::MatrixXd> rhs(r.data(), static_cast<Eigen::Index>(s.n), 1);
  welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, rhs);
  u = r;

  // The state it reaches is in equilibrium ...
  ASSERT_TRUE(s.eval_all(u, full, evals));
  const auto after = s.residual(evals, s.f, full, r);
  EXPECT_LE(after.res, 1e-12 * after.ref);

  // ... and is the linear solve's.
  const auto linear = welv_analysis::solve_static(asmtest::resolved(m));
  ASSERT_TRUE(linear);
  const auto& u_lin = linear->cases.front().u_full;
  double scale = 0.0;
  for (double v : u_lin) scale = std::max(scale, std::fabs(v));
  ASSERT_GT(scale, 0.0);
  for (std::size_t d = 0; d < s.n_full; ++d) {
    const auto& e = s.dofs.eq[d];
    EXPECT_NEAR(e ? u[*e] : 0.0, u_lin[d], 1e-12 * scale) << "full DOF " << d;
  }
}

TEST(ElementInterface, CatenaryTangentIsTheDerivativeOfItsResistingForces) {
  welv_elements::CatenaryElement cable;
  cable.node_i = 0;
  cable.node_j = 3;
  cable.cable_id = 7;
  cable.x_i = {0, 0, 10};
  cable.x_j = {40, 15, 2};
  cable.l0 = 44.0;
  cable.ea = 2e8;
  cable.w = 60.0;
  EXPECT_EQ(welv_elements::element_dof(cable, 4), 3 * 6 + 1);

  welv_elements::Vec6 u;
  u << 0.1, -0.2, 0.05, -0.3, 0.1, 0.2;
  const auto at = welv_elements::eval(cable, u);
  ASSERT_TRUE(at);
  // Resisting forces: the negated anchor forces; the cable's weight is their vertical sum.
  EXPECT_NEAR(at->f_global[2] + at->f_global[5], cable.w * cable.l0, 1e-9 * cable.w * cable.l0);
  const double h = 1e-5;
  for (int c = 0; c < 6; ++c) {
    welv_elements::Vec6 up = u, down = u;
    up[c] += h;
    down[c] -= h;
    const welv_elements::Vec6 diff =
        (welv_elements::eval(cable, up)->f_global - welv_elements::eval(cable, down)->f_global) /
        (2.0 * h);
    for (int r = 0; r < 6; ++r) {
      EXPECT_NEAR(at->k_t(r, c), diff[r], 1e-6 * at->k_t.cwiseAbs().maxCoeff()) << r << "," << c;
    }
  }

  // A chord that turns vertical is refused with the cable kernel's reason.
  welv_elements::Vec6 vertical = welv_elements::Vec6::Zero();
  vertical[3] = -40.0;
  vertical[4] = -15.0;
  const auto refused = welv_elements::eval(cable, vertical);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<welv_cable::CableError::VerticalChord>(refused.error().kind));
}

}  // namespace
