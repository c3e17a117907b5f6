// A vector whose storage is shared by its copies until one of them is changed: result records
// hand the same displacements to the records derived from them (combinations, recovery on read)
// without copying them. Reading never copies; any change to a shared vector copies it first,
// so a copy behaves exactly like an independent std::vector.
//
// The values may also be a view of a larger block that the vector keeps alive (the solve of a
// batch of load cases leaves every case's displacements side by side in one block). Reading a
// view by value, by span or by iteration never copies; get() (and the conversion to a
// std::vector) copies a view into storage of its own once, so it is not to be called on one
// object from two threads at once.
//
// Read through a const object: a non-const operator[], begin() or data() detaches even when it
// is only read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace welv_common {

template <class T>
class CowVector {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = typename std::vector<T>::iterator;

  CowVector() = default;
  CowVector(std::vector<T> v)  // NOLINT: a vector converts implicitly, as it is one
      : data_(std::make_shared<std::vector<T>>(std::move(v))) {}
  CowVector(std::initializer_list<T> list) : CowVector(std::vector<T>(list)) {}
  CowVector(std::size_t n, const T& value) : CowVector(std::vector<T>(n, value)) {}

  // The `n` values at `first`, inside a block that `owner` keeps alive and nothing changes.
  [[nodiscard]] static CowVector view_of(std::shared_ptr<const void> owner, const T* first,
                                         std::size_t n) {
    CowVector v;
    v.view_ = std::shared_ptr<const T>(std::move(owner), first);
    v.view_size_ = n;
    return v;
  }

  // The values, read in place: valid while this vector is alive and unchanged.
  [[nodiscard]] std::span<const T> values() const {
    if (view_) return {view_.get(), view_size_};
    return data_ ? std::span<const T>(*data_) : std::span<const T>{};
  }

  [[nodiscard]] const std::vector<T>& get() const {
    static const std::vector<T> none;
    if (view_) own();
    return data_ ? *data_ : none;
  }
  operator const std::vector<T>&() const { return get(); }  // NOLINT: reads as a vector

  [[nodiscard]] std::size_t size() const { return values().size(); }
  [[nodiscard]] bool empty() const { return values().empty(); }
  const T& operator[](std::size_t i) const { return values()[i]; }
  [[nodiscard]] const T* data() const { return values().data(); }
  [[nodiscard]] const_iterator begin() const { return values().data(); }
  [[nodiscard]] const_iterator end() const { return values().data() + values().size(); }
  [[nodiscard]] const T& front() const { return values().front(); }
  [[nodiscard]] const T& back() const { return values().back(); }

  // Changes: the storage is this copy's own first.
  std::vector<T>& mutate() {
    if (view_) {
      own();
    } else if (!data_) {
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
  void clear() {
    data_.reset();
    view_.reset();
    view_size_ = 0;
  }

  friend bool operator==(const CowVector& a, const CowVector& b) {
    const std::span<const T> x = a.values();
    const std::span<const T> y = b.values();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  }
  friend bool operator==(const CowVector& a, const std::vector<T>& b) {
    const std::span<const T> x = a.values();
    return std::equal(x.begin(), x.end(), b.begin(), b.end());
  }

 private:
  // A view becomes storage of this vector's own (the block stays with its other holders).
  void own() const {
    data_ = std::make_shared<std::vector<T>>(view_.get(), view_.get() + view_size_);
    view_.reset();
    view_size_ = 0;
  }

  mutable std::shared_ptr<std::vector<T>> data_;
  mutable std::shared_ptr<const T> view_;  // shares the ownership of the block it points into
  mutable std::size_t view_size_ = 0;
};

}  // namespace welv_common
