// Zero-filled storage for a block of doubles that is written whole as soon as it is made: the
// right-hand sides and displacements of a batch of load cases, hundreds of megabytes at a time.
// Its pages are mapped when it is made (map_fresh_pages), which costs about half of taking a
// page fault at each page's first write.
#pragma once

#include <cstddef>
#include <span>

namespace welv_common {

class PageBlock {
 public:
  // Throws std::bad_alloc when the memory is not to be had.
  explicit PageBlock(std::size_t count);
  ~PageBlock();
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  [[nodiscard]] double* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::span<double> values() const { return {data_, count_}; }

 private:
  double* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace welv_common
