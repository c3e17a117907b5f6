#include "analysis/static/static_pipeline.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/base/mechanism.hpp"
#include "analysis/static/case_state.hpp"
#include "analysis/static/recovery.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/element_residual.hpp"
#include "common/accuracy_notes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/out_of_memory.hpp"
#include "common/page_block.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

using welv_common::Num;

CaseLoads::CaseLoads() = default;
CaseLoads::CaseLoads(const CaseLoads&) = default;
CaseLoads::CaseLoads(CaseLoads&&) noexcept = default;
CaseLoads& CaseLoads::operator=(const CaseLoads&) = default;
CaseLoads& CaseLoads::operator=(CaseLoads&&) noexcept = default;
CaseLoads::~CaseLoads() = default;

namespace {

// The gate judges a solution u of K u = F by measures that a consistent change of units does not
// change. A change of units scales each DOF's row and column of K by one factor (the length unit
// a translation is counted in, the force unit of its equation), so every quantity is taken in
// the scales of K's own diagonal d, those of every convergence test (base/dof_scale.hpp): the
// residual r = F - K u as r_i / sqrt(d_i), the load as F_i / sqrt(d_i), the solution as
// sqrt(d_i) u_i (what a unit-diagonal copy of K would solve).
// Its backward error, ||r~|| / (||u~|| + ||F~||), is about eps for any solution that the
// factorisation gives of a matrix it could factor, whatever K's conditioning: a case is accepted
// at kBackwardTolerance or below. Above it (a solution the factor could not give; a non-finite
// value) the case is refined; one that stays above is refused.
//
// The backward error says nothing of the digits an answer keeps: a structure whose stiffness
// spans many orders (a fine mesh of a long member, a bar far stiffer than its neighbours) loses
// cond(K~) eps of its answer to the rounding of a backward-stable solve. The mechanism probe of
// the factor measures that loss under a load on every DOF (mechanism.hpp); where it is above
// kRefineAbove every case is refined against residuals summed in twice the precision, until its
// correction is at rounding level or stops shrinking. The first correction is the error of the
// plain solve: above welv_common::kPoorAccuracy it is noted (accuracy_notes.hpp), for the caller
// to warn, and an answer whose refinement does not converge, or that kept no digit, is refused.
constexpr double kBackwardTolerance = 1e-10;

// Refinement steps at most: each gains what the first lost (the error of a plain solve), so a
// solve that keeps three digits reaches rounding level in five.
constexpr int kMaxRefinements = 8;

// Refinement stops once the error it leaves is estimated below this share of the answer: far
// below what an engineer reads, and below what changes of units move it.
constexpr double kRefinedAccuracy = 1e-12;

// An answer whose plain solve is off by this much of itself kept no digit worth refining.
constexpr double kNoDigitLeft = 0.5;

AnalysisError assembly_error(welv_assembly::AssemblyError e) {
  return AnalysisError{AnalysisError::Assembly{std::move(e)}};
}

AnalysisError solve_error(welv_solver::SolveError::Kind kind, std::string detail) {
  return AnalysisError{AnalysisError::Solve{welv_solver::SolveError{kind, std::move(detail)}}};
}

// Sets a column of n_free rows to a right-hand side: its entries (extra ones are ignored), then
// zeros.
void fill_column(std::span<const double> rhs, Eigen::Ref<Eigen::VectorXd> column) {
  const std::size_t rows = static_cast<std::size_t>(column.size());
  const std::size_t n = std::min(rhs.size(), rows);
  std::copy_n(rhs.begin(), n, column.data());
  std::fill(column.data() + n, column.data() + rows, 0.0);
}

// The 2-norm of the first `m` values given by x(i), scaled by the largest magnitude as LAPACK's
// dnrm2 scales it: finite values give a finite norm (unless the norm itself is beyond the largest
// double), where the plain sum of squares overflows above about 1e154 and underflows below about
// 1e-154. A NaN or infinite value gives itself (its magnitude).
template <class X>
double scaled_norm(std::size_t m, X&& x) {
  double scale = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double a = std::abs(x(i));
    if (!(a <= scale)) scale = a;  // a NaN takes the place and stays
    if (std::isnan(a)) return a;
  }
  if (scale == 0.0 || std::isinf(scale)) return scale;
  double s = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double q = x(i) / scale;
    s += q * q;
  }
  return scale * std::sqrt(s);
}

// The square root of a sum of squares whose terms are x(i), i < m: the plain sum when it
// neither overflows nor underflows to 0 while a term is not zero, the scaled norm otherwise.
template <class X>
double norm_of_squares(double sum, std::size_t m, X&& x) {
  if (std::isfinite(sum) && sum > 0.0) return std::sqrt(sum);
  if (sum == 0.0) {
    bool zero = true;
    for (std::size_t i = 0; i < m && zero; ++i) zero = x(i) == 0.0;
    if (zero) return 0.0;
  }
  return scaled_norm(m, x);
}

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
  KeptRhs(std::span<const double> f, const std::optional<std::vector<std::size_t>>& written)
      : size(f.size()) {
    // Sparse while its entries take less room than the dense copy.
    const std::size_t most = f.size() * sizeof(double) / (sizeof(std::uint32_t) + sizeof(double));
    if (f.size() <= std::numeric_limits<std::uint32_t>::max()) {
      auto keep = [&](std::size_t i) {
        if (f[i] != 0.0) {
          index.push_back(static_cast<std::uint32_t>(i));
          value.push_back(f[i]);
        }
      };
      if (written && written->size() < most) {
        for (std::size_t i : *written) keep(i);
        return;
      }
      for (std::size_t i = 0; i < f.size() && index.size() < most; ++i) keep(i);
      if (index.size() < most) return;
    }
    index = {};
    value = {};
    dense.assign(f.begin(), f.end());
  }
  [[nodiscard]] RhsEntries entries() const {
    if (index.empty() && !dense.empty()) return RhsEntries::of(dense);
    return {size, true, {}, index, value};
  }
};

// How one case came out of the gate.
struct GateOutcome {
  // Pending: to be refined (with the other pending columns of its block, refine_columns).
  enum class Kind { Accepted, Pending, Refined, Failed, NoDigit };
  Kind kind = Kind::Accepted;
  // The load and its scaled norm, for Pending.
  std::vector<double> load;
  double norm_f = 0.0;
  Eigen::VectorXd refined;  // the refined column, for Refined
  // The backward error the case stopped at, for Failed.
  double backward = 0.0;
  // The relative error of its plain solve, the first correction against the solution (0 when
  // not refined for accuracy), for Refined and NoDigit.
  double estimate = 0.0;
  // The row of the largest scaled residual entry, for Failed; none when the residual holds a
  // NaN, which locates no equation.
  std::optional<std::size_t> worst_row;
};

// Columns whose products with K one pass over K makes: K is read once for all of them, which
// is what the gate's cost is made of (a sparse product is bound by reading the matrix).
constexpr std::size_t kGatePanel = 8;

