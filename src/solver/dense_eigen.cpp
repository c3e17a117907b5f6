#include "solver/dense_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <Eigen/Core>

#include "common/interrupt.hpp"
#include "solver/blas_use.hpp"

// The LAPACK and BLAS entry points (Fortran calling convention: every argument by address, the
// lengths of character arguments appended by value).
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dsygs2_(const int* itype, const char* uplo, const int* n, double* a, const int* lda,
             const double* b, const int* ldb, int* info, std::size_t);
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta,
            double* c, const int* ldc, std::size_t, std::size_t);
void dlatrd_(const char* uplo, const int* n, const int* nb, double* a, const int* lda, double* e,
             double* tau, double* w, const int* ldw, std::size_t);
void dsyr2k_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
             const double* a, const int* lda, const double* b, const int* ldb, const double* beta,
             double* c, const int* ldc, std::size_t, std::size_t);
void dsytd2_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e,
             double* tau, int* info, std::size_t);
void dsterf_(const int* n, double* d, double* e, int* info);
void dstedc_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t);
void dormtr_(const char* side, const char* uplo, const char* trans, const int* m, const int* n,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, const int* lwork, int* info, std::size_t, std::size_t, std::size_t);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b,
            const int* ldb, std::size_t, std::size_t, std::size_t, std::size_t);
}

