// The dense kit of the dynamic analyses: a lower Cholesky factor, the triangular sweeps on it, and
// the symmetric-definite generalized eigenproblem K phi = lambda M phi solved by reduction to the
// standard form C = L^-1 K L^-T (M = L L^T).
//
// Rules:
//   - every operation returns new values and keeps no state;
//   - a pivot that is not strictly positive (zero of either sign, negative, NaN) means "not
//     positive definite": no factor, and the eigen solvers return NotPositiveDefinite. A NaN
//     pivot must not pass, or a NaN mass would be decomposed and reported as modes;
//   - eigenvalues come ascending; eigenvectors are M-normalised (phi_i^T M phi_j = delta_ij) and
//     carry whatever sign the decomposition gives;
//   - an order of 0 gives empty results, not a failure; an order above kMaxOrder gives TooLarge.
//
// The O(n^3) work, and the products of larger blocks, run in the engine's LAPACK and BLAS
// (blas_use.hpp): Cholesky, reduction to standard form, reduction to tridiagonal form, divide and
// conquer, back-transformations, matrix products. Each step is cut into library calls of bounded
// work with a look at `interrupt_requested()` between two of them, so that a stop waits for one
// short call at most whatever the kernel; a stop gives Interrupted.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace welv_solver::dense {

using Matrix = Eigen::MatrixXd;
using Vector = std::vector<double>;

// Why a dense operation gave nothing: the matrix in the M role (or the one factored) is not
// positive definite, or the decomposition failed; the order is above kMaxOrder; or a stop was
// requested.
enum class EigenFailure { NotPositiveDefinite, TooLarge, Interrupted };

// The largest order the kit takes. LAPACK's integers are 32-bit and count the elements of whole
// matrices (n x n, and the divide and conquer workspace of n^2 + 4n + 1), which overflow from an
// order of 46,339 on. The callers refuse a larger order before they allocate anything, with a
// text of its own: an order the kit refused would otherwise read as a fault of the matrices.
inline constexpr std::uint64_t kMaxOrder = 46000;

// Lower factor L with A = L L^T, read from A's lower triangle; NotPositiveDefinite when a pivot
// fails.
[[nodiscard]] std::expected<Matrix, EigenFailure> cholesky_lower(const Matrix& a);
// y with L y = b.
[[nodiscard]] Vector forward_subst(const Matrix& l, const Vector& b);
// x with L^T x = y (L^T never formed).
[[nodiscard]] Vector back_subst_t(const Matrix& l, const Vector& y);
// x with L L^T x = b.
[[nodiscard]] Vector chol_solve(const Matrix& l, const Vector& b);
// y = A x over the first |x| columns of A; y has A's row count.
[[nodiscard]] Vector matvec(const Matrix& a, const Vector& x);
// A B^T for A of r x k and B of c x k (either may be a block of a larger matrix): r x c, one
// matrix product of the engine's BLAS.
[[nodiscard]] Matrix product_transposed(const Eigen::Ref<const Matrix>& a,
                                        const Eigen::Ref<const Matrix>& b);

// A^T B for A of k x r and B of k x c, and C += alpha A B for A of r x k, B of k x c and C of
// r x c (any of them may be a block of a larger matrix), in products of the engine's BLAS of
// bounded work with a look at `interrupt_requested()` between two: Interrupted on a stop.
[[nodiscard]] std::expected<Matrix, EigenFailure> transposed_product(
    const Eigen::Ref<const Matrix>& a, const Eigen::Ref<const Matrix>& b);
[[nodiscard]] std::expected<void, EigenFailure> add_product(Eigen::Ref<Matrix> c, double alpha,
                                                            const Eigen::Ref<const Matrix>& a,
                                                            const Eigen::Ref<const Matrix>& b);

// The lower triangle of A^T B for A and B of k x c whose product is symmetric (B = M A for a
// symmetric M): c x c, the strict upper triangle zero, half the work of the whole product, in
// products of bounded work with a look at `interrupt_requested()` between two.
[[nodiscard]] std::expected<Matrix, EigenFailure> lower_transposed_product(
    const Eigen::Ref<const Matrix>& a, const Eigen::Ref<const Matrix>& b);

// Eigenvalues ascending and their M-normalised eigenvectors.
struct EigenPairs {
  Vector values;
  std::vector<Vector> vectors;
};
[[nodiscard]] std::expected<EigenPairs, EigenFailure> generalized_eigen_sym(const Matrix& k,
                                                                            const Matrix& m);
// The eigenvalues alone.
[[nodiscard]] std::expected<Vector, EigenFailure> generalized_eigenvalues_sym(const Matrix& k,
                                                                             const Matrix& m);

// The eigenpairs as one matrix: eigenvalues ascending, the eigenvector of value j in column j
// (M-normalised for a pencil, orthonormal for a symmetric matrix).
struct EigenBasis {
  Vector values;
  Matrix vectors;
};

// A pencil (K, M), or a symmetric matrix, reduced to tridiagonal form and kept, so that its
// eigenvalues can be had first and its eigenvectors after without reducing it again. The
// reduction holds two n x n matrices for a pencil (M's factor and the reflectors), one for a
// symmetric matrix: the values' work of the memory guards (kEigenValuesWork).
struct Reduction {
  Matrix l;    // M = L L^T; empty for a symmetric matrix
  Matrix c;    // lower triangle: the reflectors below the subdiagonal
  Vector d;    // the tridiagonal form's diagonal
  Vector e;    // its subdiagonal
  Vector tau;  // the reflectors' scalars
};
// The pencil K phi = lambda M phi reduced through M's factor: C = L^-1 K L^-T, then C to
// tridiagonal form. NotPositiveDefinite when M's factor fails or K is not finite.
[[nodiscard]] std::expected<Reduction, EigenFailure> reduce_pencil(const Matrix& k,
                                                                   const Matrix& m);
// A symmetric matrix (its lower triangle read) reduced to tridiagonal form; NotPositiveDefinite
// when an entry is not finite.
[[nodiscard]] std::expected<Reduction, EigenFailure> reduce_symmetric(Matrix a);
// The eigenvalues of a reduction, ascending; the reduction is kept.
[[nodiscard]] std::expected<Vector, EigenFailure> reduction_values(const Reduction& r);
// The eigenpairs of a reduction: divide and conquer on the tridiagonal form, then the
// back-transformations; the reduction's matrices are freed on the way.
[[nodiscard]] std::expected<EigenBasis, EigenFailure> reduction_pairs(Reduction r);

// The eigenpairs of the symmetric tridiagonal matrix of diagonal d and subdiagonal e (n - 1
// entries): on success d holds the eigenvalues ascending and the columns of z (n x n) their
// orthonormal eigenvectors; e is overwritten. Divide and conquer, the large merges done here in
// bounded calls.
[[nodiscard]] std::expected<void, EigenFailure> tridiagonal_eigen(Vector& d, Vector& e, Matrix& z);

// Dense n x n matrices the eigen solvers hold at once besides their two arguments, for the
// memory guards of their callers: the factor and the reduced matrix, and with vectors the
// eigenvectors and the divide and conquer workspace (the returned vectors are copied out once
// the others are freed).
inline constexpr std::uint64_t kEigenPairsWork = 4;
inline constexpr std::uint64_t kEigenValuesWork = 2;

}  // namespace welv_solver::dense
