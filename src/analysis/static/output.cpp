/*
 * Builds result tables from stored static results and writes them, along with reports, as
 * fixed-width text or Markdown. The table functions check the case index before a case is read,
 * then either take every id the results hold or refuse a request that names an unknown one. Errors
 * come back as values, which to_string words. Rows carry raw doubles that become text only in
 * rendering, through one number format, so tables and both report forms show a number alike. Table
 * rows come out in ascending id, whatever the order of the request or of the hash map.
 */
#include "analysis/static/output.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>
#include "common/overloaded.hpp"
#include "elements/node_dofs.hpp"

namespace welv_analysis {

using welv_elements::kDofsPerNode;

namespace {

// Headings are matched to values by position alone: node_table copies the six values of a node in
// index order, so a change of order here would mislabel the columns.
const std::vector<std::string>& node_columns() {
  static const std::vector<std::string> cols{"dx", "dy", "dz", "rx", "ry", "rz"};
  return cols;
}

// The same order as the components within each half of f_local, which bar_row copies by index.
const std::vector<std::string>& bar_columns() {
  static const std::vector<std::string> cols{"N", "Ty", "Tz", "Mx", "My", "Mz"};
  return cols;
}

OutputError case_out_of_range(std::size_t case_index, std::size_t count) {
  return OutputError{OutputError::CaseOutOfRange{case_index, count}};
}

// The six values of node position p in a per-node list of `size` values: NaN where the list is
// shorter than its layout.
template <class Get>
std::array<double, 6> node_values(std::size_t p, std::size_t size, Get&& get) {
  // With 12 stored values, position 1 is whole (2 * 6 <= 12) and is returned as read, while
  // position 2 would start at index 12 and stays all NaN. A missing value thus shows as NaN in the
  // table and not as a zero that could pass for a result.
  std::array<double, 6> out;
  out.fill(std::numeric_limits<double>::quiet_NaN());
  if ((p + 1) * kDofsPerNode <= size) return get(p);
  for (std::size_t k = 0; k < 6 && p * kDofsPerNode + k < size; ++k) out[k] = get(p)[k];
  return out;
}

// One row per listed node id (in the given order), from the case's
// displacements (DEPLA) or reactions (PRESS, recovered node by node when read).
ResuTable node_table(const StaticResults& results, std::size_t case_index, ResuFamily family,
                     const std::vector<std::int64_t>& ids) {
  // The index is not checked here: callers compare it with the count of cases first.
  const CaseResult& c = results.cases[case_index];
  const bool press = family == ResuFamily::Press;
  const std::size_t size = press ? c.reactions.size() : c.u_full.size();
  const auto get = [&](std::size_t p) -> std::array<double, 6> {
    if (press) return c.reactions.node_values(p);
    std::array<double, 6> u;
    for (std::size_t k = 0; k < 6; ++k) u[k] = c.u_full[p * kDofsPerNode + k];
    return u;
  };
  ResuTable t{family, case_index, node_columns(), {}};
  t.rows.reserve(ids.size());
  for (std::int64_t id : ids) {
    // at() throws on an unknown id. The ids come either from node_pos itself or from lister_nodes,
    // which has looked each one up beforehand.
    const std::size_t p = results.node_pos.at(id);
    const std::array<double, 6> v = node_values(p, size, get);
    t.rows.push_back(ResuRow{fmt::format("node {}", id), std::vector<double>(v.begin(), v.end())});
  }
  return t;
}

// The internal forces of the section at one end of bar k of `bars`: the origin end force with
// its sign reversed, or the extremity end force as stored. A list of pointwise extremes gives
// the extreme over its states of each state's forces there, so that an envelope's minimum is
// the minimum of what the row shows at the origin too, where the stored maximum would be.
ResuRow bar_row(const BarRecordList& bars, std::size_t k, BarEnd end) {
  // The six values are computed inside the callback, so the sign change is applied to each state
  // before an extreme is taken. With origin forces of -3 and 5 in two states, the section values
  // are 3 and -5, and their minimum is -5; negating the stored minimum afterwards would give 3,
  // which is the maximum.
  ResuRow row{fmt::format("bar {}", bars.id(k)), {}};
  row.values = bars.section_values(k, [end](const BarForces& bf) {
    std::vector<double> v(6);
    for (std::size_t c = 0; c < 6; ++c) {
      // f_local holds the origin's six components at 0 to 5 and the extremity's at 6 to 11.
      v[c] = end == BarEnd::Origin ? -bf.f_local[c] : bf.f_local[6 + c];
    }
    return v;
  });
  return row;
}

// std::unique drops only adjacent repeats, so the sort has to come first: 5, 2, 5 becomes 2, 5.
void sort_unique(std::vector<std::int64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// "{} = {}  [{}]" value text: the number, with its unit when there is one.
std::string value_text(const ReportRow& row) {
  return row.unit.empty() ? fmt_f64(row.value) : fmt_f64(row.value) + " " + row.unit;
}

// Any verdict other than Pass reads as NOT OK.
std::string verdict_text(Verdict verdict, double margin) {
  return fmt::format("{} (margin {})", verdict == Verdict::Pass ? "OK" : "NOT OK",
                     fmt_f64(margin));
}

}  // namespace

std::string_view keyword(ResuFamily family) {
  switch (family) {
    case ResuFamily::Depla:
      return "DEPLA";
    case ResuFamily::Contr:
      return "CONTR";
    case ResuFamily::Contrg:
      return "CONTRG";
    case ResuFamily::Press:
      return "PRESS";
  }
  // Reached only by a value outside the enumerators above.
  return "DEPLA";
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const OutputError& error) {
  using E = OutputError;
  // The visitor must accept every alternative of the error kind, so a new kind without its text
  // here does not compile.
  return std::visit(
      welv_common::Overloaded{
          [](const E::UnknownNode& e) { return fmt::format("RESU: unknown node {}", e.node); },
          [](const E::UnknownBar& e) { return fmt::format("RESU: unknown bar {}", e.bar); },
          [](const E::CaseOutOfRange& e) {
            return fmt::format("RESU: load case {} out of range (have {} case(s))", e.case_index,
                               e.case_count);
          },
          [](const E::UnknownSelector& e) {
            return fmt::format("RESU: unknown component/DOF selector '{}'", e.selector);
          },
          [](const E::CitationRefused& e) {
            return fmt::format(
                "REPORT: refusing to cite '{}' — no clause text was supplied (the report "
                "presents supplied citations only; it does not invent clause texts)",
                e.code);
          }},
      error.kind);
}

// An id that repeats among the records repeats in the list too, since nothing is removed after the
// sort.
std::vector<std::int64_t> ordered_bar_ids(const CaseResult& result) {
  std::vector<std::int64_t> ids;
  ids.reserve(result.bar_forces.size());
  for (std::size_t k = 0; k < result.bar_forces.size(); ++k) ids.push_back(result.bar_forces.id(k));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The map's iteration order is unspecified; sorting is what makes the rows come out the same on
// every run. Its keys are unique, so no id appears twice.
std::vector<std::int64_t> ordered_node_ids(
    const std::unordered_map<std::int64_t, std::size_t>& node_pos) {
  std::vector<std::int64_t> ids;
  ids.reserve(node_pos.size());
  for (const auto& [id, pos] : node_pos) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::expected<ResuTable, OutputError> resu_depla(const StaticResults& results,
                                                 std::size_t case_index) {
  if (case_index >= results.cases.size()) {
    return std::unexpected(case_out_of_range(case_index, results.cases.size()));
  }
  return node_table(results, case_index, ResuFamily::Depla, ordered_node_ids(results.node_pos));
}

std::expected<ResuTable, OutputError> resu_press(const StaticResults& results,
                                                 std::size_t case_index) {
  if (case_index >= results.cases.size()) {
    return std::unexpected(case_out_of_range(case_index, results.cases.size()));
  }
  // The family alone makes node_table read the reactions in place of the displacements.
  return node_table(results, case_index, ResuFamily::Press, ordered_node_ids(results.node_pos));
}

std::expected<ResuTable, OutputError> resu_contr(const StaticResults& results,
                                                 std::size_t case_index, BarEnd end) {
  if (case_index >= results.cases.size()) {
    return std::unexpected(case_out_of_range(case_index, results.cases.size()));
  }
  const BarRecordList& bars = results.cases[case_index].bar_forces;
  // Ascending bar id; a stable order keeps every record even if an id repeats.
  std::vector<std::size_t> order(bars.size());
  // The records stay where they are and their positions are sorted instead: ids 7, 3, 7 give the
  // order 1, 0, 2, so bar 3 comes first and both records of bar 7 follow in stored order.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bars.id(a) < bars.id(b); });
  ResuTable t{ResuFamily::Contr, case_index, bar_columns(), {}};
  t.rows.reserve(order.size());
  for (std::size_t i : order) t.rows.push_back(bar_row(bars, i, end));
  return t;
}

std::expected<ResuTable, OutputError> lister_nodes(const StaticResults& results,
                                                   std::size_t case_index, ResuFamily family,
                                                   std::span<const std::int64_t> nodes) {
  if (case_index >= results.cases.size()) {
    return std::unexpected(case_out_of_range(case_index, results.cases.size()));
  }
  if (family == ResuFamily::Contr || family == ResuFamily::Contrg) {
    return std::unexpected(OutputError{OutputError::UnknownSelector{
        fmt::format("{} is a bar family — use lister_bars", keyword(family))}});
  }
  // The whole request is checked before a row is built, so one unknown id refuses the table rather
  // than shortening it. The check runs in the order of the request, before sorting, so the error
  // names the first unknown id as the caller listed it. An empty request passes and gives a table
  // without rows.
  for (std::int64_t id : nodes) {
    if (!results.node_pos.contains(id)) {
      return std::unexpected(OutputError{OutputError::UnknownNode{id}});
    }
  }
  std::vector<std::int64_t> ids(nodes.begin(), nodes.end());
  sort_unique(ids);
  return node_table(results, case_index, family, ids);
}

std::expected<ResuTable, OutputError> lister_bars(const StaticResults& results,
                                                  std::size_t case_index, ResuFamily family,
                                                  BarEnd end, std::span<const std::int64_t> bars) {
  if (case_index >= results.cases.size()) {
    return std::unexpected(case_out_of_range(case_index, results.cases.size()));
  }
  // CONTRG is refused here as well as the node families, because the rows below are built from end
  // forces only.
  if (family != ResuFamily::Contr) {
    return std::unexpected(OutputError{OutputError::UnknownSelector{fmt::format(
        "{} is not a per-bar end-force family — use lister_nodes / resu_contrg",
        keyword(family))}});
  }
  const BarRecordList& forces = results.cases[case_index].bar_forces;
  // The first record of each id.
  std::unordered_map<std::int64_t, std::size_t> by_id;
  by_id.reserve(forces.size());
  // emplace leaves an existing key alone, which is what keeps the first record of a repeated id.
  // resu_contr differs: it shows every record.
  for (std::size_t i = 0; i < forces.size(); ++i) by_id.emplace(forces.id(i), i);
  for (std::int64_t id : bars) {
    if (!by_id.contains(id)) return std::unexpected(OutputError{OutputError::UnknownBar{id}});
  }
  std::vector<std::int64_t> ids(bars.begin(), bars.end());
  sort_unique(ids);
  ResuTable t{ResuFamily::Contr, case_index, bar_columns(), {}};
  t.rows.reserve(ids.size());
  for (std::int64_t id : ids) t.rows.push_back(bar_row(forces, by_id.at(id), end));
  return t;
}

std::string fmt_f64(double value) {
  // NaN and infinities leave before the digit handling, which would otherwise add ".0" to their
  // text.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+inf" : "-inf";
  if (value == 0.0) value = 0.0;  // -0.0 reads as 0.0
  // Exact decimal rounding of the double (ties to even); the largest double
  // has 309 integer digits.
  std::array<char, 400> buf{};
  // A sign, 309 digits, the point and 6 decimals make 317 characters at most, so the buffer of 400
  // cannot run out and the result's error code needs no check.
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 6);
  // Six decimals are always written, so stripping zeros stops at the point at the latest and
  // cannot reach the integer digits: 100 goes from "100.000000" to "100.", then "100", and ends as
  // "100.0", while 2.5 ends as "2.5".
  std::string s(buf.data(), res.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Text as wide as the column or wider is kept whole behind a single space, so neighbouring values
// never run together, though the line then shifts right. At width 16, "1.5" gets 13 spaces and a
// text of 20 characters gets one.
std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t pad = text.size() < width ? width - text.size() : 1;
  std::string out(pad, ' ');
  out.append(text);
  return out;
}

// The heading and the rows use the same widths, 12 for the entity and 16 for each value, and have
// to change together to stay aligned.
std::string ResuTable::render() const {
  std::string out = fmt::format("# RESU {} (case {})\n", keyword(family), case_index);
  out += pad_left("entity", 12);
  for (const std::string& c : columns) out += pad_left(c, 16);
  out += '\n';
  for (const ResuRow& row : rows) {
    out += pad_left(row.entity, 12);
    for (double v : row.values) out += pad_left(fmt_f64(v), 16);
    out += '\n';
  }
  return out;
}

std::string Report::render_text() const {
  std::string out = fmt::format("===== {} =====\n", title);
  for (const ReportSection& section : sections) {
    out += fmt::format("\n## {}\n", section.heading);
    for (const ReportRow& row : section.rows) {
      out += fmt::format("  {} = {}  [{}]", row.quantity, value_text(row), row.entity);
      // The citation and the verdict are optional, and the margin is printed only along with a
      // verdict.
      if (row.citation) out += fmt::format("  ({})", *row.citation);
      if (row.verdict) out += fmt::format("  -> {}", verdict_text(*row.verdict, row.margin));
      out += '\n';
    }
  }
  return out;
}

std::string Report::render_markdown() const {
  std::string out = fmt::format("# {}\n", title);
  for (const ReportSection& section : sections) {
    out += fmt::format("\n## {}\n\n", section.heading);
    out += "| Quantity | Value | Entity | Clause | Verdict |\n";
    out += "|---|---|---|---|---|\n";
    for (const ReportRow& row : section.rows) {
      // A missing citation or verdict is written as "-", so each row fills the five columns of the
      // heading.
      out += fmt::format("| {} | {} | {} | {} | {} |\n", row.quantity, value_text(row),
                         row.entity, row.citation ? *row.citation : std::string("-"),
                         row.verdict ? verdict_text(*row.verdict, row.margin) : std::string("-"));
    }
  }
  return out;
}

}  // namespace welv_analysis
