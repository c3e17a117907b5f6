// Report, Section and ReportRow. The report states what the script supplies:
// a citation is the caller's held text, kept verbatim, and a verdict is the
// caller's word; nothing here checks or invents anything.
#include "py/report.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "py/binding.hpp"
#include "py/parse.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_analysis::Verdict;

// Fixed texts: users and tests match these exactly; change them only with their tests.
Verdict parse_verdict(std::string_view text) {
  // Case does not matter, but nothing is trimmed here: "OK" passes, while "ok " with a trailing
  // space is refused.
  const std::string lowered = ascii_lower(text);
  if (lowered == "pass" || lowered == "ok") return Verdict::Pass;
  // Four spellings of a failure, matched whole. "not ok" needs exactly one space, so "not_ok"
  // raises.
  if (lowered == "fail" || lowered == "ko" || lowered == "notok" || lowered == "not ok") {
    return Verdict::Fail;
  }
  // Quotes the lower-cased word: "Maybe" is reported as 'maybe'.
  raise_value_error(
      fmt::format("verdict must be 'pass'/'ok' or 'fail' (got '{}')", lowered));
}

// The strings arrive by value and are moved into the row, while the verdict is only a view, read
// before the call ends and not kept.
constexpr auto row_new = constructor<PyReportRow>(
    "One provenance-carrying report row (`welv.ReportRow`): a quantity + value + unit + the model\n"
    "entity it came from, plus an optional **verbatim** clause citation and an optional\n"
    "pass/fail (verdict, margin). The report never invents a clause — a citation is the text\n"
    "you supply.",
    [](std::string quantity, double value, std::string unit, std::string entity,
       std::optional<std::string> citation, std::optional<std::string_view> verdict,
       double margin) -> PyReportRow {
      // Verdict and margin keep the record's own initial values unless a verdict is given below.
      welv_analysis::ReportRow row;
      row.quantity = std::move(quantity);
      row.value = value;
      row.unit = std::move(unit);
      row.entity = std::move(entity);
      row.citation = std::move(citation);
      // A margin given without a verdict is dropped without an error: `margin=0.15` alone leaves
      // no trace in the row. With a verdict and no margin, 0.0 is stored. A bad word raises before
      // any Python row exists.
      if (verdict) {
        row.verdict = parse_verdict(*verdict);
        row.margin = margin;  // a margin exists only with a verdict
      }
      return PyReportRow{std::move(row)};
    },
    arg<std::string>("quantity"), arg<double>("value"), arg<std::string>("unit", ""),
    arg<std::string>("entity", ""), opt<std::string>("citation"),
    opt<std::string_view>("verdict"), arg<double>("margin", 0.0));

// The inner braces fill the engine's section in member order, heading first and then an empty list
// of rows.
constexpr auto section_new = constructor<PySection>(
    "One report section (`welv.Section`): a heading + an ordered list of rows.",
    [](std::string heading) { return PySection{{std::move(heading), {}}}; },
    arg<std::string>("heading"));

// Exclusive access, because push_back may move the whole array of rows while it grows. Adding one
// row twice gives two separate entries.
constexpr auto add_row = method<PySection>(
    "add_row", Access::Exclusive, "Append a `ReportRow` (mutates the section).",
    [](PySection& s, const Shared<PyReportRow>& row) { s.section.rows.push_back(row->row); },
    arg<Shared<PyReportRow>>("row"));

constexpr auto report_new = constructor<PyReport>(
    "The auditable calculation report (`welv.Report`) — note-de-calcul / shosa-sho. Build "
    "sections of\n"
    "provenance-carrying rows, then `render()` / `render_markdown()` (byte-stable). It presents\n"
    "the results and clause citations you give it; it does not invent checks or clause numbers.",
    [](std::string title) { return PyReport{{std::move(title), {}}}; },
    arg<std::string>("title"));

// Fill a section before adding it. With two rows at the time of this call, the report keeps
// showing two, even if a third is added to the section afterwards.
constexpr auto add_section = method<PyReport>(
    "add_section", Access::Exclusive, "Append a `Section` (mutates the report).",
    [](PyReport& r, const Shared<PySection>& section) {
      r.report.sections.push_back(section->section);
    },
    arg<Shared<PySection>>("section"));

// Also serves as `str(report)` through the slot registered with the type below, so a change here
// alters both.
constexpr auto render = method<PyReport>(
    "render", Access::Shared,
    "The byte-stable plain-text note-de-calcul render (no timestamps / locale — re-run identical).",
    [](const PyReport& r) { return r.report.render_text(); });

constexpr auto render_markdown = method<PyReport>(
    "render_markdown", Access::Shared,
    "The byte-stable GitHub-markdown render (a 5-column table per section).",
    [](const PyReport& r) { return r.report.render_markdown(); });

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyReportRow>() {
  // Holds only the closing null row: a ReportRow has no methods, and its content goes in through
  // the constructor.
  static PyMethodDef methods[] = {{nullptr, nullptr, 0, nullptr}};
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // The text and the constructor slot are both taken from `row_new`, so they cannot drift apart.
    type = make_class<welv::PyReportRow>(doc_of<welv::row_new>(), new_slot<welv::row_new>(),
                                         methods);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PySection>() {
  // The null row ends the table for CPython and must stay last.
  static PyMethodDef methods[] = {method_def<welv::add_row>(), {nullptr, nullptr, 0, nullptr}};
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PySection>(doc_of<welv::section_new>(),
                                       new_slot<welv::section_new>(), methods);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PyReport>() {
  static PyMethodDef methods[] = {
      method_def<welv::add_section>(),
      method_def<welv::render>(),
      method_def<welv::render_markdown>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // Makes `str(report)` give the same text as `report.render()`.
  static const PyType_Slot extra[] = {str_slot<welv::render>()};
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // The null pointer fills the place of the property table, which comes before the extra slots
    // in the argument list.
    type = make_class<welv::PyReport>(doc_of<welv::report_new>(), new_slot<welv::report_new>(),
                                      methods, nullptr, extra);
  }
  return type;
}

}  // namespace welv::bind
