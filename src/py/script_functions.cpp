// The bodies of the script functions declared in script_functions.hpp.
#include "py/script_functions.hpp"

#include <cmath>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/model_check.hpp"
#include "analysis/static/output.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "common/number_text.hpp"
#include "io/io_error.hpp"
#include "io/lower_model.hpp"
#include "model/model.hpp"
#include "py/errors.hpp"
#include "py/parse.hpp"

namespace welv {

namespace {

// Reads the file as UTF-8 text and lowers it. A signal that interrupts the
// read runs the interpreter's handlers, so that Ctrl-C ends a read blocked on
// a pipe with KeyboardInterrupt (the handler's exception stays set).
std::expected<welv_model::Model, welv_io::IoError> load_model_file(const std::string& path) {
  welv_io::ReadOptions options;
  options.on_interrupt = [] { return PyErr_CheckSignals() == 0; };
  auto text = welv_io::read_text_file(path, options);
  if (!text) return std::unexpected(std::move(text.error()));
  return welv_io::load_model_text(*text);
}

}  // namespace

PyResults solve_yaml(std::string path) {
  auto model = load_model_file(path);
  if (!model && PyErr_Occurred()) bind::raise_python_error();
  if (!model) bind::raise_value_error("load failed: " + welv_io::to_string(model.error()));
  auto solved = welv_analysis::on_model(*model, welv_analysis::no_checks, [](const auto& vm) {
    return welv_analysis::solve_static(vm);
  });
  return PyResults(bind::unwrap(std::move(solved), "analysis failed: "));
}

std::vector<double> contrg_coeffs(double xi, welv_model::ContrgRow or_,
                                  std::optional<welv_model::ContrgRow> ex,
                                  std::optional<welv_model::ContrgRow> mi) {
  using V = welv_model::ContrgVariation;
  // Beyond the bar's ends a variation has no value (a linear or parabolic one would be held at
  // an end's): refused as every reader of a section refuses it.
  check_section_position("contrg_coeffs: ", xi);
  // A weight that is not finite gives no stress at any section.
  const auto check_row = [](std::string_view name, const welv_model::ContrgRow& row) {
    for (std::size_t i = 0; i < row.size(); ++i) check_weight("contrg_coeffs: ", name, i, row[i]);
  };
  check_row("or_", or_);
  if (mi) check_row("mi", *mi);
  if (ex) check_row("ex", *ex);
  if (mi && !ex) bind::raise_value_error("contrg_coeffs: PARA needs both 'mi' and 'ex'");
  const V variation = mi   ? V{V::Parabolic{or_, *mi, *ex}}
                      : ex ? V{V::Linear{or_, *ex}}
                           : V{V::Constant{or_}};
  const welv_model::ContrgRow row = variation.at(xi);
  // Finite weights of opposite signs near the largest double have no finite difference.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!std::isfinite(row[i])) {
      bind::raise_value_error(fmt::format(
          "contrg_coeffs: the weight {} at xi = {} is beyond the range of doubles: the stations' "
          "weights differ by more than the largest double",
          kWeightNames[i], welv_common::Num{xi}));
    }
  }
  return {row.begin(), row.end()};
}

std::string require_citation(std::string code, std::optional<std::string> held) {
  if (held && !is_blank(*held)) return std::move(*held);
  using E = welv_analysis::OutputError;
  bind::raise_value_error(welv_analysis::to_string(E{E::CitationRefused{std::move(code)}}));
}

}  // namespace welv
