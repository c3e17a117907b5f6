#include "io/reader_error.hpp"

#include <fmt/format.h>

namespace welv_io {
namespace {

// The first character of the text is the default position of a parser that
// knows nothing better, so it carries no information and is not shown.
bool shown(const std::optional<Mark>& m) { return m && (m->line != 0 || m->column != 0); }

std::string at(const Mark& m) { return fmt::format(" at line {} column {}", m.line + 1, m.column + 1); }

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ReaderError& e) {
  std::string s;
  if (!e.path.empty()) s = e.path + ": ";
  s += e.message;
  if (shown(e.mark)) s += at(*e.mark);
  if (e.context) {
    s += ", ";
    s += *e.context;
    if (shown(e.context_mark) && e.context_mark != e.mark) s += at(*e.context_mark);
  }
  return s;
}

}  // namespace welv_io
