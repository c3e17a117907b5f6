// Data-parallel loops on the shared oneTBB worker pool.
//
// Every item is computed on its own and stored at its own index, so results
// (and any sum taken afterwards in index order) are bit-identical whatever the
// thread count or the scheduling.
#pragma once

#include <cstddef>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace welv_common {

// Calls body(i) for every i in [0, n), in parallel.
template <class Body>
void parallel_for_index(std::size_t n, Body&& body, std::size_t grain = 1) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                    });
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
