/*
 * Turns the names, lists and numbers that scripts pass into engine values and refuses the rest
 * with a ValueError. A name is lowered in ASCII and matched whole, and the refusal quotes the
 * lowered text. A DOF list is decoded by code point, split at white space and mapped piece by
 * piece through `dof_index`; `model_dof_flags` then applies the limits of the model's kind. No
 * function here keeps state between calls.
 */
#include "py/parse.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/static/inactive_component.hpp"
#include "common/number_text.hpp"
#include "model/active_dofs.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "py/errors.hpp"

namespace welv {

using welv_common::Num;

// Fixed texts: users and tests match these exactly; change them only with their tests.
int dof_index(std::string_view name) {
  const std::string lowered = ascii_lower(name);
  // The position in `kDofNames` is the result, and the flag arrays below are indexed by it, so the
  // table's order is part of the contract.
  for (std::size_t i = 0; i < welv_model::kDofNames.size(); ++i) {
    if (lowered == welv_model::kDofNames[i]) return static_cast<int>(i);
  }
  bind::raise_value_error(fmt::format("unknown DOF '{}'", lowered));
}

int parse_component(std::string_view name) {
  // The order is the numbering handed back: "MY" is lowered to "my" and gives 4.
  static constexpr std::array<std::string_view, 6> names = {"n", "ty", "tz", "mx", "my", "mz"};
  const std::string lowered = ascii_lower(name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lowered == names[i]) return static_cast<int>(i);
  }
  bind::raise_value_error(fmt::format("unknown component '{}'", lowered));
}

welv_analysis::BarEnd parse_end(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  if (lowered == "o" || lowered == "or" || lowered == "origin") {
    return welv_analysis::BarEnd::Origin;
  }
  if (lowered == "e" || lowered == "ex" || lowered == "extremity") {
    return welv_analysis::BarEnd::Extremity;
  }
  bind::raise_value_error(
      fmt::format("end must be 'origin' or 'extremity' (got '{}')", lowered));
}

namespace {

// The refusal of a section position xi; `on` says where it was asked ("" or " on bar 3").
[[noreturn]] void refuse_section(std::string_view prefix, std::string_view on, double xi) {
  bind::raise_value_error(fmt::format(
      "{}xi must be between 0 and 1{} (got {}): the section's position from the bar's origin "
      "end (0) to its extremity (1)",
      prefix, on, Num{xi}));
}

}  // namespace

void check_section(welv_model::Id bar, double xi) {
  // Written as a test of what is accepted: a NaN fails both comparisons and falls through to the
  // refusal, which `xi < 0 || xi > 1` would let pass.
  if (xi >= 0.0 && xi <= 1.0) return;
  refuse_section("", fmt::format(" on bar {}", bar), xi);
}

void check_section_position(std::string_view prefix, double xi) {
  if (xi >= 0.0 && xi <= 1.0) return;
  refuse_section(prefix, "", xi);
}

void check_weight(std::string_view prefix, std::string_view row, std::size_t i, double value) {
  if (std::isfinite(value)) return;
  const auto& forces = welv_analysis::kBarForceNames;
  const std::string meaning = i < forces.size()
                                  ? fmt::format("the weight of {} in the generalized stress",
                                                forces[i])
                                  : std::string("the constant term of the generalized stress");
  // The message prints `i` as given, while the name lookup is clamped to the last entry, so an
  // index beyond 6 reads "cst" and not past the table.
  bind::raise_value_error(fmt::format("{}{}[{}] ({}) must be finite (got {}): {}", prefix, row, i,
                                      kWeightNames[std::min(i, kWeightNames.size() - 1)],
                                      Num{value}, meaning));
}

welv_model::prestress::RelaxationClass parse_relax_class(std::string_view text) {
  using R = welv_model::prestress::RelaxationClass;
  const std::string lowered = ascii_lower(text);
  if (lowered == "1" || lowered == "class1" || lowered == "ordinary") return R::Class1Ordinary;
  if (lowered == "2" || lowered == "class2" || lowered == "low" || lowered == "low_relaxation") {
    return R::Class2LowRelaxation;
  }
  if (lowered == "3" || lowered == "class3" || lowered == "bars") return R::Class3Bars;
  bind::raise_value_error(
      fmt::format("unknown relaxation class '{}' (expected 1/2/3)", lowered));
}

namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its length in bytes. The text comes from
// a Python str, so it is valid UTF-8; a stray byte is taken as one character.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if ((b >> 5) == 0x6) {
    len = 2;
  } else if ((b >> 4) == 0xE) {
    len = 3;
  } else if ((b >> 3) == 0x1E) {
    len = 4;
  }
  // A sequence cut off by the end of the text also counts as one byte, so nothing past the end is
  // read, and a length of at least 1 keeps the callers' loops moving.
  if (len == 1 || i + len > s.size()) return {b, 1};
  // The mask drops the length bits of the lead byte, then each further byte adds six bits. For C2
  // A0: 0xC2 & 0x1F = 2, then (2 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return {c, len};
}

}  // namespace

std::array<bool, 6> dof_flags(std::string_view dofs) {
  std::array<bool, 6> flags{};
  std::size_t start = 0;  // first byte of the current piece
  std::size_t i = 0;
  // An empty piece is skipped, which is what makes runs of blanks and leading blanks harmless. "dx
  // rz" flushes [0, 2) as dx, then the empty [3, 3), and at the end [4, 6) as rz.
  auto flush = [&](std::size_t end) {
    if (end > start) {
      flags[static_cast<std::size_t>(dof_index(dofs.substr(start, end - start)))] = true;
    }
  };
  while (i < dofs.size()) {
    const auto [c, len] = decode_utf8(dofs, i);
    if (is_white_space(c)) {
      flush(i);
      start = i + len;
    }
    i += len;
  }
  // The last piece has no blank after it to close it.
  flush(dofs.size());
  return flags;
}

void reject_inactive_dof(welv_model::AnalysisOption option, std::size_t dof,
                         std::string_view what) {
  if (auto text = welv_model::inactive_dof_text(option, dof)) {
    bind::raise_value_error(fmt::format("{}: {}", what, *text));
  }
}

std::array<bool, 6> model_dof_flags(welv_model::AnalysisOption option, std::string_view dofs,
                                    std::string_view what) {
  const std::array<bool, 6> flags = dof_flags(dofs);
  // An unknown name has been refused by now, wherever it stood. Among inactive DOFs the one with
  // the lowest index is reported, not the first one written.
  for (std::size_t d = 0; d < flags.size(); ++d) {
    if (flags[d]) reject_inactive_dof(option, d, what);
  }
  return flags;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = decode_utf8(text, i);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

welv_model::Props props_from_map(const std::map<std::string, double>& map) {
  // Absence is kept apart from 0.0, so that sy, sz and ipol can stay unset while the other four
  // fall back to zero.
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
  // No angle and an angle of 0 mean the same here, and neither is ever refused, even on a node
  // whose support is already turned.
  const double a = rot_alpha.value_or(0.0);
  if (a == 0.0) return;  // NaN differs from 0 and goes on to be compared
  for (const welv_model::Support& s : supports) {
    if (s.node != node || !s.rot_alpha) continue;
    const double b = *s.rot_alpha;
    // The comparison is exact, with no tolerance: 30 against 30.0000001 is a conflict. A stored
    // angle of 0 is not.
    if (b != 0.0 && b != a) {  // NaN differs from every value, itself included
      bind::raise_value_error(fmt::format(
          "node {}: conflicting support rot_alpha ({} vs {}); a node has a single support frame",
          node, Num{b}, Num{a}));
    }
  }
}

}  // namespace welv
