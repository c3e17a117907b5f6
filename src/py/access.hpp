// Access to a binding object during a call.
//
// Every object carries a counter: 0 when no call uses it, n > 0 while n calls
// read it, -1 while one call changes it. Calls hold the interpreter lock, so a
// conflict only arises when Python code runs inside a call (an argument's
// __float__ calling back into the object being changed) or under an
// interpreter without the lock; the counter is changed by compare-and-swap so
// that such a conflict is refused instead of racing.
#pragma once

#include <atomic>
#include <cstdint>

namespace welv::bind {

class AccessCounter {
 public:
  // 0 -> -1; false when any other call uses the object.
  bool try_exclusive() noexcept {
    std::int64_t expected = 0;
    return n_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() noexcept { n_.store(0, std::memory_order_release); }

  // n -> n + 1 unless a call changes the object.
  bool try_shared() noexcept {
    std::int64_t seen = n_.load(std::memory_order_relaxed);
    while (seen != -1) {
      if (n_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) return true;
    }
    return false;
  }
  void release_shared() noexcept { n_.fetch_sub(1, std::memory_order_release); }

  [[nodiscard]] std::int64_t value() const noexcept { return n_.load(); }

 private:
  std::atomic<std::int64_t> n_{0};
};

// Scoped accesses. A default-constructed guard holds nothing; guards move but
// never copy, so exactly one release follows each successful take.
class ExclusiveAccess {
 public:
  ExclusiveAccess() = default;
  // Call take() and test the result; the guard releases only what it holds.
  bool take(AccessCounter& c) noexcept {
    if (!c.try_exclusive()) return false;
    c_ = &c;
    return true;
  }
  ExclusiveAccess(ExclusiveAccess&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  ExclusiveAccess& operator=(ExclusiveAccess&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = o.c_;
      o.c_ = nullptr;
    }
    return *this;
  }
  ~ExclusiveAccess() { reset(); }
  void reset() noexcept {
    if (c_ != nullptr) c_->release_exclusive();
    c_ = nullptr;
  }

 private:
  AccessCounter* c_ = nullptr;
};

class SharedAccess {
 public:
  SharedAccess() = default;
  bool take(AccessCounter& c) noexcept {
    if (!c.try_shared()) return false;
    c_ = &c;
    return true;
  }
  SharedAccess(SharedAccess&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  SharedAccess& operator=(SharedAccess&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = o.c_;
      o.c_ = nullptr;
    }
    return *this;
  }
  ~SharedAccess() { reset(); }
  void reset() noexcept {
    if (c_ != nullptr) c_->release_shared();
    c_ = nullptr;
  }

 private:
  AccessCounter* c_ = nullptr;
};

}  // namespace welv::bind
