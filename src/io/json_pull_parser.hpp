// A strict JSON pull parser (RFC 8259) that reads a text straight into records described by
// field tables (the `kName`, `kFields` and `fields(visitor, record)` of io/snapshot_dto.hpp), in
// their keyed form (an object, members in any order, the declared order tried first) or their
// positional form (an array, fields in order, defaults for a short one).
//
// Faults inside the parser unwind by one private exception (JsonFault), caught by
// read_json_document and turned into the Json error with its position; nothing of a partly read
// document escapes. A reader of other records adds `read` overloads for them beside these.
//
// The parser is the snapshot reader's own (snapshot_reader.cpp includes it, no other unit): it
// stands in an unnamed namespace, as it did inside that source, so that its functions keep
// internal linkage. With it the compiler inlines and splits the hot paths as before; with
// external linkage the read of a large document measured about 4 % slower.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/fresh_pages.hpp"
#include "io/io_error.hpp"
#include "io/snapshot_dto.hpp"
#include "io/snapshot_json.hpp"

namespace welv_io {
namespace {

// Records nest at most this deep; the top-level record is level 1.
constexpr int kJsonMaxDepth = 127;

struct JsonFault {
  std::string message;
  std::size_t pos;
};

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : t_(text) {}

  [[noreturn]] void fail(std::string message, std::size_t pos) const {
    throw JsonFault{std::move(message), pos};
  }
  [[noreturn]] void fail(std::string message) const { fail(std::move(message), p_); }

  // Passes over blanks. The indentation of a written document is runs of spaces, taken several
  // bytes at a time.
  void ws() {
    // Most calls find no blank at all (a comma right after a value, a value right after the
    // blanks that followed a comma).
    if (p_ < t_.size() && static_cast<unsigned char>(t_[p_]) > ' ') return;
    blanks();
  }

 private:
  [[gnu::noinline]] void blanks() {
    const char* p = t_.data() + p_;
    const char* const e = t_.data() + t_.size();
    __builtin_prefetch(p + 512);  // the text is read once, front to back
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
#if defined(__SSE2__)
    // Sixteen bytes at a time: the first that is not a space ends the run.
    const __m128i spaces = _mm_set1_epi8(' ');
    while (e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto others =
          static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces))) & 0xFFFFU;
      if (others == 0) {
        p += 16;
        continue;
      }
      p += std::countr_zero(others);
      if (!blank(*p)) break;
      ++p;
    }
#else
    // Eight bytes at a time: the count of leading spaces in a word is that of its low zero
    // bytes after an exclusive or with eight spaces.
    constexpr std::uint64_t kEightSpaces = 0x2020202020202020ULL;
    while (std::endian::native == std::endian::little && e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t x = w ^ kEightSpaces;
      if (x == 0) {
        p += 8;
        continue;
      }
      p += std::countr_zero(x) >> 3;
      if (!blank(*p)) break;
      ++p;
    }