// y_c = K u_c for the `w` columns of `block` from `first`, laid out row by row in panels of
// kGatePanel values (y[r * kGatePanel + c]): one pass over K updates every column at once. Each
// column is summed in the order sparse_matvec sums it (columns of K in order); entries of u that
// are 0 are not skipped here, which can only turn a -0.0 of y into +0.0 — K is finite once
// factored, and the residual's norm does not see the sign of a zero.
// A second build for AVX2 processors, picked when the module is loaded, updates a row's panel
// four values at a time. It has no fused multiply-add (AVX2 does not bring it), so every column
// gets the same products and sums in the same order, bit for bit, as on any other processor.
// No exception passes out of a function built for several processors (the process would end):
// `y` comes sized and zeroed, n x kGatePanel values.
__attribute__((target_clones("avx2", "default"))) void sparse_matvec_panel(
    const welv_solver::CscMatrix& k, const double* block, std::size_t ld, std::size_t first,
    std::size_t w, std::vector<double>& y) {
  double x[kGatePanel] = {};
  for (std::uint64_t j = 0; j < k.ncols; ++j) {
    for (std::size_t c = 0; c < w; ++c) {
      x[c] = block[(first + c) * ld + j];
    }
    const std::uint64_t begin = k.col_ptr[j];
    const std::uint64_t end = k.col_count ? begin + (*k.col_count)[j] : k.col_ptr[j + 1];
    for (std::uint64_t p = begin; p < end; ++p) {
      double* row = y.data() + k.row_idx[p] * kGatePanel;
      const double v = k.values[p];
      for (std::size_t c = 0; c < kGatePanel; ++c) row[c] += v * x[c];
    }
  }
}

// acc[c] += (y w)^2 of every row of a panel (y[r * kGatePanel + c], w at force[r]) from
// `first` to `last`: each column's terms added in row order, the columns side by side. Built for
// AVX2 too, as the panel product is, with the same bits.
__attribute__((target_clones("avx2", "default"))) void add_scaled_squares(
    const double* y, const double* force, std::size_t first, std::size_t last, double* acc) {
  double sum[kGatePanel];
  for (std::size_t c = 0; c < kGatePanel; ++c) sum[c] = acc[c];
  for (std::size_t r = first; r < last; ++r) {
    const double* row = y + r * kGatePanel;
    const double s = force[r];
    for (std::size_t c = 0; c < kGatePanel; ++c) sum[c] += (row[c] * s) * (row[c] * s);
  }
  for (std::size_t c = 0; c < kGatePanel; ++c) acc[c] = sum[c];
}

// The operator a gate judges solutions of, the factor that solved them and the scales of its
// measures.
struct GatedOperator {
  const welv_solver::CscMatrix& k;  // n x n, both triangles stored
  const welv_solver::SparseFactor& factor;
  const DofScale& scales;
  // Refine every answer against residuals in twice the precision: the factor's probe found plain
  // solves on it less accurate than kRefineAbove.
  bool refine_for_accuracy = false;
  // The pipeline whose structure k is the stiffness of, when its residuals are computed bar by
  // bar (StaticPipeline::stiffness_of_structure); null: from k.
  const StaticPipeline* elements = nullptr;

  // r = f - K u, in twice the precision.
  void residual(std::span<const double> u, std::span<const double> f, std::span<double> r) const {
    if (elements != nullptr) {
      welv_assembly::element_residual(elements->structure, elements->model, u, f, r);
    } else {
      welv_solver::compensated_residual(k, u, f, r);
    }
  }
};

// The operator of a pipeline's gate.
GatedOperator gated_operator(const StaticPipeline& p, const DofScale& scales) {
  return GatedOperator{p.k_free, p.factor, scales, p.factor.probed_accuracy > kRefineAbove,
                       p.stiffness_of_structure ? &p : nullptr};
}

// sqrt(sum d_i v_i^2), the solution's size in the scales of K's diagonal.
double scaled_size(const DofScale& s, std::span<const double> v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) sum += (s.motion[i] * v[i]) * (s.motion[i] * v[i]);
  return norm_of_squares(sum, v.size(), [&](std::size_t i) { return s.motion[i] * v[i]; });
}

// The backward error of u given its residual r, the load's scaled norm `norm_f` and the
// solution's scaled size `size_u`: 0 for a zero residual (a zero load solved by zero too).
double backward_error(const DofScale& s, std::span<const double> r, double norm_f,
                      double size_u) {
  double sum = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) sum += (r[i] * s.force[i]) * (r[i] * s.force[i]);
  const double norm_r = norm_of_squares(
      sum, r.size(), [&](std::size_t i) { return r[i] * s.force[i]; });
  if (norm_r == 0.0) return 0.0;
  return norm_r / (size_u + norm_f);
}

// The row of the largest scaled residual entry; none when an entry is NaN.
std::optional<std::size_t> worst_row_of(const DofScale& s, std::span<const double> r) {
  std::optional<std::size_t> row;
  double worst = -1.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double v = std::abs(r[i]) * s.force[i];
    if (std::isnan(v)) return std::nullopt;
    if (v > worst) {
      worst = v;
      row = i;
    }
  }
  return row;
}

// Refines the Pending columns of `block` (their outcomes in `outcomes`, indexed by column)
// together against their loads in twice the precision, until each correction is at rounding
// level or stops shrinking: the corrections of a step are solved in one call on the factor,
// which reads the factor once for all of them (a solve of one column reads it whole as well).
// Each outcome becomes Refined (its column in `refined`, the first correction against the
// solution as the estimate), NoDigit (the answer kept no digit, or its correction did not
// converge) or Failed (its backward error stays above the tolerance). `parallel`: residuals and
// solves on the worker pool; otherwise on the calling thread.
void refine_columns(const GatedOperator& op, Eigen::Ref<const Eigen::MatrixXd> block,
                    std::span<GateOutcome> outcomes, bool parallel) {
  std::vector<std::size_t> columns;
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    if (outcomes[j].kind == GateOutcome::Kind::Pending) columns.push_back(j);
  }
  if (columns.empty()) return;
  const std::size_t n = op.k.ncols;
  const double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t j : columns) outcomes[j].refined = block.col(static_cast<Eigen::Index>(j));
  const auto each = [&](std::size_t count, auto&& f) {
    if (parallel) {
      welv_common::parallel_for_index(count, f);
    } else {
      for (std::size_t i = 0; i < count; ++i) f(i);
    }
  };
  std::vector<double> previous(outcomes.size(), std::numeric_limits<double>::infinity());
  std::vector<double> last(outcomes.size(), 0.0);
  std::vector<std::size_t> active = columns;
  Eigen::MatrixXd d;
  welv_solver::SolveScratches scratches;
  for (int step = 0; step < kMaxRefinements && !active.empty(); ++step) {
    // A stop request ends the refinement where it stands: the caller drops what it gives.
    if (welv_common::interrupt_requested()) {
      for (std::size_t j : columns) outcomes[j].kind = GateOutcome::Kind::Refined;
      return;
    }
    d.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(active.size()));
    each(active.size(), [&](std::size_t a) {
      const GateOutcome& o = outcomes[active[a]];
      op.residual(std::span<const double>(o.refined.data(), n), o.load,
                  std::span<double>(d.col(static_cast<Eigen::Index>(a)).data(), n));
    });
    if (parallel) {
      welv_solver::solve_over_blocks(op.factor, d, kSolveBlockColumns, scratches);
    } else {
      welv_solver::solve_over(op.factor, d);
    }
    std::vector<std::size_t> still;
    for (std::size_t a = 0; a < active.size(); ++a) {
      const std::size_t j = active[a];
      GateOutcome& o = outcomes[j];
      const std::span<double> u(o.refined.data(), n);
      const std::span<const double> dv(d.col(static_cast<Eigen::Index>(a)).data(), n);
      const double size_d = scaled_size(op.scales, dv);
      const double size_u = scaled_size(op.scales, u);
      // A zero solution of a zero load needs nothing; a correction of a zero solution is all of
      // it.
      double ratio = size_d == 0.0 ? 0.0 : size_d / size_u;
      if (!std::isfinite(ratio)) ratio = std::numeric_limits<double>::infinity();
      if (step == 0) o.estimate = ratio;
      last[j] = ratio;
      // Not shrinking any more (or not finite): the last solution is kept.
      if (!(size_d < previous[j])) continue;
      for (std::size_t i = 0; i < n; ++i) u[i] += dv[i];
      previous[j] = size_d;
      // Each step shrinks the error by about the first correction's ratio: the solution is
      // at rounding level once the last correction times that ratio is.
      if (ratio * std::min(o.estimate, 1.0) > kRefinedAccuracy) still.push_back(j);
    }
    active = std::move(still);
  }
  // The backward error of each refined answer, from its residual in twice the precision, where
  // the plain solve's was above the tolerance (an answer refined for its digits alone had a
  // backward error at rounding level already, which refinement only lowers).
  each(columns.size(), [&](std::size_t c) {
    GateOutcome& o = outcomes[columns[c]];
    if (!(o.backward <= kBackwardTolerance)) {
      const std::span<const double> u(o.refined.data(), n);
      std::vector<double> r(n);
      op.residual(u, o.load, r);
      o.backward = backward_error(op.scales, r, o.norm_f, scaled_size(op.scales, u));
      if (!(o.backward <= kBackwardTolerance)) o.worst_row = worst_row_of(op.scales, r);
    }
    if (!(o.backward <= kBackwardTolerance)) {
      o.kind = GateOutcome::Kind::Failed;
    } else if (!(o.estimate < kNoDigitLeft) ||
               !(last[columns[c]] * std::min(o.estimate, 1.0) <= std::sqrt(eps))) {
      // A refinement that stopped short of rounding level by more than the digits it keeps has
      // not converged: the answer is not resolved.
      o.kind = GateOutcome::Kind::NoDigit;
    } else {
      o.kind = GateOutcome::Kind::Refined;
    }
    o.load = {};
    if (o.kind != GateOutcome::Kind::Refined) o.refined.resize(0);
  });
}

