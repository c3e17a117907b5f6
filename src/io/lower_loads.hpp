// Lowering of a model file's load cases: each flat load record becomes the
// load of the kind its `type` word names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "io/io_error.hpp"
#include "io/model_dto.hpp"
#include "model/loads.hpp"
#include "common/ascii.hpp"
#include "common/interrupt.hpp"

namespace welv_io {

// Keywords of a model file are compared after lowering.
using welv_common::ascii_lower;

// A lowering looks for a stop request (common/interrupt.hpp) once every
// kPollEvery records, and fails with this message when one came.
inline constexpr std::string_view kInterrupted = "interrupted";
class StopCheck {
 public:
  // Call once per record.
  bool requested() { return ++count_ % welv_common::kPollEvery == 0 && welv_common::interrupt_requested(); }

 private:
  std::size_t count_ = 0;
};

// The frame word of a span load: "global"/"glo", "local"/"loc",
// "projected"/"pro" (ASCII case ignored). Anything else fails with
// IoError::Model "unknown load frame '{}'" quoting the lower-cased text.
std::expected<welv_model::LoadFrame, IoError> parse_frame(std::string_view text);

// Turns one load-case record into a load case, loads in file order. For each
// load, in this order: the kind word, the id the kind needs, the frame word
// (span loads only), then every key the kind does not use must be at its
// default (a value the kind would drop is refused rather than lost). The
// first failure is returned as the message text; no partial case is kept.
// A stop request fails it with kInterrupted.
std::expected<welv_model::LoadCase, std::string> lower_load_case(LoadCaseDto dto);
// The same, counting its loads on `stop`, the check of the whole lowering: a
// model of many cases, each of fewer loads than the period, is still looked at
// every kPollEvery records.
std::expected<welv_model::LoadCase, std::string> lower_load_case(LoadCaseDto dto,
                                                                 StopCheck& stop);

}  // namespace welv_io
