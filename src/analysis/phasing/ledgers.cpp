/*
 * Mixes a final state with the three origin ledgers under new weights, and builds the texts that
 * explain why such a mix is refused. The weighted call runs its checks first and then works on a
 * copy of the final state, so neither the ledgers nor the caller's state change. The note builders
 * only return strings; a text takes effect once write_note stores it, after which the weighted
 * call returns it inside its error.
 */
#include "analysis/phasing/ledgers.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/base/analysis_error.hpp"
#include "common/number_text.hpp"

namespace welv_analysis::phasing {

namespace {

using welv_common::message_number;

// Compares element counts only and returns the first mismatch, under a path such as
// "weighted.s_po.reactions". The mixing loops index all three ledgers by positions of the final
// state, so they rely on this check having passed.
std::expected<void, AnalysisError> check_shape(const CaseResult& ledger, std::string_view label,
                                               const CaseResult& final_state) {
  const std::pair<std::string_view, std::pair<std::size_t, std::size_t>> fields[] = {
      {"u_full", {ledger.u_full.size(), final_state.u_full.size()}},
      {"reactions", {ledger.reactions.size(), final_state.reactions.size()}},
      {"bar_forces", {ledger.bar_forces.size(), final_state.bar_forces.size()}},
  };
  for (const auto& [name, lengths] : fields) {
    if (lengths.first != lengths.second) {
      return std::unexpected(AnalysisError{AnalysisError::SnapshotFieldLength{
          fmt::format("weighted.{}.{}", label, name), lengths.first, lengths.second}});
    }
  }
  return {};
}

}  // namespace

std::expected<CaseResult, AnalysisError> PrestressLedgers::weighted(const CaseResult& final_state,
                                                                    double w_g, double w_po,
                                                                    double w_dp) const {
  const std::pair<const char*, double> weights[] = {{"w_g", w_g}, {"w_po", w_po}, {"w_dp", w_dp}};
  for (const auto& [name, w] : weights) {
    // One NaN or infinite weight would spread through the sums into the mixed values, so it is
    // stopped here under its own name.
    if (!std::isfinite(w)) {
      return std::unexpected(AnalysisError{AnalysisError::NonFiniteWeight{name, w}});
    }
  }
  if (invalidated_by) {
    return std::unexpected(AnalysisError{AnalysisError::LedgersInvalidated{*invalidated_by}});
  }
  for (const auto& [ledger, label] : {std::pair<const CaseResult*, std::string_view>{&s_g, "s_g"},
                                      {&s_po, "s_po"},
                                      {&s_dp, "s_dp"}}) {
    if (auto ok = check_shape(*ledger, label, final_state); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // The final state already contains each ledger once, so only the excess over 1 is applied. With
  // w_po = 0.9, b is -0.1 and a tenth of the prestress share is taken away; a weight of 1 gives a
  // factor of 0.
  const double a = w_g - 1.0;
  const double b = w_po - 1.0;
  const double c = w_dp - 1.0;
  // The parentheses fix the order of the additions, which decides the rounding of the last digits.
  // With f = 10, g = 4 and w_g = 1.5, the other weights being 1, the result is 10 + 0.5 * 4 = 12.
  const auto mix = [&](double f, double g, double po, double dp) {
    return ((f + a * g) + b * po) + c * dp;
  };
  // Whatever is not mixed below, such as bar ids and lengths, comes from this copy. Each entry is
  // read as the final state's value and then overwritten once.
  CaseResult out = final_state;
  {
    const std::vector<double>& g = s_g.u_full;
    const std::vector<double>& po = s_po.u_full;
    const std::vector<double>& dp = s_dp.u_full;
    std::vector<double>& u = out.u_full.mutate();
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = mix(u[i], g[i], po[i], dp[i]);
  }
  {
    const std::vector<double>& g = s_g.reactions;
    const std::vector<double>& po = s_po.reactions;
    const std::vector<double>& dp = s_dp.reactions;
    std::vector<double>& r = out.reactions.mutate();
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = mix(r[i], g[i], po[i], dp[i]);
  }
  {
    const std::vector<BarForces>& g = s_g.bar_forces;
    const std::vector<BarForces>& po = s_po.bar_forces;
    const std::vector<BarForces>& dp = s_dp.bar_forces;
    std::vector<BarForces>& bars = out.bar_forces.mutate();
    // Bars are paired by position, not by id, so the ledgers must list their bars in the same
    // order as the final state.
    for (std::size_t k = 0; k < bars.size(); ++k) {
      for (std::size_t j = 0; j < 12; ++j) {
        bars[k].f_local[j] =
            mix(bars[k].f_local[j], g[k].f_local[j], po[k].f_local[j], dp[k].f_local[j]);
        bars[k].d_local[j] =
            mix(bars[k].d_local[j], g[k].d_local[j], po[k].d_local[j], dp[k].d_local[j]);
      }
    }
  }
  return out;
}

void write_note(PrestressLedgers& ledgers, std::string note) {
  if (!ledgers.invalidated_by) ledgers.invalidated_by = std::move(note);
}

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
constexpr std::string_view kGnlTail =
    " regime at date {} (ledger weighting is a superposition construct — linear-regime "
    "timelines only; the raw ledgers stay readable and their sum still reproduces the master "
    "state)";

// The format string is joined at run time, hence fmt::runtime: the "{}" after the head takes the
// regime and the one in the tail takes the date. A head must not contain braces, since they would
// be read as placeholders.
std::string gnl_note(std::string_view head, std::string_view regime, double date) {
  return fmt::format(fmt::runtime(std::string(head) + "{}" + std::string(kGnlTail)), regime,
                     message_number(date));
}

}  // namespace

std::string charg_gnl_note(std::string_view regime, double date) {
  return gnl_note("Charg solved under the ", regime, date);
}

std::string date_creep_gnl_note(std::string_view regime, double date) {
  return gnl_note("Date creep solved under the ", regime, date);
}

// The ids appear in the order given, separated by commas: bars 3 and 7 read "[3, 7]".
std::string deactivate_note(const std::vector<std::int64_t>& bars, double date) {
  return fmt::format(
      "Deactivate of force-carrying bars [{}] at date {} (bar removal releases a mixed-origin "
      "locked-in state in one un-decomposable increment)",
      fmt::join(bars, ", "), message_number(date));
}

std::string jack_note(std::string_view what, std::int64_t node, double date) {
  return fmt::format(
      "{} on support node {} at date {} (the jack magnitude is derived from the accumulated "
      "state, whose prestress share at that DOF is non-zero — the increment is "
      "un-decomposable by origin)",
      what, node, message_number(date));
}

std::string replace_support_note(std::int64_t node, double date) {
  return fmt::format(
      "ReplaceSupport on node {} at date {} (the released reaction carries a non-zero prestress "
      "share — its spring-back is one un-decomposable mixed-origin increment)",
      node, message_number(date));
}

std::string tension_target_note(double date) {
  return fmt::format(
      "TensionCables (tension-target order) at date {} (the L0 resolution reads anchor "
      "displacements whose prestress share is non-zero — the increment is un-decomposable by "
      "origin)",
      message_number(date));
}

}  // namespace welv_analysis::phasing
