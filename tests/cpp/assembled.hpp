// The assembly of a small model and a dense solve of its cases, for the tests that check the
// assembly itself.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "assembly/mass.hpp"
#include "assembly/stiffness.hpp"
#include "fixtures.hpp"
#include "model/index.hpp"
#include "model/model.hpp"
#include "model/validated.hpp"
#include "solver/csc_matrix.hpp"

namespace asmtest {

// Everything the assembly derives from one model.
struct Assembled {
  Model model;
  Index index;
  welv_assembly::DofMap dofs;
  std::vector<welv_assembly::NodeRotation> rotations;
  std::vector<welv_assembly::BarKinematics> bars;
  std::vector<welv_assembly::SpringTerm> springs;
  welv_solver::CscMatrix k;
};

// The bar records point into the model's section list, which moves with the record.
inline Assembled assemble(Model m) {
  Assembled a;
  a.model = std::move(m);
  const welv_model::ValidatedModel v = must(welv_model::validate(a.model));
  a.index = v.index;
  a.dofs = must(welv_assembly::DofMap::build(v));
  a.rotations = welv_assembly::node_rotations(v);
  a.bars = welv_assembly::bar_kinematics(v, a.rotations);
  a.springs = welv_assembly::elastic_springs(v);
  a.k = must(welv_assembly::assemble_stiffness(a.bars, a.dofs, a.springs));
  return a;
}

inline Eigen::MatrixXd dense(const welv_solver::CscMatrix& a) {
  return must(welv_assembly::to_dense(a));
}

inline welv_assembly::LoadVectors loads(const Assembled& a, const LoadCase& c) {
  return must(welv_assembly::assemble_loads(c, a.index, a.bars, a.dofs, a.rotations));
}

// Displacements of every full DOF (node frames): solved on the free equations, prescribed values
// (the last given) on the locked ones.
inline std::vector<double> solve(const Assembled& a, const welv_assembly::LoadVectors& lv) {
  const Eigen::MatrixXd k = dense(a.k);
  const Eigen::VectorXd rhs = Eigen::Map<const Eigen::VectorXd>(lv.rhs.data(), lv.rhs.size());
  const Eigen::VectorXd u = k.ldlt().solve(rhs);
  std::vector<double> full(a.dofs.eq.size(), 0.0);
  for (const auto& [d, v] : lv.prescribed) full[d] = v;
  for (std::size_t d = 0; d < full.size(); ++d) {
    if (a.dofs.eq[d]) full[d] = u[static_cast<Eigen::Index>(*a.dofs.eq[d])];
  }
  return full;
}

// solve() of the case of `l` (one_case).
std::vector<double> solve_case(const Assembled& a, std::vector<Load> l);

}  // namespace asmtest
