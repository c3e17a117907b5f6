#include "analysis/soil/capped_springs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/support_drivers.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/geometry.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "solver/solve_error.hpp"

// The steps. With K the elastic stiffness (springs included), u0 = K^-1 f and the pseudo forces
// q on the spring DOFs, u = u0 + K^-1 q; on the spring DOFs v = v0 + F q with F the flexibility
// there (symmetric, positive definite). The potential energy of the structure and its capped
// springs, as a function of q, has the gradient F (q - p(v)), where p_i(v) = k_i v_i +
// clamp(-k_i v_i, lo_i, hi_i) is non-zero only at the springs beyond their elastic range (the
// active set A, each at the bound c_i it reached), and its curvature along a step is
// F - F D_A F (D = diag k).
//
// Newton: the springs of A held at their bounds give q_i = k_i v_i + c_i on A and q_i = 0
// elsewhere, that is (D_A^-1 - F_AA) q_A = v0_A + D_A^-1 c_A. Scaled by D^1/2 the matrix is
// N = I - D^1/2 F_AA D^1/2, whose eigenvalues lie in [0, 1]: the share of each yielded spring's
// DOF stiffness that the rest of the structure gives. N is singular when the yielded springs
// leave a mechanism, along which the energy is flat until a spring leaves its bound: the step
// then solves N within its range, and moves along each mechanism downhill as far as the line
// search below takes it; when none of that lowers the energy, the pseudo-load step q -> p(v),
// always a descent direction, is taken.
//
// Line search: along q + t delta, with d = F delta the motion of the spring DOFs, the slope of
// the energy is g(t) = delta.(v - v0) + t delta.d - sum_i d_i p_i(v_i + t d_i), piecewise linear
// and non-decreasing in t, with breakpoints where a spring crosses a bound. Its zero is found
// exactly by bisection over the breakpoints. Beyond the last one, a slope that no longer grows
// (the step moves a mechanism) while still negative means that the energy falls without end:
// the load drives the mechanism past every cap, and no equilibrium exists.
//
// A mechanism m of the yielded structure (D_A^-1 - F_AA) q_m = 0 moves the spring DOFs by
// m_A = D_A^-1 q_m and nothing else; along it the energy changes at the rate
// -v0_A.q_m + sum_i max(-lo_i m_i, -hi_i m_i) in the end (the work of the load against that of
// the springs at their bounds). A negative rate in either direction proves that no equilibrium
// exists.

namespace welv_analysis {

namespace {

using welv_model::SoilSpring;

constexpr const char* kWhat = "nonlinear Winkler soil";
// A case is solved when no pseudo force differs from its target by more than this fraction of
// the largest elastic spring reaction of the case's loads alone (at least 1).
constexpr double kRelativeChange = 1e-10;
// Or by no more than this many roundings of the largest elastic spring force k v of the pass.
constexpr double kUlps = 8.0 * std::numeric_limits<double>::epsilon();
// The same on the whole solution of the converged pseudo forces, which adds the rounding of the
// unit solves (relative to the spring's own elastic force where that is larger).
constexpr double kLawCheck = 1e-6;
// The smallest eigenvalue of N below which the yielded springs leave a mechanism, and the
// estimate of it above which they surely leave none.
constexpr double kMechanism = 1e-10;
constexpr double kWellPosed = 1e-6;
// A share of a step's curvature, of a mechanism's motion or of its energy rate below which it
// counts as none.
constexpr double kNegligible = 1e-9;

// The pseudo force that makes the elastic spring, displaced by v, give its capped reaction.
double pseudo_target(const SoilSpring& s, double k, double v) {
  return k * v + std::clamp(-k * v, s.f_lo, s.f_hi);
}

// The displacements of the spring's elastic range, [-f_hi / k, -f_lo / k].
double elastic_low(const SoilSpring& s, double k) { return -s.f_hi / k; }
double elastic_high(const SoilSpring& s, double k) { return -s.f_lo / k; }

// The energy rate of a spring at its bound moving by x without end: max(-f_lo x, -f_hi x).
double bound_rate(const SoilSpring& s, double x) {
  if (x > 0.0) return -s.f_lo * x;
  if (x < 0.0) return -s.f_hi * x;
  return 0.0;
}

// The spring DOFs of one case.
struct Condensed {
  const CappedSprings& s;
  SpringFlexibility& f;
  std::vector<double> v0;                        // under the case's loads alone
  std::vector<std::size_t> members;              // springs with a pseudo force, in order of entry
  std::vector<std::optional<std::size_t>> slot;  // spring -> its member position
  std::vector<double> q;                         // per member: its pseudo force

