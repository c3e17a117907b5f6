#include "analysis/traffic/fascicule61_tables.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/unit_range.hpp"

namespace welv_analysis::traffic {


namespace {

// A length or load where the formula needs a positive one (as the railway dynamic factors
// refuse theirs).
std::optional<TableError> not_positive(std::string_view name, double v) {
  if (std::isfinite(v) && v > 0.0) return std::nullopt;
  return TableError{fmt::format("{} must be > 0 (got {})", name, welv_common::Num{v})};
}

std::size_t column(BridgeClass c) { return static_cast<std::size_t>(c); }

// A(l) = 36/(l + 12) + 0.23 in t/m², for a loaded length l > 0.
double al_of(double loaded_length) { return 36.0 / (loaded_length + 12.0) + 0.23; }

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

std::expected<ConvoyPattern, TableError> convoy_type(std::string_view name) {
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
      {"C2", &cv_c2},
      {"D2F1", &convoy_d2f1},
      {"D3F1", &cv_d3f1},
      {"D3F2", &cv_d3f2},
      {"E2F1", &cv_e2f1},
      {"E3F1", &cv_e3f1},
      {"E3F2", &cv_e3f2},
  }};
  for (const Type& t : kTypes) {
    if (t.name == key) return t.build();
  }
  return std::unexpected(TableError{fmt::format(
      "unknown convoy-type '{}' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)", key)});
}

std::vector<Wheel> bc_truck_wheels() {
  return {{0.0, -1.0, 3.0}, {0.0, 1.0, 3.0}, {4.5, -1.0, 6.0},
          {4.5, 1.0, 6.0},  {6.0, -1.0, 6.0}, {6.0, 1.0, 6.0}};
}

std::vector<Wheel> bt_tandem_wheels() {
  return {{0.0, -1.0, 8.0}, {0.0, 1.0, 8.0}, {1.35, -1.0, 8.0}, {1.35, 1.0, 8.0}};
}

std::optional<double> coef_bc(BridgeClass c, std::uint64_t files) {
  return kBc[table_row(files)][column(c)];
}

std::optional<double> coef_bt(BridgeClass c) {
  switch (c) {
    case BridgeClass::Premiere:
      return 1.0;
    case BridgeClass::Deuxieme:
      return 0.9;
    case BridgeClass::Troisieme:
      break;
  }
  return std::nullopt;
}

std::expected<double, TableError> al_magnitude(double loaded_length) {
  if (auto e = not_positive("loaded_length", loaded_length)) return std::unexpected(*e);
  return al_of(loaded_length);
}

std::expected<double, TableError> system_a_intensity(BridgeClass c, std::uint64_t loaded_lanes,
                                                     double loaded_length, double lane_width) {
  if (auto e = not_positive("loaded_length", loaded_length)) return std::unexpected(*e);
  // A lane of a Fascicule 61 carriageway is narrower than 6 m, and one narrower than a metre
  // carries no vehicle (nor keeps the factor v0/v finite as the width nears 0); one in mm
  // (3500) would take the intensity down a thousand times.
  constexpr welv_common::UnitRange kLaneWidth{"lane_width", 1.0, 10.0, "m",
                                              "lane widths are in metres"};
  if (!kLaneWidth.holds(lane_width)) {
    return std::unexpected(TableError{welv_common::out_of_range_text(kLaneWidth, lane_width)});
  }
  const Cell a1 = kA1[table_row(loaded_lanes)][column(c)];
  if (!a1) {
    return std::unexpected(
        TableError{to_string(TrafficError{TrafficError::NoA1Cell{c, loaded_lanes}})});
  }
  // The floor of (400 - 0.2 l) kg/m²; a NaN never wins.
  const double u = welv_common::nan_max(*a1 * al_of(loaded_length), 0.4 - 0.0002 * loaded_length);
  const double a2 = kV0[column(c)] / lane_width;
  return u * a2;
}

std::expected<double, TableError> coef_majoration_dynamique(double span_l, double dead_g,
                                                            double live_s) {
  if (auto e = not_positive("span_l", span_l)) return std::unexpected(*e);
  if (auto e = not_positive("dead_g", dead_g)) return std::unexpected(*e);
  if (!std::isfinite(live_s)) {
    return std::unexpected(
        TableError{fmt::format("live_s must be finite (got {})", welv_common::Num{live_s})});
  }
  const double live = live_s <= 0.0 ? 0.0 : 0.6 / (1.0 + 4.0 * dead_g / live_s);
  return 1.0 + 0.4 / (1.0 + 0.2 * span_l) + live;
}

double courbon_coefficient(const std::vector<double>& beam_x, double load_e,
                           std::uint64_t beam_index) {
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

}  // namespace welv_analysis::traffic
