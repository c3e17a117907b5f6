#include "analysis/influence/influence_surface.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/influence/piecewise_linear.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis {

namespace {

// Wheel-set positions per parallel task, at least (a position costs two binary searches per
// wheel).
constexpr std::size_t kMinPositionsPerTask = 256;

// Where a coordinate falls on one axis: the lower grid line of its cell and the fraction across
// the cell.
struct AxisCell {
  bool outside = true;
  std::size_t lower = 0;
  double t = 0.0;
};

AxisCell locate(const std::vector<double>& axis, double v) {
  if (axis.empty() || v < axis.front() || v > axis.back()) return {};
  if (axis.size() == 1) return {false, 0, 0.0};
  const std::size_t p = count_below(axis, v);
  const std::size_t i = p == 0 ? 0 : p - 1;
  const double w = axis[i + 1] - axis[i];
  return {false, i, std::abs(w) < kSegmentEps ? 0.0 : (v - axis[i]) / w};
}

}  // namespace

double InfluenceSurface::at(double x, double y) const {
  const AxisCell cx = locate(xs, x);
  const AxisCell cy = locate(ys, y);
  if (cx.outside || cy.outside) return 0.0;
  const std::size_t cols = xs.size();
  // Upper neighbours are capped at the last line, so an axis of one line reads only that line.
  const std::size_t i = cx.lower, i1 = std::min(i + 1, cols - 1);
  const std::size_t k = cy.lower, k1 = std::min(k + 1, ys.size() - 1);
  auto o = [&](std::size_t col, std::size_t row) { return values[row * cols + col]; };
  const double tx = cx.t, ty = cy.t;
  return (o(i, k) * (1.0 - tx) + o(i1, k) * tx) * (1.0 - ty) +
         (o(i, k1) * (1.0 - tx) + o(i1, k1) * tx) * ty;
}

Extremes InfluenceSurface::place_pattern_extreme(std::span<const Wheel> wheels, std::size_t steps_x,
                                                 std::size_t steps_y) const {
  if (xs.empty() || wheels.empty() || ys.empty()) return {};
  double dxmin = 0.0, dxmax = 0.0, dymin = 0.0, dymax = 0.0;
  for (const Wheel& w : wheels) {
    dxmin = welv_common::nan_min(dxmin, w.dx);
    dxmax = welv_common::nan_max(dxmax, w.dx);
    dymin = welv_common::nan_min(dymin, w.dy);
    dymax = welv_common::nan_max(dymax, w.dy);
  }
  const std::size_t sx = std::max<std::size_t>(steps_x, 1);
  const std::size_t sy = std::max<std::size_t>(steps_y, 1);
  // From the foremost wheels on the first grid lines to the rearmost wheels on the last ones.
  const double x0 = xs.front() - dxmax;
  const double y0 = ys.front() - dymax;
  const double ex = (xs.back() - dxmin - x0) / static_cast<double>(sx);
  const double ey = (ys.back() - dymin - y0) / static_cast<double>(sy);
  // x-major order; tasks of at least kMinPositionsPerTask positions (the pool halves a range only
  // while it is longer than the grain, so a grain of 2m - 1 leaves pieces of m or more).
  auto effects = welv_common::parallel_map_stoppable(
      (sx + 1) * (sy + 1),
      [&](std::size_t p) {
        const double rx = static_cast<double>(p / (sy + 1)) * ex + x0;
        const double ry = static_cast<double>(p % (sy + 1)) * ey + y0;
        double sum = 0.0;
        for (const Wheel& w : wheels) sum += w.load * at(w.dx + rx, w.dy + ry);
        return sum;
      },
      2 * kMinPositionsPerTask - 1);
  return extremes_of(effects);
}

Extremes InfluenceSurface::convoy_extreme(std::span<const Wheel> wheels, std::size_t steps_x,
                                          std::size_t steps_y, bool both_directions) const {
  const Extremes one = place_pattern_extreme(wheels, steps_x, steps_y);
  if (!both_directions) return one;
  std::vector<Wheel> mirrored(wheels.begin(), wheels.end());
  for (Wheel& w : mirrored) w.dx = -w.dx;
  const Extremes other = place_pattern_extreme(mirrored, steps_x, steps_y);
  return {welv_common::nan_max(one.max, other.max), welv_common::nan_min(one.min, other.min)};
}

