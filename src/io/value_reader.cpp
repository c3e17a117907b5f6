/*
 * Turns YAML events into integers, floats, texts and free-form values, and words the errors for
 * values that do not fit. Each typed read goes through with_value, which takes the value's first
 * event, moves the cursor past it and follows an alias, so the lambdas here deal only with real
 * values. classify decides what a scalar is, both for reading it and for describing it in a
 * message. Free-form collections are read by recursion on one shared cursor, with one nesting
 * level less each time. What a read keeps is charged to the stream's memory budget, and the first
 * failure ends the read.
 */
#include "io/value_reader.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "common/number_text.hpp"
#include "io/scalar_forms.hpp"

namespace welv_io::detail {
namespace {

// A float in a message: the message number rule, with ".0" added to a finite
// value that shows neither a decimal point nor an exponent, so that it cannot be
// taken for an integer.
std::string float_text(double v) {
  std::string s = welv_common::message_number(v);
  // A text of 3 becomes 3.0, while 0.5 and 1e20 stay as they are. The finite test keeps the suffix
  // off infinities and NaN.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Gives the value without its custom tag, which read_any wraps around it. A null returns the
// default AnyValue untouched.
AnyValue scalar_value(const Event& ev) {
  const Scalar s = classify(ev);
  AnyValue v;
  switch (s.kind) {
    case Scalar::Kind::Null:
      break;
    case Scalar::Kind::Bool:
      v.kind = AnyValue::Kind::Bool;
      v.boolean = s.boolean;
      break;
    case Scalar::Kind::Int: {
      v.kind = AnyValue::Kind::Number;
      const auto mag = s.integer.magnitude;
      constexpr auto i64_max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
      constexpr auto u64_max = static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max());
      // The negative range reaches one further than the positive one: a magnitude of
      // 9223372036854775808 fits here with a minus sign, but without one it goes on to the
      // unsigned case. The sum is done in 128 bits, so adding 1 cannot overflow.
      if (s.integer.negative && mag <= i64_max + 1) {
        // Negating in 128 bits matters for the lowest value, whose magnitude does not fit in a
        // signed 64-bit integer.
        v.number = static_cast<std::int64_t>(-static_cast<__int128>(mag));
      } else if (!s.integer.negative && mag <= i64_max) {
        // Signed storage is tried before unsigned, so a given integer has just one stored form.
        // append_key_text depends on this, as it writes the two forms with different letters.
        v.number = static_cast<std::int64_t>(mag);
      } else if (!s.integer.negative && mag <= u64_max) {
        v.number = static_cast<std::uint64_t>(mag);
      } else {
        // Beyond 64 bits an integer is kept as its nearest double.
        const double d = static_cast<double>(mag);
        // The sign is put back last because the magnitude is unsigned. Both 18446744073709551616
        // and -9223372036854775809 end up here.
        v.number = s.integer.negative ? -d : d;
      }
      break;
    }
    case Scalar::Kind::Float:
      v.kind = AnyValue::Kind::Number;
      v.number = s.number;
      break;
    case Scalar::Kind::Text:
      v.kind = AnyValue::Kind::String;
      v.text = ev.value;
      break;
  }
  return v;
}

// The tag goes into text and the wrapped value becomes the single element of items.
AnyValue tagged(std::string tag, AnyValue inner) {
  AnyValue v;
  v.kind = AnyValue::Kind::Tagged;
  v.text = std::move(tag);
  v.items.push_back(std::move(inner));
  return v;
}

// Appends a text that two values share exactly when they are equal
// (AnyValue's equality: 0.0 and -0.0 are one value, every NaN is one value;
// lists and mappings compare element by element, in order), so that a long
// free-form mapping is checked for repeated keys in linear time whatever its
// keys are. Texts and counts carry their length, so no two values run together.
void append_key_text(std::string& out, const AnyValue& v) {
  // The leading letter keeps kinds apart: integer 1 gives i1; and the string 1 gives s1:1. A list
  // of the string a and the integer 1 gives q2:s1:ai1; with lengths counted in bytes.
  switch (v.kind) {
    case AnyValue::Kind::Null:
      out += 'n';
      return;
    case AnyValue::Kind::Bool:
      out += v.boolean ? "b1" : "b0";
      return;
    case AnyValue::Kind::Number:
      if (const auto* i = std::get_if<std::int64_t>(&v.number)) {
        out += fmt::format("i{};", *i);
      } else if (const auto* u = std::get_if<std::uint64_t>(&v.number)) {
        out += fmt::format("u{};", *u);
      } else {
        const double d = std::get<double>(v.number);
        // The exact bits are written, so two doubles that differ only in the last digit stay
        // distinct. Negative zero compares equal to 0.0 and is replaced by it first, since its
        // bits differ. NaN is handled apart because its bits can vary.
        out += std::isnan(d) ? std::string("dnan;")
                             : fmt::format("d{:x};", std::bit_cast<std::uint64_t>(d == 0.0 ? 0.0 : d));
      }
      return;
    case AnyValue::Kind::String:
      out += fmt::format("s{}:", v.text.size());
      out += v.text;
      return;
    case AnyValue::Kind::Sequence:
      out += fmt::format("q{}:", v.items.size());
      for (const AnyValue& item : v.items) append_key_text(out, item);
      return;
    case AnyValue::Kind::Mapping:
      out += fmt::format("m{}:", v.entries.size());
      for (const auto& [key, value] : v.entries) {
        append_key_text(out, key);
        append_key_text(out, value);
      }
      return;
    case AnyValue::Kind::Tagged:
      out += fmt::format("t{}:", v.text.size());
      out += v.text;
      // No item count is written here, which relies on tagged storing exactly one item.
      for (const AnyValue& item : v.items) append_key_text(out, item);
      return;
  }
}

// How a repeated key of a free-form mapping is named in the message.
std::string duplicate_entry(const AnyValue& key) {
  switch (key.kind) {
    case AnyValue::Kind::Null:
      return "duplicate entry with null key";
    case AnyValue::Kind::Bool:
      return fmt::format("duplicate entry with key `{}`", key.boolean ? "true" : "false");
    case AnyValue::Kind::Number:
      if (const auto* i = std::get_if<std::int64_t>(&key.number)) return fmt::format("duplicate entry with key {}", *i);
      if (const auto* u = std::get_if<std::uint64_t>(&key.number)) return fmt::format("duplicate entry with key {}", *u);
      return fmt::format("duplicate entry with key {}", float_text(std::get<double>(key.number)));
    case AnyValue::Kind::String:
      return fmt::format("duplicate entry with key {}", quoted(key.text));
    // Sequences, mappings and tagged values used as keys come here, and the message leaves the key
    // out.
    default:
      return "duplicate entry in YAML map";
  }
}

}  // namespace

// Walks up to the root and builds the text on the way back. The parent pointers and key views must
// still be alive, so this has to run while the enclosing reads are active.
std::string render(const Path& p) {
  switch (p.kind) {
    case Path::Kind::Root:
      return {};
    case Path::Kind::Index:
      return fmt::format("{}[{}]", render(*p.parent), p.index);
    case Path::Kind::Key:
    case Path::Kind::UnknownKey: {
      std::string parent = render(*p.parent);
      // Without this test a top-level key would render with a leading dot. An index never takes
      // one, so an element of a top-level list is just [3].
      if (!parent.empty()) parent += '.';
      parent += p.kind == Path::Kind::Key ? p.key : std::string_view("?");
      return parent;
    }
  }
  return {};
}

// The path is rendered to a string at once, because the Path chain lives in the stack frames that
// the returning error leaves behind.
ReaderError error_at(std::string message, Mark mark, const Path& path) {
  ReaderError e = plain_error(std::move(message), mark);
  e.path = render(path);
  return e;
}

ReaderError invalid_type(const Event& ev, std::string_view expected, const Path& path) {
  return error_at(fmt::format("invalid type: {}, expected {}", describe(ev), expected), ev.mark, path);
}

ReaderError recursion_limit(Mark mark) { return plain_error("recursion limit exceeded", mark); }

std::string describe(const Event& ev) {
  switch (ev.kind) {
    case EventKind::SeqStart:
      return "sequence";
    case EventKind::MapStart:
      return "map";
    case EventKind::Scalar:
      break;
    default:
      // Void, which stands for a text without any document, is worded like a null.
      return "unit value";
  }
  const Scalar s = classify(ev);
  switch (s.kind) {
    case Scalar::Kind::Null:
      return "unit value";
    case Scalar::Kind::Bool:
      return fmt::format("boolean `{}`", s.boolean ? "true" : "false");
    case Scalar::Kind::Int:
      return fmt::format("integer `{}`", int_text(s.integer));
    case Scalar::Kind::Float:
      return fmt::format("floating point `{}`", float_text(s.number));
    case Scalar::Kind::Text:
      break;
  }
  return "string " + quoted(ev.value);
}

bool is_null_value(const Event& ev) {
  if (ev.kind == EventKind::Void) return true;
  if (ev.kind != EventKind::Scalar || !ev.plain) return false;
  // An explicit string tag or a custom tag makes even an empty plain scalar count as given, so an
  // optional key written that way still goes to its reader.
  if (ev.tag == TagKind::Str || ev.tag == TagKind::Custom) return false;
  return ev.value.empty() || is_null_word(ev.value);
}

// Counts open collections until the first one is closed again; a scalar leaves the count at 0 and
// ends the loop after one event. For [a, [b]] the count runs 1, 1, 2, 2, 1, 0 over six events. An
// alias is stepped over as one event, without being replayed or charged.
Status skip_value(Ctx c) {
  std::size_t open = 0;
  do {
    auto ev = c.stream.at(c.pos);
    if (!ev) return std::unexpected(std::move(ev.error()));
    ++c.pos;
    switch ((*ev)->kind) {
      case EventKind::SeqStart:
      case EventKind::MapStart:
        ++open;
        break;
      case EventKind::SeqEnd:
      case EventKind::MapEnd:
        // The cursor must start at the beginning of a value: an end event met at a count of 0
        // would wrap the unsigned counter.
        --open;
        break;
      default:
        break;
    }
  } while (open != 0);
  return {};
}

Result<std::int64_t> read_i64(Ctx c) {
  // The lambda's own c hides the outer one. Behind an alias its cursor walks the anchored value,
  // while the caller's cursor stays just after the alias.
  return with_value(c, [](Ctx c, const Event& ev) -> Result<std::int64_t> {
    if (ev.kind == EventKind::Scalar) {
      const Scalar s = classify(ev);
      constexpr auto max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
      if (s.kind == Scalar::Kind::Int) {
        const auto mag = s.integer.magnitude;
        if (!s.integer.negative && mag <= max) return static_cast<std::int64_t>(mag);
        // Same lower bound as in scalar_value, but an integer outside the range is an invalid type
        // here and does not become a double.
        if (s.integer.negative && mag <= max + 1) return static_cast<std::int64_t>(-static_cast<__int128>(mag));
      }
    }
    return std::unexpected(invalid_type(ev, "i64", c.path));
  });
}

Result<std::size_t> read_count(Ctx c) {
  return with_value(c, [](Ctx c, const Event& ev) -> Result<std::size_t> {
    if (ev.kind == EventKind::Scalar) {
      const Scalar s = classify(ev);
      constexpr auto max = static_cast<unsigned __int128>(std::numeric_limits<std::size_t>::max());
      // A minus sign is accepted only with magnitude 0, so -1 is refused as an invalid type.
      if (s.kind == Scalar::Kind::Int && (!s.integer.negative || s.integer.magnitude == 0) &&
          s.integer.magnitude <= max) {
        return static_cast<std::size_t>(s.integer.magnitude);
      }
    }
    return std::unexpected(invalid_type(ev, "usize", c.path));
  });
}

Result<double> read_f64(Ctx c) {
  return with_value(c, [](Ctx c, const Event& ev) -> Result<double> {
    if (ev.kind == EventKind::Scalar) {
      const Scalar s = classify(ev);
      if (s.kind == Scalar::Kind::Float) return s.number;
      // An integer written in base ten is also a float; 0x, 0o and 0b literals are not.
      if (s.kind == Scalar::Kind::Int && s.integer.decimal) {
        // The written text is parsed again as a float, and if that gives nothing the value falls
        // through to the type error.
        if (auto f = parse_float(ev.value)) return *f;
      }
    }
    return std::unexpected(invalid_type(ev, "f64", c.path));
  });
}

Result<std::string> read_text(Ctx c) {
  return with_value(c, [](Ctx c, const Event& ev) -> Result<std::string> {
    if (ev.kind == EventKind::Scalar) {
      // Any scalar is accepted as its written characters, so an unquoted 12 reads as the text 12.
      // The copy is charged before it is made.
      if (auto st = charge(c.stream, heap_bytes(ev.value), ev.mark, c.path); !st) {
        return std::unexpected(std::move(st.error()));
      }
      return ev.value;
    }
    return std::unexpected(invalid_type(ev, "a string", c.path));
  });
}

Result<AnyValue> read_any(Ctx c) {
  return with_value(c, [](Ctx c, const Event& ev) -> Result<AnyValue> {
    // with_value has already moved the cursor on. For an alias this is the replay cursor, so the
    // index is that of the anchored scalar, under which its tag was stored.
    const std::size_t at = c.pos - 1;  // index of `ev`, where a scalar's tag is kept
    // `ev` may be released once later events are read: keep what is needed of it.
    const Mark mark = ev.mark;
    // A collection carries its custom tag in the event's value. A scalar's value is its own text,
    // so its tag is looked up by index instead.
    const std::string custom_tag =
        ev.kind != EventKind::Scalar && ev.tag == TagKind::Custom ? ev.value : std::string();
    // A tagged value holds its tag and a list of one value.
    const auto tag_bytes = [](const std::string& tag) { return sizeof(AnyValue) + heap_bytes(tag); };
    AnyValue v;
    switch (ev.kind) {
      case EventKind::Scalar: {
        v = scalar_value(ev);
        // This must come before the wrapping below, after which v.text is the tag and no longer
        // the scalar's text.
        std::uint64_t bytes = heap_bytes(v.text);
        if (ev.tag == TagKind::Custom) {
          v = tagged(std::string(c.stream.custom_tag(at)), std::move(v));
          bytes += tag_bytes(v.text);
        }
        if (auto st = charge(c.stream, bytes, mark, c.path); !st) return std::unexpected(std::move(st.error()));
        return v;
      }
      case EventKind::SeqStart: {
        // Depth is checked only on entering a collection, so a scalar can still be read at depth
        // 0.
        if (c.depth == 0) return std::unexpected(recursion_limit(mark));
        v.kind = AnyValue::Kind::Sequence;
        for (std::size_t i = 0;; ++i) {
          auto next = c.stream.at(c.pos);
          if (!next) return std::unexpected(std::move(next.error()));
          if ((*next)->kind == EventKind::SeqEnd) {
            ++c.pos;
            break;
          }
          const Path element = index_path(c.path, i);
          // Room is charged and reserved before the element is read, in capacities of 1, 2, 4, 8
          // and so on, so the push_back below does not reallocate uncharged.
          if (auto room = make_room(c.stream, v.items, (*next)->mark, element); !room) {
            return std::unexpected(std::move(room.error()));
          }
          auto item = read_any(Ctx{c.stream, c.pos, element, c.depth - 1});
          if (!item) return item;
          v.items.push_back(std::move(*item));
        }
        break;
      }
      case EventKind::MapStart: {
        if (c.depth == 0) return std::unexpected(recursion_limit(mark));
        v.kind = AnyValue::Kind::Mapping;
        std::unordered_set<std::string> keys;
        std::uint64_t keys_bytes = 0;
        for (;;) {
          auto next = c.stream.at(c.pos);
          if (!next) return std::unexpected(std::move(next.error()));
          if ((*next)->kind == EventKind::MapEnd) {
            ++c.pos;
            break;
          }
          // The value's path names its key when the key is written as a scalar.
          const bool scalar_key = (*next)->kind == EventKind::Scalar;
          // A copy is needed because the path holds only a view of the key, and the event may be
          // released while the value is being read.
          const std::string key_text = scalar_key ? (*next)->value : std::string();
          // A key written as an alias is not a scalar event, so its value's path ends in a
          // question mark even if the anchor is a scalar.
          const Path value_path = scalar_key ? key_path(c.path, key_text) : unknown_key_path(c.path);
          if (auto room = make_room(c.stream, v.entries, (*next)->mark, c.path); !room) {
            return std::unexpected(std::move(room.error()));
          }
          // The key is read under the mapping's own path, so an error inside a key names the
          // mapping.
          auto key = read_any(Ctx{c.stream, c.pos, c.path, c.depth - 1});
          if (!key) return key;
          std::string text;
          append_key_text(text, *key);
          // Each entry read holds its key's text in the set of keys seen, until the mapping ends.
          const std::uint64_t key_bytes = kHashEntryBytes + heap_bytes(text);
          if (auto st = charge(c.stream, key_bytes, mark, c.path); !st) return std::unexpected(std::move(st.error()));
          keys_bytes += key_bytes;
          // The repeat is found before its value is read, so it is reported ahead of any error in
          // that value. Keys 16 and 0x10 both give i16; and collide.
          if (!keys.insert(std::move(text)).second) {
            return std::unexpected(error_at(duplicate_entry(*key), mark, c.path));
          }
          auto value = read_any(Ctx{c.stream, c.pos, value_path, c.depth - 1});
          if (!value) return value;
          v.entries.emplace_back(std::move(*key), std::move(*value));
        }
        // The key set ends with this block, so its charge is given back; the entries themselves
        // stay charged.
        c.stream.release(keys_bytes);
        break;
      }
      default:
        return v;  // the empty document
    }
    // Only collections get here with a tag, since the scalar case has wrapped its value and
    // returned.
    if (!custom_tag.empty()) {
      v = tagged(custom_tag, std::move(v));
      if (auto st = charge(c.stream, tag_bytes(v.text), mark, c.path); !st) {
        return std::unexpected(std::move(st.error()));
      }
    }
    return v;
  });
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  std::string s = fmt::format("unknown field `{}`, expected one of ", key);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Keys x and y give the list x, y with each name in backquotes; the separator goes before
    // every name but the first.
    if (i != 0) s += ", ";
    s += fmt::format("`{}`", names[i]);
  }
  return s;
}

Result<std::size_t> read_field_key(Ctx c, std::span<const std::string_view> names) {
  return with_value(c, [&](Ctx c, const Event& ev) -> Result<std::size_t> {
    if (ev.kind != EventKind::Scalar) return std::unexpected(invalid_type(ev, "field identifier", c.path));
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The index returned is also the field's bit in read_struct's mask of seen keys, so names
      // must keep the order of the fields. Only the key's text is compared, whatever its quoting.
      if (names[i] == ev.value) return i;
    }
    return std::unexpected(error_at(unknown_field(ev.value, names), ev.mark, c.path));
  });
}

}  // namespace welv_io::detail
