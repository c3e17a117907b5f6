// Moving loads: a convoy of axles and uniform blocks running along a path of nodes at constant
// speed, as the force history of a time integration (one row per step, on the free DOFs) and, laid
// on its path once, as the load of any position of its reference for the HSLM sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/dynamics/step_scheme.hpp"
#include "model/geometry.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::dynamics {

// Moving-load pattern: axles (offset, load) and uniform blocks (start, length, total).
struct Convoy {
  std::vector<std::pair<double, double>> axles;
  struct Segment {
    double start = 0.0;
    double length = 0.0;
    double total = 0.0;
  };
  std::vector<Segment> segments;
};

struct PathStation {
  welv_model::Id node = 0;
  double s = 0.0;
};

// What the history judges before the model (see check_time_integration_arguments): `comp` a
// DOF in 0..5 that the model's kind carries (check_active_dof), a model without cable elements.
[[nodiscard]] std::expected<void, AnalysisError> check_moving_convoy_force_arguments(
    const welv_model::Model& model, std::uint64_t comp);
// nsteps + 1 rows, the convoy's reference at r0 + speed dt k at row k; refused before a row is
// made when its rows, with `copy` of them, would take more memory than the system could give.
[[nodiscard]] std::expected<ForceHistory, AnalysisError> moving_convoy_force_history(
    const welv_model::ValidatedModel& model, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy = {});

namespace detail {

// A convoy laid on a path, ready to give the load of any position of its reference: the
// stations' arc lengths, their equations along `comp` (none where blocked) and the extent
// [lo, hi) of path each station gathers a uniform load from (halfway to its neighbours).
struct ConvoyOnPath {
  const Convoy& convoy;
  std::vector<double> s;
  std::vector<std::optional<std::size_t>> eq;
  std::vector<double> lo;
  std::vector<double> hi;
};

// Refuses a station of an unknown node or of a coordinate that is not finite, an axle or a
// segment that is not finite, and stations that do not ascend.
[[nodiscard]] std::expected<ConvoyOnPath, AnalysisError> convoy_on_path(
    const Validated& v, std::span<const PathStation> path, const Convoy& convoy,
    std::uint64_t comp);

// Adds the convoy's loads at step k, its reference at r, to `row` (free-DOF values, zero on
// entry): an axle between two stations is shared by the lever rule, a segment's uniform load
// gathered by each station from its extent. Axles off the path load nothing. Refuses an axle
// whose position is not finite (the reference r is).
[[nodiscard]] std::expected<void, AnalysisError> add_convoy_loads(const ConvoyOnPath& on,
                                                                  std::uint64_t k, double r,
                                                                  std::span<double> row);

}  // namespace detail

}  // namespace welv_analysis::dynamics
