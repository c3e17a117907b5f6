#include "io/yaml_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/free_memory.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"

namespace welv_io::detail {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line, m.column}; }

TagKind tag_kind(const yaml_char_t* tag, bool scalar) {
  if (tag == nullptr) return TagKind::None;
  const std::string_view t(reinterpret_cast<const char*>(tag));
  // The non-specific tag "!" on a scalar asks for a plain string.
  if (t == "tag:yaml.org,2002:str" || (scalar && t == "!")) return TagKind::Str;
  if (t.starts_with(kCoreTagPrefix)) return TagKind::Core;
  return TagKind::Custom;
}

std::string text_of(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// The parser's own description of a syntax error, with its positions.
ReaderError syntax_error(const yaml_parser_t& p) {
  ReaderError e;
  if (p.error == YAML_MEMORY_ERROR) {
    e.message = "out of memory while parsing the text";
    return e;
  }
  e.message = p.problem != nullptr ? p.problem : "unknown syntax error";
  if (p.error == YAML_READER_ERROR) {
    // Encoding errors are found by the byte reader, which keeps an offset and no line.
    if (p.problem_offset != 0) e.message += fmt::format(" at position {}", p.problem_offset);
    return e;
  }
  e.mark = mark_of(p.problem_mark);
  if (p.context != nullptr) {
    e.context = std::string(p.context);
    e.context_mark = mark_of(p.context_mark);
  }
  return e;
}

// a + b, or the largest figure where that would overflow: a need past any budget.
std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

EventStream::EventStream(std::string_view text, std::uint64_t memory_budget)
    : text_(text), budget_(memory_budget) {
  yaml_parser_initialize(&parser_);
  yaml_parser_set_input(&parser_, &EventStream::feed, this);
}

EventStream::~EventStream() { yaml_parser_delete(&parser_); }

int EventStream::feed(void* self, unsigned char* buffer, std::size_t size, std::size_t* size_read) {
  auto& s = *static_cast<EventStream*>(self);
  // The parser asks for a buffer (16 KiB) at a time: a look per buffer costs nothing against
  // parsing it. Refusing the input fails the parse, which parse_error tells apart.
  if (welv_common::interrupt_requested()) {
    s.interrupted_ = true;
    return 0;
  }
  const std::size_t n = std::min(size, s.text_.size() - s.fed_);
  if (n != 0) std::memcpy(buffer, s.text_.data() + s.fed_, n);
  s.fed_ += n;
  *size_read = n;  // 0: the end of the text
  return 1;
}

ReaderError EventStream::parse_error() const {
  return interrupted_ ? plain_error("interrupted") : syntax_error(parser_);
}

bool EventStream::fits(std::uint64_t need) {
  if (need <= budget_) return true;
  refused_need_ = need;
  return false;
}

bool EventStream::add(std::uint64_t& count, std::uint64_t bytes) {
  if (!fits(sum(sum(held_, lowered_), bytes))) return false;
  count += bytes;
  return true;
}

bool EventStream::charge(std::uint64_t bytes) { return add(held_, bytes); }

bool EventStream::grow(std::uint64_t from, std::uint64_t to) {
  // While the elements move, the old storage lives beside the new one, and the lowered records
  // do not live yet; once they are made the old storage is gone.
  const std::uint64_t after = sum(held_ - from, to);
  if (!fits(sum(after, std::max(from, lowered_)))) return false;
  held_ = after;
  return true;
}

bool EventStream::charge_lowered(std::uint64_t bytes) { return add(lowered_, bytes); }

std::string EventStream::memory_refusal() const {
  const double read = static_cast<double>(std::max<std::size_t>(fed_, 1));
  const double whole = std::max(static_cast<double>(text_.size()), read);
  const double counted = static_cast<double>(held_) + static_cast<double>(lowered_);
  const double need = std::max(counted * (whole / read), static_cast<double>(refused_need_));
  // The text in megabytes with one decimal.
  const auto text_mb = [](double bytes) { return welv_common::Num{std::round(bytes / 1e5) / 10.0}; };
  return fmt::format(
      "the model needs about {} of memory for its records, more than the {} available (judged on "
      "the first {} of {} MB of text)",
      welv_common::memory_text(need), welv_common::memory_text(static_cast<double>(budget_)),
      text_mb(read), text_mb(whole));
}

bool EventStream::keep_event(Event&& e, std::uint64_t entries) {
  // Events from the first anchor on (every event once there is one) stay to the end of the
  // read, for aliases to replay; those before it are let go as the readers pass them, a few at
  // a time, and are not counted.
  const bool anchored = first_anchor_ != kNoAnchor;
  const std::uint64_t bytes = entries + (anchored ? sizeof(Event) + heap_bytes(e.value) : 0);
  if (bytes != 0 && !charge(bytes)) {
    error_ = plain_error(memory_refusal(), e.mark);
    return false;
  }
  events_.push_back(std::move(e));
  return true;
}

bool EventStream::pull() {
  if (done_ || error_) return false;
  yaml_event_t ev;
  for (;;) {
    if (!yaml_parser_parse(&parser_, &ev)) {
      error_ = parse_error();
      return false;
    }
    const Mark mark = mark_of(ev.start_mark);
    Event out;
    out.mark = mark;
    const yaml_char_t* anchor = nullptr;
    std::uint64_t entries = 0;  // the map entries the event adds (a scalar's tag, an anchor)
    switch (ev.type) {
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT:
        yaml_event_delete(&ev);
        continue;
      case YAML_DOCUMENT_END_EVENT:
        yaml_event_delete(&ev);
        done_ = true;
        return false;
      case YAML_STREAM_END_EVENT:
        yaml_event_delete(&ev);
        done_ = true;
        stream_ended_ = true;
        // A text without any document reads as one document holding an empty value.
        if (count() == 0) {
          out.kind = EventKind::Void;
          return keep_event(std::move(out), 0);
        }
        return false;
      case YAML_ALIAS_EVENT: {
        const auto it = anchors_.find(text_of(ev.data.alias.anchor));
        yaml_event_delete(&ev);
        if (it == anchors_.end()) {
          error_ = plain_error("unknown anchor", mark);
          return false;
        }
        out.kind = EventKind::Alias;
        out.target = it->second;
        break;
      }
      case YAML_SCALAR_EVENT:
        out.kind = EventKind::Scalar;
        out.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        out.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        out.span = 1;
        out.tag = tag_kind(ev.data.scalar.tag, true);
        if (out.tag == TagKind::Custom) {
          const std::string& tag = scalar_tags_[count()] = text_of(ev.data.scalar.tag);
          entries += kHashEntryBytes + heap_bytes(tag);
        }
        anchor = ev.data.scalar.anchor;
        break;
      case YAML_SEQUENCE_START_EVENT:
        out.kind = EventKind::SeqStart;
        out.tag = tag_kind(ev.data.sequence_start.tag, false);
        if (out.tag == TagKind::Custom) out.value = text_of(ev.data.sequence_start.tag);
        anchor = ev.data.sequence_start.anchor;
        break;
      case YAML_MAPPING_START_EVENT:
        out.kind = EventKind::MapStart;
        out.tag = tag_kind(ev.data.mapping_start.tag, false);
        if (out.tag == TagKind::Custom) out.value = text_of(ev.data.mapping_start.tag);
        anchor = ev.data.mapping_start.anchor;
        break;
      case YAML_SEQUENCE_END_EVENT:
        out.kind = EventKind::SeqEnd;
        break;
      case YAML_MAPPING_END_EVENT:
        out.kind = EventKind::MapEnd;
        break;
    }
    if (out.kind == EventKind::SeqStart || out.kind == EventKind::MapStart) {
      // One level more than the readers enter is let through, so that every
      // reader meets the level it refuses itself; only a value read over
      // without being looked into gets this far. The parser is never driven
      // into a deep nesting, where its work per event grows with the depth.
      if (open_.size() > static_cast<std::size_t>(kMaxDepth)) {
        yaml_event_delete(&ev);
        error_ = plain_error("recursion limit exceeded", mark);
        return false;
      }
      open_.push_back(count());
    } else if ((out.kind == EventKind::SeqEnd || out.kind == EventKind::MapEnd) && !open_.empty()) {
      const std::size_t start = open_.back();
      open_.pop_back();
      // Kept only while an alias may replay it (from the first anchor on).
      if (start >= base_) events_[start - base_].span = count() + 1 - start;
    }
    // A later anchor of the same name hides the earlier one from then on.
    if (anchor != nullptr) {
      const auto [it, added] = anchors_.insert_or_assign(text_of(anchor), count());
      first_anchor_ = std::min(first_anchor_, count());
      if (added) entries += kHashEntryBytes + heap_bytes(it->first);
    }
    yaml_event_delete(&ev);
    return keep_event(std::move(out), entries);
  }
}

void EventStream::pull_all() {
  while (pull()) {
  }
}

std::expected<const Event*, ReaderError> EventStream::at(std::size_t pos) {
  const std::size_t keep = std::min(pos, first_anchor_);
  while (base_ < keep && !events_.empty()) {
    events_.pop_front();
    ++base_;
  }
  while (pos >= count()) {
    if (!pull()) {
      if (pos < count()) break;
      if (error_) return std::unexpected(*error_);
      // Records always stop at their own end event; this is a fault of the reader.
      return std::unexpected(plain_error("EOF while parsing a value"));
    }
  }
  // Readers only go back to replay anchored events, which are never released.
  if (pos < base_) return std::unexpected(plain_error("internal error: released event requested"));
  return &events_[pos - base_];
}

std::expected<void, ReaderError> EventStream::follow_alias(const Event& alias) {
  // Anchored events are never released. An alias inside its own anchored
  // collection replays at least the events of it that have arrived.
  const Event& anchored = events_[alias.target - base_];
  replayed_ += anchored.span != 0 ? anchored.span : count() - alias.target;
  if (replayed_ > kReplayPerEvent * count() || replayed_ > kMaxReplayedEvents) {
    return std::unexpected(plain_error("repetition limit exceeded", alias.mark));
  }
  return {};
}

std::expected<void, ReaderError> EventStream::finish() {
  pull_all();
  if (error_) return std::unexpected(*error_);
  if (stream_ended_) return {};
  yaml_event_t ev;
  bool more = true;
  if (yaml_parser_parse(&parser_, &ev)) {
    more = ev.type != YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
  } else if (interrupted_) {
    return std::unexpected(parse_error());
  }
  if (more) {
    return std::unexpected(
        plain_error("deserializing from YAML containing more than one document is not supported"));
  }
  return {};
}

std::string_view EventStream::custom_tag(std::size_t pos) const {
  const auto it = scalar_tags_.find(pos);
  return it == scalar_tags_.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace welv_io::detail
