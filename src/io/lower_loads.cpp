/*
 * Turns flat load records into typed loads, driven by tables. A type word gives a Kind, whose row
 * tells which id must be present, whether the frame word is read and which keys the kind uses; a
 * second table tells for each key whether it still holds its default. lower_load runs those checks
 * and only then calls build, which fills in absent values and reports nothing itself. The enums,
 * the tables and the fields build reads must therefore change together. lower_load_case repeats
 * this per record and gives up at the first failure or stop request.
 */
#include "io/lower_loads.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "model/loads.hpp"

namespace welv_io {
namespace {

using welv_common::Num;
using welv_model::Load;
using welv_model::LoadFrame;

// The load record's keys after `type`, in record order; a bit per key.
enum Key : std::uint8_t {
  // Each value is both a bit position in a KeySet and a row number in kKeyChecks, so a new key
  // goes before kKeyCount and needs its row at the same place there. A missing last row would
  // still compile and leave null function pointers for unused_key_error to call.
  kNode, kBar, kFx, kFy, kFz, kMx, kMy, kMz, kFrame,
  kDx, kDy, kDz, kRx, kRy, kRz,
  kDt, kGy, kGz, kGx, kAt, kW1, kW2, kWmid,
  kEpsX, kKappaX, kKappaY, kKappaZ, kX1, kX2, kE1, kE2, kJump, kVy, kVz,
  kKeyCount
};

using KeySet = std::uint64_t;

// keys({kNode, kFx}) sets bits 0 and 2 and gives 5. The 1 is widened to KeySet before the shift
// because kVy and kVz are 32 and 33, past the end of a 32-bit int.
constexpr KeySet keys(std::initializer_list<Key> list) {
  KeySet set = 0;
  for (Key k : list) set |= KeySet{1} << k;
  return set;
}

// The value is the row number in kKinds, so both must keep the same order.
enum class Kind : std::uint8_t {
  NodalForce, BarUniform, BarLinear, BarParabolic, ImposedStrain, ImposedStrainLinear,
  Dislocation, ShearDislocation, SupportDisp, Thermal, SelfWeight, BarConcentrated
};

enum class Needs : std::uint8_t { Nothing, Bar, Node };

struct KindInfo {
  std::string_view canonical;  // the word that names the kind in messages
  Needs needs;
  // Must agree with the kFrame bit in used: with the flag off and the bit on, a written frame
  // would be dropped without a word.
  bool has_frame;
  // Must list what build reads for the kind. A key listed here but not read there would be lost
  // silently; one read there but not listed would be refused as soon as it left its default.
  KeySet used;  // the keys the kind reads (its id and frame included)
};

// Indexed by Kind.
constexpr std::array<KindInfo, 12> kKinds{{
    {"nodal_force", Needs::Node, false, keys({kNode, kFx, kFy, kFz, kMx, kMy, kMz})},
    {"bar_uniform", Needs::Bar, true, keys({kBar, kFrame, kFx, kFy, kFz})},
    {"bar_linear", Needs::Bar, true, keys({kBar, kFrame, kW1, kW2})},
    {"bar_parabolic", Needs::Bar, true, keys({kBar, kFrame, kW1, kWmid, kW2})},
    {"imposed_strain", Needs::Bar, false, keys({kBar, kEpsX, kKappaX, kKappaY, kKappaZ})},
    {"imposed_strain_linear", Needs::Bar, false, keys({kBar, kX1, kX2, kE1, kE2})},
    {"dislocation", Needs::Bar, false, keys({kBar, kAt, kJump})},
    {"shear_dislocation", Needs::Bar, false, keys({kBar, kAt, kVy, kVz})},
    {"support_disp", Needs::Node, false, keys({kNode, kDx, kDy, kDz, kRx, kRy, kRz})},
    {"thermal", Needs::Bar, false, keys({kBar, kDt, kGy, kGz})},
    {"self_weight", Needs::Nothing, false, keys({kGx, kGy, kGz})},
    {"bar_concentrated", Needs::Bar, true, keys({kBar, kFrame, kAt, kFx, kFy, kFz})},
}};

// The 19 type words; several kinds also keep an older, shorter word.
constexpr std::array<std::pair<std::string_view, Kind>, 19> kTypeWords{{
    {"nodal_force", Kind::NodalForce},
    {"bar_uniform", Kind::BarUniform},
    {"bar_linear", Kind::BarLinear},
    {"bar_parabolic", Kind::BarParabolic},
    {"imposed_strain", Kind::ImposedStrain},
    {"defor", Kind::ImposedStrain},
    {"defor_uni", Kind::ImposedStrain},
    {"imposed_strain_linear", Kind::ImposedStrainLinear},
    {"defor_lin", Kind::ImposedStrainLinear},
    {"dislocation", Kind::Dislocation},
    {"defor_con", Kind::Dislocation},
    {"shear_dislocation", Kind::ShearDislocation},
    {"defor_dy_dz", Kind::ShearDislocation},
    {"support_disp", Kind::SupportDisp},
    {"thermal", Kind::Thermal},
    {"thermal_uniform", Kind::Thermal},
    {"thermal_gradient", Kind::Thermal},
    {"self_weight", Kind::SelfWeight},
    {"bar_concentrated", Kind::BarConcentrated},
}};

std::optional<Kind> kind_of(std::string_view lowered) {
  for (const auto& [word, kind] : kTypeWords) {
    if (word == lowered) return kind;
  }
  return std::nullopt;
}

std::optional<LoadFrame> frame_of(std::string_view lowered) {
  if (lowered == "global" || lowered == "glo") return LoadFrame::Global;
  if (lowered == "local" || lowered == "loc") return LoadFrame::Local;
  if (lowered == "projected" || lowered == "pro") return LoadFrame::Projected;
  return std::nullopt;
}

template <std::size_t N>
std::string list_text(const std::array<double, N>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}{}", i ? ", " : "", Num{v[i]});
  return out + "]";
}

// How one key of the load record is told to be at its reader default, and how
// its value is quoted when it is not. A float equal to its default (-0.0
// included) is at the default; NaN never is.
struct KeyCheck {
  std::string_view name;
  bool (*at_default)(const LoadDto&);
  // Call only after at_default has said false: the versions for optional keys dereference the
  // value without looking.
  std::string (*shown)(const LoadDto&);
};

// A float key with its default.
template <double LoadDto::*M, double Def>
constexpr KeyCheck float_key(std::string_view name) {
  return {name, [](const LoadDto& d) { return d.*M == Def; },
          [](const LoadDto& d) { return fmt::format("{}", Num{d.*M}); }};
}

// An optional float whose absence means 0 to the kinds that do not use it.
template <std::optional<double> LoadDto::*M>
constexpr KeyCheck optional_zero_key(std::string_view name) {
  // An explicit 0 passes as well as an absent key, which suits gz: self weight tells the two
  // apart, while the kinds that ignore it lose nothing by either.
  return {name, [](const LoadDto& d) { return (d.*M).value_or(0.0) == 0.0; },
          [](const LoadDto& d) { return fmt::format("{}", Num{*(d.*M)}); }};
}

// An optional key (id, float or fixed list): at its default when not given.
template <auto M>
constexpr KeyCheck optional_key(std::string_view name) {
  // Presence alone counts here, so a written 0 is refused where the kind does not use the key: dx:
  // 0 on a thermal load fails, though fx: 0 passes.
  return {name, [](const LoadDto& d) { return !(d.*M).has_value(); },
          [](const LoadDto& d) {
            const auto& v = *(d.*M);
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
              return fmt::format("{}", Num{v});
            } else if constexpr (std::is_integral_v<std::decay_t<decltype(v)>>) {
              return fmt::format("{}", v);
            } else {
              return list_text(v);
            }
          }};
}

