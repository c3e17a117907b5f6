// The error of model-file and snapshot input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "io/reader_error.hpp"

namespace welv_io {

struct IoError {
  // The file could not be read: the system's message followed by
  // " (os error N)", or the text for bytes that are not UTF-8.
  struct Read {
    std::string message;
  };
  // The model text could not be read into records.
  struct Yaml {
    ReaderError error;
  };
  // A phasing snapshot text could not be parsed (message with its position).
  struct Json {
    std::string message;
  };
  // The records could not be turned into a model or a snapshot.
  struct Model {
    std::string message;
  };

  std::variant<Read, Yaml, Json, Model> value;
};

// "read error: {}", "YAML parse error: {}", "JSON error: {}", "model error: {}".
std::string to_string(const IoError& e);

// The most a model file may hold (1 GiB): a larger file, or an endless one
// such as /dev/zero, is refused rather than read until memory runs out.
inline constexpr std::size_t kMaxModelFileBytes = std::size_t{1} << 30;

struct ReadOptions {
  std::size_t max_bytes = kMaxModelFileBytes;
  // Called when a signal interrupts the open or a read (a pipe whose writer
  // stays open blocks until then); true goes on reading, false gives the read
  // up with the system's "interrupted" error. Empty: always go on.
  std::function<bool()> on_interrupt;
  // The memory the text may take, in bytes; none: what the system could give when the read
  // starts (welv_common::available_memory; unbounded when that cannot be told). The text is
  // the first thing a model file's read holds, before its records (ModelDto::deserialize).
  std::optional<std::uint64_t> memory_budget;
};

// Reads a whole file as UTF-8 text. Fails with IoError::Read carrying the
// system's message and error number, "stream did not contain valid UTF-8",
// "file is larger than {max_bytes} bytes, the most a model file may hold", or,
// for a text that would take more than the memory budget, "the model needs {}
// of memory for its text, more than the {} available" (the figures as
// welv_common::memory_text writes them): a regular file is judged by its size
// before a byte is read, a stream before its text grows past the budget. A
// stop request (common/interrupt.hpp), looked for after every read and while
// the text is checked, fails it with the system's "interrupted" error (EINTR).
std::expected<std::string, IoError> read_text_file(const std::string& path,
                                                   const ReadOptions& options = {});

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace welv_io
