// The linear static pipeline: the factored stiffness of one validated model, reused for any number
// of load vectors.
//
// Building a pipeline resolves the model's references, builds the structure (DOF map, support
// frames, bar elements, support springs), assembles the free-DOF stiffness and factors it once.
// Solving a list of load cases assembles their loads in parallel, solves the cases in blocks of
// columns side by side on the one factor, passes each case through the residual gate (its
// backward error in the scales of the stiffness's diagonal; refined where that is above its
// tolerance, or where the factor's probe found plain solves keeping fewer than ten digits) and
// recovers displacements, reactions and bar forces (recovery.hpp). Drivers built on
// a pipeline change right-hand sides (pseudo-loads) or stiffness values on its fixed pattern and
// refactor on its symbolic analysis; they never rebuild a model. Nothing is cached between
// analyses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/case_records.hpp"
#include "analysis/static/factor_verdict.hpp"
#include "analysis/static/residual_gate.hpp"
#include "analysis/static/solved_case.hpp"
#include "analysis/static/static_results.hpp"
#include "assembly/loads.hpp"
#include "assembly/structure.hpp"
#include "model/validated.hpp"
#include "solver/cholesky.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis {

// What the results of a pipeline recover their reactions and bar records from
// (analysis/static/case_state.hpp).
struct RecoveryBasis;

// A prescribed support displacement: full DOF index and value (in the node's DOF frame).
using Prescribed = std::pair<std::size_t, double>;

using welv_assembly::NodalLoads;
using welv_assembly::add_nodal_load;
using welv_assembly::nodal_load_at;
using welv_assembly::nodal_loads_of;

// The assembled loads of a list of load cases: entry j of every list belongs to case j. Its
// special members are in static_pipeline.cpp, where the bar loads it holds are defined.
struct CaseLoads {
  CaseLoads();
  CaseLoads(const CaseLoads&);
  CaseLoads(CaseLoads&&) noexcept;
  CaseLoads& operator=(const CaseLoads&);
  CaseLoads& operator=(CaseLoads&&) noexcept;
  ~CaseLoads();

  // Full load vector per case: nodal loads plus the equivalent nodal loads of the bar loads.
  std::vector<NodalLoads> full;
  // Free right-hand side per case, after the support-spring fold of prescribed displacements
  // (released once solved: recovery does not read it).
  std::vector<std::vector<double>> rhs;
  // Per case, the span loads of its loaded bars (LoadVectors::bar_loads).
  std::vector<std::vector<welv_assembly::BarLoad>> bar_loads;
  // Per case, the prescribed support displacements in assembly order.
  std::vector<std::vector<Prescribed>> prescribed;
};

struct StaticPipeline {
  welv_model::ValidatedModel model;
  welv_assembly::Structure structure;
  welv_solver::CscMatrix k_free;  // n_free x n_free, both triangles stored
  welv_solver::SparseFactor factor;
  // The bar elements the results of this pipeline recover their reactions and bar records
  // from, shared with them (recovery_basis).
  std::shared_ptr<const RecoveryBasis> basis;
  // k_free is the linear stiffness of `structure` as assembled, unchanged, and `factor` its
  // factor: the gate may then refine its answers against residuals computed bar by bar
  // (assembly/element_residual.hpp). Set by the builders that keep it so.
  bool stiffness_of_structure = false;

  // Builds the pipeline of a validated model (validate_model, model_check.hpp). Refuses a model
  // with cable elements before assembling anything (CableRegimeReject); DOF map and stiffness
  // failures are Assembly, a failed factorisation is Solve.
  [[nodiscard]] static std::expected<StaticPipeline, AnalysisError> build_prevalidated(
      welv_model::ValidatedModel model);

