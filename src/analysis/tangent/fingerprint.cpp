#include "analysis/tangent/fingerprint.hpp"

#include <string>

#include "model/canonical_text.hpp"

namespace welv_analysis::tangent {

namespace {

// The text of one piece followed by the separator, hashed; the text goes with the call.
template <class Piece>
void add_piece(Fnv1a64& h, const Piece& piece) {
  std::string text;
  welv_model::append_text(text, piece);
  text += '\x1f';
  h.add(text);
}

}  // namespace

std::uint64_t model_fingerprint(const welv_model::Model& model) {
  Fnv1a64 h;
  add_piece(h, model.option);
  add_piece(h, model.nodes);
  add_piece(h, model.bars);
  add_piece(h, model.sections);
  add_piece(h, model.materials);
  add_piece(h, model.supports);
  add_piece(h, model.cable_elements);
  return h.hash;
}

}  // namespace welv_analysis::tangent
