// The bodies of the Fascicule 61 functions declared in fascicule61_functions.hpp: each converts
// its arguments (the bridge class first), forwards to the engine's tables and formulas, and
// raises a refusal as ValueError.
#include "py/fascicule61_functions.hpp"

#include <fmt/format.h>

#include "analysis/traffic/fascicule61_tables.hpp"
#include "py/errors.hpp"

namespace welv {

namespace tr = welv_analysis::traffic;
using welv_analysis::traffic::BridgeClass;

// Turns the caller's class number, 1 to 3, into the engine's enumeration; the functions below that
// take a class go through it, so they share one range check and one error text.
BridgeClass bridge_class(std::uint8_t c) {
  if (c < 1 || c > 3) {
    bind::raise_value_error(fmt::format("bridge class must be 1, 2 or 3 (got {})", unsigned{c}));
  }
  // The enumeration is taken to count from 0 in class order: 1 becomes value 0 and 3 becomes value
  // 2. The check above must come first, since 0 would give -1.
  return static_cast<BridgeClass>(c - 1);
}

namespace {

// Flattens engine wheels into entries built from dx, dy and load in that order, keeping the wheel
// order; an empty list gives an empty set.
WheelSet wheel_set(const std::vector<welv_analysis::Wheel>& wheels) {
  WheelSet out;
  out.reserve(wheels.size());
  for (const welv_analysis::Wheel& w : wheels) out.emplace_back(w.dx, w.dy, w.load);
  return out;
}

}  // namespace

ConvoyPattern mc80() { return tr::mc80(); }
ConvoyPattern mc120() { return tr::mc120(); }
ConvoyPattern me80() { return tr::me80(); }
ConvoyPattern me120() { return tr::me120(); }
ConvoyPattern bc_truck() { return tr::bc_truck(); }
ConvoyPattern br_wheel() { return tr::br_wheel(); }
ConvoyPattern bt_tandem() { return tr::bt_tandem(); }
ConvoyPattern convoi_d() { return tr::convoi_d(); }
ConvoyPattern convoi_e() { return tr::convoi_e(); }

// NaN and infinities raise ValueError here, before the pattern is built.
ConvoyPattern bc_convoy(double front_axle_distance) {
  return tr::bc_convoy(bind::finite("front_axle_distance", front_axle_distance));
}

ConvoyPattern convoi_type(std::string_view name) { return bind::unwrap(tr::convoy_type(name)); }

WheelSet bc_truck_wheels() { return wheel_set(tr::bc_truck_wheels()); }

WheelSet bt_tandem_wheels() { return wheel_set(tr::bt_tandem_wheels()); }

// An empty optional goes back to the caller as an answer, not as an error.
std::optional<double> coef_bc(std::uint8_t c, std::uint64_t files) {
  return tr::coef_bc(bridge_class(c), files);
}

std::optional<double> coef_bt(std::uint8_t c) { return tr::coef_bt(bridge_class(c)); }

double al_magnitude(double loaded_length) {
  return bind::unwrap(tr::al_magnitude(loaded_length));
}

double system_a_intensity(std::uint8_t c, std::uint64_t loaded_lanes, double loaded_length,
                          double lane_width) {
  // Converted before the engine call, so a bad class is reported ahead of any refusal of the lanes
  // or lengths.
  const BridgeClass cls = bridge_class(c);
  return bind::unwrap(tr::system_a_intensity(cls, loaded_lanes, loaded_length, lane_width));
}

double coef_majoration_dynamique(double span_l, double dead_g, double live_s) {
  return bind::unwrap(tr::coef_majoration_dynamique(span_l, dead_g, live_s));
}

double courbon_coefficient(std::vector<double> beam_x, double load_e, std::uint64_t beam_index) {
  return tr::courbon_coefficient(beam_x, load_e, beam_index);
}

}  // namespace welv
