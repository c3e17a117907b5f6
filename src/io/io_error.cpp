#include "io/io_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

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

}  // namespace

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

std::expected<std::string, IoError> read_text_file(const std::string& path) {
  // A path with a NUL byte names no file: cut short at the NUL it would open
  // another file than the one asked for.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(IoError{IoError::Read{"file name contained an unexpected NUL byte"}});
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError{IoError::Read{os_error(errno)}});
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError{IoError::Read{os_error(err)}});
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) {
    return std::unexpected(IoError{IoError::Read{"stream did not contain valid UTF-8"}});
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
