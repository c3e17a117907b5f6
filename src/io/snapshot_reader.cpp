// The snapshot reader: the text read straight into the document records by the pull parser
// (json_pull_parser.hpp), then the conversion checks of the records into the engine's image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fresh_pages.hpp"
#include "common/number_text.hpp"
#include "io/json_pull_parser.hpp"
#include "io/snapshot_json.hpp"
#include "model/support.hpp"

namespace welv_io {

namespace ph = welv_analysis::phasing;

namespace {

// The bar records of a state, a long list: as document records, or straight into the engine's
// records by the table of the document's (the names agree).
void read(JsonParser& in, std::vector<BarStateDto>& v) { read_long_list(in, v, in.records_hint); }
void read(JsonParser& in, welv_analysis::BarForces& b) { read_record<BarStateDto>(in, b); }
void read(JsonParser& in, std::vector<welv_analysis::BarForces>& v) {
  read_long_list(in, v, in.records_hint);
}

template <class T, class Key>
bool strictly_ascending(const std::vector<T>& v, Key key) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!(key(v[i - 1]) < key(v[i]))) return false;
  }
  return true;
}

IoError model_error(std::string message) { return IoError{IoError::Model{std::move(message)}}; }

using welv_common::Num;

// The refusal of a value no run writes: the field's path, the rule and the value.
IoError bad_value(std::string_view field, std::string_view rule, double v) {
  return model_error(fmt::format("snapshot {} must be {} (got {})", field, rule, Num{v}));
}

// The values a run writes into a bar record of a state: a positive length (the bar's chord),
// finite forces, displacements and span loads, rigidities not negative. `exact` also looks for
// non-finite numbers, which a text cannot hold (the parser refuses them) but a record made in
// code can.
template <class Bar>
std::optional<IoError> bar_fault(const Bar& b, std::string_view state, std::size_t k, bool exact) {
  const auto field = [&](const char* name) {
    return fmt::format("{}.bar_forces[{}].{}", state, k, name);
  };
  if (!(b.length > 0.0) || !std::isfinite(b.length)) {
    return bad_value(field("length"), "finite and > 0", b.length);
  }
  const std::pair<const char*, double> rigidities[] = {
      {"eiy", b.eiy}, {"eiz", b.eiz}, {"gasy", b.gasy}, {"gasz", b.gasz}};
  for (const auto& [name, v] : rigidities) {
    if (!(v >= 0.0) || !std::isfinite(v)) return bad_value(field(name), "finite and >= 0", v);
  }
  if (exact) {
    for (const double v : b.f_local) {
      if (!std::isfinite(v)) return bad_value(field("f_local"), "finite", v);
    }
    for (const double v : b.d_local) {
      if (!std::isfinite(v)) return bad_value(field("d_local"), "finite", v);
    }
    for (const auto& row : b.span_load) {
      for (const double v : row) {
        if (!std::isfinite(v)) return bad_value(field("span_load"), "finite", v);
      }
    }
  }
  return std::nullopt;
}

template <class State>
std::optional<IoError> state_fault(const State& c, std::string_view name, bool exact) {
  if (exact) {
    for (const double v : c.u_full) {
      if (!std::isfinite(v)) return bad_value(fmt::format("{}.u_full", name), "finite", v);
    }
    for (const double v : c.reactions) {
      if (!std::isfinite(v)) return bad_value(fmt::format("{}.reactions", name), "finite", v);
    }
  }
  for (std::size_t k = 0; k < c.bar_forces.size(); ++k) {
    if (auto e = bar_fault(c.bar_forces[k], name, k, exact)) return e;
  }
  return std::nullopt;
}

// The largest shrinkage strain a law gives, in magnitude, is of the order of 1e-3: a strain of
// 1 is far beyond any concrete.
constexpr double kMaxShrinkage = 1.0;

