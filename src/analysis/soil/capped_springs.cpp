#include "analysis/soil/capped_springs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/support_drivers.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/stiffness.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/geometry.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/cholesky.hpp"
#include "solver/solve_error.hpp"

// The steps. With u the free displacements, v_i = u[eq_i] the motion of spring i and
// s_i(v) = clamp(-k_i v, lo_i, hi_i) its reaction, the potential energy of the structure and its
// springs is E(u) = u.K0 u / 2 - b.u + sum_i P_i(v_i), P_i' = -s_i: convex, quadratic where a
// spring is elastic and linear where it is held at a bound. Its gradient is
// g = K0 u - b - sum_i s_i e_i.
//
// Newton: the tangent T is K0 plus k_i at every elastic spring. A spring held at a bound adds
// nothing, so that its reaction stays on the load side. When the held springs leave a mechanism
// T does not factor; then a tiny stiffness on the structure's own scale (a share of K0's
// diagonal at the spring's DOF, kShift) is kept at each held spring in the factored matrix
// only, and the step is refined against T. Either way the step d is a descent direction of E,
// dominated by the mechanism where there is one.
//
// Line search: along u + t d the slope of E is a + t d.K0 d - sum_i d_i (s_i(v_i + t d_i) -
// s_i(v_i)), a = d.g: piecewise linear and non-decreasing in t, with a breakpoint where a spring
// crosses a bound. Its zero is found exactly by bisection over the breakpoints. Beyond the last
// one every spring with a finite bound in its direction of motion is held there; the slope then
// grows by d.K0 d plus k_i d_i^2 at the springs without such a bound. A d.K0 d within the
// rounding of its terms (kFlat) is taken as 0, and a curvature that small makes d a mechanism
// of the structure without the held springs, along which the energy changes at the rate
// rho(d) = -b.d + sum_i max(-lo_i d_i, -hi_i d_i): the work of the load against that of the
// springs at their bounds (a spring without a bound in its direction of motion adds k_i d_i^2
// to the curvature instead, so that along a flat step it moves only by rounding). A negative
// rate proves that the energy falls without end, so that no equilibrium exists. Both are judged
// against the structure's and the load's own figures, never against a spring's stiffness:
// however stiff a spring that the structure restrains, no mechanism is read there.
// A mechanism along which the energy is flat stops the step at the last breakpoint.