namespace {

using Plan = std::unordered_map<std::int64_t, std::pair<double, double>>;

std::optional<AnalysisError> grid_order_refusal(std::span<const std::vector<std::int64_t>> grid,
                                                const Plan& plan) {
  using welv_common::Num;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    const std::int64_t* prev = nullptr;
    for (const std::int64_t& id : grid[k]) {
      const auto it = plan.find(id);
      if (it == plan.end()) continue;
      if (prev != nullptr && !(it->second.first > plan.at(*prev).first)) {
        return unsupported(fmt::format(
            "influence_surface: node grid row {} must be strictly ascending in X: node {} (X = "
            "{}) follows node {} (X = {})",
            k, id, Num{it->second.first}, *prev, Num{plan.at(*prev).first}));
      }
      prev = &id;
    }
  }
  std::optional<std::size_t> prev_row;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    const auto it = plan.find(grid[k].front());
    if (it == plan.end()) continue;
    if (prev_row) {
      const double before = plan.at(grid[*prev_row].front()).second;
      if (!(it->second.second > before)) {
        return unsupported(fmt::format(
            "influence_surface: node grid rows must be strictly ascending in Y: row {} (Y = {}) "
            "follows row {} (Y = {})",
            k, Num{it->second.second}, *prev_row, Num{before}));
      }
    }
    prev_row = k;
  }
  return std::nullopt;
}

std::expected<InfluenceSurface, AnalysisError> influence_surface_now(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::vector<std::int64_t>> grid, std::uint64_t load_comp) {
  if (grid.empty() || grid.front().empty()) {
    return std::unexpected(unsupported("influence_surface: empty node grid"));
  }
  const std::size_t cols = grid.front().size();
  for (const auto& row : grid) {
    if (row.size() != cols) {
      return std::unexpected(unsupported("influence_surface: node grid must be rectangular"));
    }
  }
  Plan plan;
  plan.reserve(model.nodes.size());
  for (const welv_model::Node& n : model.nodes) plan[n.id] = {n.pos.x, n.pos.y};
  // Evaluation and placement read the grid as the strictly ascending axes xs (the first row's X)
  // and ys (the first column's Y): a reversed or transposed grid would be read as another surface,
  // and a repeated grid line is never read. Nodes the model lacks are left to validation, and a
  // model with cables to the line, which refuses it before anything else.
  if (model.cable_elements.empty()) {
    if (auto refused = grid_order_refusal(grid, plan)) return std::unexpected(std::move(*refused));
  }
  std::vector<std::int64_t> flat;
  flat.reserve(grid.size() * cols);
  for (const auto& row : grid) flat.insert(flat.end(), row.begin(), row.end());
  auto line = influence_line_any_order(model, effect, flat, load_comp);
  if (!line) return std::unexpected(std::move(line.error()));

  // A node listed twice keeps its last ordinate; both are equal.
  std::unordered_map<std::int64_t, double> ordinate;
  ordinate.reserve(flat.size());
  for (std::size_t j = 0; j < flat.size(); ++j) ordinate[flat[j]] = line->values[j];
  // The line's validation has seen every grid node: the fallbacks below are never taken.
  auto xy = [&](std::int64_t id) {
    const auto it = plan.find(id);
    return it == plan.end() ? std::pair<double, double>{0.0, 0.0} : it->second;
  };

  InfluenceSurface s;
  s.xs.reserve(cols);
  for (const std::int64_t id : grid.front()) s.xs.push_back(xy(id).first);
  s.ys.reserve(grid.size());
  for (const auto& row : grid) s.ys.push_back(xy(row.front()).second);
  s.values.reserve(flat.size());
  for (const std::int64_t id : flat) {
    const auto it = ordinate.find(id);
    s.values.push_back(it == ordinate.end() ? 0.0 : it->second);
  }
  return s;
}

}  // namespace

std::expected<InfluenceSurface, AnalysisError> influence_surface(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::vector<std::int64_t>> grid, std::uint64_t load_comp) {
  std::size_t cases = 0;
  for (const auto& row : grid) cases += row.size();
  const bool parallel = welv_common::worth_workers(model.nodes.size(), model.bars.size(), cases);
  return welv_common::run_with_workers(
      parallel, [&] { return influence_surface_now(model, effect, grid, load_comp); });
}

}  // namespace welv_analysis
