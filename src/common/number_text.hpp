// Number texts inside messages.
//
// A message double is written with the shortest digits that read back to the
// same double, in plain notation or, where that is shorter, in exponent form
// (the letter e and the exponent with no plus sign and no leading zeros), without
// a fractional part when integral, and as "NaN", "inf", "-inf" for the special
// values. {fmt}'s own renderings differ, so doubles enter message templates
// wrapped in `Num`:
//   fmt::format("got {}", Num{x})        -> "got 0.25", "got 1e-7", "got 1e300"
//   fmt::format("{:.2e}", Num{0.00241})  -> "2.41e-3"
//   fmt::format("{:.3g}", Num{0.123456}) -> "0.123" (rounded to 3 significant
//                                            digits, then the message rule)
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace welv_common {

// Shortest round-trip text of a double, plain or exponent form, whichever is
// shorter (the message number rule).
std::string message_number(double v);

// Exponent form with `decimals` mantissa decimals: the letter e and the
// exponent with no plus sign and no leading zeros ("2.41e-3", "1.235e3").
std::string exponent_text(double v, int decimals);

// `v` rounded to `digits` significant digits, written by the message rule
// (0.123456 to 3 digits: "0.123"; 1.5e300: "1.5e300").
std::string significant_text(double v, int digits);

// "0x" and 16 lowercase hexadecimal digits.
std::string hex18(std::uint64_t v);

// A double as it is written inside a message.
struct Num {
  double value;
};

}  // namespace welv_common

template <>
struct fmt::formatter<welv_common::Num> {
  // The plain message rule, or with a precision: the exponent form ({:.Ne}) or
  // the value rounded to N significant digits and written by the rule ({:.Ng}).
  int decimals = -1;
  char form = 0;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '.') {
      ++it;
      int n = 0;
      while (it != ctx.end() && *it >= '0' && *it <= '9') n = n * 10 + (*it++ - '0');
      if (it == ctx.end() || (*it != 'e' && *it != 'g')) {
        throw fmt::format_error("welv Num: only {:.Ne} and {:.Ng}");
      }
      form = *it++;
      decimals = n;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("welv Num: bad format");
    return it;
  }

  template <typename Ctx>
  auto format(welv_common::Num n, Ctx& ctx) const {
    std::string s = form == 'e'   ? welv_common::exponent_text(n.value, decimals)
                    : form == 'g' ? welv_common::significant_text(n.value, decimals)
                                  : welv_common::message_number(n.value);
    return fmt::format_to(ctx.out(), "{}", s);
  }
};
