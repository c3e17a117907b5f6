// The records of a phasing snapshot document, schema 2, one per JSON object.
//
// Each record lists its fields once, in written order, in `fields(visitor, record)`: the name,
// the member and the read rule. That one list drives the writer (keyed form, every key, in
// order) and the reader (keyed and positional forms, settling of absent fields), so the two
// cannot disagree on a name, an order or a default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welv_io {

// How an absent field is settled. Required: an error. Default: the member's initial value.
// AbsentNull: null in the keyed form; in the positional form the position must be filled.
enum class FieldRule : std::uint8_t { Required, Default, AbsentNull };

// WELV_FIELD(bar, Required) becomes v(std::string_view("bar"), r.bar, FieldRule::Required), so the
// key in the document is the member's own name and renaming a member changes the format. It needs
// parameters called v and r. R is a template parameter because the same table also runs over const
// records and over other types with the same member names.
#define WELV_FIELD(name, rule) v(std::string_view(#name), r.name, FieldRule::rule)

// Travels beside the snapshot and not inside it: snapshot_from_json moves it out before the
// conversion and returns it as the second half of the pair.
struct Provenance {
  std::string generator;
  std::string note;

  static constexpr const char* kName = "Provenance";
  // Must equal the number of entries in fields, here and in each record below; change the two
  // together.
  static constexpr int kFields = 2;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(generator, Required);
    WELV_FIELD(note, Required);
  }
  bool operator==(const Provenance&) const = default;
};

// The list must be strictly ascending by bar, so a bar has at most one clock. t0 must lie in
// [t0_start, date], both ends included: with a clock of [0, 28], 28 passes and 30 is refused.
struct BarClockDto {
  std::int64_t bar = 0;
  double t0 = 0.0;

  static constexpr const char* kName = "BarClockDto";
  static constexpr int kFields = 2;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(bar, Required);
    WELV_FIELD(t0, Required);
  }
};

// The conversion requires mu, k, delta, ep, ap and fpk to be finite and not negative; p0, alpha, s
// and sigma_pi need only be finite, so they may carry a sign.
struct TendonLossesDto {
  double p0 = 0.0;
  double mu = 0.0;
  double alpha = 0.0;
  double k = 0.0;
  double s = 0.0;
  double delta = 0.0;
  double ep = 0.0;
  double ap = 0.0;
  // Either null or one of "class1_ordinary", "class2_low_relaxation" and "class3_bars"; another
  // text is refused by the conversion, not by the parser.
  std::optional<std::string> relaxation;
  double sigma_pi = 0.0;
  double fpk = 0.0;
  // The only Default field of this record: a document without it reads as true.
  bool bonded = true;

  static constexpr const char* kName = "TendonLossesDto";
  static constexpr int kFields = 12;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(p0, Required);
    WELV_FIELD(mu, Required);
    WELV_FIELD(alpha, Required);
    WELV_FIELD(k, Required);
    WELV_FIELD(s, Required);
    WELV_FIELD(delta, Required);
    WELV_FIELD(ep, Required);
    WELV_FIELD(ap, Required);
    WELV_FIELD(relaxation, AbsentNull);
    WELV_FIELD(sigma_pi, Required);
    WELV_FIELD(fpk, Required);
    WELV_FIELD(bonded, Default);
  }
};

// The conversion keeps these in document order and checks no ordering, so a bar may appear more
// than once. t0 must lie within the snapshot's clock.
struct LiveTendonDto {
  std::int64_t bar = 0;
  double e_start = 0.0;
  double e_mid = 0.0;
  double e_end = 0.0;
  double force = 0.0;
  TendonLossesDto losses;
  double t0 = 0.0;

  static constexpr const char* kName = "LiveTendonDto";
  static constexpr int kFields = 7;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(bar, Required);
    WELV_FIELD(e_start, Required);
    WELV_FIELD(e_mid, Required);
    WELV_FIELD(e_end, Required);
    WELV_FIELD(force, Required);
    WELV_FIELD(losses, Required);
    WELV_FIELD(t0, Required);
  }
};

struct PhaseHingeDto {
  std::int64_t bar = 0;
  // "origin" or "extremity". The list must be strictly ascending by (bar, end), so a bar can have
  // one record for each end but not two for the same end.
  std::string end;
  bool ry = false;
  bool rz = false;
  bool closed = false;