  std::size_t size() const { return s.k.size(); }

  // F_ij.
  double entry(std::size_t i, std::size_t j) const { return f.columns[*f.slot[j]][i]; }

  // F delta, delta given per member.
  std::vector<double> image(std::span<const double> delta) const {
    std::vector<double> out(size(), 0.0);
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (delta[m] == 0.0) continue;
      const std::vector<double>& column = f.columns[*f.slot[members[m]]];
      for (std::size_t i = 0; i < out.size(); ++i) out[i] += column[i] * delta[m];
    }
    return out;
  }

  // v0 + F q.
  std::vector<double> displacements() const {
    std::vector<double> v = image(q);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] += v0[i];
    return v;
  }
};

// Makes each listed spring a member of the case, with the column of the flexibility that it
// needs: the displacements of every spring DOF under a unit force on the spring's DOF, by one
// solve each on the elastic factor (a spring whose DOF is no equation moves nothing), made once
// for the whole run.
std::expected<void, AnalysisError> add_members(const StaticPipeline& pipeline,
                                                      std::int64_t case_id,
                                                      std::span<const std::size_t> springs,
                                                      Condensed& c) {
  std::vector<std::size_t> solved;
  for (const std::size_t j : springs) {
    if (c.slot[j]) continue;
    c.slot[j] = c.members.size();
    c.members.push_back(j);
    c.q.push_back(0.0);
    if (c.f.slot[j]) continue;
    c.f.slot[j] = c.f.columns.size();
    c.f.columns.emplace_back(c.size(), 0.0);
    if (c.s.eq[j]) solved.push_back(j);
  }
  // Solved in blocks, so that a foundation of many springs holds one block of full columns.
  for (std::size_t first = 0; first < solved.size(); first += kSolveBlockColumns) {
    const std::size_t width = std::min(kSolveBlockColumns, solved.size() - first);
    std::vector<std::vector<double>> rhs(width);
    for (std::size_t b = 0; b < width; ++b) {
      const std::size_t row = *c.s.eq[solved[first + b]];
      rhs[b].assign(row + 1, 0.0);  // padded with zeros to the full length
      rhs[b][row] = 1.0;
    }
    const std::vector<std::int64_t> ids(width, case_id);
    auto block = solve_finite(pipeline, ids, rhs);
    if (!block) return std::unexpected(block.error());
    for (std::size_t b = 0; b < width; ++b) {
      std::vector<double>& column = c.f.columns[*c.f.slot[solved[first + b]]];
      for (std::size_t i = 0; i < c.size(); ++i) {
        if (c.s.eq[i]) {
          column[i] = (*block)(static_cast<Eigen::Index>(*c.s.eq[i]),
                               static_cast<Eigen::Index>(b));
        }
      }
    }
  }
  return {};
}

// The Newton target of the active springs `active`, each at the bound `bound[a]` it reached, and
// the mechanisms the yielded springs leave (the eigenvectors of N with an eigenvalue below
// kMechanism, in the scaled unknowns). With mechanisms the target solves N within its range
// only: the energy is flat along them.
struct NewtonTarget {
  Eigen::VectorXd q;           // per active spring
  Eigen::MatrixXd mechanisms;  // per active spring, one column per mechanism
};

