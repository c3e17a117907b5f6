/*
 * Decides what an unquoted YAML scalar means and turns its text into a value. classify tries null,
 * boolean, integer and float in that order and falls back to text, so a text refused by one parser
 * goes on to the next. parse_int and parse_float accept the whole text or return nothing, and
 * int_text goes the other way, from a literal to decimal digits. The only state kept between calls
 * is one C locale object, made on first use.
 */
#include "io/scalar_forms.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace welv_io::detail {
namespace {

using u128 = unsigned __int128;

// Leading zeros followed by more digits are text, not a number ("012").
bool digits_but_not_number(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.size() <= 1 || s.front() != '0') return false;
  for (char ch : s.substr(1)) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

int digit_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  // Larger than any base used here, so the d >= base test in digits_in_base refuses the character.
  return 99;
}

std::optional<u128> digits_in_base(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  u128 v = 0;
  for (char ch : digits) {
    const int d = digit_value(ch);
    if (d >= base) return std::nullopt;
    // A value past 128 bits is refused instead of wrapping. A decimal 1 followed by 39 zeros fails
    // here, and classify then reads it as a float.
    if (__builtin_mul_overflow(v, static_cast<u128>(base), &v) ||
        __builtin_add_overflow(v, static_cast<u128>(d), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

// The sign-free part of a number after an optional '+' that is not followed by
// another sign.
std::optional<std::string_view> unpositive(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // "+-5" and "++5" stop here; otherwise the caller would strip a second sign and accept "+-5"
    // as -5.
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  return s;
}

// Decimal floating-point syntax: [-] digits [. digits] | [-] . digits, with an
// optional exponent.
bool float_syntax(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

// Number texts are read in the C locale whatever the process locale is.
double c_strtod(std::string_view s) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  char buf[64];
  // strtod_l needs a terminated string, which a view does not promise. Up to 63 characters fit in
  // the buffer beside the terminator. No end pointer is needed, since float_syntax has already
  // accepted the whole text.
  if (s.size() < sizeof buf) {
    s.copy(buf, s.size());
    buf[s.size()] = '\0';
    return strtod_l(buf, nullptr, c_locale);
  }
  return strtod_l(std::string(s).c_str(), nullptr, c_locale);
}

}  // namespace

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<IntLiteral> parse_int(std::string_view s) {
  const auto un = unpositive(s);
  if (!un) return std::nullopt;
  std::string_view body = *un;
  IntLiteral lit;
  if (body.starts_with('-')) {
    lit.negative = true;
    body.remove_prefix(1);
  }
  std::optional<u128> mag;
  if (body.starts_with("0x")) {
    mag = digits_in_base(body.substr(2), 16);
    lit.decimal = false;
  } else if (body.starts_with("0o")) {
    mag = digits_in_base(body.substr(2), 8);
    lit.decimal = false;
  } else if (body.starts_with("0b")) {
    mag = digits_in_base(body.substr(2), 2);
    lit.decimal = false;
  } else {
    if (digits_but_not_number(s)) return std::nullopt;
    mag = digits_in_base(body, 10);
  }
  if (!mag) return std::nullopt;
  // A negative magnitude may reach 2^127, the lowest signed 128-bit value; a positive one may
  // reach 2^128 - 1.
  if (lit.negative && *mag > (u128{1} << 127)) return std::nullopt;
  lit.magnitude = *mag;
  return lit;
}

std::optional<double> parse_float(std::string_view s) {
  const auto un = unpositive(s);
  if (!un) return std::nullopt;
  const double inf = std::numeric_limits<double>::infinity();
  if (*un == ".inf" || *un == ".Inf" || *un == ".INF") return inf;
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -inf;
  // Compared with s, not *un, so a signed form such as "+.nan" is refused.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  if (!float_syntax(*un)) return std::nullopt;
  const double v = c_strtod(*un);
  // A literal too large for a double is not a float (it reads as text).
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

Scalar classify(const Event& ev) {
  Scalar out;
  if (!ev.plain || ev.tag == TagKind::Str) return out;
  const std::string_view s = ev.value;
  // Only plain scalars get this far, so an empty one is null while a quoted "" stays text.
  if (s.empty() || is_null_word(s)) {
    out.kind = Scalar::Kind::Null;
  } else if (s == "true" || s == "True" || s == "TRUE") {
    out.kind = Scalar::Kind::Bool;
    out.boolean = true;
  } else if (s == "false" || s == "False" || s == "FALSE") {
    out.kind = Scalar::Kind::Bool;
  } else if (auto i = parse_int(s)) {
    out.kind = Scalar::Kind::Int;
    out.integer = *i;
  } else if (auto f = digits_but_not_number(s) ? std::nullopt : parse_float(s)) {
    // The guard above keeps "012" as text, because parse_float alone would return 12.0. "01.5" is
    // not all digits and reads as 1.5.
    out.kind = Scalar::Kind::Float;
    out.number = *f;
  }
  return out;
}

std::string int_text(const IntLiteral& v) {
  if (v.magnitude == 0) return "0";
  std::string digits;
  // Digits come out lowest first and the sign last, then the text is reversed: -120 builds "021-"
  // and returns "-120".
  for (u128 m = v.magnitude; m != 0; m /= 10) digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
  if (v.negative) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

}  // namespace welv_io::detail
