// Influence surfaces: one effect of the structure as a function of the plan position (x, y) of a
// unit force travelling over a deck modelled as a rectangular grid of nodes, and the placement
// of wheel sets on it.
//
// A surface is one influence line whose load nodes are all the grid nodes, its ordinates laid
// back on the grid. The grid is taken as the tensor product of its first row's X coordinates and
// its first column's Y coordinates, both read as non-decreasing and never checked; outside that
// rectangle the surface is 0. The surface is read-only after construction and its operations may
// run concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/influence/influence_line.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_analysis {

// One wheel of a set, at (dx, dy) from the set's reference point.
struct Wheel {
  double dx = 0.0;
  double dy = 0.0;
  double load = 0.0;
};

struct InfluenceSurface {
  std::vector<double> xs;      // X of the first row's nodes, one per column
  std::vector<double> ys;      // Y of each row's first node, one per row
  std::vector<double> values;  // row by row: values[k * xs.size() + j] at (xs[j], ys[k])

  // Bilinear ordinate at (x, y): 0 outside the rectangle or with an empty axis (a NaN coordinate
  // is not outside); on an axis of one line, or in a zero-width cell, the lower grid line.
  [[nodiscard]] double at(double x, double y) const;
  // The wheel set slid over the rectangle: its reference point takes (sx + 1)(sy + 1) positions,
  // sx = max(steps_x, 1) and sy = max(steps_y, 1), from where its foremost wheels touch the
  // first grid lines to where its rearmost wheels leave the last; (0, 0) for no wheel or an
  // empty axis. Positions are evaluated on the worker pool.
  [[nodiscard]] Extremes place_pattern_extreme(std::span<const Wheel> wheels, std::size_t steps_x,
                                               std::size_t steps_y) const;
  // The placement of the set and, with `both_directions`, of its mirror image in dx (for
  // vehicles that may travel either way): the larger maximum and the smaller minimum.
  [[nodiscard]] Extremes convoy_extreme(std::span<const Wheel> wheels, std::size_t steps_x,
                                        std::size_t steps_y, bool both_directions) const;
};

// The influence surface of `effect` over `grid` (rows of node ids: rows transverse, by ascending
// Y; columns longitudinal, by ascending X) for a unit nodal force along `load_comp`. An empty
// grid (or empty first row) and rows of unequal length are refused (Assembly, Unsupported)
// before any analysis; then a model with cables, as the line refuses it; then a row whose X is
// not strictly ascending, or rows whose first nodes' Y is not (Assembly, Unsupported); then the
// errors of the influence line over the grid flattened row by row, unchanged.
[[nodiscard]] std::expected<InfluenceSurface, AnalysisError> influence_surface(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::vector<std::int64_t>> grid, std::uint64_t load_comp);

}  // namespace welv_analysis
