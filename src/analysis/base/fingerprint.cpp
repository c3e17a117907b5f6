#include "analysis/base/fingerprint.hpp"

#include <string>

#include "model/canonical_text.hpp"

namespace welv_analysis {

namespace {

// The text of a list is hashed as it is written, a chunk at a time, so the fingerprint of a
// large model holds a few tens of kilobytes of text, not a whole piece (a piece in a string
// that grows by doubling would peak at about twice its size, more than the whole text of a
// model whose bars dominate it).
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::uint64_t model_fingerprint(const welv_model::Model& model) {
  Fnv1a64 h;
  std::string text;
  text.reserve(kChunk + 4096);
  const welv_model::TextDrain drain{kChunk, [&h](std::string& out) {
                                      h.add(out);
                                      out.clear();
                                    }};
  // One piece, then its separator; the buffer is empty again before the next piece.
  const auto end_piece = [&] {
    text += '\x1f';
    h.add(text);
    text.clear();
  };
  welv_model::append_text(text, model.option);
  end_piece();
  welv_model::append_text(text, model.nodes, drain);
  end_piece();
  welv_model::append_text(text, model.bars, drain);
  end_piece();
  welv_model::append_text(text, model.sections, drain);
  end_piece();
  welv_model::append_text(text, model.materials, drain);
  end_piece();
  welv_model::append_text(text, model.supports, drain);
  end_piece();
  welv_model::append_text(text, model.cable_elements, drain);
  end_piece();
  return h.hash;
}

}  // namespace welv_analysis
