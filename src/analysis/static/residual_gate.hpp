// The residual gate of the static solves and the refinement it orders.
//
// Every solution of the stiffness that a pipeline gives passes the gate: its backward error in
// the scales of the stiffness's own diagonal (base/dof_scale.hpp), the same number in any
// consistent units, at most 1e-10 for an answer the factorisation could give. An answer above it,
// and every answer of a structure whose factor's probe found a plain solve keeping fewer than
// ten digits (factor_verdict.hpp), is refined against residuals summed in twice the precision,
// computed bar by bar where the system is its structure's stiffness as assembled
// (assembly/element_residual.hpp), until its correction is at rounding level or stops shrinking;
// on a structure's stiffness, an answer that the factor's steps do not settle is refined again by
// conjugate gradients (base/conjugate_refinement.hpp), which converge where the structure's
// share lets it be answered, in every system of units. On a structure's stiffness the answer
// kept is the one of the plain solve and its refinement that meets the bars' equations better.
// An answer that still misses its equations is refused with the node and DOF of its largest
// residual; one whose refinement does not settle is refused as beyond double precision; one
// of a structure whose plain solves may be poor is noted for the caller to warn
// (common/accuracy_notes.hpp), with what was measured on it: how far its own plain solve was
// off, how the answer returned came out of its refinement, and how well the bar forces and
// reactions recovered from it meet the loads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct DofMap;
struct Structure;
}  // namespace welv_assembly

namespace welv_solver {
struct CscMatrix;
struct SparseFactor;
}  // namespace welv_solver

namespace welv_analysis {

struct DofScale;

// The width of the blocks of columns that batched solves solve side by side on the worker pool,
// each block with its own solve scratch, all reading the one factor. The width is one constant,
// whatever the thread count, so that a column's bits do not depend on the threads: 32 columns
// make 8 blocks of a batch of 256 cases, and still solve each column nearly as fast as a block
// of all the batch's columns.
inline constexpr std::size_t kSolveBlockColumns = 32;

// What the gate of a linear system's solutions reads: the structure whose free equations the
// system is over, its model, the operator `k` (n_free x n_free, both triangles stored) and its
// factor. `of_structure`: k is the structure's linear stiffness as assembled, unchanged, so that
// the gate may refine its answers against residuals computed bar by bar
// (assembly/element_residual.hpp), measure the equilibrium of the bar forces recovered from them,
// and name the parts of a spread it refuses.
struct GatedSystem {
  const welv_model::Model& model;
  const welv_assembly::Structure& structure;
  const welv_solver::CscMatrix& k;
  const welv_solver::SparseFactor& factor;
  bool of_structure = false;
};

// A right-hand side as the gate reads it, entry by entry in order: every entry, or only those
// that are not zero (a zero of either sign adds nothing to the gate's sums, bit for bit).
struct RhsEntries {
  std::size_t size = 0;
  bool sparse = false;
  std::span<const double> dense;           // every entry, when not sparse
  std::span<const std::uint32_t> index;    // the entries that are not zero, ascending
  std::span<const double> value;

  static RhsEntries of(std::span<const double> f) { return {f.size(), false, f, {}, {}}; }
  // Whether every entry is 0 (of either sign).
  [[nodiscard]] bool all_zero() const {
    const std::span<const double> v = sparse ? value : dense;
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
  }
  // Every entry, written out.
  [[nodiscard]] std::vector<double> all() const {
    if (!sparse) return {dense.begin(), dense.end()};
    std::vector<double> out(size, 0.0);
    for (std::size_t k = 0; k < index.size(); ++k) out[index[k]] = value[k];
    return out;
  }
};

// A case's right-hand side kept for the gate while the solution overwrites it: its entries that
// are not zero, or all of them when that is smaller.
struct KeptRhs {
  std::size_t size = 0;
  std::vector<double> dense;
  std::vector<std::uint32_t> index;
  std::vector<double> value;