namespace welv_analysis {

namespace {

using welv_model::SoilSpring;
using welv_solver::CscMatrix;

constexpr const char* kWhat = "nonlinear Winkler soil";
// A case is solved when no equation is out of balance by more than this share of the case's
// force scale (its largest load or elastic spring reaction under its loads alone, at least 1)...
constexpr double kBalance = 1e-10;
// ... beyond this many roundings of the terms the balance of the equation sums.
constexpr double kUlps = 32.0 * std::numeric_limits<double>::epsilon();
// The share of the case's force scale beyond which that rounding makes the answer none.
constexpr double kRoundingShare = 1e-3;
// The stiffness a held spring keeps in the factored matrix, as a share of K0's diagonal at its
// DOF (of its own stiffness where the structure has none there, never more than it): raised
// by kShiftGrowth, up to kShiftMost, while the matrix does not factor. It starts below kFlat:
// the step moves every mode of the structure softer than the kept stiffness about as far as
// the mechanism, and those modes' energy along it must stay within kFlat for the step to be
// read as the mechanism it is. Kept at a share of 1e-10, a long soft beam's bending swamped
// its rotation about a pin, and a load the caps could not carry was stepped along for every
// pass instead of being refused.
constexpr double kShift = 1e-14;
constexpr double kShiftGrowth = 10.0;
constexpr double kShiftMost = 1e-4;
// Refinements of a step against the tangent without that stiffness.
constexpr int kRefinements = 2;
// The share of a step's curvature that the rounding of the structure's energy along it leaves:
// at most this, the step moves a mechanism.
constexpr double kFlat = 1e-13;
// The share of the work of the loads and bounds along a mechanism below which its energy rate
// counts as none.
constexpr double kRateShare = 1e-9;
// The share of a mechanism's largest spring motion below which a spring is not named as one that
// moves with it.
constexpr double kStill = 1e-7;

// The reaction of the spring on the structure at the displacement v.
double reaction(const SoilSpring& s, double k, double v) {
  return std::clamp(-k * v, s.f_lo, s.f_hi);
}

bool elastic(const SoilSpring& s, double k, double v) {
  const double r = -k * v;
  return r >= s.f_lo && r <= s.f_hi;
}

// The displacements of the spring's elastic range, [-f_hi / k, -f_lo / k].
double elastic_low(const SoilSpring& s, double k) { return -s.f_hi / k; }
double elastic_high(const SoilSpring& s, double k) { return -s.f_lo / k; }

// The bound a spring moving by x ends held at.
double far_bound(const SoilSpring& s, double x) { return x > 0.0 ? s.f_lo : s.f_hi; }

// The end of column j's entries.
std::uint64_t column_end(const CscMatrix& m, std::size_t j) {
  return m.col_count ? m.col_ptr[j] + (*m.col_count)[j] : m.col_ptr[j + 1];
}

// y = m x and size = |m| |x| (both triangles stored).
void product(const CscMatrix& m, std::span<const double> x, std::vector<double>& y,
             std::vector<double>& size) {
  y.assign(m.nrows, 0.0);
  size.assign(m.nrows, 0.0);
  for (std::size_t j = 0; j < m.ncols; ++j) {
    if (x[j] == 0.0) continue;
    for (std::uint64_t p = m.col_ptr[j]; p < column_end(m, j); ++p) {
      y[m.row_idx[p]] += m.values[p] * x[j];
      size[m.row_idx[p]] += std::abs(m.values[p] * x[j]);
    }
  }
}

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

AnalysisError no_equilibrium(std::int64_t case_id, const CappedSprings& s,
                             std::span<const std::size_t> springs) {
  std::string names;
  for (std::size_t n = 0; n < springs.size(); ++n) {
    if (n == 8) {
      names += fmt::format(" and {} more", springs.size() - n);
      break;
    }
    const SoilSpring& spring = s.springs[springs[n]];
    names += fmt::format("{}node {} {}", n == 0 ? "" : ", ", spring.node,
                         welv_model::kDofNames[spring.dof]);
  }
  return AnalysisError{AnalysisError::BadInput{fmt::format(
      "load case {}: the capped soil springs cannot carry the load: with the springs at {} at "
      "their caps the structure is a mechanism that the load drives past them (no equilibrium "
      "exists; raise the caps or restrain the structure otherwise)",
      case_id, names)}};
}

// A pseudo force on a DOF that the structure option leaves out would be lost: refused, as a
// nodal force there would be.
std::expected<void, AnalysisError> check_pseudo_force(const welv_model::Model& model,
                                                      std::int64_t case_id, const SoilSpring& s,
                                                      double pseudo) {
  if (!welv_model::option_locks_dof(model.option, s.dof)) return {};
  return std::unexpected(unsupported_feature(fmt::format(
      "nodal force on node {} (case {}) has a non-zero {} component ({}), which is inactive "
      "under {}",
      s.node, case_id, welv_model::kDofNames[s.dof], welv_common::Num{pseudo},
      welv_model::option_text(model.option))));
}

AnalysisError interrupted() { return AnalysisError{AnalysisError::Interrupted{}}; }

AnalysisError non_finite(std::int64_t id) {
  return AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
      welv_solver::SolveError::Kind::NonFinite, fmt::format("load case {}", id)}}};
}

// A balance that only the rounding of its terms met, with terms far beyond the case's forces,
// is no answer: the structure is so near a mechanism that its displacements swamp the forces.
std::expected<void, AnalysisError> check_rounding(const welv_model::Model& model,
                                                  const welv_assembly::Structure& st,
                                                  std::span<const double> size, double scale,
                                                  std::int64_t id) {
  for (std::size_t j = 0; j < size.size(); ++j) {
    if (kUlps * size[j] <= kRoundingShare * scale) continue;
    const std::size_t full = st.free_dofs[j];
    return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
        welv_solver::SolveError::Kind::NearSingular,
        fmt::format("load case {}: with the capped soil springs at their caps the structure is "
                    "near a mechanism: its displacements are so large that the balance at node "
                    "{} {} is lost to rounding",
                    id, model.nodes[full / welv_assembly::kDofsPerNode].id,
                    welv_model::kDofNames[full % welv_assembly::kDofsPerNode])}}});
  }
  return {};
}

