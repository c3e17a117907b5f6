// Every O(n^3) step is cut into library calls of bounded work (kCallFlops), with a look at
// `interrupt_requested()` between two calls: the factorisation and the reduction to standard
// form go tile by tile, the tridiagonal reduction panel by panel, the divide and conquer merges
// and the back-transformations block by block. A stop therefore waits for one bounded call,
// whatever the speed of the kernel the library runs on.
#include "solver/dense_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <Eigen/Core>

#include "common/interrupt.hpp"
#include "solver/blas_use.hpp"

namespace welv_solver::dense {

namespace {

using Failure = EigenFailure;
using Done = std::expected<void, Failure>;

Eigen::Map<const Eigen::VectorXd> view(const Vector& v) {
  return {v.data(), static_cast<Eigen::Index>(v.size())};
}

Vector to_vector(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

// The work of one library call, in flops: some 20 to 40 ms on a generic kernel of one core (10
// to 20 Gflop/s), a few ms on a current one.
constexpr double kCallFlops = 4e8;
// Width of the tiles of the factorisation and of the column tiles of the trailing updates.
constexpr int kTile = 256;
// Columns of the reduction to standard form's blocks (LAPACK's own block size for it).
constexpr int kStandardBlock = 64;
// Columns of the tridiagonal reduction's panels (LAPACK's own block size for it). A panel is one
// library call of as many symmetric matrix-vector products over the trailing matrix, bound by
// memory: beyond kPanelRows rows the panels narrow so that one stays near the time of a panel of
// kPanelRows, down to kMinPanel columns, which they reach at 2 kPanelRows rows (8,192). Beyond
// that the width stays at kMinPanel and the time of one panel grows as the square of its rows
// (some 7 times that of a panel of kPanelRows at 22,000 rows).
constexpr int kPanel = 32;
constexpr int kMinPanel = 8;
constexpr double kPanelRows = 4096.0;

int panel_width(int rows) {
  const double scale = kPanelRows / std::max(static_cast<double>(rows), kPanelRows);
  return std::max(kMinPanel, static_cast<int>(kPanel * scale * scale));
}
// Orders the library's divide and conquer solves in one call (a few ms on a generic kernel);
// larger tridiagonal matrices are split in halves and merged here.
constexpr int kDirectOrder = 400;

bool stop() { return welv_common::interrupt_requested(); }

Failure interrupted() { return Failure::Interrupted; }

// Rows of one call of a product whose other dimensions make `flops_per_row` flops a row.
int rows_per_call(double flops_per_row) {
  return static_cast<int>(std::clamp(kCallFlops / std::max(flops_per_row, 1.0), 1.0, 1e9));
}

// Address of entry (i, j) of a column-major matrix with leading dimension ld.
template <class T>
T* at(T* p, int ld, int i, int j) {
  return p + static_cast<std::ptrdiff_t>(j) * ld + i;
}

bool finite(const Vector& v) {
  constexpr double kMax = std::numeric_limits<double>::max();
  return std::all_of(v.begin(), v.end(), [](double x) { return std::abs(x) <= kMax; });
}

// C(r0 .., j) += alpha A B^T over rows [r0, r1) of C and A, in calls of bounded rows (`jb`
// columns of C, `k` columns of A and B).
Done gemm_nt_rows(const BlasUse& blas, int r0, int r1, int jb, int k, double alpha,
                  const double* a, int lda, const double* b, int ldb, double* c, int ldc) {
  const double one = 1.0;
  const int step = rows_per_call(2.0 * jb * k);
  for (int i = r0; i < r1; i += step) {
    if (stop()) return std::unexpected(interrupted());
    const int rows = std::min(step, r1 - i);
    blas->dgemm("N", "T", &rows, &jb, &k, &alpha, a + i, &lda, b, &ldb, &one, c + i, &ldc, 1, 1);
  }
  return {};
}

// Lower triangle of the n x n matrix C += alpha (A B^T + B A^T) (beta = 1), A and B n x k, by
// column tiles: each diagonal tile is one rank-2k update, the rows below it two products.
Done syr2k_tiled(const BlasUse& blas, int n, int k, double alpha, const double* a, int lda,
                 const double* b, int ldb, double* c, int ldc) {
  const double one = 1.0;
  for (int j = 0; j < n; j += kTile) {
    if (stop()) return std::unexpected(interrupted());
    const int jb = std::min(kTile, n - j);
    blas->dsyr2k("L", "N", &jb, &k, &alpha, a + j, &lda, b + j, &ldb, &one, at(c, ldc, j, j),
                 &ldc, 1, 1);
    double* cj = at(c, ldc, 0, j);
    if (auto ok = gemm_nt_rows(blas, j + jb, n, jb, k, alpha, a, lda, b + j, ldb, cj, ldc); !ok) {
      return ok;
    }
    if (auto ok = gemm_nt_rows(blas, j + jb, n, jb, k, alpha, b, ldb, a + j, lda, cj, ldc); !ok) {
      return ok;
    }
  }
  return {};
}

// X := op(L)^-1 X for the lower triangular m x m matrix L and X of m x cols (op: 'N' or 'T'),
// by tiles of kTile rows: a triangular solve on each diagonal tile, then the rows still to solve
// updated by products of bounded rows.
Done trsm_left_lower_tiled(const BlasUse& blas, char op, int m, int cols, const double* l,
                           int ldl, double* x, int ldx) {
  const double one = 1.0;
  const double minus_one = -1.0;
  const char trans[2] = {op, '\0'};
  for (int c0 = 0; c0 < cols; c0 += kTile) {
    const int cb = std::min(kTile, cols - c0);
    double* xc = at(x, ldx, 0, c0);
    const int step = rows_per_call(2.0 * cb * kTile);
    for (int t = 0; t < m; t += kTile) {
      // Forward ('N'): tiles from the top; backward ('T'): from the bottom.
      const int i0 = op == 'N' ? t : std::max(0, m - t - kTile);
      const int ib = op == 'N' ? std::min(kTile, m - t) : m - t - i0;
      if (stop()) return std::unexpected(interrupted());
      blas->dtrsm("L", "L", trans, "N", &ib, &cb, &one, at(l, ldl, i0, i0), &ldl, xc + i0, &ldx, 1,
                  1, 1, 1);
      if (op == 'N') {
        for (int r = i0 + ib; r < m; r += step) {
          if (stop()) return std::unexpected(interrupted());
          const int rows = std::min(step, m - r);
          blas->dgemm("N", "N", &rows, &cb, &ib, &minus_one, at(l, ldl, r, i0), &ldl, xc + i0,
                      &ldx, &one, xc + r, &ldx, 1, 1);
        }
      } else {
        for (int r = 0; r < i0; r += step) {
          if (stop()) return std::unexpected(interrupted());
          const int rows = std::min(step, i0 - r);
          blas->dgemm("T", "N", &rows, &cb, &ib, &minus_one, at(l, ldl, i0, r), &ldl, xc + i0,
                      &ldx, &one, xc + r, &ldx, 1, 1);
        }
      }
    }
  }
  return {};
}

// Factors `a` in place into its lower Cholesky factor (strict upper triangle zeroed), right
// looking by tiles: the diagonal tile by the library, the rows below it by triangular solves, the
// trailing lower triangle by rank-k updates of bounded size. NotPositiveDefinite when a pivot is
// not strictly positive: the library refuses d <= 0 and NaN pivots, and the diagonal is looked at
// again so that no build's test lets a NaN through.
Done factor_in_place(Matrix& m) {
  const int n = static_cast<int>(m.rows());
  double* a = m.data();
  const double one = 1.0;
  const double minus_one = -1.0;
  const BlasUse blas;
  for (int k = 0; k < n; k += kTile) {
    if (stop()) return std::unexpected(interrupted());
    const int kb = std::min(kTile, n - k);
    int info = 0;
    blas->dpotrf("L", &kb, at(a, n, k, k), &n, &info, 1);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
    const int below = k + kb;
    const int solve_rows = rows_per_call(static_cast<double>(kb) * kb);
    for (int r = below; r < n; r += solve_rows) {
      if (stop()) return std::unexpected(interrupted());
      const int rows = std::min(solve_rows, n - r);
      blas->dtrsm("R", "L", "T", "N", &rows, &kb, &one, at(a, n, k, k), &n, at(a, n, r, k), &n, 1,
                  1, 1, 1);
    }
    for (int j = below; j < n; j += kTile) {
      if (stop()) return std::unexpected(interrupted());
      const int jb = std::min(kTile, n - j);
      blas->dsyrk("L", "N", &jb, &kb, &minus_one, at(a, n, j, k), &n, &one, at(a, n, j, j), &n, 1,
                  1);
      if (auto ok = gemm_nt_rows(blas, j + jb, n, jb, kb, -1.0, at(a, n, 0, k), n, at(a, n, j, k),
                                 n, at(a, n, 0, j), n);
          !ok) {
        return ok;
      }
    }
  }
  for (Eigen::Index j = 0; j < n; ++j) {
    if (!(m(j, j) > 0.0)) return std::unexpected(Failure::NotPositiveDefinite);
  }
  m.triangularView<Eigen::StrictlyUpper>().setZero();
  return {};
}

// C := L^-1 C L^-T on the lower triangle of C, block column by block column as LAPACK's blocked
// reduction to standard form does; the two large steps of each block (the rank-2k update of the
// trailing matrix and the solve with its factor) go by tiles.
Done reduce_to_standard(Matrix& c, const Matrix& l) {
  const int n = static_cast<int>(c.rows());
  const int one = 1;
  const double plus_one = 1.0;
  const double minus_half = -0.5;
  double* a = c.data();
  const double* b = l.data();
  const BlasUse blas;
  for (int k = 0; k < n; k += kStandardBlock) {
    if (stop()) return std::unexpected(interrupted());
    const int kb = std::min(n - k, kStandardBlock);
    const int rest = n - k - kb;
    int info = 0;
    blas->dsygs2(&one, "L", &kb, at(a, n, k, k), &n, at(b, n, k, k), &n, &info, 1);
    if (rest == 0) continue;
    double* a21 = at(a, n, k + kb, k);
    const double* b21 = at(b, n, k + kb, k);
    blas->dtrsm("R", "L", "T", "N", &rest, &kb, &plus_one, at(b, n, k, k), &n, a21, &n, 1, 1, 1,
                1);
    blas->dsymm("R", "L", &rest, &kb, &minus_half, at(a, n, k, k), &n, b21, &n, &plus_one, a21,
                &n, 1, 1);
    if (auto ok = syr2k_tiled(blas, rest, kb, -1.0, a21, n, b21, n, at(a, n, k + kb, k + kb), n);
        !ok) {
      return ok;
    }
    blas->dsymm("R", "L", &rest, &kb, &minus_half, at(a, n, k, k), &n, b21, &n, &plus_one, a21,
                &n, 1, 1);
    if (auto ok = trsm_left_lower_tiled(blas, 'N', rest, kb, at(b, n, k + kb, k + kb), n, a21, n);
        !ok) {
      return ok;
    }
  }
  return {};
}

// Reduces t.c (its lower triangle, the matrix reduced through t.l or the symmetric matrix
// itself) to tridiagonal form Q^T C Q, panel by panel as LAPACK's blocked reduction does, the
// trailing update of each panel by tiles.
Done tridiagonalise(Reduction& t) {
  const int n = static_cast<int>(t.c.rows());
  // A non-finite entry of K passes the factor of M (and a symmetric matrix has no factor): it is
  // refused here, as a failed decomposition, before the iterative stages see it.
  for (Eigen::Index j = 0; j < n; ++j) {
    if (!t.c.col(j).tail(n - j).allFinite()) return std::unexpected(Failure::NotPositiveDefinite);
  }
  t.d.assign(static_cast<std::size_t>(n), 0.0);
  t.e.assign(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
  t.tau.assign(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
  double* a = t.c.data();
  const BlasUse blas;
  // The panels: each reduces its columns, then the trailing matrix gets its rank-2k update;
  // the last columns (one panel at most) are reduced unblocked.
  Vector w(static_cast<std::size_t>(n) * kPanel);
  int i = 0;
  for (int nb = panel_width(n); i < n - nb; i += nb, nb = panel_width(n - i)) {
    if (stop()) return std::unexpected(interrupted());
    const int rows = n - i;
    const int rest = rows - nb;
    blas->dlatrd("L", &rows, &nb, at(a, n, i, i), &n, &t.e[static_cast<std::size_t>(i)],
                 &t.tau[static_cast<std::size_t>(i)], w.data(), &n, 1);
    if (auto ok = syr2k_tiled(blas, rest, nb, -1.0, at(a, n, i + nb, i), n, w.data() + nb, n,
                              at(a, n, i + nb, i + nb), n);
        !ok) {
      return ok;
    }
    for (int j = i; j < i + nb; ++j) {
      *at(a, n, j + 1, j) = t.e[static_cast<std::size_t>(j)];
      t.d[static_cast<std::size_t>(j)] = *at(a, n, j, j);
    }
  }
  if (stop()) return std::unexpected(interrupted());
  // The panels leave between 1 and one panel's width of columns. A last block of one column has
  // no subdiagonal and no reflector: its diagonal entry is all there is (e and tau have n - 1
  // entries, none of them its own).
  const int rows = n - i;
  int info = 0;
  if (rows == 1) {
    t.d[static_cast<std::size_t>(i)] = *at(a, n, i, i);
  } else {
    blas->dsytd2("L", &rows, at(a, n, i, i), &n, &t.d[static_cast<std::size_t>(i)],
                 &t.e[static_cast<std::size_t>(i)], &t.tau[static_cast<std::size_t>(i)], &info, 1);
  }
  if (info != 0 || !finite(t.d) || !finite(t.e)) {
    return std::unexpected(Failure::NotPositiveDefinite);
  }
  return {};
}

// ---------------------------------------------------------------- divide and conquer
//
// A symmetric tridiagonal T of order n splits at row n1 into T = diag(T1, T2) + rho v v^T, v
// the unit vectors of rows n1-1 and n1 (the last diagonal entry of T1 and the first of T2 lose
// |rho|). With T1 = Q1 D1 Q1^T and T2 = Q2 D2 Q2^T solved first, the eigenpairs of T are those
// of the rank-one modified diagonal D + rho z z^T, z = diag(Q1, Q2)^T v, carried back by
// diag(Q1, Q2). LAPACK's steps are used as LAPACK's own merge uses them: the deflation (dlaed2),
// the secular equation root by root (dlaed4), the merge of the two sorted lists (dlamrg); the
// eigenvectors of the modified diagonal and their product with diag(Q1, Q2) are formed here, so
// that the products go in calls of bounded size.

struct Merge {
  std::vector<int> indxq, indx, indxc, indxp, coltyp;
  Vector z, dlamda, w, q2;
};

// Permutes the n columns of q and the entries of d so that new column i is old column
// perm[i] - 1 (1-based, as LAPACK gives it), cycle by cycle with one column of scratch.
void permute(int n, double* d, double* q, int ldq, const std::vector<int>& perm) {
  std::vector<bool> placed(static_cast<std::size_t>(n), false);
  Vector column(static_cast<std::size_t>(n));
  for (int start = 0; start < n; ++start) {
    if (placed[static_cast<std::size_t>(start)]) continue;
    std::copy_n(at(q, ldq, 0, start), n, column.data());
    const double first = d[start];
    int i = start;
    while (true) {
      placed[static_cast<std::size_t>(i)] = true;
      const int from = perm[static_cast<std::size_t>(i)] - 1;
      if (from == start) {
        std::copy_n(column.data(), n, at(q, ldq, 0, i));
        d[i] = first;
        break;
      }
      std::copy_n(at(q, ldq, 0, from), n, at(q, ldq, 0, i));
      d[i] = d[from];
      i = from;
    }
  }
}

// Out = Q2 part x S, in calls of bounded columns: out (rows x k, ld ldo) = a (rows x inner, ld
// rows) times s (inner x k, ld inner); zero when inner is 0.
Done product_by_columns(const BlasUse& blas, int rows, int k, int inner, const double* a,
                        const double* s, double* out, int ldo) {
  if (inner == 0) {
    for (int j = 0; j < k; ++j) std::fill_n(at(out, ldo, 0, j), rows, 0.0);
    return {};
  }
  const double one = 1.0;
  const double zero = 0.0;
  const int step = rows_per_call(2.0 * rows * inner);
  for (int j = 0; j < k; j += step) {
    if (stop()) return std::unexpected(interrupted());
    const int cols = std::min(step, k - j);
    blas->dgemm("N", "N", &rows, &cols, &inner, &one, a, &rows, at(s, inner, 0, j), &inner, &zero,
                at(out, ldo, 0, j), &ldo, 1, 1);
  }
  return {};
}

// Merges the solved halves: on entry d holds the eigenvalues of T1 (n1, ascending) then of T2,
// q = diag(Q1, Q2) (n x n, ld ldq, zero off the diagonal blocks), rho the off-diagonal entry at
// the cut; on exit the eigenpairs of T, eigenvalues ascending.
Done merge(const BlasUse& blas, int n, int n1, double* d, double* q, int ldq, double rho,
           Merge& ws) {
  const int n2 = n - n1;
  ws.indxq.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n1; ++i) ws.indxq[static_cast<std::size_t>(i)] = i + 1;
  for (int i = 0; i < n2; ++i) ws.indxq[static_cast<std::size_t>(n1 + i)] = i + 1;
  const auto sized = [n](auto& v) { v.resize(static_cast<std::size_t>(n)); };
  sized(ws.indx);
  sized(ws.indxc);
  sized(ws.indxp);
  sized(ws.coltyp);
  sized(ws.z);
  sized(ws.dlamda);
  sized(ws.w);
  // The vectors that enter the products, packed by dlaed2 (deflated ones too, n long each): n^2
  // at most; the rows of the secular vectors that meet them go after the packed part, which is
  // how LAPACK's own merge shares one workspace of n^2 + n.
  ws.q2.resize(static_cast<std::size_t>(n) * n + static_cast<std::size_t>(n));
  // z: the last row of Q1 and the first row of Q2.
  for (int j = 0; j < n1; ++j) ws.z[static_cast<std::size_t>(j)] = *at(q, ldq, n1 - 1, j);
  for (int j = n1; j < n; ++j) ws.z[static_cast<std::size_t>(j)] = *at(q, ldq, n1, j);
  int k = 0;
  int info = 0;
  blas->dlaed2(&k, &n, &n1, d, q, &ldq, ws.indxq.data(), &rho, ws.z.data(), ws.dlamda.data(),
               ws.w.data(), ws.q2.data(), ws.indx.data(), ws.indxc.data(), ws.indxp.data(),
               ws.coltyp.data(), &info);
  if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
  if (k == 0) return {};  // everything deflated: d and q come sorted
  // The roots of the secular equation, d[j] the j-th, column j of q its differences to the
  // poles.
  const double* poles = ws.dlamda.data();
  const double* weights = ws.w.data();
  for (int j = 0; j < k; ++j) {
    if (stop()) return std::unexpected(interrupted());
    const int index = j + 1;
    blas->dlaed4(&k, &index, poles, weights, at(q, ldq, 0, j), &rho, &d[j], &info);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
  }
  const int* perm = ws.indxc.data();  // rows of the vectors into the order of Q2's columns
  if (k == 2) {
    for (int j = 0; j < 2; ++j) {
      const double w0 = *at(q, ldq, 0, j);
      const double w1 = *at(q, ldq, 1, j);
      *at(q, ldq, 0, j) = perm[0] == 1 ? w0 : w1;
      *at(q, ldq, 1, j) = perm[1] == 1 ? w0 : w1;
    }
  } else if (k > 2) {
    // The weights of the modified diagonal recomputed from the roots (so that the vectors come
    // out orthogonal to working precision), then the vectors, normalised.
    Vector sign(weights, weights + k);
    Vector wt(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) wt[static_cast<std::size_t>(i)] = *at(q, ldq, i, i);
    for (int j = 0; j < k; ++j) {
      if (stop()) return std::unexpected(interrupted());
      const double* col = at(q, ldq, 0, j);
      for (int i = 0; i < k; ++i) {
        if (i != j) wt[static_cast<std::size_t>(i)] *= col[i] / (poles[i] - poles[j]);
      }
    }
    for (int i = 0; i < k; ++i) {
      const auto u = static_cast<std::size_t>(i);
      wt[u] = std::copysign(std::sqrt(-wt[u]), sign[u]);
    }
    Vector s(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) {
      if (stop()) return std::unexpected(interrupted());
      double* col = at(q, ldq, 0, j);
      for (int i = 0; i < k; ++i) {
        s[static_cast<std::size_t>(i)] = wt[static_cast<std::size_t>(i)] / col[i];
      }
      const double norm = Eigen::Map<const Eigen::VectorXd>(s.data(), k).blueNorm();
      for (int i = 0; i < k; ++i) col[i] = s[static_cast<std::size_t>(perm[i] - 1)] / norm;
    }
  }
  // The eigenvectors of T: the rows of Q2 below the cut times the rows of the vectors that
  // meet them, then the rows above. Each product reads rows of q that the other does not write.
  const int* ctot = ws.coltyp.data();
  const int n12 = ctot[0] + ctot[1];
  const int n23 = ctot[1] + ctot[2];
  const std::size_t packed = static_cast<std::size_t>(n12) * n1 + static_cast<std::size_t>(n23) * n2;
  const std::size_t rows = static_cast<std::size_t>(std::max(n12, n23)) * k;
  if (packed + rows > ws.q2.size()) ws.q2.resize(packed + rows);
  double* s = ws.q2.data() + packed;
  for (int j = 0; j < k; ++j) std::copy_n(at(q, ldq, ctot[0], j), n23, at(s, n23, 0, j));
  const double* q2_below = ws.q2.data() + static_cast<std::ptrdiff_t>(n1) * n12;
  if (auto ok = product_by_columns(blas, n2, k, n23, q2_below, s, at(q, ldq, n1, 0), ldq); !ok) {
    return ok;
  }
  for (int j = 0; j < k; ++j) std::copy_n(at(q, ldq, 0, j), n12, at(s, n12, 0, j));
  if (auto ok = product_by_columns(blas, n1, k, n12, ws.q2.data(), s, q, ldq); !ok) return ok;
  // The roots ascend, the deflated values (from dlaed2) descend: merged into one ascending order.
  const int deflated = n - k;
  const int up = 1;
  const int down = -1;
  blas->dlamrg(&k, &deflated, d, &up, &down, ws.indxq.data());
  permute(n, d, q, ldq, ws.indxq);
  return {};
}

// The eigenpairs of the tridiagonal (d, e) of order n: d ascending on exit, the eigenvectors in
// the columns of q (ld ldq); e is overwritten. Halves are split off until the library's divide
// and conquer takes the pieces in one short call each.
Done split_and_merge(const BlasUse& blas, int n, double* d, double* e, double* q, int ldq,
                     Merge& ws) {
  if (stop()) return std::unexpected(interrupted());
  if (n <= kDirectOrder) {
    int info = 0;
    int lwork = -1;
    int liwork = -1;
    double work_size = 0.0;
    int iwork_size = 0;
    blas->dstedc("I", &n, d, e, q, &ldq, &work_size, &lwork, &iwork_size, &liwork, &info, 1);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
    lwork = static_cast<int>(work_size);
    liwork = iwork_size;
    Vector work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    blas->dstedc("I", &n, d, e, q, &ldq, work.data(), &lwork, iwork.data(), &liwork, &info, 1);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
    return {};
  }
  const int n1 = n / 2;
  const double rho = e[n1 - 1];
  d[n1 - 1] -= std::abs(rho);
  d[n1] -= std::abs(rho);
  if (auto ok = split_and_merge(blas, n1, d, e, q, ldq, ws); !ok) return ok;
  if (auto ok = split_and_merge(blas, n - n1, d + n1, e + n1, at(q, ldq, n1, n1), ldq, ws); !ok) {
    return ok;
  }
  for (int j = 0; j < n1; ++j) std::fill_n(at(q, ldq, n1, j), n - n1, 0.0);
  for (int j = n1; j < n; ++j) std::fill_n(at(q, ldq, 0, j), n1, 0.0);
  return merge(blas, n, n1, d, q, ldq, rho, ws);
}

// Z := Q Z for the Q = H(0) H(1) ... H(n-2) of the tridiagonal reduction (reflector j in column
// j of c below the subdiagonal, acting on rows j+1 ..): groups of reflectors, the last group
// first, on blocks of columns of Z, each call of bounded work.
Done apply_reflectors(const BlasUse& blas, int n, const double* c, const double* tau, double* z) {
  const int nq = n - 1;
  if (nq < 1) return {};
  // At least 32 reflectors a call, and never more than there are (orders up to 32 have fewer).
  const int group = static_cast<int>(
      std::min(static_cast<double>(nq), std::max(32.0, kCallFlops / (4.0 * nq * kTile))));
  int info = 0;
  int lwork = -1;
  double work_size = 0.0;
  const int widest = std::min(kTile, n);
  blas->dormqr("L", "N", &nq, &widest, &group, at(c, n, 1, 0), &n, tau, at(z, n, 1, 0), &n,
               &work_size, &lwork, &info, 1, 1);
  if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
  lwork = static_cast<int>(work_size);
  Vector work(static_cast<std::size_t>(std::max(lwork, 1)));
  for (int c0 = 0; c0 < n; c0 += kTile) {
    const int cols = std::min(kTile, n - c0);
    for (int g1 = nq; g1 > 0;) {
      if (stop()) return std::unexpected(interrupted());
      const int g0 = std::max(0, g1 - group);
      const int rows = nq - g0;
      const int count = g1 - g0;
      blas->dormqr("L", "N", &rows, &cols, &count, at(c, n, g0 + 1, g0), &n, tau + g0,
                   at(z, n, g0 + 1, c0), &n, work.data(), &lwork, &info, 1, 1);
      if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
      g1 = g0;
    }
  }
  return {};
}

}  // namespace

std::expected<void, EigenFailure> tridiagonal_eigen(Vector& d, Vector& e, Matrix& z) {
  if (d.size() > kMaxOrder) return std::unexpected(Failure::TooLarge);
  const auto n = static_cast<int>(d.size());
  z.setZero(n, n);
  if (n == 0) return {};
  e.resize(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
  if (!finite(d) || !finite(e)) return std::unexpected(Failure::NotPositiveDefinite);
  // Scaled to a largest entry near 1, as the library's own solver does before it divides; by a
  // power of two, so that the scaling itself rounds nothing.
  double largest = 0.0;
  for (const double x : d) largest = std::max(largest, std::abs(x));
  for (int i = 0; i + 1 < n; ++i) {
    largest = std::max(largest, std::abs(e[static_cast<std::size_t>(i)]));
  }
  if (largest == 0.0) {
    z.setIdentity();
    return {};
  }
  int exponent = 0;
  std::frexp(largest, &exponent);
  const double scale = std::ldexp(1.0, exponent);
  for (double& x : d) x /= scale;
  for (double& x : e) x /= scale;
  const BlasUse blas;
  Merge ws;
  if (auto ok = split_and_merge(blas, n, d.data(), e.data(), z.data(), n, ws); !ok) return ok;
  for (double& x : d) x *= scale;
  if (!finite(d)) return std::unexpected(Failure::NotPositiveDefinite);
  // Values equal to rounding may leave the merges a place apart (as LAPACK's own): put in order.
  if (!std::is_sorted(d.begin(), d.end())) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    std::stable_sort(order.begin(), order.end(), [&d](int a, int b) {
      return d[static_cast<std::size_t>(a - 1)] < d[static_cast<std::size_t>(b - 1)];
    });
    permute(n, d.data(), z.data(), n, order);
  }
  return {};
}

std::expected<Matrix, EigenFailure> cholesky_lower(const Matrix& a) {
  if (a.rows() == 0) return Matrix(0, 0);
  if (static_cast<std::uint64_t>(a.rows()) > kMaxOrder) return std::unexpected(Failure::TooLarge);
  Matrix l = a;
  if (auto ok = factor_in_place(l); !ok) return std::unexpected(ok.error());
  return l;
}

Vector forward_subst(const Matrix& l, const Vector& b) {
  Eigen::VectorXd y = view(b);
  l.triangularView<Eigen::Lower>().solveInPlace(y);
  return to_vector(y);
}

Vector back_subst_t(const Matrix& l, const Vector& y) {
  Eigen::VectorXd x = view(y);
  l.triangularView<Eigen::Lower>().transpose().solveInPlace(x);
  return to_vector(x);
}

Vector chol_solve(const Matrix& l, const Vector& b) { return back_subst_t(l, forward_subst(l, b)); }

Vector matvec(const Matrix& a, const Vector& x) {
  Vector y(static_cast<std::size_t>(a.rows()), 0.0);
  const auto c = static_cast<Eigen::Index>(x.size());
  if (c == 0) return y;
  const Eigen::VectorXd r = a.leftCols(c) * view(x);
  return to_vector(r);
}

Matrix product_transposed(const Eigen::Ref<const Matrix>& a, const Eigen::Ref<const Matrix>& b) {
  Matrix c = Matrix::Zero(a.rows(), b.rows());
  if (a.rows() == 0 || b.rows() == 0 || a.cols() == 0) return c;
  const int r = static_cast<int>(a.rows());
  const int cols = static_cast<int>(b.rows());
  const int k = static_cast<int>(a.cols());
  const int lda = static_cast<int>(a.outerStride());
  const int ldb = static_cast<int>(b.outerStride());
  const double one = 1.0;
  const double zero = 0.0;
  const BlasUse blas;
  blas->dgemm("N", "T", &r, &cols, &k, &one, a.data(), &lda, b.data(), &ldb, &zero, c.data(), &r,
              1, 1);
  return c;
}

namespace {

// The product of op(A) (r x k) and B (k x c) into C (r x c, beta 1): tiles of at most kTile
// columns of C, each cut into calls of bounded rows.
Done product_tiles(const char* op_a, int r, int c, int k, double alpha, const double* a, int lda,
                   const double* b, int ldb, double* out, int ldc) {
  if (r == 0 || c == 0 || k == 0) return {};
  const double one = 1.0;
  const bool transposed = op_a[0] == 'T';
  const BlasUse blas;
  for (int j = 0; j < c; j += kTile) {
    const int cols = std::min(kTile, c - j);
    const int step = rows_per_call(2.0 * cols * k);
    for (int i = 0; i < r; i += step) {
      if (stop()) return std::unexpected(interrupted());
      const int rows = std::min(step, r - i);
      const double* ai = transposed ? at(a, lda, 0, i) : at(a, lda, i, 0);
      blas->dgemm(op_a, "N", &rows, &cols, &k, &alpha, ai, &lda, at(b, ldb, 0, j), &ldb, &one,
                  at(out, ldc, i, j), &ldc, 1, 1);
    }
  }
  return {};
}

}  // namespace

std::expected<Matrix, EigenFailure> transposed_product(const Eigen::Ref<const Matrix>& a,
                                                       const Eigen::Ref<const Matrix>& b) {
  Matrix c = Matrix::Zero(a.cols(), b.cols());
  if (auto ok = product_tiles("T", static_cast<int>(a.cols()), static_cast<int>(b.cols()),
                              static_cast<int>(a.rows()), 1.0, a.data(),
                              static_cast<int>(a.outerStride()), b.data(),
                              static_cast<int>(b.outerStride()), c.data(),
                              static_cast<int>(c.rows()));
      !ok) {
    return std::unexpected(ok.error());
  }
  return c;
}

std::expected<Matrix, EigenFailure> lower_transposed_product(const Eigen::Ref<const Matrix>& a,
                                                             const Eigen::Ref<const Matrix>& b) {
  const auto c = static_cast<int>(a.cols());
  Matrix out = Matrix::Zero(c, c);
  const int lda = static_cast<int>(a.outerStride());
  const int ldb = static_cast<int>(b.outerStride());
  // Column tile by column tile, the rows from the tile's diagonal down.
  for (int j = 0; j < c; j += kTile) {
    const int cols = std::min(kTile, c - j);
    if (auto ok = product_tiles("T", c - j, cols, static_cast<int>(a.rows()), 1.0,
                                at(a.data(), lda, 0, j), lda, at(b.data(), ldb, 0, j), ldb,
                                at(out.data(), c, j, j), c);
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  out.triangularView<Eigen::StrictlyUpper>().setZero();
  return out;
}

std::expected<void, EigenFailure> add_product(Eigen::Ref<Matrix> c, double alpha,
                                              const Eigen::Ref<const Matrix>& a,
                                              const Eigen::Ref<const Matrix>& b) {
  return product_tiles("N", static_cast<int>(a.rows()), static_cast<int>(b.cols()),
                       static_cast<int>(a.cols()), alpha, a.data(),
                       static_cast<int>(a.outerStride()), b.data(),
                       static_cast<int>(b.outerStride()), c.data(),
                       static_cast<int>(c.outerStride()));
}

std::expected<Reduction, EigenFailure> reduce_pencil(const Matrix& k, const Matrix& m) {
  if (static_cast<std::uint64_t>(k.rows()) > kMaxOrder) return std::unexpected(Failure::TooLarge);
  Reduction t;
  if (k.rows() == 0) return t;
  t.l = m;
  if (auto ok = factor_in_place(t.l); !ok) return std::unexpected(ok.error());
  t.c = k;
  if (auto ok = reduce_to_standard(t.c, t.l); !ok) return std::unexpected(ok.error());
  if (auto ok = tridiagonalise(t); !ok) return std::unexpected(ok.error());
  return t;
}

std::expected<Reduction, EigenFailure> reduce_symmetric(Matrix a) {
  if (static_cast<std::uint64_t>(a.rows()) > kMaxOrder) return std::unexpected(Failure::TooLarge);
  Reduction t;
  if (a.rows() == 0) return t;
  t.c = std::move(a);
  if (auto ok = tridiagonalise(t); !ok) return std::unexpected(ok.error());
  return t;
}

std::expected<Vector, EigenFailure> reduction_values(const Reduction& r) {
  if (r.d.empty()) return Vector{};
  if (stop()) return std::unexpected(interrupted());
  const int n = static_cast<int>(r.d.size());
  Vector d = r.d;
  Vector e = r.e;
  int info = 0;
  {
    const BlasUse blas;
    blas->dsterf(&n, d.data(), e.data(), &info);
  }
  if (info != 0 || !finite(d)) return std::unexpected(Failure::NotPositiveDefinite);
  return d;
}

std::expected<EigenBasis, EigenFailure> reduction_pairs(Reduction r) {
  const int n = static_cast<int>(r.d.size());
  if (n == 0) return EigenBasis{};
  // The eigenpairs of the tridiagonal form: its eigenvalues ascending in d, its eigenvectors in
  // z; back to the eigenvectors of C (y = Q z), then of the pencil (phi = L^-T y).
  Matrix z;
  if (auto ok = tridiagonal_eigen(r.d, r.e, z); !ok) return std::unexpected(ok.error());
  const BlasUse blas;
  if (auto ok = apply_reflectors(blas, n, r.c.data(), r.tau.data(), z.data()); !ok) {
    return std::unexpected(ok.error());
  }
  r.c = Matrix();
  if (r.l.size() > 0) {
    if (auto ok = trsm_left_lower_tiled(blas, 'T', n, n, r.l.data(), n, z.data(), n); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return EigenBasis{std::move(r.d), std::move(z)};
}

std::expected<EigenPairs, EigenFailure> generalized_eigen_sym(const Matrix& k, const Matrix& m) {
  auto t = reduce_pencil(k, m);
  if (!t) return std::unexpected(t.error());
  auto basis = reduction_pairs(std::move(*t));
  if (!basis) return std::unexpected(basis.error());
  const Eigen::Index n = basis->vectors.cols();
  EigenPairs out;
  out.values = std::move(basis->values);
  out.vectors.reserve(static_cast<std::size_t>(n));
  for (Eigen::Index j = 0; j < n; ++j) {
    const double* col = basis->vectors.col(j).data();
    out.vectors.emplace_back(col, col + basis->vectors.rows());
  }
  return out;
}

std::expected<Vector, EigenFailure> generalized_eigenvalues_sym(const Matrix& k, const Matrix& m) {
  auto t = reduce_pencil(k, m);
  if (!t) return std::unexpected(t.error());
  t->c = Matrix();
  t->l = Matrix();
  return reduction_values(*t);
}

}  // namespace welv_solver::dense
