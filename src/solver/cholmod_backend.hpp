// The calls into the sparse package shared by both solvers. Internal to the
// solver component: include it from the solver's sources only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "solver/csc_matrix.hpp"
#include "solver/symbolic.hpp"

namespace welv_solver::backend {

// LLt: supernodal or column by column, by the package's flop-ratio rule;
// LDLt: always column by column, the package factors LDL^T only in that form.
enum class Form : std::uint8_t { LLt, LDLt };

// Why a numeric phase failed: a refused pivot, or a resource failure of the
// package. The description is one line and names the pivot's position.
struct Failure {
  bool pivot = false;
  std::string description;
};

// Ordering and elimination structure of the matrix's pattern.
std::expected<SymbolicAnalysis, std::string> analyse(const CscMatrix& a, Form form);

// Numeric factorisation of `a` on `analysis` into `values`. With `reuse`, the
// values already hold a factor computed on this very analysis, and are
// overwritten in place; otherwise fresh storage is laid out from the analysis.
// Pivot rule: LLt refuses any pivot that is not finite and strictly positive,
// LDLt any pivot that is +-0.0 or not finite.
std::expected<void, Failure> factorize(const SymbolicAnalysis& analysis, FactorValues& values,
                                       const CscMatrix& a, Form form, bool reuse);

// rhs := A^-1 rhs, all columns in one call.
void solve(const FactorValues& values, Eigen::Ref<Eigen::MatrixXd> rhs);

// x := A^-1 b, all columns in one call, b unchanged; x takes b's shape. The package writes the
// solution into x's own storage.
void solve_into(const FactorValues& values, const Eigen::MatrixXd& b, Eigen::MatrixXd& x);

// The stored diagonal of the factor in elimination order: D for LDL^T, the
// diagonal of L for LL^T.
std::vector<double> stored_diagonal(const FactorValues& values);

}  // namespace welv_solver::backend
