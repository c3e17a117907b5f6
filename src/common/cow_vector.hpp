// A vector whose storage is shared by its copies until one of them is changed: result records
// hand the same displacements to the records derived from them (combinations, recovery on read)
// without copying them. Reading never copies; any change to a shared vector copies it first,
// so a copy behaves exactly like an independent std::vector.
//
// Read through a const object: a non-const operator[], begin() or data() detaches even when it
// is only read.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace welv_common {

template <class T>
class CowVector {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = typename std::vector<T>::iterator;

  CowVector() = default;
  CowVector(std::vector<T> v)  // NOLINT: a vector converts implicitly, as it is one
      : data_(std::make_shared<std::vector<T>>(std::move(v))) {}
  CowVector(std::initializer_list<T> list) : CowVector(std::vector<T>(list)) {}
  CowVector(std::size_t n, const T& value) : CowVector(std::vector<T>(n, value)) {}

  // The shared storage, read-only: its holders see it unchanged whatever is done to this copy.
  [[nodiscard]] std::shared_ptr<const std::vector<T>> share() const {
    if (!data_) data_ = std::make_shared<std::vector<T>>();
    return data_;
  }

  [[nodiscard]] const std::vector<T>& get() const {
    static const std::vector<T> none;
    return data_ ? *data_ : none;
  }
  operator const std::vector<T>&() const { return get(); }  // NOLINT: reads as a vector

  [[nodiscard]] std::size_t size() const { return get().size(); }
  [[nodiscard]] bool empty() const { return get().empty(); }
  const T& operator[](std::size_t i) const { return get()[i]; }
  [[nodiscard]] const T* data() const { return get().data(); }
  [[nodiscard]] const_iterator begin() const { return get().begin(); }
  [[nodiscard]] const_iterator end() const { return get().end(); }
  [[nodiscard]] const T& front() const { return get().front(); }
  [[nodiscard]] const T& back() const { return get().back(); }

  // Changes: the storage is this copy's own first.
  std::vector<T>& mutate() {
    if (!data_) {
      data_ = std::make_shared<std::vector<T>>();
    } else if (data_.use_count() > 1) {
      data_ = std::make_shared<std::vector<T>>(*data_);
    }
    return *data_;
  }
  T& operator[](std::size_t i) { return mutate()[i]; }
  T* data() { return mutate().data(); }
  iterator begin() { return mutate().begin(); }
  iterator end() { return mutate().end(); }
  T& front() { return mutate().front(); }
  T& back() { return mutate().back(); }
  void push_back(T v) { mutate().push_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return mutate().emplace_back(std::forward<A>(a)...);
  }
  void pop_back() { mutate().pop_back(); }
  void resize(std::size_t n) { mutate().resize(n); }
  void resize(std::size_t n, const T& v) { mutate().resize(n, v); }
  void reserve(std::size_t n) { mutate().reserve(n); }
  void assign(std::size_t n, const T& v) { mutate().assign(n, v); }
  void clear() { data_.reset(); }

  friend bool operator==(const CowVector& a, const CowVector& b) { return a.get() == b.get(); }
  friend bool operator==(const CowVector& a, const std::vector<T>& b) { return a.get() == b; }

 private:
  mutable std::shared_ptr<std::vector<T>> data_;
};

}  // namespace welv_common