NewtonTarget newton_target(const Condensed& c, std::span<const std::size_t> active,
                           std::span<const double> bound) {
  const auto n = static_cast<Eigen::Index>(active.size());
  Eigen::VectorXd root_k(n);
  for (Eigen::Index a = 0; a < n; ++a) root_k[a] = std::sqrt(c.s.k[active[a]]);
  Eigen::MatrixXd nm(n, n);
  for (Eigen::Index a = 0; a < n; ++a) {
    for (Eigen::Index b = 0; b < n; ++b) {
      const std::size_t i = active[a];
      const std::size_t j = active[b];
      const double f = 0.5 * (c.entry(i, j) + c.entry(j, i));
      nm(a, b) = (a == b ? 1.0 : 0.0) - root_k[a] * f * root_k[b];
    }
  }
  Eigen::VectorXd rhs(n);
  for (Eigen::Index a = 0; a < n; ++a) {
    rhs[a] = root_k[a] * c.v0[active[a]] + bound[static_cast<std::size_t>(a)] / root_k[a];
  }
  // Far from a mechanism a Cholesky factor does; near one the eigenvectors tell which. The
  // factor's estimate of 1 / |N^-1|_1 bounds the smallest eigenvalue from below within a factor
  // sqrt(n) (and the estimate's own slack, which the margin between kWellPosed and kMechanism
  // covers).
  const Eigen::LLT<Eigen::MatrixXd> cholesky(nm);
  if (cholesky.info() == Eigen::Success) {
    const double norm = nm.cwiseAbs().colwise().sum().maxCoeff();
    if (cholesky.rcond() * norm > kWellPosed * std::sqrt(static_cast<double>(n))) {
      return {cholesky.solve(rhs).cwiseProduct(root_k), {}};
    }
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(nm);
  const Eigen::VectorXd& mu = eigen.eigenvalues();  // ascending
  const Eigen::MatrixXd& vectors = eigen.eigenvectors();
  Eigen::Index singular = 0;
  while (singular < n && !(mu[singular] > kMechanism)) ++singular;
  const Eigen::MatrixXd range = vectors.rightCols(n - singular);
  const Eigen::VectorXd y =
      range * (range.transpose() * rhs).cwiseQuotient(mu.tail(n - singular));
  return {y.cwiseProduct(root_k), vectors.leftCols(singular)};
}

// The springs of the mechanisms of the yielded structure (per active spring, one column per
// mechanism), when the load drives one of them (or its opposite) past every bound: those that
// some mechanism moves, named whatever the basis of the mechanisms.
std::optional<std::vector<std::size_t>> runaway_mechanism(const Condensed& c,
                                                          std::span<const std::size_t> active,
                                                          const Eigen::MatrixXd& mechanisms) {
  const auto rows = static_cast<Eigen::Index>(active.size());
  // The motion of the active spring DOFs, m_a = w_a / sqrt(k_a).
  Eigen::MatrixXd m(rows, mechanisms.cols());
  for (Eigen::Index a = 0; a < rows; ++a) {
    m.row(a) = mechanisms.row(a) / std::sqrt(c.s.k[active[static_cast<std::size_t>(a)]]);
  }
  const double largest = m.cwiseAbs().maxCoeff();
  bool runaway = false;
  for (Eigen::Index col = 0; col < m.cols() && !runaway; ++col) {
    // The load's work on the mechanism: v0_A . q_m with q_m = D m.
    double work = 0.0;
    for (Eigen::Index a = 0; a < rows; ++a) {
      const std::size_t i = active[static_cast<std::size_t>(a)];
      work += c.v0[i] * c.s.k[i] * m(a, col);
    }
    for (const double sense : {1.0, -1.0}) {
      double resist = 0.0;
      for (Eigen::Index a = 0; a < rows; ++a) {
        if (std::abs(m(a, col)) <= kNegligible * largest) continue;
        resist += bound_rate(c.s.springs[active[static_cast<std::size_t>(a)]], sense * m(a, col));
      }
      const double rate = resist - sense * work;
      runaway = runaway || rate < -kNegligible * std::max(std::abs(work), std::abs(resist));
    }
  }
  if (!runaway) return std::nullopt;
  std::vector<std::size_t> springs;
  for (Eigen::Index a = 0; a < rows; ++a) {
    if (m.row(a).cwiseAbs().maxCoeff() > kNegligible * largest) {
      springs.push_back(active[static_cast<std::size_t>(a)]);
    }
  }
  return springs;
}

// The energy slope along the step, and where it runs out.
struct Step {
  const Condensed& c;
  const std::vector<double>& v;      // at t = 0
  const std::vector<double>& d;      // F delta
  double a = 0.0;                    // delta . (v - v0)
  double b = 0.0;                    // delta . d: the elastic curvature along the step

  double slope(double t) const {
    double g = a + b * t;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == 0.0) continue;
      g -= d[i] * pseudo_target(c.s.springs[i], c.s.k[i], v[i] + t * d[i]);
    }
    return g;
  }

  // Beyond every breakpoint: the curvature, and the springs that yield there.
  double far_curvature(std::vector<std::size_t>* yielding) const {
    double s = b;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == 0.0) continue;
      const SoilSpring& spring = c.s.springs[i];
      const double bound = d[i] > 0.0 ? spring.f_lo : spring.f_hi;
      if (!std::isfinite(bound)) continue;
      s -= c.s.k[i] * d[i] * d[i];
      if (yielding) yielding->push_back(i);
    }
    return s;
  }
};

