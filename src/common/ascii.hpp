// Keyword matching without regard to ASCII case: bytes A..Z become a..z (or
// a..z become A..Z), every other byte (non-ASCII included) is kept; nothing is
// trimmed.
#pragma once

#include <string>
#include <string_view>

namespace welv_common {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace welv_common
