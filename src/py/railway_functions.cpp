// The bodies of the railway functions declared in railway_functions.hpp: each checks what the
// engine does not (the train index, the maintenance word) and calls the engine's load model.
#include "py/railway_functions.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "common/ascii.hpp"

namespace welv {

namespace tr = welv_analysis::traffic;

namespace {

// The table row of train A`k`, k = 1..10.
std::uint8_t train_row(std::uint8_t k) {
  if (k < 1 || k > tr::kHslmA.size()) {
    bind::raise_value_error(
        fmt::format("HSLM-A universal train index must be 1..=10 (got {})", unsigned{k}));
  }
  return static_cast<std::uint8_t>(k - 1);
}

}  // namespace

void railway_err(const tr::RailwayError& e) { bind::raise_value_error(tr::to_string(e)); }

tr::TrackMaintenance track_maintenance(std::string_view text) {
  const std::string lowered = welv_common::ascii_lower(text);
  if (lowered == "careful") return tr::TrackMaintenance::Careful;
  if (lowered == "standard") return tr::TrackMaintenance::Standard;
  bind::raise_value_error(
      fmt::format("maintenance must be 'standard' or 'careful', got '{}'", lowered));
}

ConvoyPattern sw0(double alpha) { return railway_value(tr::sw0(alpha)); }

ConvoyPattern sw2() { return tr::sw2(); }

ConvoyPattern lm71_pattern(double alpha, double tail_length) {
  return railway_value(tr::lm71_pattern(alpha, tail_length));
}

ConvoyPattern unloaded_train(double length) { return railway_value(tr::unloaded_train(length)); }

double phi2(double l_phi) { return railway_value(tr::phi2(l_phi)); }

double phi3(double l_phi) { return railway_value(tr::phi3(l_phi)); }

double dynamic_factor(double l_phi, std::string_view maintenance) {
  // The word first: a bad word is reported even when the length is bad too.
  const tr::TrackMaintenance m = track_maintenance(maintenance);
  return railway_value(tr::dynamic_factor(m, l_phi));
}

ConvoyPattern hslm_a(std::uint8_t k) { return tr::hslm_a(train_row(k)); }

std::tuple<std::uint64_t, double, double, double> hslm_a_params(std::uint8_t k) {
  const tr::HslmATrain& t = tr::kHslmA[train_row(k)];
  // The table counts the two end coaches among the M coaches between the power cars.
  return {t.m - 2, t.coach, t.d, t.p};
}

std::tuple<std::uint64_t, double> hslm_b_nd(double span_l) {
  const tr::HslmB b = railway_value(tr::hslm_b_nd(span_l));
  return {b.n, b.d};
}

ConvoyPattern hslm_b(double span_l) { return railway_value(tr::hslm_b(span_l)); }

void hslm_resonance_sweep(std::vector<std::tuple<double, double>>,
                          std::vector<std::tuple<double, double, double>>, std::vector<double>) {
  railway_err(tr::RailwayError{tr::RailwayError::ModelFreeSweepRefused{"hslm_resonance_sweep"}});
}

}  // namespace welv
