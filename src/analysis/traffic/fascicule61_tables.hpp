// The road loads of the French Fascicule 61 Titre II as data and small formulas (tonnes, metres,
// t/m²): the system B vehicles, the military vehicles, the exceptional convoys and convoy types,
// the wheel sets for influence surfaces, the coefficients bc, bt, a1 and a2 of system A, the
// dynamic amplification and the Courbon transverse distribution.
//
// The functions that take lengths or loads check them first, in the order of their arguments,
// and return the first refusal as one line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/influence/influence_surface.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/traffic_error.hpp"

namespace welv_analysis::traffic {

// The refusal of an argument, as one line naming it.
struct TableError {
  std::string message;

  [[nodiscard]] std::string_view text() const { return message; }
  bool operator==(const TableError&) const = default;
};

// Military vehicles Mc 80 and Mc 120 (one track), Me 80 and Me 120 (two axles).
[[nodiscard]] ConvoyPattern mc80();
[[nodiscard]] ConvoyPattern mc120();
[[nodiscard]] ConvoyPattern me80();
[[nodiscard]] ConvoyPattern me120();
// One Bc truck, the isolated Br wheel and the Bt tandem.
[[nodiscard]] ConvoyPattern bc_truck();
[[nodiscard]] ConvoyPattern br_wheel();
[[nodiscard]] ConvoyPattern bt_tandem();
// Exceptional convoys D and E: two blocks each.
[[nodiscard]] ConvoyPattern convoi_d();
[[nodiscard]] ConvoyPattern convoi_e();

// A special convoy type by name: C2, D2F1, D3F1, D3F2, E2F1, E3F1 or E3F2, ASCII
// case-insensitive with the dots dropped; another name is refused, the refusal quoting the name
// as read (upper-cased, without dots).
[[nodiscard]] std::expected<ConvoyPattern, TableError> convoy_type(std::string_view name);

// The wheels of one Bc truck and of the Bt tandem, 1 m each side of the axis.
[[nodiscard]] std::vector<Wheel> bc_truck_wheels();
[[nodiscard]] std::vector<Wheel> bt_tandem_wheels();

// The coefficient bc by class and number of loaded files (5 or more read as 5); none where the
// table has no value.
[[nodiscard]] std::optional<double> coef_bc(BridgeClass c, std::uint64_t files);
// The coefficient bt by class; none for the third class.
[[nodiscard]] std::optional<double> coef_bt(BridgeClass c);

// A(l) = 36/(l + 12) + 0.23 for a loaded length l finite and > 0.
[[nodiscard]] std::expected<double, TableError> al_magnitude(double loaded_length);

// max(a1·A(l), 0.4 − 0.0002·l)·a2, with a2 = v0/v. Checks the loaded length (finite and > 0),
// then the lane width (1 to 10 m), then that the a1 table has a cell for the class and lane
// count.
[[nodiscard]] std::expected<double, TableError> system_a_intensity(BridgeClass c,
                                                                   std::uint64_t loaded_lanes,
                                                                   double loaded_length,
                                                                   double lane_width);

// δ = 1 + 0.4/(1 + 0.2·L) + 0.6/(1 + 4·G/S), the last term 0 when S <= 0. Checks L and G finite
// and > 0, then S finite.
[[nodiscard]] std::expected<double, TableError> coef_majoration_dynamique(
    double span_l, double dead_g, double live_s);

// 1/n + e·(x_i − x̄)/Σ(x_j − x̄)² for beam i among beams at `beam_x`; 1/n when the beams do not
// spread, 0 for an index beyond the list.
[[nodiscard]] double courbon_coefficient(const std::vector<double>& beam_x, double load_e,
                                         std::uint64_t beam_index);

}  // namespace welv_analysis::traffic
