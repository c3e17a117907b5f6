// An immutable value kept behind a shared pointer, so that a record can hold it while its header
// only declares the type: the value's definition is needed where one is made, read or compared,
// not where the holding record is merely passed on or compared. Copies share the one value, which
// never changes. Equality compares the values through `same_value(const T&, const T&)`, found by
// argument-dependent lookup: declared beside the forward declaration of T and defined where T is,
// so that comparing two holders does not need T's definition either.
#pragma once

#include <memory>
#include <utility>

namespace welv_common {

template <class T>
class Boxed {
 public:
  // A value-initialised T; the definition of T is needed where one is made this way.
  Boxed() : value_(std::make_shared<const T>()) {}

  // From anything that makes a T: `Boxed<Kind>{Kind::Alternative{...}}` reads as the record it
  // holds.
  template <class U>
  Boxed(U&& value)  // NOLINT: a boxed value converts implicitly, like the value itself
      : value_(std::make_shared<const T>(T{std::forward<U>(value)})) {}

  [[nodiscard]] const T& get() const { return *value_; }
  operator const T&() const { return *value_; }  // NOLINT: reads as the value
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.value_ == b.value_ || same_value(a.get(), b.get());
  }

 private:
  std::shared_ptr<const T> value_;
};

}  // namespace welv_common
