/*
 * Turns elastic supports into spring terms between full DOFs, then sums these with the bar
 * matrices into a sparse matrix over the free equations. elastic_springs ignores locks.
 * assemble_stiffness applies them when it translates full DOFs to equation numbers, and passes the
 * remaining triplets on to sum_bar_matrices.
 */
#include "assembly/stiffness.hpp"

#include "assembly/bar_sum.hpp"
#include "model/model.hpp"
#include "model/support.hpp"

namespace welv_assembly {

std::vector<SpringTerm> elastic_springs(const welv_model::ValidatedModel& validated) {
  std::vector<SpringTerm> terms;
  const welv_model::Model& model = validated.model;
  for (std::size_t i = 0; i < model.supports.size(); ++i) {
    const welv_model::Support& s = model.supports[i];
    const auto* diag = std::get_if<welv_model::ElasticDiagSupport>(&s.kind);
    const auto* full = std::get_if<welv_model::ElasticFullSupport>(&s.kind);
    if (!diag && !full) continue;
    const std::size_t base = validated.supports[i] * kDofsPerNode;
    if (diag) {
      for (std::size_t c = 0; c < kDofsPerNode; ++c) {
        // An absent component makes no term, while a given zero is kept here and dropped only in
        // assemble_stiffness.
        if (diag->k[c]) terms.push_back(SpringTerm{base + c, base + c, *diag->k[c], i});
      }
      continue;
    }
    // The lower triangle is packed column by column: (0,0), (1,0), ..., (5,0), (1,1), ...
    double sym[6][6] = {};
    std::size_t t = 0;
    // The counter runs through 21 values: t = 5 is (5,0), t = 6 is (1,1) and t = 20 is (5,5).
    for (std::size_t c = 0; c < 6; ++c) {
      for (std::size_t r = c; r < 6; ++r) {
        sym[r][c] = full->k[t];
        sym[c][r] = full->k[t];
        ++t;
      }
    }
    for (std::size_t r = 0; r < 6; ++r) {
      for (std::size_t c = 0; c < 6; ++c) {
        if (sym[r][c] != 0.0) terms.push_back(SpringTerm{base + r, base + c, sym[r][c], i});
      }
    }
  }
  return terms;
}

std::expected<welv_solver::CscMatrix, AssemblyError> assemble_stiffness(
    std::span<const BarKinematics> bars, const DofMap& dofs, std::span<const SpringTerm> springs) {
  // Springs follow the bars; a zero spring or one touching a locked DOF adds nothing.
  std::vector<welv_solver::Triplet> spring_triplets;
  for (const SpringTerm& s : springs) {
    if (s.k == 0.0) continue;
    const auto& r = dofs.eq[s.row];
    const auto& c = dofs.eq[s.col];
    // A locked DOF has no row or column, so a coupling term goes even when only one of its ends is
    // locked.
    if (!r || !c) continue;
    spring_triplets.push_back(welv_solver::Triplet{*r, *c, s.k});
  }
  return sum_bar_matrices(
      bars, dofs, [&](std::size_t i) -> const welv_elements::Mat12& { return bars[i].k_global; },
      spring_triplets);
}

}  // namespace welv_assembly
