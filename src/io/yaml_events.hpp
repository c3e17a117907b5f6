// The parse events of a model text's first YAML document, produced on demand.
//
// Records are read straight from the event stream, so the reader meets a
// syntax error only when it needs the event that the error stands in place
// of: an error in a record that lies wholly before it is found first, and a
// record cut short by it reports the syntax error. An alias is read by
// replaying its anchored events, so events are kept from the first anchor on;
// events before it are released once the reader has moved past them, and a
// file without anchors is read in constant memory.
//
// The limits that protect the reader are taken as events arrive, so that a
// refusal never needs the rest of the text: the nesting of collections (the
// parser's work per event grows with the nesting, so a deeply nested text would
// otherwise cost the square of its length), the events replayed by aliases, and
// the memory the read holds. A record costs far more in memory than its text
// (a short load record of eleven bytes takes over 600), so the bound on the
// file's size does not bound the memory: the stream keeps the count of what the
// read holds (its own events, and the readers' records charged to it) and of
// the model records the lowering will make of them, and refuses the read once
// that would pass the budget it was given, before the memory is taken.
//
// The parser is handed the text a buffer at a time, and between two buffers
// the read looks for a stop request (Ctrl-C, common/interrupt.hpp): the parse
// of any text, whatever its events, stops within a few milliseconds.
//
// A reader must not use an event after asking for a later one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <yaml.h>

#include "io/reader_error.hpp"

namespace welv_io::detail {

enum class EventKind : std::uint8_t { Scalar, Alias, SeqStart, SeqEnd, MapStart, MapEnd, Void };

// Tags that decide how a node is read: a standard string tag reads a plain
// scalar as text; a tag outside the standard set marks the node as tagged in
// a free-form value. Other standard tags change nothing.
enum class TagKind : std::uint8_t { None, Str, Core, Custom };

struct Event {
  EventKind kind = EventKind::Void;
  bool plain = false;        // scalar written unquoted, not as a block scalar
  TagKind tag = TagKind::None;
  std::string value;         // scalar text; custom tag text for tagged collections
  std::size_t target = 0;    // alias: index of the anchored event
  std::size_t span = 0;      // scalar: 1; collection start: its events to its end (0 until then)
  Mark mark;
};

// Nesting budget of the readers: mappings and lists nested deeper than this are
// refused, the top-level mapping being the first level.
inline constexpr int kMaxDepth = 128;

// The events that aliases may replay in total: at most this many times the
// events of the text read so far, and never more than the ceiling. Replaying
// an event costs the reader up to about a hundred bytes of tree and a fifth of
// a microsecond, so the ceiling keeps any text within about 100 MB and 0.2 s of
// replay; a model file has no use for more.
inline constexpr std::size_t kReplayPerEvent = 100;
inline constexpr std::size_t kMaxReplayedEvents = 1'000'000;

// The bytes a text holds outside its own object: none while it is short enough
// to be kept inside it.
inline std::size_t heap_bytes(const std::string& s) {
  const auto data = reinterpret_cast<std::uintptr_t>(s.data());
  const auto self = reinterpret_cast<std::uintptr_t>(&s);
  return data >= self && data < self + sizeof s ? 0 : s.capacity() + 1;
}

// The memory an entry of a hash map or set of the reader costs besides its
// texts: the node, its cached hash and its bucket.
inline constexpr std::size_t kHashEntryBytes = 64;

// An error without a key path: a limit, an anchor or a document error.
inline ReaderError plain_error(std::string message, std::optional<Mark> mark = std::nullopt) {
  ReaderError e;
  e.message = std::move(message);
  e.mark = mark;
  return e;
}

class EventStream {
 public:
  // The text must outlive the stream. The read may hold at most
  // `memory_budget` bytes (charge).
  EventStream(std::string_view text, std::uint64_t memory_budget);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The event at `pos` of the first document, parsing on as far as needed.
  // Past the last event: the error that ended the document (a syntax error, an
  // alias naming no anchor, or a collection nested past the readers' budget).
  // Events before `pos` that no alias can reach are released.
  std::expected<const Event*, ReaderError> at(std::size_t pos);

