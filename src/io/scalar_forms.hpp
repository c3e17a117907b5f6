// How an unquoted scalar reads: null, boolean, integer, float or text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/yaml_events.hpp"

namespace welv_io::detail {

// An integer literal: decimal digits, or a 0x / 0o / 0b literal, each with an
// optional sign. Kept as sign and magnitude so that any literal up to 128 bits
// can be described in a message.
struct IntLiteral {
  bool negative = false;
  unsigned __int128 magnitude = 0;
  bool decimal = true;  // written in base ten
};

struct Scalar {
  enum class Kind { Null, Bool, Int, Float, Text };
  Kind kind = Kind::Text;
  bool boolean = false;
  IntLiteral integer;
  double number = 0.0;
};

std::optional<IntLiteral> parse_int(std::string_view s);
std::optional<double> parse_float(std::string_view s);
bool is_null_word(std::string_view s);

// The reading of a scalar event: quoted, block and string-tagged scalars are
// text; an unquoted one is the first of null, boolean, integer, float that
// matches, else text.
Scalar classify(const Event& ev);

// Decimal text of an integer literal's value.
std::string int_text(const IntLiteral& v);

}  // namespace welv_io::detail