namespace welv_solver::dense {

namespace {

Eigen::Map<const Eigen::VectorXd> view(const Vector& v) {
  return {v.data(), static_cast<Eigen::Index>(v.size())};
}

Vector to_vector(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

// Orders above this do not fit LAPACK's 32-bit integers as element counts (n x n matrices, the
// divide and conquer workspace of n^2 + 4n + 1); the memory guards of every caller refuse them
// long before on today's machines.
constexpr Eigen::Index kMaxOrder = 46000;

// Columns of the tridiagonal reduction's panels (LAPACK's own block size for it), and of the
// blocks of eigenvectors each back-transformation call works on.
constexpr int kPanel = 32;
constexpr int kColumnBlock = 256;
// Columns of the reduction to standard form's blocks (LAPACK's own block size for it).
constexpr int kStandardBlock = 64;

// Factors `a` in place into its lower Cholesky factor (strict upper triangle zeroed); false when
// a pivot is not strictly positive. LAPACK refuses d <= 0 and NaN pivots; the diagonal is looked
// at again so that no build's test lets a NaN through.
bool factor_in_place(Matrix& a) {
  const int n = static_cast<int>(a.rows());
  int info = 0;
  {
    const BlasUse blas;
    dpotrf_("L", &n, a.data(), &n, &info, 1);
  }
  if (info != 0) return false;
  for (Eigen::Index j = 0; j < n; ++j) {
    if (!(a(j, j) > 0.0)) return false;
  }
  a.triangularView<Eigen::StrictlyUpper>().setZero();
  return true;
}

// The reduced symmetric matrix of the pencil, its tridiagonal form and the reflectors that
// lead to it.
struct Tridiagonal {
  Matrix l;    // M = L L^T
  Matrix c;    // lower triangle: the reflectors below the subdiagonal
  Vector d;    // diagonal
  Vector e;    // subdiagonal
  Vector tau;  // reflector scalars
};

using Failure = EigenFailure;

bool stop() { return welv_common::interrupt_requested(); }

bool finite(const Vector& v) {
  constexpr double kMax = std::numeric_limits<double>::max();
  return std::all_of(v.begin(), v.end(), [](double x) { return std::abs(x) <= kMax; });
}

// C := L^-1 C L^-T on the lower triangle of C, block column by block column as LAPACK's blocked
// reduction to standard form does, looking for a stop request between blocks; false when
// stopped.
bool reduce_to_standard(Matrix& c, const Matrix& l) {
  const int n = static_cast<int>(c.rows());
  const int one = 1;
  const double plus_one = 1.0;
  const double minus_one = -1.0;
  const double minus_half = -0.5;
  double* a = c.data();
  const double* b = l.data();
  const auto at = [n](auto* p, int i, int j) { return p + static_cast<std::ptrdiff_t>(j) * n + i; };
  for (int k = 0; k < n; k += kStandardBlock) {
    if (stop()) return false;
    const int kb = std::min(n - k, kStandardBlock);
    const int rest = n - k - kb;
    int info = 0;
    const BlasUse blas;
    dsygs2_(&one, "L", &kb, at(a, k, k), &n, at(b, k, k), &n, &info, 1);
    if (rest == 0) continue;
    dtrsm_("R", "L", "T", "N", &rest, &kb, &plus_one, at(b, k, k), &n, at(a, k + kb, k), &n, 1, 1,
           1, 1);
    dsymm_("R", "L", &rest, &kb, &minus_half, at(a, k, k), &n, at(b, k + kb, k), &n, &plus_one,
           at(a, k + kb, k), &n, 1, 1);
    dsyr2k_("L", "N", &rest, &kb, &minus_one, at(a, k + kb, k), &n, at(b, k + kb, k), &n,
            &plus_one, at(a, k + kb, k + kb), &n, 1, 1);
    dsymm_("R", "L", &rest, &kb, &minus_half, at(a, k, k), &n, at(b, k + kb, k), &n, &plus_one,
           at(a, k + kb, k), &n, 1, 1);
    dtrsm_("L", "L", "N", "N", &rest, &kb, &plus_one, at(b, k + kb, k + kb), &n, at(a, k + kb, k),
           &n, 1, 1, 1, 1);
  }
  return true;
}

// Factors M, reduces K to C = L^-1 K L^-T and C to tridiagonal form Q^T C Q, panel by panel as
// LAPACK's blocked reduction does, looking for a stop request between panels.
std::expected<Tridiagonal, Failure> tridiagonal(const Matrix& k, const Matrix& m) {
  const int n = static_cast<int>(k.rows());
  Tridiagonal t;
  t.l = m;
  if (!factor_in_place(t.l)) return std::unexpected(Failure::NotPositiveDefinite);
  if (stop()) return std::unexpected(Failure::Interrupted);
  t.c = k;
  int info = 0;
  if (!reduce_to_standard(t.c, t.l)) return std::unexpected(Failure::Interrupted);
  // A non-finite entry of K passes the factor of M: it is refused here, as a failed
  // decomposition, before the iterative stages see it.
  for (Eigen::Index j = 0; j < n; ++j) {
    if (!t.c.col(j).tail(n - j).allFinite()) return std::unexpected(Failure::NotPositiveDefinite);
  }
  t.d.assign(static_cast<std::size_t>(n), 0.0);
  t.e.assign(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
  t.tau.assign(static_cast<std::size_t>(std::max(n - 1, 1)), 0.0);
  double* a = t.c.data();
  const auto at = [&](int i, int j) { return a + static_cast<std::ptrdiff_t>(j) * n + i; };
  // The panels: each reduces kPanel columns and updates the trailing matrix with one rank-2k
  // update; the last columns (one panel at most) are reduced unblocked.
  Vector w(static_cast<std::size_t>(n) * kPanel);
  int i = 0;
  for (; i < n - kPanel; i += kPanel) {
    if (stop()) return std::unexpected(Failure::Interrupted);
    const int rows = n - i;
    const int rest = rows - kPanel;
    const double minus_one = -1.0;
    const double plus_one = 1.0;
    {
      const BlasUse blas;
      dlatrd_("L", &rows, &kPanel, at(i, i), &n, &t.e[static_cast<std::size_t>(i)],
              &t.tau[static_cast<std::size_t>(i)], w.data(), &n, 1);
      dsyr2k_("L", "N", &rest, &kPanel, &minus_one, at(i + kPanel, i), &n, w.data() + kPanel, &n,
              &plus_one, at(i + kPanel, i + kPanel), &n, 1, 1);
    }
    for (int j = i; j < i + kPanel; ++j) {
      *at(j + 1, j) = t.e[static_cast<std::size_t>(j)];
      t.d[static_cast<std::size_t>(j)] = *at(j, j);
    }
  }
  if (stop()) return std::unexpected(Failure::Interrupted);
  const int rows = n - i;
  {
    const BlasUse blas;
    dsytd2_("L", &rows, at(i, i), &n, &t.d[static_cast<std::size_t>(i)],
            &t.e[static_cast<std::size_t>(std::min(i, n - 1))],
            &t.tau[static_cast<std::size_t>(std::min(i, n - 1))], &info, 1);
  }
  if (info != 0 || !finite(t.d) || !finite(t.e)) {
    return std::unexpected(Failure::NotPositiveDefinite);
  }
  return t;
}

}  // namespace

std::optional<Matrix> cholesky_lower(const Matrix& a) {
  if (a.rows() == 0) return Matrix(0, 0);
  if (a.rows() > kMaxOrder) return std::nullopt;
  Matrix l = a;
  if (!factor_in_place(l)) return std::nullopt;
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
  dgemm_("N", "T", &r, &cols, &k, &one, a.data(), &lda, b.data(), &ldb, &zero, c.data(), &r, 1,
         1);
  return c;
}

std::expected<EigenPairs, EigenFailure> generalized_eigen_sym(const Matrix& k, const Matrix& m) {
  if (k.rows() == 0) return EigenPairs{};
  if (k.rows() > kMaxOrder) return std::unexpected(Failure::NotPositiveDefinite);
  auto t = tridiagonal(k, m);
  if (!t) return std::unexpected(t.error());
  if (stop()) return std::unexpected(Failure::Interrupted);
  const int n = static_cast<int>(k.rows());
  int info = 0;
  // Divide and conquer on the tridiagonal form: its eigenvalues ascending in d, its
  // eigenvectors in z.
  Matrix z(n, n);
  {
    const char* compz = "I";
    int lwork = -1;
    int liwork = -1;
    double work_size = 0.0;
    int iwork_size = 0;
    const BlasUse blas;
    dstedc_(compz, &n, t->d.data(), t->e.data(), z.data(), &n, &work_size, &lwork, &iwork_size,
            &liwork, &info, 1);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
    lwork = static_cast<int>(work_size);
    liwork = iwork_size;
    Vector work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    dstedc_(compz, &n, t->d.data(), t->e.data(), z.data(), &n, work.data(), &lwork, iwork.data(),
            &liwork, &info, 1);
  }
  if (info != 0 || !finite(t->d)) return std::unexpected(Failure::NotPositiveDefinite);
  // Back to the eigenvectors of C (y = Q z), then of the pencil (phi = L^-T y), one block of
  // columns per call.
  for (int c0 = 0; c0 < n; c0 += kColumnBlock) {
    if (stop()) return std::unexpected(Failure::Interrupted);
    const int cols = std::min(kColumnBlock, n - c0);
    double* block = z.data() + static_cast<std::ptrdiff_t>(c0) * n;
    const BlasUse blas;
    int lwork = -1;
    double work_size = 0.0;
    dormtr_("L", "L", "N", &n, &cols, t->c.data(), &n, t->tau.data(), block, &n, &work_size,
            &lwork, &info, 1, 1, 1);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
    lwork = static_cast<int>(work_size);
    Vector work(static_cast<std::size_t>(std::max(lwork, 1)));
    dormtr_("L", "L", "N", &n, &cols, t->c.data(), &n, t->tau.data(), block, &n, work.data(),
            &lwork, &info, 1, 1, 1);
    if (info != 0) return std::unexpected(Failure::NotPositiveDefinite);
  }
  t->c = Matrix();
  const double unit = 1.0;
  for (int c0 = 0; c0 < n; c0 += kColumnBlock) {
    if (stop()) return std::unexpected(Failure::Interrupted);
    const int cols = std::min(kColumnBlock, n - c0);
    const BlasUse blas;
    dtrsm_("L", "L", "T", "N", &n, &cols, &unit, t->l.data(), &n,
           z.data() + static_cast<std::ptrdiff_t>(c0) * n, &n, 1, 1, 1, 1);
  }
  t->l = Matrix();
  EigenPairs out;
  out.values = std::move(t->d);
  out.vectors.reserve(static_cast<std::size_t>(n));
  for (Eigen::Index j = 0; j < n; ++j) {
    const double* col = z.data() + j * n;
    out.vectors.emplace_back(col, col + n);
  }
  return out;
}

std::expected<Vector, EigenFailure> generalized_eigenvalues_sym(const Matrix& k, const Matrix& m) {
  if (k.rows() == 0) return Vector{};
  if (k.rows() > kMaxOrder) return std::unexpected(Failure::NotPositiveDefinite);
  auto t = tridiagonal(k, m);
  if (!t) return std::unexpected(t.error());
  t->c = Matrix();
  t->l = Matrix();
  if (stop()) return std::unexpected(Failure::Interrupted);
  const int n = static_cast<int>(k.rows());
  int info = 0;
  {
    const BlasUse blas;
    dsterf_(&n, t->d.data(), t->e.data(), &info);
  }
  if (info != 0 || !finite(t->d)) return std::unexpected(Failure::NotPositiveDefinite);
  return std::move(t->d);
}

}  // namespace welv_solver::dense
