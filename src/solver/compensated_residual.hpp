// The residual f - A x of a symmetric sparse matrix, summed in twice the working precision.
//
// A solution refined against a residual computed in working precision stops where that residual
// is rounding: its error stays about cond(A) eps. Summed in twice the precision (every product
// split exactly into its rounded value and its rounding error by a fused multiply-add, every sum
// carried with the error of its rounding), the residual is exact to about eps of its own size
// plus eps^2 of the products it sums, and refinement then converges to the solution of A as
// stored, to working precision, as long as cond(A) eps stays well below 1.
#pragma once

#include <span>

namespace welv_solver {

struct CscMatrix;

// r = f - A x, A symmetric and read from its lower triangle only (a matrix stored with both
// triangles gives the same bits as one stored with the lower one). f may be shorter than the
// order (missing entries are 0) or longer (extra entries are ignored); r and x have A's order.
void compensated_residual(const CscMatrix& a, std::span<const double> x, std::span<const double> f,
                          std::span<double> r);

}  // namespace welv_solver
