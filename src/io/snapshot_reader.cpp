// The snapshot reader: a strict pull parser that reads the text straight into the document
// records, then the conversion checks of the records into the engine's image.
//
// Faults inside the parser unwind by one private exception, caught at the entry and turned into
// the Json error with its position; nothing of a partly read document escapes.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/fresh_pages.hpp"
#include "common/number_text.hpp"
#include "io/snapshot_json.hpp"
#include "model/support.hpp"

namespace welv_io {

namespace ph = welv_analysis::phasing;

namespace {

// Records nest at most this deep; the top-level record is level 1.
constexpr int kMaxDepth = 127;

struct JsonFault {
  std::string message;
  std::size_t pos;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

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
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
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
  // The lengths of the last list of values and of bar records read (see read_long_list).
  std::size_t numbers_hint = 0;
  std::size_t bars_hint = 0;
};

// ---- Values -------------------------------------------------------------------------------

void read(Parser& in, double& v) { v = in.real(); }

void read(Parser& in, bool& v) {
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

void read(Parser& in, std::string& v) {
  if (in.value_start() != '"') in.wrong_type("a string");
  std::string scratch;
  v = std::string(in.string_view(scratch));
}

// An integer field: exact over 64 bits; a fraction or exponent is the wrong type, a value
// beyond the field's range (or of the wrong sign) the wrong value.
template <class I>
void read_integer(Parser& in, I& v, std::string_view expected) {
  const char c = in.value_start();
  if (c != '-' && (c < '0' || c > '9')) in.wrong_type(expected);
  const std::size_t at = in.pos();
  const Parser::Number n = in.number();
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

void read(Parser& in, std::int64_t& v) { read_integer(in, v, "i64"); }
void read(Parser& in, std::uint64_t& v) { read_integer(in, v, "u64"); }
void read(Parser& in, std::uint32_t& v) { read_integer(in, v, "u32"); }

template <class R>
  requires requires { R::kFields; }
void read(Parser& in, R& r);

template <class T>
void read(Parser& in, std::optional<T>& v) {
  if (in.value_start() == 'n') {
    in.word("null");
    v.reset();
    return;
  }
  v.emplace();
  read(in, *v);
}

template <class T>
void read(Parser& in, std::vector<T>& v) {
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

// A long list (the values and bar records of a state) is read in place into storage reserved
// for the length of the previous list of its kind: the states of a document share one layout,
// so after the first such list none doubles its way up or is copied. Storage left far beyond a
// shorter list is given back.
template <class T>
void read_long_list(Parser& in, std::vector<T>& v, std::size_t& hint) {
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

void read(Parser& in, std::vector<double>& v) {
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
void read(Parser& in, R& r);

template <class Table, class R>
void read_record(Parser& in, R& r);

template <class T, std::size_t N>
void read(Parser& in, std::array<T, N>& v);

void read(Parser& in, std::vector<BarStateDto>& v) { read_long_list(in, v, in.bars_hint); }

// An engine bar record, read by the table of its document record (the names agree).
void read(Parser& in, welv_analysis::BarForces& b) { read_record<BarStateDto>(in, b); }
void read(Parser& in, std::vector<welv_analysis::BarForces>& v) {
  read_long_list(in, v, in.bars_hint);
}

template <class T, std::size_t N>
void read(Parser& in, std::array<T, N>& v) {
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
  Parser& in;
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
  Parser& in;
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
  Parser& in;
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
void read(Parser& in, R& r) {
  read_record<R>(in, r);
}

// The record `r`, read by the field table, name and field count of the record `Table`.
template <class Table, class R>
void read_record(Parser& in, R& r) {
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

template <class T, class Key>
bool strictly_ascending(const std::vector<T>& v, Key key) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!(key(v[i - 1]) < key(v[i]))) return false;
  }
  return true;
}

IoError model_error(std::string message) { return IoError{IoError::Model{std::move(message)}}; }

using welv_common::Num;

// The refusal of a value no run writes: the field's path, the rule and the value.
IoError bad_value(std::string_view field, std::string_view rule, double v) {
  return model_error(fmt::format("snapshot {} must be {} (got {})", field, rule, Num{v}));
}

// The values a run writes into a bar record of a state: a positive length (the bar's chord),
// finite forces, displacements and span loads, rigidities not negative. `exact` also looks for
// non-finite numbers, which a text cannot hold (the parser refuses them) but a record made in
// code can.
template <class Bar>
std::optional<IoError> bar_fault(const Bar& b, std::string_view state, std::size_t k, bool exact) {
  const auto field = [&](const char* name) {
    return fmt::format("{}.bar_forces[{}].{}", state, k, name);
  };
  if (!(b.length > 0.0) || !std::isfinite(b.length)) {
    return bad_value(field("length"), "finite and > 0", b.length);
  }
  const std::pair<const char*, double> rigidities[] = {
      {"eiy", b.eiy}, {"eiz", b.eiz}, {"gasy", b.gasy}, {"gasz", b.gasz}};
  for (const auto& [name, v] : rigidities) {
    if (!(v >= 0.0) || !std::isfinite(v)) return bad_value(field(name), "finite and >= 0", v);
  }
  if (exact) {
    for (const double v : b.f_local) {
      if (!std::isfinite(v)) return bad_value(field("f_local"), "finite", v);
    }
    for (const double v : b.d_local) {
      if (!std::isfinite(v)) return bad_value(field("d_local"), "finite", v);
    }
    for (const auto& row : b.span_load) {
      for (const double v : row) {
        if (!std::isfinite(v)) return bad_value(field("span_load"), "finite", v);
      }
    }
  }
  return std::nullopt;
}

template <class State>
std::optional<IoError> state_fault(const State& c, std::string_view name, bool exact) {
  if (exact) {
    for (const double v : c.u_full) {
      if (!std::isfinite(v)) return bad_value(fmt::format("{}.u_full", name), "finite", v);
    }
    for (const double v : c.reactions) {
      if (!std::isfinite(v)) return bad_value(fmt::format("{}.reactions", name), "finite", v);
    }
  }
  for (std::size_t k = 0; k < c.bar_forces.size(); ++k) {
    if (auto e = bar_fault(c.bar_forces[k], name, k, exact)) return e;
  }
  return std::nullopt;
}

// The largest shrinkage strain a law gives, in magnitude, is of the order of 1e-3: a strain of
// 1 is far beyond any concrete.
constexpr double kMaxShrinkage = 1.0;

// The first value of the document that no run can have written: a clock that is not finite or
// runs backward, a cast date, tendon date or section-stage date outside the run's clock range
// [t0_start, date], a shrinkage strain beyond any law's, a tendon loss parameter a timeline
// refuses, a bar length or cable length that is not positive, a non-finite value.
template <class Dto>
std::optional<IoError> value_fault(const Dto& d, bool exact) {
  if (!std::isfinite(d.t0_start)) return bad_value("t0_start", "finite", d.t0_start);
  if (!(d.date >= d.t0_start) || !std::isfinite(d.date)) {
    return bad_value("date", fmt::format("finite and >= t0_start = {}", Num{d.t0_start}),
                     d.date);
  }
  const std::string clock = fmt::format("within the run's clock [{}, {}]", Num{d.t0_start},
                                        Num{d.date});
  const auto on_clock = [&](double t) { return t >= d.t0_start && t <= d.date; };
  if (!(std::fabs(d.shr_prev) <= kMaxShrinkage)) {
    return bad_value("shr_prev", "a shrinkage strain, finite with magnitude <= 1", d.shr_prev);
  }
  for (std::size_t k = 0; k < d.bar_t0.size(); ++k) {
    if (!on_clock(d.bar_t0[k].t0)) {
      return bad_value(fmt::format("bar_t0[{}].t0", k), clock, d.bar_t0[k].t0);
    }
  }
  for (std::size_t k = 0; k < d.live_tendons.size(); ++k) {
    const LiveTendonDto& t = d.live_tendons[k];
    const auto field = [&](const char* name) { return fmt::format("live_tendons[{}].{}", k, name); };
    const std::pair<const char*, double> finite[] = {
        {"e_start", t.e_start}, {"e_mid", t.e_mid}, {"e_end", t.e_end}, {"force", t.force},
        {"losses.p0", t.losses.p0}, {"losses.alpha", t.losses.alpha}, {"losses.s", t.losses.s},
        {"losses.sigma_pi", t.losses.sigma_pi}};
    for (const auto& [name, v] : finite) {
      if (!std::isfinite(v)) return bad_value(field(name), "finite", v);
    }
    // What a timeline refuses before a run starts (sigma_pi is the run's own stress when the
    // timeline left it at 0, of the tendon force's sign).
    const std::pair<const char*, double> non_negative[] = {
        {"losses.mu", t.losses.mu}, {"losses.k", t.losses.k}, {"losses.delta", t.losses.delta},
        {"losses.ep", t.losses.ep}, {"losses.ap", t.losses.ap}, {"losses.fpk", t.losses.fpk}};
    for (const auto& [name, v] : non_negative) {
      if (!(v >= 0.0) || !std::isfinite(v)) return bad_value(field(name), "finite and >= 0", v);
    }
    if (!on_clock(t.t0)) return bad_value(field("t0"), clock, t.t0);
  }
  for (std::size_t k = 0; k < d.placements.size(); ++k) {
    for (const double v : d.placements[k].offset) {
      if (!std::isfinite(v)) {
        return bad_value(fmt::format("placements[{}].offset", k), "finite", v);
      }
    }
  }
  for (std::size_t k = 0; k < d.section_stages.size(); ++k) {
    const SectionStageDto& st = d.section_stages[k];
    if (!on_clock(st.date)) {
      return bad_value(fmt::format("section_stages[{}].date", k), clock, st.date);
    }
    for (const auto* values : {&st.locked_f_local, &st.locked_d_local}) {
      for (const double v : *values) {
        if (!std::isfinite(v)) {
          return bad_value(fmt::format("section_stages[{}].{}", k,
                                       values == &st.locked_f_local ? "locked_f_local"
                                                                    : "locked_d_local"),
                           "finite", v);
        }
      }
    }
  }
  for (std::size_t k = 0; k < d.active_cables.size(); ++k) {
    const double l0 = d.active_cables[k].l0;
    if (!(l0 > 0.0) || !std::isfinite(l0)) {
      return bad_value(fmt::format("active_cables[{}].l0", k), "finite and > 0", l0);
    }
  }
  if (auto e = state_fault(d.acc, "acc", exact)) return e;
  for (std::size_t k = 0; k < d.etats.size(); ++k) {
    if (auto e = state_fault(d.etats[k].state, fmt::format("etats[{}].state", k), exact)) {
      return e;
    }
  }
  const std::pair<const char*, const decltype(d.ledger_g)*> ledgers[] = {
      {"ledger_g", &d.ledger_g}, {"ledger_po", &d.ledger_po}, {"ledger_dp", &d.ledger_dp}};
  for (const auto& [name, ledger] : ledgers) {
    if (*ledger) {
      if (auto e = state_fault(**ledger, name, exact)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What snapshot_from_json reads into: the document's records, except that the bar records of
// the states are read straight into the engine's bar records (by the table of the document's
// bar record; the names agree), so that the conversion moves every list of a state instead of
// copying its bar records. Each record here is read by the table, name and field count of the
// document record it stands for, and its members have that record's types.
struct CaseStateTarget {
  decltype(CaseStateDto::case_id) case_id = -1;
  decltype(CaseStateDto::u_full) u_full;
  decltype(CaseStateDto::reactions) reactions;
  std::vector<welv_analysis::BarForces> bar_forces;
  decltype(CaseStateDto::non_superposable) non_superposable = false;

  static constexpr const char* kName = CaseStateDto::kName;
  static constexpr int kFields = CaseStateDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    CaseStateDto::fields(v, r);
  }
};

struct EtatTarget {
  decltype(EtatDto::label) label;
  CaseStateTarget state;

  static constexpr const char* kName = EtatDto::kName;
  static constexpr int kFields = EtatDto::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    EtatDto::fields(v, r);
  }
};

struct SnapshotTarget {
  using D = PhasingSnapshotDto;
  decltype(D::schema_version) schema_version{};
  decltype(D::provenance) provenance;
  decltype(D::label) label;
  decltype(D::model_fingerprint) model_fingerprint{};
  decltype(D::concrete_fingerprint) concrete_fingerprint{};
  decltype(D::t0_start) t0_start{};
  decltype(D::date) date{};
  decltype(D::shr_prev) shr_prev{};
  decltype(D::active_bars) active_bars;
  decltype(D::active_supports) active_supports;
  decltype(D::bar_t0) bar_t0;
  decltype(D::live_tendons) live_tendons;
  decltype(D::hinges) hinges;
  CaseStateTarget acc;
  std::vector<EtatTarget> etats;
  decltype(D::support_overrides) support_overrides;
  std::optional<CaseStateTarget> ledger_g;
  std::optional<CaseStateTarget> ledger_po;
  std::optional<CaseStateTarget> ledger_dp;
  decltype(D::ledger_invalidated_by) ledger_invalidated_by;
  decltype(D::placements) placements;
  decltype(D::section_overrides) section_overrides;
  decltype(D::section_stages) section_stages;
  decltype(D::active_cables) active_cables;

  static constexpr const char* kName = D::kName;
  static constexpr int kFields = D::kFields;
  template <class V, class R>
  static void fields(V& v, R& r) {
    D::fields(v, r);
  }
};

// The state of a record; the two value lists are moved out of a record about to be dropped.
template <class Dto>
welv_analysis::CaseResult to_case(Dto&& d) {
  welv_analysis::CaseResult c;
  if constexpr (std::is_const_v<std::remove_reference_t<Dto>>) {
    c.u_full = welv_common::CowVector<double>(std::vector<double>(d.u_full));
    c.reactions = std::vector<double>(d.reactions);
  } else {
    c.u_full = welv_common::CowVector<double>(std::move(d.u_full));
    c.reactions = std::move(d.reactions);
  }
  std::vector<welv_analysis::BarForces> bars;
  using Bar = typename std::remove_cvref_t<decltype(d.bar_forces)>::value_type;
  if constexpr (std::is_same_v<Bar, welv_analysis::BarForces>) {
    if constexpr (std::is_const_v<std::remove_reference_t<Dto>>) {
      bars = d.bar_forces;
    } else {
      bars = std::move(d.bar_forces);
    }
  } else {
    reserve_long_list(bars, d.bar_forces.size());
    for (const BarStateDto& b : d.bar_forces) {
      welv_analysis::BarForces f;
      f.bar = b.bar;
      f.length = b.length;
      f.f_local = b.f_local;
      f.d_local = b.d_local;
      f.eiy = b.eiy;
      f.eiz = b.eiz;
      f.gasy = b.gasy;
      f.gasz = b.gasz;
      f.span_load = b.span_load;
      bars.push_back(std::move(f));
    }
  }
  c.bar_forces = std::move(bars);
  c.case_id = d.case_id;
  c.non_superposable = d.non_superposable;
  return c;
}

}  // namespace

welv_analysis::CaseResult dto_to_case(const CaseStateDto& d) { return to_case(d); }

namespace {

// Reads the text into the document record `doc` (a PhasingSnapshotDto or a SnapshotTarget).
template <class Doc>
std::expected<void, IoError> parse_into(std::string_view text, Doc& doc) {
  Parser in(text);
  try {
    const char c = in.value_start();
    if (c != '{' && c != '[') {
      if (c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
        in.wrong_type("struct PhasingSnapshotDto");
      }
      in.fail("expected value");
    }
    read(in, doc);
    if (!in.at_end()) in.fail("trailing characters");
    return {};
  } catch (const JsonFault& f) {
    // Line and column of the fault, both from 1; the column counts bytes.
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

std::expected<PhasingSnapshotDto, IoError> parse_snapshot_dto(std::string_view text) {
  PhasingSnapshotDto dto;
  if (auto ok = parse_into(text, dto); !ok) return std::unexpected(ok.error());
  return dto;
}

namespace {

// The conversion checks and the copy (or, from a record about to be dropped, the move) of the
// kept values.
template <class Dto>
std::expected<PhasingSnapshot, IoError> convert(Dto&& d) {
  constexpr std::uint32_t kSupported = 2;
  if (d.schema_version > kSupported) {
    return std::unexpected(model_error(fmt::format(
        "snapshot schema version {} is newer than supported {}", d.schema_version, kSupported)));
  }
  if (d.schema_version < kSupported) {
    return std::unexpected(model_error(fmt::format(
        "snapshot schema version {} predates the D11 origin ledgers (schema {}): the "
        "S(G)/S(Po)/S(DeltaP) state cannot be reconstructed from the master accumulator — "
        "re-run the SAUVER under the current build",
        d.schema_version, kSupported)));
  }
  const auto id = [](std::int64_t v) { return v; };
  if (!strictly_ascending(d.active_bars, id)) {
    return std::unexpected(
        model_error("snapshot active_bars is not strictly ascending (canonical form violated)"));
  }
  if (!strictly_ascending(d.active_supports, id)) {
    return std::unexpected(model_error(
        "snapshot active_supports is not strictly ascending (canonical form violated)"));
  }
  if (!strictly_ascending(d.bar_t0, [](const BarClockDto& b) { return b.bar; })) {
    return std::unexpected(model_error(
        "snapshot bar_t0 is not strictly ascending by bar id (canonical form violated)"));
  }
  if (!strictly_ascending(d.support_overrides,
                          [](const SupportOverrideDto& s) { return s.node; })) {
    return std::unexpected(model_error(
        "snapshot support_overrides is not strictly ascending by node id (canonical form "
        "violated)"));
  }
  if (!strictly_ascending(d.section_overrides,
                          [](const SectionOverrideDto& s) { return s.bar; })) {
    return std::unexpected(model_error(
        "snapshot section_overrides is not strictly ascending by bar id (canonical form "
        "violated)"));
  }
  // A document parsed from text holds finite numbers only; a record made in code is looked at
  // whole.
  constexpr bool kExact = std::is_same_v<std::remove_cvref_t<Dto>, PhasingSnapshotDto>;
  if (auto e = value_fault(d, kExact)) return std::unexpected(std::move(*e));
  PhasingSnapshot s;
  for (const PhaseHingeDto& h : d.hinges) {
    welv_analysis::BarEnd end{};
    if (h.end == "origin") {
      end = welv_analysis::BarEnd::Origin;
    } else if (h.end == "extremity") {
      end = welv_analysis::BarEnd::Extremity;
    } else {
      return std::unexpected(model_error(fmt::format(
          "snapshot: unknown bar end '{}' (expected origin / extremity)", h.end)));
    }
    s.hinges.push_back({h.bar, end, h.ry, h.rz, h.closed});
  }
  if (!strictly_ascending(s.hinges,
                          [](const ph::HingeRecord& h) { return std::pair{h.bar, h.end}; })) {
    return std::unexpected(model_error(
        "snapshot hinges is not strictly ascending by (bar, end) (canonical form violated)"));
  }
  for (const PlacementDto& p : d.placements) {
    ph::PlacementRecord r;
    r.node = p.node;
    if (p.mode == "rel") {
      r.mode = ph::PlacementMode::Rel;
    } else if (p.mode == "abs") {
      r.mode = ph::PlacementMode::Abs;
    } else {
      return std::unexpected(model_error(fmt::format(
          "snapshot: unknown placement mode '{}' (expected rel / abs)", p.mode)));
    }
    if (p.rule == "rigid_lever") {
      r.rule = ph::RepercussionRule::RigidLever;
    } else if (p.rule == "dlm_compat_plain_copy") {
      r.rule = ph::RepercussionRule::DlmCompat;
    } else {
      return std::unexpected(model_error(fmt::format(
          "snapshot: unknown repercussion rule '{}' (expected rigid_lever / "
          "dlm_compat_plain_copy)",
          p.rule)));
    }
    r.offset = p.offset;
    r.from = p.from;
    s.placements.push_back(r);
  }
  if (!strictly_ascending(s.placements, [](const ph::PlacementRecord& p) { return p.node; })) {
    return std::unexpected(model_error(
        "snapshot placements is not strictly ascending by node (canonical form violated)"));
  }
  using RC = welv_model::prestress::RelaxationClass;
  for (const LiveTendonDto& t : d.live_tendons) {
    const TendonLossesDto& l = t.losses;
    std::optional<RC> relax;
    if (l.relaxation) {
      if (*l.relaxation == "class1_ordinary") {
        relax = RC::Class1Ordinary;
      } else if (*l.relaxation == "class2_low_relaxation") {
        relax = RC::Class2LowRelaxation;
      } else if (*l.relaxation == "class3_bars") {
        relax = RC::Class3Bars;
      } else {
        return std::unexpected(model_error(fmt::format(
            "snapshot: unknown relaxation class '{}' (expected class1_ordinary / "
            "class2_low_relaxation / class3_bars)",
            *l.relaxation)));
      }
    }
    s.live_tendons.push_back(ph::LiveTendon{
        t.bar, t.e_start, t.e_mid, t.e_end, t.force,
        ph::TendonLosses{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, relax, l.sigma_pi,
                         l.fpk, l.bonded},
        t.t0});
  }
  if (!strictly_ascending(d.active_cables, [](const CableStateDto& c) { return c.cable; })) {
    return std::unexpected(model_error(
        "snapshot active_cables is not strictly ascending by cable id (canonical form "
        "violated)"));
  }
  s.label = d.label;
  s.model_fingerprint = d.model_fingerprint;
  s.concrete_fingerprint = d.concrete_fingerprint;
  s.t0_start = d.t0_start;
  s.date = d.date;
  s.shr_prev = d.shr_prev;
  s.active_bars = d.active_bars;
  s.active_supports = d.active_supports;
  for (const BarClockDto& b : d.bar_t0) s.bar_t0.emplace_back(b.bar, b.t0);
  s.acc = to_case(std::forward<Dto>(d).acc);
  // An element of a list of a record about to be dropped is an lvalue: its state is moved by
  // name, with the record's own constness kept for a record that stays.
  constexpr bool kDropped = !std::is_lvalue_reference_v<Dto> && !std::is_const_v<Dto>;
  s.etats.reserve(d.etats.size());
  for (auto& e : d.etats) {
    if constexpr (kDropped) {
      s.etats.emplace_back(e.label, to_case(std::move(e.state)));
    } else {
      s.etats.emplace_back(e.label, to_case(e.state));
    }
  }
  for (const SupportOverrideDto& o : d.support_overrides) {
    welv_model::Support sup;
    sup.node = o.node;
    sup.blocked = o.blocked;
    sup.kind = welv_model::RigidSupport{};
    s.support_overrides.push_back(sup);
  }
  // Each ledger present, in order; moved out of a record about to be dropped.
  const auto ledger = [&](auto& from, const char* name,
                          welv_analysis::CaseResult& to) -> std::optional<IoError> {
    if (!from) {
      return model_error(fmt::format(
          "snapshot declares schema version {} but carries no {} ledger (D11) — the file is "
          "corrupted or hand-mangled",
          d.schema_version, name));
    }
    if constexpr (kDropped) {
      to = to_case(std::move(*from));
    } else {
      to = to_case(*from);
    }
    return std::nullopt;
  };
  if (auto e = ledger(d.ledger_g, "ledger_g", s.ledger_g)) return std::unexpected(*e);
  if (auto e = ledger(d.ledger_po, "ledger_po", s.ledger_po)) return std::unexpected(*e);
  if (auto e = ledger(d.ledger_dp, "ledger_dp", s.ledger_dp)) return std::unexpected(*e);
  s.ledger_invalidated_by = d.ledger_invalidated_by;
  for (const SectionOverrideDto& o : d.section_overrides) {
    s.section_overrides.emplace_back(o.bar, o.section);
  }
  for (const SectionStageDto& st : d.section_stages) {
    s.section_stages.push_back(ph::SectionStage{st.bar, st.old_section, st.new_section, st.date,
                                                st.locked_f_local, st.locked_d_local});
  }
  for (const CableStateDto& c : d.active_cables) s.active_cables.emplace_back(c.cable, c.l0);
  return s;
}

}  // namespace

std::expected<PhasingSnapshot, IoError> dto_to_snapshot(const PhasingSnapshotDto& d) {
  return convert(d);
}

std::expected<std::pair<PhasingSnapshot, Provenance>, IoError> snapshot_from_json(
    std::string_view text) {
  SnapshotTarget doc;
  if (auto ok = parse_into(text, doc); !ok) return std::unexpected(ok.error());
  Provenance provenance = std::move(doc.provenance);
  // The records are dropped here: their state lists are moved, not copied.
  auto snap = convert(std::move(doc));
  if (!snap) return std::unexpected(snap.error());
  return std::pair{std::move(*snap), std::move(provenance)};
}

}  // namespace welv_io
