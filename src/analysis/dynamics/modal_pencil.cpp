#include "analysis/dynamics/modal_pencil.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/failing_dof.hpp"
#include "assembly/mass.hpp"
#include "common/accuracy_notes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "solver/cholesky.hpp"
#include "solver/ldlt.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis::dynamics {

using welv_assembly::kDofsPerNode;

namespace {

using E = AnalysisError;
using Matrix = Eigen::MatrixXd;
using welv_solver::dense::EigenFailure;
using welv_solver::dense::EigenPairs;

E interrupted() { return E{E::Interrupted{}}; }

std::expected<void, E> budget(std::uint64_t count, std::size_t n) {
  auto ok = welv_assembly::check_dense_budget(count, n);
  if (!ok) return std::unexpected(E{E::Assembly{std::move(ok.error())}});
  return {};
}

MassSplit split_by_mass(const Matrix& m) {
  const Eigen::Index n = m.rows();
  std::vector<unsigned char> carries(static_cast<std::size_t>(n), 0);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) {
      if (m(i, j) != 0.0) {
        carries[static_cast<std::size_t>(i)] = 1;
        carries[static_cast<std::size_t>(j)] = 1;
      }
    }
  }
  MassSplit out;
  for (Eigen::Index e = 0; e < n; ++e) {
    (carries[static_cast<std::size_t>(e)] ? out.massive : out.massless).push_back(e);
  }
  return out;
}

// ------------------------------------------------------------------- judging M
//
// M on the DOFs that carry mass must be positive definite to working accuracy: scaled to a unit
// diagonal (its own scale, whatever the units), no eigenvalue at or below this. Its entries carry
// a rounding of about eps against that scale, so that a combination of DOFs whose share of mass
// is delta is known to about eps / delta, and so is the mode that lives on it: a smaller share
// than eps / kPoorAccuracy would give that mode fewer than four digits, taking what rounding
// leaves of a coupling for a mass. A mass singular but for rounding comes out a few eps.
constexpr double kMassFloor =
    std::numeric_limits<double>::epsilon() / welv_common::kPoorAccuracy;  // 2.2e-12

// The first DOF, node by node, that makes its node's own block of `s` (M on the massive DOFs
// scaled to a unit diagonal) fail: its pivot in the order dx .. rz of the node's DOFs is at or
// below the floor. `eq`: the free equation of each row of `s`.
std::optional<E> node_defect(const welv_model::Model& model, const welv_assembly::DofMap& dofs,
                             const Matrix& s, std::span<const Eigen::Index> eq) {
  std::vector<std::size_t> full_of(dofs.n_free, 0);
  for (std::size_t f = 0; f < dofs.eq.size(); ++f) {
    if (const auto e = dofs.eq[f]) full_of[*e] = f;
  }
  std::vector<std::vector<Eigen::Index>> rows(dofs.n_nodes);
  for (std::size_t i = 0; i < eq.size(); ++i) {
    // The released unknowns of bar ends (past the free equations) belong to no node.
    if (static_cast<std::size_t>(eq[i]) >= dofs.n_free) continue;
    const std::size_t f = full_of[static_cast<std::size_t>(eq[i])];
    rows[f / kDofsPerNode].push_back(static_cast<Eigen::Index>(i));
  }
  for (const std::vector<Eigen::Index>& r : rows) {
    const auto k = static_cast<Eigen::Index>(r.size());
    Eigen::Matrix<double, 6, 6> l = Eigen::Matrix<double, 6, 6>::Zero();
    for (Eigen::Index j = 0; j < k; ++j) {
      double d = s(r[j], r[j]);
      for (Eigen::Index c = 0; c < j; ++c) d -= l(j, c) * l(j, c);
      if (!(d > kMassFloor)) {
        const std::string where = dof_of_equation(
            model, dofs, static_cast<std::uint64_t>(eq[static_cast<std::size_t>(r[j])]));
        if (d < -kMassFloor || std::isnan(d)) {
          return unsupported(fmt::format(
              "modal: mass matrix not positive-definite at {} (its nodal block is not "
              "positive semi-definite)",
              where));
        }
        return unsupported(fmt::format(
            "modal: mass matrix singular at {}: its mass is only its coupling with the node's "
            "other DOFs (a point mass off its node needs a rotational inertia)",
            where));
      }
      l(j, j) = std::sqrt(d);
      for (Eigen::Index i = j + 1; i < k; ++i) {
        double v = s(r[i], r[j]);
        for (Eigen::Index c = 0; c < j; ++c) v -= l(i, c) * l(j, c);
        l(i, j) = v / l(j, j);
      }
    }
  }
  return std::nullopt;
}

// S - floor I for S = D M D, D the inverse square roots of M's diagonal, as a sparse matrix
// (both triangles, every diagonal entry stored): M is as sparse as K, and its sparse factor
// costs a small part of the dense solve it guards. `m` is a matrix or a view of the massive
// rows and columns of a larger one, read in place.
template <class Mass>
welv_solver::CscMatrix shifted_scaled(const Mass& m, const Eigen::VectorXd& scale) {
  const auto n = static_cast<std::uint64_t>(m.rows());
  welv_solver::CscMatrix a;
  a.nrows = a.ncols = n;
  a.col_ptr.reserve(n + 1);
  a.col_ptr.push_back(0);
  for (Eigen::Index j = 0; j < m.cols(); ++j) {
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      // The lower triangle is the one read, mirrored.
      const double v = i >= j ? m(i, j) : m(j, i);
      if (v == 0.0 && i != j) continue;
      a.row_idx.push_back(static_cast<std::uint64_t>(i));
      a.values.push_back(v * scale(i) * scale(j) - (i == j ? kMassFloor : 0.0));
    }
    a.col_ptr.push_back(a.row_idx.size());
  }
  return a;
}

