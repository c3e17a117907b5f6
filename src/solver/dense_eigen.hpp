// The dense kit of the dynamic analyses: a lower Cholesky factor, the triangular sweeps on it, and
// the symmetric-definite generalized eigenproblem K phi = lambda M phi solved by reduction to the
// standard form C = L^-1 K L^-T (M = L L^T).
//
// Rules:
//   - every operation returns new values and keeps no state;
//   - a pivot that is not strictly positive (zero of either sign, negative, NaN) means "not
//     positive definite": no factor, and the eigen solvers return nothing. A NaN pivot must not
//     pass, or a NaN mass would be decomposed and reported as modes;
//   - eigenvalues come ascending; eigenvectors are M-normalised (phi_i^T M phi_j = delta_ij) and
//     carry whatever sign the decomposition gives;
//   - an order of 0 gives empty results, not "nothing".
// Eigen's blocked routines do the O(n^3) work; they equal the plain loops up to rounding.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace welv_solver::dense {

using Matrix = Eigen::MatrixXd;
using Vector = std::vector<double>;

// Lower factor L with A = L L^T, read from A's lower triangle; absent when a pivot fails.
[[nodiscard]] std::optional<Matrix> cholesky_lower(const Matrix& a);
// y with L y = b.
[[nodiscard]] Vector forward_subst(const Matrix& l, const Vector& b);
// x with L^T x = y (L^T never formed).
[[nodiscard]] Vector back_subst_t(const Matrix& l, const Vector& y);
// x with L L^T x = b.
[[nodiscard]] Vector chol_solve(const Matrix& l, const Vector& b);
// y = A x over the first |x| columns of A; y has A's row count.
[[nodiscard]] Vector matvec(const Matrix& a, const Vector& x);

// Eigenvalues ascending and their M-normalised eigenvectors; absent when M is not positive
// definite or the decomposition fails.
struct EigenPairs {
  Vector values;
  std::vector<Vector> vectors;
};
[[nodiscard]] std::optional<EigenPairs> generalized_eigen_sym(const Matrix& k, const Matrix& m);
// The eigenvalues alone.
[[nodiscard]] std::optional<Vector> generalized_eigenvalues_sym(const Matrix& k, const Matrix& m);

}  // namespace welv_solver::dense
