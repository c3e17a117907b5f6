// Number texts inside messages.
//
// A message double is written with the shortest digits that read back to the
// same double, in plain notation (never an exponent), without a fractional part
// when integral, and as "NaN", "inf", "-inf" for the special values. {fmt}'s own
// renderings differ, so doubles enter message templates wrapped in `Num`:
//   fmt::format("got {}", Num{x})        -> "got 0.0000001"
//   fmt::format("{:.2e}", Num{0.00241})  -> "2.41e-3"
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace welv_common {

// Shortest round-trip plain decimal text of a double (the message number rule).
std::string message_number(double v);

// Exponent form with `decimals` mantissa decimals: the letter e and the
// exponent with no plus sign and no leading zeros ("2.41e-3", "1.235e3").
std::string exponent_text(double v, int decimals);

// "0x" and 16 lowercase hexadecimal digits.
std::string hex18(std::uint64_t v);

// A double as it is written inside a message.
struct Num {
  double value;
};

}  // namespace welv_common

template <>
struct fmt::formatter<welv_common::Num> {
  int decimals = -1;  // -1: the plain message rule; otherwise the exponent form

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '.') {
      ++it;
      int n = 0;
      while (it != ctx.end() && *it >= '0' && *it <= '9') n = n * 10 + (*it++ - '0');
      if (it == ctx.end() || *it != 'e') throw fmt::format_error("welv Num: only {:.Ne}");
      ++it;
      decimals = n;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("welv Num: bad format");
    return it;
  }

  template <typename Ctx>
  auto format(welv_common::Num n, Ctx& ctx) const {
    std::string s = decimals < 0 ? welv_common::message_number(n.value)
                                 : welv_common::exponent_text(n.value, decimals);
    return fmt::format_to(ctx.out(), "{}", s);
  }
};
