#include "common/page_block.hpp"

#include <cstdlib>
#include <limits>
#include <new>

#include "common/fresh_pages.hpp"

namespace welv_common {

PageBlock::PageBlock(std::size_t count) : count_(count) {
  if (count == 0) return;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
  // Zeroed storage: a large block comes straight from the kernel, zeroed and not yet mapped,
  // and its pages are then mapped in one call.
  data_ = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (data_ == nullptr) throw std::bad_alloc();
  map_fresh_pages(data_, count * sizeof(double));
}

PageBlock::~PageBlock() { std::free(data_); }

}  // namespace welv_common