Step step_along(const Condensed& c, const std::vector<double>& v, std::span<const double> delta,
                const std::vector<double>& d) {
  Step step{c, v, d};
  for (std::size_t m = 0; m < c.members.size(); ++m) {
    const std::size_t j = c.members[m];
    step.a += delta[m] * (v[j] - c.v0[j]);
    step.b += delta[m] * d[j];
  }
  return step;
}

// The step length t >= 0 that minimises the energy along q + t delta (`flat` where the energy
// does not fall at t = 0); or, when the energy falls without end along it, the springs that
// yield along it.
std::expected<double, std::vector<std::size_t>> line_minimum(const Condensed& c,
                                                             const std::vector<double>& v,
                                                             std::span<const double> delta,
                                                             const std::vector<double>& d,
                                                             double flat) {
  const Step step = step_along(c, v, delta, d);
  const double g0 = step.slope(0.0);
  if (!(g0 < 0.0)) return flat;
  std::vector<double> breaks;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] == 0.0) continue;
    const SoilSpring& s = c.s.springs[i];
    for (const double x : {elastic_low(s, c.s.k[i]), elastic_high(s, c.s.k[i])}) {
      const double t = (x - v[i]) / d[i];
      if (std::isfinite(t) && t > 0.0) breaks.push_back(t);
    }
  }
  std::ranges::sort(breaks);
  // The first breakpoint at which the slope is no longer negative.
  std::size_t lo = 0;
  std::size_t hi = breaks.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (step.slope(breaks[mid]) >= 0.0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const double t0 = lo == 0 ? 0.0 : breaks[lo - 1];
  const double g_before = lo == 0 ? g0 : step.slope(t0);
  if (lo < breaks.size()) {
    // The slope is linear between the two breakpoints.
    const double g_after = step.slope(breaks[lo]);
    return t0 + (breaks[lo] - t0) * (-g_before / (g_after - g_before));
  }
  if (g_before >= -kNegligible * std::abs(g0)) return t0;
  std::vector<std::size_t> yielding;
  const double curvature = step.far_curvature(&yielding);
  if (curvature > kNegligible * step.b) return t0 - g_before / curvature;
  return std::unexpected(std::move(yielding));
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

// One pass: q moved to the energy's minimum along the Newton step of the active springs
// `active` at their bounds `bound`. When the yielded springs leave mechanisms: the Newton step
// within the rest, then a move along each mechanism downhill (the energy is flat along it until a
// spring leaves its bound), or else the pseudo-load step towards `target`. Refuses a load that
// drives a mechanism past every bound.
std::expected<void, AnalysisError> advance(Condensed& c, std::span<const std::size_t> active,
                                           std::span<const double> bound,
                                           std::span<const double> target, std::int64_t id) {
  const NewtonTarget newton = newton_target(c, active, bound);
  const bool singular = newton.mechanisms.cols() > 0;
  if (singular) {
    if (auto springs_lost = runaway_mechanism(c, active, newton.mechanisms)) {
      return std::unexpected(no_equilibrium(id, c.s, *springs_lost));
    }
  }
  // Moves q to the energy's minimum along `delta` (downhill when `either_way`), `flat` being the
  // step where the energy does not fall; whether it moved.
  const auto move = [&](std::vector<double> delta, double flat,
                        bool either_way) -> std::expected<bool, AnalysisError> {
    const std::vector<double> v = c.displacements();
    std::vector<double> d = c.image(delta);
    if (either_way && step_along(c, v, delta, d).slope(0.0) > 0.0) {
      for (double& x : delta) x = -x;
      for (double& x : d) x = -x;
    }
    const auto t = line_minimum(c, v, delta, d, flat);
    if (!t) return std::unexpected(no_equilibrium(id, c.s, t.error()));
    for (std::size_t m = 0; m < delta.size(); ++m) c.q[m] += *t * delta[m];
    return *t > 0.0;
  };
  std::vector<double> delta(c.members.size());
  for (std::size_t m = 0; m < delta.size(); ++m) delta[m] = -c.q[m];
  for (std::size_t a = 0; a < active.size(); ++a) {
    delta[*c.slot[active[a]]] += newton.q[static_cast<Eigen::Index>(a)];
  }
  // A Newton step that does not lower the energy is a rounding-sized correction: taken whole.
  auto moved = move(std::move(delta), singular ? 0.0 : 1.0, false);
  if (!moved) return std::unexpected(moved.error());
  if (!singular) return {};
  bool any = *moved;
  for (Eigen::Index k = 0; k < newton.mechanisms.cols(); ++k) {
    std::vector<double> along(c.members.size(), 0.0);
    for (std::size_t a = 0; a < active.size(); ++a) {
      const auto row = static_cast<Eigen::Index>(a);
      along[*c.slot[active[a]]] = std::sqrt(c.s.k[active[a]]) * newton.mechanisms(row, k);
    }
    moved = move(std::move(along), 0.0, true);
    if (!moved) return std::unexpected(moved.error());
    any = any || *moved;
  }
  if (any) return {};
  std::vector<double> pseudo_step(c.members.size());
  for (std::size_t m = 0; m < pseudo_step.size(); ++m) {
    pseudo_step[m] = target[c.members[m]] - c.q[m];
  }
  moved = move(std::move(pseudo_step), 0.0, false);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

// The springs' law read again on the whole solution of the converged pseudo forces: a
// near-mechanism that the condensed solution passed over would show here, and its answer would
// not be one.
std::expected<void, AnalysisError> check_law(const Condensed& c, const StaticPipeline& pipeline,
                                             std::span<const double> free,
                                             std::span<const Prescribed> prescribed,
                                             double scale, std::int64_t id) {
  const welv_assembly::Structure& st = pipeline.structure;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const SoilSpring& s = c.s.springs[i];
    const double v =
        node_displacements(st.dofs, st.rotations, free, prescribed, c.s.node_pos[i])[s.dof];
    const double now = c.slot[i] ? c.q[*c.slot[i]] : 0.0;
    const double miss = std::abs(pseudo_target(s, c.s.k[i], v) - now);
    if (!(miss <= kLawCheck * std::max(scale, std::abs(c.s.k[i] * v)))) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
          welv_solver::SolveError::Kind::NearSingular,
          fmt::format("load case {}: with the capped soil springs at their caps the structure is "
                      "near a mechanism: the spring at node {} {} misses its reaction by {} on "
                      "the whole solution",
                      id, s.node, welv_model::kDofNames[s.dof], welv_common::Num{miss})}}});
    }
  }
  return {};
}

}  // namespace