// What is wrong with a mass matrix on the DOFs that carry mass (`eq`: the free equation of each
// row of `m`), when something is. In this order: the first DOF whose own mass is not positive
// (negative, NaN, or zero beside a coupling); then M scaled to a unit diagonal, S, must keep
// S - floor I positive definite; when it does not, the node whose own block fails is named (a
// point mass off its node without rotational inertia, on a node whose rotations carry no other
// mass, is the usual one), or the matrix as a whole. `m` as for shifted_scaled.
template <class Mass>
std::optional<E> massive_defect(const welv_model::Model& model,
                                const welv_assembly::DofMap& dofs, const Mass& m,
                                std::span<const Eigen::Index> eq) {
  const auto n = static_cast<Eigen::Index>(eq.size());
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!(m(i, i) > 0.0)) {
      return unsupported(fmt::format(
          "modal: mass matrix not positive-definite: {} has a mass of {} (a mass must be "
          "positive)",
          dof_of_equation(model, dofs, static_cast<std::uint64_t>(eq[static_cast<std::size_t>(i)])),
          welv_common::Num{m(i, i)}));
    }
  }
  Eigen::VectorXd scale(n);
  for (Eigen::Index i = 0; i < n; ++i) scale(i) = 1.0 / std::sqrt(m(i, i));
  const auto factor = welv_solver::SparseCholesky{}.factor(shifted_scaled(m, scale));
  if (factor) return std::nullopt;
  if (factor.error().kind != welv_solver::SolveError::Kind::NotPositiveDefinite) {
    return E{E::Solve{factor.error()}};
  }
  if (welv_common::interrupt_requested()) return interrupted();
  Matrix s(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) s(i, j) = scale(i) * m(i, j) * scale(j);
  }
  if (auto defect = node_defect(model, dofs, s, eq)) return defect;
  return unsupported("modal: mass matrix not positive-definite on the DOFs that carry mass");
}

// ------------------------------------------------------------------- condensation
//
// A lumped-mass model (translational masses at the deck nodes, bars without density) has free
// DOFs that carry no mass: M is only semi-definite. The pencil is still well posed. With the
// free DOFs split into the massive ones (m) and the massless ones (0), the rows of
// K phi = lambda M phi at the massless DOFs read K_0m phi_m + K_00 phi_0 = 0: those DOFs follow
// the massive ones statically, and condensing them away is exact,
//     K* phi_m = lambda M_mm phi_m,   K* = K_mm - K_m0 K_00^-1 K_0m,   phi_0 = -K_00^-1 K_0m phi_m.
// The finite modes are the nm modes of that smaller pencil; the massless DOFs have no finite
// frequency of their own. A recovered mode is M-normalised over all free DOFs as phi_m is over
// the massive ones (the massless rows of M are zero), and its participations phi^T M r_d are sums
// over the massive DOFs alone.

Coupling coupling_of(const Matrix& k, const MassSplit& split) {
  Coupling c;
  c.col_ptr.reserve(split.massive.size() + 1);
  c.col_ptr.push_back(0);
  for (const Eigen::Index j : split.massive) {
    for (std::size_t r = 0; r < split.massless.size(); ++r) {
      const Eigen::Index i = split.massless[r];
      // Read from K's lower triangle, the one the eigen solver and the sparse factor read, so
      // that a K whose triangles differ in rounding condenses as its lower triangle says.
      const double v = i > j ? k(i, j) : k(j, i);
      if (v == 0.0) continue;
      c.row.push_back(r);
      c.value.push_back(v);
    }
    c.col_ptr.push_back(c.row.size());
  }
  return c;
}

// Columns of K_00^-1 K_0m solved at once: the condensation holds one such block of X, never the
// whole n0 x nm matrix, and the recovery one block of modes.
constexpr Eigen::Index kCondenseColumns = 256;

// K* = K_mm - K_m0 K_00^-1 K_0m, with K_m0 = K_0m^T (K is symmetric). X = K_00^-1 K_0m is
// solved block of columns by block with the sparse factor, and each block's product with K_0m^T
// (sparse) is subtracted from its columns of K_mm at once, on and below the diagonal; the upper
// triangle is the mirror of the lower one.
std::expected<Matrix, E> condensed_stiffness(const Matrix& k, const MassReduction& red,
                                             const Coupling& k0m) {
  const MassSplit& split = red.split;
  const auto nm = static_cast<Eigen::Index>(split.massive.size());
  const auto n0 = static_cast<Eigen::Index>(split.massless.size());
  Matrix k_star = k(split.massive, split.massive);
  Matrix x;
  for (Eigen::Index c0 = 0; c0 < nm; c0 += kCondenseColumns) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    const Eigen::Index w = std::min(kCondenseColumns, nm - c0);
    x.setZero(n0, w);
    for (Eigen::Index c = 0; c < w; ++c) {
      const auto col = static_cast<std::size_t>(c0 + c);
      for (std::size_t p = k0m.col_ptr[col]; p < k0m.col_ptr[col + 1]; ++p) {
        x(static_cast<Eigen::Index>(k0m.row[p]), c) = k0m.value[p];
      }
    }
    welv_solver::solve_over(*red.k00, x);
    for (Eigen::Index c = 0; c < w; ++c) {
      for (Eigen::Index r = c0 + c; r < nm; ++r) {
        const auto row = static_cast<std::size_t>(r);
        double s = 0.0;
        for (std::size_t p = k0m.col_ptr[row]; p < k0m.col_ptr[row + 1]; ++p) {
          s += k0m.value[p] * x(static_cast<Eigen::Index>(k0m.row[p]), c);
        }
        k_star(r, c0 + c) -= s;
      }
    }
  }
  k_star.triangularView<Eigen::StrictlyUpper>() = k_star.transpose();
  return k_star;
}