#endif
    while (p < e && blank(*p)) ++p;
    p_ = static_cast<std::size_t>(p - t_.data());
  }

 public:
  // The next non-blank character, or 0 at the end.
  char peek() {
    ws();
    return p_ < t_.size() ? t_[p_] : '\0';
  }
  bool at_end() {
    ws();
    return p_ >= t_.size();
  }
  std::size_t pos() const { return p_; }
  void advance() { ++p_; }

  void enter() {
    if (++depth_ > kJsonMaxDepth) fail("recursion limit exceeded");
  }
  void leave() { --depth_; }

  // Before a value: the end of the text is the EOF error, a character that opens no value the
  // syntax error.
  char value_start() {
    const char c = peek();
    if (c == '\0') fail("EOF while parsing a value");
    return c;
  }

  // After an element of an open array: true when another element follows.
  bool array_next(bool first) {
    const char c = peek();
    if (c == '\0') fail("EOF while parsing a list");
    if (first) {
      if (c == ']') {
        ++p_;
        return false;
      }
      return true;
    }
    if (c == ',') {
      ++p_;
      if (peek() == ']') fail("trailing comma");
      return true;
    }
    if (c == ']') {
      ++p_;
      return false;
    }
    fail("expected `,` or `]`");
  }
  // After a member of an open object: true when another member follows.
  bool object_next(bool first) {
    const char c = peek();
    if (c == '\0') fail("EOF while parsing an object");
    if (first) {
      if (c == '}') {
        ++p_;
        return false;
      }
      return true;
    }
    if (c == ',') {
      ++p_;
      if (peek() == '}') fail("trailing comma");
      return true;
    }
    if (c == '}') {
      ++p_;
      return false;
    }
    fail("expected `,` or `}`");
  }
  // A member's key and its colon; the key is decoded into `scratch` when it holds escapes.
  std::string_view key(std::string& scratch) {
    const char c = peek();
    if (c == '\0') fail("EOF while parsing an object");
    if (c != '"') fail("key must be a string");
    std::string_view k = string_view(scratch);
    if (peek() != ':') {
      if (at_end()) fail("EOF while parsing an object");
      fail("expected `:`");
    }
    ++p_;
    return k;
  }

  // A string at the cursor ('"' seen by peek); a view into the text when it holds no escape.
  std::string_view string_view(std::string& scratch) {
    ++p_;
    const std::size_t begin = p_;
    while (p_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return t_.substr(begin, p_ - 1 - begin);
      }
      if (c == '\\') break;
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++p_;
    }
    if (p_ >= t_.size()) fail("EOF while parsing a string");
    scratch.assign(t_.substr(begin, p_ - begin));
    while (true) {
      if (p_ >= t_.size()) fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return scratch;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        scratch += static_cast<char>(c);
        ++p_;
        continue;
      }
      ++p_;
      if (p_ >= t_.size()) fail("EOF while parsing a string");
      const char e = t_[p_++];
      switch (e) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
          std::uint32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (p_ + 1 < t_.size() && t_[p_] == '\\' && t_[p_ + 1] == 'u') {
              p_ += 2;
              const std::uint32_t lo = hex4();
              if (lo < 0xDC00 || lo >= 0xE000) fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              fail("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            fail("lone trailing surrogate in hex escape");
          }
          utf8(scratch, cp);
          break;
        }
        default:
          fail("invalid escape", p_ - 1);
      }
    }
  }

  // The lexeme of a number at the cursor, checked against the JSON grammar.
  struct Number {
    std::string_view text;
    bool integral;
  };
  Number number() {
    const std::size_t b = p_;
    const auto digit = [&] { return p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9'; };
    if (p_ < t_.size() && t_[p_] == '-') ++p_;
    if (!digit()) fail("invalid number");
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool integral = true;
    if (p_ < t_.size() && t_[p_] == '.') {
      integral = false;
      ++p_;
      if (!digit()) fail("invalid number");
      while (digit()) ++p_;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      integral = false;
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (!digit()) fail("invalid number");
      while (digit()) ++p_;
    }
    return {t_.substr(b, p_ - b), integral};
  }

  // A literal word (true, false, null) at the cursor.
  void word(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) fail("expected ident");
    p_ += w.size();
  }

  // Passes over one well-formed value without building anything. Iterative: the nesting of a
  // skipped value costs one bit per level, never a stack frame.
  void skip() {
    std::vector<bool> stack;  // true: inside an object
    std::string scratch;
    while (true) {
      const char c = value_start();
      bool opened = false;
      if (c == '[') {
        ++p_;
        if (array_next(true)) {
          stack.push_back(false);
          opened = true;
        }
      } else if (c == '{') {
        ++p_;
        if (object_next(true)) {
          stack.push_back(true);
          key(scratch);
          opened = true;
        }
      } else {
        scalar(scratch);
      }
      if (opened) continue;
      // Close finished containers until one takes another element.
      while (true) {
        if (stack.empty()) return;
        if (stack.back()) {
          if (object_next(false)) {
            key(scratch);
            break;
          }
        } else if (array_next(false)) {
          break;
        }
        stack.pop_back();
      }
    }
  }

  // A string, number or literal, passed over.
  void scalar(std::string& scratch) {
    const char c = value_start();
    if (c == '"') {
      string_view(scratch);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else if (c == 't') {
      word("true");
    } else if (c == 'f') {
      word("false");
    } else if (c == 'n') {
      word("null");
    } else {
      fail("expected value");
    }
  }

  // What the value at the cursor is, as the type errors name it; passes over it.
  std::string describe() {
    const char c = value_start();
    std::string scratch;
    if (c == '"') return fmt::format("string \"{}\"", string_view(scratch));
    if (c == '[') return "sequence";
    if (c == '{') return "map";
    if (c == 'n') {
      word("null");
      return "null";
    }
    if (c == 't') {
      word("true");
      return "boolean `true`";
    }
    if (c == 'f') {
      word("false");
      return "boolean `false`";
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const Number n = number();
      if (n.integral) {
        std::int64_t i = 0;
        std::uint64_t u = 0;
        const char* b = n.text.data();
        const char* e = b + n.text.size();
        if (std::from_chars(b, e, i).ec == std::errc{}) return fmt::format("integer `{}`", i);
        if (std::from_chars(b, e, u).ec == std::errc{}) return fmt::format("integer `{}`", u);
      }
      return fmt::format("floating point `{}`", json_number_text(to_double(n)));
    }
    fail("expected value");
  }

  [[noreturn]] void wrong_type(std::string_view expected) {
    const std::size_t at = (ws(), p_);
    const std::string found = describe();
    fail(fmt::format("invalid type: {}, expected {}", found, expected), at);
  }

  double to_double(const Number& n) {
    double d = 0.0;
    const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
    if (r.ec == std::errc::result_out_of_range) return out_of_range(n.text);
    return d;
  }

  // A real number at the cursor, where a number is expected: the bulk of a document. It is
  // converted where it lies, and what from_chars reads beyond the JSON grammar is then refused
  // by the general path: a first character that is not a digit (".5", "inf"), a leading zero
  // before a digit, a point without a digit after it ("1.", "1.e5"). An exponent without digits
  // is left unread by from_chars and fails as the character after the number.
  double real() {
    ws();
    const char* const b = t_.data() + p_;
    const char* const e = t_.data() + t_.size();
    const auto digit = [](char c) { return static_cast<unsigned>(c - '0') < 10U; };
    const char* const m = b < e && *b == '-' ? b + 1 : b;
    if (m == e || !digit(*m) || (*m == '0' && m + 1 < e && digit(m[1]))) return real_slow();
    double d = 0.0;
    const auto r = std::from_chars(b, e, d);
    const char* const q = r.ptr;
    const auto* point =
        static_cast<const char*>(std::memchr(m, '.', static_cast<std::size_t>(q - m)));
    if (point != nullptr && (point + 1 == q || !digit(point[1]))) return real_slow();
    p_ = static_cast<std::size_t>(q - t_.data());
    if (r.ec == std::errc::result_out_of_range) return out_of_range({b, q});
    return d;
  }

 private:
  // Where `real` finds no number: the general path gives the error.
  double real_slow() {
    const char c = value_start();
    if (c != '-' && (c < '0' || c > '9')) wrong_type("f64");
    return to_double(number());
  }

  // A literal that from_chars found out of range: below the smallest subnormal it reads as a
  // signed zero; above the largest double it has no value. The cursor is just past it.
  double out_of_range(std::string_view text) {
    if (!huge(text)) return text[0] == '-' ? -0.0 : 0.0;
    fail("number out of range", p_ - text.size());
  }

  // Whether a decimal literal that from_chars found out of range is too large (not too small).
  static bool huge(std::string_view s) {
    std::size_t i = s[0] == '-' ? 1 : 0;
    long lead = 0;  // digits before the point, leading zeros dropped
    long zeros = 0; // zeros right after the point when the integer part is zero
    bool nonzero_int = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (s[i] != '0' || nonzero_int) {
        nonzero_int = true;
        ++lead;
      }
    }
    if (i < s.size() && s[i] == '.') {
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (!nonzero_int && s[i] == '0') ++zeros;
        else break;
      }
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    long exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      const bool neg = s[i] == '-';
      if (s[i] == '+' || s[i] == '-') ++i;
      for (; i < s.size(); ++i) exp = std::min(exp * 10 + (s[i] - '0'), 100000L);
      if (neg) exp = -exp;
    }
    const long magnitude = nonzero_int ? lead - 1 + exp : -zeros - 1 + exp;
    return magnitude > 0;
  }

  std::uint32_t hex4() {
    if (p_ + 4 > t_.size()) fail("EOF while parsing a string");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = t_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else fail("invalid escape", p_ - 1);
    }
    return v;
  }

  static void utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
  int depth_ = 0;

 public:
  // The lengths of the last list of numbers and of long records read (see read_long_list).
  std::size_t numbers_hint = 0;
  std::size_t records_hint = 0;
};

