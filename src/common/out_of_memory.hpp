// Memory that runs out in the middle of work: said with what was being built and its size.
//
// Work whose size is known before it starts is judged against the memory available first
// (free_memory.hpp) and refused as an error of its area. What is left can still run out of memory
// on the way: an allocation fails (std::bad_alloc), or a library reports that it could not get
// memory. Either is thrown on as OutOfMemory, a std::bad_alloc whose text says what was being
// built and how large it is, so that it reaches the caller as running out of memory, never as a
// numerical failure that a driver might act on (a pivot refused, a mechanism), and never without
// a word. Exceptions do not otherwise leave the engine: this one stands for the allocation that
// failed, which would have thrown anyway.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace welv_common {

class OutOfMemory : public std::bad_alloc {
 public:
  // `text`: the whole message, "out of memory ..." (out_of_memory_text makes one).
  explicit OutOfMemory(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// "out of memory building {what}, about {bytes as a memory figure}" ("... about 254 MB");
// without a figure below a megabyte (0: not known), where `what` gives the size.
[[nodiscard]] std::string out_of_memory_text(std::string_view what, double bytes);

// Returns f(). An allocation that fails inside it without saying what it was building is thrown
// on as OutOfMemory with the text describe() gives (a string: made only when memory runs out); one
// that already says what it built (an OutOfMemory from a part of the work) passes as it is.
template <class F, class Describe>
decltype(auto) building(Describe&& describe, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(describe());
  }
}

}  // namespace welv_common
