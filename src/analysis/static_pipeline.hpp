// The linear static pipeline: the factored stiffness of one validated model, reused for any number
// of load vectors.
//
// Building a pipeline numbers the DOFs, builds the bar kinematics and the support springs,
// assembles the free-DOF stiffness and factors it once. Solving a list of load cases assembles
// their loads in parallel, solves every case in one multi-column solve, checks each case's
// residual (one refinement step allowed) and recovers displacements, reactions and bar forces.
// Nothing is cached between analyses: each builds its own pipeline and drops it at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/analysis_error.hpp"
#include "analysis/solved_case.hpp"
#include "analysis/static_results.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "assembly/stiffness.hpp"
#include "elements/types.hpp"
#include "model/index.hpp"
#include "model/model.hpp"
#include "solver/cholesky.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis {

// A prescribed support displacement: full DOF index and value (in the node's DOF frame).
using Prescribed = std::pair<std::size_t, double>;

// The assembled loads of a list of load cases: entry j of every list belongs to case j.
struct CaseLoads {
  // Full load vector per case (6 per node, global axes): nodal loads plus the equivalent nodal
  // loads of the bar loads.
  std::vector<std::vector<double>> full;
  // Free right-hand side per case, after the support-spring fold of prescribed displacements
  // (released once solved: recovery does not read it).
  std::vector<std::vector<double>> rhs;
  // Per case, the fixed-end vectors of its loaded bars (LoadVectors::fixed_end).
  std::vector<std::vector<welv_assembly::BarFixedEnd>> fixed_end;
  // Per case, the prescribed support displacements in assembly order.
  std::vector<std::vector<Prescribed>> prescribed;
};

struct StaticPipeline {
  welv_model::Index index;
  welv_assembly::DofMap dofs;
  std::vector<welv_assembly::NodeRotation> rotations;  // one per node position
  std::vector<welv_assembly::BarKinematics> bars;      // model bar order
  std::vector<welv_assembly::SpringTerm> springs;
  welv_solver::CscMatrix k_free;  // n_free x n_free, both triangles stored
  welv_solver::CholeskyFactor factor;

  // Builds the pipeline of a model that validation has accepted, from the index validation
  // returned. Refuses a model with cable elements before assembling anything
  // (CableRegimeReject); DOF map, kinematics, springs and stiffness failures are Assembly, a
  // failed factorisation is Solve.
  [[nodiscard]] static std::expected<StaticPipeline, AnalysisError> build_prevalidated(
      const welv_model::Model& model, welv_model::Index index);

  // Solves `cases` (any list of cases of this model) and returns one result per case in list
  // order, with the node positions of `model`.
  [[nodiscard]] std::expected<StaticResults, AnalysisError> solve_cases(
      const welv_model::Model& model, std::span<const welv_model::LoadCase> cases) const;
  // The same, returning the bare list of case results.
  [[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> solve_cases_prepared(
      const welv_model::Model& model, std::span<const welv_model::LoadCase> cases) const;

  // Solves one free right-hand side per case (at most n_free entries each) in one batched solve
  // and passes the block through the residual gate. The block has max(cases, 1) columns; `cases`
  // supplies the ids named in messages.
  [[nodiscard]] std::expected<Eigen::MatrixXd, AnalysisError> solve_gated(
      std::span<const welv_model::LoadCase> cases,
      std::span<const std::vector<double>> rhs_list) const;
  // Checks the relative residual of every column (accepted at 1e-4 or below, one refinement step
  // otherwise) and replaces the columns it refines. Every case is evaluated; the first failing
  // case in case order is reported.
  [[nodiscard]] std::expected<void, AnalysisError> residual_gate(
      std::span<const welv_model::LoadCase> cases, std::span<const std::vector<double>> rhs_list,
      Eigen::MatrixXd& solution_block) const;

  // The one-case path: loads, gated free solution and full displacements of one case; reactions
  // and bar forces are left to `recover_case_result`.
  [[nodiscard]] std::expected<SolvedCase, AnalysisError> solve_case(
      const welv_model::LoadCase& load_case) const;

  // Records for `count` cases of this pipeline with every value zero: 6 displacements and 6
  // reactions per node, one BarForces per bar. Laid out ahead of recovery (while the calling
  // thread solves, say), the gigabytes of a large batch are already mapped when recovery writes.
  [[nodiscard]] std::vector<CaseResult> blank_results(std::size_t count) const;

  // One result per case, in case order, from the solved block (column j = case j). Record j of
  // `blank` is written over when `blank` has one record per case and that record has this
  // pipeline's shapes (as blank_results gives them); new records are made otherwise. Fails on
  // the first case, in case order, whose displacements or reactions are not finite.
  [[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
      const welv_model::Model& model, std::span<const welv_model::LoadCase> cases,
      const Eigen::MatrixXd& solution_block, const CaseLoads& loads,
      std::vector<CaseResult> blank = {}) const;
  // The result of a case solved on the one-case path (its displacements are recomputed the same
  // way from the free solution).
  [[nodiscard]] std::expected<CaseResult, AnalysisError> recover_case_result(
      const welv_model::Model& model, const welv_model::LoadCase& load_case,
      const SolvedCase& solved) const;

  // Node id -> position over `nodes` (a repeated id keeps its later position).
  [[nodiscard]] static std::unordered_map<std::int64_t, std::size_t> node_index(
      std::span<const welv_model::Node> nodes);
};

// The linear static analysis of a whole model: validate, build the pipeline, solve every load
// case of the model. One result per load case, in model order.
[[nodiscard]] std::expected<StaticResults, AnalysisError> solve_static(
    const welv_model::Model& model);

// The free right-hand sides as the columns of one block of n_free rows and max(|rhs_list|, 1)
// columns, each right-hand side padded with zeros (extra entries ignored); filled in parallel.
[[nodiscard]] Eigen::MatrixXd rhs_block(std::size_t n_free,
                                        std::span<const std::vector<double>> rhs_list);

// y = k x for a compressed-column matrix (x has at least k.ncols entries; y is resized to
// k.nrows and overwritten). Columns whose x value is exactly zero are skipped; with both
// triangles stored this is the full product.
void sparse_matvec(const welv_solver::CscMatrix& k, std::span<const double> x,
                   std::vector<double>& y);

// Subtracts the elastic-support coupling of prescribed displacements from a free right-hand side:
// rhs[eq(row)] -= k * value for every spring term whose row is free and whose column is
// prescribed. When a DOF is prescribed more than once, the last value counts, as in load
// assembly and in the displacements.
void fold_spring_kfp_into(std::span<const welv_assembly::SpringTerm> springs,
                          std::span<const std::optional<std::size_t>> eq,
                          std::span<const Prescribed> prescribed, std::span<double> rhs);

}  // namespace welv_analysis
