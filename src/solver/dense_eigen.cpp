#include "solver/dense_eigen.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

namespace welv_solver::dense {

namespace {

Eigen::Map<const Eigen::VectorXd> view(const Vector& v) {
  return {v.data(), static_cast<Eigen::Index>(v.size())};
}

Vector to_vector(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

// C = L^-1 K L^-T, both triangles: W = L^-1 K, then C = (L^-1 W^T)^T, which for a symmetric K is
// W L^-T.
Matrix reduced(const Matrix& l, const Matrix& k) {
  const auto tri = l.triangularView<Eigen::Lower>();
  const Matrix w = tri.solve(k);
  Matrix wt = w.transpose();
  tri.solveInPlace(wt);
  return wt.transpose();
}

}  // namespace

std::optional<Matrix> cholesky_lower(const Matrix& a) {
  const Eigen::Index n = a.rows();
  if (n == 0) return Matrix(0, 0);
  Eigen::LLT<Matrix, Eigen::Lower> llt(a);
  if (llt.info() != Eigen::Success) return std::nullopt;
  Matrix l = llt.matrixL();
  // The factorisation tests its pivots as d <= 0, which a NaN passes: only a strictly positive
  // diagonal is a factor.
  for (Eigen::Index j = 0; j < n; ++j) {
    if (!(l(j, j) > 0.0)) return std::nullopt;
  }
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

std::optional<EigenPairs> generalized_eigen_sym(const Matrix& k, const Matrix& m) {
  if (k.rows() == 0) return EigenPairs{};
  const std::optional<Matrix> l = cholesky_lower(m);
  if (!l) return std::nullopt;
  Eigen::SelfAdjointEigenSolver<Matrix> eig(reduced(*l, k), Eigen::ComputeEigenvectors);
  if (eig.info() != Eigen::Success) return std::nullopt;
  // phi = L^-T y for every eigenvector at once.
  Matrix phi = eig.eigenvectors();
  l->triangularView<Eigen::Lower>().transpose().solveInPlace(phi);
  EigenPairs out;
  out.values = to_vector(eig.eigenvalues());
  out.vectors.reserve(static_cast<std::size_t>(phi.cols()));
  for (Eigen::Index j = 0; j < phi.cols(); ++j) out.vectors.push_back(to_vector(phi.col(j)));
  return out;
}

std::optional<Vector> generalized_eigenvalues_sym(const Matrix& k, const Matrix& m) {
  if (k.rows() == 0) return Vector{};
  const std::optional<Matrix> l = cholesky_lower(m);
  if (!l) return std::nullopt;
  Eigen::SelfAdjointEigenSolver<Matrix> eig(reduced(*l, k), Eigen::EigenvaluesOnly);
  if (eig.info() != Eigen::Success) return std::nullopt;
  return to_vector(eig.eigenvalues());
}

}  // namespace welv_solver::dense
