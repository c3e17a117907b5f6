// Supernodal LDL^T without pivoting, right-looking: supernodes are factored in elimination
// order. Each one's diagonal block is factored densely as L·D·L^T, the rows below it solved with
// the block's unit triangle and scaled by 1/d; then its update L2·D·L2^T (L2: its rows below its
// own columns) is formed in column blocks and subtracted from the supernodes that own those
// columns. Every dense operation is a BLAS call (the updates, the triangular solves); only the
// narrow column panels of a diagonal block and the scatter of updates are loops of ours.
// Everything runs on the calling thread with one BLAS thread (`BlasUse`), so the summation
// order, hence every bit of the factor, is the same whatever the thread settings.
#include "solver/supernodal_ldlt.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/out_of_memory.hpp"
#include "solver/blas_use.hpp"


namespace welv_solver::backend {

namespace {

using I = std::int64_t;

// C := alpha·op(A)·op(B) + beta·C, column-major.
void gemm(const BlasUse& blas, char ta, char tb, I m, I n, I k, double alpha, const double* a,
          I lda, const double* b, I ldb, double beta, double* c, I ldc) {
  if (m == 0 || n == 0) return;
  const int mi = static_cast<int>(m), ni = static_cast<int>(n), ki = static_cast<int>(k);
  const int la = static_cast<int>(lda), lb = static_cast<int>(ldb), lc = static_cast<int>(ldc);
  blas->dgemm(&ta, &tb, &mi, &ni, &ki, &alpha, a, &la, b, &lb, &beta, c, &lc, 1, 1);
}

// B := op(L)^-1·B (side 'L', L m x m) or B := B·op(L)^-1 (side 'R', L n x n), with L unit
// lower triangular and B m x n.
void trsm_unit_lower(const BlasUse& blas, char side, char trans, I m, I n, const double* l,
                     I ldl, double* b, I ldb) {
  if (m == 0 || n == 0) return;
  const char uplo = 'L', diag = 'U';
  const double one = 1.0;
  const int mi = static_cast<int>(m), ni = static_cast<int>(n);
  const int la = static_cast<int>(ldl), lb = static_cast<int>(ldb);
  blas->dtrsm(&side, &uplo, &trans, &diag, &mi, &ni, &one, l, &la, b, &lb, 1, 1, 1, 1);
}

// Columns of a diagonal block factored by the loop before the trailing block gets its BLAS
// update, and the width of the column blocks of that update.
constexpr I kPanel = 32;
// Columns of the update L2·D·L2^T formed at a time before they are scattered.
constexpr I kUpdateBlock = 128;

using Column = Eigen::Map<Eigen::VectorXd>;
using ConstColumn = Eigen::Map<const Eigen::VectorXd>;

bool refused(double d) { return d == 0.0 || !std::isfinite(d); }

Failure pivot_failure(const SupernodalLayout& s, I step, double d) {
  const I equation = s.perm != nullptr ? s.perm[step] : step;
  const std::string what = d == 0.0 ? std::string("zero") : fmt::format("{}", welv_common::Num{d});
  return Failure{true,
                 fmt::format("pivot at elimination step {} of {} (equation {}) is {}", step, s.n,
                             equation, what),
                 static_cast<std::uint64_t>(equation)};
}

// LDL^T of the diagonal block of a supernode's block X (nr rows, nc columns, leading dimension
// nr), then L of the rows below it, in place. Returns the local column of a refused pivot, or -1.
// `w` holds at least nc x kPanel values.
I factor_supernode(const BlasUse& blas, double* x, I nr, I nc, std::vector<double>& w) {
  // The diagonal block, kPanel columns at a time.
  for (I j0 = 0; j0 < nc; j0 += kPanel) {
    const I j1 = std::min(nc, j0 + kPanel);
    // The panel j0 .. j1-1, column by column: eliminate column c from the panel's later columns
    // (rows from each column's diagonal down to the block's last), then scale it by its pivot.
    for (I c = j0; c < j1; ++c) {
      double* xc = x + c * nr;
      const double d = xc[c];
      if (refused(d)) return c;
      for (I q = c + 1; q < j1; ++q) {
        const double f = xc[q] / d;
        Column(x + q * nr + q, nc - q) -= f * ConstColumn(xc + q, nc - q);
      }
      Column(xc + c + 1, nc - c - 1) /= d;
    }
    if (j1 == nc) break;
    // The trailing lower triangle: X(j1.., j1..) -= L(.., panel)·D·L(j1.., panel)^T, one
    // column block at a time from its diagonal down.
    const I tc = nc - j1;
    const I pw = j1 - j0;
    for (I c = j0; c < j1; ++c) {
      const double d = x[c + c * nr];
      const double* lc = x + c * nr;
      double* wc = w.data() + (c - j0) * tc;
      for (I q = 0; q < tc; ++q) wc[q] = lc[j1 + q] * d;
    }
    for (I b0 = j1; b0 < nc; b0 += kPanel) {
      const I bw = std::min(kPanel, nc - b0);
      gemm(blas, 'N', 'T', nc - b0, bw, pw, -1.0, x + b0 + j0 * nr, nr, w.data() + (b0 - j1), tc,
           1.0, x + b0 + b0 * nr, nr);
    }
  }
  // The column blocks' updates ran over whole squares: clear the strict upper triangle.
  for (I c = 1; c < nc; ++c) std::fill(x + c * nr, x + c * nr + c, 0.0);
  // The rows below: L21 = A21·L11^-T·D^-1.
  const I m = nr - nc;
  if (m > 0) {
    trsm_unit_lower(blas, 'R', 'T', m, nc, x, nr, x + nc, nr);
    for (I c = 0; c < nc; ++c) Column(x + nc + c * nr, m) /= x[c + c * nr];
  }
  return -1;
}

}  // namespace

namespace {

std::expected<void, Failure> factor_in_place(const SupernodalLayout& s, const CscMatrix& a) {
  const I n = s.n;
  std::vector<I> inverse(static_cast<std::size_t>(n));
  for (I k = 0; k < n; ++k) {
    inverse[static_cast<std::size_t>(s.perm != nullptr ? s.perm[k] : k)] = k;
  }
  std::vector<I> owner(static_cast<std::size_t>(n));  // column -> its supernode
  I max_cols = 0;
  I max_below = 0;
  for (I t = 0; t < s.nsuper; ++t) {
    for (I k = s.super[t]; k < s.super[t + 1]; ++k) owner[static_cast<std::size_t>(k)] = t;
    const I nc = s.super[t + 1] - s.super[t];
    max_cols = std::max(max_cols, nc);
    max_below = std::max(max_below, s.pi[t + 1] - s.pi[t] - nc);
  }

  // The lower triangle of P·A·P^T, added into the blocks.
  std::fill(s.x, s.x + s.x_size, 0.0);
  for (I j = 0; j < n; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const auto begin = static_cast<I>(a.col_ptr[jj]);
    const auto end = a.col_count ? begin + static_cast<I>((*a.col_count)[jj])
                                 : static_cast<I>(a.col_ptr[jj + 1]);
    for (I p = begin; p < end; ++p) {
      const auto i = static_cast<I>(a.row_idx[static_cast<std::size_t>(p)]);
      if (i < j) continue;  // upper triangle: ignored
      I r = inverse[static_cast<std::size_t>(i)];
      I c = inverse[static_cast<std::size_t>(j)];
      if (r < c) std::swap(r, c);
      const I t = owner[static_cast<std::size_t>(c)];
      const I* first = s.rows + s.pi[t];
      const I* last = s.rows + s.pi[t + 1];
      const I* at = std::lower_bound(first, last, r);
      if (at == last || *at != r) {
        return std::unexpected(Failure{
            false, "numeric factorisation failed: the matrix has an entry outside the analysed "
                   "pattern"});
      }
      const I nr = s.pi[t + 1] - s.pi[t];
      s.x[s.px[t] + (c - s.super[t]) * nr + (at - first)] += a.values[static_cast<std::size_t>(p)];
    }
  }

  const BlasUse blas;
  std::vector<double> panel(static_cast<std::size_t>(max_cols * kPanel));
  std::vector<double> scaled(static_cast<std::size_t>(max_below * max_cols));
  std::vector<double> update(
      static_cast<std::size_t>(max_below * std::min(max_below, kUpdateBlock)));
  std::vector<I> local(static_cast<std::size_t>(n));  // row -> its place in the target supernode
  std::vector<I> relative(static_cast<std::size_t>(max_below));  // row below -> its place there
  for (I sn = 0; sn < s.nsuper; ++sn) {
    const I k0 = s.super[sn];
    const I nc = s.super[sn + 1] - k0;
    const I nr = s.pi[sn + 1] - s.pi[sn];
    double* x = s.x + s.px[sn];
    const I bad = factor_supernode(blas, x, nr, nc, panel);
    if (bad >= 0) return std::unexpected(pivot_failure(s, k0 + bad, x[bad + bad * nr]));
    const I m = nr - nc;
    if (m == 0) continue;

    // W = L2·D; the update is L2·W^T, formed kUpdateBlock columns at a time (rows from the
    // block's first column down) and subtracted where its columns live.
    const double* l2 = x + nc;
    for (I c = 0; c < nc; ++c) {
      const double d = x[c + c * nr];
      for (I r = 0; r < m; ++r) scaled[static_cast<std::size_t>(r + c * m)] = l2[r + c * nr] * d;
    }
    const I* below = s.rows + s.pi[sn] + nc;
    I target = -1;
    for (I q0 = 0; q0 < m; q0 += kUpdateBlock) {
      const I q1 = std::min(m, q0 + kUpdateBlock);
      const I h = m - q0;
      gemm(blas, 'N', 'T', h, q1 - q0, nc, 1.0, l2 + q0, nr, scaled.data() + q0, m, 0.0,
           update.data(), h);
      for (I q = q0; q < q1; ++q) {
        const I column = below[q];
        const I t = owner[static_cast<std::size_t>(column)];
        const I tr = s.pi[t + 1] - s.pi[t];
        if (t != target) {
          // The places of this supernode's rows below q in the target, for every column of
          // the update the target owns.
          target = t;
          const I* trows = s.rows + s.pi[t];
          for (I i = 0; i < tr; ++i) local[static_cast<std::size_t>(trows[i])] = i;
          for (I r = q; r < m; ++r) relative[static_cast<std::size_t>(r)] = local[below[r]];
        }
        double* dst = s.x + s.px[t] + (column - s.super[t]) * tr;
        const double* src = update.data() + (q - q0) * h - q0;
        for (I r = q; r < m; ++r) dst[relative[static_cast<std::size_t>(r)]] -= src[r];
      }
    }
  }
  return {};
}

void solve_in_place(const SupernodalLayout& s, Eigen::Ref<Eigen::MatrixXd> rhs) {
  const I n = s.n;
  const I k = rhs.cols();
  Eigen::MatrixXd y(n, k);
  for (I c = 0; c < k; ++c) {
    for (I i = 0; i < n; ++i) y(i, c) = rhs(s.perm != nullptr ? s.perm[i] : i, c);
  }
  I max_below = 0;
  for (I t = 0; t < s.nsuper; ++t) {
    max_below = std::max(max_below, s.pi[t + 1] - s.pi[t] - (s.super[t + 1] - s.super[t]));
  }
  std::vector<double> t(static_cast<std::size_t>(max_below * k));

  const BlasUse blas;
  // L·z = P·b, supernode by supernode: the diagonal block's unit triangle, then the rows below.
  for (I sn = 0; sn < s.nsuper; ++sn) {
    const I k0 = s.super[sn];
    const I nc = s.super[sn + 1] - k0;
    const I nr = s.pi[sn + 1] - s.pi[sn];
    const I m = nr - nc;
    const double* x = s.x + s.px[sn];
    trsm_unit_lower(blas, 'L', 'N', nc, k, x, nr, y.data() + k0, n);
    if (m == 0) continue;
    gemm(blas, 'N', 'N', m, k, nc, 1.0, x + nc, nr, y.data() + k0, n, 0.0, t.data(), m);
    const I* below = s.rows + s.pi[sn] + nc;
    for (I c = 0; c < k; ++c) {
      double* yc = y.data() + c * n;
      const double* tc = t.data() + c * m;
      for (I r = 0; r < m; ++r) yc[below[r]] -= tc[r];
    }
  }
  // D·w = z.
  for (I sn = 0; sn < s.nsuper; ++sn) {
    const I nr = s.pi[sn + 1] - s.pi[sn];
    const double* x = s.x + s.px[sn];
    for (I j = s.super[sn]; j < s.super[sn + 1]; ++j) {
      const I local = j - s.super[sn];
      const double d = x[local + local * nr];
      for (I c = 0; c < k; ++c) y(j, c) /= d;
    }
  }
  // L^T·v = w, supernodes in reverse: the rows below first, then the diagonal block.
  for (I sn = s.nsuper - 1; sn >= 0; --sn) {
    const I k0 = s.super[sn];
    const I nc = s.super[sn + 1] - k0;
    const I nr = s.pi[sn + 1] - s.pi[sn];
    const I m = nr - nc;
    const double* x = s.x + s.px[sn];
    if (m > 0) {
      const I* below = s.rows + s.pi[sn] + nc;
      for (I c = 0; c < k; ++c) {
        const double* yc = y.data() + c * n;
        double* tc = t.data() + c * m;
        for (I r = 0; r < m; ++r) tc[r] = yc[below[r]];
      }
      gemm(blas, 'T', 'N', nc, k, m, -1.0, x + nc, nr, t.data(), m, 1.0, y.data() + k0, n);
    }
    trsm_unit_lower(blas, 'L', 'T', nc, k, x, nr, y.data() + k0, n);
  }
  for (I c = 0; c < k; ++c) {
    for (I i = 0; i < n; ++i) rhs(s.perm != nullptr ? s.perm[i] : i, c) = y(i, c);
  }
}

}  // namespace

// The factor's values are laid out before the factorisation starts; its work space (a few
// integers per equation, a panel and an update block of the largest supernodes) is what may
// still run out, and its text gives the factor's size.
std::expected<void, Failure> supernodal_ldlt(const SupernodalLayout& s, const CscMatrix& a) {
  return welv_common::building(
      [&] {
        return welv_common::out_of_memory_text(
            fmt::format("the work space of the indefinite factorisation of a {} x {} sparse "
                        "matrix ({} factor values)",
                        s.n, s.n, s.x_size),
            0.0);
      },
      [&] { return factor_in_place(s, a); });
}

void supernodal_ldlt_solve(const SupernodalLayout& s, Eigen::Ref<Eigen::MatrixXd> rhs) {
  if (rhs.cols() == 0) return;
  welv_common::building(
      [&] {
        return welv_common::out_of_memory_text(
            fmt::format("the solution of {} right-hand sides of a {} x {} sparse system",
                        rhs.cols(), s.n, s.n),
            16.0 * static_cast<double>(s.n) * static_cast<double>(rhs.cols()));
      },
      [&] { solve_in_place(s, rhs); });
}

}  // namespace welv_solver::backend
