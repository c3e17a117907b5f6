// Normalisation, the L2 active-set QP, the L1/Linf LP decoding, the optimality check and
// the rescaling of the adjustment optimiser.
#include "optim/reglage_optim.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_optim {

namespace {

constexpr double kKktTol = 1e-9;
constexpr double kZeroRow = 1e-11;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The larger of two values, NaN when either is NaN (a NaN must reach the checks).
double nan_max(double a, double b) { return (std::isnan(b) || b > a) ? b : a; }

double inf_norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s = nan_max(s, std::abs(x));
  return s;
}

// Largest coefficient magnitude; NaN when any coefficient is NaN.
double row_scale(const std::vector<double>& a) {
  double s = 0.0;
  for (double v : a) {
    if (std::isnan(v)) return v;
    s = std::max(s, std::abs(v));
  }
  return s;
}

OptimError violated(std::string condition, double residual, double tolerance) {
  return {OptimError::KktViolated{std::move(condition), residual, tolerance}};
}

struct Candidate {
  std::vector<double> x;
  std::vector<double> lambda;  // kept equality rows
  std::vector<double> mu;      // kept inequality rows
  double objective = 0.0;
  std::array<double, 4> kkt{};
};

std::expected<std::vector<double>, OptimError> lp_point(const NormRows& rows, std::size_t n,
                                                        LpObjective obj,
                                                        const std::vector<double>& w,
                                                        SimplexResult* keep, OptimStats& stats) {
  auto res = simplex(encode_lp(rows, n, obj, w));
  if (!res) return std::unexpected(std::move(res.error()));
  stats.pivots += res->pivots;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = res->z[i] - res->z[n + i];
  if (keep != nullptr) *keep = std::move(*res);
  return x;
}

// The working point: x minimising |w·x| over the working rows M x = b.
//
// In u = w·x the point is the least-norm solution of (M / w) u = b. A Householder QR of
// (M / w)^T gives it, refined once against the rows, when its diagonal shows the rows well
// apart. Otherwise (rows that are close in u, perhaps only through the weights or the units)
// the rows are also factorised as they stand (the unknowns are already scaled to unit
// coefficients) by a column-pivoted QR: it decides the rank, independently of the units and of
// the weights, and gives an accurate particular solution x_p; the point is then
// u = Q Q^T (w·x_p), Q the orthonormal row space in u from a column-pivoted QR of (M / w)^T
// (for a square system, u = w·x_p as it stands), with one step of refinement against the rows.
// The multipliers solve R P^T lambda = -2 Q^T u on the factorisation in u. Each row is brought
// to unit length before any factorisation (and its multiplier back after), so that the rank
// test compares directions, not magnitudes.
struct WorkingPoint {
  std::vector<double> x;   // n values
  Eigen::VectorXd lambda;  // one per working row, in its order
};

// Column-pivoted QR of the unit-length columns of `mt`; nullopt when a column is zero or
// not finite, or when the columns are dependent at the rank tolerance.
struct UnitQr {
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr;
  Eigen::VectorXd len;
};

std::optional<UnitQr> unit_qr(Eigen::MatrixXd mt, double rank_tol) {
  const Eigen::Index k = mt.cols();
  UnitQr out;
  out.len.resize(k);
  for (Eigen::Index c = 0; c < k; ++c) {
    out.len(c) = mt.col(c).norm();
    if (!(out.len(c) > 0.0) || !std::isfinite(out.len(c))) return std::nullopt;
    mt.col(c) /= out.len(c);
  }
  out.qr.compute(mt);
  const Eigen::MatrixXd& r = out.qr.matrixR();
  const double r0 = std::abs(r(0, 0));
  for (Eigen::Index i = 0; i < k; ++i) {
    if (!(std::abs(r(i, i)) > rank_tol * r0)) return std::nullopt;
  }
  return out;
}

