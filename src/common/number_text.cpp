#include "common/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace welv_common {

namespace {
const char* special_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return nullptr;
}
}  // namespace

std::string message_number(double v) {
  if (const char* s = special_text(v)) return s;
  // Fixed format without a precision is the shortest round-trip text in plain
  // notation; the largest double needs 309 digits.
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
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
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mantissa + "e" + (negative ? "-" : "") + exp;
}

std::string hex18(std::uint64_t v) { return fmt::format("{:#018x}", v); }

}  // namespace welv_common
