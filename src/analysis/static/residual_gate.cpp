#include "analysis/static/residual_gate.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/conjugate_refinement.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/base/mechanism.hpp"
#include "analysis/static/factor_verdict.hpp"
#include "analysis/static/recovery.hpp"
#include "assembly/element_residual.hpp"
#include "common/accuracy_notes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/parallel.hpp"
#include "model/model.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/factor.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

using welv_common::Num;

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
// correction is at rounding level or stops shrinking; an answer whose refinement does not
// converge, or that kept no digit, is refused. Whether the answers are poor enough to warn is
// decided once for the structure, by the error bound that the probe's share implies
// (plain_solve_error_bound), not by the first correction of each case: that correction is the
// error one rounded solve happened to make, which moves by a factor of 3 to 10 from one system
// of units to another, while the share is the same in every system. Above
// welv_common::kPoorAccuracy every case is refined and noted (accuracy_notes.hpp), for the
// caller to warn.
constexpr double kBackwardTolerance = 1e-10;

// Refinement steps at most: each gains what the first lost (the error of a plain solve), so a
// solve that keeps three digits reaches rounding level in five, and one off by up to half
// (kNoDigitBound, beyond which a structure is refused) in some 25 to 40.
constexpr int kMaxRefinements = 40;

// Refinement stops once the error it leaves is estimated below this share of the answer: far
// below what an engineer reads, and below what changes of units move it.
constexpr double kRefinedAccuracy = 1e-12;

// A refinement that leaves no more than this of its answer (its last correction, or the
// correction its residual's own rounding makes where the steps stop shrinking) has brought it to
// what doubles hold of it, as far as anyone reads it: the digits an unrefined answer keeps
// (kRefineAbove).
constexpr double kAtRoundingLevel = kRefineAbove;

// An answer whose plain solve is off by this much of itself kept no digit worth refining.
constexpr double kNoDigitLeft = 0.5;