  static constexpr const char* kName = "PhaseHingeDto";
  static constexpr int kFields = 5;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(bar, Required);
    WELV_FIELD(end, Required);
    WELV_FIELD(ry, Required);
    WELV_FIELD(rz, Required);
    WELV_FIELD(closed, Required);
  }
  bool operator==(const PhaseHingeDto&) const = default;
};

// This table also fills welv_analysis::BarForces directly when a snapshot is read, so both types
// must keep the same member names. The conversion from this record copies member by member, so a
// new field must be added there too. length must be finite and above zero, and the four rigidities
// finite and not negative.
struct BarStateDto {
  std::int64_t bar = 0;
  double length = 0.0;
  std::array<double, 12> f_local{};
  std::array<double, 12> d_local{};
  double eiy = 0.0;
  double eiz = 0.0;
  double gasy = 0.0;
  double gasz = 0.0;
  std::array<std::array<double, 3>, 3> span_load{};

  static constexpr const char* kName = "BarStateDto";
  static constexpr int kFields = 9;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(bar, Required);
    WELV_FIELD(length, Required);
    WELV_FIELD(f_local, Required);
    WELV_FIELD(d_local, Required);
    WELV_FIELD(eiy, Required);
    WELV_FIELD(eiz, Required);
    WELV_FIELD(gasy, Required);
    WELV_FIELD(gasz, Required);
    WELV_FIELD(span_load, Required);
  }
};

struct CaseStateDto {
  // The field is Required, so -1 marks only a record not yet filled and never stands for an absent
  // key.
  std::int64_t case_id = -1;
  std::vector<double> u_full;
  std::vector<double> reactions;
  // The longest part of a state. snapshot_from_json reads through a parallel record whose
  // bar_forces already holds engine records, so the list is moved instead of copied; a field added
  // here must be added to that record as well.
  std::vector<BarStateDto> bar_forces;
  bool non_superposable = false;

  static constexpr const char* kName = "CaseStateDto";
  static constexpr int kFields = 5;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(case_id, Required);
    WELV_FIELD(u_full, Required);
    WELV_FIELD(reactions, Required);
    WELV_FIELD(bar_forces, Required);
    WELV_FIELD(non_superposable, Required);
  }
};

// Etats keep their document order; neither the order nor a repeated label is checked by the
// conversion.
struct EtatDto {
  std::string label;
  CaseStateDto state;

  static constexpr const char* kName = "EtatDto";
  static constexpr int kFields = 2;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(label, Required);
    WELV_FIELD(state, Required);
  }
};

// Holds no support kind: the conversion makes each one a RigidSupport. The list must be strictly
// ascending by node.
struct SupportOverrideDto {
  std::int64_t node = 0;
  std::array<bool, 6> blocked{};

  static constexpr const char* kName = "SupportOverrideDto";
  static constexpr int kFields = 2;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(node, Required);
    WELV_FIELD(blocked, Required);
  }
};

struct PlacementDto {
  std::int64_t node = 0;
  // mode is "rel" or "abs", and rule is "rigid_lever" or "dlm_compat_plain_copy"; the conversion
  // maps them to enums and refuses other texts.
  std::string mode;
  std::string rule;
  std::array<double, 6> offset{};
  // Null is kept as an empty optional in the engine's record.
  std::optional<std::int64_t> from;

  static constexpr const char* kName = "PlacementDto";
  static constexpr int kFields = 5;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(node, Required);
    WELV_FIELD(mode, Required);
    WELV_FIELD(rule, Required);
    WELV_FIELD(offset, Required);
    WELV_FIELD(from, AbsentNull);
  }
};

// Strictly ascending by bar, so a bar has at most one override.
struct SectionOverrideDto {
  std::int64_t bar = 0;
  std::int64_t section = 0;

  static constexpr const char* kName = "SectionOverrideDto";
  static constexpr int kFields = 2;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(bar, Required);
    WELV_FIELD(section, Required);
  }
};

