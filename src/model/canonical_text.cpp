/*
 * Writes model records and values as one fixed text form, for example `Vec3 { x: 1.0, y: 0.0, z:
 * -2.5 }`. An append_text overload opens a Record and names its fields; each field passes its
 * value to put, which writes scalars, options and lists and goes back to append_text for a nested
 * record. Everything is appended to the caller's string, so the order of the field calls is the
 * order of the text. Lists of records can also be passed on in pieces through a TextDrain while
 * they are being written.
 */
#include "model/canonical_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "common/quoted.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "model/unicode_props.hpp"

namespace welv_model {

namespace {

// ---------------------------------------------------------------- value forms

// A variant name written as it is.
struct Name {
  std::string_view text;
};

// Declared ahead because a template finds only the put overloads visible where it is defined:
// argument-dependent lookup on welv_model types does not reach into this unnamed namespace.
// Without these, put_list could not write a SoilZone.
void put(std::string& out, const SoilZone& zone);
template <class T>
void put(std::string& out, const std::optional<T>& v);
template <class T, std::size_t N>
void put(std::string& out, const std::array<T, N>& v);
template <class T>
void put(std::string& out, const std::vector<T>& v);

void put(std::string& out, Name v) { out += v.text; }
void put(std::string& out, double v) { out += record_number(v); }
void put(std::string& out, Id v) { out += std::to_string(v); }
// A C string passed to put would land here, since pointer to bool beats the conversion to
// std::string, and would come out as `true`. Pass a Name or a std::string instead.
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, const std::string& v) { out += record_string(v); }
void put(std::string& out, char v) { out += record_char(v); }

// Takes part only for types that have an append_text, which is how records nest inside fields,
// options and lists.
template <class T>
  requires requires(std::string& o, const T& v) { append_text(o, v); }
void put(std::string& out, const T& v) {
  append_text(out, v);
}

template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *v);
  out += ')';
}

// Shared by arrays, vectors and whole model lists; an empty one gives `[]`. With a drain, `out` is
// offered after a complete item once it has reached the chunk size, so the chunk is a threshold
// and not a cap: one long item can overshoot it.
template <class Range>
void put_list(std::string& out, const Range& items, const TextDrain* drain = nullptr) {
  out += '[';
  // Kept apart from the state of `out`, which the drain may have changed between two items.
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    put(out, item);
    if (drain != nullptr && out.size() >= drain->chunk) drain->consume(out);
  }
  // Written after the last drain call, so this much at least is still in `out` on return and the
  // caller must pass it on.
  out += ']';
}

template <class T, std::size_t N>
void put(std::string& out, const std::array<T, N>& v) {
  put_list(out, v);
}

// A zone is written as a bare pair, without type or field names: `(SoilProps { .. }, 2.5)`.
void put(std::string& out, const SoilZone& zone) {
  out += '(';
  put(out, zone.props);
  out += ", ";
  put(out, zone.x_end);
  out += ')';
}

template <class T>
void put(std::string& out, const std::vector<T>& v) {
  put_list(out, v);
}

// A record: Name { a: .., b: .. }, written from (name, value) pairs.
class Record {
 public:
  // Opens the record at once; the destructor closes it. In a chained temporary that happens at the
  // end of the full statement, after nested records have closed themselves. `out` must outlive the
  // record.
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // A copy would write a second closing brace when destroyed.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { out_ += " }"; }

  template <class T>
  Record& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    put(out_, value);
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T>
void payload(std::string& out, std::string_view name, const T& value) {
  out += name;
  out += '(';
  put(out, value);
  out += ')';
}

}  // namespace