AnalysisError solve_error(welv_solver::SolveError::Kind kind, std::string detail) {
  return AnalysisError{AnalysisError::Solve{welv_solver::SolveError{kind, std::move(detail)}}};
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
  // What the refinement leaves of the answer's error, as its last correction tells it; whether
  // it reached its goal (kRefinedAccuracy), each correction smaller than the one before; and
  // whether what it leaves is rounding level (kAtRoundingLevel), for Refined.
  double left = 0.0;
  bool converged = false;
  bool reached = false;
  // On a structure's stiffness: the correction the refined answer would take next, against it
  // (its residual bar by bar solved once more: what it misses of the bars' equations, as a
  // share of the answer, measured as the first correction `estimate` measures the plain
  // solve's), and whether the plain solve met the bars' equations better and is the answer
  // kept, for Refined. NaN where not measured.
  double after = std::numeric_limits<double>::quiet_NaN();
  bool plain_kept = false;
  // The row of the largest scaled residual entry, for Failed; none when the residual holds a
  // NaN, which locates no equation.
  std::optional<std::size_t> worst_row;
  // How the bar forces recovered from the refined answer meet its loads, for Refined where the
  // answer is warned of (GatedOperator::measure_recovery).
  std::optional<RecoveredEquilibrium> recovered;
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
  // Refine every answer against residuals in twice the precision (refines_every_answer).
  bool refine_for_accuracy = false;
  // The system whose structure k is the stiffness of, when its residuals are computed bar by
  // bar (GatedSystem::of_structure); null: from k.
  const GatedSystem* elements = nullptr;
  // Every refined answer is warned of: measure how its recovered bar forces meet its loads
  // (with `elements` only).
  bool measure_recovery = false;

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
GatedOperator gated_operator(const GatedSystem& p, const DofScale& scales) {
  return GatedOperator{p.k, p.factor, scales, refines_every_answer(p.factor),
                       p.of_structure ? &p : nullptr,
                       p.of_structure && warns_of_every_answer(p.factor)};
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

// The end of a refined column: on a structure's stiffness, where the refinement stopped short
// of its goal, the answer kept is whichever of the plain solve (`plain`) and its refinement meets
// the bars' equations better, by the correction each would take (the plain solve's first,
// `estimate`, against the refined answer's next, `after`): such a refinement may have wandered
// from the structure's answer (conjugate gradients shrink the error's energy, not the residual;
// a step of the factor's may grow it where the factor is poor). What is left of the error is
// then that correction, measured on the answer returned. Then its backward error, from its residual in
// twice the precision, where the plain solve's was above the tolerance (an answer refined for
// its digits alone had a backward error at rounding level already, which refinement only
// lowers), then its kind: Failed above the tolerance, NoDigit where the refinement did not
// converge (`settled` false), Refined otherwise, its recovered equilibrium measured where every
// answer is warned of.
void end_of_refinement(const GatedOperator& op, Eigen::Ref<const Eigen::VectorXd> plain,
                       bool settled, GateOutcome& o) {
  const std::size_t n = op.k.ncols;
  if (std::isfinite(o.after)) {
    if (std::isfinite(o.estimate) && o.estimate < o.after) {
      o.refined = plain;
      o.plain_kept = true;
      o.left = o.estimate;
    } else {
      o.left = o.after;
    }
  }
  o.reached = !o.plain_kept && o.left <= kAtRoundingLevel;
  if (!(o.backward <= kBackwardTolerance)) {
    const std::span<const double> u(o.refined.data(), n);
    std::vector<double> r(n);
    op.residual(u, o.load, r);
    o.backward = backward_error(op.scales, r, o.norm_f, scaled_size(op.scales, u));
    if (!(o.backward <= kBackwardTolerance)) o.worst_row = worst_row_of(op.scales, r);
  }
  if (!(o.backward <= kBackwardTolerance)) {
    o.kind = GateOutcome::Kind::Failed;
  } else if (!settled) {
    o.kind = GateOutcome::Kind::NoDigit;
  } else {
    o.kind = GateOutcome::Kind::Refined;
    if (op.measure_recovery) {
      o.recovered = recovered_equilibrium(op.elements->model, op.elements->structure,
                                          std::span<const double>(o.refined.data(), n), o.load);
    }
  }
  o.load = {};
  if (o.kind != GateOutcome::Kind::Refined) o.refined.resize(0);
}

// Steps of conjugate gradients at most for an answer of a structure's stiffness: from a plain
// solve off by up to ten times the answer to rounding level, 4 to 6 on a cantilever arm of 9,000
// elements whose factor's own steps diverged in two systems of units, 6 to 17 on random frames
// with members 1e10 to 1e14 times stiffer; a step costs what a refinement step does.
constexpr int kMaxConjugateSteps = 100;

// The columns `columns` of a structure's own stiffness whose refinement by the factor's steps
// did not settle, refined again from their plain solves (`block`) by conjugate gradients against
// the residual bar by bar (conjugate_refinement.hpp), each column on its own (side by side on
// the worker pool with `each`), until a step leaves kRefinedAccuracy of the answer or the
// residual's own rounding stops them. The factor's steps shrink the error by the factor's error
// as a solver, which the rounding of each system of units realises differently: near the end of
// what doubles resolve they converged in one system and diverged in another. Conjugate gradients
// converge wherever the structure's share lets it be answered (the probe refused it otherwise),
// in every system of units, and never diverge; what they could not do is for the warning to
// say, with its measured figures. Each column's estimate is its plain solve's error, NaN where
// that was not finite.
template <class Each>
void refine_structure_columns(const GatedOperator& op, Eigen::Ref<const Eigen::MatrixXd> block,
                              const std::vector<std::size_t>& columns,
                              std::span<GateOutcome> outcomes, Each&& each) {
  const std::size_t n = op.k.ncols;
  const AccurateResidual residual = [&](std::span<const double> u, std::span<const double> f,
                                        std::span<double> r) { op.residual(u, f, r); };
  each(columns.size(), [&](std::size_t c) {
    // A stop request ends the refinement where it stands: the caller drops what it gives.
    if (welv_common::interrupt_requested()) return;
    GateOutcome& o = outcomes[columns[c]];
    o.refined = block.col(static_cast<Eigen::Index>(columns[c]));
    const ConjugateRefinement cg = refine_by_conjugate_gradients(
        op.factor, residual, op.scales.motion, o.load, std::span<double>(o.refined.data(), n),
        {kRefinedAccuracy, kMaxConjugateSteps});
    o.estimate = std::isfinite(cg.first) ? cg.first : std::numeric_limits<double>::quiet_NaN();
    o.left = cg.converged ? cg.last * std::min(cg.first, 1.0) : cg.last;
    o.converged = cg.converged;
  });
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
  // The corrections the answers of the outcomes `list` names would take, in d's columns: each
  // one's residual, solved on the factor.
  const auto corrections = [&](std::span<const std::size_t> list) {
    d.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(list.size()));
    each(list.size(), [&](std::size_t a) {
      const GateOutcome& o = outcomes[list[a]];
      op.residual(std::span<const double>(o.refined.data(), n), o.load,
                  std::span<double>(d.col(static_cast<Eigen::Index>(a)).data(), n));
    });
    if (parallel) {
      welv_solver::solve_over_blocks(op.factor, d, kSolveBlockColumns, scratches);
    } else {
      welv_solver::solve_over(op.factor, d);
    }
  };
  for (int step = 0; step < kMaxRefinements && !active.empty(); ++step) {
    // A stop request ends the refinement where it stands: the caller drops what it gives.
    if (welv_common::interrupt_requested()) {
      for (std::size_t j : columns) outcomes[j].kind = GateOutcome::Kind::Refined;
      return;
    }
    corrections(active);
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
      // Not shrinking any more (or not finite): the last solution is kept, known to about the
      // correction that the rounding of its residual makes.
      if (!(size_d < previous[j])) {
        o.left = std::max(o.left, ratio);
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) u[i] += dv[i];
      previous[j] = size_d;
      // Each step shrinks the error by about the first correction's ratio: the solution is
      // at rounding level once the last correction times that ratio is.
      o.left = ratio * std::min(o.estimate, 1.0);
      if (o.left > kRefinedAccuracy) {
        still.push_back(j);
      } else {
        o.converged = true;
      }
    }
    active = std::move(still);
  }
  // A refinement that kept no digit, or that stopped short of rounding level by more than the
  // digits it keeps, has not converged: the answer is not resolved, unless the system is a
  // structure's own stiffness, whose unsettled answers conjugate gradients take over.
  std::vector<std::size_t> unsettled;
  std::vector<unsigned char> settled(outcomes.size(), 1);
  for (std::size_t j : columns) {
    const GateOutcome& o = outcomes[j];
    if (o.estimate < kNoDigitLeft && last[j] * std::min(o.estimate, 1.0) <= std::sqrt(eps)) {
      continue;
    }
    settled[j] = 0;
    if (op.elements != nullptr) unsettled.push_back(j);
  }
  if (!unsettled.empty()) {
    refine_structure_columns(op, block, unsettled, outcomes, each);
    if (welv_common::interrupt_requested()) {
      for (std::size_t j : columns) outcomes[j].kind = GateOutcome::Kind::Refined;
      return;
    }
    for (std::size_t j : unsettled) settled[j] = std::isfinite(outcomes[j].estimate) ? 1 : 0;
  }
  if (welv_common::interrupt_requested()) {
    for (std::size_t j : columns) outcomes[j].kind = GateOutcome::Kind::Refined;
    return;
  }
  // On a structure's stiffness, the correction each answer whose refinement stopped short of its
  // goal would take next, all solved in one call: what it misses of the bars' equations, against
  // what the plain solve missed (end_of_refinement). A refinement that reached its goal shrank
  // its corrections step by step from the plain solve's: its answer meets them better.
  std::vector<std::size_t> short_of_goal;
  for (std::size_t j : columns) {
    if (!outcomes[j].converged) short_of_goal.push_back(j);
  }
  if (op.elements != nullptr && !short_of_goal.empty()) {
    corrections(short_of_goal);
    for (std::size_t c = 0; c < short_of_goal.size(); ++c) {
      GateOutcome& o = outcomes[short_of_goal[c]];
      const double size_u = scaled_size(op.scales, std::span<const double>(o.refined.data(), n));
      const std::span<const double> next(d.col(static_cast<Eigen::Index>(c)).data(), n);
      const double size_d = scaled_size(op.scales, next);
      if (size_u > 0.0 && std::isfinite(size_d)) o.after = size_d / size_u;
    }
  }
  each(columns.size(), [&](std::size_t c) {
    end_of_refinement(op, block.col(static_cast<Eigen::Index>(columns[c])),
                      settled[columns[c]] != 0, outcomes[columns[c]]);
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
                    "not settle (a plain solve is off by {:.1e}): the stiffnesses span more "
                    "orders of magnitude than doubles resolve; mesh slender members with fewer, "
                    "longer elements, give a rigid end offset instead of a very stiff bar, and "
                    "give springs a realistic stiffness",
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

// The refusal of a pipeline's case whose refinement did not settle: on the structure's own
// stiffness, what its kinematics find or a spread named by its parts (unsettled_refusal), the
// text the probe gives a structure it refuses, so that one structure is told one thing whichever
// refuses it; on another operator, as gate_refusal says it.
AnalysisError case_refusal(const GatedSystem& p, std::int64_t id, const GateOutcome& outcome) {
  if (outcome.kind == GateOutcome::Kind::NoDigit && p.of_structure) {
    return unsettled_refusal(p.model, p.structure);
  }
  return gate_refusal(p.model, p.structure.dofs, case_subject(id), outcome);
}

// The power of ten at or above `v`: the figure a warning gives of an error bound, which moves
// with the rounding of the share it comes from only where it crosses a power of ten.
double power_of_ten_above(double v) { return std::pow(10.0, std::ceil(std::log10(v))); }

// The digits a relative error leaves: "no digit", "only 1 digit", "only 3 digits".
std::string digits_left(double error) {
  const int digits = error > 0.0 ? static_cast<int>(std::floor(-std::log10(error))) : 16;
  if (!(error < 1.0) || digits <= 0) return "no digit";
  return digits == 1 ? std::string("only 1 digit") : fmt::format("only {} digits", digits);
}

// How the displacements returned came out of their refinement against the equilibrium of each
// bar: refined to rounding level, refined until their corrections stopped shrinking (what is
// left of their error, as the last correction tells it), or left as the plain solve gave them
// where that met the bars' equations better.
std::string how_refined(const GateOutcome& o) {
  constexpr std::string_view kAgainst =
      "against the equilibrium of each bar, computed in twice the precision";
  if (o.plain_kept) {
    return fmt::format("refined {}, the displacements met it no better than the plain solve's, "
                       "which are returned",
                       kAgainst);
  }
  if (o.reached) {
    return fmt::format("the displacements were refined {}, until their corrections reached "
                       "rounding level",
                       kAgainst);
  }
  return fmt::format("the displacements were refined {}, until their corrections stopped "
                     "shrinking at {:.1e} of the answer",
                     kAgainst, Num{o.left});
}

// What the warning of an answer of a structure whose plain solves may be poor says: the bound
// (`bound`, from the probe's share, over every load) for what it is, then what was measured on
// this answer (`o`): how far its own plain solve was off (the refinement's first correction),
// how the displacements returned came out of the refinement (how_refined) and how the bar forces
// recovered from them meet the loads, and which results keep fewer than nine digits (measured
// where the residual was computed bar by bar), and what to change.
std::string poor_accuracy_text(std::string_view subject, double bound, const GateOutcome& o,
                               const welv_model::Model& model,
                               const welv_assembly::DofMap& dofs) {
  const double estimate = o.estimate;
  const std::optional<RecoveredEquilibrium>& recovered = o.recovered;
  std::string measured;
  if (recovered) {
    const RecoveredEquilibrium& r = *recovered;
    measured = fmt::format(
        "{}; the bar end forces recovered from them meet the loads to {:.1e} of the largest "
        "force (at {}), the reactions to {:.1e}",
        how_refined(o), Num{r.node_miss}, dof_of_equation(model, dofs, r.equation),
        Num{r.reaction_miss});
    // Results that keep fewer than nine digits, named with how many they keep.
    constexpr double kFewerDigits = 1e-9;
    std::vector<std::string> fewer;
    if (r.reaction_miss > kFewerDigits) {
      fewer.push_back(fmt::format("the reactions keep {}", digits_left(r.reaction_miss)));
    }
    if (r.node_miss > kFewerDigits) {
      fewer.push_back(fmt::format("the forces of the bars at {} keep {}",
                                  dof_of_equation(model, dofs, r.equation),
                                  digits_left(r.node_miss)));
    }
    if (!fewer.empty()) {
      measured += ": ";
      for (std::size_t i = 0; i < fewer.size(); ++i) {
        measured += (i == 0 ? "" : " and ") + fewer[i];
      }
    }
  } else {
    measured = "the displacements were refined against the residual of the assembled "
               "stiffness matrix, whose own rounding may leave an error of about the bound";
  }
  const double figure = power_of_ten_above(bound);
  const std::string kept = digits_left(figure);
  return fmt::format(
      "{}: the structure's stiffnesses span more orders of magnitude than double precision "
      "resolves well: under the worst of loads a plain solve of it is off by up to about {:.0e} "
      "(it keeps {} of those). Measured on this solve: its plain solve was off by {:.1e}; {}. "
      "Mesh slender members with fewer, longer elements, give a rigid end offset instead of a "
      "very stiff bar, and give springs a realistic stiffness",
      subject, Num{figure}, kept, Num{estimate}, measured);
}

// The gate of the `w` columns of a solved block from `first`, the right-hand side of column j
// being rhs[j]: their outcomes into outcomes[first ...], `panel` the storage of their products
// with K (kept by the caller from panel to panel).
void gate_panel(const GatedSystem& p, const GatedOperator& op, std::span<const RhsEntries> rhs,
                Eigen::Ref<Eigen::MatrixXd> solution_block, std::size_t first, std::size_t w,
                std::vector<double>& panel, std::span<GateOutcome> outcomes) {
  panel.assign(p.k.nrows * kGatePanel, 0.0);
  sparse_matvec_panel(p.k, solution_block.data(),
                      static_cast<std::size_t>(solution_block.outerStride()), first, w, panel);
  // sum F^2/d and sum (F - K u)^2/d of the panel's columns in one pass over the panel.
  std::array<RhsEntries, kGatePanel> f{};
  for (std::size_t c = 0; c < w; ++c) f[c] = rhs[first + c];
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
std::expected<void, AnalysisError> apply_outcomes(const GatedSystem& p,
                                                  std::span<const std::int64_t> ids,
                                                  std::span<GateOutcome> outcomes,
                                                  Eigen::Ref<Eigen::MatrixXd> solution_block) {
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    GateOutcome& o = outcomes[j];
    if (o.kind == GateOutcome::Kind::Refined) {
      solution_block.col(static_cast<Eigen::Index>(j)) = o.refined;
      o.refined = {};
      if (warns_of_every_answer(p.factor)) {
        const double bound = plain_solve_error_bound(p.factor.probed_share);
        welv_common::note_accuracy(bound,
                                   poor_accuracy_text(case_subject(ids[j]), bound, o, p.model,
                                                      p.structure.dofs),
                                   ids[j]);
      }
    } else if (o.kind != GateOutcome::Kind::Accepted) {
      return std::unexpected(case_refusal(p, ids[j], o));
    }
  }
  return {};
}

}  // namespace

bool warns_of_every_answer(const welv_solver::SparseFactor& factor) {
  return plain_solve_error_bound(factor.probed_share) > welv_common::kPoorAccuracy;
}

bool refines_every_answer(const welv_solver::SparseFactor& factor) {
  return factor.probed_accuracy > kRefineAbove || warns_of_every_answer(factor);
}

KeptRhs::KeptRhs(std::span<const double> f,
                 const std::optional<std::vector<std::size_t>>& written)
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

std::expected<void, AnalysisError> gate_columns(const GatedSystem& p,
                                                std::span<const std::int64_t> ids,
                                                std::span<const RhsEntries> rhs,
                                                Eigen::Ref<Eigen::MatrixXd> solution_block) {
  const std::size_t n = ids.size();
  const DofScale scales = dof_scale(p.k, p.structure.dofs);
  const GatedOperator op = gated_operator(p, scales);
  std::vector<GateOutcome> outcomes(n);
  welv_common::parallel_for_index((n + kGatePanel - 1) / kGatePanel, [&](std::size_t q) {
    const std::size_t first = q * kGatePanel;
    std::vector<double> panel;
    gate_panel(p, op, rhs, solution_block, first, std::min(kGatePanel, n - first), panel,
               outcomes);
  });
  refine_columns(op, solution_block, outcomes, true);
  // Every case has been evaluated; the outcomes are taken in case order.
  return apply_outcomes(p, ids, outcomes, solution_block);
}

std::expected<void, AnalysisError> gate_columns_here(const GatedSystem& p,
                                                     const DofScale& scales,
                                                     std::span<const std::int64_t> ids,
                                                     std::span<const RhsEntries> rhs,
                                                     Eigen::Ref<Eigen::MatrixXd> solution_block) {
  const std::size_t n = ids.size();
  const GatedOperator op = gated_operator(p, scales);
  std::vector<GateOutcome> outcomes(n);
  std::vector<double> panel;
  for (std::size_t first = 0; first < n; first += kGatePanel) {
    gate_panel(p, op, rhs, solution_block, first, std::min(kGatePanel, n - first), panel,
               outcomes);
  }
  refine_columns(op, solution_block, outcomes, false);
  return apply_outcomes(p, ids, outcomes, solution_block);
}

std::expected<void, AnalysisError> residual_gate(const GatedSystem& p,
                                                 std::span<const std::int64_t> ids,
                                                 std::span<const std::vector<double>> rhs_list,
                                                 Eigen::MatrixXd& solution_block) {
  assert(rhs_list.size() == ids.size());
  std::vector<RhsEntries> rhs;
  rhs.reserve(ids.size());
  for (std::size_t j = 0; j < ids.size(); ++j) rhs.push_back(RhsEntries::of(rhs_list[j]));
  return gate_columns(p, ids, rhs, solution_block);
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

std::string case_subject(std::int64_t case_id) {
  return case_id >= 0 ? fmt::format("load case {}", case_id) : std::string("its increment");
}

}  // namespace welv_analysis
