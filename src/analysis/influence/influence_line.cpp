#include "analysis/influence/influence_line.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/active_dof.hpp"
#include "analysis/base/analysis_error.hpp"
#include "analysis/influence/influence_sweep.hpp"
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

constexpr double kInf = std::numeric_limits<double>::infinity();

// Moving-load positions per parallel task, at least: a position costs a few binary searches, so
// smaller tasks would cost more to schedule than to run.
constexpr std::size_t kMinPositionsPerTask = 512;

// Adds to `a` the trapezoid of width w between ordinates c and e, split by sign: a segment whose
// ordinates change sign is cut at its zero crossing, at g = c / (c - e) x w from its left end.
// A segment with both ordinates 0 adds 0 to the positive side; NaN ordinates reach both sides.
void add_signed_segment(double w, double c, double e, SignedAreas& a) {
  if (c >= 0.0 && e >= 0.0) {
    a.positive += w * (c + e) / 2.0;
  } else if (c <= 0.0 && e <= 0.0) {
    a.negative += w * (c + e) / 2.0;
  } else {
    const double g = c / (c - e) * w;
    if (c > 0.0) {
      a.positive += g * c / 2.0;
      a.negative += (w - g) * e / 2.0;
    } else {
      a.negative += g * c / 2.0;
      a.positive += (w - g) * e / 2.0;
    }
  }
}

}  // namespace

double InfluenceLine::il_at(double xq) const {
  const std::size_t n = x.size();
  if (n == 0) return 0.0;
  if (xq < x.front() || xq > x.back()) return 0.0;
  if (n == 1) return values[0];
  const std::size_t p = count_below(x, xq);
  const std::size_t i = p == 0 ? 0 : p - 1;
  const double d = x[i + 1] - x[i];
  // A zero-length segment is a jump: its left ordinate is the one listed first.
  if (std::abs(d) < kSegmentEps) return values[i];
  const double t = (xq - x[i]) / d;
  return t * values[i + 1] + (1.0 - t) * values[i];
}

SignedAreas InfluenceLine::signed_integrals() const {
  SignedAreas a;
  for (std::size_t i = 1; i < x.size(); ++i) {
    add_signed_segment(x[i] - x[i - 1], values[i - 1], values[i], a);
  }
  return a;
}

SignedAreas InfluenceLine::signed_integrals_excluding(double lo, double hi) const {
  SignedAreas a;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double c = x[i - 1], e = x[i];
    const double f = values[i - 1], l = values[i];
    // fmin / fmax drop a NaN bound: the piece on that side then spans the whole segment.
    const double g = std::fmin(e, lo);
    const double h = std::fmax(c, hi);
    const bool left = c < g;
    const bool right = e > h;
    if (std::abs(e - c) < kSegmentEps) {
      // A zero-length segment: each piece takes the left ordinate at both its ends (a NaN
      // ordinate adds to neither side).
      auto add_flat = [&](double length) {
        if (f >= 0.0) {
          a.positive += length * f;
        } else if (f <= 0.0) {
          a.negative += length * f;
        }
      };
      if (left) add_flat(g - c);
      if (right) add_flat(e - h);
      continue;
    }
    auto value = [&](double t) { return f + (l - f) * (t - c) / (e - c); };
    if (left) add_signed_segment(g - c, f, value(g), a);
    if (right) add_signed_segment(e - h, value(h), l, a);
  }
  return a;
}

Extremes extremes_of(std::span<const double> values) {
  Extremes out{-kInf, kInf};
  for (const double v : values) {
    out.max = welv_common::nan_max(out.max, v);
    out.min = welv_common::nan_min(out.min, v);
  }
  return out;
}

Extremes InfluenceLine::moving_load_extreme(std::span<const Axle> axles, std::size_t steps) const {
  if (axles.empty() || x.empty()) return {};
  double omax = 0.0, omin = 0.0;
  for (const Axle& a : axles) {
    omax = welv_common::nan_max(omax, a.offset);
    omin = welv_common::nan_min(omin, a.offset);
  }
  const std::size_t s = std::max<std::size_t>(steps, 1);
  // The group enters with its foremost axle on x[0] and leaves with its rearmost on x[last].
  const double r0 = x.front() - omax;
  const double d = (x.back() - omin - r0) / static_cast<double>(s);
  // Tasks of at least kMinPositionsPerTask positions: the pool halves a range only while it is
  // longer than the grain, so a grain of 2m - 1 leaves pieces of m or more.
  auto effects = welv_common::parallel_map_stoppable(
      s + 1,
      [&](std::size_t k) {
        const double r = static_cast<double>(k) * d + r0;
        double sum = 0.0;
        for (const Axle& a : axles) sum += a.load * il_at(a.offset + r);
        return sum;
      },
      2 * kMinPositionsPerTask - 1);
  return extremes_of(effects);
}