// The gate of one case, given the sums sum F_i^2 / d_i and sum r_i^2 / d_i over the first
// min(n, |F|) entries (r = F - y, y = K u column `c` of a panel of `width` values per row).
GateOutcome gate_one(const GatedOperator& op, const RhsEntries& entries,
                     Eigen::Ref<const Eigen::VectorXd> u, std::span<const double> panel,
                     std::size_t width, std::size_t c, double norm2, double residual2) {
  if (entries.size == 0) return {};
  const std::size_t n = op.k.ncols;
  const DofScale& s = op.scales;
  // The dense load: built by the scaled norms when they are needed, else only for refinement.
  std::vector<double> f;
  const std::span<const double> uv(u.data(), n);
  double norm_f = 0.0;
  double norm_r = 0.0;
  if (norm2 > 0.0 && std::isfinite(norm2) && std::isfinite(residual2) && residual2 > 0.0) {
    norm_f = std::sqrt(norm2);
    norm_r = std::sqrt(residual2);
  } else {
    // Every entry is 0 (nothing to judge), or sums beyond the range of doubles (above about
    // 1e154 or below 1e-154): the norms are then taken scaled, so that a finite load and a
    // finite solution are judged as any other.
    if (norm2 == 0.0 && entries.all_zero() && scaled_size(s, uv) == 0.0) return {};
    f = entries.all();
    const std::size_t m = std::min(f.size(), n);
    norm_f = scaled_norm(m, [&](std::size_t i) { return f[i] * s.force[i]; });
    norm_r = scaled_norm(n, [&](std::size_t i) {
      return ((i < m ? f[i] : 0.0) - panel[i * width + c]) * s.force[i];
    });
  }
  // The backward error is at most ||r~|| / ||F~||: the solution's size is read only when that
  // bound does not settle it. A NaN stays NaN and is refined.
  const double backward = norm_r == 0.0                                ? 0.0
                          : norm_r <= kBackwardTolerance * norm_f ? norm_r / norm_f
                                                                       : norm_r / (scaled_size(s, uv) + norm_f);
  if (backward <= kBackwardTolerance && !op.refine_for_accuracy) return {};
  if (f.empty()) f = entries.all();  // entries.size > 0, so a built load is never empty
  GateOutcome out;
  out.kind = GateOutcome::Kind::Pending;
  out.backward = backward;
  out.load = std::move(f);
  out.norm_f = std::isfinite(norm_f) ? norm_f : 0.0;
  return out;
}

// The refusal of a solution the gate failed: `subject` says what was solved ("load case 3").
AnalysisError gate_refusal(const welv_model::Model& model, const welv_assembly::DofMap& dofs,
                           std::string_view subject, const GateOutcome& outcome) {
  if (outcome.kind == GateOutcome::Kind::NoDigit) {
    return solve_error(
        welv_solver::SolveError::Kind::Unresolvable,
        fmt::format("{}: refined against its residual in twice the precision, its answer does "
                    "not settle (a plain solve is accurate to {:.1e} of itself): the structure's "
                    "stiffnesses span more orders of magnitude than doubles resolve",
                    subject, Num{outcome.estimate}));
  }
  AnalysisError e = solve_error(
      welv_solver::SolveError::Kind::NearSingular,
      fmt::format("{}: the solution misses its equations by a backward error of {:.2e}, above "
                  "{:.0e}, after refinement",
                  subject, Num{outcome.backward}, Num{kBackwardTolerance}));
  auto& solve = std::get<AnalysisError::Solve>(e.kind);
  welv_solver::SolveError placed = solve.error;
  if (outcome.worst_row) placed.equation = *outcome.worst_row;
  placed.residual_row = true;
  solve.error = std::move(placed);
  name_failing_dof(e, model, dofs);
  return e;
}

// What the warning of an answer refined at reduced accuracy says; `by_bars`: its residual was
// computed bar by bar (assembly/element_residual.hpp), not from the rounded stiffness matrix.
std::string poor_accuracy_text(std::string_view subject, double estimate, bool by_bars) {
  return fmt::format(
      "{}: the structure's stiffnesses span more orders of magnitude than double precision "
      "resolves well: a plain solve keeps only {:.1e} of the answer. {}; mesh slender members "
      "with fewer, longer elements, give a rigid end offset instead of a very stiff bar, and "
      "give springs a realistic stiffness",
      subject, Num{estimate},
      by_bars ? "The displacements were refined against the equilibrium of each bar until they "
                "settled, but what is recovered from nearly rigid motions may keep fewer digits"
              : "The answer was refined against its residual, but the stiffness matrix is itself "
                "rounded to about that accuracy");
}

