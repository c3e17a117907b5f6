// Data-parallel loops on the shared oneTBB worker pool.
//
// Every item is computed on its own and stored at its own index, so results
// (and any sum taken afterwards in index order) are bit-identical whatever the
// thread count or the scheduling. The pool itself stays behind parallel.cpp:
// this header pulls no threading library into the units that use it.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace welv_common {

// A non-owning reference to a callable taking a half-open index range.
class RangeBody {
 public:
  template <class F>
  RangeBody(F& f)  // NOLINT: implicit on purpose, the callable outlives the call
      : object_(std::addressof(f)),
        call_([](void* o, std::size_t begin, std::size_t end) {
          (*static_cast<F*>(o))(begin, end);
        }) {}

  void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t);
};

// Runs body(begin, end) over subranges of [0, n) of at least `grain` items (but
// the last), on the worker pool.
void parallel_for_ranges(std::size_t n, RangeBody body, std::size_t grain);

// Calls body(i) for every i in [0, n), in parallel.
template <class Body>
void parallel_for_index(std::size_t n, Body&& body, std::size_t grain = 1) {
  if (n == 0) return;
  auto ranges = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) body(i);
  };
  parallel_for_ranges(n, ranges, grain);
}

// Returns {f(0), ..., f(n-1)}, computed in parallel and gathered in index order.
template <class F>
auto parallel_map(std::size_t n, F&& f, std::size_t grain = 1) {
  using T = decltype(f(std::size_t{0}));
  std::vector<T> out(n);
  parallel_for_index(n, [&](std::size_t i) { out[i] = f(i); }, grain);
  return out;
}

}  // namespace welv_common
