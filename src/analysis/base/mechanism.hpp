// A mechanism found in a factor, whatever the loads then solved with it, and the accuracy a solve
// on the factor keeps.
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
// The measure is t = E / sqrt(D M). The load on DOF i is g_i sqrt(A_ii), g_i in [1, 2): a
// consistent change of units scales each DOF's row and column of K by one factor, which the
// square root of its diagonal entry carries, so f, x, E, D and M change by the same factors
// whatever the units and t not at all (a load of the same numbers on every DOF would push a
// rotation in N mm as hard as a translation in N, and see another structure in each system).
// - A mechanism: x lies along it, and E is the rounding of K and of its factorisation along it,
//   terms of a few eps A_ii x_i^2 of either sign whose sum grows as the square root of their
//   sum of squares, at most sqrt(D M): t is a few eps at most (measured 1e-19 to 5e-15 on a beam
//   on rollers, a pinned sway portal, a truss short of a diagonal, a span turning about a pin,
//   a stayed deck free along its axis).
// - A structure: E/D is at least the smallest eigenvalue of K scaled by its diagonal, and E/M
//   at least the stiffness left at the softest DOF with every other DOF free, against its
//   diagonal entry (the pivot that DOF would have if it were eliminated last): t is their
//   geometric mean at least (measured 7e-11 on a 150 m pier of 600 elements, 2.5e-13 on one of
//   3,000, 3e-7 to 3e-13 on a girder on links 1e6 to 1e12 times stiffer than the deck, 1.5e-8
//   on a beam held along its axis by a 1e3 N/m spring alone).
// Below the threshold, 1e-13, a structure is not told from a mechanism by t alone: a cantilever
// arm of more than about 4,000 elements, a bar some 1e12 times stiffer than the structure that
// carries it, or a structure held along a direction only by a spring some 1e13 times softer than
// itself falls below it. What the probe's refinement finds decides there (below).
//
// The probe also measures what a solve on the factor is worth: the residual of x, summed in
// twice the working precision, is solved once more, and the correction d against x (both in the
// norm of the diagonal, sqrt(sum A_ii v_i^2), which no change of units changes) is the relative
// error of a plain solve under a load on every DOF. It is about eps on a well-conditioned
// structure (1e-15 to 1e-11 on the bridges measured) and grows with the spread of the stiffness
// (1e-6 on the 600-element pier in N, mm; 2e-4 on the 3,000-element one); where it exceeds
// kRefineAbove, the static solves refine every answer against residuals summed in twice the
// precision (static_pipeline.cpp). Below the threshold a second step is taken, and a factor whose
// refinement does not converge is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "solver/solve_error_fwd.hpp"

namespace welv_solver {
struct CscMatrix;
struct SparseFactor;
}  // namespace welv_solver