// The least-norm solution of M v = b from the factorisation of M^T.
Eigen::VectorXd least_norm(const UnitQr& f, const Eigen::VectorXd& b) {
  const Eigen::Index k = f.len.size();
  const auto upper = f.qr.matrixR().topLeftCorner(k, k).triangularView<Eigen::Upper>();
  const Eigen::VectorXd pb = f.qr.colsPermutation().transpose() * b.cwiseQuotient(f.len);
  Eigen::VectorXd qz = Eigen::VectorXd::Zero(f.qr.rows());
  qz.head(k) = upper.transpose().solve(pb);
  return f.qr.householderQ() * qz;
}

// Above this ratio of the smallest to the largest diagonal of R in u, the rows are
// independent by a wide margin and the factorisation in u alone gives the point accurately.
constexpr double kWellPosed = 1e-6;

std::optional<WorkingPoint> working_point(const Eigen::MatrixXd& mt, const Eigen::VectorXd& b,
                                          const std::vector<double>& w, double rank_tol) {
  const Eigen::Index n = mt.rows();
  const Eigen::Index k = mt.cols();
  WorkingPoint out;
  out.x.assign(static_cast<std::size_t>(n), 0.0);
  if (k == 0) {
    out.lambda.resize(0);
    return out;
  }
  if (k > n) return std::nullopt;
  Eigen::MatrixXd mu = mt;
  for (Eigen::Index i = 0; i < n; ++i) mu.row(i) /= w[static_cast<std::size_t>(i)];
  Eigen::VectorXd len(k);
  for (Eigen::Index c = 0; c < k; ++c) {
    len(c) = mu.col(c).norm();
    if (!(len(c) > 0.0) || !std::isfinite(len(c))) return std::nullopt;
    mu.col(c) /= len(c);
  }
  Eigen::VectorXd x(n);
  Eigen::VectorXd u(n);
  const auto to_x = [&] {
    for (Eigen::Index i = 0; i < n; ++i) x(i) = u(i) / w[static_cast<std::size_t>(i)];
  };
  {
    // First a plain (blocked) Householder QR in u: when its diagonal shows the rows well
    // apart, the least-norm solution there, refined once, is the point.
    Eigen::HouseholderQR<Eigen::MatrixXd> plain(mu);
    const auto upper = plain.matrixQR().topLeftCorner(k, k).triangularView<Eigen::Upper>();
    double big = 0.0;
    double small = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < k; ++i) {
      big = std::max(big, std::abs(plain.matrixQR()(i, i)));
      small = std::min(small, std::abs(plain.matrixQR()(i, i)));
    }
    if (small > kWellPosed * big) {
      const auto solve_u = [&](const Eigen::VectorXd& rhs) {
        Eigen::VectorXd qz = Eigen::VectorXd::Zero(n);
        qz.head(k) = upper.transpose().solve(rhs.cwiseQuotient(len));
        return Eigen::VectorXd(plain.householderQ() * qz);
      };
      u = solve_u(b);
      to_x();
      u += solve_u(b - mt.transpose() * x);
      to_x();
      const Eigen::VectorXd qu = (plain.householderQ().adjoint() * u).head(k);
      out.lambda = upper.solve(-2.0 * qu).cwiseQuotient(len);
      for (Eigen::Index i = 0; i < n; ++i) out.x[static_cast<std::size_t>(i)] = x(i);
      return out;
    }
  }
  for (Eigen::Index c = 0; c < k; ++c) mu.col(c) *= len(c);
  auto fu = unit_qr(std::move(mu), 0.0);
  if (!fu) return std::nullopt;
  {
    auto fx = unit_qr(mt, rank_tol);
    if (!fx) return std::nullopt;
    x = least_norm(*fx, b);
    for (Eigen::Index i = 0; i < n; ++i) u(i) = w[static_cast<std::size_t>(i)] * x(i);
    if (k < n) {
      Eigen::VectorXd qu = fu->qr.householderQ().adjoint() * u;
      qu.tail(n - k).setZero();
      u = fu->qr.householderQ() * qu;
      to_x();
      // The correction is taken in u as well, so that it stays in the row space of M / w.
      u += least_norm(*fu, b - mt.transpose() * x);
      to_x();
    } else {
      // Square: the point is the solution of the rows; one step of refinement on them.
      x += least_norm(*fx, b - mt.transpose() * x);
      for (Eigen::Index i = 0; i < n; ++i) u(i) = w[static_cast<std::size_t>(i)] * x(i);
    }
  }
  const auto upper = fu->qr.matrixR().topLeftCorner(k, k).triangularView<Eigen::Upper>();
  const Eigen::VectorXd qu = (fu->qr.householderQ().adjoint() * u).head(k);
  const Eigen::VectorXd pl = upper.solve(-2.0 * qu);
  out.lambda = (fu->qr.colsPermutation() * pl).cwiseQuotient(fu->len);
  for (Eigen::Index i = 0; i < n; ++i) out.x[static_cast<std::size_t>(i)] = x(i);
  return out;
}