// Writes the shortest digits that read back as the same double: plain decimal from 1e-4 up to but
// not including 1e16, and exponent form outside that range. Plain decimals keep a point, so 3
// gives `3.0` and cannot be mistaken for an integer.
std::string record_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The sign is taken from the sign bit, not from a comparison with zero, so negative zero stays
  // `-0.0`.
  std::string out = std::signbit(v) ? "-" : "";
  const double a = std::fabs(v);
  // Shortest round-trip digits d.ddd and the decimal exponent.
  std::array<char, 64> buf{};
  // The result code needs no test: the shortest scientific form of a double takes at most about
  // two dozen characters.
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const auto e_pos = sci.find('e');
  // Digits without their point: 1234.5 comes as `1.2345e+03` and leaves `12345` with exponent 3.
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  // The thresholds are compared on the double itself, not on its digits.
  if (a >= 1e16 || (a != 0.0 && a < 1e-4)) {
    // 1.5e-7 gives `1.5e-7` and 1e16 gives `1e16`: no padding zero or plus in the exponent, and no
    // point after a single digit.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  const auto n = static_cast<int>(digits.size());
  if (exponent < 0) {
    // 0.00125 has digits `125` and exponent -3, so two zeros go between the point and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent >= n - 1) {
    // No digit falls after the point: 1200 has digits `12` and exponent 3, so two zeros are added,
    // giving `1200.0`. Zero also comes here and gives `0.0`.
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: `12345` with exponent 3 splits into `1234` and `5`.
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

std::string record_string(std::string_view text) {
  std::string out = "\"";
  welv_common::append_escaped(out, text, U'"', &escaped_by_code_point);
  out += '"';
  return out;
}

std::string record_char(char c) {
  std::string out = "'";
  // The record holds one byte; it stands for the code point of that value.
  const auto cp = static_cast<char32_t>(static_cast<unsigned char>(c));
  std::string utf8;
  welv_common::append_utf8(utf8, cp);
  welv_common::append_escaped(out, utf8, U'\'', &escaped_by_code_point);
  out += '\'';
  return out;
}

void append_text(std::string& out, AnalysisOption option) { out += option_text(option); }

void append_text(std::string& out, const Vec3& v) {
  Record(out, "Vec3").field("x", v.x).field("y", v.y).field("z", v.z);
}

void append_text(std::string& out, const Node& node) {
  Record(out, "Node").field("id", node.id).field("pos", node.pos);
}

void append_text(std::string& out, const EndReleases& r) {
  Record(out, "EndReleases")
      .field("ry_or", r.ry_or)
      .field("rz_or", r.rz_or)
      .field("ry_ex", r.ry_ex)
      .field("rz_ex", r.rz_ex);
}

void append_text(std::string& out, const SoilProps& s) {
  Record(out, "SoilProps")
      .field("kfx", s.kfx)
      .field("kfy", s.kfy)
      .field("kfz", s.kfz)
      .field("kmx", s.kmx);
}

// Both `soil` and `soil_zones` are written as stored, even when the zones take precedence, so two
// bars that differ only in an overridden `soil` have different texts.
void append_text(std::string& out, const Bar& b) {
  Record(out, "Bar")
      .field("id", b.id)
      .field("n1", b.n1)
      .field("n2", b.n2)
      .field("section", b.section)
      .field("material", b.material)
      .field("beta", b.beta)
      .field("releases", b.releases)
      .field("ecc_or", b.ecc_or)
      .field("ecc_ex", b.ecc_ex)
      .field("soil", b.soil)
      .field("soil_zones", b.soil_zones);
}

void append_text(std::string& out, const Props& p) {
  Record(out, "Props")
      .field("sx", p.sx)
      .field("sy", p.sy)
      .field("sz", p.sz)
      .field("ix", p.ix)
      .field("iy", p.iy)
      .field("iz", p.iz)
      .field("ipol", p.ipol)
      .field("vy", p.vy)
      .field("wy", p.wy)
      .field("vz", p.vz)
      .field("wz", p.wz)
      .field("exty", p.exty)
      .field("extz", p.extz);
}

void append_text(std::string& out, const SectionKind& kind) {
  if (const auto* c = std::get_if<ConstantSection>(&kind)) {
    payload(out, "Constant", c->props);
  } else if (const auto* l = std::get_if<VarLinSection>(&kind)) {
    // The member is `or_` because `or` is an operator token in C++; the text uses the plain name.
    Record(out, "VarLin").field("or", l->or_).field("ex", l->ex).field("axis", l->axis);
  } else {
    // The last alternative is assumed here: std::get throws if SectionKind gains another one
    // without a branch above.
    const auto& p = std::get<VarParaSection>(kind);
    Record(out, "VarPara").field("or", p.or_).field("mi", p.mi).field("ex", p.ex);
  }
}

void append_text(std::string& out, const Section& s) {
  Record(out, "Section").field("id", s.id).field("name", s.name).field("kind", s.kind);
}

void append_text(std::string& out, const Material& m) {
  Record(out, "Material")
      .field("id", m.id)
      .field("name", m.name)
      .field("e", m.e)
      .field("nu", m.nu)
      .field("rho", m.rho)
      .field("g_dyn", m.g_dyn)
      .field("alpha_temp", m.alpha_temp);
}

// A rigid support carries no value, so its name stands alone; the others wrap theirs, as in
// `Unilateral(..)`. The final std::get throws on an alternative not handled here.
void append_text(std::string& out, const SupportKind& kind) {
  if (std::holds_alternative<RigidSupport>(kind)) {
    out += "Rigid";
  } else if (const auto* d = std::get_if<ElasticDiagSupport>(&kind)) {
    payload(out, "ElasticDiag", d->k);
  } else if (const auto* u = std::get_if<UnilateralSupport>(&kind)) {
    payload(out, "Unilateral", u->sign);
  } else {
    payload(out, "ElasticFull", std::get<ElasticFullSupport>(kind).k);
  }
}

void append_text(std::string& out, const Support& s) {
  Record(out, "Support")
      .field("node", s.node)
      .field("blocked", s.blocked)
      .field("kind", s.kind)
      .field("rot_alpha", s.rot_alpha);
}

void append_text(std::string& out, const CableElement& c) {
  Record(out, "CableElement")
      .field("id", c.id)
      .field("n1", c.n1)
      .field("n2", c.n2)
      .field("l0", c.l0)
      .field("ea", c.ea)
      .field("w", c.w);
}

void append_text(std::string& out, const creep::TimeDependentConcrete& k) {
  Record r(out, "TimeDependentConcrete");
  // The code and cement names go through Name so that they appear without quotes, unlike
  // std::string fields.
  r.field("code", Name{creep::code_name(k.code)})
      .field("fck", k.fck)
      .field("cement", Name{creep::cement_name(k.cement)})
      .field("rh", k.rh)
      .field("h0", k.h0)
      .field("rm", k.rm)
      .field("ts", k.ts)
      .field("km", k.km)
      .field("rho_s", k.rho_s)
      .field("n", k.n)
      .field("jb", k.jb)
      .field("jp", k.jp)
      .field("theta_max", k.theta_max)
      .field("tpa", k.tpa)
      .field("w", k.w)
      .field("c", k.c)
      .field("ag", k.ag)
      .field("material", k.material)
      .field("linear_creep", k.linear_creep)
      .field("tensile_creep", k.tensile_creep);
}

void append_text(std::string& out, const std::vector<Node>& v) { put_list(out, v); }
void append_text(std::string& out, const std::vector<Bar>& v) { put_list(out, v); }
void append_text(std::string& out, const std::vector<Section>& v) { put_list(out, v); }
void append_text(std::string& out, const std::vector<Material>& v) { put_list(out, v); }
void append_text(std::string& out, const std::vector<Support>& v) { put_list(out, v); }
void append_text(std::string& out, const std::vector<CableElement>& v) { put_list(out, v); }

// The draining forms return with the tail of the list still in `out`, including the closing
// bracket.
void append_text(std::string& out, const std::vector<Node>& v, const TextDrain& d) {
  put_list(out, v, &d);
}
void append_text(std::string& out, const std::vector<Bar>& v, const TextDrain& d) {
  put_list(out, v, &d);
}
void append_text(std::string& out, const std::vector<Section>& v, const TextDrain& d) {
  put_list(out, v, &d);
}
void append_text(std::string& out, const std::vector<Material>& v, const TextDrain& d) {
  put_list(out, v, &d);
}
void append_text(std::string& out, const std::vector<Support>& v, const TextDrain& d) {
  put_list(out, v, &d);
}
void append_text(std::string& out, const std::vector<CableElement>& v, const TextDrain& d) {
  put_list(out, v, &d);
}

}  // namespace welv_model
