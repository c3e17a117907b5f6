/*
 * Writes doubles and 64-bit values as message text. A finite double goes through std::to_chars in
 * scientific form, and the resulting string is then taken apart and laid out again. NaN and the
 * infinities leave early, before any parsing. Rounding to significant digits goes through text and
 * back to a double, which then takes the shortest-digits path.
 */
#include "common/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace welv_common {

namespace {
// Null means finite, so callers use the result both as the test and as the text.
const char* special_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return nullptr;
}
}  // namespace

std::string message_number(double v) {
  if (const char* s = special_text(v)) return s;
  // The shortest round-trip digits come from the scientific form; they are then
  // laid out both ways and the shorter text is kept, the plain one on a tie
  // (fixed-format conversion would print the exact binary value of a large
  // double, e.g. 1e23 as 99999999999999991611392, and a plain layout of 1e-300
  // runs to 302 characters).
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const auto e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // The exponent comes as a sign and at least two digits, as in "1e+23"; std::stoi accepts both
  // the plus and leading zeros.
  const int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const auto n = static_cast<int>(digits.size());
  std::string plain = sign;
  // The value is the digits read as an integer, times 10^(exponent - (n - 1)): 1500 has digits 15
  // and exponent 3, so two zeros follow.
  if (exponent >= n - 1) {
    plain += digits;
    plain.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    plain += digits.substr(0, static_cast<std::size_t>(exponent + 1));
    plain += '.';
    plain += digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    plain += "0.";
    plain.append(static_cast<std::size_t>(-exponent - 1), '0');
    plain += digits;
  }
  std::string scientific = sign + digits.substr(0, 1);
  if (n > 1) scientific += "." + digits.substr(1);
  scientific += "e" + std::to_string(exponent);
  // 100 ties with 1e2 and stays plain; 0.001 loses to 1e-3.
  return scientific.size() < plain.size() ? scientific : plain;
}

std::string exponent_text(double v, int decimals) {
  if (const char* s = special_text(v)) return s;
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                           std::chars_format::scientific, decimals);
  std::string s(buf.data(), res.ptr);
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool negative = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  auto nz = exp.find_first_not_of('0');
  // An exponent of nothing but zeros keeps one: 1.5 to two decimals gives 1.50e0.
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mantissa + "e" + (negative ? "-" : "") + exp;
}

std::string significant_text(double v, int digits) {
  if (special_text(v) || v == 0.0) return message_number(v);
  std::array<char, 400> buf{};
  const int decimals = digits > 1 ? digits - 1 : 0;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific,
                           decimals);
  double rounded = v;
  // Reading the rounded text back lets trailing zeros drop: 9.996 to 3 digits is 1.00e+01, then
  // 10.
  std::from_chars(buf.data(), res.ptr, rounded);
  return message_number(rounded);
}

// The width of 18 counts the 0x prefix.
std::string hex18(std::uint64_t v) { return fmt::format("{:#018x}", v); }

}  // namespace welv_common