// ---- Values -------------------------------------------------------------------------------

void read(JsonParser& in, double& v) { v = in.real(); }

void read(JsonParser& in, bool& v) {
  const char c = in.value_start();
  if (c == 't') {
    in.word("true");
    v = true;
  } else if (c == 'f') {
    in.word("false");
    v = false;
  } else {
    in.wrong_type("a boolean");
  }
}

void read(JsonParser& in, std::string& v) {
  if (in.value_start() != '"') in.wrong_type("a string");
  std::string scratch;
  v = std::string(in.string_view(scratch));
}

// An integer field: exact over 64 bits; a fraction or exponent is the wrong type, a value
// beyond the field's range (or of the wrong sign) the wrong value.
template <class I>
void read_integer(JsonParser& in, I& v, std::string_view expected) {
  const char c = in.value_start();
  if (c != '-' && (c < '0' || c > '9')) in.wrong_type(expected);
  const std::size_t at = in.pos();
  const JsonParser::Number n = in.number();
  const auto fail_type = [&] {
    in.fail(fmt::format("invalid type: floating point `{}`, expected {}",
                        json_number_text(in.to_double(n)), expected),
            at);
  };
  if (!n.integral) fail_type();
  const bool negative = n.text[0] == '-';
  std::uint64_t mag = 0;
  for (std::size_t i = negative ? 1 : 0; i < n.text.size(); ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(n.text[i] - '0');
    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fail_type();
    mag = mag * 10 + d;
  }
  constexpr std::uint64_t kMinMag = std::uint64_t{1} << 63;
  if (negative && mag > kMinMag) fail_type();  // below -2^63: beyond 64 bits
  const std::string found = negative ? fmt::format("integer `-{}`", mag)
                                     : fmt::format("integer `{}`", mag);
  const auto bad_value = [&] {
    in.fail(fmt::format("invalid value: {}, expected {}", found, expected), at);
  };
  if constexpr (std::is_signed_v<I>) {
    if (!negative && mag > kMinMag - 1) bad_value();
    v = negative ? static_cast<I>(0 - mag) : static_cast<I>(mag);
  } else {
    if (negative && mag != 0) bad_value();
    if (mag > std::numeric_limits<I>::max()) bad_value();
    v = static_cast<I>(mag);
  }
}

