/*
 * Escapes UTF-8 text for quoting, one code point at a time. Each sequence is decoded, then matched
 * against the fixed short escapes, the quote character and the caller's predicate, in that order;
 * what none of them claims is encoded again. Output is appended, so the string keeps what it held.
 */
#include "common/quoted.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace welv_common {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: the top five bits are 3, the low six 0x29.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_escaped(std::string& out, std::string_view text, char32_t quote,
                    CodePointEscape by_code_point) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4, cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2, cp = c & 0x1F;
    }
    // A sequence cut off by the end of the text falls back to its lead byte's own value, so the
    // loop below never reads past the end.
    if (i + len > text.size()) len = 1, cp = c;
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += len;
    switch (cp) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if (cp == quote) {
      out += '\\';
      append_utf8(out, cp);
    } else if (by_code_point(cp)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      append_utf8(out, cp);
    }
  }
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, U'"',
                 [](char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); });
  out += '"';
  return out;
}

}  // namespace welv_common