// One case: the springs' motions read from the free displacements, the balance and the steps.
struct Case {
  const CappedSprings& s;
  SpringTangent& t;
  std::span<const double> rhs;
  std::int64_t id;
  std::vector<double> u;  // free displacements

  double v(std::size_t i) const { return u[*s.eq[i]]; }

  // The out-of-balance force g of every equation, and the size of the terms it sums.
  void balance(std::vector<double>& g, std::vector<double>& size) const {
    product(t.structure, u, g, size);
    for (std::size_t j = 0; j < g.size(); ++j) {
      g[j] -= rhs[j];
      size[j] += std::abs(rhs[j]);
    }
    for (std::size_t i = 0; i < s.k.size(); ++i) {
      if (!s.eq[i]) continue;
      const double r = reaction(s.springs[i], s.k[i], v(i));
      g[*s.eq[i]] -= r;
      size[*s.eq[i]] += std::abs(r);
    }
  }

  // The tangent of the springs' present states written and factored: elastic springs at k, the
  // held ones at `shift` times the structure's stiffness on their DOF. Whether any is held.
  std::expected<bool, AnalysisError> factor_tangent(double shift) {
    t.tangent.values = t.structure.values;
    bool held = false;
    for (std::size_t i = 0; i < s.k.size(); ++i) {
      if (!s.eq[i]) continue;
      const double k = s.k[i];
      double add = k;
      if (!elastic(s.springs[i], k, v(i))) {
        held = true;
        const double own = t.structure_diagonal[i];
        add = std::min(k, shift * (own > 0.0 ? own : k));
      }
      t.tangent.values[t.diagonal[i]] += add;
    }
    const welv_solver::SparseCholesky cholesky;
    if (t.factor) {
      auto ok = cholesky.refactor(*t.analysis, *t.factor, t.tangent);
      if (!ok) {
        t.factor.reset();
        return std::unexpected(AnalysisError{AnalysisError::Solve{std::move(ok.error())}});
      }
    } else {
      auto f = cholesky.factor_with_symbolic(*t.analysis, t.tangent);
      if (!f) return std::unexpected(AnalysisError{AnalysisError::Solve{std::move(f.error())}});
      t.factor = std::move(*f);
    }
    return held;
  }

  // The exact tangent (held springs contributing nothing) applied to d.
  std::vector<double> exact_tangent(std::span<const double> d) const {
    std::vector<double> y;
    std::vector<double> size;
    product(t.structure, d, y, size);
    for (std::size_t i = 0; i < s.k.size(); ++i) {
      if (s.eq[i] && elastic(s.springs[i], s.k[i], v(i))) y[*s.eq[i]] += s.k[i] * d[*s.eq[i]];
    }
    return y;
  }
};

// x := factor^-1 x.
void solve(const welv_solver::SparseFactor& factor, std::vector<double>& x) {
  Eigen::Map<Eigen::MatrixXd> block(x.data(), static_cast<Eigen::Index>(x.size()), 1);
  welv_solver::solve_in_place(factor, block);
}

// Where the line search along a step ends: at the energy's minimum along it, or, when the step
// moves a mechanism along which the load drives the springs past their bounds, nowhere.
struct LineEnd {
  double t = 0.0;
  bool runaway = false;
};

// The energy slope along the step d (per spring: its motion dv).
struct Slope {
  const CappedSprings& s;
  const Case& c;
  std::vector<double> dv;  // per spring: its motion per unit of t (0 without an equation)
  double a = 0.0;          // the slope at t = 0
  double b = 0.0;          // d.K0 d

  double at(double t) const {
    double g = a + b * t;
    for (std::size_t i = 0; i < dv.size(); ++i) {
      if (dv[i] == 0.0) continue;
      const double v = c.v(i);
      g -= dv[i] * (reaction(s.springs[i], s.k[i], v + t * dv[i]) -
                    reaction(s.springs[i], s.k[i], v));
    }
    return g;
  }
};

