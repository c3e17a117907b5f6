// The phasing snapshot as JSON text, schema 2: the writer and the reader.
//
// The writer refuses what the text cannot carry (a non-finite number, a support override that
// is not a plain rigid support), copies the image into the document records (the states, nearly
// all of the text, are written from the image in place by the same field tables) and writes
// them in one pass: two spaces per level, every member and every array element on its own
// line, "[]" for an empty list, no trailing newline, and every double in the shortest text that
// reads back to the same bits. The same image always gives the same bytes.
//
// The reader is a strict pull parser (RFC 8259) that reads straight into the records (for
// snapshot_from_json, a state's bar records straight into the engine's), then checks the
// version, the canonical order of the keyed lists, the names and the ledgers. Nothing is
// checked against a model here; that is the engine's rebuild of a state.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/phasing/snapshot.hpp"
#include "analysis/static/static_results.hpp"
#include "io/io_error.hpp"
#include "io/snapshot_dto.hpp"

namespace welv_io {

using welv_analysis::phasing::PhasingSnapshot;

// The number text of a finite double: "-" when the sign bit is set, "0.0" for zero, otherwise
// the shortest round-trip digits, in fixed notation (always holding a ".") for decimal exponents
// -5..15 and in exponent notation with an explicit sign otherwise.
[[nodiscard]] std::string json_number_text(double x);

// Whether every double of the image is finite, in the writer's order.
[[nodiscard]] bool check_snapshot_finite(const PhasingSnapshot& snap);

[[nodiscard]] CaseStateDto case_to_dto(const welv_analysis::CaseResult& c);
[[nodiscard]] welv_analysis::CaseResult dto_to_case(const CaseStateDto& d);

[[nodiscard]] std::expected<PhasingSnapshotDto, IoError> snapshot_to_dto(
    const PhasingSnapshot& snap, Provenance provenance);
[[nodiscard]] std::expected<std::string, IoError> snapshot_to_json(const PhasingSnapshot& snap,
                                                                   Provenance provenance);

// The records of a document, before any conversion check (a Json error carries the message and
// " at line L column C").
[[nodiscard]] std::expected<PhasingSnapshotDto, IoError> parse_snapshot_dto(std::string_view text);
[[nodiscard]] std::expected<PhasingSnapshot, IoError> dto_to_snapshot(
    const PhasingSnapshotDto& dto);
[[nodiscard]] std::expected<std::pair<PhasingSnapshot, Provenance>, IoError> snapshot_from_json(
    std::string_view text);

}  // namespace welv_io
