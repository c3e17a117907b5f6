// Lowering a model file's records into the structural model: keywords get
// their meaning, numbers the file left out get their plain values, and the few
// rules between keys that the reader does not know are checked. References
// and values are left to model validation, which every analysis runs first.
#pragma once

#include <expected>
#include <string_view>

#include "io/io_error.hpp"
#include "io/model_dto.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_io {

// Builds the model from the records, consuming them; every list keeps file
// order. Steps, each in file order, stopping at the first failure: option,
// `combinations` then `envelopes` (accepted only absent, null or empty),
// sections, bars, supports, load cases (see lower_load_case), cable elements.
// A failure is IoError::Model holding the message; nothing partial is kept.
// A stop request (common/interrupt.hpp) fails it with "interrupted", seen
// once every few thousand records.
std::expected<welv_model::Model, IoError> lower_model(ModelDto dto);

// Reads a model-file text (YAML, or JSON) and lowers it: a reading failure is
// IoError::Yaml, a lowering failure IoError::Model.
std::expected<welv_model::Model, IoError> load_model_text(std::string_view text);

}  // namespace welv_io
