// Model.load_case and the LoadCase handle. A load method holds shared access
// to its handle for the whole call and exclusive access to the model only for
// the append, after every argument is converted, so a failed call leaves the
// case as it was.
#include <optional>
#include <string>
#include <utility>

#include "py/binding.hpp"
#include "py/load_case.hpp"
#include "py/loads.hpp"
#include "py/model.hpp"

namespace welv {

namespace {

using namespace welv::bind;

// The unchecked cast holds because `load_case` below stores in `h.model` the very box it was
// called on. The returned reference lives as long as the handle, which owns a reference to that
// object.
Box<PyModel>& model_box(const PyLoadCase& h) { return *box_of<PyModel>(h.model.get()); }

// The sink that `load_body` calls once the builder has made the record. The handle can be const
// because the change lands in the model's list, not in the handle.
void append_to_case(const PyLoadCase& h, welv_model::Load load) {
  Box<PyModel>& box = model_box(h);
  auto access = borrow_exclusive(box);
  // `index` was the list's size just before the case was added, so it stays in range as long as
  // cases are only appended.
  box.value.model.load_cases.at(h.index).loads.push_back(std::move(load));
}

// Ties one record builder to the sink. For example `nodal_force(5, fz=-1000)` runs
// `mk_nodal_force(5, 0, 0, -1000, 0, 0, 0)` and passes the result to `append_to_case`. Arguments
// travel by position, so each parameter list must keep its builder's order.
template <auto Mk>
constexpr auto onto_case = load_body<Mk, &append_to_case, const PyLoadCase>;

// Works on the whole box, not just the `PyModel` in it, because the handle needs a reference to
// the Python object. Hence `Access::None`: the body takes its own access, for the append alone.
constexpr auto load_case = method<PyModel>(
    "load_case", Access::None,
    "Append a new, empty load case and return a `LoadCase` handle to attach loads to it. Cases are\n"
    "numbered 1, 2, 3, ... in creation order; names are not keys (two cases may share one).",
    [](Box<PyModel>& self, std::optional<std::string> name) -> PyLoadCase {
      // Declared outside the block so that it outlives the exclusive access and can go into the
      // handle.
      std::size_t index = 0;
      {
        // Exclusive access only while the case is appended; the handle is
        // made after it is released.
        auto access = borrow_exclusive(self);
        std::vector<welv_model::LoadCase>& cases = self.value.model.load_cases;
        // Must be read before the append, when the size equals the position the new case will
        // take. It counts from 0, apart from the user id: the first case has index 0 and id 1.
        index = cases.size();
        welv_model::LoadCase c;
        c.name = std::move(name);
        append_with_id(cases, self.value.next_case_id, std::move(c));
      }
      // `Py_NewRef` adds the reference that `OwnedRef` then owns, so the handle stays usable after
      // the caller drops its own model variable.
      return PyLoadCase{OwnedRef(Py_NewRef(reinterpret_cast<PyObject*>(&self))), index};
    },
    opt<std::string>("name"));

// Looks the id up in the model at each read, since the handle holds only a position. The id is
// returned by value, so nothing points into the list once access ends and a later append may move
// its elements.
constexpr auto case_id = property<PyLoadCase>(
    "id", Access::Shared,
    "User id of this case (referenced by reglage `(\"case\", id, ...)` unknowns,\n"
    "phasing events, ...).",
    [](const PyLoadCase& h) -> Id {
      Box<PyModel>& box = model_box(h);
      auto access = borrow_shared(box);
      return box.value.model.load_cases.at(h.index).id;
    });

constexpr auto nodal_force = method<PyLoadCase>(
    "nodal_force", Access::Shared, "Add a nodal force/moment (global frame) to this case.",
    onto_case<&mk_nodal_force>, load_params::nodal_force);

// With both flags set the load is recorded as projected, because `load_frame` tests that flag
// first.
constexpr auto bar_uniform = method<PyLoadCase>(
    "bar_uniform", Access::Shared,
    "Add a uniformly-distributed load (force per unit length) on a bar. `local` ⇒ local bar frame;\n"
    "`projected` ⇒ projected global density (resultant = density × projected length). A span load\n"
    "acts on the bar between its ends: a bar with rigid end offsets carries it over the length\n"
    "between its offset ends, not between its nodes.",
    onto_case<&mk_bar_uniform>, load_params::bar_uniform);

// Omitted components are zero at that end: `wz1=-10` alone gives a triangular load, -10 at the
// origin and 0 at the extremity.
constexpr auto bar_linear = method<PyLoadCase>(
    "bar_linear", Access::Shared,
    "Add a linearly-varying distributed load on a bar, origin `(wx1,wy1,wz1)` → extremity\n"
    "`(wx2,wy2,wz2)` (global frame unless `local`/`projected`), between the bar's ends (its nodes\n"
    "carried by their rigid offsets).",
    onto_case<&mk_bar_linear>, load_params::bar_linear);

// An omitted midspan value is zero, not the mean of the ends: `wz0=wz1=-10` without `wzm` gives a
// load that vanishes at midspan.
constexpr auto bar_parabolic = method<PyLoadCase>(
    "bar_parabolic", Access::Shared,
    "Add a parabolically-varying distributed load on a bar: origin `(wx0,wy0,wz0)` at ξ=0, midspan\n"
    "`(wxm,wym,wzm)` at ξ=0.5, extremity `(wx1,wy1,wz1)` at ξ=1 (global frame unless `local`/`projected`).\n"
    "The consistent nodal load is formed by exact Gauss quadrature; reduces to a linear/uniform load when\n"
    "the three values are collinear/equal. ξ runs from the bar's origin end to its extremity end (its\n"
    "nodes carried by their rigid offsets).",
    onto_case<&mk_bar_parabolic>, load_params::bar_parabolic);

constexpr auto bar_concentrated = method<PyLoadCase>(
    "bar_concentrated", Access::Shared,
    "Add a concentrated force on a bar at relative position `at∈[0,1]` (global frame unless `local`/\n"
    "`projected`), measured from the bar's origin end along the bar between its ends (its nodes\n"
    "carried by their rigid offsets).",
    onto_case<&mk_bar_concentrated>, load_params::bar_concentrated);

constexpr auto thermal = method<PyLoadCase>(
    "thermal", Access::Shared,
    "Add a thermal load on a bar: uniform `dt` and through-section gradients `gy=dT/dy`, `gz=dT/dz`.",
    onto_case<&mk_thermal>, load_params::thermal);

// Each component has its own default, so `self_weight(gx=1.0)` still carries `gz=-9.81`; a purely
// horizontal field needs `gz=0` as well.
constexpr auto self_weight = method<PyLoadCase>(
    "self_weight", Access::Shared,
    "Add self-weight over all bars with gravity vector `(gx, gy, gz)` (default `(0,0,-9.81)`).",
    onto_case<&mk_self_weight>, load_params::self_weight);

// Zero and omitted differ: `dz=0.0` prescribes a zero displacement, while leaving `dz` out
// prescribes nothing in that direction.
constexpr auto support_disp = method<PyLoadCase>(
    "support_disp", Access::Shared,
    "Add an imposed support displacement (settlement) at a node; `None`/omit ⇒ DOF not prescribed.",
    onto_case<&mk_support_disp>, load_params::support_disp);

constexpr auto imposed_strain = method<PyLoadCase>(
    "imposed_strain", Access::Shared,
    "Add a uniform imposed strain (DEFOR UNI) on a bar: axial `eps_x`, twist `kappa_x`, curvatures\n"
    "`kappa_y`/`kappa_z` (local frame, per unit length).",
    onto_case<&mk_imposed_strain>, load_params::imposed_strain);

// Nothing has a default here. As positions are relative, the segment `[0.25, 0.75]` on an 8 m bar
// runs from 2 m to 6 m.
constexpr auto imposed_strain_linear = method<PyLoadCase>(
    "imposed_strain_linear", Access::Shared,
    "Add a linearly-varying imposed strain (DEFOR LIN) on a bar over the relative segment `[x1,x2]`,\n"
    "from generalized strain `e1=[εx,κx,κy,κz]` to `e2` (local frame).",
    onto_case<&mk_imposed_strain_linear>, load_params::imposed_strain_linear);

// For example a `kappa_y` of 0, 0.001 and 0.002 at the three points is linear, as the middle value
// is the mean of the ends.
constexpr auto imposed_strain_parabolic = method<PyLoadCase>(
    "imposed_strain_parabolic", Access::Shared,
    "Add a parabolically-varying imposed strain on a bar over the whole span: generalized strain\n"
    "`e0=[εx,κx,κy,κz]` at the origin (ξ=0), `emid` at midspan (ξ=0.5), `e1` at the extremity (ξ=1),\n"
    "following the Lagrange quadratic (local frame). Reduces to a linear imposed strain when\n"
    "`emid=(e0+e1)/2`. The natural carrier of a creep-curvature increment under distributed load.",
    onto_case<&mk_imposed_strain_parabolic>, load_params::imposed_strain_parabolic);

// The unit rotation jump about y is `jump=[0, 0, 1, 0]`.
constexpr auto dislocation = method<PyLoadCase>(
    "dislocation", Access::Shared,
    "Add a concentrated dislocation (DEFOR CON) at relative abscissa `at` on a bar: relative jump\n"
    "`[axial gap, twist, rotation about y, rotation about z]` (local frame). A unit rotation jump is the\n"
    "Müller–Breslau generator of the bending-moment influence line at that section.",
    onto_case<&mk_dislocation>, load_params::dislocation);

constexpr auto shear_dislocation = method<PyLoadCase>(
    "shear_dislocation", Access::Shared,
    "Add a transverse (shear) dislocation (DEFOR DY/DZ, REF-4) on a bar: a relative transverse slip `vy`\n"
    "(local y) / `vz` (local z) across the section at relative abscissa `at`, rotations continuous. A unit\n"
    "transverse slip is the Müller–Breslau generator of the shear-force influence line at that section.",
    onto_case<&mk_shear_dislocation>, load_params::shear_dislocation);

}  // namespace

// The table is static because the returned span only points at it. It needs no null entry at the
// end, since the span carries its length.
std::span<const PyMethodDef> model_load_case_methods() {
  static const PyMethodDef methods[] = {method_def<load_case>()};
  return methods;
}

}  // namespace welv

namespace welv::bind {

// Creates the class on the first call and returns the same type object afterwards, so that every
// handle shares one Python type.
template <>
PyTypeObject* type_object<welv::PyLoadCase>() {
  // Static because CPython keeps pointers into the method and getset tables for the life of the
  // type. Both are read up to a null entry, so new methods go above the last line.
  static PyMethodDef methods[] = {
      method_def<welv::nodal_force>(),
      method_def<welv::bar_uniform>(),
      method_def<welv::bar_linear>(),
      method_def<welv::bar_parabolic>(),
      method_def<welv::bar_concentrated>(),
      method_def<welv::thermal>(),
      method_def<welv::self_weight>(),
      method_def<welv::support_disp>(),
      method_def<welv::imposed_strain>(),
      method_def<welv::imposed_strain_linear>(),
      method_def<welv::imposed_strain_parabolic>(),
      method_def<welv::dislocation>(),
      method_def<welv::shear_dislocation>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {getter_def<welv::case_id>(), {}};
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyLoadCase>(
        "A handle to a load case (`welv.LoadCase`), used to attach loads.", nullptr, methods,
        getset);
  }
  return type;
}

}  // namespace welv::bind