// The exact minimum of the energy along the step d from the case's u.
LineEnd line_minimum(const Case& c, std::span<const double> d, std::span<const double> g) {
  const CappedSprings& s = c.s;
  Slope slope{s, c, std::vector<double>(s.k.size(), 0.0)};
  slope.a = dot(d, g);
  std::vector<double> k0d;
  std::vector<double> k0d_size;
  product(c.t.structure, d, k0d, k0d_size);
  double structure_size = 0.0;  // |d|.|K0||d|: the size of the terms of d.K0 d
  for (std::size_t j = 0; j < d.size(); ++j) structure_size += std::abs(d[j]) * k0d_size[j];
  // K0 is positive semi-definite: a d.K0 d within the rounding of its terms is that of a
  // mechanism, whose true value is 0.
  slope.b = dot(d, k0d);
  if (slope.b <= kFlat * structure_size) slope.b = 0.0;
  for (std::size_t i = 0; i < s.k.size(); ++i) {
    if (s.eq[i]) slope.dv[i] = d[*s.eq[i]];
  }
  if (!(slope.a < 0.0)) return {1.0, false};  // a rounding-sized correction: taken whole

  std::vector<double> breaks;
  for (std::size_t i = 0; i < s.k.size(); ++i) {
    if (slope.dv[i] == 0.0) continue;
    for (const double x : {elastic_low(s.springs[i], s.k[i]), elastic_high(s.springs[i], s.k[i])}) {
      const double at = (x - c.v(i)) / slope.dv[i];
      if (std::isfinite(at) && at > 0.0) breaks.push_back(at);
    }
  }
  std::ranges::sort(breaks);
  // The first breakpoint at which the slope is no longer negative.
  std::size_t lo = 0;
  std::size_t hi = breaks.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (slope.at(breaks[mid]) >= 0.0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const double t0 = lo == 0 ? 0.0 : breaks[lo - 1];
  const double g_before = lo == 0 ? slope.a : slope.at(t0);
  if (lo < breaks.size()) {
    // The slope is linear between the two breakpoints.
    const double g_after = slope.at(breaks[lo]);
    return {t0 + (breaks[lo] - t0) * (-g_before / (g_after - g_before)), false};
  }

  // Beyond every breakpoint: the curvature, and the rate of the energy along d if d moves a
  // mechanism. A flat curvature leaves the springs without a bound in their direction of motion
  // only the rounding of a motion, which a mechanism does not have: they do not enter the rate.
  double curvature = slope.b;
  double curvature_size = structure_size;
  double rate = -dot(c.rhs, d);
  double rate_size = 0.0;
  for (std::size_t j = 0; j < d.size(); ++j) rate_size += std::abs(c.rhs[j] * d[j]);
  for (std::size_t i = 0; i < s.k.size(); ++i) {
    const double x = slope.dv[i];
    if (x == 0.0) continue;
    const double bound = far_bound(s.springs[i], x);
    if (std::isfinite(bound)) {
      rate -= bound * x;
      rate_size += std::abs(bound * x);
    } else {
      curvature += s.k[i] * x * x;
      curvature_size += s.k[i] * x * x;
    }
  }
  if (curvature > kFlat * curvature_size) return {t0 - g_before / curvature, false};
  if (rate < -kRateShare * rate_size) return {0.0, true};
  // A mechanism along which the energy is flat beyond the last breakpoint: stopped there.
  return {t0 > 0.0 ? t0 : 1.0, false};
}

// The springs that move along the step d.
std::vector<std::size_t> moving_springs(const CappedSprings& s, std::span<const double> d) {
  double largest = 0.0;
  for (std::size_t i = 0; i < s.k.size(); ++i) {
    if (s.eq[i]) largest = std::max(largest, std::abs(d[*s.eq[i]]));
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.k.size(); ++i) {
    if (s.eq[i] && std::abs(d[*s.eq[i]]) > kStill * largest) out.push_back(i);
  }
  return out;
}

// One Newton pass from the case's u: the step, refined, then the line search. Refuses a load that
// drives a mechanism past every bound.
std::expected<void, AnalysisError> advance(Case& c, const StaticPipeline& pipeline,
                                           std::span<const double> g) {
  const std::size_t n = c.u.size();
  bool held = false;
  for (std::size_t i = 0; i < c.s.k.size(); ++i) {
    held = held || (c.s.eq[i] && !elastic(c.s.springs[i], c.s.k[i], c.v(i)));
  }
  // Every spring elastic: the tangent is the pipeline's own stiffness, factored already.
  const welv_solver::SparseFactor* factor = &pipeline.factor;
  double shift = 0.0;
  if (held) {
    // The exact tangent first; a stiffness kept at the held springs while it does not factor.
    for (;;) {
      auto ok = c.factor_tangent(shift);
      if (ok) break;
      shift = shift == 0.0 ? kShift : shift * kShiftGrowth;
      if (shift > kShiftMost) return std::unexpected(ok.error());
    }
    factor = &*c.t.factor;
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());

  std::vector<double> d(n);
  for (std::size_t j = 0; j < n; ++j) d[j] = -g[j];
  solve(*factor, d);
  if (shift > 0.0) {
    // Refined against the exact tangent; kept only while it stays a descent direction.
    for (int r = 0; r < kRefinements; ++r) {
      if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
      std::vector<double> correction = c.exact_tangent(d);
      for (std::size_t j = 0; j < n; ++j) correction[j] = -g[j] - correction[j];
      solve(*factor, correction);
      std::vector<double> refined = d;
      for (std::size_t j = 0; j < n; ++j) refined[j] += correction[j];
      if (!(dot(refined, g) < 0.0)) break;
      d = std::move(refined);
    }
  }
  for (const double x : d) {
    if (!std::isfinite(x)) return std::unexpected(non_finite(c.id));
  }
  const LineEnd end = line_minimum(c, d, g);
  if (end.runaway) return std::unexpected(no_equilibrium(c.id, c.s, moving_springs(c.s, d)));
  for (std::size_t j = 0; j < n; ++j) c.u[j] += end.t * d[j];
  return {};
}

}  // namespace