// The modes of the massive DOFs made full free-DOF vectors: phi_0 = -K_00^-1 (K_0m phi_m), one
// block of modes per solve.
std::expected<void, E> recover_massless(const MassReduction& red, const Coupling& k0m,
                                        std::vector<std::vector<double>>& vectors) {
  const MassSplit& split = red.split;
  const auto n0 = static_cast<Eigen::Index>(split.massless.size());
  const std::size_t n = split.massive.size() + split.massless.size();
  const auto modes = static_cast<Eigen::Index>(vectors.size());
  Matrix y;
  for (Eigen::Index c0 = 0; c0 < modes; c0 += kCondenseColumns) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    const Eigen::Index w = std::min(kCondenseColumns, modes - c0);
    y.setZero(n0, w);
    for (Eigen::Index c = 0; c < w; ++c) {
      const std::vector<double>& phi = vectors[static_cast<std::size_t>(c0 + c)];
      for (std::size_t col = 0; col < phi.size(); ++col) {
        for (std::size_t p = k0m.col_ptr[col]; p < k0m.col_ptr[col + 1]; ++p) {
          y(static_cast<Eigen::Index>(k0m.row[p]), c) += k0m.value[p] * phi[col];
        }
      }
    }
    welv_solver::solve_over(*red.k00, y);
    for (Eigen::Index c = 0; c < w; ++c) {
      std::vector<double>& phi = vectors[static_cast<std::size_t>(c0 + c)];
      std::vector<double> full(n, 0.0);
      for (std::size_t i = 0; i < split.massive.size(); ++i) {
        full[static_cast<std::size_t>(split.massive[i])] = phi[i];
      }
      for (Eigen::Index i = 0; i < n0; ++i) {
        full[static_cast<std::size_t>(split.massless[static_cast<std::size_t>(i)])] = -y(i, c);
      }
      phi = std::move(full);
    }
  }
  return {};
}

// ------------------------------------------------------------------- the solve

// M's entries, both triangles read from its lower one: the products with M of the second
// computation and of the Rayleigh quotients cost its few entries a column, not n.
struct SparseMass {
  std::vector<std::size_t> col_ptr;
  std::vector<Eigen::Index> row;
  std::vector<double> value;
};

SparseMass sparse_mass(const Matrix& m) {
  SparseMass s;
  s.col_ptr.reserve(static_cast<std::size_t>(m.cols()) + 1);
  s.col_ptr.push_back(0);
  for (Eigen::Index j = 0; j < m.cols(); ++j) {
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      const double v = i >= j ? m(i, j) : m(j, i);
      if (v == 0.0) continue;
      s.row.push_back(i);
      s.value.push_back(v);
    }
    s.col_ptr.push_back(s.row.size());
  }
  return s;
}

// x^T M x.
double quadratic(const SparseMass& m, const double* x) {
  double sum = 0.0;
  for (std::size_t j = 0; j + 1 < m.col_ptr.size(); ++j) {
    double column = 0.0;
    for (std::size_t p = m.col_ptr[j]; p < m.col_ptr[j + 1]; ++p) {
      column += m.value[p] * x[m.row[p]];
    }
    sum += column * x[j];
  }
  return sum;
}

// Columns of a block multiplied by M between two looks at a stop.
constexpr Eigen::Index kProductColumns = 64;

// M X.
std::expected<Matrix, E> times_mass(const SparseMass& m, const Eigen::Ref<const Matrix>& x) {
  Matrix y = Matrix::Zero(x.rows(), x.cols());
  for (Eigen::Index c = 0; c < x.cols(); ++c) {
    if (c % kProductColumns == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(interrupted());
    }
    for (std::size_t j = 0; j + 1 < m.col_ptr.size(); ++j) {
      const double xj = x(static_cast<Eigen::Index>(j), c);
      if (xj == 0.0) continue;
      for (std::size_t p = m.col_ptr[j]; p < m.col_ptr[j + 1]; ++p) {
        y(m.row[p], c) += m.value[p] * xj;
      }
    }
  }
  return y;
}

E dense_failure(EigenFailure f) {
  if (f == EigenFailure::Interrupted) return interrupted();
  // The pencil's M has been judged, and its K is finite: what fails is K's factor.
  return unsupported(
      "modal: the stiffness matrix cannot be factored as positive definite to working "
      "precision: a near-mechanism, or stiffnesses that span more orders than doubles carry (use "
      "fewer, longer elements, a rigid end offset instead of a very stiff bar, springs of "
      "realistic stiffness)");
}

std::expected<void, E> carried(std::expected<void, EigenFailure> ok) {
  if (!ok) return std::unexpected(dense_failure(ok.error()));
  return {};
}

// The eigenvectors of the inverted pencil M phi = mu K phi as the columns of one matrix, mu
// descending (omega ascending), each K-normalised.
struct Inverted {
  Eigen::VectorXd mu;
  Matrix phi;
};

