// Second-order elastic analysis (P-Delta) and the critical load multiplier by inertia bisection:
// the geometric stiffness of a geometric field inside a sparse LDL^T factorisation whose pattern
// never changes.
//
// solve_second_order iterates [K_e - KG(N(u))] u = F to its fixed point: KG is the geometric
// stiffness of the field N of the current displacements (the bars' axial forces, and the forces
// the links of their rigid end offsets carry along themselves: assembly/geometric.hpp), so the
// bars' bending stiffness softens under compression and stiffens under tension, and a link
// under compression (a deck standing on its links above its bearings) tips its node over.
// buckling_lambda_bisection finds the smallest lambda > 0 at which K_e - KG(N_cte) -
// lambda KG(N_var) stops being positive definite, by growing a bracket and bisecting it on the
// sign count of the LDL^T pivots (Sylvester's law of inertia): a negative pivot, or an exactly
// zero one, marks lambda at or past the boundary.
//
// The tangents are written bar by bar into the structure's element pattern (every entry of every
// bar block, assembly/pattern.hpp), which holds KG(N) for any field N: one symbolic analysis per
// call, every later matrix refactored numerically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/nonlinear/driver_error.hpp"
#include "analysis/static/static_results.hpp"
#include "assembly/geometric.hpp"
#include "assembly/loads.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis {
struct StaticPipeline;
}  // namespace welv_analysis

namespace welv_analysis::nonlinear {

// Shared by both drivers; every field is checked by both, used or not.
struct SecondOrderOptions {
  std::uint64_t max_iterations = 0;  // >= 1
  double tol_rel_du = 0.0;           // finite and > 0
  double tol_rel_res = 0.0;          // finite and > 0
  double lambda_tol_rel = 0.0;       // finite, > 0 and < 1
  double lambda_max = 0.0;           // finite and > 0
};

struct SecondOrderError {
  using BadOptions = DriverErrorCore::BadOptions;  // driver_error.hpp
  // `role`: "solved", "variable" or "constant".
  struct CaseOutOfRange {
    std::uint64_t case_index = 0;
    std::uint64_t cases = 0;
    std::string role;
    bool operator==(const CaseOutOfRange&) const = default;
  };
  // What the geometric assembly cannot represent, and what would lift the restriction.
  struct Unsupported {
    std::string what;
    std::string lifted_by;
    bool operator==(const Unsupported&) const = default;
  };
  // The variable case gives no force to any geometric stiffness: no bar's axial force, no
  // link's force along itself.
  struct NoGeometricForce {
    std::uint64_t var_case = 0;
    bool operator==(const NoGeometricForce&) const = default;
  };
  struct ConstantUnstable {
    std::optional<std::uint64_t> cte_case;
    bool operator==(const ConstantUnstable&) const = default;
  };
  struct NoFlip {
    double lambda_max = 0.0;
    bool operator==(const NoFlip&) const = default;
  };
  // `iteration` counts from 1.
  struct Indefinite {
    std::uint64_t iteration = 0;
    std::uint64_t negative_pivots = 0;
    bool operator==(const Indefinite&) const = default;
  };
  struct NotConverged {
    std::uint64_t iterations = 0;
    double tol_rel_du = 0.0;
    double tol_rel_res = 0.0;
    std::vector<std::pair<double, double>> trace;  // (rel_du, rel_res) per iteration
    bool operator==(const NotConverged&) const = default;
  };
  using Analysis = DriverErrorCore::Analysis;

  // The alternative index is the variant's fixed number (0..8).
  using Kind = std::variant<BadOptions, CaseOutOfRange, Unsupported, NoGeometricForce,
                            ConstantUnstable, NoFlip, Indefinite, NotConverged, Analysis>;
  Kind kind;