// The first value of the document that no run can have written: a clock that is not finite or
// runs backward, a cast date, tendon date or section-stage date outside the run's clock range
// [t0_start, date], a shrinkage strain beyond any law's, a tendon loss parameter a timeline
// refuses, a bar length or cable length that is not positive, a non-finite value.
template <class Dto>
std::optional<IoError> value_fault(const Dto& d, bool exact) {
  if (!std::isfinite(d.t0_start)) return bad_value("t0_start", "finite", d.t0_start);
  if (!(d.date >= d.t0_start) || !std::isfinite(d.date)) {
    return bad_value("date", fmt::format("finite and >= t0_start = {}", Num{d.t0_start}),
                     d.date);
  }
  const std::string clock = fmt::format("within the run's clock [{}, {}]", Num{d.t0_start},
                                        Num{d.date});
  const auto on_clock = [&](double t) { return t >= d.t0_start && t <= d.date; };
  if (!(std::fabs(d.shr_prev) <= kMaxShrinkage)) {
    return bad_value("shr_prev", "a shrinkage strain, finite with magnitude <= 1", d.shr_prev);
  }
  for (std::size_t k = 0; k < d.bar_t0.size(); ++k) {
    if (!on_clock(d.bar_t0[k].t0)) {
      return bad_value(fmt::format("bar_t0[{}].t0", k), clock, d.bar_t0[k].t0);
    }
  }
  for (std::size_t k = 0; k < d.live_tendons.size(); ++k) {
    const LiveTendonDto& t = d.live_tendons[k];
    const auto field = [&](const char* name) { return fmt::format("live_tendons[{}].{}", k, name); };
    const std::pair<const char*, double> finite[] = {
        {"e_start", t.e_start}, {"e_mid", t.e_mid}, {"e_end", t.e_end}, {"force", t.force},
        {"losses.p0", t.losses.p0}, {"losses.alpha", t.losses.alpha}, {"losses.s", t.losses.s},
        {"losses.sigma_pi", t.losses.sigma_pi}};
    for (const auto& [name, v] : finite) {
      if (!std::isfinite(v)) return bad_value(field(name), "finite", v);
    }
    // What a timeline refuses before a run starts (sigma_pi is the run's own stress when the
    // timeline left it at 0, of the tendon force's sign).
    const std::pair<const char*, double> non_negative[] = {
        {"losses.mu", t.losses.mu}, {"losses.k", t.losses.k}, {"losses.delta", t.losses.delta},
        {"losses.ep", t.losses.ep}, {"losses.ap", t.losses.ap}, {"losses.fpk", t.losses.fpk}};
    for (const auto& [name, v] : non_negative) {
      if (!(v >= 0.0) || !std::isfinite(v)) return bad_value(field(name), "finite and >= 0", v);
    }
    if (!on_clock(t.t0)) return bad_value(field("t0"), clock, t.t0);
  }
  for (std::size_t k = 0; k < d.placements.size(); ++k) {
    for (const double v : d.placements[k].offset) {
      if (!std::isfinite(v)) {
        return bad_value(fmt::format("placements[{}].offset", k), "finite", v);
      }
    }
  }
  for (std::size_t k = 0; k < d.section_stages.size(); ++k) {
    const SectionStageDto& st = d.section_stages[k];
    if (!on_clock(st.date)) {
      return bad_value(fmt::format("section_stages[{}].date", k), clock, st.date);
    }
    for (const auto* values : {&st.locked_f_local, &st.locked_d_local}) {
      for (const double v : *values) {
        if (!std::isfinite(v)) {
          return bad_value(fmt::format("section_stages[{}].{}", k,
                                       values == &st.locked_f_local ? "locked_f_local"
                                                                    : "locked_d_local"),
                           "finite", v);
        }
      }
    }
  }
  for (std::size_t k = 0; k < d.active_cables.size(); ++k) {
    const double l0 = d.active_cables[k].l0;
    if (!(l0 > 0.0) || !std::isfinite(l0)) {
      return bad_value(fmt::format("active_cables[{}].l0", k), "finite and > 0", l0);
    }
  }
  if (auto e = state_fault(d.acc, "acc", exact)) return e;
  for (std::size_t k = 0; k < d.etats.size(); ++k) {
    if (auto e = state_fault(d.etats[k].state, fmt::format("etats[{}].state", k), exact)) {
      return e;
    }
  }
  const std::pair<const char*, const decltype(d.ledger_g)*> ledgers[] = {
      {"ledger_g", &d.ledger_g}, {"ledger_po", &d.ledger_po}, {"ledger_dp", &d.ledger_dp}};
  for (const auto& [name, ledger] : ledgers) {
    if (*ledger) {
      if (auto e = state_fault(**ledger, name, exact)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What snapshot_from_json reads into: the document's records, except that the bar records of
// the states are read straight into the engine's bar records (by the table of the document's
// bar record; the names agree), so that the conversion moves every list of a state instead of
// copying its bar records. Each record here is read by the table, name and field count of the
// document record it stands for, and its members have that record's types.
struct CaseStateTarget {
  decltype(CaseStateDto::case_id) case_id = -1;
  decltype(CaseStateDto::u_full) u_full;
  decltype(CaseStateDto::reactions) reactions;
  std::vector<welv_analysis::BarForces> bar_forces;
  decltype(CaseStateDto::non_superposable) non_superposable = false;

  static constexpr const char* kName = CaseStateDto::kName;
  static constexpr int kFields = CaseStateDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    CaseStateDto::fields(v, r);
  }
};

struct EtatTarget {
  decltype(EtatDto::label) label;
  CaseStateTarget state;

  static constexpr const char* kName = EtatDto::kName;
  static constexpr int kFields = EtatDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    EtatDto::fields(v, r);
  }
};

struct SnapshotTarget {
  using D = PhasingSnapshotDto;
  decltype(D::schema_version) schema_version{};
  decltype(D::provenance) provenance;
  decltype(D::label) label;
  decltype(D::model_fingerprint) model_fingerprint{};
  decltype(D::concrete_fingerprint) concrete_fingerprint{};
  decltype(D::t0_start) t0_start{};
  decltype(D::date) date{};
  decltype(D::shr_prev) shr_prev{};
  decltype(D::active_bars) active_bars;
  decltype(D::active_supports) active_supports;
  decltype(D::bar_t0) bar_t0;
  decltype(D::live_tendons) live_tendons;
  decltype(D::hinges) hinges;
  CaseStateTarget acc;
  std::vector<EtatTarget> etats;
  decltype(D::support_overrides) support_overrides;
  std::optional<CaseStateTarget> ledger_g;
  std::optional<CaseStateTarget> ledger_po;
  std::optional<CaseStateTarget> ledger_dp;
  decltype(D::ledger_invalidated_by) ledger_invalidated_by;
  decltype(D::placements) placements;
  decltype(D::section_overrides) section_overrides;
  decltype(D::section_stages) section_stages;
  decltype(D::active_cables) active_cables;

  static constexpr const char* kName = D::kName;
  static constexpr int kFields = D::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    D::fields(v, r);
  }
};

// The state of a record; the two value lists are moved out of a record about to be dropped.
template <class Dto>
welv_analysis::CaseResult to_case(Dto&& d) {
  welv_analysis::CaseResult c;
  if constexpr (std::is_const_v<std::remove_reference_t<Dto>>) {
    c.u_full = welv_common::CowVector<double>(std::vector<double>(d.u_full));
    c.reactions = std::vector<double>(d.reactions);
  } else {
    c.u_full = welv_common::CowVector<double>(std::move(d.u_full));
    c.reactions = std::move(d.reactions);
  }
  std::vector<welv_analysis::BarForces> bars;
  using Bar = typename std::remove_cvref_t<decltype(d.bar_forces)>::value_type;
  if constexpr (std::is_same_v<Bar, welv_analysis::BarForces>) {
    if constexpr (std::is_const_v<std::remove_reference_t<Dto>>) {
      bars = d.bar_forces;
    } else {
      bars = std::move(d.bar_forces);
    }
  } else {
    reserve_long_list(bars, d.bar_forces.size());
    for (const BarStateDto& b : d.bar_forces) {
      welv_analysis::BarForces f;
      f.bar = b.bar;
      f.length = b.length;
      f.f_local = b.f_local;
      f.d_local = b.d_local;
      f.eiy = b.eiy;
      f.eiz = b.eiz;
      f.gasy = b.gasy;
      f.gasz = b.gasz;
      f.span_load = b.span_load;
      bars.push_back(std::move(f));
    }
  }
  c.bar_forces = std::move(bars);
  c.case_id = d.case_id;
  c.non_superposable = d.non_superposable;
  return c;
}

}  // namespace