// Whether the equality rows (already scaled) are dependent at the rank tolerance.
bool equality_rows_dependent(const std::vector<LinRow>& eq, std::size_t n, double rank_tol) {
  if (eq.empty()) return false;
  Eigen::MatrixXd mt(n, eq.size());
  for (std::size_t k = 0; k < eq.size(); ++k) {
    for (std::size_t i = 0; i < n; ++i) mt(i, k) = eq[k].coeffs[i];
  }
  return eq.size() > n || !unit_qr(std::move(mt), rank_tol);
}

// The primal active-set QP from a feasible start. A step that a row blocks at once (a
// degenerate step) leaves x in place; after a run of such steps the rule turns to lowest
// indices (the row to add and the multiplier to drop), which cannot cycle, until a step
// moves x again.
std::expected<Candidate, OptimError> solve_l2(const NormRows& rows, std::size_t n,
                                              std::vector<double> w, double rank_tol,
                                              OptimStats& stats) {
  // A weight too small to square (a subnormal one beside 1) is raised to a floor that keeps
  // w·x and w² representable; its term stays negligible beside every other.
  constexpr double kWeightFloor = 1e-150;
  for (double& v : w) v = std::max(v, kWeightFloor);
  auto start = lp_point(rows, n, LpObjective::None, w, nullptr, stats);
  if (!start) return std::unexpected(std::move(start.error()));
  std::vector<double> x = std::move(*start);
  const std::size_t me = rows.eq.size();
  const std::size_t mi = rows.ineq.size();
  const std::size_t cap = qp_solve_cap(n, me, mi);
  std::vector<std::size_t> ws;
  std::vector<char> in_ws(mi, 0);
  std::vector<double> p(n);
  std::vector<double> ap(mi);
  std::size_t degenerate_run = 0;
  constexpr std::size_t kDegenerateRun = 20;
  const auto singular = [] {
    return std::unexpected(OptimError{OptimError::SingularKkt{"QP working-set KKT system"}});
  };
  std::optional<WorkingPoint> last;
  bool reached = false;
  for (std::size_t solves = 0; solves < cap;) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(OptimError{OptimError::Interrupted{}});
    }
    const std::size_t k = me + ws.size();
    if (k > n) return singular();
    // After a full step the working set is unchanged: its point (and multipliers) stand, and
    // its system is not built again.
    if (!reached) {
      Eigen::MatrixXd mt(n, k);
      Eigen::VectorXd b(k);
      auto put = [&](std::size_t col, const LinRow& row) {
        for (std::size_t i = 0; i < n; ++i) mt(i, col) = row.coeffs[i];
        b(col) = row.rhs;
      };
      for (std::size_t e = 0; e < me; ++e) put(e, rows.eq[e]);
      for (std::size_t q = 0; q < ws.size(); ++q) put(me + q, rows.ineq[ws[q]]);
      last = working_point(mt, b, w, rank_tol);
      if (!last) return singular();
      ++solves;
      ++stats.qp_solves;
    }
    const WorkingPoint* point = &*last;
    if (reached) {
      std::fill(p.begin(), p.end(), 0.0);
      reached = false;
    } else {
      for (std::size_t i = 0; i < n; ++i) p[i] = point->x[i] - x[i];
    }
    const bool bland = degenerate_run >= kDegenerateRun;
    if (inf_norm(p) <= 1e-12 * (inf_norm(x) + 1.0)) {
      // x = the working point: keep it exactly, then look at the working multipliers.
      x = point->x;
      std::size_t drop = ws.size();
      double most = -1e-11;
      for (std::size_t q = 0; q < ws.size(); ++q) {
        const double mu = point->lambda(static_cast<Eigen::Index>(me + q));
        if (mu < most) {
          drop = q;
          if (bland) break;
          most = mu;
        }
      }
      if (drop == ws.size()) {
        Candidate c;
        c.x = x;
        c.lambda.resize(me);
        for (std::size_t e = 0; e < me; ++e) {
          c.lambda[e] = point->lambda(static_cast<Eigen::Index>(e));
        }
        c.mu.assign(mi, 0.0);
        for (std::size_t q = 0; q < ws.size(); ++q) {
          c.mu[ws[q]] = point->lambda(static_cast<Eigen::Index>(me + q));
        }
        std::vector<double> g(n);
        for (std::size_t i = 0; i < n; ++i) g[i] = 2.0 * w[i] * w[i] * x[i];
        auto kkt = check_kkt(x, g, rows, inf_norm(g), c.lambda, c.mu);
        if (!kkt) return std::unexpected(std::move(kkt.error()));
        c.kkt = *kkt;
        for (std::size_t i = 0; i < n; ++i) c.objective += (w[i] * x[i]) * (w[i] * x[i]);
        return c;
      }
      in_ws[ws[drop]] = 0;
      ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(drop));
      continue;
    }
    double alpha = 1.0;
    std::size_t blocking = mi;
    const double p_scale = inf_norm(p);
    for (std::size_t j = 0; j < mi; ++j) {
      if (in_ws[j]) continue;
      const double a_p = dot(rows.ineq[j].coeffs, p);
      if (!(a_p > 1e-11 * p_scale)) continue;
      const double aj = std::max(0.0, (rows.ineq[j].rhs - dot(rows.ineq[j].coeffs, x)) / a_p);
      // Ties of the ratio test go to the lowest row index (rows are scanned in order).
      if (aj < alpha - 1e-15 * (alpha + 1.0)) {
        alpha = aj;
        blocking = j;
      }
    }
    if (blocking == mi) {
      x = point->x;  // the full step lands on the working point exactly
      reached = true;
    } else {
      for (std::size_t i = 0; i < n; ++i) x[i] += alpha * p[i];
    }
    degenerate_run = (blocking != mi && alpha == 0.0) ? degenerate_run + 1 : 0;
    if (blocking != mi) {
      in_ws[blocking] = 1;
      ws.insert(std::lower_bound(ws.begin(), ws.end(), blocking), blocking);
    }
  }
  return std::unexpected(OptimError{OptimError::PivotCap{"QP active set", cap}});
}