void read(JsonParser& in, std::int64_t& v) { read_integer(in, v, "i64"); }
void read(JsonParser& in, std::uint64_t& v) { read_integer(in, v, "u64"); }
void read(JsonParser& in, std::uint32_t& v) { read_integer(in, v, "u32"); }

template <class R>
  requires requires { R::kFields; }
void read(JsonParser& in, R& r);

template <class T>
void read(JsonParser& in, std::optional<T>& v) {
  if (in.value_start() == 'n') {
    in.word("null");
    v.reset();
    return;
  }
  v.emplace();
  read(in, *v);
}

template <class T>
void read(JsonParser& in, std::vector<T>& v) {
  if (in.value_start() != '[') in.wrong_type("a sequence");
  in.advance();
  in.enter();
  v.clear();
  for (bool first = true; in.array_next(first); first = false) {
    v.emplace_back();
    read(in, v.back());
  }
  in.leave();
}

// Storage for a long list, reserved for `hint` elements; a large block's pages are mapped
// before they are written (see map_fresh_pages).
template <class T>
void reserve_long_list(std::vector<T>& v, std::size_t hint) {
  v.reserve(hint);
  if (hint * sizeof(T) >= (std::size_t{1} << 20)) {
    welv_common::map_fresh_pages(v.data(), hint * sizeof(T));
  }
}

template <class T>
void fit_long_list(std::vector<T>& v, std::size_t& hint) {
  if (v.capacity() - v.size() > v.size() / 4 + 64) v.shrink_to_fit();
  hint = v.size();
}

// A long list (the values and bar records of a snapshot's state) is read in place into storage reserved
// for the length of the previous list of its kind: the states of a document share one layout,
// so after the first such list none doubles its way up or is copied. Storage left far beyond a
// shorter list is given back.
template <class T>
void read_long_list(JsonParser& in, std::vector<T>& v, std::size_t& hint) {
  if (in.value_start() != '[') in.wrong_type("a sequence");
  in.advance();
  in.enter();
  v.clear();
  reserve_long_list(v, hint);
  for (bool first = true; in.array_next(first); first = false) {
    v.emplace_back();
    read(in, v.back());
  }
  fit_long_list(v, hint);
  in.leave();
}

void read(JsonParser& in, std::vector<double>& v) {
  if (in.value_start() != '[') in.wrong_type("a sequence");
  in.advance();
  in.enter();
  v.clear();
  reserve_long_list(v, in.numbers_hint);
  for (bool first = true; in.array_next(first); first = false) v.push_back(in.real());
  fit_long_list(v, in.numbers_hint);
  in.leave();
}

template <class R>
  requires requires { R::kFields; }
void read(JsonParser& in, R& r);

template <class Table, class R>
void read_record(JsonParser& in, R& r);

template <class T, std::size_t N>
void read(JsonParser& in, std::array<T, N>& v);