// The gate of the `w` columns of a solved block from `first`, the right-hand side of column j
// being rhs_of(j): their outcomes into outcomes[first ...], `panel` the storage of their products
// with K (kept by the caller from panel to panel).
template <class RhsOf>
void gate_panel(const StaticPipeline& p, const GatedOperator& op, RhsOf&& rhs_of,
                Eigen::Ref<Eigen::MatrixXd> solution_block, std::size_t first, std::size_t w,
                std::vector<double>& panel, std::span<GateOutcome> outcomes) {
  panel.assign(p.k_free.nrows * kGatePanel, 0.0);
  sparse_matvec_panel(p.k_free, solution_block.data(),
                      static_cast<std::size_t>(solution_block.outerStride()), first, w, panel);
  // sum F^2/d and sum (F - K u)^2/d of the panel's columns in one pass over the panel.
  std::array<RhsEntries, kGatePanel> f{};
  for (std::size_t c = 0; c < w; ++c) f[c] = rhs_of(first + c);
  const std::size_t n_free = p.structure.dofs.n_free;
  const double* force = op.scales.force.data();
  std::array<double, kGatePanel> norm2{};
  std::array<double, kGatePanel> residual2{};
  std::array<std::size_t, kGatePanel> next{};  // the next stored entry of a sparse column
  const bool all_sparse = std::all_of(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(w),
                                      [](const RhsEntries& fc) { return fc.sparse; });
  for (std::size_t i = 0; i < n_free; ++i) {
    if (all_sparse) {
      // Up to the next row where some column has an entry, every F entry is zero: only the
      // terms of K u add to the residuals, as (0 - y)^2 / d adds them.
      std::size_t stop = n_free;
      for (std::size_t c = 0; c < w; ++c) {
        const RhsEntries& fc = f[c];
        if (next[c] < fc.index.size()) stop = std::min<std::size_t>(stop, fc.index[next[c]]);
      }
      if (stop > i) {
        add_scaled_squares(panel.data(), force, i, stop, residual2.data());
        i = stop - 1;
        continue;
      }
    }
    for (std::size_t c = 0; c < w; ++c) {
      const RhsEntries& fc = f[c];
      double v = 0.0;
      if (i < fc.size) {
        if (!fc.sparse) {
          v = fc.dense[i];
        } else if (next[c] < fc.index.size() && fc.index[next[c]] == i) {
          v = fc.value[next[c]++];
        }
      }
      norm2[c] += (v * force[i]) * (v * force[i]);
      const double r = v - panel[i * kGatePanel + c];
      residual2[c] += (r * force[i]) * (r * force[i]);
    }
  }
  for (std::size_t c = 0; c < w; ++c) {
    outcomes[first + c] =
        gate_one(op, f[c], solution_block.col(static_cast<Eigen::Index>(first + c)), panel,
                 kGatePanel, c, norm2[c], residual2[c]);
  }
}

// The outcomes of a gate taken in case order: each refined column replaces its solution, an
// answer at reduced accuracy is noted, the first failing case is reported.
std::expected<void, AnalysisError> apply_outcomes(const StaticPipeline& p,
                                                  std::span<const std::int64_t> ids,
                                                  std::span<GateOutcome> outcomes,
                                                  Eigen::Ref<Eigen::MatrixXd> solution_block) {
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    GateOutcome& o = outcomes[j];
    if (o.kind == GateOutcome::Kind::Refined) {
      solution_block.col(static_cast<Eigen::Index>(j)) = o.refined;
      o.refined = {};
      if (o.estimate > welv_common::kPoorAccuracy) {
        welv_common::note_accuracy(
            o.estimate,
            poor_accuracy_text(case_subject(ids[j]), o.estimate, p.stiffness_of_structure));
      }
    } else if (o.kind != GateOutcome::Kind::Accepted) {
      return std::unexpected(
          gate_refusal(p.model.model, p.structure.dofs, case_subject(ids[j]), o));
    }
  }
  return {};
}

// The gate of every column of a solved block, the right-hand side of column j being rhs_of(j),
// its panels side by side. Every case is evaluated; the first failing case in case order is
// reported.
template <class RhsOf>
std::expected<void, AnalysisError> gate_columns(const StaticPipeline& p,
                                                std::span<const std::int64_t> ids, RhsOf&& rhs_of,
                                                Eigen::Ref<Eigen::MatrixXd> solution_block) {
  const std::size_t n = ids.size();
  const DofScale scales = dof_scale(p.k_free, p.structure.dofs);
  const GatedOperator op = gated_operator(p, scales);
  std::vector<GateOutcome> outcomes(n);
  welv_common::parallel_for_index((n + kGatePanel - 1) / kGatePanel, [&](std::size_t q) {
    const std::size_t first = q * kGatePanel;
    std::vector<double> panel;
    gate_panel(p, op, rhs_of, solution_block, first, std::min(kGatePanel, n - first), panel,
               outcomes);
  });
  refine_columns(op, solution_block, outcomes, true);
  // Every case has been evaluated; the outcomes are taken in case order.
  return apply_outcomes(p, ids, outcomes, solution_block);
}

// The same on the calling thread alone, panel after panel, for a block that one task of a
// parallel loop solves and gates: the task waits on no other, so its thread never takes up
// another block while this one is in flight. `scales` are those of the pipeline's k_free.
template <class RhsOf>
std::expected<void, AnalysisError> gate_columns_here(const StaticPipeline& p,
                                                     const DofScale& scales,
                                                     std::span<const std::int64_t> ids,
                                                     RhsOf&& rhs_of,
                                                     Eigen::Ref<Eigen::MatrixXd> solution_block) {
  const std::size_t n = ids.size();
  const GatedOperator op = gated_operator(p, scales);
  std::vector<GateOutcome> outcomes(n);
  std::vector<double> panel;
  for (std::size_t first = 0; first < n; first += kGatePanel) {
    gate_panel(p, op, rhs_of, solution_block, first, std::min(kGatePanel, n - first), panel,
               outcomes);
  }
  refine_columns(op, solution_block, outcomes, false);
  return apply_outcomes(p, ids, outcomes, solution_block);
}

}  // namespace

namespace {

// A pipeline without its recovery basis, which the caller makes.
std::expected<StaticPipeline, AnalysisError> structure_only(
    welv_model::ValidatedModel validated, std::span<const std::size_t> held) {
  if (!validated.model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the linear static pipeline (solve_static and everything composed on it)",
        "solve_cable_static is the cable-aware driver; a linear use of the combined cable "
        "stiffness K_comb is not available"}});
  }
  auto structure = welv_assembly::build_structure(validated, held);
  if (!structure) return std::unexpected(assembly_error(std::move(structure.error())));
  return StaticPipeline{std::move(validated), std::move(*structure), {}, {}, {}};
}

std::expected<StaticPipeline, AnalysisError> assemble_structure(
    welv_model::ValidatedModel validated, std::span<const std::size_t> held) {
  auto p = structure_only(std::move(validated), held);
  if (!p) return p;
  auto k_free = welv_assembly::linear_stiffness(p->structure);
  if (!k_free) return std::unexpected(assembly_error(std::move(k_free.error())));
  p->k_free = std::move(*k_free);
  return p;
}

}  // namespace

std::expected<StaticPipeline, AnalysisError> assemble_pipeline(
    welv_model::ValidatedModel model, std::span<const std::size_t> held) {
  auto p = assemble_structure(std::move(model), held);
  if (p) p->basis = recovery_basis(p->model.model, p->structure);
  return p;
}

namespace {

// The Cholesky factor of `k` as factor_free_stiffness makes it, a refused pivot named, without
// the mechanism probe.
std::expected<welv_solver::SparseFactor, AnalysisError> factor_unprobed(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis) {
  const welv_solver::SparseCholesky cholesky;
  auto factor = [&]() -> std::expected<welv_solver::SparseFactor, welv_solver::SolveError> {
    if (own_analysis) return cholesky.factor(k);
    auto analysis = welv_assembly::linear_analysis(structure, k);
    if (!analysis) return std::unexpected(std::move(analysis.error()));
    return cholesky.factor_with_symbolic(*analysis, k);
  }();
  if (!factor) {
    AnalysisError e{AnalysisError::Solve{std::move(factor.error())}};
    name_failing_dof(e, model, structure.dofs);
    return std::unexpected(std::move(e));
  }
  return std::move(*factor);
}

}  // namespace

