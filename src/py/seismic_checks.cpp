// DuctilityCheck and ResidualCheck, the check functions that make them, and their rows.
#include "py/seismic_checks.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "py/errors.hpp"
#include "py/report.hpp"

namespace welv {

namespace dyn = welv_analysis::dynamics;

namespace {

// "displacement", "delta", "depla"; "curvature", "phi" (ASCII case ignored).
// Fixed texts: users and tests match these exactly; change them only with their tests.
dyn::Quantity parse_quantity(std::string_view text) {
  // Only the case is folded, nothing is trimmed: "Phi" is accepted and " phi" is refused. The
  // error text quotes the lowered form, not what the user typed.
  const std::string lowered = welv_common::ascii_lower(text);
  if (lowered == "displacement" || lowered == "delta" || lowered == "depla") {
    return dyn::Quantity::Displacement;
  }
  if (lowered == "curvature" || lowered == "phi") return dyn::Quantity::Curvature;
  bind::raise_value_error(
      fmt::format("quantity must be 'displacement' or 'curvature' (got '{}')", lowered));
}

// A list of new ReportRow objects.
PyObject* row_list(std::vector<welv_analysis::ReportRow> rows) {
  // The new list has empty slots until the loop fills them. If a row cannot be made, the early
  // return drops the partly filled list through OwnedRef, and the interpreter frees a list with
  // empty slots correctly.
  bind::OwnedRef list(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row is moved into its Python object, so the vector holds emptied rows afterwards; that
    // is why the function takes it by value.
    PyObject* row = bind::wrap<PyReportRow>(PyReportRow{std::move(rows[i])});
    if (row == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to the row, so it must not be released here as
    // well.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
  }
  // Ownership passes to the caller; without the release, OwnedRef would free the list on return.
  return list.release();
}

}  // namespace

// The quantity is parsed before the history is looked at, so a wrong quantity name is the error
// reported even when the history is bad too. For the history 0, -30, 12 with a yield value of 10,
// the peak is 30 and mu is 3.
std::tuple<double, double, std::uint64_t> ductility_demand(std::vector<double> history,
                                                           double yield_value,
                                                           std::string_view quantity) {
  const dyn::Quantity q = parse_quantity(quantity);
  const dyn::DuctilityDemand d = bind::unwrap(dyn::ductility_demand(history, yield_value, q));
  return {d.mu, d.peak_abs, static_cast<std::uint64_t>(d.peak_step)};
}

// A demand above the capacity is a result, not an error: the object comes back with ok False and a
// negative margin. Only input that the library refuses raises.
PyDuctilityCheck ductility_check(std::vector<double> history, double yield_value,
                                 double mu_capacity, std::string_view quantity) {
  const dyn::Quantity q = parse_quantity(quantity);
  return PyDuctilityCheck{bind::unwrap(dyn::ductility_check(history, yield_value, mu_capacity, q))};
}

// Takes the last sample as it stands, without asking whether the motion has stopped;
// residual_displacement_settled is the variant that tests this with the velocities.
double residual_displacement(std::vector<double> history) {
  return bind::unwrap(dyn::residual_displacement(history));
}

PyResidualCheck residual_displacement_check(std::vector<double> history, double delta_ra) {
  return PyResidualCheck{bind::unwrap(dyn::residual_displacement_check(history, delta_ra))};
}

// With a largest speed of 0.5 and tol 0.02, a last speed of 0.005 gives the ratio 0.01 and is
// accepted, while 0.02 gives 0.04 and raises.
double residual_displacement_settled(std::vector<double> disp, std::vector<double> vel,
                                     double tol) {
  return bind::unwrap(dyn::residual_displacement_settled(disp, vel, tol));
}

std::string_view jra_note() { return dyn::JRA_NOTE; }

namespace {

using namespace welv::bind;

// Both ok properties go through here, so a verdict other than Pass reads as False in Python.
bool passes(welv_analysis::Verdict v) { return v == welv_analysis::Verdict::Pass; }

// ----------------------------------------------------------------------------- DuctilityCheck

constexpr auto d_mu = property<PyDuctilityCheck>(
    "mu", Access::Shared, "The ductility demand ratio `μ = δ_max/δ_y` (curvature: `φ_max/φ_y`).",
    [](const PyDuctilityCheck& c) { return c.check.mu; });

// The sign is lost here: a peak of -30 reads as 30. Use peak_step to find the signed value in the
// history.
constexpr auto d_peak_abs = property<PyDuctilityCheck>(
    "peak_abs", Access::Shared, "The peak ABSOLUTE response over the history.",
    [](const PyDuctilityCheck& c) { return c.check.peak_abs; });

constexpr auto d_peak_step = property<PyDuctilityCheck>(
    "peak_step", Access::Shared, "The (first) step index at which the absolute peak occurs.",
    [](const PyDuctilityCheck& c) { return static_cast<std::uint64_t>(c.check.peak_step); });

constexpr auto d_mu_capacity = property<PyDuctilityCheck>(
    "mu_capacity", Access::Shared,
    "The user-supplied capacity `μ_a` (required, no default).",
    [](const PyDuctilityCheck& c) { return c.check.mu_capacity; });

// A demand of 3 against a capacity of 4 leaves 1 - 3/4 = 0.25; a demand of 5 gives -0.25.
constexpr auto d_margin = property<PyDuctilityCheck>(
    "margin", Access::Shared, "The reserve margin `1 − μ/μ_a` (≥ 0 ⇒ pass).",
    [](const PyDuctilityCheck& c) { return c.check.margin; });

// Read from the stored verdict, not worked out again from the margin, so it agrees with the
// verdict that report_rows prints.
constexpr auto d_ok = property<PyDuctilityCheck>(
    "ok", Access::Shared, "`True` if the check passes (`μ ≤ μ_a`).",
    [](const PyDuctilityCheck& c) { return passes(c.check.verdict); });

// The rows are built anew from the stored check on each call, so the same check can be reported
// under several entities.
constexpr auto d_report_rows = method<PyDuctilityCheck>(
    "report_rows", Access::Shared,
    "The calculation-note rows of the check for `entity`: the demand row (with the peak and its "
    "step)\nand the capacity row citing [`jra_note`], with the verdict and margin.",
    [](const PyDuctilityCheck& c, std::string_view entity) {
      return row_list(dyn::ductility_check_rows(c.check, entity));
    },
    arg<std::string_view>("entity"));

// ------------------------------------------------------------------------------ ResidualCheck

constexpr auto r_residual = property<PyResidualCheck>(
    "residual", Access::Shared, "The residual displacement `δ_R` (signed final offset).",
    [](const PyResidualCheck& c) { return c.check.residual; });

constexpr auto r_allowable = property<PyResidualCheck>(
    "allowable", Access::Shared,
    "The user-supplied allowable `δ_Ra` (required, no default).",
    [](const PyResidualCheck& c) { return c.check.allowable; });

// The magnitude is compared, so the direction of the offset does not matter: -20 against an
// allowable of 50 gives 1 - 20/50 = 0.6.
constexpr auto r_margin = property<PyResidualCheck>(
    "margin", Access::Shared, "The reserve margin `1 − |δ_R|/δ_Ra` (≥ 0 ⇒ pass).",
    [](const PyResidualCheck& c) { return c.check.margin; });

constexpr auto r_ok = property<PyResidualCheck>(
    "ok", Access::Shared, "`True` if the check passes (`|δ_R| ≤ δ_Ra`).",
    [](const PyResidualCheck& c) { return passes(c.check.verdict); });

// The check stores bare numbers, so the caller has to name the unit they are in.
constexpr auto r_report_rows = method<PyResidualCheck>(
    "report_rows", Access::Shared,
    "The calculation-note rows of the check for `entity`, values in `unit`: the residual row "
    "and the\nallowable row citing [`jra_note`], with the verdict and margin.",
    [](const PyResidualCheck& c, std::string_view entity, std::string_view unit) {
      return row_list(dyn::residual_check_rows(c.check, entity, unit));
    },
    arg<std::string_view>("entity"), arg<std::string_view>("unit"));

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyDuctilityCheck>() {
  // The tables are static because the type's descriptors keep pointing into them for as long as
  // the class lives. The null entry ends the table and must stay last.
  static PyMethodDef methods[] = {
      method_def<welv::d_report_rows>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // A property defined above is visible in Python only once it is listed here, before the empty
  // entry that ends the table.
  static PyGetSetDef getset[] = {
      getter_def<welv::d_mu>(),          getter_def<welv::d_peak_abs>(),
      getter_def<welv::d_peak_step>(),   getter_def<welv::d_mu_capacity>(),
      getter_def<welv::d_margin>(),      getter_def<welv::d_ok>(),
      {},
  };
  // The class is made on the first call and the same pointer is returned from then on, so all
  // instances share one type. A null result is not remembered: the next call tries again. The
  // plain test relies on callers holding the interpreter lock.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyDuctilityCheck>(
        "A completed ductility check `μ ≤ μ_a` (`welv.DuctilityCheck`), made by "
        "`ductility_check`.",
        nullptr, methods, getset);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PyResidualCheck>() {
  // Static for the same reason as the tables of DuctilityCheck: the class refers to them after
  // this function has returned.
  static PyMethodDef methods[] = {
      method_def<welv::r_report_rows>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::r_residual>(), getter_def<welv::r_allowable>(),
      getter_def<welv::r_margin>(),   getter_def<welv::r_ok>(),
      {},
  };
  // Made once and then reused, as for DuctilityCheck.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyResidualCheck>(
        "A completed residual-displacement check `|δ_R| ≤ δ_Ra` (`welv.ResidualCheck`), made "
        "by\n`residual_displacement_check`.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
