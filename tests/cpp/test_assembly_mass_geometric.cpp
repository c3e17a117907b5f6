// Consistent mass and geometric stiffness of bars, on the free equations.
#include <cmath>
#include <numbers>
#include <vector>

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include "assembly/geometric.hpp"
#include "assembly/mass.hpp"
#include "assembly/node_frames.hpp"
#include "assembled.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

using namespace asmtest;
using namespace welv_assembly;

namespace {

// The per-bar data of a model that need not be restrained (mass and geometry only).
struct Free {
  Model model;
  Index index;
  DofMap dofs;
  std::vector<NodeRotation> rotations;
  std::vector<BarKinematics> bars;
};

Free prepare(Model m) {
  Free f;
  f.model = std::move(m);
  // Validation asks for a restrained translation: a spring on the first node's dx, which locks
  // no DOF and enters neither the mass nor the geometric stiffness.
  f.model.supports.push_back(
      Support{f.model.nodes.front().id, {}, ElasticDiagSupport{{1.0}}, std::nullopt});
  f.index = must(f.model.build_index());
  const auto v = resolved(f.model);
  f.dofs = must(DofMap::build(v));
  f.rotations = node_rotations(v);
  f.bars = bar_kinematics(v, f.rotations);
  return f;
}

Model free_bar(double l) {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {l, 0, 0}}};
  m.bars = {bar(1, 1, 2)};
  return m;
}

}  // namespace

TEST(AssembleMass, FreeBarConsistentTerms) {
  const double l = 3.0;
  const double rho = 7850.0;
  Free f = prepare(free_bar(l));
  const Eigen::MatrixXd m = dense(must(assemble_mass(f.bars, f.dofs, f.rotations)));
  ASSERT_EQ(m.rows(), 12);
  const double ml = rho * kA * l;
  EXPECT_TRUE(close(m(0, 0), ml / 3));
  EXPECT_TRUE(close(m(6, 6), ml / 3));
  EXPECT_TRUE(close(m(0, 6), ml / 6));
  EXPECT_TRUE(close(m(6, 0), ml / 6));
  EXPECT_TRUE(close(m(1, 1), 156 * ml / 420));
  EXPECT_TRUE(close(m(2, 2), 156 * ml / 420));
  EXPECT_TRUE(close(m(1, 5), 22 * ml * l / 420));
  EXPECT_TRUE(close(m(2, 4), -22 * ml * l / 420));
  EXPECT_TRUE(close(m(5, 5), 4 * ml * l * l / 420 + rho * kIz * l / 3));
  EXPECT_TRUE(close(m(4, 4), 4 * ml * l * l / 420 + rho * kIy * l / 3));
  EXPECT_TRUE(close(m(3, 3), rho * (kIy + kIz) * l / 3)) << "torsion without ipol: iy + iz";
  EXPECT_TRUE(close(m(3, 9), rho * (kIy + kIz) * l / 6));
  // The total translational mass is the bar's mass in every direction.
  for (int d = 0; d < 3; ++d) {
    Eigen::VectorXd rigid = Eigen::VectorXd::Zero(12);
    rigid[d] = rigid[6 + d] = 1.0;
    EXPECT_TRUE(close(rigid.dot(m * rigid), ml)) << d;
  }

  Model with_ipol = free_bar(l);
  std::get<ConstantSection>(with_ipol.sections[0].kind).props.ipol = 1e-3;
  f = prepare(with_ipol);
  EXPECT_TRUE(close(dense(must(assemble_mass(f.bars, f.dofs, f.rotations)))(3, 3),
                    rho * 1e-3 * l / 3));

  Model weightless = free_bar(l);
  weightless.materials[0].rho.reset();
  weightless.supports = {blocked(1, {true, false, false, false, false, false})};
  f = prepare(weightless);
  const auto zero = must(assemble_mass(f.bars, f.dofs, f.rotations));
  EXPECT_EQ(zero.nnz(), 0u);
  EXPECT_EQ(dense(zero), Eigen::MatrixXd::Zero(11, 11));
}

// One cubic element of a cantilever: the lowest critical load of (K, KG) under a unit
// compression is 2.4859617 EI/L^2 (the exact Euler load is 2.4674011 EI/L^2).
TEST(AssembleGeometric, CantileverBucklingLoadOfOneElement) {
  const double l = 7.0;
  const Assembled a = assemble(cantilever(l, {0.0, 0.6, 0.8}));
  const GeometricField axial{{-1.0, -1.0}};
  const Eigen::MatrixXd kg = dense(must(assemble_geometric(a.bars, a.dofs, axial, a.rotations)));
  const Eigen::MatrixXd k = dense(a.k);
  // K is positive definite, KG only semi-definite: take the largest mu of KG phi = mu K phi.
  Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(kg, k);
  const double lambda = 1.0 / es.eigenvalues().maxCoeff();
  EXPECT_NEAR(lambda / (kE * kIy / (l * l)), 2.4859617, 5e-8);
  // Compression gives positive bending diagonal terms 6|N|/(5L) and 2|N|L/15 (local axes).
  const welv_elements::Frame& f = a.bars[0].beam.frame;
  const Eigen::Vector3d z = f.row(2).transpose();
  EXPECT_TRUE(close(z.dot(kg.topLeftCorner<3, 3>() * z), 6.0 / (5 * l)));
  const Eigen::Vector3d x = f.row(0).transpose();
  EXPECT_LT(std::abs(x.dot(kg.topLeftCorner<3, 3>() * x)), 1e-15) << "no axial term";
  EXPECT_LT(std::abs(x.dot(kg.bottomRightCorner<3, 3>() * x)), 1e-15) << "no torsion term";
  const Eigen::Vector3d y = f.row(1).transpose();
  EXPECT_TRUE(close(y.dot(kg.bottomRightCorner<3, 3>() * y), 2 * l / 15));
}

