// Texts shown between quotes, with backslash escapes.
//
// Messages show a caller's text in its quoted form: between double quotes,
// with the quote, the backslash and control characters escaped, so that a
// blank, a tab or an empty text stay visible. The canonical record texts use
// the same escape loop with a wider set of characters written by code point.
#pragma once

#include <string>
#include <string_view>

namespace welv_common {

// Whether a character is written as \u{hex} rather than as itself.
using CodePointEscape = bool (*)(char32_t);

// Appends `text` (UTF-8; a byte that starts no valid sequence stands for
// itself) character by character: U+0000 as \0, tab, carriage return and line
// feed as \t, \r, \n, the backslash and `quote` preceded by a backslash, a
// character for which `by_code_point` holds as \u{hex} (lower-case digits, no
// leading zeros), every other character as itself.
void append_escaped(std::string& out, std::string_view text, char32_t quote,
                    CodePointEscape by_code_point);

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t cp);

// The quoted form of a message: double quotes, the C0 controls, DEL and the
// C1 controls written by code point.
std::string quoted(std::string_view text);

}  // namespace welv_common
