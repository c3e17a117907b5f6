// A mechanism found in a factor, whatever the loads then solved with it.
//
// A structure with a mechanism has a singular stiffness. Its factorisation meets a zero pivot
// where the elimination reaches the mechanism, but rounding seldom leaves it exactly zero: a
// pivot of a few roundings, of either sign, lets the factorisation go on, and every solution
// then runs off along the mechanism by as much as the load pushes along it. A pivot against its
// own diagonal entry does not tell the two apart: a pivot reached where the mechanism barely
// moves (next to the pin a span turns about) is its rounding amplified many times, while a long
// fine cantilever's tip keeps a real pivot of 1/(4 N^3) of its diagonal.
//
// So the factor solves one probe, x = K^-1 f under a load f on every free DOF (which has a share
// along any mechanism), and sets the stiffness met along x, E = f·x = x·K·x, against the
// diagonal stiffness x moves: D = sum A_ii x_i^2 over every DOF, M = max A_ii x_i^2 over one.
// The measure is t = E / sqrt(D M).
// - A mechanism: x lies along it, and E is the rounding of K and of its factorisation along it,
//   terms of a few eps A_ii x_i^2 of either sign whose sum grows as the square root of their
//   sum of squares, at most sqrt(D M): t is a few eps at most (measured 1e-18 to 5e-15 on models
//   of 16 to 600,000 free DOFs: a beam on rollers, a span turning about a pin, a grillage
//   turning about its one line of bearings, a stayed deck free along its axis).
// - A structure: E/D is at least the smallest eigenvalue of K scaled by its diagonal, and E/M
//   at least the stiffness left at the softest DOF with every other DOF free, against its
//   diagonal entry (the pivot that DOF would have if it were eliminated last): t is their
//   geometric mean at least (measured 1e-11 on a 100 m cantilever of 1,000 elements, 3e-11 on a
//   100,000-element deck whose only longitudinal restraint is a 1e3 N/m spring, 1e-8 and more
//   on decks held by springs of 1e6 to 1e18 N/m, by bearings of 1e6 to 1e18 N/m alone, or by a
//   stiff link).
// The threshold, 1e-13, sits between, and below what the static residual check already asks: a
// load pushing along a direction whose t is under about 1e-10 misses its residual tolerance
// there, so a structure refused here could only be answered under loads that leave that
// direction alone. A cantilever arm of more than about 4,000 elements, or a bar some 1e11 to
// 1e12 times stiffer than the structure that carries it as a rigid body, falls below it.
#pragma once

#include <expected>

#include "solver/solve_error_fwd.hpp"

namespace welv_solver {
struct CscMatrix;
struct SparseFactor;
}  // namespace welv_solver

namespace welv_analysis {

// Below this share of the diagonal stiffness it moves, the stiffness along the probe's
// displacement is rounding: a mechanism.
inline constexpr double kMechanismStiffnessShare = 1e-13;

// Refuses `factor`, a valid factorisation of `a` (n x n, both triangles or the lower one
// stored), when `a` has a mechanism: NearSingular, naming as its equation the DOF the mechanism
// moves most against its diagonal stiffness (for the driver to name as a node and DOF). One
// solve with the factor; run once per factorised structure, before any load is solved.
[[nodiscard]] std::expected<void, welv_solver::SolveError> refuse_mechanism(
    const welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& a);

}  // namespace welv_analysis