namespace {

// Whether the elastic supports of `structure` store at least half of the energy of `x` (a
// displacement of its free DOFs, in their numbering), which then holds the structure along x by
// those springs alone.
bool held_by_springs(const welv_assembly::Structure& structure, const welv_solver::CscMatrix& k,
                     std::span<const double> x) {
  if (structure.springs.empty()) return false;
  std::vector<double> y;
  sparse_matvec(k, x, y);
  double total = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) total += x[i] * y[i];
  double springs = 0.0;
  const auto& eq = structure.dofs.eq;
  for (const welv_assembly::SpringTerm& t : structure.springs) {
    if (t.row >= eq.size() || t.col >= eq.size() || !eq[t.row] || !eq[t.col]) continue;
    springs += t.k * x[*eq[t.row]] * x[*eq[t.col]];
  }
  return springs >= 0.5 * total;
}

}  // namespace

namespace {

// The probe of a factor and its refusal (probe_mechanism), the factor left as it is: the accuracy
// measured is returned for the caller to record.
std::expected<double, AnalysisError> probe_accuracy(const welv_model::Model& model,
                                                    const welv_assembly::Structure& structure,
                                                    const welv_solver::SparseFactor& factor,
                                                    const welv_solver::CscMatrix& k) {
  const FactorProbe probe = probe_factor(factor, k);
  const bool springs =
      !probe.displacement.empty() && held_by_springs(structure, k, probe.displacement);
  if (auto ok = refusal_of(probe, springs); !ok) {
    AnalysisError e{AnalysisError::Solve{std::move(ok.error())}};
    name_failing_dof(e, model, structure.dofs);
    return std::unexpected(std::move(e));
  }
  return probe.accuracy;
}

}  // namespace

std::expected<void, AnalysisError> probe_mechanism(const welv_model::Model& model,
                                                   const welv_assembly::Structure& structure,
                                                   welv_solver::SparseFactor& factor,
                                                   const welv_solver::CscMatrix& k) {
  auto accuracy = probe_accuracy(model, structure, factor, k);
  if (!accuracy) return std::unexpected(std::move(accuracy.error()));
  factor.probed_accuracy = *accuracy;
  return {};
}

std::expected<welv_solver::SparseFactor, AnalysisError> factor_free_stiffness(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis) {
  auto factor = factor_unprobed(model, structure, k, own_analysis);
  if (!factor) return factor;
  // A mechanism that rounding lets factor is refused here, whatever the loads solved later.
  if (auto ok = probe_mechanism(model, structure, *factor, k); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return factor;
}

namespace {

// The result of case j from its displacements `u`: the case keeps them and its loads; its
// reactions and bar records are recovered from them and the shared bar elements when read.
// Returns whether its displacements (`u_finite` says) and its loads are finite.
bool case_result(const StaticPipeline& pipeline, std::int64_t id,
                 welv_common::CowVector<double> u, bool u_finite, CaseLoads& loads,
                 std::size_t j, CaseResult& c) {
  auto state = std::make_shared<CaseState>();
  state->basis = pipeline.basis;
  state->loads = std::move(loads.full[j]);
  const bool loads_finite =
      std::ranges::all_of(state->loads, [](const auto& e) { return std::isfinite(e.second); });
  state->bar_loads = std::move(loads.bar_loads[j]);
  const bool finite = u_finite && loads_finite;
  c.u_full = std::move(u);
  state->u_full = c.u_full;
  std::shared_ptr<const CaseState> shared = std::move(state);
  c.reactions = ReactionList::of_case(shared);
  c.bar_forces = BarRecordList::of_case(std::move(shared));
  c.case_id = id;
  c.non_superposable = false;
  return finite;
}

// The first case, in case order, whose displacements or loads are not finite.
std::expected<std::vector<CaseResult>, AnalysisError> checked(
    std::vector<CaseResult> results, std::span<const unsigned char> finite) {
  for (std::size_t j = 0; j < results.size(); ++j) {
    if (!finite[j]) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{
          welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite,
                                  fmt::format("load case {}", results[j].case_id)}}});
    }
  }
  return results;
}

// The results of a batch whose block holds case j's full displacements from j n_full, laid out
// by InPlaceLayout, which found `laid[j]`; the cases then read them from the block they keep
// alive. Fails on the first case, in case order, whose displacements or loads are not finite.
std::expected<std::vector<CaseResult>, AnalysisError> block_results(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::shared_ptr<welv_common::PageBlock> block, CaseLoads loads,
    std::span<const InPlaceLayout::Outcome> laid) {
  const std::size_t n = ids.size();
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * welv_assembly::kDofsPerNode;
  assert(block->size() >= n * n_full && laid.size() == n);
  const double* const values = block->data();
  // The block is kept when at least half of its cases move; otherwise the cases that move copy
  // their displacements and the block goes, so that a batch of mostly empty cases costs what
  // its moving cases hold. Cases that do not move share one vector of +0.0.
  const auto moving = static_cast<std::size_t>(
      std::ranges::count_if(laid, [](const InPlaceLayout::Outcome& o) { return !o.still; }));
  const bool keep = 2 * moving >= n;
  const welv_common::CowVector<double> rest(std::vector<double>(n_full, 0.0));
  std::vector<CaseResult> results(n);
  std::vector<unsigned char> finite(n, 0);
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    const double* first = values + j * n_full;
    welv_common::CowVector<double> u =
        laid[j].still ? rest
        : keep        ? welv_common::CowVector<double>::view_of(block, first, n_full)
                      : welv_common::CowVector<double>(std::vector<double>(first, first + n_full));
    finite[j] = case_result(pipeline, ids[j], std::move(u), laid[j].finite, loads, j, results[j]);
  });
  return checked(std::move(results), finite);
}

}  // namespace

std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    Eigen::Ref<const Eigen::MatrixXd> solution_block, CaseLoads loads) {
  const std::size_t n = ids.size();
  const auto rows = static_cast<std::size_t>(solution_block.rows());
  std::vector<CaseResult> results(n);
  std::vector<unsigned char> finite(n, 0);
  // Cases that do not move at all (no load, nothing imposed) share one vector of +0.0: a batch
  // of such cases costs nothing per case.
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * welv_assembly::kDofsPerNode;
  const welv_common::CowVector<double> rest(std::vector<double>(n_full, 0.0));
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    const std::span<const double> column(solution_block.col(static_cast<Eigen::Index>(j)).data(),
                                         rows);
    // A column of free values that is all +0.0: with nothing imposed, its case does not move.
    const bool still = loads.prescribed[j].empty() && all_positive_zero(column);
    welv_common::CowVector<double> u =
        still ? rest
              : welv_common::CowVector<double>(
                    scatter_full_displacements(pipeline.structure, column, loads.prescribed[j]));
    const bool u_finite = all_finite(u.values());
    finite[j] = case_result(pipeline, ids[j], std::move(u), u_finite, loads, j, results[j]);
  });
  return checked(std::move(results), finite);
}

std::expected<CaseResult, AnalysisError> StaticPipeline::recover_case_result(
    const SolvedCase& solved, std::int64_t case_id) const {
  CaseLoads loads;  // recovery reads every list but the right-hand sides
  loads.full.push_back(nodal_loads_of(solved.loads.full));
  loads.bar_loads.push_back(solved.loads.bar_loads);
  loads.prescribed.push_back(solved.loads.prescribed);
  auto results = recover_cases(*this, std::span(&case_id, 1), solved.u_free, std::move(loads));
  if (!results) return std::unexpected(std::move(results.error()));
  return std::move(results->front());
}

