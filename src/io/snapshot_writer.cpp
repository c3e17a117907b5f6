// The snapshot writer: the finite test, the support-override test, the copy into the document
// records of all but the states, and the text, written in one pass through a cursor into one
// buffer, the states straight from the snapshot (their long lists in pieces on the worker
// threads, their numbers tested finite as they are written).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/fresh_pages.hpp"
#include "common/parallel.hpp"
#include "io/snapshot_json.hpp"
#include "model/support.hpp"

namespace welv_io {

namespace ph = welv_analysis::phasing;

namespace {

// Writes the number text of `x` at `out` and returns its length: at most 25 bytes, but 33 must
// be writable (the bound handed to std::to_chars).
//
// The digits are the shortest round-trip digits of std::to_chars: the shortest digit string that
// reads back to `x`, the one nearest to `x` when several are that short.
std::size_t write_number(char* out, double x) {
  char* p = out;
  if (std::signbit(x)) *p++ = '-';
  if (x == 0.0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  const double a = std::fabs(x);
  // A whole number below 2^53 (a length, a modulus, a date): doubles there lie at most 1 apart,
  // so no digit string shorter than its own reads back to it, and below 10^16 it is written in
  // fixed notation: its digits and ".0".
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  if (a < kExactWhole && a == std::trunc(a)) {
    p = std::to_chars(p, p + 16, static_cast<std::uint64_t>(a)).ptr;
    std::memcpy(p, ".0", 2);
    return static_cast<std::size_t>(p + 2 - out);
  }
  // The decimal exponent E of the shortest digits is at least -5 exactly when `a` is at least
  // the double nearest to 1e-5 (every digit string that reads back to a smaller double is
  // below 1e-5), and at most 15 exactly when `a` is below 1e16 (a double). Fixed notation
  // then: std::to_chars lays the shortest digits out itself, straight into the text, rather
  // than the digits being read back from a scientific text just written, which stalls the
  // loads on the bytes still being stored. It writes a point for every number but the whole
  // ones from 2^53 on, whose shortest digits are their own.
  if (a >= 1e-5 && a < 1e16) {
    p = std::to_chars(p, p + 32, a, std::chars_format::fixed).ptr;
    if (a >= kExactWhole) {
      std::memcpy(p, ".0", 2);
      p += 2;
    }
    return static_cast<std::size_t>(p - out);
  }
  // Exponent notation, "d.ddde+XX": std::to_chars writes the exponent with at least two digits,
  // the text with as few as it needs ("e-6", not "e-06").
  p = std::to_chars(p, p + 32, a, std::chars_format::scientific).ptr;
  if (!std::isfinite(a)) [[unlikely]] {
    return static_cast<std::size_t>(p - out);  // "inf" or "nan": a text the writer refuses
  }
  if (p[-4] == 'e' && p[-2] == '0') {
    p[-2] = p[-1];
    --p;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::string json_number_text(double x) {
  char buf[48];
  return std::string(buf, write_number(buf, x));
}

namespace {

bool finite_case(const welv_analysis::CaseResult& c) {
  for (const double v : c.u_full.values()) {
    if (!std::isfinite(v)) return false;
  }
  for (const double v : c.reactions.all()) {
    if (!std::isfinite(v)) return false;
  }
  for (const welv_analysis::BarForces& b : c.bar_forces.all()) {
    if (!std::isfinite(b.length)) return false;
    for (const double v : b.f_local) {
      if (!std::isfinite(v)) return false;
    }
    for (const double v : b.d_local) {
      if (!std::isfinite(v)) return false;
    }
    for (const double v : {b.eiy, b.eiz, b.gasy, b.gasz}) {
      if (!std::isfinite(v)) return false;
    }
    for (const auto& row : b.span_load) {
      for (const double v : row) {
        if (!std::isfinite(v)) return false;
      }
    }
  }
  return true;
}

template <class Range>
bool all_finite(const Range& r) {
  for (const double v : r) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

std::string_view end_name(welv_analysis::BarEnd e) { return e == welv_analysis::BarEnd::Origin ? "origin" : "extremity"; }

std::string_view relaxation_name(welv_model::prestress::RelaxationClass c) {
  using RC = welv_model::prestress::RelaxationClass;
  switch (c) {
    case RC::Class1Ordinary:
      return "class1_ordinary";
    case RC::Class2LowRelaxation:
      return "class2_low_relaxation";
    case RC::Class3Bars:
      return "class3_bars";
  }
  return "class1_ordinary";
}

// Room the writer keeps ahead of its cursor for one piece: a number with its separator and
// indentation, an integer, a key. Pieces are copied in fixed widths into this room.
constexpr std::size_t kRoom = 128;

// The deepest indentation the writer copies in one piece; deeper levels (none in a document)
// take the general path.
constexpr int kMaxFastLevel = 24;
constexpr char kSpaces[] = "                                                                ";
static_assert(sizeof kSpaces > 2 * kMaxFastLevel);
// A line start: the separator, the line break and the deepest fast indentation, copied whole
// and the cursor moved by what the level takes. Kept in constant storage: built on the stack
// at each list, its bytes would be read back while still being stored, which stalls the copy.
constexpr auto kLead = [] {
  std::array<char, 2 + 2 * kMaxFastLevel> lead{};
  lead[0] = ',';
  lead[1] = '\n';
  for (std::size_t i = 2; i < lead.size(); ++i) lead[i] = ' ';
  return lead;
}();
static_assert(kRoom > kLead.size());

// The text writer: the visitor that `fields` drives for the keyed form. It writes through a
// cursor into the string's own storage, which is sized ahead without being initialised, so each
// piece is one copy and one bounds test.
class TextOut {
 public:
  // The whole text, `reserve` bytes sized ahead; its long lists are written in pieces on the
  // worker threads when the calling thread has several (welv_common::worker_count).
  explicit TextOut(std::size_t reserve) : workers_(welv_common::worker_count()) {
    buf_.resize_and_overwrite(std::max(reserve, kRoom), [](char*, std::size_t k) { return k; });
    cur_ = limit_ = buf_.data();
  }
  std::string take() && {
    buf_.resize(static_cast<std::size_t>(cur_ - buf_.data()));
    return std::move(buf_);
  }
  // Whether every number written so far is finite (the text of another is no JSON).
  [[nodiscard]] bool finite() const { return finite_; }

  template <class T>
  void operator()(std::string_view name, const T& value, FieldRule /*rule*/) {
    const std::size_t len = name.size();
    room(len + kRoom + 2 * static_cast<std::size_t>(level_));
    if (!first_) *cur_++ = ',';
    first_ = false;
    newline();
    *cur_++ = '"';
    std::memcpy(cur_, name.data(), len);
    cur_ += len;
    std::memcpy(cur_, "\": ", 3);
    cur_ += 3;
    write(value);
  }

  void write(double v) {
    room(kRoom);
    if (!std::isfinite(v)) finite_ = false;
    cur_ += write_number(cur_, v);
  }
  void write(bool v) { put(v ? std::string_view("true") : std::string_view("false")); }
  void write(std::int64_t v) { integer(v); }
  void write(std::uint64_t v) { integer(v); }
  void write(std::uint32_t v) { integer(v); }
  void write(const std::string& s) { string(s); }
  void write(std::span<const double> v) { sequence(v.data(), v.data() + v.size()); }
  void write(std::span<const welv_analysis::BarForces> v) {
    sequence(v.data(), v.data() + v.size());
  }
  // An engine bar record, written by the table of its document record (the names agree; the
  // point loads are not part of the document).
  void write(const welv_analysis::BarForces& b) { record<BarStateDto>(b); }
  template <class T>
  void write(const std::optional<T>& v) {
    if (v) {
      write(*v);
    } else {
      put("null");
    }
  }
  template <class T>
  void write(const std::vector<T>& v) {
    sequence(v.data(), v.data() + v.size());
  }
  template <class T, std::size_t N>
  void write(const std::array<T, N>& v) {
    sequence(v.data(), v.data() + N);
  }
  template <class R>
    requires requires { R::kFields; }
  void write(const R& r) {
    record<R>(r);
  }

  // The object of `r`, written by the field table of the record `Table`.
  template <class Table, class R>
  void record(const R& r) {
    put("{");
    ++level_;
    const bool outer_first = first_;
    first_ = true;
    Table::fields(*this, r);
    first_ = outer_first;
    --level_;
    room(kRoom + 2 * static_cast<std::size_t>(level_));
    newline();
    *cur_++ = '}';
  }

 private:
  // A piece of a long list, written at indentation `level` into `storage`, whose memory is
  // reused from one piece to the next.
  TextOut(std::string storage, int level) : buf_(std::move(storage)), level_(level) {
    buf_.resize_and_overwrite(std::max(buf_.capacity(), kRoom),
                              [](char*, std::size_t k) { return k; });
    cur_ = buf_.data();
    limit_ = buf_.data() + buf_.size();
    map_ahead_ = false;  // the storage is mapped once and used again
  }

  template <class T>
  void sequence(const T* b, const T* e) {
    if (b == e) {
      put("[]");
      return;
    }
    put("[");
    ++level_;
    const bool outer_first = first_;
    const auto n = static_cast<std::size_t>(e - b);
    if (workers_ > 1 && n >= 2 * chunk_of<T>()) {
      in_pieces(b, n);
    } else {
      elements(b, e, true);
    }
    first_ = outer_first;
    --level_;
    room(kRoom + 2 * static_cast<std::size_t>(level_));
    newline();
    *cur_++ = ']';
  }

  // The elements of a piece of a list: a few hundred kilobytes of text, enough to outweigh the
  // scheduling of a task and the copy into place, few enough to stay in cache for the copy.
  template <class T>
  static constexpr std::size_t chunk_of() {
    return std::is_same_v<T, double> ? 8192 : 256;
  }

  // The list [b, b + n), written a round of pieces at a time: the pieces of a round are
  // written on the worker threads, each into its own storage, then copied in list order into
  // the text. The text is the same whatever the thread count; memory while writing grows by
  // the storage of one round (4 pieces a worker).
  template <class T>
  void in_pieces(const T* b, std::size_t n) {
    constexpr std::size_t kChunk = chunk_of<T>();
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    const std::size_t round = 4 * workers_;
    if (pieces_.size() < round) pieces_.resize(round);
    std::vector<std::size_t> at(round + 1);
    std::vector<char> piece_finite(round);
    for (std::size_t first = 0; first < chunks; first += round) {
      const std::size_t count = std::min(round, chunks - first);
      welv_common::parallel_for_index(count, [&](std::size_t i) {
        const std::size_t c = first + i;
        TextOut piece(std::move(pieces_[i]), level_);
        piece.elements(b + c * kChunk, b + std::min(n, (c + 1) * kChunk), c == 0);
        piece_finite[i] = piece.finite();
        pieces_[i] = std::move(piece).take();
      });
      for (std::size_t i = 0; i < count; ++i) {
        at[i + 1] = at[i] + pieces_[i].size();
        if (!piece_finite[i]) finite_ = false;
      }
      room(at[count] + kRoom);
      char* to = cur_;
      welv_common::parallel_for_index(count, [&](std::size_t i) {
        std::memcpy(to + at[i], pieces_[i].data(), pieces_[i].size());
      });
      cur_ += at[count];
    }
  }

  // The elements [b, e) of a list at the current level, each behind its separator (none before
  // the first of the list) on its own line.
  template <class T>
  void elements(const T* b, const T* e, bool first_of_list) {
    if constexpr (std::is_same_v<T, double>) {
      if (level_ <= kMaxFastLevel) {
        // The bulk of a document: each number goes in after its separator and indentation,
        // copied as one fixed-width piece from a prepared line start.
        const std::size_t indent = 2 * static_cast<std::size_t>(level_);
        const char* lead = kLead.data();
        const T* it = b;
        if (first_of_list) {
          room(kRoom + indent);
          std::memcpy(cur_, lead + 1, 1 + 2 * kMaxFastLevel);
          cur_ += 1 + indent;
          if (!std::isfinite(*it)) finite_ = false;
          cur_ += write_number(cur_, *it++);
        }
        if (2 + indent <= 16) {  // the usual depth of a state's lists: one 16-byte copy
          for (; it != e; ++it) {
            room(kRoom + indent);
            std::memcpy(cur_, lead, 16);
            cur_ += 2 + indent;
            if (!std::isfinite(*it)) finite_ = false;
            cur_ += write_number(cur_, *it);
          }
        } else {
          for (; it != e; ++it) {
            room(kRoom + indent);
            std::memcpy(cur_, lead, 2 + 2 * kMaxFastLevel);
            cur_ += 2 + indent;
            if (!std::isfinite(*it)) finite_ = false;
            cur_ += write_number(cur_, *it);
          }
        }
        return;
      }
    }
    for (const T* it = b; it != e; ++it) {
      room(kRoom + 2 * static_cast<std::size_t>(level_));
      if (it != b || !first_of_list) *cur_++ = ',';
      newline();
      write(*it);
    }
  }

  // A line break and the indentation of the current level; room for it, and for at least
  // kRoom bytes, is the caller's.
  void newline() {
    if (level_ <= kMaxFastLevel) {
      std::memcpy(cur_, kLead.data() + 1, kLead.size() - 1);
      cur_ += 1 + 2 * static_cast<std::size_t>(level_);
      return;
    }
    *cur_++ = '\n';
    std::size_t n = 2 * static_cast<std::size_t>(level_);
    while (n > 0) {
      const std::size_t k = std::min(n, sizeof kSpaces - 1);
      std::memcpy(cur_, kSpaces, k);
      cur_ += k;
      n -= k;
    }
  }

  void put(std::string_view s) {
    room(s.size());
    std::memcpy(cur_, s.data(), s.size());
    cur_ += s.size();
  }

  template <class I>
  void integer(I v) {
    room(kRoom);
    cur_ = std::to_chars(cur_, cur_ + 24, v).ptr;
  }

  void string(const std::string& s) {
    // Every byte takes at most six characters ("\u00xx"), with the two quotes.
    room(6 * s.size() + 2);
    *cur_++ = '"';
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      const char* esc = nullptr;
      switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case 0x08: esc = "\\b"; break;
        case 0x09: esc = "\\t"; break;
        case 0x0A: esc = "\\n"; break;
        case 0x0C: esc = "\\f"; break;
        case 0x0D: esc = "\\r"; break;
        default: break;
      }
      if (esc != nullptr) {
        std::memcpy(cur_, esc, 2);
        cur_ += 2;
      } else if (c < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        std::memcpy(cur_, "\\u00", 4);
        cur_[4] = kHex[c >> 4];
        cur_[5] = kHex[c & 15];
        cur_ += 6;
      } else {
        *cur_++ = ch;
      }
    }
    *cur_++ = '"';
  }

  // Makes sure that `n` bytes can be written at the cursor.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cur_) < n) grow(n);
  }

  // Extends the storage when it is short (the string's length runs ahead of the text, the bytes
  // beyond the cursor not yet written) and maps the next stretch of it before it is written.
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(cur_ - buf_.data());
    std::size_t mapped = static_cast<std::size_t>(limit_ - buf_.data());
    if (used + n > buf_.size()) {
      const std::size_t size = std::max(2 * buf_.size(), used + n + kRoom);
      buf_.resize(used);  // only the text is carried over
      buf_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
      mapped = used;
    }
    // Mapping pages ahead of the cursor, a stretch at a time, costs about half of taking a page
    // fault at each one's first byte.
    constexpr std::size_t kStretch = std::size_t{8} << 20;
    const std::size_t to = std::min(buf_.size(), used + n + kStretch);
    if (to > mapped && map_ahead_) {
      welv_common::map_fresh_pages(buf_.data() + mapped, to - mapped);
    }
    cur_ = buf_.data() + used;
    limit_ = buf_.data() + to;
  }

  std::string buf_;
  char* cur_ = nullptr;
  char* limit_ = nullptr;  // the end of the stretch mapped for writing
  int level_ = 0;
  bool first_ = true;
  bool map_ahead_ = true;  // fresh storage: its pages are mapped a stretch ahead of the cursor
  bool finite_ = true;
  std::size_t workers_ = 1;
  std::vector<std::string> pieces_;  // the storage of the pieces of a round
};

// A state as the writer reads it: the engine's lists in place, under the names and the field
// table of the state record, so that writing costs no copy of them.
struct CaseStateView {
  std::int64_t case_id = -1;
  std::span<const double> u_full;
  std::span<const double> reactions;
  std::span<const welv_analysis::BarForces> bar_forces;
  bool non_superposable = false;

  static constexpr int kFields = CaseStateDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    CaseStateDto::fields(v, r);
  }
};

CaseStateView view_of(const welv_analysis::CaseResult& c) {
  return {c.case_id, c.u_full.values(), c.reactions.all(), c.bar_forces.all(),
          c.non_superposable};
}

struct EtatView {
  std::string label;
  CaseStateView state;

