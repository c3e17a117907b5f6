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

// What the interpreter's objects take in memory, its small-object allocator handing out blocks
// in steps of 16 bytes from pools of its own. A value: a float object (24 bytes, in a block of 32,
// and about 1 more for its share of the pool's header and of the pools left part-filled) and its
// place in a list (8). A list: its object with the collector's header (56, in a block of 64), its
// place in the list above it (8) and its array of places rounded up to the next step, with its
// share of the pools (up to 24 more).
inline constexpr std::uint64_t kPythonValueBytes = 33 + 8;
inline constexpr std::uint64_t kPythonListBytes = 64 + 8 + 24;

struct PythonFootprint {
  std::uint64_t sequences = 0;  // lists and tuples
  std::uint64_t values = 0;     // numbers and strings
  bool whole = true;            // false when a part is an object of its own (not counted)

  // Strings count as values; a tuple as a list.
  [[nodiscard]] double bytes() const {
    return static_cast<double>(kPythonListBytes) * static_cast<double>(sequences) +
           static_cast<double>(kPythonValueBytes) * static_cast<double>(values);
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
