// The failure of reading a model file's text into records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace welv_io {

// A place in the text: line and column counted from 0 (shown counted from 1).
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Mark&, const Mark&) = default;
};

// A reader error is either a message about a value (with the key path of the
// value and the position where it stands) or a syntax error of the text (the
// parser's problem with its position, and its context with its own position).
// The position and path are fixed where the error is raised and never moved
// by the enclosing reads, so an error always points at the innermost value.
struct ReaderError {
  std::string message;                 // the message, or the parser's problem text
  std::string path;                    // key path of the value; empty: top level or none
  std::optional<Mark> mark;            // where the value (or the problem) stands
  std::optional<std::string> context;  // syntax errors: the parser's context text
  std::optional<Mark> context_mark;    // syntax errors: where that context starts
};

// "{path}: {message} at line {L} column {C}", then for a syntax error
// ", {context} at line {L} column {C}". The path part is left out for the top
// level, a position at the very first character of the text is left out, and
// the context position is left out when it equals the problem's.
std::string to_string(const ReaderError& e);

}  // namespace welv_io