  static constexpr int kFields = EtatDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    EtatDto::fields(v, r);
  }
};

// The document as the writer reads it: the records of everything but the states, and views of
// the states. Written by the table of the document record.
struct SnapshotView {
  const PhasingSnapshotDto& d;
  const std::uint32_t& schema_version = d.schema_version;
  const Provenance& provenance = d.provenance;
  const std::string& label = d.label;
  const std::uint64_t& model_fingerprint = d.model_fingerprint;
  const std::uint64_t& concrete_fingerprint = d.concrete_fingerprint;
  const double& t0_start = d.t0_start;
  const double& date = d.date;
  const double& shr_prev = d.shr_prev;
  const std::vector<std::int64_t>& active_bars = d.active_bars;
  const std::vector<std::int64_t>& active_supports = d.active_supports;
  const std::vector<BarClockDto>& bar_t0 = d.bar_t0;
  const std::vector<LiveTendonDto>& live_tendons = d.live_tendons;
  const std::vector<PhaseHingeDto>& hinges = d.hinges;
  CaseStateView acc{};
  std::vector<EtatView> etats{};
  const std::vector<SupportOverrideDto>& support_overrides = d.support_overrides;
  std::optional<CaseStateView> ledger_g{};
  std::optional<CaseStateView> ledger_po{};
  std::optional<CaseStateView> ledger_dp{};
  const std::optional<std::string>& ledger_invalidated_by = d.ledger_invalidated_by;
  const std::vector<PlacementDto>& placements = d.placements;
  const std::vector<SectionOverrideDto>& section_overrides = d.section_overrides;
  const std::vector<SectionStageDto>& section_stages = d.section_stages;
  const std::vector<CableStateDto>& active_cables = d.active_cables;

