// Result listings (RESU, LISTER) and calculation reports.
//
// Tables and reports render byte-stably: the text depends only on the data
// (no clock, no locale, no hash order), so two runs give identical text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "analysis/base/bar_end.hpp"
#include "analysis/static/static_results.hpp"

namespace welv_analysis {

// The result family of a table.
enum class ResuFamily : std::uint8_t {
  Depla = 0,   // nodal displacements, one row per node
  Contr = 1,   // internal forces at one end of each bar
  Contrg = 2,  // fibre stresses per bar (built by the Python layer)
  Press = 3,   // support reactions, one row per node
};

// "DEPLA", "CONTR", "CONTRG" or "PRESS".
std::string_view keyword(ResuFamily family);

struct ResuRow {
  std::string entity;  // "node {id}", "bar {id}" or a caller's label
  std::vector<double> values;

  bool operator==(const ResuRow&) const = default;
};

// A presentation table of one load case, in canonical (ascending id) order.
struct ResuTable {
  ResuFamily family = ResuFamily::Depla;
  std::size_t case_index = 0;  // 0-based position of the case in the result set
  std::vector<std::string> columns;
  std::vector<ResuRow> rows;

  bool operator==(const ResuTable&) const = default;

  // Title, header and one fixed-width line per row, each ended by a line feed.
  [[nodiscard]] std::string render() const;
};

enum class Verdict : std::uint8_t { Pass = 0, Fail = 1 };

struct ReportRow {
  std::string quantity;
  double value = 0.0;
  std::string unit;    // empty: no unit
  std::string entity;  // may be empty
  std::optional<std::string> citation;  // the held clause text the row cites
  std::optional<Verdict> verdict;       // absent: the value is stated, not checked
  double margin = 0.0;                  // printed only with a verdict

  bool operator==(const ReportRow&) const = default;
};

// A report section (unrelated to the model's cross-sections).
struct ReportSection {
  std::string heading;
  std::vector<ReportRow> rows;

  bool operator==(const ReportSection&) const = default;
};

struct Report {
  std::string title;
  std::vector<ReportSection> sections;

  bool operator==(const Report&) const = default;

  [[nodiscard]] std::string render_text() const;
  [[nodiscard]] std::string render_markdown() const;
};

struct OutputError {
  struct UnknownNode {
    std::int64_t node = 0;
    bool operator==(const UnknownNode&) const = default;
  };
  struct UnknownBar {
    std::int64_t bar = 0;
    bool operator==(const UnknownBar&) const = default;
  };
  struct CaseOutOfRange {
    std::size_t case_index = 0;
    std::size_t case_count = 0;
    bool operator==(const CaseOutOfRange&) const = default;
  };
  struct UnknownSelector {
    std::string selector;
    bool operator==(const UnknownSelector&) const = default;
  };
  // Raised by the Python layer when no held clause text is supplied for `code`.
  struct CitationRefused {
    std::string code;
    bool operator==(const CitationRefused&) const = default;
  };

  // The alternative index is the variant's fixed number (0..4).
  using Kind =
      std::variant<UnknownNode, UnknownBar, CaseOutOfRange, UnknownSelector, CitationRefused>;
  Kind kind;

  bool operator==(const OutputError&) const = default;
};

// The one-line text of the error.
std::string to_string(const OutputError& error);

// Every node of the set (DEPLA: displacements, PRESS: reactions) of one case.
std::expected<ResuTable, OutputError> resu_depla(const StaticResults& results,
                                                 std::size_t case_index);
std::expected<ResuTable, OutputError> resu_press(const StaticResults& results,
                                                 std::size_t case_index);
// Internal forces of every bar at the given end (N positive in tension).
std::expected<ResuTable, OutputError> resu_contr(const StaticResults& results,
                                                 std::size_t case_index, BarEnd end);
// DEPLA or PRESS restricted to the listed nodes (ascending, without repeats).
std::expected<ResuTable, OutputError> lister_nodes(const StaticResults& results,
                                                   std::size_t case_index, ResuFamily family,
                                                   std::span<const std::int64_t> nodes);
// CONTR restricted to the listed bars (ascending, without repeats).
std::expected<ResuTable, OutputError> lister_bars(const StaticResults& results,
                                                  std::size_t case_index, ResuFamily family,
                                                  BarEnd end, std::span<const std::int64_t> bars);

// The bar ids of the case, ascending (repeats kept).
std::vector<std::int64_t> ordered_bar_ids(const CaseResult& result);
// The node ids of the map, ascending.
std::vector<std::int64_t> ordered_node_ids(
    const std::unordered_map<std::int64_t, std::size_t>& node_pos);

// The number text of tables and reports: fixed notation rounded to 6 decimals,
// trailing zeros dropped, at least one decimal ("2.0", "0.3", "-0.0", "NaN",
// "+inf", "-inf").
std::string fmt_f64(double value);

// `text` right-aligned in `width` bytes, or preceded by one space when it does
// not fit, so that a long value never touches its left neighbour.
std::string pad_left(std::string_view text, std::size_t width);

}  // namespace welv_analysis