std::expected<Candidate, OptimError> solve_lp_norm(const NormRows& rows, std::size_t n,
                                                   const std::vector<double>& w, bool linf,
                                                   OptimStats& stats) {
  SimplexResult lp;
  auto xs = lp_point(rows, n, linf ? LpObjective::Linf : LpObjective::L1, w, &lp, stats);
  if (!xs) return std::unexpected(std::move(xs.error()));
  Candidate c;
  c.x = std::move(*xs);
  const std::vector<double>& x = c.x;
  double norm = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = w[i] * std::abs(x[i]);
    norm = linf ? std::max(norm, v) : norm + v;
  }
  const double gap = std::abs(lp.objective - norm);
  if (gap > 1e-7 * (std::abs(norm) + 1.0)) {
    return std::unexpected(
        violated("LP objective vs decoded norm (encoding invariant)", gap, 1e-7));
  }
  const std::size_t me = rows.eq.size();
  const std::size_t mi = rows.ineq.size();
  c.lambda.resize(me);
  c.mu.resize(mi);
  for (std::size_t k = 0; k < me; ++k) c.lambda[k] = rows.eq[k].rhs < 0.0 ? lp.y[k] : -lp.y[k];
  for (std::size_t j = 0; j < mi; ++j) {
    c.mu[j] = rows.ineq[j].rhs < 0.0 ? lp.y[me + j] : -lp.y[me + j];
  }
  std::vector<double> s(n, 0.0);
  for (std::size_t k = 0; k < me; ++k) {
    for (std::size_t i = 0; i < n; ++i) s[i] -= c.lambda[k] * rows.eq[k].coeffs[i];
  }
  for (std::size_t j = 0; j < mi; ++j) {
    for (std::size_t i = 0; i < n; ++i) s[i] -= c.mu[j] * rows.ineq[j].coeffs[i];
  }
  double w_max = 0.0;
  for (double v : w) w_max = std::max(w_max, v);
  // The subgradient s = -A^T lambda - A^T mu is a sum of terms as large as the multipliers
  // (rows have unit largest coefficient): its rounding, and so the tolerances, scale with them.
  const double ell = std::max({1.0, w_max, inf_norm(c.lambda), inf_norm(c.mu)});
  const double amp = inf_norm(x) + 1.0;
  const double t = 1e-9 * ell;
  double mass = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!linf) {
      if (std::abs(s[i]) > t + w[i]) {
        return std::unexpected(violated("L1 subgradient bound |g| <= w",
                                        (std::abs(s[i]) - w[i]) / ell, kKktTol));
      }
      const double sg = x[i] > 0.0 ? 1.0 : -1.0;
      if (std::abs(x[i]) > 1e-9 * amp && std::abs(s[i] - sg * w[i]) > t) {
        return std::unexpected(violated("L1 subgradient tightness at x != 0",
                                        std::abs(s[i] - sg * w[i]) / ell, kKktTol));
      }
      continue;
    }
    if (x[i] * s[i] < -1e-9 * ell * amp) {
      return std::unexpected(violated("Linf subgradient sign vs x", -x[i] * s[i], kKktTol));
    }
    if (norm > t && std::abs(s[i]) > t &&
        std::abs(w[i] * std::abs(x[i]) - norm) > t * amp) {
      return std::unexpected(violated("Linf subgradient support on the argmax set",
                                      std::abs(w[i] * std::abs(x[i]) - norm), kKktTol));
    }
    mass += std::abs(s[i] / w[i]);
  }
  double w_min = 1.0;
  for (double v : w) w_min = std::min(w_min, v);
  if (linf && norm > t && std::abs(mass - 1.0) > 1e-7 * std::max(1.0, ell / w_min)) {
    return std::unexpected(
        violated("Linf subgradient mass sum |s| = 1", std::abs(mass - 1.0), kKktTol));
  }
  auto kkt = check_kkt(x, s, rows, w_max, c.lambda, c.mu);
  if (!kkt) return std::unexpected(std::move(kkt.error()));
  c.kkt = *kkt;
  c.objective = norm;
  return c;
}

}  // namespace

