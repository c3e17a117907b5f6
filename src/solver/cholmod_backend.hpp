// The calls into the sparse package shared by both solvers. Internal to the
// solver component: include it from the solver's sources only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "solver/factor.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/symbolic.hpp"

namespace welv_solver::backend {

// LLt: supernodal or column by column, by the package's flop-ratio rule;
// LDLt: always supernodal. The package factors LDL^T only column by column; the
// solver factors LDL^T on a supernodal analysis itself (supernodal_ldlt.hpp) and
// leaves the column-by-column numeric phase to the package.
enum class Form : std::uint8_t { LLt, LDLt };

// Why a numeric phase failed: a refused pivot, or a resource failure of the
// package. The description is one line and names the pivot's position.
struct Failure {
  bool pivot = false;
  std::string description;
  std::optional<std::uint64_t> equation = std::nullopt;  // the refused pivot's matrix row
};

// Ordering and elimination structure of the matrix's pattern.
std::expected<SymbolicAnalysis, std::string> analyse(const CscMatrix& a, Form form);

// The supernodal layout of a numeric factor, in the package's storage: supernode s holds the
// columns super[s] .. super[s+1]-1 of L, its rows are rows[pi[s]] .. rows[pi[s+1]-1] (sorted,
// its own columns first), and its values are the column-major block of pi[s+1]-pi[s] rows at
// x[px[s]]. perm[k] is the equation eliminated at step k.
struct SupernodalLayout {
  std::int64_t n = 0;
  std::int64_t nsuper = 0;
  const std::int64_t* super = nullptr;
  const std::int64_t* pi = nullptr;
  const std::int64_t* px = nullptr;
  const std::int64_t* rows = nullptr;
  const std::int64_t* perm = nullptr;
  double* x = nullptr;
  std::int64_t x_size = 0;
};

// Storage for a numeric factor on the supernodal `analysis`: with `reuse`, `values` already
// holds a supernodal numeric factor of this analysis and keeps its storage; otherwise fresh
// storage is laid out. The values are left as they were (fresh storage: unspecified).
std::expected<SupernodalLayout, std::string> supernodal_storage(const SymbolicAnalysis& analysis,
                                                                FactorValues& values,
                                                                bool reuse);
// The layout of a supernodal numeric factor, or nothing for any other factor.
std::optional<SupernodalLayout> supernodal_layout(const FactorValues& values);

// Numeric factorisation of `a` on `analysis` into `values`. With `reuse`, the
// values already hold a factor computed on this very analysis, and are
// overwritten in place; otherwise fresh storage is laid out from the analysis.
// Pivot rule: LLt refuses any pivot that is not finite and strictly positive,
// LDLt any pivot that is +-0.0 or not finite.
std::expected<void, Failure> factorize(const SymbolicAnalysis& analysis, FactorValues& values,
                                       const CscMatrix& a, Form form, bool reuse);

// rhs := A^-1 rhs, all columns in one call.
void solve(const FactorValues& values, Eigen::Ref<Eigen::MatrixXd> rhs);

// block := A^-1 block, all columns in one call, the solution written over the right-hand sides,
// for a factor of SparseCholesky. A supernodal factor is solved in the block's own storage
// whatever its leading dimension; the column-by-column one by the package, over the right-hand
// sides when the columns are contiguous and a few columns at a time otherwise.
void solve_over(const FactorValues& values, Eigen::Ref<Eigen::MatrixXd> block,
                SolveScratch* scratch = nullptr);

// The stored diagonal of the factor in elimination order: D for LDL^T, the
// diagonal of L for LL^T.
std::vector<double> stored_diagonal(const FactorValues& values);

}  // namespace welv_solver::backend
