#include "common/page_block.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace welv_common {

namespace {

// Below this many bytes the heap serves the block: mapping whole pages would waste memory on
// the many small solves of small models and of iterative drivers.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

}  // namespace

PageBlock::PageBlock(std::size_t count) : count_(count) {
  if (count == 0) return;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
  const std::size_t bytes = count * sizeof(double);
  if (bytes < kMappedBytes) {
    data_ = static_cast<double*>(std::calloc(count, sizeof(double)));
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  // Anonymous pages are zero; MAP_POPULATE maps all of them now rather than one fault at a time.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<double*>(p);
  mapped_ = true;
}

PageBlock::~PageBlock() {
  if (mapped_) {
    munmap(data_, count_ * sizeof(double));
  } else {
    std::free(data_);
  }
}

}  // namespace welv_common
