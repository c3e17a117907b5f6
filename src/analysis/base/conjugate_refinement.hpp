// The refinement of a solve of a structure's stiffness against residuals in twice the precision,
// by conjugate gradients preconditioned by the factor.
//
// Refinement that adds the factor's solve of each residual, u += F^-1 (f - K u), shrinks the
// error at each step by the factor's error as a solver of K, ||I - F^-1 K||: about eps / t on the
// share t of the probe (mechanism.hpp), but a few times more or less from one system of units
// to another, as the rounding of each system realises another part of it. Near the end of what
// doubles resolve (a cantilever arm of 9,000 elements, t = 5.4e-15) a plain solve was off by
// 0.02 in one system and by 10 in another: the same steps converged in two systems and diverged
// in the two others, and one structure got two verdicts.
//
// Conjugate gradients take the same products, one solve with the factor and one product with K
// (a residual in twice the precision) a step, and converge wherever the factor's inverse is
// positive definite, as the Cholesky factor of a stiffness is: the factor's errors along a few
// directions (those the rounding of each system realises) cost a few steps, not the
// convergence. The products with K are taken in twice the precision (bar by bar from each bar's
// deformation on a structure's stiffness), so that the answer converges to the structure's, not
// to the rounding of its assembled matrix; the residual is updated from them, and taken again
// from the answer whenever the steps have shrunk it a thousandfold, so that its own rounding
// does not stall the answer. Measures are taken in the scales of the stiffness's diagonal (a
// motion times the square root of its DOF's diagonal stiffness, base/dof_scale.hpp): the same
// numbers in any consistent units.
#pragma once

#include <functional>
#include <span>

namespace welv_solver {
struct SparseFactor;
}  // namespace welv_solver

namespace welv_analysis {

// r = f - K u in twice the precision: a structure's residual bar by bar, or that of an assembled
// matrix.
using AccurateResidual =
    std::function<void(std::span<const double> u, std::span<const double> f, std::span<double> r)>;

// What a refinement did: the first correction against the solution (the error of the plain
// solve it started from), the last step's (or the smallest, where it stopped short of its
// goal), the steps taken, and whether it reached its goal.
struct ConjugateRefinement {
  double first = 0.0;
  double last = 0.0;
  int steps = 0;
  bool converged = false;
};

// The goal: a step that leaves an error of no more than `tolerance` of the answer, within
// `max_steps` steps. What a step leaves is taken as its change times the first correction's
// share of the answer (at most 1), the factor's error as a solver, by which each step shrinks the
// error at least where the factor is that good. Where the residual's own rounding stops the
// steps from shrinking first (a residual in twice the precision is still summed from each
// bar's forces of its deformation, known to the rounding of the motions it is taken from: far
// stiffer or softer parts make it so), the answer is as good as doubles hold it: near a stiff
// bar's nodes a plain solve's first correction may be only that rounding.
struct RefinementGoal {
  double tolerance = 0.0;
  int max_steps = 0;
};

// Refines `u`, a solve of K u = f on `factor` (the Cholesky factor of K or of its rounding),
// toward `goal`, steps and answers measured in the scales `motion` (the square roots of K's
// diagonal). A step that meets no positive curvature along its direction (K or the factor not
// positive definite there) ends the refinement where it stands, and so does a stop request
// (Ctrl-C) or kStalledSteps steps without a smaller one. Where it stops short of its goal, `u`
// is left at the answer after its smallest step.
[[nodiscard]] ConjugateRefinement refine_by_conjugate_gradients(
    const welv_solver::SparseFactor& factor, const AccurateResidual& residual,
    std::span<const double> motion, std::span<const double> f, std::span<double> u,
    const RefinementGoal& goal);

}  // namespace welv_analysis
