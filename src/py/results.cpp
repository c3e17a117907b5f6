// Results: node and bar queries of one result set, combinations and
// envelopes. Cases are addressed by position, nodes and bars by id; every
// refusal is a ValueError and no query returns a value the set does not hold.
#include "py/results.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "analysis/static/inactive_component.hpp"
#include "common/number_text.hpp"
#include "model/geometry.hpp"
#include "py/binding.hpp"
#include "py/parse.hpp"

namespace welv {

using welv_analysis::BarForces;
using welv_analysis::CaseResult;
using welv_analysis::Combination;
using welv_analysis::CombinationError;
using welv_common::Num;
using welv_model::Id;

namespace {

using namespace welv::bind;
using Term = std::tuple<std::size_t, double>;

Combination to_combination(const std::vector<Term>& terms) {
  Combination c;
  c.reserve(terms.size());
  for (const auto& [index, coefficient] : terms) c.push_back({index, coefficient});
  return c;
}

// The position of the record of `bar` in case `case_index`: the case is checked before the bar.
std::size_t bar_position(const PyResults& r, std::size_t case_index, Id bar) {
  if (case_index >= r.results.cases.size()) {
    raise_value_error(fmt::format("case {} out of range", case_index));
  }
  const auto pos = r.results.bar_position(case_index, bar);
  if (!pos) raise_value_error(fmt::format("no bar {} in results", bar));
  return *pos;
}

// What `read` gives of `bar` at section xi in case `case_index`, recovered when read: the case,
// the bar, then xi are checked. A case of an envelope gives the minimum (case 0) or maximum
// (case 1) over its combinations of what each gives there, each with its own span loads, the
// ends included: the extremes of the stored end forces would be no combination's at the
// origin, where the section's force is the stored one negated.
std::vector<double> at_section(const PyResults& r, std::size_t case_index, Id bar, double xi,
                               const welv_analysis::BarRecordList::SectionRead& read) {
  const std::size_t pos = bar_position(r, case_index, bar);
  check_section(bar, xi);
  return r.results.cases[case_index].bar_forces.section_values(pos, read);
}

// Why case `index` of `r` enters no combination, in the words of what it is.
std::string not_superposable_text(const PyResults& r, std::size_t index) {
  switch (r.flagged) {
    case FlaggedCases::StagedStates:
      return fmt::format(
          "case {} is a staged state: a non-superposable (nonlinear staged) state cannot be "
          "linearly summed — use a pointwise ENV envelope (Phasage.envelope over the etat states "
          "of a Timeline run), which reads each staged state as-is",
          index);
    case FlaggedCases::EnvelopeExtremes:
      return fmt::format(
          "case {} is the {} of an envelope, and an envelope is not superposable: each of its "
          "values is an extreme taken on its own, over the combinations or states it envelopes",
          index, index == 0 ? "minimum" : "maximum");
    case FlaggedCases::NonlinearStates:
      break;
  }
  return fmt::format(
      "case {} is the state of a nonlinear analysis, which is not superposable: its response is "
      "not proportional to its loads — put the combined loads in one load case and run the "
      "analysis on it",
      index);
}

// The refusal of `op` ("combine" or "envelope") for its one cause, the combination it was met
// in named for an envelope.
[[noreturn]] void raise_combination_error(const PyResults& r, std::string_view op,
                                          const CombinationError& e) {
  using E = CombinationError;
  std::string reason;
  if (const auto* flagged = std::get_if<E::NonSuperposable>(&e.kind)) {
    reason = not_superposable_text(r, flagged->case_index);
  } else {
    reason = to_string(CombinationError{e.kind, std::nullopt});
  }
  if (e.combination) {
    raise_value_error(fmt::format("{}: combination {}: {}", op, *e.combination, reason));
  }
  raise_value_error(fmt::format("{}: {}", op, reason));
}

// A value read from case `case_index` that is not finite: a solved case's results stay within
// the range of doubles (the solve refuses a load that takes them past it), so it comes from the
// coefficients of the combination the case is, or of an envelope's combinations.
// A generalized stress's own weights may take finite forces past it too (`weighted`).
[[noreturn]] void refuse_beyond_range(const PyResults& r, std::size_t case_index,
                                      std::string_view what, bool weighted = false) {
  const bool derived = r.results.cases[case_index].case_id < 0;
  const char* by = derived && weighted ? "its weights, or the coefficients of its combination, "
                                         "take the results of its cases past the largest double"
                   : derived ? "the coefficients of its combination take the results of its "
                               "cases past the largest double"
                   : weighted ? "its weights take the forces past the largest double"
                              : "its loads take it past the largest double";
  raise_value_error(
      fmt::format("{} in case {} is beyond the range of doubles: {}", what, case_index, by));
}

double node_value(const PyResults& r, Id node, std::string_view dof, std::size_t case_index,
                  bool reaction) {
  const auto d = static_cast<std::size_t>(dof_index(dof));
  const std::optional<double> v = reaction ? r.results.reaction(case_index, node, d)
                                           : r.results.node_disp(case_index, node, d);
  if (!v) raise_value_error(fmt::format("no result for node {} case {}", node, case_index));
  if (!std::isfinite(*v)) {
    refuse_beyond_range(r, case_index,
                        fmt::format("the {} of node {} along {}",
                                    reaction ? "reaction" : "displacement", node,
                                    welv_model::kDofNames[d]));
  }
  return *v;
}

// A value read at a section of a bar, refused where it is not finite (refuse_beyond_range).
double section_value(const PyResults& r, std::size_t case_index, Id bar, double xi,
                     std::string_view what, double v, bool weighted = false) {
  if (!std::isfinite(v)) {
    refuse_beyond_range(r, case_index,
                        fmt::format("the {} at xi = {} on bar {}", what, Num{xi}, bar), weighted);
  }
  return v;
}

constexpr auto node_disp = method<PyResults>(
    "node_disp", Access::Shared,
    "Displacement component (`\"dx\"..\"rz\"`) at a node, for a load case (default 0).",
    [](const PyResults& r, Id node, std::string_view dof, std::size_t case_index) {
      return node_value(r, node, dof, case_index, false);
    },
    arg<Id>("node"), arg<std::string_view>("dof"), arg<std::size_t>("case", 0));

constexpr auto reaction = method<PyResults>(
    "reaction", Access::Shared,
    "Reaction component (`\"dx\"..\"rz\"`) at a node, for a load case (default 0).",
    [](const PyResults& r, Id node, std::string_view dof, std::size_t case_index) {
      return node_value(r, node, dof, case_index, true);
    },
    arg<Id>("node"), arg<std::string_view>("dof"), arg<std::size_t>("case", 0));

constexpr auto bar_force_at = method<PyResults>(
    "bar_force_at", Access::Shared,
    "Internal force component (`\"N\"..\"Mz\"`) at a **study section** `xi ∈ [0,1]` on a bar, for a "
    "load\n"
    "case (default 0), recovered from the bar's end forces and span loads: exact for a bar "
    "without\nsoil; on a Winkler bed the bed's pressure along the bar is not in it (its "
    "reaction is at the\nnodes, in `reaction`), so mesh as `Model.bar_soil` says. **Sign\n"
    "convention:** this returns the internal **tension-positive** axial `N` (N < 0 in\n"
    "compression), not a compression-positive convention — the Python API exposes the internal\n"
    "FE convention throughout. An `xi` outside [0, 1] (or not a number) is refused. On an\n"
    "`envelope`, case 0 is the minimum and case 1 the maximum over its combinations of this\n"
    "force, at every section, the bar's ends included.",
    [](const PyResults& r, Id bar, std::string_view comp, double xi, std::size_t case_index) {
      const auto k = static_cast<std::size_t>(parse_component(comp));
      const double v = at_section(r, case_index, bar, xi, [&](const BarForces& b) {
        return std::vector<double>{b.force_at(k, xi)};
      })[0];
      return section_value(r, case_index, bar, xi,
                           fmt::format("force {}", welv_analysis::kBarForceNames[k]), v);
    },
    arg<Id>("bar"), arg<std::string_view>("comp"), arg<double>("xi"),
    arg<std::size_t>("case", 0));

constexpr auto bar_disp_at = method<PyResults>(
    "bar_disp_at", Access::Shared,
    "Local-frame displacement component (`\"dx\"..\"rz\"`) at a **study section** `xi ∈ [0,1]` on a "
    "bar,\n"
    "for a load case (default 0), recovered exactly for the bar's span loads (shear strain\n"
    "included in the slopes); on a Winkler bed without the bed's pressure along the bar, as "
    "close to\nthe continuous beam as the nodal values are. An `xi` outside [0, 1] (or not a "
    "number) is refused.\nOn an `envelope`, case 0 is the minimum and case 1 the maximum over "
    "its combinations of this\ndisplacement, at every section, the bar's ends included.",
    [](const PyResults& r, Id bar, std::string_view dof, double xi, std::size_t case_index) {
      const auto d = static_cast<std::size_t>(dof_index(dof));
      const double v = at_section(r, case_index, bar, xi, [&](const BarForces& b) {
        return std::vector<double>{b.local_disp_at(xi)[d]};
      })[0];
      return section_value(r, case_index, bar, xi,
                           fmt::format("displacement {}", welv_model::kDofNames[d]), v);
    },
    arg<Id>("bar"), arg<std::string_view>("dof"), arg<double>("xi"),
    arg<std::size_t>("case", 0));

constexpr auto generalized_stress_at = method<PyResults>(
    "generalized_stress_at", Access::Shared,
    "**CONTRG** generalized stress `Σ coeff·force_at(xi) + constant` at a study section `xi ∈ "
    "[0,1]` on a\n"
    "bar (default case 0). `coeffs` is the 6-list `[cfn, cfty, cftz, cfmx, cfmy, cfmz]` already "
    "resolved\n"
    "for this section — use `contrg_coeffs(...)` to evaluate a CTE/LIN/PARA variation first. An "
    "`xi`\noutside [0, 1] (or not a number), a weight or a constant that is not finite, are "
    "refused. On an\n`envelope`, case 0 is the minimum and case 1 the maximum over its "
    "combinations of this stress.",
    [](const PyResults& r, Id bar, const std::array<double, 6>& c, double constant, double xi,
       std::size_t case_index) {
      // A weight that is not finite gives no stress: refused as the section's position is, after
      // it.
      (void)bar_position(r, case_index, bar);
      check_section(bar, xi);
      for (std::size_t i = 0; i < c.size(); ++i) check_weight("", "coeffs", i, c[i]);
      if (!std::isfinite(constant)) {
        raise_value_error(fmt::format(
            "constant must be finite (got {}): the constant term of the generalized stress",
            Num{constant}));
      }
      // A stress of an envelope is the extreme of each combination's stress, at the ends too:
      // the extremes of the separate forces would be no combination's.
      const double v = at_section(r, case_index, bar, xi, [&](const BarForces& b) {
        const std::array<double, 6> f = b.forces_at(xi);
        // Summed from the axial term on, then the constant, in this fixed order.
        double s = c[0] * f[0] + c[1] * f[1];
        s = s + c[2] * f[2];
        s = s + c[3] * f[3];
        s = s + c[4] * f[4];
        s = s + c[5] * f[5];
        return std::vector<double>{constant + s};
      })[0];
      return section_value(r, case_index, bar, xi, "generalized stress", v, true);
    },
    arg<Id>("bar"), arg<std::array<double, 6>>("coeffs"), arg<double>("constant", 0.0),
    arg<double>("xi", 0.0), arg<std::size_t>("case", 0));

constexpr auto combine = method<PyResults>(
    "combine", Access::Shared,
    "Linear combination (`COMB`) of load cases: `terms` is a list of `(case_index, coefficient)`.\n"
    "Returns a new `Results` with the combination as its single case (index 0). A coefficient "
    "that is\nnot finite is refused, and so is a combination whose coefficients take the results "
    "of its cases\npast the range of doubles.",
    [](const PyResults& r, const std::vector<Term>& terms) -> PyResults {
      auto set = r.results.combination(to_combination(terms));
      if (!set) raise_combination_error(r, "combine", set.error());
      return PyResults(std::move(*set));
    },
    arg<std::vector<Term>>("terms"));

constexpr auto envelope = method<PyResults>(
    "envelope", Access::Shared,
    "Pointwise per-component min/max **envelope** (`ENV`) over a list of linear combinations: "
    "`combos` is\n"
    "a list of combinations, each a list of `(case_index, coefficient)` terms. Returns a new "
    "`Results`\n"
    "whose **case 0 is the per-component MIN** and **case 1 the per-component MAX**. A plain ENV of "
    "cases\n"
    "is one single-term combo per source; a favourable/unfavourable ENV COMB is the envelope over "
    "its\n"
    "corner combinations (so the interval is exact). Every reader gives in case 0 the minimum "
    "and in\ncase 1 the maximum over the combinations of what it reads: a node displacement or "
    "reaction,\na force or displacement at any section of a bar (`bar_force_at`, `bar_disp_at`, "
    "each combination\nwith its own span loads, the bar's ends included), a CONTR row at either "
    "end, a CONTRG stress\n(`generalized_stress_at`, `contrg_table`). An envelope is not "
    "superposable: its cases enter no\n`combine` and no further `envelope`. Raises `ValueError` "
    "on an index out of range, an empty\ncombination or an empty list of combinations.",
    [](const PyResults& r, const std::vector<std::vector<Term>>& combos) -> PyResults {
      std::vector<Combination> list;
      list.reserve(combos.size());
      for (const std::vector<Term>& terms : combos) list.push_back(to_combination(terms));
      auto set = r.results.envelope(list);
      if (!set) raise_combination_error(r, "envelope", set.error());
      return envelope_results(std::move(*set));
    },
    arg<std::vector<std::vector<Term>>>("combos"));

}  // namespace

PyResults staged_results(welv_analysis::StaticResults set) {
  PyResults r(std::move(set));
  r.flagged = FlaggedCases::StagedStates;
  return r;
}

PyResults envelope_results(welv_analysis::StaticResults set) {
  PyResults r(std::move(set));
  r.flagged = FlaggedCases::EnvelopeExtremes;
  return r;
}

namespace {

std::vector<PyMethodDef> results_methods() {
  std::vector<PyMethodDef> methods = {
      method_def<node_disp>(),   method_def<reaction>(), method_def<bar_force_at>(),
      method_def<bar_disp_at>(), method_def<generalized_stress_at>(),
      method_def<combine>(),     method_def<envelope>(),
  };
  for (const PyMethodDef& m : results_table_methods()) methods.push_back(m);
  methods.push_back({nullptr, nullptr, 0, nullptr});
  return methods;
}

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyResults>() {
  static std::vector<PyMethodDef> methods = welv::results_methods();  // the type points into it
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyResults>(
        "Static-analysis results (`welv.Results`).\n"
        "States of a staged run (`Phasage`) hold bar end values only: inside a bar, staged\n"
        "displacements are interpolated from its end values and span loads other than uniform\n"
        "ones are not resolved; mesh finer where interior values matter.",
        nullptr, methods.data());
  }
  return type;
}

}  // namespace welv::bind