  // Solves `cases` (cases of this pipeline's model; each is validated against it first) and
  // returns one result per case in list order.
  [[nodiscard]] std::expected<StaticResults, AnalysisError> solve_cases(
      std::span<const welv_model::LoadCase> cases) const;
  // The same, returning the bare list of case results.
  [[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> solve_cases_prepared(
      std::span<const welv_model::LoadCase> cases) const;

  // Solves one free right-hand side per case (at most n_free entries each) in blocks of
  // kSolveBlockColumns columns side by side and passes the block through the residual gate. The
  // block has max(cases, 1) columns; `cases` supplies the ids named in messages.
  [[nodiscard]] std::expected<Eigen::MatrixXd, AnalysisError> solve_gated(
      std::span<const welv_model::LoadCase> cases,
      std::span<const std::vector<double>> rhs_list) const;

  // The one-case path: loads, gated free solution and full displacements of one validated case;
  // reactions and bar forces are left to `recover_case_result`.
  [[nodiscard]] std::expected<SolvedCase, AnalysisError> solve_case(
      const welv_model::LoadCase& load_case) const;
  [[nodiscard]] std::expected<CaseResult, AnalysisError> recover_case_result(
      const SolvedCase& solved, std::int64_t case_id) const;
};

// What the residual gate reads of a pipeline: its structure and model, its stiffness and factor.
[[nodiscard]] GatedSystem gated_system(const StaticPipeline& pipeline);

// One result per case, in case order, from the solved block (column j = case j, whose id is
// ids[j]): its displacements, and its reactions and bar records recovered from them, its loads
// and the pipeline's bar elements when read. Fails on the first case, in case order, whose
// displacements or loads are not finite.
[[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    Eigen::Ref<const Eigen::MatrixXd> solution_block, CaseLoads loads);

// Loads far from 1. A right-hand side whose largest entry lies beyond 2^500 or below 2^-500 is
// solved brought to a largest entry near 1, by a power of two, and its answer taken back by the
// same power once gated: exactly, where the answer stays within the range of doubles. A huge
// load's solve and the gate's products of the stiffness with its answer then stay within the
// range (summed unscaled, the terms of a rigid motion overflow before the answer does), and a
// subnormal load keeps its digits through the solve and the gate (unscaled it keeps a few, and
// misses its equations by a backward error of 1e-2): each case is judged at its own size. A case
// brought up from a subnormal size keeps its answer at that size for the recovery of its
// reactions and bar records (CaseState::bring_up). Loads between, every load of any real model,
// are solved as they are, bit for bit. The power of two of a right-hand side: 0 within the
// range (or for zero), else the one that brings its largest entry to [0.5, 1).
[[nodiscard]] int solve_exponent(std::span<const double> rhs);

// Whether the results of `load_case`, solved on the pipeline with the full displacements
// `u_full` (its loads `full` and `bar_loads`), stay within the range of doubles with the margin a
// load keeps: its displacements, its bars' forces and fields and its reactions. Refused
// otherwise, naming the case and the load its results are laid to (the largest of its loads) and
// where they leave the range: "load case 1: load 1 (nodal force on node 24) overflows the range of
// doubles in the forces it makes in bar 2: a load this large is a slip of units or of typing". The
// pipeline's own solves check every case so.
[[nodiscard]] std::expected<void, AnalysisError> check_result_range(
    const StaticPipeline& pipeline, const welv_model::LoadCase& load_case,
    std::span<const double> u_full, NodalLoads full,
    std::span<const welv_assembly::BarLoad> bar_loads);

// Everything of a pipeline but the factor, for drivers that factor it themselves: `held` lists
// full DOFs blocked by supports that stay equations, which the driver holds on the fixed
// stiffness pattern (DofMap::build). Refusals as for build_prevalidated.
[[nodiscard]] std::expected<StaticPipeline, AnalysisError> assemble_pipeline(
    welv_model::ValidatedModel model, std::span<const std::size_t> held = {});

// A pipeline that solves on a saved operator: the structure of the validated `model` to load
// cases and recover them, and `k`, a free-DOF operator saved for that structure (a tangent
// state's), factored once instead of an assembled stiffness. Every solve of a pipeline then works
// on it: as many columns as asked, each gated against `k`. Refusals as
// for build_prevalidated but the stiffness's, then an operator that is not square of the
// structure's free DOF count (Assembly, Unsupported), then the factorisation (Solve).
[[nodiscard]] std::expected<StaticPipeline, AnalysisError> pipeline_on_operator(
    welv_model::ValidatedModel model, welv_solver::CscMatrix k);

// The linear static analysis of a whole model: build the pipeline, solve every load case of the
// model. One result per load case, in model order.
[[nodiscard]] std::expected<StaticResults, AnalysisError> solve_static(
    const welv_model::ValidatedModel& model);

// The loads of `cases`, cases that validation has accepted for the pipeline's model, assembled
// in parallel, with the support-spring fold of prescribed displacements applied to the
// right-hand sides. The first failing case in case order is reported.
[[nodiscard]] std::expected<CaseLoads, AnalysisError> assemble_case_loads(
    const StaticPipeline& pipeline, std::span<const welv_model::LoadCase> cases);

// Solves the right-hand sides that the columns of `block` hold (n_free rows, one column per
// case, any leading dimension) over themselves in one solve with `scratch`, and passes them
// through the residual gate, which reads each right-hand side from a compact copy taken before
// the solve. Everything runs on the calling thread: a task of a parallel loop that solves blocks
// side by side calls it, and never takes up another block while it waits on this one. A column
// has the bits of its block solved alone (solve_over).
[[nodiscard]] std::expected<void, AnalysisError> solve_gated_block(
    const StaticPipeline& pipeline, std::span<const std::int64_t> case_ids,
    Eigen::Ref<Eigen::MatrixXd> block, welv_solver::SolveScratch& scratch);

// The right-hand side of a case's actions into `rhs` (n_free entries, given as zeros), the
// support-spring fold of its prescribed displacements included.
void write_case_rhs(const StaticPipeline& pipeline, const welv_assembly::CaseActions& actions,
                    std::span<double> rhs);

// StaticPipeline::solve_gated with the case ids given directly.
[[nodiscard]] std::expected<Eigen::MatrixXd, AnalysisError> solve_gated_ids(
    const StaticPipeline& pipeline, std::span<const std::int64_t> case_ids,
    std::span<const std::vector<double>> rhs_list);

// The ids of a list of cases, in list order.
[[nodiscard]] std::vector<std::int64_t> case_ids(std::span<const welv_model::LoadCase> cases);

// A result set over the pipeline's model: its node positions and `cases`.
[[nodiscard]] StaticResults result_set(const StaticPipeline& pipeline,
                                       std::vector<CaseResult> cases);

// The free right-hand sides as the columns of one block of n_free rows and max(|rhs_list|, 1)
// columns, each right-hand side padded with zeros (extra entries ignored); filled in parallel.
[[nodiscard]] Eigen::MatrixXd rhs_block(std::size_t n_free,
                                        std::span<const std::vector<double>> rhs_list);

// Subtracts the elastic-support coupling of prescribed displacements from a free right-hand side:
// rhs[eq(row)] -= k * value for every spring term whose row is free and whose column is
// prescribed. When a DOF is prescribed more than once, the last value counts, as in load
// assembly and in the displacements.
void fold_spring_kfp_into(std::span<const welv_assembly::SpringTerm> springs,
                          std::span<const std::optional<std::size_t>> eq,
                          std::span<const Prescribed> prescribed, std::span<double> rhs);

}  // namespace welv_analysis
