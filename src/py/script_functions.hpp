// Module functions that serve scripts outside the Model class: solving a model
// file in one call, resolving CONTRG weights along a bar, and the report's
// citation guard. The declarations live here so that the module's registry
// can place each function by its declaration; the bodies are in
// script_functions.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "model/section_variation.hpp"
#include "py/binding.hpp"
#include "py/results.hpp"

namespace welv {

// Reads, lowers and solves the model file at `path`; every call starts afresh.
PyResults solve_yaml(std::string path);

// The CONTRG row at `xi`: constant (`or_` only), linear (`or_` + `ex`) or
// parabolic (`or_` + `mi` + `ex`).
std::vector<double> contrg_coeffs(double xi, welv_model::ContrgRow or_,
                                  std::optional<welv_model::ContrgRow> ex,
                                  std::optional<welv_model::ContrgRow> mi);

// `held`, untouched, when it holds something besides white space; otherwise
// the report's refusal to cite `code`.
std::string require_citation(std::string code, std::optional<std::string> held);

namespace functions {

using bind::arg;
using bind::opt;

inline constexpr auto solve_yaml = bind::function(
    "solve_yaml",
    "Load a YAML model deck and return its solved `Results` (convenience for scripting).",
    &welv::solve_yaml, arg<std::string>("path"));

inline constexpr auto contrg_coeffs = bind::function(
    "contrg_coeffs",
    "Resolve **CONTRG** weighting coefficients `[cfn, cfty, cftz, cfmx, cfmy, cfmz, cst]` at the "
    "relative\n"
    "abscissa `xi ∈ [0,1]` for a CTE/LIN/PARA along-bar variation. Each station is a 7-list\n"
    "`[cfn, cfty, cftz, cfmx, cfmy, cfmz, cst]`. Pass only `or_` ⇒ CTE; `or_`+`ex` ⇒ VAR LIN; "
    "`or_`+`mi`+`ex`\n"
    "⇒ VAR PARA. Returns the resolved 7-list (feed the first 6 + the last to "
    "`Results.generalized_stress_at`). An `xi` outside [0, 1] (or not a number) is refused.",
    &welv::contrg_coeffs, arg<double>("xi"), arg<welv_model::ContrgRow>("or_"),
    opt<welv_model::ContrgRow>("ex"), opt<welv_model::ContrgRow>("mi"));

inline constexpr auto require_citation = bind::function(
    "require_citation",
    "The citation guard, exposed for scripts that build report rows programmatically: returns\n"
    "the clause text `held` for `code` verbatim, or raises if no text was supplied (the report\n"
    "never invents a clause text). `held=None` or whitespace ⇒ raise.",
    &welv::require_citation, arg<std::string>("code"), opt<std::string>("held"));

}  // namespace functions
}  // namespace welv
