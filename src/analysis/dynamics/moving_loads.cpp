/*
 * Turns a convoy of point loads and uniform blocks into nodal force rows for a time integration.
 * The public entry first judges the DOF and the model, then numbers the equations, lays the convoy
 * on its path once, and only then walks the steps. Everything that does not depend on time is
 * worked out in the laying, so each step only needs the reference position to fill its row. Rows
 * are independent of each other, and the first refusal ends the run without returning any of them.
 */
#include "analysis/dynamics/moving_loads.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/active_dof.hpp"
#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/model.hpp"

namespace welv_analysis::dynamics {

using welv_assembly::kDofsPerNode;
using namespace detail;

namespace {

using E = AnalysisError;

const char* const kConvoyHint =
    "moving loads about a converged solve_cable_static state are not available";

std::expected<void, E> check_moving_convoy_force_history(const welv_model::Model& model,
                                                         std::uint64_t comp) {
  // The range comes first because comp is later used as an offset within a node's block of DOFs,
  // where 6 would reach past the node's own six.
  if (comp >= 6) {
    return std::unexpected(unsupported(
        fmt::format("moving_convoy_force_history: comp {} must be a DOF in 0..5", comp)));
  }
  // A convoy along a DOF the model's kind lacks would load nothing: every row zero.
  if (auto ok = check_active_dof(fmt::format("moving_convoy_force_history comp={}", comp),
                                 model.option, comp);
      !ok) {
    return ok;
  }
  if (!model.cable_elements.empty()) {
    return std::unexpected(E{E::CableRegimeReject{"moving-convoy dynamic excitation",
                                                  kConvoyHint}});
  }
  return {};
}

}  // namespace

namespace detail {

std::expected<ConvoyOnPath, E> convoy_on_path(const Validated& v,
                                              std::span<const PathStation> path,
                                              const Convoy& convoy, std::uint64_t comp) {
  // The result keeps a reference to the convoy, not a copy, so the caller's convoy must outlive
  // it.
  ConvoyOnPath out{convoy, {}, {}, {}, {}};
  std::vector<double>& s = out.s;
  s.reserve(path.size());
  out.eq.reserve(path.size());
  for (const PathStation& st : path) {
    const auto pos = welv_model::lookup(v.vm.index.nodes, st.node);
    if (!pos) {
      return std::unexpected(
          unsupported(fmt::format("moving_convoy_force_history: missing node {}", st.node)));
    }
    // The ascending test further down would let an infinite last station through, and its halfway
    // point would then be infinite too. As the station is not stored yet, s.size() is its index in
    // the path.
    if (!std::isfinite(st.s)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: path station {} (node {}) has s = {}, must be finite",
          s.size(), st.node, welv_common::Num{st.s})));
    }
    s.push_back(st.s);
    out.eq.push_back(v.dofs.eq[kDofsPerNode * *pos + comp]);
  }
  for (std::size_t i = 0; i < convoy.axles.size(); ++i) {
    const auto [offset, p] = convoy.axles[i];
    if (!std::isfinite(offset) || !std::isfinite(p)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} (offset {}, load {}) must be finite", i,
          welv_common::Num{offset}, welv_common::Num{p})));
    }
  }
  // Only finiteness is judged here: a zero or negative length passes and is skipped when the loads
  // are added.
  for (std::size_t i = 0; i < convoy.segments.size(); ++i) {
    const Convoy::Segment& seg = convoy.segments[i];
    if (!std::isfinite(seg.start) || !std::isfinite(seg.length) || !std::isfinite(seg.total)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: segment {} (start {}, length {}, total {}) must be "
          "finite",
          i, welv_common::Num{seg.start}, welv_common::Num{seg.length},
          welv_common::Num{seg.total})));
    }
  }
  for (std::size_t c = 1; c < s.size(); ++c) {
    // Equal stations are refused too, since the lever rule divides by the distance between
    // neighbours. An empty path or a single station passes.
    if (!(s[c - 1] < s[c])) {
      return std::unexpected(unsupported(
          "moving_convoy_force_history: path stations must be strictly ascending in s"));
    }
  }
  const std::size_t ns = s.size();
  out.lo.resize(ns);
  out.hi.resize(ns);
  for (std::size_t c = 0; c < ns; ++c) {
    // The end stations have no outer half. Stations at 0, 2 and 6 get the extents 0 to 1, 1 to 4
    // and 4 to 6, which cover the path without gap or overlap.
    out.lo[c] = c == 0 ? s[0] : (s[c - 1] + s[c]) / 2.0;
    out.hi[c] = c + 1 == ns ? s[c] : (s[c] + s[c + 1]) / 2.0;
  }
  return out;
}