// Indexed by Key. A frame word that means the global frame is as good as the
// default "global": tools that write every key write it on every load.
const std::array<KeyCheck, kKeyCount> kKeyChecks{{
    optional_key<&LoadDto::node>("node"),
    optional_key<&LoadDto::bar>("bar"),
    float_key<&LoadDto::fx, 0.0>("fx"),
    float_key<&LoadDto::fy, 0.0>("fy"),
    float_key<&LoadDto::fz, 0.0>("fz"),
    float_key<&LoadDto::mx, 0.0>("mx"),
    float_key<&LoadDto::my, 0.0>("my"),
    float_key<&LoadDto::mz, 0.0>("mz"),
    KeyCheck{"frame",
             [](const LoadDto& d) { return frame_of(ascii_lower(d.frame)) == LoadFrame::Global; },
             [](const LoadDto& d) { return fmt::format("'{}'", ascii_lower(d.frame)); }},
    optional_key<&LoadDto::dx>("dx"),
    optional_key<&LoadDto::dy>("dy"),
    optional_key<&LoadDto::dz>("dz"),
    optional_key<&LoadDto::rx>("rx"),
    optional_key<&LoadDto::ry>("ry"),
    optional_key<&LoadDto::rz>("rz"),
    float_key<&LoadDto::dt, 0.0>("dt"),
    float_key<&LoadDto::gy, 0.0>("gy"),
    optional_zero_key<&LoadDto::gz>("gz"),
    float_key<&LoadDto::gx, 0.0>("gx"),
    float_key<&LoadDto::at, 0.0>("at"),
    optional_key<&LoadDto::w1>("w1"),
    optional_key<&LoadDto::w2>("w2"),
    optional_key<&LoadDto::wmid>("wmid"),
    float_key<&LoadDto::eps_x, 0.0>("eps_x"),
    float_key<&LoadDto::kappa_x, 0.0>("kappa_x"),
    float_key<&LoadDto::kappa_y, 0.0>("kappa_y"),
    float_key<&LoadDto::kappa_z, 0.0>("kappa_z"),
    float_key<&LoadDto::x1, 0.0>("x1"),
    float_key<&LoadDto::x2, 1.0>("x2"),
    optional_key<&LoadDto::e1>("e1"),
    optional_key<&LoadDto::e2>("e2"),
    optional_key<&LoadDto::jump>("jump"),
    float_key<&LoadDto::vy, 0.0>("vy"),
    float_key<&LoadDto::vz, 0.0>("vz"),
}};

