// The snapshot writer: the finite test, the support-override test, the copy into the document
// records and the text, written in one pass into one reserved buffer.
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "io/snapshot_json.hpp"

namespace welv_io {

namespace ph = welv_analysis::phasing;

namespace {

// Writes the number text of `x` at `out` (at most 25 bytes) and returns its length.
std::size_t write_number(char* out, double x) {
  char* p = out;
  if (std::signbit(x)) *p++ = '-';
  if (x == 0.0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(x),
                                 std::chars_format::scientific);
  char digits[20];
  int n = 0;
  const char* c = sci;
  for (; *c != 'e'; ++c) {
    if (*c != '.') digits[n++] = *c;
  }
  ++c;
  const bool negative_exp = *c == '-';
  int e = 0;
  for (++c; c < res.ptr; ++c) e = 10 * e + (*c - '0');
  if (negative_exp) e = -e;
  const auto put = [&](const char* from, int count) {
    std::memcpy(p, from, static_cast<std::size_t>(count));
    p += count;
  };
  if (e >= -5 && e <= 15) {
    if (e >= n - 1) {
      put(digits, n);
      for (int i = 0; i < e - n + 1; ++i) *p++ = '0';
      put(".0", 2);
    } else if (e >= 0) {
      put(digits, e + 1);
      *p++ = '.';
      put(digits + e + 1, n - e - 1);
    } else {
      put("0.", 2);
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      put(digits, n);
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      put(digits + 1, n - 1);
    }
    put(e > 0 ? "e+" : "e-", 2);
    const auto r = std::to_chars(p, p + 4, e > 0 ? e : -e);
    p = r.ptr;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::string json_number_text(double x) {
  char buf[32];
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

std::string_view end_name(ph::BarEnd e) { return e == ph::BarEnd::Origin ? "origin" : "extremity"; }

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

// The text writer: the visitor that `fields` drives for the keyed form.
class TextOut {
 public:
  explicit TextOut(std::size_t reserve) { buf_.reserve(reserve); }
  std::string take() && { return std::move(buf_); }

  template <class T>
  void operator()(const char* name, const T& value, FieldRule /*rule*/) {
    if (!first_) buf_ += ',';
    first_ = false;
    newline();
    buf_ += '"';
    buf_ += name;
    buf_ += "\": ";
    write(value);
  }

  void write(double v) {
    char tmp[40];
    buf_.append(tmp, number(tmp, v));
  }
  void write(bool v) { buf_ += v ? "true" : "false"; }
  void write(std::int64_t v) { integer(v); }
  void write(std::uint64_t v) { integer(v); }
  void write(std::uint32_t v) { integer(v); }
  void write(const std::string& s) { string(s); }
  template <class T>
  void write(const std::optional<T>& v) {
    if (v) {
      write(*v);
    } else {
      buf_ += "null";
    }
  }
  template <class T>
  void write(const std::vector<T>& v) {
    sequence(v.begin(), v.end());
  }
  template <class T, std::size_t N>
  void write(const std::array<T, N>& v) {
    sequence(v.begin(), v.end());
  }
  template <class R>
    requires requires { R::kFields; }
  void write(const R& r) {
    buf_ += '{';
    ++level_;
    const bool outer_first = first_;
    first_ = true;
    R::fields(*this, r);
    first_ = outer_first;
    --level_;
    newline();
    buf_ += '}';
  }

 private:
  template <class It>
  void sequence(It b, It e) {
    if (b == e) {
      buf_ += "[]";
      return;
    }
    buf_ += '[';
    ++level_;
    const bool outer_first = first_;
    if constexpr (std::is_same_v<std::decay_t<decltype(*b)>, double>) {
      // The bulk of a document: each number goes in with its separator and indentation as one
      // append.
      const std::size_t indent = static_cast<std::size_t>(2 * level_);
      char line[160];
      if (indent + 32 <= sizeof line) {
        line[0] = ',';
        line[1] = '\n';
        std::memset(line + 2, ' ', indent);
        for (It it = b; it != e; ++it) {
          const std::size_t from = it == b ? 1 : 0;
          const std::size_t n = write_number(line + 2 + indent, *it);
          buf_.append(line + from, 2 + indent + n - from);
        }
        first_ = outer_first;
        --level_;
        newline();
        buf_ += ']';
        return;
      }
    }
    for (It it = b; it != e; ++it) {
      if (it != b) buf_ += ',';
      newline();
      write(*it);
    }
    first_ = outer_first;
    --level_;
    newline();
    buf_ += ']';
  }

  void newline() {
    buf_ += '\n';
    buf_.append(static_cast<std::size_t>(2 * level_), ' ');
  }

  template <class I>
  void integer(I v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
  }

  static std::size_t number(char* out, double v) { return write_number(out, v); }

  void string(const std::string& s) {
    buf_ += '"';
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"':
          buf_ += "\\\"";
          break;
        case '\\':
          buf_ += "\\\\";
          break;
        case 0x08:
          buf_ += "\\b";
          break;
        case 0x09:
          buf_ += "\\t";
          break;
        case 0x0A:
          buf_ += "\\n";
          break;
        case 0x0C:
          buf_ += "\\f";
          break;
        case 0x0D:
          buf_ += "\\r";
          break;
        default:
          if (c < 0x20) {
            buf_ += fmt::format("\\u{:04x}", c);
          } else {
            buf_ += ch;
          }
      }
    }
    buf_ += '"';
  }

  std::string buf_;
  int level_ = 0;
  bool first_ = true;
};

std::size_t case_numbers(const CaseStateDto& c) {
  return c.u_full.size() + c.reactions.size() + 38 * c.bar_forces.size();
}

}  // namespace

bool check_snapshot_finite(const PhasingSnapshot& s) {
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
  if (!finite_case(s.acc)) return false;
  for (const auto& [label, state] : s.etats) {
    if (!finite_case(state)) return false;
  }
  if (!finite_case(s.ledger_g) || !finite_case(s.ledger_po) || !finite_case(s.ledger_dp)) {
    return false;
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

std::expected<PhasingSnapshotDto, IoError> snapshot_to_dto(const PhasingSnapshot& s,
                                                           Provenance provenance) {
  if (!check_snapshot_finite(s)) {
    return std::unexpected(IoError{IoError::Model{
        "snapshot contains a non-finite value (NaN/Inf) — JSON cannot carry it losslessly, and "
        "a non-finite phasing state is not resumable"}});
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
  d.acc = case_to_dto(s.acc);
  for (const auto& [label, state] : s.etats) d.etats.push_back({label, case_to_dto(state)});
  for (const welv_model::Support& sup : s.support_overrides) {
    if (!std::holds_alternative<welv_model::RigidSupport>(sup.kind) || sup.rot_alpha) {
      return std::unexpected(IoError{IoError::Model{fmt::format(
          "snapshot support override on node {} is not an axis-aligned Rigid support — the v2 "
          "snapshot schema cannot represent it",
          sup.node)}});
    }
    d.support_overrides.push_back({sup.node, sup.blocked});
  }
  d.ledger_g = case_to_dto(s.ledger_g);
  d.ledger_po = case_to_dto(s.ledger_po);
  d.ledger_dp = case_to_dto(s.ledger_dp);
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

std::expected<std::string, IoError> snapshot_to_json(const PhasingSnapshot& snap,
                                                     Provenance provenance) {
  auto dto = snapshot_to_dto(snap, std::move(provenance));
  if (!dto) return std::unexpected(dto.error());
  // A number takes at most 24 characters, its indentation (at most 12 in a state) and ",\n".
  std::size_t numbers = case_numbers(dto->acc) + 3 * case_numbers(*dto->ledger_g);
  for (const EtatDto& e : dto->etats) numbers += case_numbers(e.state);
  TextOut out(numbers * 38 + 65536);
  out.write(*dto);
  return std::move(out).take();
}

}  // namespace welv_io