welv_analysis::CaseResult dto_to_case(const CaseStateDto& d) { return to_case(d); }

std::expected<PhasingSnapshotDto, IoError> parse_snapshot_dto(std::string_view text) {
  PhasingSnapshotDto dto;
  if (auto ok = read_json_document(text, dto); !ok) return std::unexpected(ok.error());
  return dto;
}

namespace {

// The conversion checks and the copy (or, from a record about to be dropped, the move) of the
// kept values.
template <class Dto>
std::expected<PhasingSnapshot, IoError> convert(Dto&& d) {
  constexpr std::uint32_t kSupported = 2;
  if (d.schema_version > kSupported) {
    return std::unexpected(model_error(fmt::format(
        "snapshot schema version {} is newer than supported {}", d.schema_version, kSupported)));
  }
  if (d.schema_version < kSupported) {
    return std::unexpected(model_error(fmt::format(
        "snapshot schema version {} predates the origin ledgers (schema {}): the "
        "S(G)/S(Po)/S(DeltaP) state cannot be reconstructed from the master accumulator — "
        "re-run the SAUVER under the current build",
        d.schema_version, kSupported)));
  }
  const auto id = [](std::int64_t v) { return v; };
  if (!strictly_ascending(d.active_bars, id)) {
    return std::unexpected(
        model_error("snapshot active_bars is not strictly ascending (canonical form violated)"));
  }
  if (!strictly_ascending(d.active_supports, id)) {
    return std::unexpected(model_error(
        "snapshot active_supports is not strictly ascending (canonical form violated)"));
  }
  if (!strictly_ascending(d.bar_t0, [](const BarClockDto& b) { return b.bar; })) {
    return std::unexpected(model_error(
        "snapshot bar_t0 is not strictly ascending by bar id (canonical form violated)"));
  }
  if (!strictly_ascending(d.support_overrides,
                          [](const SupportOverrideDto& s) { return s.node; })) {
    return std::unexpected(model_error(
        "snapshot support_overrides is not strictly ascending by node id (canonical form "
        "violated)"));
  }
  if (!strictly_ascending(d.section_overrides,
                          [](const SectionOverrideDto& s) { return s.bar; })) {
    return std::unexpected(model_error(
        "snapshot section_overrides is not strictly ascending by bar id (canonical form "
        "violated)"));
  }
  // A document parsed from text holds finite numbers only; a record made in code is looked at
  // whole.
  constexpr bool kExact = std::is_same_v<std::remove_cvref_t<Dto>, PhasingSnapshotDto>;
  if (auto e = value_fault(d, kExact)) return std::unexpected(std::move(*e));
  PhasingSnapshot s;
  for (const PhaseHingeDto& h : d.hinges) {
    welv_analysis::BarEnd end{};
    if (h.end == "origin") {
      end = welv_analysis::BarEnd::Origin;
    } else if (h.end == "extremity") {
      end = welv_analysis::BarEnd::Extremity;
    } else {
      return std::unexpected(model_error(fmt::format(
          "snapshot: unknown bar end '{}' (expected origin / extremity)", h.end)));
    }
    s.hinges.push_back({h.bar, end, h.ry, h.rz, h.closed});
  }
  if (!strictly_ascending(s.hinges,
                          [](const ph::HingeRecord& h) { return std::pair{h.bar, h.end}; })) {
    return std::unexpected(model_error(
        "snapshot hinges is not strictly ascending by (bar, end) (canonical form violated)"));
  }
  for (const PlacementDto& p : d.placements) {
    ph::PlacementRecord r;
    r.node = p.node;
    if (p.mode == "rel") {
      r.mode = ph::PlacementMode::Rel;
    } else if (p.mode == "abs") {
      r.mode = ph::PlacementMode::Abs;
    } else {
      return std::unexpected(model_error(fmt::format(
          "snapshot: unknown placement mode '{}' (expected rel / abs)", p.mode)));
    }
    if (p.rule == "rigid_lever") {
      r.rule = ph::RepercussionRule::RigidLever;
    } else if (p.rule == "dlm_compat_plain_copy") {
      r.rule = ph::RepercussionRule::DlmCompat;
    } else {
      return std::unexpected(model_error(fmt::format(
          "snapshot: unknown repercussion rule '{}' (expected rigid_lever / "
          "dlm_compat_plain_copy)",
          p.rule)));
    }
    r.offset = p.offset;
    r.from = p.from;
    s.placements.push_back(r);
  }
  if (!strictly_ascending(s.placements, [](const ph::PlacementRecord& p) { return p.node; })) {
    return std::unexpected(model_error(
        "snapshot placements is not strictly ascending by node (canonical form violated)"));
  }
  using RC = welv_model::prestress::RelaxationClass;
  for (const LiveTendonDto& t : d.live_tendons) {
    const TendonLossesDto& l = t.losses;
    std::optional<RC> relax;
    if (l.relaxation) {
      if (*l.relaxation == "class1_ordinary") {
        relax = RC::Class1Ordinary;
      } else if (*l.relaxation == "class2_low_relaxation") {
        relax = RC::Class2LowRelaxation;
      } else if (*l.relaxation == "class3_bars") {
        relax = RC::Class3Bars;
      } else {
        return std::unexpected(model_error(fmt::format(
            "snapshot: unknown relaxation class '{}' (expected class1_ordinary / "
            "class2_low_relaxation / class3_bars)",
            *l.relaxation)));
      }
    }
    s.live_tendons.push_back(ph::LiveTendon{
        t.bar, t.e_start, t.e_mid, t.e_end, t.force,
        ph::TendonLosses{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, relax, l.sigma_pi,
                         l.fpk, l.bonded},
        t.t0});
  }
  if (!strictly_ascending(d.active_cables, [](const CableStateDto& c) { return c.cable; })) {
    return std::unexpected(model_error(
        "snapshot active_cables is not strictly ascending by cable id (canonical form "
        "violated)"));
  }
  s.label = d.label;
  s.model_fingerprint = d.model_fingerprint;
  s.concrete_fingerprint = d.concrete_fingerprint;
  s.t0_start = d.t0_start;
  s.date = d.date;
  s.shr_prev = d.shr_prev;
  s.active_bars = d.active_bars;
  s.active_supports = d.active_supports;
  for (const BarClockDto& b : d.bar_t0) s.bar_t0.emplace_back(b.bar, b.t0);
  s.acc = to_case(std::forward<Dto>(d).acc);
  // An element of a list of a record about to be dropped is an lvalue: its state is moved by
  // name, with the record's own constness kept for a record that stays.
  constexpr bool kDropped = !std::is_lvalue_reference_v<Dto> && !std::is_const_v<Dto>;
  s.etats.reserve(d.etats.size());
  for (auto& e : d.etats) {
    if constexpr (kDropped) {
      s.etats.emplace_back(e.label, to_case(std::move(e.state)));
    } else {
      s.etats.emplace_back(e.label, to_case(e.state));
    }
  }
  for (const SupportOverrideDto& o : d.support_overrides) {
    welv_model::Support sup;
    sup.node = o.node;
    sup.blocked = o.blocked;
    sup.kind = welv_model::RigidSupport{};
    s.support_overrides.push_back(sup);
  }
  // Each ledger present, in order; moved out of a record about to be dropped.
  const auto ledger = [&](auto& from, const char* name,
                          welv_analysis::CaseResult& to) -> std::optional<IoError> {
    if (!from) {
      return model_error(fmt::format(
          "snapshot declares schema version {} but carries no {} ledger — the file is "
          "corrupted or hand-mangled",
          d.schema_version, name));
    }
    if constexpr (kDropped) {
      to = to_case(std::move(*from));
    } else {
      to = to_case(*from);
    }
    return std::nullopt;
  };
  if (auto e = ledger(d.ledger_g, "ledger_g", s.ledger_g)) return std::unexpected(*e);
  if (auto e = ledger(d.ledger_po, "ledger_po", s.ledger_po)) return std::unexpected(*e);
  if (auto e = ledger(d.ledger_dp, "ledger_dp", s.ledger_dp)) return std::unexpected(*e);
  s.ledger_invalidated_by = d.ledger_invalidated_by;
  for (const SectionOverrideDto& o : d.section_overrides) {
    s.section_overrides.emplace_back(o.bar, o.section);
  }
  for (const SectionStageDto& st : d.section_stages) {
    s.section_stages.push_back(ph::SectionStage{st.bar, st.old_section, st.new_section, st.date,
                                                st.locked_f_local, st.locked_d_local});
  }
  for (const CableStateDto& c : d.active_cables) s.active_cables.emplace_back(c.cable, c.l0);
  return s;
}

}  // namespace

std::expected<PhasingSnapshot, IoError> dto_to_snapshot(const PhasingSnapshotDto& d) {
  return convert(d);
}

std::expected<std::pair<PhasingSnapshot, Provenance>, IoError> snapshot_from_json(
    std::string_view text) {
  SnapshotTarget doc;
  if (auto ok = read_json_document(text, doc); !ok) return std::unexpected(ok.error());
  Provenance provenance = std::move(doc.provenance);
  // The records are dropped here: their state lists are moved, not copied.
  auto snap = convert(std::move(doc));
  if (!snap) return std::unexpected(snap.error());
  return std::pair{std::move(*snap), std::move(provenance)};
}

}  // namespace welv_io
