// The Python classes Report, Section and ReportRow: a calculation report of
// headed sections of rows, rendered as byte-stable text or Markdown. Each
// object owns its record; adding a row or a section copies it whole.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analysis/static/output.hpp"
#include "py/object.hpp"

namespace welv {

struct PyReportRow {
  welv_analysis::ReportRow row;
};

struct PySection {
  welv_analysis::ReportSection section;
};

struct PyReport {
  welv_analysis::Report report;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyReportRow> {
  static constexpr const char* name = "ReportRow";
};
template <>
struct ClassTraits<welv::PySection> {
  static constexpr const char* name = "Section";
};
template <>
struct ClassTraits<welv::PyReport> {
  static constexpr const char* name = "Report";
};

template <>
PyTypeObject* type_object<welv::PyReportRow>();
template <>
PyTypeObject* type_object<welv::PySection>();
template <>
PyTypeObject* type_object<welv::PyReport>();

}  // namespace welv::bind
