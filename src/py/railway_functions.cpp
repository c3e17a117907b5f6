// The bodies of the railway functions declared in railway_functions.hpp: each checks what the
// engine does not (the train index, the maintenance word) and calls the engine's load model.
#include "py/railway_functions.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "common/ascii.hpp"

namespace welv {

namespace rw = welv_analysis::railway;

namespace {

// The table row of train A`k`, k = 1..10.
std::uint8_t train_row(std::uint8_t k) {
  if (k < 1 || k > rw::kHslmA.size()) {
    bind::raise_value_error(
        fmt::format("HSLM-A universal train index must be 1..=10 (got {})", unsigned{k}));
  }
  return static_cast<std::uint8_t>(k - 1);
}

}  // namespace

void railway_err(const rw::RailwayError& e) { bind::raise_value_error(rw::to_string(e)); }

rw::TrackMaintenance track_maintenance(std::string_view text) {
  const std::string lowered = welv_common::ascii_lower(text);
  if (lowered == "careful") return rw::TrackMaintenance::Careful;
  if (lowered == "standard") return rw::TrackMaintenance::Standard;
  bind::raise_value_error(
      fmt::format("maintenance must be 'standard' or 'careful', got '{}'", lowered));
}

ConvoyPattern sw0(double alpha) { return railway_value(rw::sw0(alpha)); }

ConvoyPattern sw2() { return rw::sw2(); }

ConvoyPattern lm71_pattern(double alpha, double tail_length) {
  return railway_value(rw::lm71_pattern(alpha, tail_length));
}

ConvoyPattern unloaded_train(double length) { return railway_value(rw::unloaded_train(length)); }

double phi2(double l_phi) { return railway_value(rw::phi2(l_phi)); }

double phi3(double l_phi) { return railway_value(rw::phi3(l_phi)); }

double dynamic_factor(double l_phi, std::string_view maintenance) {
  // The word first: a bad word is reported even when the length is bad too.
  const rw::TrackMaintenance m = track_maintenance(maintenance);
  return railway_value(rw::dynamic_factor(m, l_phi));
}

ConvoyPattern hslm_a(std::uint8_t k) { return rw::hslm_a(train_row(k)); }

std::tuple<std::uint64_t, double, double, double> hslm_a_params(std::uint8_t k) {
  const rw::HslmATrain& t = rw::kHslmA[train_row(k)];
  // The table counts the two end coaches among the M coaches between the power cars.
  return {t.m - 2, t.coach, t.d, t.p};
}

std::tuple<std::uint64_t, double> hslm_b_nd(double span_l) {
  const rw::HslmB b = railway_value(rw::hslm_b_nd(span_l));
  return {b.n, b.d};
}

ConvoyPattern hslm_b(double span_l) { return railway_value(rw::hslm_b(span_l)); }

void hslm_resonance_sweep(std::vector<std::tuple<double, double>>,
                          std::vector<std::tuple<double, double, double>>, std::vector<double>) {
  railway_err(rw::RailwayError{rw::RailwayError::ModelFreeSweepRefused{"hslm_resonance_sweep"}});
}

}  // namespace welv
