/*
 * Compares two free-form values by kind, then by the fields that kind uses, recursing through the
 * vectors for nested values.
 */
#include "io/any_value.hpp"

#include <cmath>

namespace welv_io {
namespace {

bool same_number(const AnyValue::Number& a, const AnyValue::Number& b) {
  const auto* da = std::get_if<double>(&a);
  const auto* db = std::get_if<double>(&b);
  if (da != nullptr || db != nullptr) {
    if (da == nullptr || db == nullptr) return false;
    // NaN needs its own test because it is unequal to itself, and a repeated NaN key would
    // otherwise look new.
    return *da == *db || (std::isnan(*da) && std::isnan(*db));
  }
  // Two integers: a value above the signed range is only ever unsigned.
  return a == b;
}

}  // namespace

bool operator==(const AnyValue& a, const AnyValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case AnyValue::Kind::Null:
      return true;
    case AnyValue::Kind::Bool:
      return a.boolean == b.boolean;
    case AnyValue::Kind::Number:
      return same_number(a.number, b.number);
    case AnyValue::Kind::String:
      return a.text == b.text;
    case AnyValue::Kind::Sequence:
      return a.items == b.items;
    case AnyValue::Kind::Mapping:
      // Pairs are compared in stored order, so {a: 1, b: 2} and {b: 2, a: 1} are unequal.
      return a.entries == b.entries;
    case AnyValue::Kind::Tagged:
      return a.text == b.text && a.items == b.items;
  }
  return false;
}

}  // namespace welv_io