std::string constraint_text(const ConstraintRef& ref) {
  switch (ref.tag) {
    case ConstraintRef::Tag::TargetEquality: return fmt::format("target {} (equality)", ref.index);
    case ConstraintRef::Tag::TargetUpper:
      return fmt::format("target {} (upper range side)", ref.index);
    case ConstraintRef::Tag::TargetLower:
      return fmt::format("target {} (lower range side)", ref.index);
    case ConstraintRef::Tag::UnknownUpper:
      return fmt::format("unknown {} (upper bound)", ref.index);
    case ConstraintRef::Tag::UnknownLower:
      return fmt::format("unknown {} (lower bound)", ref.index);
  }
  return {};
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string message(const OptimError& e) {
  return std::visit(
      welv_common::Overloaded{
          [](const OptimError::Infeasible& v) {
            std::string s = "infeasible constraint set; offending: ";
            for (std::size_t i = 0; i < v.offending.size(); ++i) {
              if (i > 0) s += ", ";
              s += constraint_text(v.offending[i]);
            }
            return s;
          },
          [](const OptimError::PivotCap& v) {
            return fmt::format("{}: pivot cap hit after {} iterations", v.operation,
                               v.iterations);
          },
          [](const OptimError::SingularKkt& v) {
            return fmt::format("singular KKT system in {}", v.operation);
          },
          [](const OptimError::Interrupted&) { return std::string("interrupted"); },
          [](const OptimError::KktViolated& v) {
            return fmt::format(
                "KKT invariant violated at the candidate solution: {} residual {} > {} "
                "(solver bug \u2014 hard error by construction)",
                v.condition, welv_common::exponent_text(v.residual, 3),
                welv_common::exponent_text(v.tolerance, 1));
          },
      },
      e.kind);
}

std::size_t qp_solve_cap(std::size_t n, std::size_t m_eq, std::size_t m_ineq) {
  return 50 * (n + m_eq + m_ineq) + 50;
}

std::expected<std::array<double, 4>, OptimError> check_kkt(const std::vector<double>& x,
                                                          const std::vector<double>& g,
                                                          const NormRows& rows, double g_scale,
                                                          const std::vector<double>& lambda,
                                                          const std::vector<double>& mu) {
  const std::size_t n = x.size();
  std::vector<double> r = g;
  for (std::size_t k = 0; k < rows.eq.size(); ++k) {
    for (std::size_t i = 0; i < n; ++i) r[i] += lambda[k] * rows.eq[k].coeffs[i];
  }
  for (std::size_t j = 0; j < rows.ineq.size(); ++j) {
    for (std::size_t i = 0; i < n; ++i) r[i] += mu[j] * rows.ineq[j].coeffs[i];
  }
  const double big_m = nan_max(inf_norm(lambda), inf_norm(mu));
  const double big_x = inf_norm(x) + 1.0;
  double primal = 0.0;
  for (const LinRow& row : rows.eq) {
    primal = nan_max(primal, std::abs(dot(row.coeffs, x) - row.rhs));
  }
  double dual = 0.0;
  double comp = 0.0;
  for (std::size_t j = 0; j < rows.ineq.size(); ++j) {
    const double slack = rows.ineq[j].rhs - dot(rows.ineq[j].coeffs, x);
    primal = nan_max(primal, -slack);
    dual = nan_max(dual, -mu[j]);
    comp = nan_max(comp, std::abs(slack * mu[j]));
  }
  const std::array<double, 4> res{
      inf_norm(r) / std::max(g_scale + big_m, 1.0),
      primal / big_x,
      dual / std::max(big_m, 1.0),
      comp / (big_x * std::max(big_m, 1.0)),
  };
  static const char* const names[4] = {"stationarity", "primal feasibility", "dual feasibility",
                                       "complementary slackness"};
  for (std::size_t q = 0; q < 4; ++q) {
    if (std::isnan(res[q]) || res[q] > kKktTol) {
      return std::unexpected(violated(names[q], res[q], kKktTol));
    }
  }
  return res;
}

std::vector<double> column_units(std::size_t n, std::span<const std::span<const double>> rows) {
  std::vector<double> col(n, 0.0);
  for (const std::span<const double> row : rows) {
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(row[i])) col[i] = std::max(col[i], std::abs(row[i]));
    }
  }
  for (double& v : col) {
    if (!(v > 0.0) || !std::isfinite(1.0 / v)) v = 1.0;
  }
  return col;
}

