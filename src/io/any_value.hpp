// A free-form YAML value, kept whole for the few model-file keys that are read
// without a schema.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace welv_io {

struct AnyValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Sequence, Mapping, Tagged };
  // Integers keep their sign class (a value above the signed range is unsigned);
  // numbers with a fraction or exponent are doubles.
  using Number = std::variant<std::int64_t, std::uint64_t, double>;

  Kind kind = Kind::Null;
  bool boolean = false;
  Number number = std::int64_t{0};
  std::string text;                                  // String: the text; Tagged: the tag
  std::vector<AnyValue> items;                       // Sequence: the elements; Tagged: the one value
  std::vector<std::pair<AnyValue, AnyValue>> entries;  // Mapping: key and value, in file order

  // Structural equality (how a mapping tells a repeated key): numbers compare
  // by value within integers and within doubles (NaN equal to NaN), never
  // across the two.
  friend bool operator==(const AnyValue& a, const AnyValue& b);
};

}  // namespace welv_io
