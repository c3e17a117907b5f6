// The bodies of the Fascicule 61 functions declared in fascicule61_functions.hpp: the vehicle
// patterns and wheel sets as data, the coefficient tables and the small formulas of system A,
// the dynamic amplification and the Courbon distribution.
#include "py/fascicule61_functions.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "analysis/traffic_error.hpp"
#include "common/ascii.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"

namespace welv {

namespace f61 = welv_analysis::fascicule61;
using welv_analysis::traffic::BridgeClass;

BridgeClass bridge_class(std::uint8_t c) {
  if (c < 1 || c > 3) {
    bind::raise_value_error(fmt::format("bridge class must be 1, 2 or 3 (got {})", unsigned{c}));
  }
  return static_cast<BridgeClass>(c - 1);
}

namespace {

// `v`, or ValueError "{name} must be > 0 (got {})": a length or load where the formula needs a
// positive one (as the railway dynamic factors refuse theirs).
double positive(std::string_view name, double v) {
  if (!(std::isfinite(v) && v > 0.0)) {
    bind::raise_value_error(fmt::format("{} must be > 0 (got {})", name, welv_common::Num{v}));
  }
  return v;
}

std::size_t column(BridgeClass c) { return static_cast<std::size_t>(c); }

// Coefficient bc by number of loaded files (0 to 4, then 5 or more) and class.
using Cell = std::optional<double>;
constexpr Cell kNone = std::nullopt;
constexpr std::array<std::array<Cell, 3>, 6> kBc{{
    {kNone, kNone, kNone},
    {1.2, 1.0, 1.0},
    {1.1, 1.0, 0.8},
    {0.95, kNone, kNone},
    {0.8, kNone, kNone},
    {0.7, kNone, kNone},
}};

// Coefficient a1 of system A by number of loaded lanes (0 to 4, then 5 or more) and class; the
// empty cells are excluded by the class definitions.
constexpr std::array<std::array<Cell, 3>, 6> kA1{{
    {kNone, kNone, kNone},
    {1.0, 1.0, 0.9},
    {1.0, 0.9, 0.8},
    {0.9, kNone, kNone},
    {0.75, kNone, kNone},
    {0.7, kNone, kNone},
}};

// The reference lane width v0 of a2 = v0 / v, by class.
constexpr std::array<double, 3> kV0{3.5, 3.0, 2.75};

std::size_t table_row(std::uint64_t count) { return count < 5 ? count : 5; }

// The exceptional-convoy types built here rather than by the engine's convoy builders.
ConvoyPattern convoy_c2() {
  return {{{0.0, 7.0}, {2.75, 12.75}, {4.1, 12.75}}, {{6.825, 7.75, 87.5}}};
}
ConvoyPattern convoy_d2f1() { return {{}, {{0.0, 21.7, 245.0}}}; }

}  // namespace

ConvoyPattern mc80() { return {{}, {{0.0, 4.9, 72.0}}}; }
ConvoyPattern mc120() { return {{}, {{0.0, 6.1, 110.0}}}; }
ConvoyPattern me80() { return {{{0.0, 22.0}, {1.5, 22.0}}, {}}; }
ConvoyPattern me120() { return {{{0.0, 33.0}, {1.8, 33.0}}, {}}; }
ConvoyPattern bc_truck() { return {{{0.0, 6.0}, {4.5, 12.0}, {6.0, 12.0}}, {}}; }
ConvoyPattern br_wheel() { return {{{0.0, 10.0}}, {}}; }
ConvoyPattern bt_tandem() { return {{{0.0, 16.0}, {1.35, 16.0}}, {}}; }
ConvoyPattern convoi_d() { return {{}, {{0.0, 11.0, 140.0}, {19.0, 11.0, 140.0}}}; }
ConvoyPattern convoi_e() { return {{}, {{0.0, 15.0, 200.0}, {33.0, 15.0, 200.0}}}; }

ConvoyPattern bc_convoy(double front_axle_distance) {
  return f61::bc_convoy(bind::finite("front_axle_distance", front_axle_distance));
}

ConvoyPattern convoi_type(std::string_view name) {
  // Upper-cased with the dots removed; spaces and other separators stay and fail the match.
  std::string key;
  for (const char c : welv_common::ascii_upper(name)) {
    if (c != '.') key += c;
  }
  struct Type {
    std::string_view name;
    ConvoyPattern (*build)();
  };
  static constexpr std::array<Type, 7> kTypes{{
      {"C2", &convoy_c2},
      {"D2F1", &convoy_d2f1},
      {"D3F1", &f61::cv_d3f1},
      {"D3F2", &f61::cv_d3f2},
      {"E2F1", &f61::cv_e2f1},
      {"E3F1", &f61::cv_e3f1},
      {"E3F2", &f61::cv_e3f2},
  }};
  for (const Type& t : kTypes) {
    if (t.name == key) return t.build();
  }
  bind::raise_value_error(fmt::format(
      "unknown convoy-type '{}' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)", key));
}

WheelSet bc_truck_wheels() {
  return {{0.0, -1.0, 3.0}, {0.0, 1.0, 3.0}, {4.5, -1.0, 6.0},
          {4.5, 1.0, 6.0},  {6.0, -1.0, 6.0}, {6.0, 1.0, 6.0}};
}

WheelSet bt_tandem_wheels() {
  return {{0.0, -1.0, 8.0}, {0.0, 1.0, 8.0}, {1.35, -1.0, 8.0}, {1.35, 1.0, 8.0}};
}

std::optional<double> coef_bc(std::uint8_t c, std::uint64_t files) {
  return kBc[table_row(files)][column(bridge_class(c))];
}

std::optional<double> coef_bt(std::uint8_t c) {
  switch (bridge_class(c)) {
    case BridgeClass::Premiere:
      return 1.0;
    case BridgeClass::Deuxieme:
      return 0.9;
    case BridgeClass::Troisieme:
      break;
  }
  return std::nullopt;
}

double al_magnitude(double loaded_length) {
  return 36.0 / (positive("loaded_length", loaded_length) + 12.0) + 0.23;
}

double system_a_intensity(std::uint8_t c, std::uint64_t loaded_lanes, double loaded_length,
                          double lane_width) {
  const BridgeClass cls = bridge_class(c);
  positive("loaded_length", loaded_length);
  positive("lane_width", lane_width);
  const Cell a1 = kA1[table_row(loaded_lanes)][column(cls)];
  if (!a1) {
    using welv_analysis::traffic::TrafficError;
    bind::raise_value_error(to_string(TrafficError{TrafficError::NoA1Cell{cls, loaded_lanes}}));
  }
  const double a = 36.0 / (12.0 + loaded_length) + 0.23;
  // The floor of (400 - 0.2 l) kg/m²; a NaN never wins.
  const double u = welv_common::nan_max(*a1 * a, 0.4 - 0.0002 * loaded_length);
  const double a2 = lane_width > 0.0 ? kV0[column(cls)] / lane_width : 0.0;
  return u * a2;
}

double coef_majoration_dynamique(double span_l, double dead_g, double live_s) {
  positive("span_l", span_l);
  positive("dead_g", dead_g);
  bind::finite("live_s", live_s);
  const double live = live_s <= 0.0 ? 0.0 : 0.6 / (1.0 + 4.0 * dead_g / live_s);
  return 1.0 + 0.4 / (1.0 + 0.2 * span_l) + live;
}

double courbon_coefficient(std::vector<double> beam_x, double load_e, std::uint64_t beam_index) {
  const std::size_t n = beam_x.size();
  if (beam_index >= n) return 0.0;
  double sum = 0.0;
  for (const double x : beam_x) sum += x;
  const double mean = sum / static_cast<double>(n);
  double spread = 0.0;
  for (const double x : beam_x) spread += (x - mean) * (x - mean);
  const double share = 1.0 / static_cast<double>(n);
  if (!(spread > 0.0)) return share;
  return share + load_e * (beam_x[beam_index] - mean) / spread;
}

}  // namespace welv