std::expected<OptimSolution, OptimError> solve(const OptimProblem& problem,
                                               ObjectiveNorm objective, OptimStats* stats) {
  OptimStats local;
  OptimStats& counts = stats != nullptr ? *stats : local;
  const std::size_t n = problem.n;
  // Columns: each unknown is measured in units that make its largest target coefficient 1
  // (x = z / col), so that the solve does not depend on the units the caller chose. A column
  // with no finite non-zero target coefficient keeps its units.
  std::vector<std::span<const double>> target_rows;
  for (const std::vector<LinRow>* set : {&problem.eq, &problem.ineq}) {
    for (const LinRow& row : *set) {
      if (row.origin.tag == ConstraintRef::Tag::UnknownUpper ||
          row.origin.tag == ConstraintRef::Tag::UnknownLower) {
        continue;
      }
      target_rows.emplace_back(row.coeffs);
    }
  }
  const std::vector<double> col = column_units(n, target_rows);
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = problem.weights[i] / col[i];
  double big_w = 0.0;
  for (double v : w) big_w = std::max(big_w, v);
  for (double& v : w) v /= big_w;

  NormRows rows;
  std::vector<ConstraintRef> offending;
  auto normalise = [&](const std::vector<LinRow>& src, std::vector<LinRow>& kept,
                       std::vector<double>& scales, std::vector<std::size_t>& pos, bool eq) {
    for (std::size_t k = 0; k < src.size(); ++k) {
      const double s = row_scale(src[k].coeffs);
      if (s == 0.0) {
        const double b = src[k].rhs;
        if (eq ? std::abs(b) > kZeroRow : b < -kZeroRow) offending.push_back(src[k].origin);
        continue;
      }
      LinRow row = src[k];
      for (std::size_t i = 0; i < n; ++i) row.coeffs[i] /= col[i];
      const double s_col = row_scale(row.coeffs);
      for (double& v : row.coeffs) v /= s_col;
      row.rhs /= s_col;
      kept.push_back(std::move(row));
      scales.push_back(s_col);
      pos.push_back(k);
    }
  };
  normalise(problem.eq, rows.eq, rows.eq_scale, rows.eq_pos, true);
  normalise(problem.ineq, rows.ineq, rows.ineq_scale, rows.ineq_pos, false);
  if (!offending.empty()) {
    return std::unexpected(OptimError{OptimError::Infeasible{std::move(offending)}});
  }

  auto cand = objective == ObjectiveNorm::L2
                  ? solve_l2(rows, n, w, problem.rank_tol, counts)
                  : solve_lp_norm(rows, n, w, objective == ObjectiveNorm::Linf, counts);
  // Equality rows that are dependent at the rank tolerance leave the multipliers (and, but for
  // the norm, the point) undetermined in working precision: the problem is refused as singular
  // by every norm, not only by the QP whose working system they are. An infeasible set or a stop
  // request is reported as such first.
  const bool ask = cand ? objective != ObjectiveNorm::L2
                        : std::holds_alternative<OptimError::KktViolated>(cand.error().kind) ||
                              std::holds_alternative<OptimError::PivotCap>(cand.error().kind);
  if (ask && equality_rows_dependent(rows.eq, n, problem.rank_tol)) {
    return std::unexpected(OptimError{OptimError::SingularKkt{
        fmt::format("the equality rows (dependent at the rank tolerance {})",
                    welv_common::exponent_text(problem.rank_tol, 1))}});
  }
  if (!cand) return std::unexpected(std::move(cand.error()));

  const double c = objective == ObjectiveNorm::L2 ? big_w * big_w : big_w;
  OptimSolution out;
  out.x = std::move(cand->x);
  for (std::size_t i = 0; i < n; ++i) out.x[i] /= col[i];
  out.eq_multipliers.assign(problem.eq.size(), 0.0);
  out.ineq_multipliers.assign(problem.ineq.size(), 0.0);
  for (std::size_t k = 0; k < rows.eq.size(); ++k) {
    out.eq_multipliers[rows.eq_pos[k]] = c * cand->lambda[k] / rows.eq_scale[k];
  }
  for (std::size_t j = 0; j < rows.ineq.size(); ++j) {
    out.ineq_multipliers[rows.ineq_pos[j]] = c * cand->mu[j] / rows.ineq_scale[j];
  }
  out.objective = c * cand->objective;
  out.kkt = cand->kkt;
  return out;
}

}  // namespace welv_optim
