// Reading typed values from the event stream of a model text.
//
// Every read takes the stream positioned at one value, consumes exactly that
// value's events and returns it in its form, or the first error, placed at the
// value's position under the value's key path. An alias is read by replaying
// the anchored value under the alias's path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/quoted.hpp"
#include "io/any_value.hpp"
#include "io/reader_error.hpp"
#include "io/yaml_events.hpp"

namespace welv_io::detail {

template <class T>
using Result = std::expected<T, ReaderError>;
using Status = std::expected<void, ReaderError>;

// The key path of a value, linked through the enclosing values and rendered
// only when an error needs it: `nodes[3].x`; the top level renders empty.
struct Path {
  enum class Kind : std::uint8_t { Root, Key, Index, UnknownKey };
  Kind kind = Kind::Root;
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
};
std::string render(const Path& p);

inline Path key_path(const Path& parent, std::string_view key) {
  Path p;
  p.kind = Path::Kind::Key;
  p.parent = &parent;
  p.key = key;
  return p;
}
inline Path index_path(const Path& parent, std::size_t index) {
  Path p;
  p.kind = Path::Kind::Index;
  p.parent = &parent;
  p.index = index;
  return p;
}
// The value of a free-form mapping entry whose key is not a scalar.
inline Path unknown_key_path(const Path& parent) {
  Path p;
  p.kind = Path::Kind::UnknownKey;
  p.parent = &parent;
  return p;
}

// Where a read stands: the stream, the cursor (shared with the enclosing read,
// or private to an alias replay), the value's path and the nesting levels left.
struct Ctx {
  EventStream& stream;
  std::size_t& pos;
  const Path& path;
  int depth;
};

ReaderError error_at(std::string message, Mark mark, const Path& path);
// "invalid type: {found}, expected {expected}" placed at the event.
ReaderError invalid_type(const Event& ev, std::string_view expected, const Path& path);
// "recursion limit exceeded" at the level being entered (no path).
ReaderError recursion_limit(Mark mark);
// What a value is, for messages: "unit value", "integer `3`", "map", ...
std::string describe(const Event& ev);
// Text in double quotes with quotes, backslashes and control characters escaped.
using welv_common::quoted;

// True for an unquoted empty value (nothing after a key's colon or a list
// dash), which reads as an empty record or an empty list.
inline bool is_empty_value(const Event& ev) {
  return ev.kind == EventKind::Void || (ev.kind == EventKind::Scalar && ev.plain && ev.value.empty());
}
// True for an empty value or an unquoted null word, which leave an optional
// key not given.
bool is_null_value(const Event& ev);

// Passes a charge of the read's memory (EventStream::charge, grow,
// charge_lowered) on, or its refusal placed at `mark` under `path`.
inline Status charged(bool within_budget, const EventStream& stream, Mark mark, const Path& path) {
  if (within_budget) return {};
  return std::unexpected(error_at(stream.memory_refusal(), mark, path));
}
inline Status charge(EventStream& stream, std::uint64_t bytes, Mark mark, const Path& path) {
  return charged(stream.charge(bytes), stream, mark, path);
}

// Makes room in a full list for one more element, growing it as the vector
// itself would (doubling), once the grown storage is charged (EventStream::
// grow). The refusal names the element, at `mark`.
template <class T>
Status make_room(EventStream& stream, std::vector<T>& out, Mark mark, const Path& element) {
  if (out.size() < out.capacity()) return {};
  const std::size_t held = out.capacity();
  const std::size_t grown = held == 0 ? 1 : 2 * held;
  if (auto st = charged(stream.grow(held * sizeof(T), grown * sizeof(T)), stream, mark, element); !st) return st;
  out.reserve(grown);
  return {};
}

// Takes the value's first event and calls f(ctx after it, event); an alias is
// charged to the replay budget and its anchored value read in its place.
template <class F>
auto with_value(Ctx c, F&& f) -> decltype(f(c, std::declval<const Event&>())) {
  auto ev = c.stream.at(c.pos);
  if (!ev) return std::unexpected(std::move(ev.error()));
  ++c.pos;
  if ((*ev)->kind == EventKind::Alias) {
    if (auto charged = c.stream.follow_alias(**ev); !charged) return std::unexpected(charged.error());
    std::size_t replay = (*ev)->target;
    return with_value(Ctx{c.stream, replay, c.path, c.depth}, std::forward<F>(f));
  }
  return f(c, **ev);
}

// Consumes one value whatever it is (elements past a fixed length).
Status skip_value(Ctx c);

Result<std::int64_t> read_i64(Ctx c);
Result<double> read_f64(Ctx c);
Result<std::size_t> read_count(Ctx c);
Result<std::string> read_text(Ctx c);
Result<AnyValue> read_any(Ctx c);

// An optional value: absent, a null word and an empty value give nothing.
template <class T, class Read>
Result<std::optional<T>> read_optional(Ctx c, Read&& read) {
  auto ev = c.stream.at(c.pos);
  if (!ev) return std::unexpected(std::move(ev.error()));
  if ((*ev)->kind == EventKind::Alias) {
    ++c.pos;
    if (auto charged = c.stream.follow_alias(**ev); !charged) return std::unexpected(charged.error());
    std::size_t replay = (*ev)->target;
    return read_optional<T>(Ctx{c.stream, replay, c.path, c.depth}, std::forward<Read>(read));
  }
  if (is_null_value(**ev)) {
    ++c.pos;
    return std::optional<T>();
  }
  auto v = read(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

// A list of any length; an empty value is the empty list. Its storage is
// charged to the read's memory budget as it grows (make_room), and each
// element read with `lowered` bytes for what the lowering makes of it.
template <class T, class Read>
Result<std::vector<T>> read_list(Ctx c, Read&& read, std::size_t lowered = 0) {
  return with_value(c, [&](Ctx c, const Event& ev) -> Result<std::vector<T>> {
    std::vector<T> out;
    if (ev.kind == EventKind::SeqStart) {
      if (c.depth == 0) return std::unexpected(recursion_limit(ev.mark));
      for (std::size_t i = 0;; ++i) {
        auto next = c.stream.at(c.pos);
        if (!next) return std::unexpected(std::move(next.error()));
        if ((*next)->kind == EventKind::SeqEnd) {
          ++c.pos;
          return out;
        }
        const Path element = index_path(c.path, i);
        if (auto room = make_room(c.stream, out, (*next)->mark, element); !room) {
          return std::unexpected(std::move(room.error()));
        }
        if (auto st = charged(c.stream.charge_lowered(lowered), c.stream, (*next)->mark, element); !st) {
          return std::unexpected(std::move(st.error()));
        }
        auto v = read(Ctx{c.stream, c.pos, element, c.depth - 1});
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
      }
    }
    if (is_empty_value(ev)) return out;
    return std::unexpected(invalid_type(ev, "a sequence", c.path));
  });
}

// A list of exactly N floats.
template <std::size_t N>
Result<std::array<double, N>> read_fixed(Ctx c) {
  return with_value(c, [&](Ctx c, const Event& ev) -> Result<std::array<double, N>> {
    const Mark mark = ev.mark;  // `ev` may be released once later events are read
    const auto too_short = [&](std::size_t k) {
      return std::unexpected(
          error_at(fmt::format("invalid length {}, expected an array of length {}", k, N), mark, c.path));
    };
    if (ev.kind == EventKind::SeqStart) {
      if (c.depth == 0) return std::unexpected(recursion_limit(ev.mark));
      std::array<double, N> out{};
      for (std::size_t i = 0; i < N; ++i) {
        auto next = c.stream.at(c.pos);
        if (!next) return std::unexpected(std::move(next.error()));
        if ((*next)->kind == EventKind::SeqEnd) return too_short(i);
        const Path element = index_path(c.path, i);
        auto v = read_f64(Ctx{c.stream, c.pos, element, c.depth - 1});
        if (!v) return std::unexpected(std::move(v.error()));
        out[i] = *v;
      }
      // Elements past N are read over so that the message can give the total.
      std::size_t total = N;
      for (;;) {
        auto next = c.stream.at(c.pos);
        if (!next) return std::unexpected(std::move(next.error()));
        if ((*next)->kind == EventKind::SeqEnd) {
          ++c.pos;
          break;
        }
        if (auto skipped = skip_value(c); !skipped) return std::unexpected(skipped.error());
        ++total;
      }
      if (total != N) {
        return std::unexpected(error_at(
            fmt::format("invalid length {}, expected sequence of {} elements", total, N), mark, c.path));
      }
      return out;
    }
    if (is_empty_value(ev)) return too_short(0);
    return std::unexpected(invalid_type(ev, fmt::format("an array of length {}", N), c.path));
  });
}

// One key of a record: its name, whether it is required, and how its value
// is read into the record.
template <class Rec>
struct Field {
  std::string_view name;
  bool required;
  Status (*read)(Ctx, Rec&);
};

// Stores a read value, or passes its error on.
template <class T, class U>
Status into(T& dst, Result<U>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  dst = std::move(*r);
  return {};
}

// "unknown field `{}`, expected one of `a`, `b`, ..." with the keys in field order.
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);

// Index of the field named by the key at the cursor, or the key's error.
Result<std::size_t> read_field_key(Ctx c, std::span<const std::string_view> names);

// A record: a mapping whose keys are the fields' names, each at most once, in
// any order; an empty value reads as a mapping without keys. Required keys are
// looked for at the record's end; absent keys keep the record's defaults.
template <class Rec, std::size_t N>
Result<Rec> read_struct(Ctx c, std::string_view expecting, const std::array<Field<Rec>, N>& fields) {
  static_assert(N <= 64);
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
  return with_value(c, [&](Ctx c, const Event& ev) -> Result<Rec> {
    const Mark mark = ev.mark;  // `ev` may be released once later events are read
    Rec rec{};
    std::uint64_t seen = 0;
    if (ev.kind == EventKind::MapStart) {
      if (c.depth == 0) return std::unexpected(recursion_limit(ev.mark));
      const Ctx inner{c.stream, c.pos, c.path, c.depth - 1};
      for (;;) {
        auto next = c.stream.at(c.pos);
        if (!next) return std::unexpected(std::move(next.error()));
        if ((*next)->kind == EventKind::MapEnd) {
          ++c.pos;
          break;
        }
        auto key = read_field_key(inner, names);
        if (!key) return std::unexpected(std::move(key.error()));
        const std::uint64_t bit = std::uint64_t{1} << *key;
        if (seen & bit) {
          return std::unexpected(error_at(fmt::format("duplicate field `{}`", names[*key]), mark, c.path));
        }
        seen |= bit;
        const Path value_path = key_path(c.path, names[*key]);
        if (auto st = fields[*key].read(Ctx{c.stream, c.pos, value_path, c.depth - 1}, rec); !st) {
          return std::unexpected(std::move(st.error()));
        }
      }
    } else if (!is_empty_value(ev)) {
      return std::unexpected(invalid_type(ev, expecting, c.path));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
        return std::unexpected(error_at(fmt::format("missing field `{}`", names[i]), mark, c.path));
      }
    }
    return rec;
  });
}

}  // namespace welv_io::detail