std::expected<void, E> add_convoy_loads(const ConvoyOnPath& on, std::uint64_t k, double r,
                                        std::span<double> row) {
  const std::vector<double>& s = on.s;
  const std::size_t ns = s.size();
  // A load on a blocked DOF has no equation and is dropped from the row.
  auto add = [&](std::size_t c, double value) {
    if (on.eq[c]) row[*on.eq[c]] += value;
  };
  // The test on ns keeps front() and back() from being called on an empty path.
  for (std::size_t i = 0; ns > 0 && i < on.convoy.axles.size(); ++i) {
    const auto [offset, p] = on.convoy.axles[i];
    const double x = r + offset;
    // A NaN must stop here: both comparisons of the off-path test would be false for it, the
    // search would return the first station, and that station would take the whole load. It arises
    // even at step 0 when speed * dt overflows, as zero times infinity is NaN.
    if (std::isnan(x)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} has no position at step {} (speed, dt, r0 or "
          "its offset is not a number)",
          i, k)));
    }
    // Without this an infinite position would merely count as off the path, and the overflow would
    // pass for an unloaded row.
    if (!std::isfinite(x)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} is at {} at step {}, must be finite (speed, "
          "dt or r0 too large)",
          i, welv_common::Num{x}, k)));
    }
    if (x < s.front() || x > s.back()) continue;
    // The first station at or past x; the binary search cannot leave the array.
    const std::size_t c =
        static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), x) - s.begin());
    if (c >= ns) continue;
    // An axle exactly on a station gives it the full load. The test on c also protects the read of
    // s[c - 1] below.
    if (c == 0 || x == s[c]) {
      add(c, p);
      continue;
    }
    // With stations at 0 and 4, an axle of 100 at x = 1 gives 75 to the first and 25 to the
    // second; the two shares add up to p.
    const double span = s[c] - s[c - 1];
    add(c - 1, p * (s[c] - x) / span);
    add(c, p * (x - s[c - 1]) / span);
  }
  for (const Convoy::Segment& seg : on.convoy.segments) {
    if (!(seg.length > 0.0)) continue;
    const double a = r + seg.start;
    const double b = r + seg.start + seg.length;
    // The total is spread evenly over the length. A block of total 60 and length 6 covering
    // stations 0, 2 and 6 exactly has q = 10 and gives them 10, 30 and 20.
    const double q = seg.total / seg.length;
    for (std::size_t c = 0; c < ns; ++c) {
      if (!(a <= s[c] && s[c] <= b)) continue;
      add(c, q * std::max(0.0, std::min(on.hi[c], b) - std::max(on.lo[c], a)));
    }
  }
  return {};
}

}  // namespace detail

namespace {

std::expected<ForceHistory, E> moving_convoy_force_history_on(
    const welv_model::ValidatedModel& vm, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  auto on = convoy_on_path(*v, path, convoy, comp);
  if (!on) return std::unexpected(std::move(on.error()));
  const std::uint64_t n = v->dofs.n_free;
  // The size is judged with saturating arithmetic before anything is allocated. The plain nsteps +
  // 1 and the loop's k <= nsteps further down need nsteps below the largest value of its type, or
  // the sum would wrap to zero and the loop would never end.
  if (auto ok = guard(0, sat_mul(sat_add(nsteps, 1), n), n); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_steps("moving_convoy_force_history", nsteps); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_history_memory("moving_convoy_force_history", nsteps + 1, n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  ForceHistory rows;
  rows.reserve(nsteps + 1);
  const double step = speed * dt;
  for (std::uint64_t k = 0; k <= nsteps; ++k) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    // Each row starts from zeros because add_convoy_loads accumulates into it.
    std::vector<double> row(n, 0.0);
    // The position is computed afresh from k rather than summed step by step, so rounding does not
    // build up over a long run. With r0 = -10, speed 20 and dt 0.1, the reference reaches 0 at row
    // 5.
    if (auto ok = add_convoy_loads(*on, k, r0 + static_cast<double>(k) * step, row); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_moving_convoy_force_arguments(const welv_model::Model& model,
                                                           std::uint64_t comp) {
  return check_moving_convoy_force_history(model, comp);
}

std::expected<ForceHistory, E> moving_convoy_force_history(
    const welv_model::ValidatedModel& model, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy) {
  // The check is the one check_moving_convoy_force_arguments makes, so both refuse the same
  // arguments with the same error.
  return on_validated(
      model, [&](const welv_model::Model& m) { return check_moving_convoy_force_history(m, comp); },
      [&](const welv_model::ValidatedModel& vm) {
        return moving_convoy_force_history_on(vm, path, convoy, comp, speed, r0, dt, nsteps,
                                              copy);
      });
}

}  // namespace welv_analysis::dynamics