std::expected<Eigen::MatrixXd, AnalysisError> solve_finite(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::span<const std::vector<double>> rhs) {
  auto block = solve_gated_ids(pipeline, ids, rhs);
  if (!block) return block;
  if (!block->allFinite()) return std::unexpected(non_finite(ids.front()));
  return block;
}

std::expected<SpringTangent, AnalysisError> spring_tangent(const StaticPipeline& pipeline,
                                                           const CappedSprings& springs) {
  const welv_assembly::Structure& st = pipeline.structure;
  const welv_model::Model& model = pipeline.model.model;
  // The support spring each capped spring stands for: the first diagonal one on its DOF (one
  // capped spring per DOF), found in one pass over the terms.
  std::vector<bool> wanted(st.dofs.eq.size(), false);
  for (std::size_t i = 0; i < springs.k.size(); ++i) {
    wanted[springs.node_pos[i] * welv_assembly::kDofsPerNode + springs.springs[i].dof] = true;
  }
  std::vector<welv_assembly::SpringTerm> others;
  for (const welv_assembly::SpringTerm& term : st.springs) {
    if (term.row == term.col && wanted[term.row] &&
        std::holds_alternative<welv_model::ElasticDiagSupport>(
            model.supports[term.support].kind)) {
      wanted[term.row] = false;
      continue;
    }
    others.push_back(term);
  }
  auto assembled = welv_assembly::assemble_stiffness(st.bars, st.dofs, others);
  if (!assembled) return std::unexpected(AnalysisError{AnalysisError::Assembly{
      std::move(assembled.error())}});

  // K0 laid on the pipeline's pattern, which holds every entry of its own.
  SpringTangent t;
  const CscMatrix& k = pipeline.k_free;
  t.structure = k;
  std::ranges::fill(t.structure.values, 0.0);
  for (std::size_t j = 0; j < k.ncols; ++j) {
    std::uint64_t p = k.col_ptr[j];
    for (std::uint64_t q = assembled->col_ptr[j]; q < column_end(*assembled, j); ++q) {
      while (p < column_end(k, j) && k.row_idx[p] < assembled->row_idx[q]) ++p;
      t.structure.values[p] = assembled->values[q];
    }
  }
  t.tangent = t.structure;
  t.diagonal.assign(springs.k.size(), 0);
  t.structure_diagonal.assign(springs.k.size(), 0.0);
  for (std::size_t i = 0; i < springs.k.size(); ++i) {
    if (!springs.eq[i]) continue;
    const std::size_t j = *springs.eq[i];
    std::uint64_t p = k.col_ptr[j];
    while (k.row_idx[p] != j) ++p;  // the spring puts the diagonal in the pattern
    t.diagonal[i] = p;
    t.structure_diagonal[i] = t.structure.values[p];
  }
  auto analysis = welv_assembly::linear_analysis(st, k);
  if (!analysis) return std::unexpected(AnalysisError{AnalysisError::Solve{
      std::move(analysis.error())}});
  t.analysis = std::move(*analysis);
  return t;
}