  bool operator==(const SecondOrderError&) const = default;
};

// The one-line text of the error.
[[nodiscard]] std::string to_string(const SecondOrderError& error);

struct SecondOrderResults {
  // One case: the solved load case at the converged displacements, with the geometric part of
  // the bar end forces taken out of its reactions, flagged non-superposable.
  StaticResults results;
  std::vector<std::pair<double, double>> trace;  // (rel_du, rel_res) per iteration (FixedPointMeasure)
  std::uint64_t iterations = 0;  // the trace's length; 0 when no bar carries an axial force
};

// The first rule `options` breaks, in this order: max_iterations, tol_rel_du, tol_rel_res,
// lambda_tol_rel, lambda_max (BadOptions).
[[nodiscard]] std::expected<void, SecondOrderError> check_options(const SecondOrderOptions& options);

// Second-order analysis of load case `case_index` (a position in the model's list). Refuses, in
// this order after the options: cable elements, unilateral supports, a case out of
// range, support displacements in the case. Fails with Indefinite as soon
// as a tangent has a negative pivot (the load is beyond the critical load of the current axial
// state), with NotConverged after max_iterations.
[[nodiscard]] std::expected<SecondOrderResults, SecondOrderError> solve_second_order(
    const welv_model::ValidatedModel& model, std::size_t case_index,
    const SecondOrderOptions& options);
// What solve_second_order judges before the model: the options and the refusals above. A caller
// holding an unvalidated model runs it before validation, so that these come before a defect.
[[nodiscard]] std::expected<void, SecondOrderError> check_second_order_arguments(
    const welv_model::Model& model, std::size_t case_index, const SecondOrderOptions& options);

// The critical multiplier of load case `var_case` over the optional constant case `cte_case`
// (positions in the model's list), to lambda_tol_rel relative. Every load case of the model is
// solved. Refuses only cable models; fails with NoGeometricForce when the variable case loads no
// bar axially and no link, ConstantUnstable when the constant state alone is not stable, NoFlip
// when lambda_max itself is stable.
[[nodiscard]] std::expected<double, SecondOrderError> buckling_lambda_bisection(
    const welv_model::ValidatedModel& model, std::optional<std::size_t> cte_case,
    std::size_t var_case, const SecondOrderOptions& options);
// What the bisection judges before the model: the options and a cable model.
[[nodiscard]] std::expected<void, SecondOrderError> check_bisection_arguments(
    const welv_model::Model& model, const SecondOrderOptions& options);

// ---- The fixed-pattern helpers, shared with the staged second-order increment ----

// How far a P-Delta iterate u is from its fixed point, in the unit-free measures of dof_scale.hpp
// (D the diagonal of K_e): its change from the previous iterate, |D^1/2 (u - u_prev)| over
// |D^1/2 u|, and its residual r = F - K_e u + KG u, |D^-1/2 r| over the largest of |D^-1/2 F|,
// |D^-1/2 K_e u| and |D^-1/2 KG u| (largest entries); with the relative residual that the answer's
// own rounding leaves, a few roundings of |F| + |K_e| |u| + |KG| |u| in each row.
struct FixedPointMeasure {
  double rel_du = 0.0;
  double rel_res = 0.0;
  double res_floor = 0.0;
};

// The measures of the iterate u (free DOFs) after u_prev under the load F (free DOFs; missing
// entries are 0), K_e and KG over the free DOFs, r the residual at u as the caller computed it
// (bar by bar: second_order_residual).
[[nodiscard]] FixedPointMeasure fixed_point_measure(const DofScale& scale,
                                                    const welv_solver::CscMatrix& k_e,
                                                    const welv_solver::CscMatrix& kg,
                                                    std::span<const double> f,
                                                    std::span<const double> u_prev,
                                                    std::span<const double> u,
                                                    std::span<const double> r);

// r := F - (K_e - KG) u over the free DOFs of the pipeline's structure, KG that of the geometric
// field `field` (assembly/geometric.hpp), computed bar by bar from each bar's deformation and
// summed in twice the precision (assembly/element_residual.hpp): exact to about eps of the bars'
// forces, where the product with the assembled tangent misses them by eps |K| |u| on a finely
// meshed member that moves almost rigidly. The P-Delta iterations correct their iterate by the
// tangent's solve of this residual, so that the answer keeps the digits it resolves, not those of
// one rounded solve.
// With the case's span loads `bar_loads` (those of `f`), a bar with released ends turns them as its
// whole operator and its loads leave them (assembly/element_residual.hpp).
void second_order_residual(const StaticPipeline& p,
                           std::span<const welv_elements::GeometricForces> field,
                           std::span<const double> f, std::span<const double> u,
                           std::vector<double>& r,
                           std::span<const welv_assembly::BarLoad> bar_loads = {});

// Whether the iterate has converged: its change within tol_du and its residual within
// max(tol_res, the rounding of the residual); or its residual within that bound and its change no
// smaller than the previous iterate's (`previous_rel_du`, infinity for the first), where the
// iteration has reached the noise of rounding: a stiff member turns the rounding of its
// deformation into a residual that the tangent's solve spreads over the rest of the structure,
// so that the changes wander above tol_du however long it runs and no iterate does better
// (until then each change is smaller than the last, on a finely meshed member too, whose
// residual sits at its rounding while the iterates still gain digits); or its change at the
// rounding level of the answer (kSettledCorrection, exactly 0 included), where the next iterate
// repeats the same solve and no iteration can lower the residual further. An iteration that
// diverges changes its answer; a tangent that stops being positive definite is refused before
// any iterate is judged.
[[nodiscard]] bool fixed_point_converged(const FixedPointMeasure& m, double previous_rel_du,
                                         double tol_du, double tol_res);

// Every stored entry of `matrix` as (row, column, value x sign), column by column and in stored
// order within a column.
[[nodiscard]] std::vector<welv_solver::Triplet> csc_triplets(const welv_solver::CscMatrix& matrix,
                                                             double sign);

// Writes -kg into the geometric run of a fixed pattern: `slots` holds one triplet per stored
// entry of `template_kg` in its stored order. Column by column, each template slot takes the
// negated value of kg's next entry when that entry has the slot's row, else -0.0. An entry of kg
// outside the template's pattern is an Analysis error (assembly SparseBuild "geometric pattern
// escaped the structural template (KG subset invariant violated)"). Both matrices list their
// rows in ascending order within a column.
[[nodiscard]] std::expected<void, SecondOrderError> write_kg_slots(
    const welv_solver::CscMatrix& template_kg, const welv_solver::CscMatrix& kg,
    std::span<welv_solver::Triplet> slots);

// Per bar, the local fixed-end vector of the span loads it carries in a case (0 for a bar
// without): what recovery subtracts from the bar's end forces.
[[nodiscard]] std::vector<welv_elements::Vec12> fixed_end_forces(
    std::span<const welv_assembly::BarKinematics> bars,
    std::span<const welv_assembly::BarLoad> bar_loads);

// The geometric field of the displacements `u_full` (6 per node, global axes): per bar, the
// forces (welv_elements::geometric_forces) of its end forces as recovery writes them, the local
// end forces of the beam at the displacements less its fixed-end vector `fixed_end`: the bar's N
// at both ends. Its links take the whole force at their ends: where the bars carry the field
// `carried` (the previous iterate's, in second order; empty for the linear state of a buckling
// analysis), the segment's geometric end forces under it are part of that force, as they are of
// the axial force of a stiff bar drawn in the link's place.
[[nodiscard]] welv_assembly::GeometricField geometric_field(
    std::span<const welv_assembly::BarKinematics> bars,
    std::span<const welv_elements::Vec12> fixed_end, std::span<const double> u_full,
    std::span<const welv_elements::GeometricForces> carried = {});

}  // namespace welv_analysis::nonlinear
