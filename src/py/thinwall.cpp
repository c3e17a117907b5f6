// ThinWallSection, ThinWallProperties and thinwall_resal. The builder appends and checks nothing
// beyond its argument conversions; `compute` checks the whole graph and computes afresh.
#include "py/thinwall.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "py/errors.hpp"
#include "thinwall/resal.hpp"

namespace welv {

namespace thinwall_err {

// It never returns, and callers count on that: they dereference their result straight after `if
// (!r) raise(...)`.
void raise(const welv_thinwall::ThinWallError& e) {
  bind::raise_value_error(welv_thinwall::to_string(e));
}

}  // namespace thinwall_err

namespace {

using namespace welv::bind;
using Pair = std::pair<double, double>;
using CellArg = std::vector<std::tuple<std::uint64_t, std::int8_t>>;

// A new builder holds an empty graph. Nodes, branches and cells each have their own numbering from
// 0 in order of addition, and nothing here removes an entry, so an index once returned stays
// valid.
constexpr auto section_new = constructor<PyThinWallSection>(
    "A thin-wall section builder: add mid-line nodes, thin-wall branches and closed cells, then\n"
    "`compute` the section properties (area, principal inertias, St-Venant J "
    "via\nopen strip-sum / Bredt / multi-cell, Vlasov shear centre + warping, reduced shear "
    "sections).\n\nCoordinates are the bar's local `(y, z)` section plane. Cells are oriented "
    "CCW loops of\n`(branch_index, sign)` pairs (`sign = +1` => traverse the branch `a->b`).",
    [] { return PyThinWallSection{}; });

constexpr auto add_node = method<PyThinWallSection>(
    "add_node", Access::Exclusive, "Add a mid-line node at `(y, z)`; returns its index.",
    [](PyThinWallSection& s, double y, double z) -> std::uint64_t {
      s.graph.nodes.emplace_back(y, z);
      // The size is read after the append, so the first node gets index 0.
      return s.graph.nodes.size() - 1;
    },
    arg<double>("y"), arg<double>("z"));

constexpr auto add_branch = method<PyThinWallSection>(
    "add_branch", Access::Exclusive,
    "Add a thin-wall branch between node indices `a` and `b` with thickness `t`; returns its\n"
    "index.",
    [](PyThinWallSection& s, std::uint64_t a, std::uint64_t b, double t) -> std::uint64_t {
      // The node indices are stored without a look at the node list, so a branch may be added
      // before its nodes. An index that still points nowhere is found by `compute`.
      s.graph.branches.push_back({a, b, t});
      return s.graph.branches.size() - 1;
    },
    arg<std::uint64_t>("a"), arg<std::uint64_t>("b"), arg<double>("t"));

// The whole list is converted before the body runs, so a bad item leaves the graph unchanged.
constexpr auto add_cell = method<PyThinWallSection>(
    "add_cell", Access::Exclusive,
    "Add a closed cell as an ordered CCW loop of `(branch_index, sign)` edges; returns its\n"
    "index. `sign` must be `+1` or `-1`.",
    [](PyThinWallSection& s, CellArg edges) -> std::uint64_t {
      // The sign tells which way the loop runs along a branch stored as `a->b`. For a square of
      // nodes (0,0), (1,0), (1,1), (0,1) with branches 0-1, 1-2, 2-3 and 0-3, the last one is
      // walked backwards, so the counter-clockwise cell is (0,+1), (1,+1), (2,+1), (3,−1).
      std::vector<welv_thinwall::CellEntry> cell;
      cell.reserve(edges.size());
      for (const auto& [k, sign] : edges) cell.push_back({k, sign});
      // The cell joins the graph once it is complete, so a failure while it is being filled leaves
      // no partial cell behind.
      s.graph.cells.push_back(std::move(cell));
      return s.graph.cells.size() - 1;
    },
    arg<CellArg>("edges"));

// The graph is read and not changed, hence shared access. The result is a separate object: nodes
// or walls added later do not alter it, and a new call is needed to see them.
constexpr auto compute = method<PyThinWallSection>(
    "compute", Access::Shared,
    "Compute the section properties. Raises ValueError on a malformed graph (dangling index,\n"
    "non-positive thickness, zero-length branch, a wall thicker than the whole section is wide\n"
    "or tall (a thickness in mm beside coordinates in m), non-closing/wrong-orientation cell,\n"
    "...). A wall may be thicker than it is long: a tube split into many walls.",
    [](const PyThinWallSection& s) {
      auto r = s.graph.properties();
      // Past this line the result holds a value, because the raise does not return.
      if (!r) thinwall_err::raise(r.error());
      PyThinWallProps out{std::move(*r)};
      // Extreme fibres over every node, referenced by a wall or not, never below 0.
      const auto [yc, zc] = out.props.centroid;
      // Nodes and centroid are both in the input frame, so the differences do not depend on where
      // its origin lies. Each distance starts at 0 and keeps the largest value met: nodes at y = 0
      // and y = 2 with the centroid at y = 0.5 give vy = 1.5 and wy = 0.5.
      for (const auto& [y, z] : s.graph.nodes) {
        out.vy = std::max(out.vy, y - yc);
        out.wy = std::max(out.wy, yc - y);
        out.vz = std::max(out.vz, z - zc);
        out.wz = std::max(out.wz, zc - z);
      }
      return out;
    });

// One getter for the plain fields: the pointer to member is a template argument, so each property
// gets its own function without captures. It returns a copy of the field, whatever its type.
template <auto Field>
constexpr auto field_of = [](const PyThinWallProps& p) { return p.props.*Field; };

using welv_thinwall::ThinWallProps;

constexpr auto area = property<PyThinWallProps>(
    "area", Access::Shared, "Cross-sectional area `A` (`sx` of `Model.add_section`).", field_of<&ThinWallProps::area>);
constexpr auto centroid = property<PyThinWallProps>(
    "centroid", Access::Shared, "Centroid `(y_c, z_c)` in the input frame.",
    field_of<&ThinWallProps::centroid>);
// The axis named is the one bent about, so the distance squared is along the other. An upright
// plate 1 high along z and 0.01 thick has iy = 0.01·1³/12 ≈ 8.3e-4 and a much smaller iz.
constexpr auto iy = property<PyThinWallProps>(
    "iy", Access::Shared, "Bending inertia about local y `I_yy = integral z^2 dA`.",
    field_of<&ThinWallProps::iy>);
constexpr auto iz = property<PyThinWallProps>(
    "iz", Access::Shared, "Bending inertia about local z `I_zz = integral y^2 dA`.",
    field_of<&ThinWallProps::iz>);
// A value other than 0 means that y and z are not principal axes. `to_props` does not carry it, so
// a caller who passes that tuple on has to look at this property or `principal` separately.
constexpr auto iyz = property<PyThinWallProps>("iyz", Access::Shared, "Product of inertia `I_yz`.",
                                               field_of<&ThinWallProps::iyz>);
constexpr auto j = property<PyThinWallProps>(
    "j", Access::Shared, "St-Venant torsion constant `J` (`ix` of `Model.add_section`).", field_of<&ThinWallProps::j>);
constexpr auto principal = property<PyThinWallProps>(
    "principal", Access::Shared,
    "Principal-axis angle (rad) and the two principal inertias `(angle, I1, I2)`.",
    field_of<&ThinWallProps::principal>);
// This is an offset, while `centroid` is a position. With the centroid at (0.2, 0.5) and an offset
// of (−0.3, 0), the shear centre stands at (−0.1, 0.5) in the input frame.
constexpr auto shear_centre = property<PyThinWallProps>(
    "shear_centre", Access::Shared,
    "Shear-centre offset from the centroid `(y_sc, z_sc)`.",
    field_of<&ThinWallProps::shear_centre>);
constexpr auto warping_constant = property<PyThinWallProps>(
    "warping_constant", Access::Shared,
    "Warping constant `I_w` (kept as a by-product; the 12-DOF element omits warping).",
    field_of<&ThinWallProps::warping_constant>);
// An empty optional reaches Python as None. It is not the same as 0, so test for None before doing
// arithmetic with it.
constexpr auto a_sy = property<PyThinWallProps>(
    "a_sy", Access::Shared,
    "Reduced shear section for shear along y `A_sy` (`None` => shear ignored in that plane).",
    field_of<&ThinWallProps::a_sy>);
constexpr auto a_sz = property<PyThinWallProps>(
    "a_sz", Access::Shared,
    "Reduced shear section for shear along z `A_sz` (`None` => shear ignored in that plane).",
    field_of<&ThinWallProps::a_sz>);
// `to_props` repeats these four values in the same order at its end; the two must stay in step.
constexpr auto extreme_fibres = property<PyThinWallProps>(
    "extreme_fibres", Access::Shared,
    "Distances from the centroid to the farthest mid-line nodes `(vy, wy, vz, wz)`, each >= 0:\n"
    "`vy` on the +y side, `wy` on the -y side, `vz` on +z, `wz` on -z. They are the walls'\n"
    "mid-lines, not their outer faces, so not yet the extreme fibres of the normal stresses: a\n"
    "wall that runs across the direction (a flange for `vz`, `wz`; a web for `vy`, `wy`) has its\n"
    "outer face half its thickness `t` farther, so add `t/2` there (`t/2 * cos(a)` for a wall\n"
    "inclined at `a` to that flange), while at the free end of a wall that runs along the\n"
    "direction the mid-line's end is the face. A T whose 0.2 thick flange has its mid-line 0.6\n"
    "above the centroid has its top face at 0.7: a top stress read at 0.6 is 14 % low.",
    [](const PyThinWallProps& p) { return std::tuple{p.vy, p.wy, p.vz, p.wz}; });

using Props11 = std::tuple<double, std::optional<double>, std::optional<double>, double, double,
                           double, double, double, double, double, double>;

constexpr auto to_props = method<PyThinWallProps>(
    "to_props", Access::Shared,
    "The section tuple `(sx, sy, sz, ix, iy, iz, ipol, vy, wy, vz, wz)` in the exact\n"
    "argument order of `Model.add_section` — splat it straight in. `sy`/`sz` are `None` when\n"
    "shear is ignored in that plane. The torsion-centre eccentricities are the\n"
    "`shear_centre` property. `vy`, `wy`, `vz`, `wz` are `extreme_fibres`, the mid-line\n"
    "distances: add half a flange's thickness to reach its outer face before a stress check.",
    [](const PyThinWallProps& p) {
      const ThinWallProps& t = p.props;
      // The order is the whole contract here: nearly all the entries are doubles, so two swapped
      // ones would still compile. The seventh entry is the polar inertia iy + iz (3 and 1 give 4)
      // and is distinct from the torsion constant `j` in the fourth.
      return Props11{t.area, t.a_sy, t.a_sz, t.j,    t.iy, t.iz,
                     t.iy + t.iz, p.vy, p.wy, p.vz, p.wz};
    });

}  // namespace

// For example, v_applied = 1000 with one flange of area 0.02, slope 0.1 and stress 50000 gives
// delta_v = 0.02·0.1·50000 = 100, v_web = 900 and factor = 0.1. A flange in compression has a
// negative stress and, on the same slope, adds to the web's shear instead.
std::tuple<double, double, std::optional<double>> thinwall_resal(
    double v_applied, std::vector<ResalFlange> flanges) {
  std::vector<welv_thinwall::ResalFlange> f;
  f.reserve(flanges.size());
  // Tuple entries go into the engine's struct by position: area, slope, stress.
  for (const auto& [a, tan_alpha, sigma] : flanges) f.push_back({a, tan_alpha, sigma});
  auto r = welv_thinwall::resal(v_applied, f);
  if (!r) thinwall_err::raise(r.error());
  // The factor stays an optional, so a zero applied shear reaches Python as None and not as a
  // division by zero.
  return {r->delta_v, r->v_web, r->factor};
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyThinWallSection>() {
  // The table outlives the call because the type refers to it; the null entry ends it.
  static PyMethodDef methods[] = {
      method_def<welv::add_node>(), method_def<welv::add_branch>(),
      method_def<welv::add_cell>(), method_def<welv::compute>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyThinWallSection>(doc_of<welv::section_new>(),
                                               new_slot<welv::section_new>(), methods);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PyThinWallProps>() {
  // Methods and properties go in separate tables, each static and each closed by an empty entry. A
  // new property has to be listed in the second one to be visible from Python.
  static PyMethodDef methods[] = {
      method_def<welv::to_props>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::area>(),         getter_def<welv::centroid>(),
      getter_def<welv::iy>(),           getter_def<welv::iz>(),
      getter_def<welv::iyz>(),          getter_def<welv::j>(),
      getter_def<welv::principal>(),    getter_def<welv::shear_centre>(),
      getter_def<welv::warping_constant>(), getter_def<welv::a_sy>(),
      getter_def<welv::a_sz>(),         getter_def<welv::extreme_fibres>(),
      {},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // A null pointer stands where the builder class passes its constructor: instances come from
    // `compute`, not from a constructor of their own.
    type = make_class<welv::PyThinWallProps>(
        "Computed thin-wall section properties (the result of `ThinWallSection.compute`).\n\n"
        "Exposes the full property set; `to_props()` returns the `(sx, sy, sz, ix, iy, iz, ...)`\n"
        "tuple in the exact argument order of `Model.add_section`.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
