#include "py/parse.hpp"

#include <array>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "py/errors.hpp"

namespace welv {

using welv_common::Num;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int dof_index(std::string_view name) {
  static constexpr std::array<std::string_view, 6> names = {"dx", "dy", "dz", "rx", "ry", "rz"};
  const std::string lowered = ascii_lower(name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lowered == names[i]) return static_cast<int>(i);
  }
  bind::raise_value_error(fmt::format("unknown DOF '{}'", lowered));
}

welv_model::Props props_from_map(const std::map<std::string, double>& map) {
  auto value = [&](const char* key) -> std::optional<double> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
  welv_model::Props p;
  p.sx = value("sx").value_or(0.0);
  p.sy = value("sy");
  p.sz = value("sz");
  p.ix = value("ix").value_or(0.0);
  p.iy = value("iy").value_or(0.0);
  p.iz = value("iz").value_or(0.0);
  p.ipol = value("ipol");
  return p;
}

void reject_conflicting_rot_alpha(const std::vector<welv_model::Support>& supports,
                                  welv_model::Id node, std::optional<double> rot_alpha) {
  const double a = rot_alpha.value_or(0.0);
  if (a == 0.0) return;  // NaN differs from 0 and goes on to be compared
  for (const welv_model::Support& s : supports) {
    if (s.node != node || !s.rot_alpha) continue;
    const double b = *s.rot_alpha;
    if (b != 0.0 && b != a) {  // NaN differs from every value, itself included
      bind::raise_value_error(fmt::format(
          "node {}: conflicting support rot_alpha ({} vs {}); a node has a single support frame",
          node, Num{b}, Num{a}));
    }
  }
}

}  // namespace welv
