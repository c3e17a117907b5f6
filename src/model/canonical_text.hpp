// The canonical one-line text of the model records (load cases excepted) and
// of a time-dependent concrete law.
//
// The model fingerprint hashes these texts and stores the hash in saved
// tangents and phasing snapshots, so the text is a stored format: every field
// is written, in declaration order, with fixed value forms:
//   record      Name { field: value, ... }    (a record without fields: Name)
//   optional    None | Some(value)
//   list/array  [a, b]                        (empty: [])
//   pair        (first, second)
//   variant     Name | Name(payload) | a record named after the variant
//   id          decimal digits
//   double      the record number rule (record_number)
//   flag        true | false
//   text        "..."  and character  '...'  with the record escapes
// Changing one byte of these texts changes every stored fingerprint.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/creep.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_model {

// A double in a record text: "NaN", "inf", "-inf"; otherwise the shortest
// round-trip digits, a "-" for every negative value (-0.0 included), in
// scientific form (1e16, 1.5e-5) when |x| >= 1e16 or 0 < |x| < 1e-4, else in
// plain form with at least one fractional digit (0.0, 9.81, 30000000000.0).
std::string record_number(double v);

// A text value between double quotes and a character value between single
// quotes, with the record escapes: \0, \t, \r, \n, a doubled backslash, the
// enclosing quote escaped, and a character with Grapheme_Extend or of
// category Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (the space excepted) as \u{hex}.
std::string record_string(std::string_view text);
std::string record_char(char c);

// Appends the record text of one value to `out`.
void append_text(std::string& out, AnalysisOption option);
void append_text(std::string& out, const Vec3& v);
void append_text(std::string& out, const Node& node);
void append_text(std::string& out, const EndReleases& releases);
void append_text(std::string& out, const SoilProps& soil);
void append_text(std::string& out, const Bar& bar);
void append_text(std::string& out, const Props& props);
void append_text(std::string& out, const SectionKind& kind);
void append_text(std::string& out, const Section& section);
void append_text(std::string& out, const Material& material);
void append_text(std::string& out, const SupportKind& kind);
void append_text(std::string& out, const Support& support);
void append_text(std::string& out, const CableElement& cable);
void append_text(std::string& out, const creep::TimeDependentConcrete& concrete);

// Lists of records of one kind.
void append_text(std::string& out, const std::vector<Node>& nodes);
void append_text(std::string& out, const std::vector<Bar>& bars);
void append_text(std::string& out, const std::vector<Section>& sections);
void append_text(std::string& out, const std::vector<Material>& materials);
void append_text(std::string& out, const std::vector<Support>& supports);
void append_text(std::string& out, const std::vector<CableElement>& cables);

// Where the text of a long list goes while it is written: after each element, once `out` holds
// `chunk` bytes or more, `consume(out)` takes them (and clears `out`). What `consume` is given,
// followed by what is left in `out`, is the list's text; a consumer that hashes or writes the
// text as it comes never holds more than about a chunk and one record of it.
struct TextDrain {
  std::size_t chunk = 0;
  std::function<void(std::string&)> consume;
};

void append_text(std::string& out, const std::vector<Node>& nodes, const TextDrain& drain);
void append_text(std::string& out, const std::vector<Bar>& bars, const TextDrain& drain);
void append_text(std::string& out, const std::vector<Section>& sections, const TextDrain& drain);
void append_text(std::string& out, const std::vector<Material>& materials,
                 const TextDrain& drain);
void append_text(std::string& out, const std::vector<Support>& supports, const TextDrain& drain);
void append_text(std::string& out, const std::vector<CableElement>& cables,
                 const TextDrain& drain);

// The record text of one value as a string.
template <class T>
std::string canonical_text(const T& value) {
  std::string out;
  append_text(out, value);
  return out;
}

}  // namespace welv_model