namespace welv_analysis {

// Below this share of the diagonal stiffness it moves, the stiffness along the probe's
// displacement is rounding: a mechanism, or a spread of stiffness doubles cannot carry.
inline constexpr double kMechanismStiffnessShare = 1e-13;

// Above this relative error of a plain solve on a factor, the static solves refine their answers:
// a tenth of the 1e-9 an unrefined answer is held to, the probe's load being one load
// among those a case may bring (a case's plain solve was measured more than ten times further off
// than the probe's, on random frames with bars 1e8 to 1e14 times stiffer).
inline constexpr double kRefineAbove = 1e-10;

// At or above this share the probe does not measure the accuracy of a plain solve (it costs a
// second solve and a residual), and reports 0: measured over 32,000 factors of the project's
// tests and examples and the structures above, the error is at most 55 eps / t, 1.2e-10 here.
inline constexpr double kShareOfAPlainSolve = 1e-4;

// Below the threshold, what the probe's refinement says decides. A factor singular to working
// precision makes along its near-null direction the rounding that made its pivot there, so that
// refinement does not converge: a second correction at least kNoConvergence of the first, or a
// first one that large against the displacement (measured 0.5 to 1.05 on mechanisms); a share
// below kMechanismShareFloor (measured 1e-19 to 1e-16 on mechanisms) that kept fewer than
// kDigitsOfAStructure digits is taken for singular as well. Singular with such a share, it is a
// mechanism; singular with a larger one, a structure whose stiffnesses spread wider than doubles
// resolve (a cantilever arm of 9,000 elements). A structure that converges is answered, however
// few digits a plain solve keeps of it: the static solves refine it (a girder on links 1e14
// times stiffer than itself, clamped to them: a share of 3e-15, a plain solve good to 4e-14;
// hinged to them: 1e-14, good to 3e-2, refined to rounding level in a few steps).
inline constexpr double kNoConvergence = 0.5;
inline constexpr double kMechanismShareFloor = 1e-15;
inline constexpr double kDigitsOfAStructure = 1e-6;

// The relative error a plain solve on a factor is held to by its share t: about eps / t, a few
// times more or less from one system of units to another (the rounding of each system realises
// another part of it). Measured on the cases of the project's tests and the structures above,
// the error of a plain solve stayed within kErrorPerShare eps / t: a 150 m pier of 3,000 bars,
// t = 2.5e-13, off by 8e-4 to 7.3e-3 in four systems; 1,000 and 6,000-element cantilevers by
// 5 eps / t at most. Near the end of what doubles resolve it is no longer a bound: with bounds of
// 0.27 to 0.41, cantilever arms of 8,000 to 9,000 elements were off by up to 10 to 250 eps / t,
// which refinement by conjugate gradients takes in its stride (conjugate_refinement.hpp). A
// number that no change of units moves beyond the rounding of t itself, by which a poor answer
// is told the same in every system.
inline constexpr double kErrorPerShare = 10.0;
[[nodiscard]] double plain_solve_error_bound(double share);

// A structure whose bound is this large (a share below 4.4e-15) keeps no digit of a plain solve:
// it is refused in every system, whatever one of them would make of it. Above, its answers are
// refined by conjugate gradients (conjugate_refinement.hpp), which converge in every system
// where the factor's steps alone converged in some and diverged in others (a cantilever arm of
// 9,000 elements, t = 5.4e-15, whose plain solves were off by 0.02 to 10 from one system to
// another).
inline constexpr double kNoDigitBound = 0.5;

// With the structure's own residual, the probe's displacement is refined by conjugate gradients
// (conjugate_refinement.hpp) until a step leaves no more than kProbeRefinement of it, in at most
// kProbeSteps steps: its share is then the structure's to far better than a percent.
inline constexpr double kProbeRefinement = 1e-6;
inline constexpr int kProbeSteps = 100;

// What the probe measured of a factor.
struct FactorProbe {
  // t above; 1 when nothing moved (an empty or a load-free structure).
  double share = 1.0;
  // The relative error of a plain solve under a load on every free DOF; 0 when nothing moved or
  // the share is at least kShareOfAPlainSolve.
  double accuracy = 0.0;
  // Below the threshold only: a second refinement step's correction against the first; with the
  // structure's own residual, whose conjugate gradients do not diverge, 0 (1 where nothing
  // finite came of them).
  double contraction = 0.0;
  // The DOF the displacement moves most against its diagonal stiffness.
  std::uint64_t equation = 0;
  // The probe's displacement, kept when the share is below the threshold (for the caller to
  // tell what holds the structure along it); empty otherwise.
  std::vector<double> displacement;
};

// Probes `factor`, a valid factorisation of `a` (n x n, both triangles or the lower one stored):
// two solves with the factor and a residual in twice the precision. A displacement the factor
// could not keep finite (a mechanism overflowed it) is a share of 0 that kept no digit. Run once
// per factorised structure.
// `residual`, when given, computes r = f - A u in twice the precision instead of the product
// with `a` (the bar-by-bar residual of a structure's own stiffness, which a change of units does
// not round differently): the share is then taken of the displacement refined once against it,
// the share of the structure rather than of one system's rounded matrix and solve.
using ProbeResidual = std::function<void(std::span<const double> u, std::span<const double> f,
                                         std::span<double> r)>;
[[nodiscard]] FactorProbe probe_factor(const welv_solver::SparseFactor& factor,
                                       const welv_solver::CscMatrix& a,
                                       const ProbeResidual& residual = {});

// With `residual` (the structure's own), a probe whose plain share is below the threshold is left
// unrefined, its plain displacement kept (its accuracy the first correction): along a mechanism
// a refinement would only wander. Once the structure is known to hold, refine_probe refines it
// as probe_factor refines a larger share, and takes its share and accuracy from that.
void refine_probe(const welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& a,
                  const ProbeResidual& residual, FactorProbe& probe);

// The refusal of a probe whose share is below the threshold, none otherwise: Mechanism for a
// mechanism or when `held_by_springs` (the displacement stored its energy
// in supports far softer than the structure, which then holds along it by them alone, whatever
// digits a solve would keep), Unresolvable for a structure singular to working precision; a
// structure whose refinement converges is answered. Its equation is the probe's.
[[nodiscard]] std::expected<void, welv_solver::SolveError> refusal_of(const FactorProbe& probe,
                                                                     bool held_by_springs = false);

// Refuses `factor` when the probe finds a mechanism (refusal_of, without springs), and records
// the probe's accuracy in the factor (SparseFactor::probed_accuracy).
[[nodiscard]] std::expected<void, welv_solver::SolveError> refuse_mechanism(
    welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& a);

}  // namespace welv_analysis