// The eigenpairs of a reduction of the inverted pencil, in the order of mu descending.
std::expected<Inverted, EigenFailure> inverted_modes(welv_solver::dense::Reduction reduction) {
  auto basis = welv_solver::dense::reduction_pairs(std::move(reduction));
  if (!basis) return std::unexpected(basis.error());
  const auto n = static_cast<Eigen::Index>(basis->values.size());
  Inverted out{Eigen::VectorXd(n), std::move(basis->vectors)};
  for (Eigen::Index j = 0; j < n; ++j) {
    out.mu(j) = basis->values[static_cast<std::size_t>(n - 1 - j)];
  }
  for (Eigen::Index j = 0; j < n / 2; ++j) out.phi.col(j).swap(out.phi.col(n - 1 - j));
  return out;
}

// The first mode at or after `start` that the scale of mode `start` does not resolve: its mu
// below kResolvedShare of that mode's (or not a number); the count of modes when none.
Eigen::Index first_unresolved(const Eigen::VectorXd& mu, Eigen::Index start) {
  const double floor = kResolvedShare * mu(start);
  Eigen::Index i = start;
  while (i < mu.size() && mu(i) >= floor) ++i;
  return i;
}

// What the second computation gives: every mode's vector computed again, or, for the
// frequencies alone, the values of the modes from `stale` on (their vectors left as the first
// solve gave them) when one round resolves them all.
enum class Refined { Modes, Values };

// The modes from `c0` on computed again in their own scale. Their vectors are made
// M-orthogonal to the modes before them (whose own rounding left them a share of those, which
// would otherwise dominate their tiny mass); the pencil projected on them is (I, G), G = P^T M P
// (P stays K-orthonormal to rounding), a symmetric matrix whose eigenvectors Z, mu descending,
// give the new vectors P Z. Modes the new scale leaves unresolved are taken again in the next
// round. Returns the first mode whose vector is stale: the count of modes but where the values
// alone were asked for and the first round resolved every mode it took, its Ritz values then
// written without the product P Z.
std::expected<Eigen::Index, E> refine(const SparseMass& sm, Inverted& modes, Refined want) {
  const Eigen::Index n = modes.phi.cols();
  Eigen::Index start = 0;
  for (int round = 0; round < kRefineRounds && n > 0; ++round) {
    if (!(modes.mu(start) > 0.0)) break;
    const Eigen::Index c0 = first_unresolved(modes.mu, start);
    if (c0 == n) break;
    const Eigen::Index mc = n - c0;
    auto p = modes.phi.rightCols(mc);
    if (c0 > 0) {
      auto mp = times_mass(sm, p);
      if (!mp) return std::unexpected(mp.error());
      auto e = welv_solver::dense::transposed_product(modes.phi.leftCols(c0), *mp);
      if (!e) return std::unexpected(dense_failure(e.error()));
      for (Eigen::Index r = 0; r < c0; ++r) {
        e->row(r) /= quadratic(sm, modes.phi.col(r).data());
      }
      if (auto ok = carried(welv_solver::dense::add_product(p, -1.0, modes.phi.leftCols(c0), *e));
          !ok) {
        return std::unexpected(ok.error());
      }
    }
    // G's lower triangle, the one the reduction reads.
    std::expected<welv_solver::dense::Reduction, EigenFailure> reduced;
    {
      auto mp = times_mass(sm, p);
      if (!mp) return std::unexpected(mp.error());
      auto g = welv_solver::dense::lower_transposed_product(p, *mp);
      if (!g) return std::unexpected(dense_failure(g.error()));
      reduced = welv_solver::dense::reduce_symmetric(std::move(*g));
    }
    // G is M's form on the block: only a stop, or an M that is not finite, fails it.
    const auto ritz_failure = [](EigenFailure f) {
      if (f == EigenFailure::Interrupted) return interrupted();
      return unsupported("modal: mass matrix not positive-definite on the DOFs that carry mass");
    };
    if (!reduced) return std::unexpected(ritz_failure(reduced.error()));
    if (want == Refined::Values && round == 0) {
      auto theta = welv_solver::dense::reduction_values(*reduced);
      if (!theta) return std::unexpected(ritz_failure(theta.error()));
      if (theta->back() > 0.0 && theta->front() >= kResolvedShare * theta->back()) {
        for (Eigen::Index j = 0; j < mc; ++j) {
          modes.mu(c0 + j) = (*theta)[static_cast<std::size_t>(mc - 1 - j)];
        }
        return c0;
      }
    }
    auto ritz = welv_solver::dense::reduction_pairs(std::move(*reduced));
    if (!ritz) return std::unexpected(ritz_failure(ritz.error()));
    Matrix& z = ritz->vectors;
    for (Eigen::Index j = 0; j < mc; ++j) {
      modes.mu(c0 + j) = ritz->values[static_cast<std::size_t>(mc - 1 - j)];
    }
    for (Eigen::Index j = 0; j < mc / 2; ++j) z.col(j).swap(z.col(mc - 1 - j));
    Matrix rotated = Matrix::Zero(p.rows(), mc);
    if (auto ok = carried(welv_solver::dense::add_product(rotated, 1.0, p, z)); !ok) {
      return std::unexpected(ok.error());
    }
    p = rotated;
    start = c0;
  }
  return n;
}

