// Results.table and Results.contrg_table, and the ResuTable they return. The
// DEPLA, CONTR and PRESS tables come from the engine's builders; the CONTRG
// table (normal stress at fibre points from N, My, Mz and the section
// properties the caller supplies) is computed here.
#include "py/result_tables.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "py/binding.hpp"
#include "py/parse.hpp"
#include "py/results.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_analysis::BarForces;
using welv_analysis::ResuFamily;
using welv_analysis::ResuRow;
using welv_analysis::ResuTable;
using welv_analysis::BarEnd;
using welv_common::Num;
using welv_model::Id;
using Fibre = std::tuple<std::string, double, double>;  // label, y, z (section axes)
using SectionProps = std::tuple<double, double, double>;  // sx, iy, iz

// The builders' refusal of a case index the results do not hold, for a table that reads its
// selection or computes its rows before calling a builder.
void check_case(const welv_analysis::StaticResults& results, std::size_t case_index) {
  if (case_index >= results.cases.size()) {
    using E = welv_analysis::OutputError;
    raise_value_error(
        welv_analysis::to_string(E{E::CaseOutOfRange{case_index, results.cases.size()}}));
  }
}

// A table whose every value is finite, or the refusal of its first value that is not, in the
// words of Results' readers. A solved case's results stay within the range of doubles (the solve
// refuses a load that takes them past it, and a set made otherwise is listed as it is); a value
// past it comes from the coefficients of the combination the case is (or of an envelope's
// combinations), or, in a CONTRG table, from the section properties and fibres given.
ResuTable finite_values(const welv_analysis::StaticResults& results, ResuTable t) {
  const bool derived = results.cases[t.case_index].case_id < 0;
  if (!derived && t.family != ResuFamily::Contrg) return t;
  for (const ResuRow& row : t.rows) {
    for (std::size_t c = 0; c < row.values.size(); ++c) {
      if (std::isfinite(row.values[c])) continue;
      const std::string column = c < t.columns.size() ? t.columns[c] : std::to_string(c);
      raise_value_error(fmt::format(
          "RESU: the value of {} in column {} of case {} is beyond the range of doubles: {}",
          row.entity, column, t.case_index,
          t.family == ResuFamily::Contrg
              ? "the section properties and fibres given, or the coefficients of its "
                "combination, take the stress past the largest double"
              : "the coefficients of its combination take the results of its cases past the "
                "largest double"));
    }
  }
  return t;
}

// Reads the ids of a table's selection one at a time, in the caller's order, and gives each to
// `visit`, keeping none: a list of a billion repeats of one id costs no memory. The list is
// bounded as every list argument is (by its len() before an id is read) and Ctrl-C stops a long
// one.
template <class Visit>
void walk_ids(const DeferredList<Id>& list, const char* parameter, Visit&& visit) {
  const bool done = for_each_item(
      list.object, [](std::size_t) {},
      [&](PyObject* item) {
        Id id = 0;
        if (!Conv<Id>::from(item, id)) return false;
        visit(id);
        return true;
      });
  if (!done) raise_conversion_error(parameter);
}

