// The shared inside of the two adjustment paths: the validated problem, the per-path
// operations the outer loop calls, and the outer loop itself.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/reglage/reglage.hpp"
#include "analysis/static/static_results.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::reglage {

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

// Maximum scaled violation over the targets (NaN terms skipped).
double max_violation(std::span<const CompiledTarget> targets, std::span<const double> values);
// A displacement, reaction or bar-force target read in one case result.
double measure_case(const CompiledTarget& t, const CaseResult& c);

std::expected<ReglageResults, ReglageError> run_outer_loop(const Problem& pb, PathOps& ops);

// The cable path on the model the caller has validated.
std::expected<ReglageResults, ReglageError> solve_cable_path(
    const welv_model::ValidatedModel& model, const Problem& pb);

}  // namespace welv_analysis::reglage