// Complete and M-orthonormal, the modes give M's quadratic form of any vector back as the sum of
// the squares of its components: sum_i (phi_i^T M v)^2 = v^T M v, which the effective masses
// of a result rely on. Taken for two vectors (every DOF at 1, and at 1 and -1 in turn), it
// tells modes whose vectors rounding has left with shares of the others from right ones
// (deviations of 1e-15 to 1e-11 on every model measured). Once omega^2 spreads over more than
// about 1e45 the deviation grows in proportion to the spread, the highest omega^2 then off by
// about a hundred times the deviation: up to 1e-6, the highest modes keep four digits.
constexpr double kCompleteness = 1e-6;

std::expected<bool, E> complete(const SparseMass& sm, const Matrix& phi) {
  const Eigen::Index n = phi.rows();
  for (const bool alternate : {false, true}) {
    Eigen::VectorXd v = Eigen::VectorXd::Ones(n);
    if (alternate) {
      for (Eigen::Index i = 1; i < n; i += 2) v(i) = -1.0;
    }
    const double total = quadratic(sm, v.data());
    auto mv = times_mass(sm, v);
    if (!mv) return std::unexpected(mv.error());
    const double sum = (phi.transpose() * *mv).squaredNorm();
    if (!(std::abs(sum - total) <= kCompleteness * total)) return false;
  }
  return true;
}

// 1 / phi^T M phi of a K-normalised vector: its omega^2. M is positive definite on these DOFs
// (judged) and phi is not zero: the quotient is finite and positive but for a NaN.
std::expected<double, E> rayleigh_quotient(const SparseMass& sm, const double* phi) {
  const double s = quadratic(sm, phi);
  if (!(s > 0.0) || !std::isfinite(1.0 / s)) {
    return std::unexpected(
        unsupported("modal: mass matrix not positive-definite on the DOFs that carry mass"));
  }
  return 1.0 / s;
}

// The modes of one part of a pencil: omega^2 and the vectors M-normalised (column j the mode of
// value j, in no particular order), over the part's DOFs; whether they are complete.
struct PartModes {
  std::vector<double> lambda;
  Matrix phi;
  bool complete = true;
};

// The modes of a K-normalised set of vectors: omega^2 their Rayleigh quotients 1 / phi^T M phi,
// and the vectors M-normalised.
std::expected<PartModes, E> rayleigh_modes(const SparseMass& sm, Inverted modes) {
  const Eigen::Index n = modes.phi.cols();
  PartModes out{std::vector<double>(static_cast<std::size_t>(n)), Matrix()};
  for (Eigen::Index j = 0; j < n; ++j) {
    auto lambda = rayleigh_quotient(sm, modes.phi.col(j).data());
    if (!lambda) return std::unexpected(lambda.error());
    out.lambda[static_cast<std::size_t>(j)] = *lambda;
    modes.phi.col(j) *= std::sqrt(*lambda);
  }
  const auto whole = complete(sm, modes.phi);
  if (!whole) return std::unexpected(whole.error());
  out.complete = *whole;
  out.phi = std::move(modes.phi);
  return out;
}

// Modes that rounding has left incomplete are refused, with the span of every part's
// frequencies: the lowest one is the structure's first mode, the one an engineer knows.
std::expected<void, E> carried_modes(const std::vector<PartModes>& parts) {
  if (std::all_of(parts.begin(), parts.end(), [](const PartModes& p) { return p.complete; })) {
    return {};
  }
  double low = std::numeric_limits<double>::infinity();
  double high = 0.0;
  for (const PartModes& p : parts) {
    for (const double l : p.lambda) {
      low = std::min(low, l);
      high = std::max(high, l);
    }
  }
  return std::unexpected(unsupported(fmt::format(
      "modal: the modes cannot all be computed in double precision: their circular "
      "frequencies span {} to {} rad/s, more orders than doubles carry, and rounding has mixed "
      "the highest ones; give tiny masses or inertias realistic values (or 0: a DOF without "
      "mass is condensed away), or use fewer, longer elements instead of very short or very "
      "stiff ones",
      welv_common::Num{std::sqrt(low)}, welv_common::Num{std::sqrt(high)})));
}

// The pencil reduced through M's factor, for a stiffness about a state that is not positive
// definite. M has been judged: a failure is a stop, or a K that is not finite.
E direct_failure(EigenFailure f) {
  if (f == EigenFailure::Interrupted) return interrupted();
  return unsupported("modal: the stiffness matrix about the state is not finite");
}

std::vector<double> omegas_of(const std::vector<double>& lambdas) {
  std::vector<double> out;
  out.reserve(lambdas.size());
  for (const double l : lambdas) out.push_back(l > 0.0 ? std::sqrt(l) : 0.0);
  return out;
}

// ------------------------------------------------------------------- independent parts
//
// K and M may couple the DOFs in separate groups only: a straight girder drawn as one line of
// 3-D bars, whose axial, torsional and two bending motions share no entry; a grillage or a frame
// in one plane, whose motions in and out of the plane share none; two structures in one model.
// The pencil is then several pencils side by side, each solved alone: its dense work goes as the
// cube of its own order (a quarter of the whole for two equal parts, a twentieth for the
// girder's four), and each part is resolved in its own scale, so that fewer of its modes need
// the second computation (the girder's axial and torsional modes lie far above its first
// bending mode, within 1e6 of their own lowest one). A mode of a part is an exact mode of the
// whole pencil, zero on the other parts' DOFs; modes of equal frequency in two parts stay
// apart instead of coming as whatever mix of them the rounding picks.

using Part = std::vector<Eigen::Index>;

