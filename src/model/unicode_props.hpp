// The Unicode properties the canonical record texts need.
#pragma once

#include <string_view>

namespace welv_model {

// Whether a character is written by its code point in a record text: it has
// the property Grapheme_Extend, or its general category is Cc, Cf, Cs, Co, Cn,
// Zl, Zp or Zs and it is not the space U+0020.
bool escaped_by_code_point(char32_t cp);

// The Unicode edition the table was generated from ("15.0.0").
std::string_view unicode_edition();

}  // namespace welv_model