std::expected<CaseResult, AnalysisError> solve_capped_case(const StaticPipeline& pipeline,
                                                           const CappedSprings& springs,
                                                           SpringTangent& tangent,
                                                           const welv_model::LoadCase& load_case,
                                                           std::size_t limit) {
  const welv_model::Model& model = pipeline.model.model;
  const std::int64_t id = load_case.id;
  auto loads = assemble_case_loads(pipeline, std::span(&load_case, 1));
  if (!loads) return std::unexpected(loads.error());
  auto elastic_solution =
      solve_finite(pipeline, std::span(&id, 1), std::span(&loads->rhs[0], 1));
  if (!elastic_solution) return std::unexpected(elastic_solution.error());

  const welv_assembly::Structure& st = pipeline.structure;
  const std::size_t n_free = st.dofs.n_free;
  Case c{springs, tangent, loads->rhs[0], id,
         std::vector<double>(elastic_solution->data(), elastic_solution->data() + n_free)};
  // The force scale of the case; a spring whose DOF is no equation does not move, and a reaction
  // other than its elastic one would be a force on its DOF.
  double scale = 1.0;
  for (const double f : c.rhs) scale = welv_common::nan_max(scale, std::abs(f));
  for (std::size_t i = 0; i < springs.k.size(); ++i) {
    const SoilSpring& s = springs.springs[i];
    const double v = node_displacements(st.dofs, st.rotations, c.u, loads->prescribed[0],
                                        springs.node_pos[i])[s.dof];
    scale = welv_common::nan_max(scale, std::abs(springs.k[i] * v));
    if (springs.eq[i]) continue;
    const double pseudo = springs.k[i] * v + reaction(s, springs.k[i], v);
    if (pseudo == 0.0) continue;
    if (auto ok = check_pseudo_force(model, id, s, pseudo); !ok) return std::unexpected(ok.error());
  }

  std::vector<double> g;
  std::vector<double> size;
  bool moved = false;  // from the elastic solution
  for (std::size_t pass = 0;; ++pass) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    c.balance(g, size);
    bool balanced = true;
    for (std::size_t j = 0; j < n_free && balanced; ++j) {
      balanced = std::abs(g[j]) <= kBalance * scale + kUlps * size[j];
    }
    if (balanced) {
      if (auto ok = check_rounding(model, st, size, scale, id); !ok) {
        return std::unexpected(ok.error());
      }
      break;
    }
    if (pass + 1 == limit) return std::unexpected(not_converged(kWhat, limit));
    if (auto ok = advance(c, pipeline, g); !ok) return std::unexpected(ok.error());
    moved = true;
  }

  // The case is recovered with its own loads, so that the reaction at a spring's DOF is the
  // soil's reaction, capped where the spring is held.
  Eigen::MatrixXd solution = std::move(*elastic_solution);
  if (moved) {
    for (std::size_t j = 0; j < n_free; ++j) {
      if (!std::isfinite(c.u[j])) return std::unexpected(non_finite(id));
      solution(static_cast<Eigen::Index>(j), 0) = c.u[j];
    }
  }
  auto result = recover_cases(pipeline, std::span(&id, 1), solution, std::move(*loads));
  if (!result) return std::unexpected(result.error());
  return std::move(result->front());
}

}  // namespace welv_analysis