// The groups of DOFs that no nonzero entry of K or M couples (the lower triangles, the ones the
// solvers read), each ascending, in the order of their first DOF. A NaN entry couples.
std::expected<std::vector<Part>, E> independent_parts(const Matrix& k, const Matrix& m) {
  const Eigen::Index n = k.rows();
  std::vector<Eigen::Index> root(static_cast<std::size_t>(n));
  std::iota(root.begin(), root.end(), Eigen::Index{0});
  const auto find = [&root](Eigen::Index i) {
    while (root[static_cast<std::size_t>(i)] != i) {
      auto& r = root[static_cast<std::size_t>(i)];
      r = root[static_cast<std::size_t>(r)];
      i = r;
    }
    return i;
  };
  for (Eigen::Index j = 0; j < n; ++j) {
    if (j % kProductColumns == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(interrupted());
    }
    const double* kj = k.col(j).data();
    const double* mj = m.col(j).data();
    for (Eigen::Index i = j + 1; i < n; ++i) {
      if (kj[i] == 0.0 && mj[i] == 0.0) continue;
      const Eigen::Index a = find(i);
      const Eigen::Index b = find(j);
      if (a != b) root[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    }
  }
  // Each group's root is its first DOF: the groups come in the order of their first DOF.
  std::vector<std::size_t> part_of(static_cast<std::size_t>(n), 0);
  std::vector<Part> parts;
  for (Eigen::Index e = 0; e < n; ++e) {
    const auto r = static_cast<std::size_t>(find(e));
    if (r == static_cast<std::size_t>(e)) {
      part_of[r] = parts.size();
      parts.emplace_back();
    }
    parts[part_of[r]].push_back(e);
  }
  return parts;
}

// The modes of one part: the inverted pencil and its second computation, or, about a state
// whose stiffness is not positive definite, the pencil reduced through M. K and M are released
// once reduced: the second computation needs M's entries alone.
std::expected<PartModes, E> part_modes(Matrix k, Matrix m, PencilStiffness stiffness) {
  auto reduced = welv_solver::dense::reduce_pencil(m, k);
  if (!reduced) {
    if (reduced.error() == EigenFailure::Interrupted || stiffness == PencilStiffness::Structure) {
      return std::unexpected(dense_failure(reduced.error()));
    }
    auto pairs = welv_solver::dense::reduce_pencil(k, m);
    if (!pairs) return std::unexpected(direct_failure(pairs.error()));
    auto basis = welv_solver::dense::reduction_pairs(std::move(*pairs));
    if (!basis) return std::unexpected(direct_failure(basis.error()));
    return PartModes{std::move(basis->values), std::move(basis->vectors)};
  }
  const SparseMass sm = sparse_mass(m);
  k = Matrix();
  m = Matrix();
  auto inverted = inverted_modes(std::move(*reduced));
  if (!inverted) return std::unexpected(dense_failure(inverted.error()));
  if (auto ok = refine(sm, *inverted, Refined::Modes); !ok) return std::unexpected(ok.error());
  return rayleigh_modes(sm, std::move(*inverted));
}

// Up to this spread of omega^2, the frequencies alone of modes that the inverted pencil does not
// resolve are taken from the pencil reduced through M's factor, which gives mode i to about
// eps omega_max^2 / omega_i^2: each mode from the reduction that has it closer comes to
// eps sqrt(spread) at worst (7e-10), below the accuracy of the modes between 1e6 and 1e8
// omega_1^2 that neither computes again, at the cost of the eigenvalues alone. The spread is
// read from the inverted pencil's eigenvalues, whose smallest is then known to 2e-3.
constexpr double kDirectSpread = 1e13;

// The omega^2 of one part, in no particular order, without vectors: from the eigenvalues of the
// inverted pencil alone where every mode is resolved by that solve; where some are not, from
// the eigenvalues of the direct pencil as well while omega^2 spreads over no more than
// kDirectSpread; beyond, from the same reduction's modes and their second computation (their
// room asked for then), omega^2 the Rayleigh quotient of each vector, or the second
// computation's value where it gave values alone.
std::expected<PartModes, E> part_values(Matrix k, Matrix m, PencilStiffness stiffness) {
  auto reduced = welv_solver::dense::reduce_pencil(m, k);
  if (!reduced) {
    if (reduced.error() == EigenFailure::Interrupted || stiffness == PencilStiffness::Structure) {
      return std::unexpected(dense_failure(reduced.error()));
    }
    auto lambdas = welv_solver::dense::generalized_eigenvalues_sym(k, m);
    if (!lambdas) return std::unexpected(direct_failure(lambdas.error()));
    return PartModes{std::move(*lambdas), Matrix(), true};
  }
  auto mu = welv_solver::dense::reduction_values(*reduced);
  if (!mu) return std::unexpected(dense_failure(mu.error()));
  // Ascending mu: the largest is the scale, and every one must be resolved by it.
  const std::size_t n = mu->size();
  if (n == 0) return PartModes{};
  if (mu->back() > 0.0 && mu->front() >= kResolvedShare * mu->back()) {
    PartModes out;
    out.lambda.reserve(n);
    for (auto it = mu->rbegin(); it != mu->rend(); ++it) out.lambda.push_back(1.0 / *it);
    return out;
  }
  // Some are not. Over a spread of omega^2 up to kDirectSpread, the pencil reduced through M's
  // factor has them: each mode is taken from the reduction that gives it closer, within
  // eps sqrt(spread) either way.
  if (mu->front() > 0.0 && mu->back() <= kDirectSpread * mu->front()) {
    reduced->l = Matrix();
    reduced->c = Matrix();
    auto direct = welv_solver::dense::generalized_eigenvalues_sym(k, m);
    if (!direct) return std::unexpected(dense_failure(direct.error()));
    const double middle = std::sqrt(mu->back() / mu->front());
    PartModes out;
    out.lambda.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double inverted = mu->back() / (*mu)[n - 1 - i];
      out.lambda.push_back(inverted <= middle ? 1.0 / (*mu)[n - 1 - i] : (*direct)[i]);
    }
    return out;
  }
  // Beyond: the modes of the same reduction, their second computation, then their Rayleigh
  // quotients.
  if (auto ok = budget(kPencilModesMatrices, n); !ok) return std::unexpected(ok.error());
  const SparseMass sm = sparse_mass(m);
  k = Matrix();
  m = Matrix();
  auto inverted = inverted_modes(std::move(*reduced));
  if (!inverted) return std::unexpected(dense_failure(inverted.error()));
  auto stale = refine(sm, *inverted, Refined::Values);
  if (!stale) return std::unexpected(stale.error());
  if (*stale == inverted->phi.cols()) {
    auto modes = rayleigh_modes(sm, std::move(*inverted));
    if (!modes) return std::unexpected(modes.error());
    return std::move(*modes);
  }
  std::vector<double> lambda(n);
  for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(n); ++j) {
    if (j < *stale) {
      auto l = rayleigh_quotient(sm, inverted->phi.col(j).data());
      if (!l) return std::unexpected(l.error());
      lambda[static_cast<std::size_t>(j)] = *l;
    } else {
      lambda[static_cast<std::size_t>(j)] = 1.0 / inverted->mu(j);
    }
  }
  return PartModes{std::move(lambda), Matrix(), true};
}