  static constexpr int kFields = PhasingSnapshotDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    PhasingSnapshotDto::fields(v, r);
  }
};

std::size_t case_numbers(const welv_analysis::CaseResult& c) {
  return c.u_full.size() + c.reactions.all().size() + 38 * c.bar_forces.all().size();
}

// The two tests, then the records of everything but the states (`acc`, the etats and the
// ledgers are left empty). With `states_tested_later` the finite test leaves the numbers of
// the states to the caller, unless the support-override test fails.
std::expected<PhasingSnapshotDto, IoError> records_but_states(const PhasingSnapshot& s,
                                                              Provenance provenance,
                                                              bool states_tested_later);

IoError non_finite_error() {
  return IoError{IoError::Model{
      "snapshot contains a non-finite value (NaN/Inf) — JSON cannot carry it losslessly, and "
      "a non-finite phasing state is not resumable"}};
}

bool finite_states(const PhasingSnapshot& s) {
  if (!finite_case(s.acc)) return false;
  for (const auto& [label, state] : s.etats) {
    if (!finite_case(state)) return false;
  }
  return finite_case(s.ledger_g) && finite_case(s.ledger_po) && finite_case(s.ledger_dp);
}

bool finite_but_states(const PhasingSnapshot& s) {
  if (!all_finite(std::array{s.t0_start, s.date, s.shr_prev})) return false;
  for (const auto& [bar, t0] : s.bar_t0) {
    if (!std::isfinite(t0)) return false;
  }
  for (const ph::LiveTendon& t : s.live_tendons) {
    const auto& l = t.losses;
    if (!all_finite(std::array{t.e_start, t.e_mid, t.e_end, t.force, t.t0, l.p0, l.mu, l.alpha,
                               l.k, l.s, l.delta, l.ep, l.ap, l.sigma_pi, l.fpk})) {
      return false;
    }
  }
  for (const ph::PlacementRecord& p : s.placements) {
    if (!all_finite(p.offset)) return false;
  }
  for (const ph::SectionStage& st : s.section_stages) {
    if (!std::isfinite(st.date) || !all_finite(st.locked_f_local) ||
        !all_finite(st.locked_d_local)) {
      return false;
    }
  }
  for (const auto& [cable, l0] : s.active_cables) {
    if (!std::isfinite(l0)) return false;
  }
  return true;
}

}  // namespace