IlPrefix::IlPrefix(const InfluenceLine& of) : line(of) {
  const std::vector<double>& x = of.x;
  const std::vector<double>& v = of.values;
  if (x.empty()) return;
  signed_area.reserve(x.size());
  positive.reserve(x.size());
  negative.reserve(x.size());
  signed_area.push_back(0.0);
  positive.push_back(0.0);
  negative.push_back(0.0);
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double w = x[i] - x[i - 1];
    SignedAreas seg;
    add_signed_segment(w, v[i - 1], v[i], seg);
    signed_area.push_back(signed_area.back() + w * (v[i - 1] + v[i]) / 2.0);
    positive.push_back(positive.back() + seg.positive);
    negative.push_back(negative.back() + seg.negative);
  }
}

PrefixValues IlPrefix::prefix_at(double xq) const {
  const std::vector<double>& x = line.x;
  const std::vector<double>& v = line.values;
  if (x.empty() || xq <= x.front()) return {};
  if (xq >= x.back()) return {signed_area.back(), positive.back(), negative.back()};
  const std::size_t p = count_below(x, xq);
  const std::size_t i = p == 0 ? 0 : p - 1;
  const double f = v[i];
  const double u = xq - x[i];
  const double d = x[i + 1] - x[i];
  const double g = std::abs(d) < kSegmentEps ? f : (v[i + 1] - f) * u / d + f;
  SignedAreas part;
  add_signed_segment(u, f, g, part);
  return {signed_area[i] + (f + g) * u / 2.0, positive[i] + part.positive,
          negative[i] + part.negative};
}

SignedAreas IlPrefix::signed_integrals_excluding(double a, double b) const {
  if (line.x.empty()) return {};
  SignedAreas out{positive.back(), negative.back()};
  // Written so that NaN bounds take the excluding branch.
  if (!(a >= b)) {
    const PrefixValues pa = prefix_at(a);
    const PrefixValues pb = prefix_at(b);
    out.positive -= pb.positive - pa.positive;
    out.negative -= pb.negative - pa.negative;
  }
  return out;
}

namespace {

std::expected<InfluenceLine, AnalysisError> influence_line_now(const welv_model::Model& model,
                                                           const IlEffect& effect,
                                                           std::span<const std::int64_t> load_nodes,
                                                           std::uint64_t load_comp,
                                                           bool ascending,
                                                           const welv_solver::CscMatrix* saved) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the influence-line/moving-load unit sweep",
        "influence lines about a converged solve_cable_static state come from "
        "cable_influence_about"}});
  }
  if (load_comp > 5) {
    return std::unexpected(unsupported(fmt::format(
        "influence_line load_comp={} must be a direction in 0..5 (dx, dy, dz, rx, ry, rz)",
        load_comp)));
  }
  if (auto ok = check_active_dof(fmt::format("influence_line load_comp={}", load_comp),
                                 model.option, load_comp);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // X from the caller's model; validation of the working copy sees every load node.
  std::unordered_map<std::int64_t, double> x_of;
  x_of.reserve(model.nodes.size());
  for (const welv_model::Node& n : model.nodes) x_of[n.id] = n.pos.x;
  if (ascending) {
    // Pairs with a node the model lacks are left to validation, which names it.
    const std::int64_t* prev = nullptr;
    for (const std::int64_t& id : load_nodes) {
      if (!x_of.contains(id)) continue;
      if (prev != nullptr && x_of[id] < x_of[*prev]) {
        return std::unexpected(unsupported(fmt::format(
            "influence_line load nodes must be listed by ascending X: node {} (X = {}) "
            "follows node {} (X = {})",
            id, welv_common::Num{x_of[id]}, *prev, welv_common::Num{x_of[*prev]})));
      }
      prev = &id;
    }
  }
  auto values = unit_load_ordinates(model, effect, load_nodes, load_comp, 0, saved);
  if (!values) return std::unexpected(std::move(values.error()));

  InfluenceLine line;
  line.load_nodes.assign(load_nodes.begin(), load_nodes.end());
  line.x.reserve(load_nodes.size());
  for (const std::int64_t id : load_nodes) {
    const auto it = x_of.find(id);
    line.x.push_back(it == x_of.end() ? 0.0 : it->second);
  }
  line.values = std::move(*values);
  return line;
}

}  // namespace

std::expected<InfluenceLine, AnalysisError> influence_line(const welv_model::Model& model,
                                                           const IlEffect& effect,
                                                           std::span<const std::int64_t> load_nodes,
                                                           std::uint64_t load_comp) {
  const bool parallel = welv_common::worth_workers(model.nodes.size(), model.bars.size(), load_nodes.size());
  return welv_common::run_with_workers(
      parallel,
      [&] { return influence_line_now(model, effect, load_nodes, load_comp, true, nullptr); });
}

std::expected<InfluenceLine, AnalysisError> influence_line_any_order(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp) {
  return influence_line_now(model, effect, load_nodes, load_comp, false, nullptr);
}

std::expected<InfluenceLine, AnalysisError> influence_line_on_operator(
    const welv_model::Model& model, const welv_solver::CscMatrix& saved, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp) {
  const bool parallel =
      welv_common::worth_workers(model.nodes.size(), model.bars.size(), load_nodes.size());
  return welv_common::run_with_workers(
      parallel,
      [&] { return influence_line_now(model, effect, load_nodes, load_comp, true, &saved); });
}

}  // namespace welv_analysis