namespace {

// Factors the pipeline's k_free and probes it for a mechanism: the structure's stiffness on the
// structure's analysis of its pattern, or a saved operator (`operator_k`) on an analysis of its
// own.
std::expected<void, AnalysisError> factor_stiffness(StaticPipeline& p, bool operator_k = false) {
  auto factor = factor_free_stiffness(p.model.model, p.structure, p.k_free, operator_k);
  if (!factor) return std::unexpected(std::move(factor.error()));
  p.factor = std::move(*factor);
  return {};
}

// The right-hand side of one case into `rhs` (given as zeros), the support-spring fold of its
// prescribed displacements included.
void case_rhs(const StaticPipeline& p, const welv_assembly::CaseActions& a, std::span<double> rhs) {
  const welv_assembly::Structure& s = p.structure;
  welv_assembly::write_rhs(a, s.bars, s.dofs, s.rotations, s.rotated_nodes, rhs);
  if (!s.springs.empty() && !a.prescribed.empty()) {
    fold_spring_kfp_into(s.springs, s.dofs.eq, a.prescribed, rhs);
  }
}

// The actions of every case, assembled in parallel; the first failing case in case order is
// reported.
std::expected<std::vector<welv_assembly::CaseActions>, AnalysisError> assemble_all_actions(
    const StaticPipeline& p, std::span<const welv_model::LoadCase> cases) {
  auto assembled = welv_common::parallel_map(cases.size(), [&](std::size_t j) {
    welv_model::CaseTargets scratch;
    return welv_assembly::assemble_actions(cases[j], p.model.targets_of(cases[j], scratch),
                                           p.structure.bars, p.structure.dofs);
  });
  std::vector<welv_assembly::CaseActions> out;
  out.reserve(cases.size());
  for (auto& a : assembled) {
    if (!a) return std::unexpected(assembly_error(std::move(a.error())));
    out.push_back(std::move(*a));
  }
  return out;
}

// Cases solved together: a longer list is solved in batches of this many columns, so that the
// memory of the solve does not grow with the number of cases. A batch is solved in blocks of
// kSolveBlockColumns columns side by side.
constexpr std::size_t kSolveColumns = 256;

// Solves, gates and recovers cases whose actions are assembled, batch by batch. Each case has
// its own slot of the batch's block (6 values per node): its right-hand side is formed at the
// start of the slot, solved there, gated there and laid out over itself into the case's full
// displacements, which its result then reads from the block. Each block of columns goes through
// all of this in one task, blocks side by side: a thread holds one block's scratch and gate
// panel at a time, and no step waits for the whole batch but the last. Gate failures are
// reported before non-finite results, each the first in case order.
// `first_block`, when given, is the first batch's block, made beforehand (n_full x its width).
std::expected<std::vector<CaseResult>, AnalysisError> solve_actions(
    const StaticPipeline& p, std::span<const std::int64_t> ids,
    std::vector<welv_assembly::CaseActions> actions,
    std::shared_ptr<welv_common::PageBlock> first_block = nullptr) {
  const std::size_t n = ids.size();
  const auto n_free = static_cast<Eigen::Index>(p.structure.dofs.n_free);
  const std::size_t n_full = p.structure.dofs.n_nodes * welv_assembly::kDofsPerNode;
  std::vector<CaseResult> results;
  results.reserve(n);
  std::optional<AnalysisError> non_finite;
  welv_solver::SolveScratches scratches;  // kept from batch to batch
  const InPlaceLayout layout(p.structure);
  const DofScale scales = dof_scale(p.k_free, p.structure.dofs);
  for (std::size_t first = 0; first < n; first += kSolveColumns) {
    const std::size_t w = std::min(kSolveColumns, n - first);
    auto block = first == 0 && first_block && first_block->size() == n_full * w
                     ? std::move(first_block)
                     : std::make_shared<welv_common::PageBlock>(n_full * w);
    Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>> x(
        block->data(), n_free, static_cast<Eigen::Index>(w),
        Eigen::OuterStride<>(static_cast<Eigen::Index>(n_full)));
    const auto batch_ids = ids.subspan(first, w);
    std::vector<InPlaceLayout::Outcome> laid(w);
    // The first gate failure of each block of columns.
    const std::size_t blocks = (w + kSolveBlockColumns - 1) / kSolveBlockColumns;
    std::vector<std::optional<AnalysisError>> failed(blocks);
    welv_common::parallel_for_index(blocks, [&](std::size_t b) {
      const std::size_t c0 = b * kSolveBlockColumns;
      const std::size_t cw = std::min(kSolveBlockColumns, w - c0);
      auto cols = x.middleCols(static_cast<Eigen::Index>(c0), static_cast<Eigen::Index>(cw));
      std::vector<KeptRhs> kept;
      kept.reserve(cw);
      for (std::size_t j = 0; j < cw; ++j) {
        const std::span<double> column(cols.col(static_cast<Eigen::Index>(j)).data(),
                                       static_cast<std::size_t>(n_free));
        const welv_assembly::CaseActions& a = actions[first + c0 + j];
        case_rhs(p, a, column);
        kept.emplace_back(column, welv_assembly::rhs_equations(a, p.structure.dofs,
                                                               p.structure.rotated_nodes));
      }
      std::unique_ptr<welv_solver::SolveScratch> scratch = scratches.take();
      welv_solver::SparseCholesky{}.solve_over(p.factor, cols, scratch.get());
      scratches.give_back(std::move(scratch));
      auto gated = gate_columns_here(
          p, scales, batch_ids.subspan(c0, cw), [&](std::size_t j) { return kept[j].entries(); },
          cols);
      if (!gated) {
        failed[b] = std::move(gated.error());
        return;
      }
      for (std::size_t j = 0; j < cw; ++j) {
        const std::size_t k = first + c0 + j;
        laid[c0 + j] = layout.lay_out(p.structure, actions[k].prescribed,
                                      std::span<double>(block->data() + (c0 + j) * n_full, n_full));
      }
    });
    for (std::optional<AnalysisError>& f : failed) {
      if (f) return std::unexpected(std::move(*f));
    }
    if (non_finite) continue;  // only gate failures are still to be looked for
    CaseLoads loads;
    for (std::size_t j = 0; j < w; ++j) {
      welv_assembly::CaseActions& a = actions[first + j];
      loads.full.push_back(std::move(a.full));
      loads.bar_loads.push_back(std::move(a.bar_loads));
      loads.prescribed.push_back(std::move(a.prescribed));
    }
    auto recovered = block_results(p, batch_ids, std::move(block), std::move(loads), laid);
    if (!recovered) {
      non_finite = std::move(recovered.error());
      continue;
    }
    for (CaseResult& c : *recovered) results.push_back(std::move(c));
  }
  if (non_finite) return std::unexpected(std::move(*non_finite));
  return results;
}

// Each case checked against the pipeline's model, in list order.
std::expected<void, AnalysisError> validate_cases(const StaticPipeline& p,
                                                  std::span<const welv_model::LoadCase> cases) {
  for (const welv_model::LoadCase& c : cases) {
    if (auto ok = p.model.model.validate_load_case(p.model.index, c); !ok) {
      return std::unexpected(AnalysisError{AnalysisError::Model{std::move(ok.error())}});
    }
  }
  return {};
}

}  // namespace

std::expected<StaticPipeline, AnalysisError> StaticPipeline::build_prevalidated(
    welv_model::ValidatedModel model) {
  auto p = assemble_pipeline(std::move(model));
  if (!p) return p;
  if (auto f = factor_stiffness(*p); !f) return std::unexpected(std::move(f.error()));
  p->stiffness_of_structure = true;
  return p;
}