// K and M of every part, taken out of the whole pencil, which is then released.
std::vector<std::pair<Matrix, Matrix>> part_pencils(ModalPencil& pencil,
                                                    const std::vector<Part>& parts) {
  std::vector<std::pair<Matrix, Matrix>> out;
  out.reserve(parts.size());
  if (parts.size() == 1) {
    out.emplace_back(std::move(pencil.k), std::move(pencil.m));
  } else {
    for (const Part& part : parts) out.emplace_back(pencil.k(part, part), pencil.m(part, part));
  }
  pencil.k = Matrix();
  pencil.m = Matrix();
  return out;
}

// The modes of the massive DOFs, part by part, then all of them in one list of omega^2
// ascending (a stable order: equal values in the order of their parts), each vector over every
// massive DOF.
std::expected<EigenPairs, E> massive_modes(ModalPencil& pencil) {
  const auto n = static_cast<std::size_t>(pencil.k.rows());
  auto parts = independent_parts(pencil.k, pencil.m);
  if (!parts) return std::unexpected(parts.error());
  auto pencils = part_pencils(pencil, *parts);
  std::vector<PartModes> modes;
  modes.reserve(parts->size());
  for (auto& [k, m] : pencils) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    auto part = part_modes(std::move(k), std::move(m), pencil.stiffness);
    if (!part) return std::unexpected(std::move(part.error()));
    modes.push_back(std::move(*part));
  }
  if (auto ok = carried_modes(modes); !ok) return std::unexpected(ok.error());
  std::vector<std::pair<std::size_t, Eigen::Index>> order;  // (part, column)
  order.reserve(n);
  for (std::size_t p = 0; p < modes.size(); ++p) {
    for (Eigen::Index j = 0; j < modes[p].phi.cols(); ++j) order.emplace_back(p, j);
  }
  const auto value = [&modes](const std::pair<std::size_t, Eigen::Index>& at) {
    return modes[at.first].lambda[static_cast<std::size_t>(at.second)];
  };
  std::stable_sort(order.begin(), order.end(),
                   [&value](const auto& a, const auto& b) { return value(a) < value(b); });
  EigenPairs out;
  out.values.reserve(order.size());
  out.vectors.reserve(order.size());
  for (const auto& at : order) {
    out.values.push_back(value(at));
    const Part& part = (*parts)[at.first];
    const auto column = modes[at.first].phi.col(at.second);
    std::vector<double> full(n, 0.0);
    for (std::size_t r = 0; r < part.size(); ++r) {
      full[static_cast<std::size_t>(part[r])] = column(static_cast<Eigen::Index>(r));
    }
    out.vectors.push_back(std::move(full));
  }
  return out;
}

}  // namespace

welv_solver::CscMatrix massless_block(const welv_solver::CscMatrix& k,
                                      std::span<const Eigen::Index> massless) {
  std::vector<std::int64_t> at(k.ncols, -1);
  for (std::size_t i = 0; i < massless.size(); ++i) {
    at[static_cast<std::size_t>(massless[i])] = static_cast<std::int64_t>(i);
  }
  welv_solver::CscMatrix b;
  b.nrows = b.ncols = massless.size();
  b.col_ptr.reserve(massless.size() + 1);
  b.col_ptr.push_back(0);
  for (std::size_t c = 0; c < massless.size(); ++c) {
    const auto j = static_cast<std::size_t>(massless[c]);
    // An unpacked matrix keeps slack after each column's entries: read only its count.
    const std::uint64_t begin = k.col_ptr[j];
    const std::uint64_t end = k.col_count ? begin + (*k.col_count)[j] : k.col_ptr[j + 1];
    bool diagonal = false;
    for (std::uint64_t p = begin; p < end; ++p) {
      const std::int64_t r = at[k.row_idx[p]];
      if (r < 0 || k.values[p] == 0.0) continue;
      const auto row = static_cast<std::uint64_t>(r);
      if (!diagonal && row >= c) {
        if (row > c) {
          b.row_idx.push_back(c);
          b.values.push_back(0.0);
        }
        diagonal = true;
      }
      b.row_idx.push_back(row);
      b.values.push_back(k.values[p]);
    }
    if (!diagonal) {
      b.row_idx.push_back(c);
      b.values.push_back(0.0);
    }
    b.col_ptr.push_back(b.row_idx.size());
  }
  return b;
}