// The first key, in record order, that the kind would drop although it holds
// something other than its default: such a load would lose part of itself.
std::optional<std::string> unused_key_error(const KindInfo& info, const LoadDto& d) {
  for (std::size_t k = 0; k < kKeyChecks.size(); ++k) {
    // For a thermal load with fx 5, bit 2 is not in used and fx is not at 0, so the load is
    // refused with "thermal does not use 'fx'".
    if (info.used & (KeySet{1} << k)) continue;
    const KeyCheck& check = kKeyChecks[k];
    if (check.at_default(d)) continue;
    return fmt::format("{} does not use '{}' (got {}); remove it or leave it at its default",
                       info.canonical, check.name, check.shown(d));
  }
  return std::nullopt;
}

template <std::size_t N>
std::array<double, N> or_zeros(const std::optional<std::array<double, N>>& v) {
  // The empty braces value-initialise the array, so an absent list becomes N zeros: bar_linear
  // given only w1 gets an all-zero w2.
  return v.value_or(std::array<double, N>{});
}

// Self weight without a vertical component takes standard gravity along -z,
// as the scripted self weight does: a bare `self_weight` must not load nothing.
welv_model::SelfWeight self_weight_of(const LoadDto& d) {
  // Only an absent gz is replaced: a written 0 stays 0, and gx or gy given alone still come with
  // -9.81.
  return welv_model::SelfWeight{d.gx, d.gy, d.gz.value_or(-9.81)};
}