std::expected<StaticPipeline, AnalysisError> pipeline_on_operator(
    welv_model::ValidatedModel model, welv_solver::CscMatrix k) {
  auto p = structure_only(std::move(model), {});
  if (!p) return p;
  const std::uint64_t n = p->structure.dofs.n_free;
  if (k.nrows != n || k.ncols != n) {
    return std::unexpected(unsupported(fmt::format(
        "a saved operator of order {} x {} does not fit the structure's {} free DOFs", k.nrows,
        k.ncols, n)));
  }
  p->k_free = std::move(k);
  p->basis = recovery_basis(p->model.model, p->structure);
  if (auto f = factor_stiffness(*p, true); !f) return std::unexpected(std::move(f.error()));
  return p;
}

std::vector<std::int64_t> case_ids(std::span<const welv_model::LoadCase> cases) {
  std::vector<std::int64_t> ids;
  ids.reserve(cases.size());
  for (const welv_model::LoadCase& c : cases) ids.push_back(c.id);
  return ids;
}

StaticResults result_set(const StaticPipeline& p, std::vector<CaseResult> cases) {
  StaticResults set;
  set.node_pos = p.model.index.nodes;
  set.cases = std::move(cases);
  set.index_bars();
  return set;
}

std::expected<CaseLoads, AnalysisError> assemble_case_loads(
    const StaticPipeline& p, std::span<const welv_model::LoadCase> cases) {
  auto actions = assemble_all_actions(p, cases);
  if (!actions) return std::unexpected(std::move(actions.error()));
  CaseLoads loads;
  loads.rhs.resize(cases.size());
  welv_common::parallel_for_index(cases.size(), [&](std::size_t j) {
    loads.rhs[j].resize(p.structure.dofs.n_free);
    case_rhs(p, (*actions)[j], loads.rhs[j]);
  });
  loads.full.reserve(cases.size());
  loads.bar_loads.reserve(cases.size());
  loads.prescribed.reserve(cases.size());
  for (welv_assembly::CaseActions& a : *actions) {
    loads.full.push_back(std::move(a.full));
    loads.bar_loads.push_back(std::move(a.bar_loads));
    loads.prescribed.push_back(std::move(a.prescribed));
  }
  return loads;
}

std::expected<StaticResults, AnalysisError> StaticPipeline::solve_cases(
    std::span<const welv_model::LoadCase> cases) const {
  auto results = solve_cases_prepared(cases);
  if (!results) return std::unexpected(std::move(results.error()));
  return result_set(*this, std::move(*results));
}

std::expected<std::vector<CaseResult>, AnalysisError> StaticPipeline::solve_cases_prepared(
    std::span<const welv_model::LoadCase> cases) const {
  if (auto ok = validate_cases(*this, cases); !ok) return std::unexpected(std::move(ok.error()));
  auto actions = assemble_all_actions(*this, cases);
  if (!actions) return std::unexpected(std::move(actions.error()));
  return solve_actions(*this, case_ids(cases), std::move(*actions));
}

std::expected<Eigen::MatrixXd, AnalysisError> StaticPipeline::solve_gated(
    std::span<const welv_model::LoadCase> cases,
    std::span<const std::vector<double>> rhs_list) const {
  return solve_gated_ids(*this, case_ids(cases), rhs_list);
}

std::expected<Eigen::MatrixXd, AnalysisError> solve_gated_ids(
    const StaticPipeline& p, std::span<const std::int64_t> ids,
    std::span<const std::vector<double>> rhs_list) {
  assert(rhs_list.size() == ids.size());
  Eigen::MatrixXd block = rhs_block(p.structure.dofs.n_free, rhs_list);
  if (!ids.empty()) {
    welv_solver::SolveScratches scratches;
    welv_solver::SparseCholesky{}.solve_over_blocks(p.factor, block, kSolveBlockColumns,
                                                    scratches);
  }
  auto gated = residual_gate(p, ids, rhs_list, block);
  if (!gated) return std::unexpected(std::move(gated.error()));
  return block;
}

std::expected<void, AnalysisError> solve_gated_block(const StaticPipeline& p,
                                                     std::span<const std::int64_t> ids,
                                                     Eigen::Ref<Eigen::MatrixXd> block,
                                                     welv_solver::SolveScratch& scratch) {
  assert(static_cast<std::size_t>(block.cols()) == ids.size());
  const auto rows = static_cast<std::size_t>(block.rows());
  std::vector<KeptRhs> kept;
  kept.reserve(ids.size());
  for (std::size_t j = 0; j < ids.size(); ++j) {
    kept.emplace_back(
        std::span<const double>(block.col(static_cast<Eigen::Index>(j)).data(), rows),
        std::nullopt);
  }
  welv_solver::SparseCholesky{}.solve_over(p.factor, block, &scratch);
  const DofScale scales = dof_scale(p.k_free, p.structure.dofs);
  return gate_columns_here(p, scales, ids, [&](std::size_t j) { return kept[j].entries(); },
                           block);
}

void write_case_rhs(const StaticPipeline& p, const welv_assembly::CaseActions& a,
                    std::span<double> rhs) {
  case_rhs(p, a, rhs);
}

std::expected<void, AnalysisError> residual_gate(const StaticPipeline& p,
                                                 std::span<const std::int64_t> ids,
                                                 std::span<const std::vector<double>> rhs_list,
                                                 Eigen::MatrixXd& solution_block) {
  assert(rhs_list.size() == ids.size());
  return gate_columns(
      p, ids, [&](std::size_t j) { return RhsEntries::of(rhs_list[j]); }, solution_block);
}

std::expected<void, AnalysisError> gate_solution(const welv_model::Model& model,
                                                 const welv_assembly::DofMap& dofs,
                                                 const welv_solver::CscMatrix& k,
                                                 const welv_solver::SparseFactor& factor,
                                                 std::span<const double> f, std::span<double> u,
                                                 std::string_view subject) {
  const std::size_t n = k.ncols;
  assert(u.size() == n);
  std::vector<double> y;
  sparse_matvec(k, u, y);
  // The scaled sums over the first min(n, |F|) entries, as the gate of a pipeline's cases sums
  // them. A Newton step is not refined for accuracy here: its iteration refines it.
  const DofScale scales = dof_scale(k, dofs);
  double norm2 = 0.0;
  double residual2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = i < f.size() ? f[i] : 0.0;
    norm2 += (v * scales.force[i]) * (v * scales.force[i]);
    residual2 += ((v - y[i]) * scales.force[i]) * ((v - y[i]) * scales.force[i]);
  }
  const Eigen::Map<const Eigen::VectorXd> column(u.data(), static_cast<Eigen::Index>(n));
  const GatedOperator op{k, factor, scales, false};
  GateOutcome outcome = gate_one(op, RhsEntries::of(f), column, y, 1, 0, norm2, residual2);
  refine_columns(op, column, std::span(&outcome, 1), false);
  if (outcome.kind == GateOutcome::Kind::Failed || outcome.kind == GateOutcome::Kind::NoDigit) {
    return std::unexpected(gate_refusal(model, dofs, subject, outcome));
  }
  if (outcome.kind == GateOutcome::Kind::Refined) {
    std::copy_n(outcome.refined.data(), n, u.begin());
  }
  return {};
}

std::string case_subject(std::int64_t case_id) { return fmt::format("load case {}", case_id); }

