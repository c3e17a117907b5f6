// The structural fingerprint of a model: a 64-bit FNV-1a hash of the canonical record text of
// its structure (model/canonical_text.hpp), load cases excluded.
//
// Saved tangents and phasing snapshots store the fingerprint of the model they were made on, and
// every consumer recomputes it from the model it is given and refuses a state that belongs to
// another structure. Snapshots leave the process as text, so the hashed bytes are a stored
// format: seven pieces — option, nodes, bars, sections, materials, supports, cable elements — in
// that order, each followed by the unit separator 0x1F. A change to any rendered character (an
// id, a coordinate's last bit, a section name, the order of two bars) changes the hash; a change
// confined to the load cases does not.
#pragma once

#include <cstdint>
#include <string_view>

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_analysis {

// FNV-1a over a byte stream fed in pieces: the hash of the concatenation.
struct Fnv1a64 {
  std::uint64_t hash = 0xcbf29ce484222325ULL;

  void add(std::string_view bytes) {
    for (const char c : bytes) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
  }
};

// The fingerprint of `model`. The pieces are rendered one after the other and hashed as they are
// rendered, so the whole text, or even a whole piece, is never held.
[[nodiscard]] std::uint64_t model_fingerprint(const welv_model::Model& model);

}  // namespace welv_analysis