welv_solver::CscMatrix massless_block(const Matrix& k, std::span<const Eigen::Index> massless) {
  welv_solver::CscMatrix b;
  b.nrows = b.ncols = massless.size();
  b.col_ptr.reserve(massless.size() + 1);
  b.col_ptr.push_back(0);
  for (std::size_t c = 0; c < massless.size(); ++c) {
    for (std::size_t r = 0; r < massless.size(); ++r) {
      const double v = r >= c ? k(massless[r], massless[c]) : k(massless[c], massless[r]);
      if (v == 0.0 && r != c) continue;
      b.row_idx.push_back(r);
      b.values.push_back(v);
    }
    b.col_ptr.push_back(b.row_idx.size());
  }
  return b;
}

std::expected<MassReduction, AnalysisError> reduce_massless(const welv_model::Model& model,
                                                            const welv_assembly::DofMap& dofs,
                                                            const Matrix& m,
                                                            const MasslessBlock& k00_of,
                                                            PencilStiffness stiffness,
                                                            const char* no_mass) {
  MassReduction out{split_by_mass(m), std::nullopt};
  const MassSplit& split = out.split;
  if (split.massless.empty()) return out;
  if (split.massive.empty()) return std::unexpected(unsupported(no_mass));
  const welv_solver::CscMatrix k00 = k00_of(std::span<const Eigen::Index>(split.massless));
  auto factor = welv_solver::SparseCholesky{}.factor(k00);
  if (!factor && stiffness == PencilStiffness::AboutState) {
    factor = welv_solver::SparseLdlt{}.factor(k00);
  }
  if (!factor) {
    const welv_solver::SolveError& err = factor.error();
    if (!err.equation || *err.equation >= split.massless.size()) {
      return std::unexpected(E{E::Solve{err}});
    }
    const auto eq = static_cast<std::uint64_t>(split.massless[*err.equation]);
    return std::unexpected(unsupported(fmt::format(
        "modal: the massless part of the model is a mechanism at {} (nothing stiff holds that "
        "DOF: support it or connect it)",
        dof_of_equation(model, dofs, eq))));
  }
  out.k00 = std::move(*factor);
  return out;
}

std::optional<AnalysisError> mass_defect(const welv_model::Model& model,
                                         const welv_assembly::DofMap& dofs, const Matrix& m) {
  const MassSplit split = split_by_mass(m);
  if (split.massless.empty()) return massive_defect(model, dofs, m, split.massive);
  // The massive rows and columns read in place: no copy of M_mm beside M.
  return massive_defect(model, dofs, m(split.massive, split.massive), split.massive);
}

std::expected<ModalPencil, AnalysisError> modal_pencil(const welv_model::Model& model,
                                                       const welv_assembly::DofMap& dofs,
                                                       Matrix k, Matrix m, MassReduction reduction,
                                                       PencilStiffness stiffness,
                                                       MassJudged judged) {
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  ModalPencil pencil;
  pencil.stiffness = stiffness;
  const MassSplit& split = reduction.split;
  if (reduction.k00) {
    pencil.m = m(split.massive, split.massive);
    m = Matrix();
    pencil.k0m = coupling_of(k, split);
    auto k_star = condensed_stiffness(k, reduction, pencil.k0m);
    k = Matrix();
    if (!k_star) return std::unexpected(std::move(k_star.error()));
    pencil.k = std::move(*k_star);
  } else {
    pencil.k = std::move(k);
    pencil.m = std::move(m);
  }
  pencil.reduction = std::move(reduction);
  if (judged == MassJudged::InPencil) {
    if (auto defect = massive_defect(model, dofs, pencil.m, pencil.reduction.split.massive)) {
      return std::unexpected(std::move(*defect));
    }
  }
  return pencil;
}

std::expected<EigenPairs, AnalysisError> pencil_modes(ModalPencil pencil) {
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto modes = massive_modes(pencil);
  if (!modes) return std::unexpected(std::move(modes.error()));
  if (pencil.reduction.k00) {
    if (auto ok = recover_massless(pencil.reduction, pencil.k0m, modes->vectors); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return std::move(*modes);
}

std::expected<std::vector<double>, AnalysisError> pencil_omegas(ModalPencil pencil) {
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto parts = independent_parts(pencil.k, pencil.m);
  if (!parts) return std::unexpected(parts.error());
  auto pencils = part_pencils(pencil, *parts);
  std::vector<PartModes> values;
  values.reserve(parts->size());
  for (auto& [k, m] : pencils) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    auto part = part_values(std::move(k), std::move(m), pencil.stiffness);
    if (!part) return std::unexpected(std::move(part.error()));
    values.push_back(std::move(*part));
  }
  if (auto ok = carried_modes(values); !ok) return std::unexpected(ok.error());
  std::vector<double> lambdas;
  for (const PartModes& p : values) lambdas.insert(lambdas.end(), p.lambda.begin(), p.lambda.end());
  std::sort(lambdas.begin(), lambdas.end());
  return omegas_of(lambdas);
}

}  // namespace welv_analysis::dynamics