std::expected<SolvedCase, AnalysisError> StaticPipeline::solve_case(
    const welv_model::LoadCase& load_case) const {
  if (auto ok = validate_cases(*this, std::span(&load_case, 1)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  welv_model::CaseTargets scratch;
  auto loads = welv_assembly::assemble_loads(load_case, model.targets_of(load_case, scratch),
                                              structure.bars, structure.dofs,
                                              structure.rotations, structure.rotated_nodes);
  if (!loads) return std::unexpected(assembly_error(std::move(loads.error())));
  if (!structure.springs.empty() && !loads->prescribed.empty()) {
    fold_spring_kfp_into(structure.springs, structure.dofs.eq, loads->prescribed, loads->rhs);
  }
  const std::size_t n_free = structure.dofs.n_free;
  Eigen::MatrixXd column(static_cast<Eigen::Index>(n_free), 1);
  fill_column(loads->rhs, column.col(0));
  welv_solver::SparseCholesky{}.solve_in_place(factor, column);
  const std::int64_t id = load_case.id;
  auto gated = residual_gate(*this, std::span(&id, 1), std::span(&loads->rhs, 1), column);
  if (!gated) return std::unexpected(std::move(gated.error()));

  std::vector<double> u_full = scatter_full_displacements(
      structure, std::span<const double>(column.data(), n_free), loads->prescribed);
  for (double v : u_full) {
    if (!std::isfinite(v)) {
      return std::unexpected(solve_error(welv_solver::SolveError::Kind::NonFinite,
                                         fmt::format("load case {}", load_case.id)));
    }
  }
  return SolvedCase{std::move(*loads), std::move(column), std::move(u_full)};
}

namespace {

std::expected<StaticResults, AnalysisError> solve_static_now(
    welv_model::ValidatedModel validated) {
  const welv_model::Model& model = validated.model;
  auto pipeline = assemble_structure(std::move(validated), {});
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  // The pipeline ends with this solve: its bar elements go to the results uncopied, once every
  // case is solved.
  const std::shared_ptr<RecoveryBasis> basis =
      recovery_basis_without_elements(model, pipeline->structure);
  pipeline->basis = basis;
  pipeline->stiffness_of_structure = true;
  // The factorisation runs on this thread alone: meanwhile the workers assemble the loads. A
  // failed factorisation is still reported before any load failure.
  // The pages of the first batch's block are mapped meanwhile too.
  std::expected<std::vector<welv_assembly::CaseActions>, AnalysisError> actions;
  std::shared_ptr<welv_common::PageBlock> first_block;
  welv_common::TaskGroup load_assembly;
  load_assembly.run([&] { actions = assemble_all_actions(*pipeline, model.load_cases); });
  load_assembly.run([&] {
    const std::size_t w = std::min(kSolveColumns, model.load_cases.size());
    if (w > 0) {
      first_block = std::make_shared<welv_common::PageBlock>(
          pipeline->structure.dofs.n_nodes * welv_assembly::kDofsPerNode * w);
    }
  });
  // Factored without the probe, which runs below beside the solves.
  auto factored =
      factor_unprobed(pipeline->model.model, pipeline->structure, pipeline->k_free, false);
  load_assembly.wait();
  if (!factored) return std::unexpected(std::move(factored.error()));
  pipeline->factor = std::move(*factored);
  // The mechanism probe, a solve on the factor, runs beside the cases' solves, which seldom use
  // every worker; a mechanism it finds is reported before anything the cases meet, as a failed
  // factorisation is. The cases are solved as on a factor a plain solve keeps nine digits of
  // (the factor's probed accuracy is 0 until the probe has returned); where the probe finds
  // fewer, they are solved again, refined (a structure that spreads its stiffness so widely is
  // rare, and its cases then cost twice).
  const auto probe = [&] {
    return probe_accuracy(model, pipeline->structure, pipeline->factor, pipeline->k_free);
  };
  if (!actions) {
    if (auto sound = probe(); !sound) return std::unexpected(std::move(sound.error()));
    return std::unexpected(std::move(actions.error()));
  }
  std::expected<double, AnalysisError> accuracy;
  welv_common::TaskGroup probing;
  probing.run([&] { accuracy = probe(); });
  auto results = solve_actions(*pipeline, case_ids(model.load_cases), std::move(*actions),
                               std::move(first_block));
  probing.wait();
  if (!accuracy) return std::unexpected(std::move(accuracy.error()));
  pipeline->factor.probed_accuracy = *accuracy;
  if (*accuracy > kRefineAbove) {
    // The loads went to the first results: assembled again.
    auto again = assemble_all_actions(*pipeline, model.load_cases);
    if (!again) return std::unexpected(std::move(again.error()));
    results = solve_actions(*pipeline, case_ids(model.load_cases), std::move(*again));
  }
  if (!results) return std::unexpected(std::move(results.error()));
  take_elements(*basis, std::move(pipeline->structure.bars));
  return result_set(*pipeline, std::move(*results));
}

bool static_worth_workers(const welv_model::Model& model) {
  return welv_common::worth_workers(model.nodes.size(), model.bars.size(),
                                    model.load_cases.size());
}

}  // namespace

std::expected<StaticResults, AnalysisError> solve_static(
    const welv_model::ValidatedModel& model) {
  // The pipeline keeps its own copy of the validated model. Memory that runs out in a step that
  // does not say what it built (the structure, its matrix and its factor do) is said as the
  // solution's, with the model's size.
  const auto solution = [&] {
    const std::size_t cases = model.model.load_cases.size();
    return welv_common::out_of_memory_text(
        fmt::format("the static solution of {} load case{} of a model of {} nodes and {} bars",
                    cases, cases == 1 ? "" : "s", model.model.nodes.size(),
                    model.model.bars.size()),
        0.0);
  };
  return welv_common::run_with_workers(static_worth_workers(model.model), [&] {
    return welv_common::building(solution, [&] { return solve_static_now(model); });
  });
}

Eigen::MatrixXd rhs_block(std::size_t n_free, std::span<const std::vector<double>> rhs_list) {
  const auto cols = std::max<std::size_t>(rhs_list.size(), 1);
  // Filled column by column in parallel: the block is large (n_free x cases) and new, and each
  // task takes the first touch of its own column's pages.
  Eigen::MatrixXd block(static_cast<Eigen::Index>(n_free), static_cast<Eigen::Index>(cols));
  welv_common::parallel_for_index(cols, [&](std::size_t j) {
    fill_column(j < rhs_list.size() ? rhs_list[j] : std::span<const double>{},
                block.col(static_cast<Eigen::Index>(j)));
  });
  return block;
}

void sparse_matvec(const welv_solver::CscMatrix& k, std::span<const double> x,
                   std::vector<double>& y) {
  y.assign(k.nrows, 0.0);
  for (std::uint64_t j = 0; j < k.ncols; ++j) {
    const double xj = x[j];
    if (xj == 0.0) continue;  // a NaN is not skipped
    const std::uint64_t begin = k.col_ptr[j];
    const std::uint64_t end = k.col_count ? begin + (*k.col_count)[j] : k.col_ptr[j + 1];
    for (std::uint64_t p = begin; p < end; ++p) y[k.row_idx[p]] += k.values[p] * xj;
  }
}

void fold_spring_kfp_into(std::span<const welv_assembly::SpringTerm> springs,
                          std::span<const std::optional<std::size_t>> eq,
                          std::span<const Prescribed> prescribed, std::span<double> rhs) {
  for (const welv_assembly::SpringTerm& s : springs) {
    if (s.k == 0.0) continue;  // a NaN stiffness is kept
    if (s.row >= eq.size() || !eq[s.row]) continue;
    if (s.col < eq.size() && eq[s.col]) continue;  // a held DOF: its driver imposes it
    // The last entry for the DOF is the value imposed, as in load assembly.
    const auto it = std::find_if(prescribed.rbegin(), prescribed.rend(),
                                 [&](const Prescribed& e) { return e.first == s.col; });
    if (it == prescribed.rend()) continue;
    rhs[*eq[s.row]] -= s.k * it->second;
  }
}

}  // namespace welv_analysis