std::expected<Eigen::MatrixXd, AnalysisError> solve_finite(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::span<const std::vector<double>> rhs) {
  auto block = solve_gated_ids(pipeline, ids, rhs);
  if (!block) return block;
  if (!block->allFinite()) {
    return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
        welv_solver::SolveError::Kind::NonFinite, fmt::format("load case {}", ids.front())}}});
  }
  return block;
}

std::expected<CaseResult, AnalysisError> solve_capped_case(
    const welv_model::Model& model, const StaticPipeline& pipeline, const CappedSprings& springs,
    SpringFlexibility& flexibility, const welv_model::LoadCase& load_case, std::size_t limit) {
  const std::int64_t id = load_case.id;
  auto loads = assemble_case_loads(pipeline, std::span(&load_case, 1));
  if (!loads) return std::unexpected(loads.error());
  auto elastic = solve_finite(pipeline, std::span(&id, 1), std::span(&loads->rhs[0], 1));
  if (!elastic) return std::unexpected(elastic.error());

  const welv_assembly::Structure& st = pipeline.structure;
  const std::size_t n = springs.k.size();
  flexibility.slot.resize(n);
  Condensed c{springs, flexibility, std::vector<double>(n), {},
              std::vector<std::optional<std::size_t>>(n), {}};
  const std::span<const double> free(elastic->data(), st.dofs.n_free);
  double scale = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    c.v0[i] = node_displacements(st.dofs, st.rotations, free, loads->prescribed[0],
                                 springs.node_pos[i])[springs.springs[i].dof];
    scale = welv_common::nan_max(scale, std::abs(springs.k[i] * c.v0[i]));
  }
  std::vector<double> target(n);
  for (std::size_t pass = 0;; ++pass) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    const std::vector<double> v = c.displacements();
    double change = 0.0;
    double rounding = 0.0;  // of the targets: a spring far beyond its cap computes k v - c
    std::vector<std::size_t> active;
    std::vector<double> bound;
    for (std::size_t i = 0; i < n; ++i) {
      const SoilSpring& s = springs.springs[i];
      target[i] = pseudo_target(s, springs.k[i], v[i]);
      const double now = c.slot[i] ? c.q[*c.slot[i]] : 0.0;
      change = std::max(change, std::abs(target[i] - now));
      rounding = std::max(rounding, kUlps * std::abs(springs.k[i] * v[i]));
      if (target[i] != 0.0) {
        active.push_back(i);
        bound.push_back(std::clamp(-springs.k[i] * v[i], s.f_lo, s.f_hi));
      }
    }
    if (change <= std::max(kRelativeChange * scale, rounding)) break;
    if (pass + 1 == limit) return std::unexpected(not_converged(kWhat, limit));
    for (const std::size_t i : active) {
      if (auto ok = check_pseudo_force(model, id, springs.springs[i], target[i]); !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (auto added = add_members(pipeline, id, active, c); !added) {
      return std::unexpected(added.error());
    }
    if (auto ok = advance(c, active, bound, target, id); !ok) return std::unexpected(ok.error());
  }

  // The converged pseudo forces on the right-hand side; the case is recovered with its own
  // loads, so that the reaction at a spring's DOF is the soil's capped reaction.
  bool pseudo = false;
  for (const double value : c.q) pseudo = pseudo || value != 0.0;
  Eigen::MatrixXd solution;
  if (pseudo) {
    std::vector<double> rhs = loads->rhs[0];
    for (std::size_t m = 0; m < c.members.size(); ++m) {
      if (const auto& eq = springs.eq[c.members[m]]; eq && c.q[m] != 0.0) rhs[*eq] += c.q[m];
    }
    auto block = solve_finite(pipeline, std::span(&id, 1), std::span(&rhs, 1));
    if (!block) return std::unexpected(block.error());
    solution = std::move(*block);
    const std::span<const double> final_free(solution.data(), st.dofs.n_free);
    if (auto ok = check_law(c, pipeline, final_free, loads->prescribed[0], scale, id); !ok) {
      return std::unexpected(ok.error());
    }
  } else {
    solution = std::move(*elastic);
  }
  auto result = recover_cases(pipeline, std::span(&id, 1), solution, std::move(*loads));
  if (!result) return std::unexpected(result.error());
  return std::move(result->front());
}

}  // namespace welv_analysis
