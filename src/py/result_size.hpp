// What the Python objects of a call's result take, for the text of a conversion that ran out of
// memory: the lists and tuples it becomes and the numbers and strings they hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace welv::bind {

struct PythonFootprint {
  std::uint64_t sequences = 0;  // lists and tuples
  std::uint64_t values = 0;     // numbers and strings
  bool whole = true;            // false when a part is an object of its own (not counted)

  // A value as a float or int object (24 to 32 bytes) and its place in a list (8); a list or a
  // tuple with its collector's header (64) and its own place (8). Strings count as values.
  [[nodiscard]] double bytes() const {
    return 72.0 * static_cast<double>(sequences) + 32.0 * static_cast<double>(values);
  }
};

namespace detail {
template <class T>
struct IsSequence : std::false_type {};
template <class T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <class T, std::size_t N>
struct IsSequence<std::array<T, N>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
void add_footprint(const T& v, PythonFootprint& f) {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    ++f.values;
  } else if constexpr (detail::IsSequence<T>::value) {
    ++f.sequences;
    using Item = typename T::value_type;
    if constexpr (std::is_arithmetic_v<Item>) {
      f.values += v.size();
    } else {
      for (const auto& item : v) add_footprint(item, f);
    }
  } else if constexpr (detail::IsTuple<T>::value) {
    ++f.sequences;
    std::apply([&f](const auto&... item) { (add_footprint(item, f), ...); }, v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) add_footprint(*v, f);
  } else {
    f.whole = false;
  }
}

}  // namespace welv::bind
