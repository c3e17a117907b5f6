#include "io/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/free_memory.hpp"
#include "common/interrupt.hpp"

namespace welv_io {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The system's text for an error number, as "No such file or directory (os error 2)".
std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

// Closes a file on every path out of a read.
struct FileCloser {
  int fd;
  explicit FileCloser(int f) : fd(f) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const IoError& e) {
  return std::visit(
      Overload{
          [](const IoError::Read& r) { return fmt::format("read error: {}", r.message); },
          [](const IoError::Yaml& y) { return fmt::format("YAML parse error: {}", to_string(y.error)); },
          [](const IoError::Json& j) { return fmt::format("JSON error: {}", j.message); },
          [](const IoError::Model& m) { return fmt::format("model error: {}", m.message); },
      },
      e.value);
}

std::expected<std::string, IoError> read_text_file(const std::string& path,
                                                   const ReadOptions& options) {
  // A path with a NUL byte names no file: cut short at the NUL it would open
  // another file than the one asked for.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(IoError{IoError::Read{"file name contained an unexpected NUL byte"}});
  }
  const auto failed = [](int err) {
    return std::unexpected(IoError{IoError::Read{os_error(err)}});
  };
  const auto go_on = [&] { return !options.on_interrupt || options.on_interrupt(); };
  const auto too_large = [&] {
    return std::unexpected(IoError{IoError::Read{fmt::format(
        "file is larger than {} bytes, the most a model file may hold", options.max_bytes)}});
  };
  // Measured before anything is read: the text is held whole before a record is made of it.
  const std::uint64_t budget =
      options.memory_budget ? *options.memory_budget
                            : welv_common::available_memory().value_or(
                                  std::numeric_limits<std::uint64_t>::max());
  const auto too_much_memory = [&](std::uint64_t need) {
    return std::unexpected(IoError{IoError::Read{fmt::format(
        "the model needs {} of memory for its text, more than the {} available",
        welv_common::memory_text(static_cast<double>(need)),
        welv_common::memory_text(static_cast<double>(budget)))}});
  };

  int fd = -1;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return failed(errno);
    if (!go_on()) return failed(EINTR);
  }
  const FileCloser closer{fd};

  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A regular file tells its size: refuse it unread, or read it into one allocation.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > options.max_bytes) return too_large();
    if (size > budget) return too_much_memory(size);
    text.reserve(static_cast<std::size_t>(size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR) return failed(errno);
      if (!go_on()) return failed(EINTR);
      continue;
    }
    if (n == 0) break;
    // A large file takes seconds to come from a disk, whose reads no signal interrupts.
    if (welv_common::interrupt_requested()) return failed(EINTR);
    const auto got = static_cast<std::size_t>(n);
    if (got > options.max_bytes - text.size()) return too_large();
    // Grown by doubling but never past the limit, so that an endless stream
    // holds at most the limit when it is refused; nor past the memory budget, the old storage
    // counted beside the new while the text moves.
    if (text.size() + got > text.capacity()) {
      const std::size_t grown =
          std::min(options.max_bytes, std::max(2 * text.capacity(), text.size() + got));
      if (static_cast<std::uint64_t>(text.capacity()) + grown > budget) {
        return too_much_memory(static_cast<std::uint64_t>(text.capacity()) + grown);
      }
      text.reserve(grown);
    }
    text.append(buf, got);
  }
  // Checked a slice at a time, each ending before a character's lead byte, so that a stop
  // request is heard on a large text too (a gigabyte takes most of a second).
  constexpr std::size_t kSlice = std::size_t{1} << 24;
  const std::string_view all(text);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = std::min(all.size(), start + kSlice);
    // A lead byte follows at most three continuation bytes in valid text.
    for (int k = 0; k < 3 && end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80; ++k) {
      ++end;
    }
    if (!is_valid_utf8(all.substr(start, end - start))) {
      return std::unexpected(IoError{IoError::Read{"stream did not contain valid UTF-8"}});
    }
    if (welv_common::interrupt_requested()) return failed(EINTR);
    start = end;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace welv_io
