// The bodies of the cable functions declared in cable_functions.hpp. Kernel
// errors are raised with their own text; stage 1 names itself in front.
#include "py/cable_functions.hpp"

#include <utility>

#include "analysis/form_finding/uelm.hpp"
#include "cable/control.hpp"
#include "cable/surrogate.hpp"
#include "py/errors.hpp"

namespace welv {

namespace {

// One set of options for the catenary solve, tension control and stage 1, so the three work to the
// same tolerances; k_comb takes none.
constexpr welv_cable::CatenaryOptions kOptions{};

}  // namespace

PyCableEndForces cable_catenary(double dx, double dz, double l0, double ea, double w) {
  return PyCableEndForces{
      bind::unwrap(welv_cable::solve_catenary(kOptions, dx, dz, l0, ea, w))};
}

PyObject* cable_tension_control(double dx, double dz, double ea, double w,
                                std::optional<double> h, std::optional<double> t1,
                                std::optional<double> t2) {
  using Kind = welv_cable::TensionTarget::Kind;
  const int given = int(h.has_value()) + int(t1.has_value()) + int(t2.has_value());
  // No target gives a count of 0 and two targets give 2; both are rejected here. The code below
  // relies on this call not returning.
  if (given != 1) bind::raise_value_error("give exactly one tension target: h=, t1= or t2=");
  // T2 is the starting case, with value_or covering an empty t2; the next lines replace it when h
  // or t1 was given. With h = 500 the target starts as (T2, 0) and becomes (H, 500).
  welv_cable::TensionTarget target{Kind::T2, t2.value_or(0.0)};
  if (h) target = {Kind::H, *h};
  if (t1) target = {Kind::T1, *t1};
  auto [l0, forces] = bind::unwrap(
      welv_cable::solve_tension_control(target, kOptions, dx, dz, ea, w));
  bind::OwnedRef length(PyFloat_FromDouble(l0));
  bind::OwnedRef object(bind::wrap(PyCableEndForces{forces}));
  if (!length || !object) bind::raise_python_error();
  // PyTuple_Pack takes its own references, so the two owned ones can be released on return while
  // the tuple keeps both objects alive.
  PyObject* pair = PyTuple_Pack(2, length.get(), object.get());
  if (pair == nullptr) bind::raise_python_error();
  return pair;
}

std::tuple<double, double, std::optional<std::string>> cable_k_comb(double ea, double lc,
                                                                    double w, double h) {
  auto s = bind::unwrap(welv_cable::k_comb(ea, lc, w, h));
  std::optional<std::string> note;
  // The text is moved out of the result; without a note the optional stays empty.
  if (s.note) note = std::move(s.note->text);
  return {s.k_comb, s.chi, std::move(note)};
}

std::tuple<double, std::vector<double>, std::vector<double>> uelm_stage1(
    double x_left, double z_left, double x_right, double z_right, std::vector<double> hanger_x,
    std::vector<double> hanger_load, std::size_t sag_node, double sag, double ea, double w) {
  using namespace welv_analysis::form_finding;
  // The hanger vectors arrived by value and are moved into the span, so the parameters must not be
  // read after this point.
  const UelmSpan span{x_left, z_left, x_right, z_right, std::move(hanger_x),
                      std::move(hanger_load), sag_node, sag, ea, w};
  auto s = bind::unwrap(stage1_with(span, std::nullopt, kOptions), "UELM stage 1 failed: ");
  return {s.h, std::move(s.node_z), std::move(s.segment_l0)};
}

}  // namespace welv