  // `written` lists, ascending, the only entries that may not be zero, when known: a column
  // with a few loaded entries is then kept without reading it whole.
  KeptRhs(std::span<const double> f, const std::optional<std::vector<std::size_t>>& written);
  [[nodiscard]] RhsEntries entries() const {
    if (index.empty() && !dense.empty()) return RhsEntries::of(dense);
    return {size, true, {}, index, value};
  }
};

// Whether the gate refines every answer of a factor: its probe found plain solves on it less
// accurate than kRefineAbove (mechanism.hpp), or a share whose error bound is above
// welv_common::kPoorAccuracy, where every answer is refined and warned of.
[[nodiscard]] bool refines_every_answer(const welv_solver::SparseFactor& factor);
// Whether the gate warns of every answer of a factor it refines: the error bound of its probe's
// share is above welv_common::kPoorAccuracy.
[[nodiscard]] bool warns_of_every_answer(const welv_solver::SparseFactor& factor);

// The gate of every column of a solved block of the pipeline's stiffness, the right-hand side of
// column j being rhs[j], its panels side by side on the worker pool: each column accepted,
// refined (its solution replaced) or refused. Every case is evaluated; the first failing case in
// case order is reported by its id (ids[j]).
[[nodiscard]] std::expected<void, AnalysisError> gate_columns(
    const GatedSystem& system, std::span<const std::int64_t> ids,
    std::span<const RhsEntries> rhs, Eigen::Ref<Eigen::MatrixXd> solution_block);

// The same on the calling thread alone, panel after panel, for a block that one task of a
// parallel loop solves and gates: the task waits on no other, so its thread never takes up
// another block while this one is in flight. `scales` are those of the system's k.
[[nodiscard]] std::expected<void, AnalysisError> gate_columns_here(
    const GatedSystem& system, const DofScale& scales, std::span<const std::int64_t> ids,
    std::span<const RhsEntries> rhs, Eigen::Ref<Eigen::MatrixXd> solution_block);

// The residual gate of every column of the solved block: each accepted by its backward error
// (at most 1e-10, taken in the scales of the stiffness's diagonal, so the same in any units) or
// refined in twice the precision until it settles, the columns it refines replaced; an answer
// of a structure whose probe bounds a plain solve's error above 1e-4 is noted for the caller to
// warn (common/accuracy_notes.hpp). Every case is evaluated; the first failing case in case order is
// reported by its id.
[[nodiscard]] std::expected<void, AnalysisError> residual_gate(
    const GatedSystem& system, std::span<const std::int64_t> case_ids,
    std::span<const std::vector<double>> rhs_list, Eigen::MatrixXd& solution_block);

// The residual gate of one solution outside a pipeline, the rule the pipeline's cases pass: `u`
// solves k u = f with `factor` (k: n x n, both triangles stored, of the equations of `dofs`). A
// backward error above 1e-10 is refined with `factor` against the residual of `k` in twice the
// precision, u taking the refined solution; one that stays above refuses as NearSingular,
// `subject` naming what was solved ("load case 3", case_subject) and the largest scaled residual
// entry named as the model's node and DOF. It is not refined for digits alone: its callers, the
// Newton steps of cable statics, iterate themselves. A driver that
// factors an operator of its own (a Newton tangent) refuses a mechanism with it as the static
// solve does.
[[nodiscard]] std::expected<void, AnalysisError> gate_solution(
    const welv_model::Model& model, const welv_assembly::DofMap& dofs,
    const welv_solver::CscMatrix& k, const welv_solver::SparseFactor& factor,
    std::span<const double> f, std::span<double> u, std::string_view subject);
// "load case 3": what the gate's refusal or note of a case names; "its increment" for a case of
// no id of the user's (a negative one: a staged increment, placed by its event).
[[nodiscard]] std::string case_subject(std::int64_t case_id);

}  // namespace welv_analysis