// Unlike the overrides, stages have no ordering check, so one bar can have several. date must lie
// in [t0_start, date] of the snapshot, and the locked values must be finite.
struct SectionStageDto {
  std::int64_t bar = 0;
  std::int64_t old_section = 0;
  std::int64_t new_section = 0;
  double date = 0.0;
  std::array<double, 12> locked_f_local{};
  std::array<double, 12> locked_d_local{};

  static constexpr const char* kName = "SectionStageDto";
  static constexpr int kFields = 6;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(bar, Required);
    WELV_FIELD(old_section, Required);
    WELV_FIELD(new_section, Required);
    WELV_FIELD(date, Required);
    WELV_FIELD(locked_f_local, Required);
    WELV_FIELD(locked_d_local, Required);
  }
};

struct CableStateDto {
  std::int64_t cable = 0;
  // Must be finite and above zero; zero itself is refused.
  double l0 = 0.0;

  static constexpr const char* kName = "CableStateDto";
  static constexpr int kFields = 2;
  template <class V, class R>
  static void fields(V& v, R& r) {
    WELV_FIELD(cable, Required);
    WELV_FIELD(l0, Required);
  }
};

struct PhasingSnapshotDto {
  // Only 2 converts. A record left at the initial 0 is refused as older than the ledgers.
  std::uint32_t schema_version = 0;
  Provenance provenance;
  std::string label;
  std::uint64_t model_fingerprint = 0;
  std::uint64_t concrete_fingerprint = 0;
  // date may equal t0_start but not come before it. These two bound the dates of clocks, tendons
  // and section stages.
  double t0_start = 0.0;
  double date = 0.0;
  // Refused when its magnitude is above 1 or it is not a number.
  double shr_prev = 0.0;
  std::vector<std::int64_t> active_bars;
  std::vector<std::int64_t> active_supports;
  std::vector<BarClockDto> bar_t0;
  std::vector<LiveTendonDto> live_tendons;
  std::vector<PhaseHingeDto> hinges;
  CaseStateDto acc;
  std::vector<EtatDto> etats;
  std::vector<SupportOverrideDto> support_overrides;
  // The three ledgers are optional only while parsing. The conversion checks the version first, so
  // a schema 1 document without them gets the version message, while a schema 2 document lacking
  // one is refused by that ledger's name.
  std::optional<CaseStateDto> ledger_g;
  std::optional<CaseStateDto> ledger_po;
  std::optional<CaseStateDto> ledger_dp;
  std::optional<std::string> ledger_invalidated_by;
  std::vector<PlacementDto> placements;
  std::vector<SectionOverrideDto> section_overrides;
  std::vector<SectionStageDto> section_stages;
  std::vector<CableStateDto> active_cables;

  static constexpr const char* kName = "PhasingSnapshotDto";
  static constexpr int kFields = 24;
  template <class V, class R>
  static void fields(V& v, R& r) {
    // The order of this table is the written order and the positional order, so an entry inserted
    // in the middle shifts the position of those after it.
    WELV_FIELD(schema_version, Required);
    WELV_FIELD(provenance, Required);
    WELV_FIELD(label, Required);
    WELV_FIELD(model_fingerprint, Required);
    WELV_FIELD(concrete_fingerprint, Required);
    WELV_FIELD(t0_start, Required);
    WELV_FIELD(date, Required);
    WELV_FIELD(shr_prev, Required);
    WELV_FIELD(active_bars, Required);
    WELV_FIELD(active_supports, Required);
    WELV_FIELD(bar_t0, Required);
    WELV_FIELD(live_tendons, Required);
    // An absent Default list stays empty, which passes the ordering checks of the conversion.
    WELV_FIELD(hinges, Default);
    WELV_FIELD(acc, Required);
    WELV_FIELD(etats, Required);
    WELV_FIELD(support_overrides, Default);
    WELV_FIELD(ledger_g, Default);
    WELV_FIELD(ledger_po, Default);
    WELV_FIELD(ledger_dp, Default);
    WELV_FIELD(ledger_invalidated_by, Default);
    WELV_FIELD(placements, Default);
    WELV_FIELD(section_overrides, Default);
    WELV_FIELD(section_stages, Default);
    WELV_FIELD(active_cables, Default);
  }
};

#undef WELV_FIELD

}  // namespace welv_io