// Relies on lower_load having checked the ids and the unused keys; nothing is verified here. The 0
// for an absent id is reached only for ids the kind does not read.
Load build(Kind kind, LoadFrame frame, const LoadDto& d) {
  const welv_model::Id bar = d.bar.value_or(0);
  const welv_model::Id node = d.node.value_or(0);
  switch (kind) {
    case Kind::NodalForce:
      return welv_model::NodalForce{node, d.fx, d.fy, d.fz, d.mx, d.my, d.mz};
    case Kind::BarUniform:
      return welv_model::BarUniform{frame, bar, d.fx, d.fy, d.fz};
    case Kind::BarLinear:
      return welv_model::BarLinear{frame, bar, or_zeros(d.w1), or_zeros(d.w2)};
    case Kind::BarParabolic:
      return welv_model::BarParabolic{frame, bar, or_zeros(d.w1), or_zeros(d.wmid), or_zeros(d.w2)};
    case Kind::ImposedStrain:
      return welv_model::ImposedStrain{bar, d.eps_x, d.kappa_x, d.kappa_y, d.kappa_z};
    case Kind::ImposedStrainLinear:
      return welv_model::ImposedStrainLinear{bar, d.x1, d.x2, or_zeros(d.e1), or_zeros(d.e2)};
    case Kind::Dislocation:
      return welv_model::Dislocation{bar, d.at, or_zeros(d.jump)};
    case Kind::ShearDislocation:
      return welv_model::ShearDislocation{bar, d.at, d.vy, d.vz};
    case Kind::SupportDisp:
      return welv_model::SupportDisp{node, {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz}};
    case Kind::Thermal:
      // An absent gz means 0 here, where self weight would take -9.81.
      return welv_model::Thermal{bar, d.dt, d.gy, d.gz.value_or(0.0)};
    case Kind::SelfWeight:
      return self_weight_of(d);
    case Kind::BarConcentrated:
      // Leaves the switch for the return below, which gives the function a value on every path. A
      // new Kind without its own case would also end there and be built as a concentrated load.
      break;
  }
  return welv_model::BarConcentrated{frame, bar, d.at, d.fx, d.fy, d.fz};
}

// The order of the steps matters: the kind's row must be known before the rest can be judged, and
// the unused-key check must come before build, which would drop such values.
std::expected<Load, std::string> lower_load(const LoadDto& d) {
  const std::string type = ascii_lower(d.type);
  const std::optional<Kind> kind = kind_of(type);
  if (!kind) return std::unexpected(fmt::format("unsupported load type '{}'", type));
  const KindInfo& info = kKinds[static_cast<std::size_t>(*kind)];

  // Messages use the canonical word, so a 'defor' record without a bar is told "imposed_strain
  // requires 'bar'". Only presence is tested; an id of 0 passes.
  if (info.needs == Needs::Bar && !d.bar) return std::unexpected(fmt::format("{} requires 'bar'", info.canonical));
  if (info.needs == Needs::Node && !d.node) return std::unexpected(fmt::format("{} requires 'node'", info.canonical));

  // Kinds without a frame keep Global, which build does not read for them. Their frame word is
  // judged by unused_key_error instead, so even a misspelt word on a thermal load is refused as an
  // unused key, not as an unknown frame.
  LoadFrame frame = LoadFrame::Global;
  if (info.has_frame) {
    const std::string word = ascii_lower(d.frame);
    const std::optional<LoadFrame> f = frame_of(word);
    if (!f) return std::unexpected(fmt::format("unknown load frame '{}'", word));
    frame = *f;
  }

  if (auto e = unused_key_error(info, d)) return std::unexpected(std::move(*e));
  return build(*kind, frame, d);
}

}  // namespace

std::expected<LoadFrame, IoError> parse_frame(std::string_view text) {
  const std::string word = ascii_lower(text);
  if (const auto f = frame_of(word)) return *f;
  return std::unexpected(IoError{IoError::Model{fmt::format("unknown load frame '{}'", word)}});
}

// Starts a fresh count on each call, so cases shorter than the poll period never reach a poll this
// way; a caller with many of them should pass its own StopCheck.
std::expected<welv_model::LoadCase, std::string> lower_load_case(LoadCaseDto dto) {
  StopCheck stop;
  return lower_load_case(std::move(dto), stop);
}

std::expected<welv_model::LoadCase, std::string> lower_load_case(LoadCaseDto dto,
                                                                 StopCheck& stop) {
  welv_model::LoadCase out;
  out.id = dto.id;
  out.name = std::move(dto.name);
  out.loads.reserve(dto.loads.size());
  for (const LoadDto& d : dto.loads) {
    if (stop.requested()) return std::unexpected(std::string(kInterrupted));
    auto load = lower_load(d);
    if (!load) return std::unexpected(std::move(load.error()));
    out.loads.push_back(std::move(*load));
  }
  return out;
}

}  // namespace welv_io