  // Charges the events that following `alias` replays against the replay
  // budget, and refuses at the alias when the budget is spent (the guard
  // against alias bombs).
  std::expected<void, ReaderError> follow_alias(const Event& alias);

  // After the top-level value was read: an error still pending in the first
  // document, then a second document, fail the read.
  std::expected<void, ReaderError> finish();

  // Custom tag text of a tagged scalar event (kept aside: tags are rare).
  std::string_view custom_tag(std::size_t pos) const;

  // The memory of the read is counted in two parts: what it holds (lists'
  // storage, texts, free-form values, kept events) and the model records the
  // lowering will make of the records read. Those are made once the read is
  // over, while all it holds is still there, so the need at any moment is what
  // is held plus the larger of what lives only then: the old storage of a list
  // growing now, or the lowered records. Each call below counts its bytes
  // unless the need would then pass the budget: then false, and the read must
  // fail with memory_refusal().
  //
  // `bytes` more held by the read.
  [[nodiscard]] bool charge(std::uint64_t bytes);
  // A list's storage growing from `from` bytes (counted earlier) to `to`:
  // both are held while its elements move, then the old is given back.
  [[nodiscard]] bool grow(std::uint64_t from, std::uint64_t to);
  // `bytes` more of model records the lowering will make.
  [[nodiscard]] bool charge_lowered(std::uint64_t bytes);
  // Gives back memory counted earlier and freed since.
  void release(std::uint64_t bytes) { held_ -= bytes; }
  // The refusal of a charge: what the whole model would need (the memory held
  // and lowered so far, scaled from the text read to the whole text; never
  // less than the need the charge refused), and the budget.
  std::string memory_refusal() const;

 private:
  // Parses the next event of the first document into the buffer; false when
  // the document is complete or failed.
  bool pull();
  void pull_all();
  // Keeps `e` as the next event, charged to the budget, when it comes from the
  // first anchor on, and with the `entries` bytes it added to the maps of
  // anchors and tags; false when refused.
  bool keep_event(Event&& e, std::uint64_t entries);
  // The parser's input: the next piece of the text, unless a stop is requested.
  static int feed(void* self, unsigned char* buffer, std::size_t size, std::size_t* size_read);
  // The error that ended the parse: the stop request or the parser's own.
  ReaderError parse_error() const;

  yaml_parser_t parser_{};
  std::string_view text_;
  std::size_t fed_ = 0;        // bytes of the text handed to the parser
  bool interrupted_ = false;   // the parse stopped on request
  std::uint64_t budget_;
  std::uint64_t held_ = 0;          // bytes the read holds, as charged
  std::uint64_t lowered_ = 0;       // bytes of the model records to be lowered
  std::uint64_t refused_need_ = 0;  // the need that passed the budget
  // True when `need` is within the budget; else keeps it for the refusal.
  bool fits(std::uint64_t need);
  // Adds `bytes` to `count` (held_ or lowered_) when the need stays within the budget.
  bool add(std::uint64_t& count, std::uint64_t bytes);
  std::size_t count() const { return base_ + events_.size(); }

  std::deque<Event> events_;        // events from index base_ on
  std::size_t base_ = 0;
  static constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);
  std::size_t first_anchor_ = kNoAnchor;
  std::unordered_map<std::string, std::size_t> anchors_;
  std::unordered_map<std::size_t, std::string> scalar_tags_;
  std::vector<std::size_t> open_;     // indices of the collections not yet ended
  std::optional<ReaderError> error_;  // ends the document's events
  bool done_ = false;                 // the first document's end was met
  bool stream_ended_ = false;
  bool document_seen_ = false;
  std::size_t replayed_ = 0;          // events charged to aliases so far
};

}  // namespace welv_io::detail
