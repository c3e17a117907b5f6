// The bodies of the EN road helper functions declared in road_functions.hpp.
#include "py/road_functions.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "analysis/traffic/traffic.hpp"
#include "common/ascii.hpp"

namespace welv {

namespace tr = welv_analysis::traffic;

tr::SpecialVehicle special_vehicle(std::string_view text) {
  std::string key;
  for (const char c : welv_common::ascii_upper(text)) {
    // Only these three characters are dropped, so " vs_48 Grue" becomes VS48GRUE and matches,
    // while a hyphen stays in the key and "VS-48" is refused.
    if (c != ' ' && c != '.' && c != '_') key += c;
  }
  struct Name {
    std::string_view name;
    tr::SpecialVehicle vehicle;
  };
  // Names must be written here as the loop above leaves them, in upper case without spaces, full
  // stops or underscores, or they can never match. Keep the array size equal to the number of
  // entries: a larger size would compile and leave entries with an empty name, which blank input
  // would then match.
  static constexpr std::array<Name, 11> kNames{{
      {"C1", tr::SpecialVehicle::C1},
      {"C2", tr::SpecialVehicle::C2},
      {"D2F1", tr::SpecialVehicle::D2F1},
      {"D3F1", tr::SpecialVehicle::D3F1},
      {"D3F2", tr::SpecialVehicle::D3F2},
      {"E2F1", tr::SpecialVehicle::E2F1},
      {"E3F1", tr::SpecialVehicle::E3F1},
      {"E3F2", tr::SpecialVehicle::E3F2},
      {"VS48", tr::SpecialVehicle::VS_48_GRUE},
      {"GRUE48", tr::SpecialVehicle::VS_48_GRUE},
      {"VS48GRUE", tr::SpecialVehicle::VS_48_GRUE},
  }};
  for (const Name& n : kNames) {
    if (n.name == key) return n.vehicle;
  }
  bind::raise_value_error(fmt::format(
      "unknown LM3 special vehicle '{}'; expected one of "
      "C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE (the vehicle is required - no default)",
      key));
}

std::tuple<double, double, double> psi_frequent() {
  constexpr double kPsiLm2 = 0.75;
  return {tr::kPsiUdl, tr::kPsiTandem, kPsiLm2};
}

std::tuple<std::uint64_t, double, double> en_notional_lanes(double roulable_width) {
  // A refused width comes back as an error, which unwrap raises in Python. For 7.5 m the result is
  // two lanes of 3 m with 1.5 m left over.
  const tr::EnNotionalLanes lanes = bind::unwrap(tr::en_notional_lanes(roulable_width));
  return {lanes.count, lanes.lane_width, lanes.residual_width};
}

std::tuple<std::vector<std::tuple<double, double>>, std::vector<std::tuple<double, double, double>>,
           double>
special_vehicle_pattern(std::string_view name) {
  const welv_analysis::traffic::ConvoyPattern p = tr::vehicle_pattern(special_vehicle(name));
  std::vector<std::tuple<double, double>> axles;
  std::vector<std::tuple<double, double, double>> blocks;
  double axle_total = 0.0;
  for (const welv_analysis::Axle& a : p.axles) {
    axles.emplace_back(a.offset, a.load);
    axle_total += a.load;
  }
  double block_total = 0.0;
  // A block's total is the weight of the whole block, not a load per metre, so it adds to the axle
  // loads without being multiplied by the length.
  for (const auto& s : p.segments) {
    blocks.emplace_back(s.start, s.length, s.total);
    block_total += s.total;
  }
  return {std::move(axles), std::move(blocks), axle_total + block_total};
}

}  // namespace welv