bool check_snapshot_finite(const PhasingSnapshot& s) {
  return finite_but_states(s) && finite_states(s);
}

CaseStateDto case_to_dto(const welv_analysis::CaseResult& c) {
  CaseStateDto d;
  const auto u = c.u_full.values();
  d.u_full.assign(u.begin(), u.end());
  d.reactions = c.reactions.all();
  const auto& bars = c.bar_forces.all();
  d.bar_forces.reserve(bars.size());
  for (const welv_analysis::BarForces& b : bars) {
    d.bar_forces.push_back(BarStateDto{b.bar, b.length, b.f_local, b.d_local, b.eiy, b.eiz,
                                       b.gasy, b.gasz, b.span_load});
  }
  d.case_id = c.case_id;
  d.non_superposable = c.non_superposable;
  return d;
}

namespace {

std::expected<PhasingSnapshotDto, IoError> records_but_states(const PhasingSnapshot& s,
                                                              Provenance provenance,
                                                              bool states_tested_later) {
  if (!finite_but_states(s) || (!states_tested_later && !finite_states(s))) {
    return std::unexpected(non_finite_error());
  }
  PhasingSnapshotDto d;
  d.schema_version = 2;
  d.provenance = std::move(provenance);
  d.label = s.label;
  d.model_fingerprint = s.model_fingerprint;
  d.concrete_fingerprint = s.concrete_fingerprint;
  d.t0_start = s.t0_start;
  d.date = s.date;
  d.shr_prev = s.shr_prev;
  d.active_bars = s.active_bars;
  d.active_supports = s.active_supports;
  for (const auto& [bar, t0] : s.bar_t0) d.bar_t0.push_back({bar, t0});
  for (const ph::LiveTendon& t : s.live_tendons) {
    const auto& l = t.losses;
    std::optional<std::string> relax;
    if (l.relaxation) relax = std::string(relaxation_name(*l.relaxation));
    d.live_tendons.push_back(LiveTendonDto{
        t.bar, t.e_start, t.e_mid, t.e_end, t.force,
        TendonLossesDto{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, std::move(relax),
                        l.sigma_pi, l.fpk, l.bonded},
        t.t0});
  }
  for (const ph::HingeRecord& h : s.hinges) {
    d.hinges.push_back({h.bar, std::string(end_name(h.end)), h.ry, h.rz, h.closed});
  }
  for (const welv_model::Support& sup : s.support_overrides) {
    if (!std::holds_alternative<welv_model::RigidSupport>(sup.kind) || sup.rot_alpha) {
      // The finite test comes first: its part left for later is done now.
      if (states_tested_later && !finite_states(s)) return std::unexpected(non_finite_error());
      return std::unexpected(IoError{IoError::Model{fmt::format(
          "snapshot support override on node {} is not an axis-aligned Rigid support — the v2 "
          "snapshot schema cannot represent it",
          sup.node)}});
    }
    d.support_overrides.push_back({sup.node, sup.blocked});
  }
  d.ledger_invalidated_by = s.ledger_invalidated_by;
  for (const ph::PlacementRecord& p : s.placements) {
    d.placements.push_back(
        {p.node, p.mode == ph::PlacementMode::Rel ? "rel" : "abs",
         p.rule == ph::RepercussionRule::RigidLever ? "rigid_lever" : "dlm_compat_plain_copy",
         p.offset, p.from});
  }
  for (const auto& [bar, section] : s.section_overrides) {
    d.section_overrides.push_back({bar, section});
  }
  for (const ph::SectionStage& st : s.section_stages) {
    d.section_stages.push_back({st.bar, st.old_section, st.new_section, st.date,
                                st.locked_f_local, st.locked_d_local});
  }
  for (const auto& [cable, l0] : s.active_cables) d.active_cables.push_back({cable, l0});
  return d;
}

}  // namespace