template <class T, std::size_t N>
void read(JsonParser& in, std::array<T, N>& v) {
  if (in.value_start() != '[') in.wrong_type(fmt::format("an array of length {}", N));
  in.advance();
  in.enter();
  std::size_t k = 0;
  for (bool first = true; k < N; first = false, ++k) {
    if (!in.array_next(first)) {
      in.fail(fmt::format("invalid length {}, expected an array of length {}", k, N));
    }
    read(in, v[k]);
  }
  if (in.array_next(false)) in.fail("trailing characters");
  in.leave();
}

// The keyed form: reads the value of the field named `key`.
// Tried first at the field `guess` (the one after the previous key: a written document keeps
// the declared order), then at every field.
struct KeyedField {
  JsonParser& in;
  std::string_view key;
  std::uint32_t& seen;
  int guess = -1;  // -1: every field
  int index = 0;
  bool matched = false;

  template <class T>
  void operator()(std::string_view name, T& member, FieldRule /*rule*/) {
    const int i = index++;
    if (matched || (guess >= 0 && i != guess) || key != name) return;
    matched = true;
    guess = i;
    if (seen & (1U << i)) in.fail(fmt::format("duplicate field `{}`", name));
    seen |= 1U << i;
    read(in, member);
  }
};

// After the closing brace: the first absent required field is reported.
struct SettleFields {
  JsonParser& in;
  std::uint32_t seen;
  int index = 0;

  template <class T>
  void operator()(std::string_view name, T& /*member*/, FieldRule rule) {
    const int i = index++;
    if (!(seen & (1U << i)) && rule == FieldRule::Required) {
      in.fail(fmt::format("missing field `{}`", name));
    }
  }
};

// The positional form: one element per field in order; an early end takes defaults where the
// field has one and is an invalid length elsewhere.
template <class Table>
struct PositionalFields {
  JsonParser& in;
  int index = 0;
  bool ended = false;

  template <class T>
  void operator()(std::string_view /*name*/, T& member, FieldRule rule) {
    const int i = index++;
    if (!ended && !in.array_next(i == 0)) ended = true;
    if (!ended) {
      read(in, member);
      return;
    }
    if (rule != FieldRule::Default) {
      in.fail(fmt::format("invalid length {}, expected struct {} with {} elements", i,
                          Table::kName, Table::kFields));
    }
  }
};

template <class R>
  requires requires { R::kFields; }
void read(JsonParser& in, R& r) {
  read_record<R>(in, r);
}

// The record `r`, read by the field table, name and field count of the record `Table`.
template <class Table, class R>
void read_record(JsonParser& in, R& r) {
  const char c = in.value_start();
  if (c != '{' && c != '[') in.wrong_type(fmt::format("struct {}", Table::kName));
  in.advance();
  in.enter();
  if (c == '{') {
    std::uint32_t seen = 0;
    std::string scratch;
    int next = 0;  // the field that the next key most likely names
    for (bool first = true; in.object_next(first); first = false) {
      // The key views the text or `scratch`; a value's read never touches this `scratch`.
      const std::string_view key = in.key(scratch);
      KeyedField visit{in, key, seen, next};
      Table::fields(visit, r);
      if (!visit.matched) {
        visit.guess = -1;
        visit.index = 0;
        Table::fields(visit, r);
      }
      if (visit.matched) {
        next = visit.guess + 1;
      } else {
        in.skip();
      }
    }
    SettleFields settle{in, seen};
    Table::fields(settle, r);
  } else {
    PositionalFields<Table> visit{in};
    Table::fields(visit, r);
    if (!visit.ended && in.array_next(false)) in.fail("trailing characters");
  }
  in.leave();
}

// Reads `text`, one JSON document, into the record `doc` (a type with a field table): a fault
// is the Json error, its message followed by " at line L column C" (both from 1, the column
// counting bytes), and `doc` is then not to be used.
template <class Doc>
std::expected<void, IoError> read_json_document(std::string_view text, Doc& doc) {
  JsonParser in(text);
  try {
    const char c = in.value_start();
    if (c != '{' && c != '[') {
      if (c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
        in.wrong_type(fmt::format("struct {}", Doc::kName));
      }
      in.fail("expected value");
    }
    read(in, doc);
    if (!in.at_end()) in.fail("trailing characters");
    return {};
  } catch (const JsonFault& f) {
    std::size_t line = 1;
    std::size_t col = 1;
    for (std::size_t i = 0; i < std::min(f.pos, text.size()); ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return std::unexpected(
        IoError{IoError::Json{fmt::format("{} at line {} column {}", f.message, line, col)}});
  }
}

}  // namespace
}  // namespace welv_io
