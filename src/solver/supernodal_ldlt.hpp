// The numeric LDL^T and the solves of the indefinite solver on a supernodal analysis, without
// pivoting: the pivots come in the elimination order of the analysis, as in the column-by-column
// form. Internal to the solver component: include it from the solver's sources only.
#pragma once

#include <expected>

#include <Eigen/Core>

#include "solver/cholmod_backend.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_solver::backend {

// Overwrites the layout's values with L and D of P·A·P^T = L·D·L^T: in each supernode's block
// the diagonal holds D, the strict lower part L (unit diagonal implied), the strict upper part
// of the diagonal block zeros. Reads the lower triangle of `a`, which must have the pattern the
// analysis was made from. A pivot that is +-0.0 or not finite stops the factorisation: the
// failure names its step and equation as the column-by-column form does.
std::expected<void, Failure> supernodal_ldlt(const SupernodalLayout& layout, const CscMatrix& a);

// rhs := A^-1 rhs with the factor above, all columns in one call; columns are independent.
void supernodal_ldlt_solve(const SupernodalLayout& layout, Eigen::Ref<Eigen::MatrixXd> rhs);

}  // namespace welv_solver::backend