std::expected<PhasingSnapshotDto, IoError> snapshot_to_dto(const PhasingSnapshot& s,
                                                           Provenance provenance) {
  auto d = records_but_states(s, std::move(provenance), false);
  if (!d) return d;
  d->acc = case_to_dto(s.acc);
  for (const auto& [label, state] : s.etats) d->etats.push_back({label, case_to_dto(state)});
  d->ledger_g = case_to_dto(s.ledger_g);
  d->ledger_po = case_to_dto(s.ledger_po);
  d->ledger_dp = case_to_dto(s.ledger_dp);
  return d;
}

std::expected<std::string, IoError> snapshot_to_json(const PhasingSnapshot& snap,
                                                     Provenance provenance) {
  // The states, nearly all of the text, are written from the snapshot in place rather than
  // from copies in the records; the same field tables write them, so the text is the same.
  // Their numbers are tested finite as they are written, not in a pass of their own.
  auto dto = records_but_states(snap, std::move(provenance), true);
  if (!dto) return std::unexpected(dto.error());
  SnapshotView view{*dto};
  view.acc = view_of(snap.acc);
  view.etats.reserve(snap.etats.size());
  for (const auto& [label, state] : snap.etats) view.etats.push_back({label, view_of(state)});
  view.ledger_g = view_of(snap.ledger_g);
  view.ledger_po = view_of(snap.ledger_po);
  view.ledger_dp = view_of(snap.ledger_dp);
  // A number of a state takes at most 25 characters, its indentation (at most 16) and ",\n".
  // What the text does not use of this is never touched, so it costs no memory.
  std::size_t numbers = case_numbers(snap.acc) + case_numbers(snap.ledger_g) +
                        case_numbers(snap.ledger_po) + case_numbers(snap.ledger_dp);
  for (const auto& [label, state] : snap.etats) numbers += case_numbers(state);
  TextOut out(numbers * 44 + 65536);
  out.write(view);
  if (!out.finite()) return std::unexpected(non_finite_error());
  return std::move(out).take();
}

}  // namespace welv_io