// The ids of a table's selection, each once, ascending: the first id that `known` does not hold
// refuses the table with `unknown(id)`; repeats are kept once, so memory follows the entities
// named, not the length of the list.
template <class Known, class Unknown>
std::vector<Id> selected_ids(const DeferredList<Id>& list, const char* parameter, Known known,
                             Unknown unknown) {
  std::unordered_set<Id> chosen;
  walk_ids(list, parameter, [&](Id id) {
    if (!known(id)) raise_value_error(welv_analysis::to_string(unknown(id)));
    chosen.insert(id);
  });
  std::vector<Id> ids(chosen.begin(), chosen.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

constexpr auto table = method<PyResults>(
    "table", Access::Shared,
    "**RESU / LISTER** — extract a presentation table over the solved results.\n"
    "\n"
    "`family`: `\"depla\"` (nodal displacements), `\"contr\"` (bar end internal forces "
    "`[N..Mz]`,\n"
    "tension-positive), or `\"press\"` (support pressures / reactions). `case` is the load-case "
    "index\n"
    "(default 0). `end`: `\"origin\"` (default) or `\"extremity\"` for `contr`. Optional `nodes` /\n"
    "`bars` lists restrict the table to those entities (LISTER selection; output is always\n"
    "canonically id-sorted for byte-stability). Raises on an unknown entity / out-of-range case /\n"
    "unknown family (typed reject). For `\"contrg\"` (fibre stresses) use [`contrg_table`].",
    [](const PyResults& r, std::string_view family, std::size_t case_index, std::string_view end,
       const std::optional<DeferredList<Id>>& node_list,
       const std::optional<DeferredList<Id>>& bar_list) -> PyResuTable {
      const BarEnd at = parse_end(end);
      const std::string f = ascii_lower(family);
      if (f != "depla" && f != "press" && f != "contr") {
        raise_value_error(fmt::format(
            "table: unknown RESU family '{}' (use 'depla', 'contr', 'press', or contrg_table for "
            "fibre stresses)",
            f));
      }
      // The case, then the ids, only once the keywords are accepted: a long list is not walked
      // to refuse a misspelt word. A list the family does not read is only checked as a list of
      // ids.
      check_case(r.results, case_index);
      using E = welv_analysis::OutputError;
      const bool by_bar = f == "contr";
      std::optional<std::vector<Id>> nodes;
      if (node_list && by_bar) walk_ids(*node_list, "nodes", [](Id) {});
      if (node_list && !by_bar) {
        nodes = selected_ids(
            *node_list, "nodes", [&](Id id) { return r.results.node_pos.contains(id); },
            [](Id id) { return E{E::UnknownNode{id}}; });
      }
      std::optional<std::vector<Id>> bars;
      if (bar_list && !by_bar) walk_ids(*bar_list, "bars", [](Id) {});
      if (bar_list && by_bar) {
        bars = selected_ids(
            *bar_list, "bars",
            [&](Id id) { return r.results.bar_position(case_index, id).has_value(); },
            [](Id id) { return E{E::UnknownBar{id}}; });
      }
      const auto finite = [&](ResuTable t) -> PyResuTable {
        return {finite_values(r.results, std::move(t))};
      };
      if (by_bar) {
        if (bars) {
          return finite(unwrap(
              welv_analysis::lister_bars(r.results, case_index, ResuFamily::Contr, at, *bars)));
        }
        return finite(unwrap(welv_analysis::resu_contr(r.results, case_index, at)));
      }
      const ResuFamily kind = f == "depla" ? ResuFamily::Depla : ResuFamily::Press;
      if (nodes) {
        return finite(unwrap(welv_analysis::lister_nodes(r.results, case_index, kind, *nodes)));
      }
      return finite(unwrap(kind == ResuFamily::Depla
                               ? welv_analysis::resu_depla(r.results, case_index)
                               : welv_analysis::resu_press(r.results, case_index)));
    },
    arg<std::string_view>("family"), arg<std::size_t>("case", 0),
    arg<std::string_view>("end", "origin"), opt<DeferredList<Id>>("nodes"),
    opt<DeferredList<Id>>("bars"));

// A zero property leaves its stress term out only when the force it divides
// is exactly zero (the term is then zero at every fibre); dropping the term of
// a non-zero force would report a wrong stress as if it were computed.
void check_property(Id bar, const char* property, double value, const char* force,
                    double magnitude) {
  if (value == 0.0 && magnitude != 0.0) {
    raise_value_error(fmt::format(
        "RESU: bar {}: {} = 0 cannot give the stress of {} = {} (supply the section property)",
        bar, property, force, Num{magnitude}));
  }
}

// The stresses at the fibres of one record's end.
std::vector<double> contrg_values(const BarForces& b, const SectionProps& props,
                                  const std::vector<Fibre>& fibres, BarEnd end) {
  const auto [sx, iy, iz] = props;
  const auto& f = b.f_local;
  const bool origin = end == BarEnd::Origin;
  const double n = origin ? -f[0] : f[6];
  const double my = origin ? -f[4] : f[10];
  const double mz = origin ? -f[5] : f[11];
  if (!fibres.empty()) {
    check_property(b.bar, "sx", sx, "N", n);
    check_property(b.bar, "iy", iy, "My", my);
    check_property(b.bar, "iz", iz, "Mz", mz);
  }
  std::vector<double> values;
  values.reserve(fibres.size());
  for (const auto& [label, y, z] : fibres) {
    // Adding +0.0 turns a negative zero quotient into +0.0.
    double t = sx != 0.0 ? (n / sx) + 0.0 : +0.0;
    if (iy != 0.0) t = ((my * z) / iy) + t;
    values.push_back(iz != 0.0 ? t - ((mz * y) / iz) : t);
  }
  return values;
}

constexpr auto contrg_table = method<PyResults>(
    "contrg_table", Access::Shared,
    "**RESU CONTRG** — normal-fibre stress table at the section fibre points of each bar, at\n"
    "`end` (`\"origin\"`/`\"extremity\"`), for `case`. `fibres` is a list of `(label, y, z)` fibre\n"
    "points (one column each); `props_by_bar` maps a bar id to its section properties as\n"
    "`(sx, iy, iz)` (the area + the two bending inertias used by the normal-stress recovery —\n"
    "`σ = N/Sx + My·z/Iy − Mz·y/Iz`). Bit-identical to the section machinery's value. A bar with "
    "no\n"
    "supplied props raises (no fibre is silently dropped). On an `envelope`, case 0 holds the "
    "minimum and\ncase 1 the maximum over its combinations of each fibre's stress.",
    [](const PyResults& r, const std::vector<Fibre>& fibres,
       const std::map<Id, SectionProps>& props_by_bar, std::size_t case_index,
       std::string_view end) -> PyResuTable {
      const BarEnd at = parse_end(end);
      check_case(r.results, case_index);
      const welv_analysis::CaseResult& c = r.results.cases[case_index];
      ResuTable t{ResuFamily::Contrg, case_index, {}, {}};
      t.columns.reserve(fibres.size());
      for (const Fibre& fibre : fibres) t.columns.push_back(std::get<0>(fibre));
      const std::vector<Id> ids = welv_analysis::ordered_bar_ids(c);
      t.rows.reserve(ids.size());
      for (Id id : ids) {
        const auto props = props_by_bar.find(id);
        if (props == props_by_bar.end()) {
          using E = welv_analysis::OutputError;
          raise_value_error(welv_analysis::to_string(E{E::UnknownBar{id}}));
        }
        // A stress of an envelope is the extreme of each combination's stress: the extremes of
        // the separate end forces would be no combination's.
        const std::size_t pos = *r.results.bar_position(case_index, id);
        t.rows.push_back(
            {fmt::format("bar {}", id), c.bar_forces.section_values(pos, [&](const BarForces& b) {
               return contrg_values(b, props->second, fibres, at);
             })});
      }
      return {finite_values(r.results, std::move(t))};
    },
    arg<std::vector<Fibre>>("fibres"), arg<std::map<Id, SectionProps>>("props_by_bar"),
    arg<std::size_t>("case", 0), arg<std::string_view>("end", "origin"));

// ---------------------------------------------------------------- ResuTable

constexpr auto keyword = method<PyResuTable>(
    "keyword", Access::Shared,
    "The RESU keyword this table presents (`\"DEPLA\"`/`\"CONTR\"`/`\"CONTRG\"`/`\"PRESS\"`).",
    [](const PyResuTable& t) { return welv_analysis::keyword(t.table.family); });

constexpr auto columns = method<PyResuTable>(
    "columns", Access::Shared,
    "The column labels (component / DOF / fibre headers), in fixed order.",
    [](const PyResuTable& t) -> const std::vector<std::string>& { return t.table.columns; });

constexpr auto rows = method<PyResuTable>(
    "rows", Access::Shared,
    "The rows as `(entity, [values...])` pairs, in canonical ascending-id order.",
    [](const PyResuTable& t) {
      std::vector<std::tuple<std::string, std::vector<double>>> out;
      out.reserve(t.table.rows.size());
      for (const ResuRow& row : t.table.rows) out.emplace_back(row.entity, row.values);
      return out;
    });

constexpr auto render = method<PyResuTable>(
    "render", Access::Shared,
    "The byte-stable plain-text render of the table (title + header + one row per entity).",
    [](const PyResuTable& t) { return t.table.render(); });

}  // namespace

std::span<const PyMethodDef> results_table_methods() {
  static const PyMethodDef methods[] = {method_def<table>(), method_def<contrg_table>()};
  return methods;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyResuTable>() {
  static PyMethodDef methods[] = {
      method_def<welv::keyword>(), method_def<welv::columns>(), method_def<welv::rows>(),
      method_def<welv::render>(),  {nullptr, nullptr, 0, nullptr},
  };
  static const PyType_Slot extra[] = {str_slot<welv::render>()};
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyResuTable>(
        "A RESU / LISTER presentation table (`welv.ResuTable`) — see `Results.table` / "
        "`Results.contrg_table`.\n"
        "Lossless view over the solved results; `render()` is byte-identical on a re-run.",
        nullptr, methods, nullptr, extra);
  }
  return type;
}

}  // namespace welv::bind
