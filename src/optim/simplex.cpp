// Standard-form encoding and the two-phase tableau simplex of the adjustment optimiser.
//
// The variables are the N structural columns and one artificial for each row that has no
// slack of its own to start from. A row whose slack column is a unit column (an inequality
// kept with its sign) starts with that slack basic; every other row starts with its
// artificial. The tableau is condensed: it stores the columns of the non-basic variables only
// (a basic one's is a unit column) and the right-hand side. Phase 1 minimises the sum of the
// artificials; rows whose artificial stays basic above the tolerance name the infeasible
// constraints. Remaining artificials are driven out where the row has a usable structural
// entry, then phase 2
// minimises the LP cost over the structural columns.
//
// The entering column is the one of most negative reduced cost (Dantzig), the leaving row the
// one of smallest ratio, ties going to the largest pivot entry. A run of pivots that leave the
// objective where it was (a degenerate vertex, where this rule can cycle) turns the rule to
// Bland's (lowest entering index, ratio ties to the lowest basic index), which cannot cycle,
// until a pivot lowers the objective again.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.hpp"
#include "optim/reglage_optim.hpp"

namespace welv_optim {

namespace {

constexpr double kPivotTol = 1e-13;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The condensed tableau: one column per non-basic variable (a basic variable's column is a
// unit column and is not stored) and the right-hand side last. A pivot exchanges the entering
// variable's column for the leaving one's.
struct Tableau {
  std::size_t m = 0;
  std::size_t n_struct = 0;       // N
  std::size_t width = 0;          // non-basic columns + 1
  std::vector<double> t;          // row-major m × width
  std::vector<std::size_t> basis;     // the basic variable of each row
  std::vector<std::size_t> nonbasic;  // the variable of each stored column
  std::vector<std::size_t> pos;       // the stored column of a variable, kNone when basic
  // Variables whose column may be dropped once they leave the basis (artificials that are
  // never needed again), and those dropped.
  std::vector<char> droppable;
  std::vector<char> dropped;
  std::size_t dead = 0;  // stored columns of droppable variables

  // Removes the stored columns of droppable non-basic variables; `d`, when given, follows.
  void compact(std::vector<double>* d = nullptr) {
    std::vector<std::size_t> keep;
    for (std::size_t p = 0; p + 1 < width; ++p) {
      if (!droppable[nonbasic[p]]) keep.push_back(p);
    }
    const std::size_t new_width = keep.size() + 1;
    for (std::size_t i = 0; i < m; ++i) {
      const double* src = &t[i * width];
      double* dst = &t[i * new_width];  // never ahead of src: new_width <= width
      for (std::size_t q = 0; q < keep.size(); ++q) dst[q] = src[keep[q]];
      dst[keep.size()] = src[width - 1];
    }
    t.resize(m * new_width);
    std::vector<std::size_t> new_nonbasic(keep.size());
    for (std::size_t p = 0; p + 1 < width; ++p) {
      const std::size_t j = nonbasic[p];
      if (droppable[j]) {
        dropped[j] = 1;
        pos[j] = kNone;
      }
    }
    for (std::size_t q = 0; q < keep.size(); ++q) {
      new_nonbasic[q] = nonbasic[keep[q]];
      pos[new_nonbasic[q]] = q;
      if (d != nullptr) (*d)[q] = (*d)[keep[q]];
    }
    if (d != nullptr) d->resize(keep.size());
    nonbasic = std::move(new_nonbasic);
    width = new_width;
    dead = 0;
  }

  double* row(std::size_t i) { return &t[i * width]; }
  double& at(std::size_t i, std::size_t p) { return t[i * width + p]; }
  double at(std::size_t i, std::size_t p) const { return t[i * width + p]; }
  double& rhs(std::size_t i) { return t[i * width + width - 1]; }
  double rhs(std::size_t i) const { return t[i * width + width - 1]; }

  // Pivots on row r and stored column p; `d`, when given, is the reduced-cost row (one value
  // per stored column) kept in step.
  void pivot(std::size_t r, std::size_t p, std::vector<double>* d = nullptr) {
    double* pr = row(r);
    const double a = pr[p];
    const double inv = 1.0 / a;
    for (std::size_t k = 0; k < width; ++k) pr[k] *= inv;
    pr[p] = inv;
    for (std::size_t i = 0; i < m; ++i) {
      if (i == r) continue;
      double* ri = row(i);
      const double f = ri[p];
      if (f == 0.0) continue;
      for (std::size_t k = 0; k < width; ++k) ri[k] -= f * pr[k];
      ri[p] = -f * inv;
    }
    if (d != nullptr) {
      const double f = (*d)[p];
      if (f != 0.0) {
        for (std::size_t k = 0; k + 1 < width; ++k) (*d)[k] -= f * pr[k];
        (*d)[p] = -f * inv;
      }
    }
    const std::size_t leaving = basis[r];
    const std::size_t entering = nonbasic[p];
    basis[r] = entering;
    pos[entering] = kNone;
    nonbasic[p] = leaving;
    pos[leaving] = p;
    if (droppable[leaving]) ++dead;
  }
};

struct LoopEnd {
  bool ok = true;
  OptimError error;
  std::size_t pivots = 0;
};

// Pivots in a row without a decrease of the objective after which Bland's rule takes over.
constexpr std::size_t kStallRun = 50;
// A pivot below this fraction of the largest entry of its column is avoided where another
// improving column offers a sound one.
constexpr double kPivotRatio = 1e-4;

// One phase of pivots with the given costs over the variables 0 … allowed-1.
LoopEnd pivot_loop(Tableau& tb, const std::vector<double>& cost, std::size_t allowed,
                   const char* label) {
  const std::size_t cap = simplex_pivot_cap(tb.m, tb.n_struct);
  std::size_t n_all = tb.width - 1;
  if (n_all == 0) return {};  // no non-basic column at all
  // Reduced costs d = c_j - sum_k c(basic of row k)·T_kj over the stored columns, updated with
  // each pivot and recomputed every 64 pivots so that rounding cannot build up.
  std::vector<double> d(n_all);
  const auto fresh = [&] {
    for (std::size_t p = 0; p < n_all; ++p) d[p] = cost[tb.nonbasic[p]];
    for (std::size_t i = 0; i < tb.m; ++i) {
      const double cb = cost[tb.basis[i]];
      if (cb == 0.0) continue;
      const double* row = tb.row(i);
      for (std::size_t p = 0; p < n_all; ++p) d[p] -= cb * row[p];
    }
  };
  fresh();
  std::size_t stall = 0;
  std::vector<char> rejected(n_all, 0);
  for (std::size_t pivots = 0;; ++pivots) {
    // A pivot of a large tableau takes milliseconds: the stop request is asked at each.
    if (welv_common::interrupt_requested()) return {false, {OptimError::Interrupted{}}, pivots};
    if (pivots % 64 == 63) fresh();
    const bool bland = stall >= kStallRun;
    // The entering column: most negative reduced cost (Bland: lowest variable index of a
    // negative one), skipping rejected columns.
    const auto entering = [&](bool skip) {
      std::size_t pick = n_all;
      double most = -kPivotTol;
      for (std::size_t p = 0; p < n_all; ++p) {
        const std::size_t j = tb.nonbasic[p];
        if (j >= allowed || !(d[p] < -kPivotTol) || (skip && rejected[p])) continue;
        if (bland) {
          if (pick == n_all || j < tb.nonbasic[pick]) pick = p;
        } else if (d[p] < most) {
          pick = p;
          most = d[p];
        }
      }
      return pick;
    };
    // The leaving row of a column: smallest ratio, ties to the largest pivot (Bland: to the
    // lowest basic index). Also gives the largest positive entry of the column.
    const auto leaving = [&](std::size_t p, double& col_max) {
      std::size_t leave = tb.m;
      double best = 0.0;
      col_max = 0.0;
      for (std::size_t i = 0; i < tb.m; ++i) {
        const double a = tb.at(i, p);
        if (!(a > kPivotTol)) continue;
        col_max = std::max(col_max, a);
        const double r = tb.rhs(i) / a;
        if (leave == tb.m) {
          leave = i;
          best = r;
          continue;
        }
        const double band = kPivotTol * (1.0 + std::abs(best));
        if (r < best - band) {
          leave = i;
          best = r;
        } else if (r <= best + band &&
                   (bland ? tb.basis[i] < tb.basis[leave] : a > tb.at(leave, p))) {
          leave = i;
          best = std::min(best, r);
        }
      }
      return leave;
    };
    std::size_t enter = entering(false);
    if (enter == n_all) {
      // Optimality is decided on reduced costs computed afresh, not on updated ones.
      fresh();
      enter = entering(false);
      if (enter == n_all) return {true, {}, pivots};
    }
    if (pivots >= cap) return {false, {OptimError::PivotCap{label, cap}}, pivots};
    double col_max = 0.0;
    std::size_t leave = leaving(enter, col_max);
    // A pivot far smaller than its column's largest entry multiplies rounding by their ratio:
    // outside Bland's rule, a few more candidates are tried for one with a sound pivot; the
    // first is kept when none has one.
    if (!bland && leave != tb.m && tb.at(leave, enter) < kPivotRatio * col_max) {
      std::fill(rejected.begin(), rejected.end(), 0);
      std::size_t e = enter;
      for (int tries = 0; tries < 8; ++tries) {
        rejected[e] = 1;
        e = entering(true);
        if (e == n_all) break;
        double cm = 0.0;
        const std::size_t l = leaving(e, cm);
        if (l != tb.m && tb.at(l, e) >= kPivotRatio * cm) {
          enter = e;
          leave = l;
          break;
        }
      }
    }
    if (leave == tb.m) {
      return {false,
              {OptimError::PivotCap{"simplex: unbounded direction (encoding invariant broken)",
                                    pivots}},
              pivots};
    }
    const bool moved = tb.rhs(leave) > kPivotTol * (1.0 + std::abs(tb.rhs(leave)));
    stall = moved ? 0 : stall + 1;
    tb.pivot(leave, enter, &d);
    // An artificial that has left is not wanted again: its column is dropped with the others
    // once they are an eighth of the tableau.
    if (tb.dead * 8 > tb.width) {
      tb.compact(&d);
      n_all = tb.width - 1;
      rejected.assign(n_all, 0);
    }
  }
}

}  // namespace

std::size_t simplex_pivot_cap(std::size_t m, std::size_t n_columns) {
  return 100 * (2 * m + n_columns) + 200;
}

StandardLp encode_lp(const NormRows& rows, std::size_t n, LpObjective objective,
                     const std::vector<double>& weights) {
  const bool linf = objective == LpObjective::Linf;
  const std::size_t mi = rows.ineq.size();
  const std::size_t t_col = 2 * n;
  const std::size_t slack0 = linf ? 2 * n + 1 : 2 * n;
  const std::size_t norm_slack0 = slack0 + mi;
  const std::size_t n_cols = linf ? 4 * n + 1 + mi : 2 * n + mi;
  StandardLp lp;
  lp.cost.assign(n_cols, 0.0);
  auto push = [&](std::vector<double> row, double b, const ConstraintRef& origin) {
    if (b < 0.0) {
      for (double& v : row) v = -v;
      b = -b;
    }
    lp.rows.push_back(std::move(row));
    lp.rhs.push_back(b);
    lp.origins.push_back(origin);
  };
  auto structural = [&](const LinRow& r) {
    std::vector<double> row(n_cols, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      row[i] = r.coeffs[i];
      row[n + i] = -r.coeffs[i];
    }
    return row;
  };
  for (const LinRow& r : rows.eq) push(structural(r), r.rhs, r.origin);
  for (std::size_t j = 0; j < mi; ++j) {
    std::vector<double> row = structural(rows.ineq[j]);
    row[slack0 + j] = 1.0;
    push(std::move(row), rows.ineq[j].rhs, rows.ineq[j].origin);
  }
  if (linf) {
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> up(n_cols, 0.0);
      up[i] = weights[i];
      up[n + i] = -weights[i];
      up[t_col] = -1.0;
      up[norm_slack0 + 2 * i] = 1.0;
      push(std::move(up), 0.0, {ConstraintRef::Tag::UnknownUpper, i});
      std::vector<double> lo(n_cols, 0.0);
      lo[i] = -weights[i];
      lo[n + i] = weights[i];
      lo[t_col] = -1.0;
      lo[norm_slack0 + 2 * i + 1] = 1.0;
      push(std::move(lo), 0.0, {ConstraintRef::Tag::UnknownLower, i});
    }
    lp.cost[t_col] = 1.0;
  } else if (objective == LpObjective::L1) {
    for (std::size_t i = 0; i < n; ++i) {
      lp.cost[i] = weights[i];
      lp.cost[n + i] = weights[i];
    }
  }
  return lp;
}

std::expected<SimplexResult, OptimError> simplex(const StandardLp& lp) {
  const std::size_t m = lp.rows.size();
  const std::size_t n_cols = lp.cost.size();
  // The starting column of each row: a slack that is a unit column of zero cost, else an
  // artificial of its own.
  std::vector<std::size_t> start(m, n_cols);
  // A slack of a negated row (a unit column of sign -1): with it, the row's artificial is not
  // needed once it has left the basis (the row's dual value is read from the slack).
  std::vector<std::size_t> negated(m, kNone);
  {
    std::vector<std::size_t> count(n_cols, 0);
    std::vector<std::size_t> where(n_cols, 0);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < n_cols; ++j) {
        if (lp.rows[i][j] == 0.0) continue;
        ++count[j];
        where[j] = i;
      }
    }
    for (std::size_t j = 0; j < n_cols; ++j) {
      const std::size_t i = where[j];
      if (count[j] != 1 || lp.cost[j] != 0.0) continue;
      if (lp.rows[i][j] == 1.0 && start[i] == n_cols) start[i] = j;
      if (lp.rows[i][j] == -1.0 && negated[i] == kNone) negated[i] = j;
    }
  }
  std::vector<std::size_t> art_row;  // the row of each artificial
  for (std::size_t i = 0; i < m; ++i) {
    if (start[i] == n_cols) {
      start[i] = n_cols + art_row.size();
      art_row.push_back(i);
    }
  }
  const std::size_t n_art = art_row.size();
  const std::size_t n_vars = n_cols + n_art;
  Tableau tb;
  tb.m = m;
  tb.n_struct = n_cols;
  tb.basis = start;
  tb.pos.assign(n_vars, kNone);
  tb.droppable.assign(n_vars, 0);
  tb.dropped.assign(n_vars, 0);
  for (std::size_t q = 0; q < n_art; ++q) {
    if (negated[art_row[q]] != kNone) tb.droppable[n_cols + q] = 1;
  }
  {
    std::vector<char> basic(n_vars, 0);
    for (std::size_t i = 0; i < m; ++i) basic[start[i]] = 1;
    for (std::size_t j = 0; j < n_vars; ++j) {
      if (basic[j]) continue;
      tb.pos[j] = tb.nonbasic.size();
      tb.nonbasic.push_back(j);
    }
  }
  // Every artificial starts basic: the stored columns are structural.
  tb.width = tb.nonbasic.size() + 1;
  tb.t.assign(m * tb.width, 0.0);
  double b_max = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t p = 0; p + 1 < tb.width; ++p) tb.at(i, p) = lp.rows[i][tb.nonbasic[p]];
    tb.rhs(i) = lp.rhs[i];
    b_max = std::max(b_max, std::abs(lp.rhs[i]));
  }
  const double tau = 1e-9 * std::max(1.0, b_max);

  // Phase 1: minimise the sum of the artificials.
  std::vector<double> cost1(n_cols + n_art, 0.0);
  std::fill(cost1.begin() + static_cast<std::ptrdiff_t>(n_cols), cost1.end(), 1.0);
  std::size_t pivots = 0;
  if (LoopEnd end = pivot_loop(tb, cost1, n_vars, "simplex phase 1"); !end.ok) {
    return std::unexpected(std::move(end.error));
  } else {
    pivots += end.pivots;
  }
  double phase1 = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    if (tb.basis[i] >= n_cols) phase1 += tb.rhs(i);
  }
  if (phase1 > tau) {
    std::vector<ConstraintRef> offending;
    for (std::size_t i = 0; i < m; ++i) {
      if (tb.basis[i] < n_cols || !(tb.rhs(i) > tau)) continue;
      const ConstraintRef& o = lp.origins[art_row[tb.basis[i] - n_cols]];
      if (std::find(offending.begin(), offending.end(), o) == offending.end()) {
        offending.push_back(o);
      }
    }
    if (offending.empty()) offending = lp.origins;
    return std::unexpected(OptimError{OptimError::Infeasible{std::move(offending)}});
  }

  // Drive the artificials out of the basis where the row allows it.
  for (std::size_t i = 0; i < m; ++i) {
    if (tb.basis[i] < n_cols) continue;
    for (std::size_t j = 0; j < n_cols; ++j) {
      const std::size_t p = tb.pos[j];
      if (p != kNone && std::abs(tb.at(i, p)) > kPivotTol) {
        tb.pivot(i, p);
        ++pivots;
        break;
      }
    }
  }

  if (tb.dead > 0) tb.compact();

  // Phase 2: the LP cost over the structural columns.
  std::vector<double> cost2(n_cols + n_art, 0.0);
  std::copy(lp.cost.begin(), lp.cost.end(), cost2.begin());
  if (LoopEnd end = pivot_loop(tb, cost2, n_cols, "simplex phase 2"); !end.ok) {
    return std::unexpected(std::move(end.error));
  } else {
    pivots += end.pivots;
  }

  SimplexResult out;
  out.z.assign(n_cols, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    if (tb.basis[i] < n_cols) out.z[tb.basis[i]] = tb.rhs(i);
  }
  out.y.assign(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    double y = 0.0;
    // The row's unit column (its starting one, or the negated slack of sign -1 when the
    // artificial was dropped) transformed by the basis inverse.
    const bool via_slack = tb.dropped[start[i]] != 0;
    const std::size_t j = via_slack ? negated[i] : start[i];
    const std::size_t p = tb.pos[j];
    if (p == kNone) {
      y = cost2[j];  // a basic unit column: only its own row
    } else {
      for (std::size_t k = 0; k < m; ++k) y += cost2[tb.basis[k]] * tb.at(k, p);
    }
    if (via_slack) y = -y;
    out.y[i] = y;
  }
  for (std::size_t j = 0; j < n_cols; ++j) out.objective += lp.cost[j] * out.z[j];
  out.pivots = pivots;
  return out;
}

}  // namespace welv_optim
