// The shared inside of the two adjustment paths: the pieces of a pass (compiled targets, problem
// rows, the rank test, multipliers, constraint texts), the validated problem, the per-path
// operations the outer loop calls, and the outer loop itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/reglage/reglage_records.hpp"
#include "analysis/static/static_results.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::reglage {

enum class ObservableKind : std::uint8_t { Displacement, Reaction, BarForce, CableTension };

struct CompiledTarget {
  bool equality = true;
  double value = 0.0;  // equality value, or the lower side of a range
  double upper = 0.0;
  ObservableKind kind = ObservableKind::Displacement;
  std::size_t slot = 0;       // full DOF, bar position or cable position
  std::size_t component = 0;  // bar force: 6·end + comp
};

// One equality target as the rank test sees it: its sensitivity row, the increment it asks of
// the unknowns (its value less the value the pass's linear model gives at zero unknowns: the
// right-hand side of its problem row) and its value, which sets the scale of the consistency
// test.
struct EqualityRow {
  std::size_t target = 0;
  std::vector<double> coeffs;
  double increment = 0.0;
  double value = 0.0;
};

// The linearised problem y ≈ v + S·(x − x0): equality and range rows of the targets in
// target order, then the finite bounds of the unknowns.
welv_optim::OptimProblem compile_problem(std::size_t n, std::span<const double> weights,
                                         std::span<const std::pair<double, double>> bounds,
                                         const std::vector<std::vector<double>>& s,
                                         std::span<const CompiledTarget> targets,
                                         std::span<const double> v, std::span<const double> x0);

// The rank test of the equality rows: dependent rows are refused as redundant or as
// contradicting, by the consistency of their increments along the null direction. Two targets on
// one observable with one value ask the same increment whatever the base state gives it; the
// values alone would call them consistent only when the base state is zero there.
std::expected<void, ReglageError> check_equality_structure(std::span<const EqualityRow> rows,
                                                           double svd_rank_tol);

// Net multipliers per target and per unknown bound (positive: upper side active).
std::pair<std::vector<double>, std::vector<double>> net_multipliers(
    const welv_optim::OptimProblem& problem, const welv_optim::OptimSolution& solution,
    std::size_t m, std::size_t n);

// "target 0 equality on Displacement { node: 3, dof: 2 }", ...
std::string describe(const welv_optim::ConstraintRef& ref, std::span<const RegTarget> targets,
                     std::span<const RegUnknownEntry> unknowns);

struct Resolved {
  bool is_case = true;
  std::size_t position = 0;  // load-case position, or cable position
  double base_l0 = 0.0;      // cable: the model's l0
};

struct Problem {
  std::span<const RegUnknownEntry> unknowns;
  std::span<const RegTarget> targets;
  ObjectiveNorm objective = ObjectiveNorm::L2;
  ReglageOptions options;
  std::vector<Resolved> resolved;
  std::vector<CompiledTarget> compiled;
  std::vector<double> weights;
  std::vector<std::pair<double, double>> bounds;
};

// What a path supplies to the outer loop.
struct PathOps {
  virtual ~PathOps() = default;
  // The sensitivity rows at the current unknowns x0 (one row of n values per target); the
  // cable path linearises the state of the last measurement.
  virtual std::expected<std::vector<std::vector<double>>, ReglageError> sensitivities(
      std::span<const double> x0) = 0;
  // The target values at x (predicted or measured); the cable path keeps the state.
  virtual std::expected<std::vector<double>, ReglageError> measure(std::span<const double> x) = 0;
  // Whether the predicted values are exact at every x (a model linear in the unknowns): the
  // passes then write their linear model about the first measurement, at zero unknowns.
  virtual bool exact_model() const { return false; }
  // The state of the last measurement (cable path), moved out.
  virtual std::optional<cables::CableStaticResults> take_state() { return std::nullopt; }
};

// Maximum violation over the targets, each over its scale (NaN terms skipped).
double max_violation(std::span<const CompiledTarget> targets, std::span<const double> values,
                     std::span<const double> scales);

// The unit each unknown's drift is measured in: 1 for a load-case amplitude, the cable's
// unstrained length in the model for a change of it. A change of units then changes no drift.
std::vector<double> unknown_units(const Problem& pb);
// A displacement, reaction or bar-force target read in one case result.
double measure_case(const CompiledTarget& t, const CaseResult& c);

std::expected<ReglageResults, ReglageError> run_outer_loop(const Problem& pb, PathOps& ops);

// The cable path on the model the caller has validated.
std::expected<ReglageResults, ReglageError> solve_cable_path(
    const welv_model::ValidatedModel& model, const Problem& pb);

}  // namespace welv_analysis::reglage