TEST(AssembleGeometric, SignsMergingAndZeros) {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {4, 0, 0}}, {3, {4, 3, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  Free f = prepare(m);
  const auto geometric = [&](const GeometricField& field) {
    return must(assemble_geometric(f.bars, f.dofs, field, f.rotations));
  };
  const auto kg_both = geometric({{5.0, 5.0}, {-2.0, -2.0}});
  const auto kg_1 = geometric({{5.0, 5.0}, {0.0, 0.0}});
  const auto kg_2 = geometric({{0.0, 0.0}, {-2.0, -2.0}});
  // Tension gives negative diagonal terms (the matrix is the initial stress with sign reversed).
  EXPECT_TRUE(close(dense(kg_1)(1, 1), -6 * 5.0 / (5 * 4.0)));
  // Shared equations of node 2 are merged into single entries holding the sum.
  EXPECT_LT(kg_both.nnz(), kg_1.nnz() + kg_2.nnz());
  EXPECT_EQ(dense(kg_both), dense(kg_1) + dense(kg_2));
  for (std::size_t c = 0; c < kg_both.ncols; ++c) {
    for (auto p = kg_both.col_ptr[c] + 1; p < kg_both.col_ptr[c + 1]; ++p) {
      EXPECT_LT(kg_both.row_idx[p - 1], kg_both.row_idx[p]);
    }
  }
  // No axial force, no entry.
  EXPECT_EQ(geometric({{0.0, 0.0}, {0.0, 0.0}}).nnz(), 0u);
}

// At a support with rot_alpha the mass and the geometric stiffness are in the support frame,
// like the stiffness: T^T M T on that node's equations.
TEST(AssembleMassGeometric, SupportFramesAreTheStiffnessFrames) {
  const double alpha = 0.6;
  Model plain = base_model();
  plain.nodes = {{1, {0, 0, 0}}, {2, {4, 1, 2}}};
  plain.bars = {bar(1, 1, 2)};
  Model rotated = plain;
  rotated.supports = {Support{2, {}, RigidSupport{}, alpha}};
  const Free p = prepare(plain);
  const Free r = prepare(rotated);
  Eigen::MatrixXd t = Eigen::MatrixXd::Identity(12, 12);
  t.block<6, 6>(6, 6) = welv_assembly::as_mat6(*r.rotations[1]);
  const GeometricField axial{{-3.0e5, -3.0e5}};
  const Eigen::MatrixXd m0 = dense(must(assemble_mass(p.bars, p.dofs, p.rotations)));
  const Eigen::MatrixXd m1 = dense(must(assemble_mass(r.bars, r.dofs, r.rotations)));
  EXPECT_LT((m1 - t.transpose() * m0 * t).cwiseAbs().maxCoeff(), 1e-12 * m0.cwiseAbs().maxCoeff());
  const Eigen::MatrixXd g0 = dense(must(assemble_geometric(p.bars, p.dofs, axial, p.rotations)));
  const Eigen::MatrixXd g1 = dense(must(assemble_geometric(r.bars, r.dofs, axial, r.rotations)));
  EXPECT_LT((g1 - t.transpose() * g0 * t).cwiseAbs().maxCoeff(), 1e-12 * g0.cwiseAbs().maxCoeff());
}

// A dense form too large for the memory is refused with an error, not an abort.
TEST(ToDense, RefusesWhatMemoryCannotHold) {
  welv_solver::CscMatrix huge;
  huge.nrows = huge.ncols = 1'000'000;
  huge.col_ptr.assign(1'000'001, 0);
  const auto r = to_dense(huge);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(to_string(r.error()).starts_with(
      "a dense 1000000 x 1000000 matrix needs 8e3 GB, more than the "))
      << to_string(r.error());
  // An empty matrix has an empty dense form.
  welv_solver::CscMatrix empty;
  empty.col_ptr = {0};
  EXPECT_EQ(must(to_dense(empty)).size(), 0);
  // An unpacked matrix: only the first col_count entries of a column are its entries.
  welv_solver::CscMatrix unpacked;
  unpacked.nrows = unpacked.ncols = 2;
  unpacked.col_ptr = {0, 2, 4};
  unpacked.row_idx = {0, 1, 1, 0};
  unpacked.values = {1.0, 99.0, 3.0, 99.0};
  unpacked.col_count = std::vector<std::uint64_t>{1, 1};
  EXPECT_EQ(must(to_dense(unpacked)), (Eigen::MatrixXd(2, 2) << 1.0, 0.0, 0.0, 3.0).finished());
}
