// Model: the constructor and the building methods of nodes, bars, sections,
// materials and cable elements. The builders append records and hand out ids;
// values and references are judged when an analysis validates the model, so a
// script may add records in any order.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "model/node.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/material.hpp"
#include "model/section.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/parse.hpp"

namespace welv {

namespace {

// A rigid end offset as the caller gave it (borrowed: the call's arguments outlive the body),
// converted in the body, where the id of its bar is known.
struct OffsetObject {
  // Null until the converter below fills it; `offset_of` reads it only from an optional that holds
  // a value.
  PyObject* object = nullptr;
};

}  // namespace

}  // namespace welv

namespace welv::bind {

// Any object: add_bar judges its form (offset_of).
template <>
struct Conv<welv::OffsetObject> {
  static bool from(PyObject* o, welv::OffsetObject& out) {
    // No reference is taken, so an `OffsetObject` must not be stored beyond the call. Returning
    // true for any object also means that a wrong offset gets past argument parsing and is first
    // judged in `offset_of`.
    out.object = o;
    return true;
  }
};

}  // namespace welv::bind

namespace welv {

namespace {

using namespace welv::bind;
using welv_model::Props;
using welv_model::Vec3;
using Station = std::map<std::string, double>;
using Offset = std::array<double, 3>;

// The offset `name` of bar `bar`, or nothing when not given. A value of the wrong type or length
// is refused naming the offset and the bar: a model builds its bars in loops, and "must be real
// number, not str" or "expected a sequence of length 3 (got 2)" alone does not say which of them.
std::optional<Vec3> offset_of(const std::optional<OffsetObject>& given, const char* name, Id bar) {
  // An offset left out stays absent in the bar record; it is not turned into a zero vector.
  if (!given) return std::nullopt;
  Offset v{};
  if (!Conv<Offset>::from(given->object, v)) {
    // Only these two kinds describe a badly formed value, so only they get the prefix. Another
    // exception raised while the object is read, such as a MemoryError or a KeyboardInterrupt from
    // the caller's own sequence, keeps its text. A pair given for bar 7 reads "bar 7: ecc_or must
    // be three numbers, ...: expected a sequence of length 3 (got 2)".
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError)) {
      prefix_exception_text(fmt::format(
          "bar {}: {} must be three numbers, the offset's global x, y, z: ", bar, name));
    }
    // Must not return: `v` may be partly filled at this point, and going on would give the bar a
    // wrong offset.
    raise_conversion_error(name);
  }
  return Vec3{v[0], v[1], v[2]};
}

// The axis character as the section record stores it; a non-ASCII character
// cannot be a valid axis and is kept as '?' for the validation to refuse.
char axis_char(char32_t c) { return c < 0x80 ? static_cast<char>(c) : '?'; }

// The kind is fixed once, at construction, and the builders below do not look at it: they store
// the same records for all three kinds.
constexpr auto model_new = constructor<PyModel>(
    "A structural model built incrementally from Python (`welv.Model`). `option` is its kind,\n"
    "which fixes the DOFs of every node (case ignored):\n"
    "  \"spatiale\" (the default)  a 3-D frame: dx, dy, dz, rx, ry, rz\n"
    "  \"plane\"                   a frame in the X-Y plane: dx, dy, rz\n"
    "  \"grill\"                   a grillage in the X-Y plane loaded along Z: dz, rx, ry\n"
    "A support, a load, an excitation or a result asked along a DOF the kind lacks is refused;\n"
    "a spring, a soil bed or a cap with a non-zero term along one, by the analysis that reads it.",
    [](std::string_view option) -> PyModel {
      // The comparison uses the lowered text, so "Plane" and "PLANE" are both accepted, and the
      // error message below shows the lowered form, not the caller's spelling.
      const std::string lowered = ascii_lower(option);
      PyModel m;
      if (lowered == "plane") {
        m.model.option = welv_model::AnalysisOption::Plane;
      } else if (lowered == "grill") {
        m.model.option = welv_model::AnalysisOption::Grill;
      } else if (lowered == "spatiale") {
        m.model.option = welv_model::AnalysisOption::Spatiale;
      } else {
        // An unknown word raises instead of falling back to the spatial default; a misspelt
        // "plane" would otherwise give every node six DOFs in silence.
        raise_value_error(fmt::format("unknown option '{}'", lowered));
      }
      return m;
    },
    arg<std::string_view>("option", "spatiale"));

constexpr auto add_node = method<PyModel>(
    "add_node", Access::Exclusive,
    "Add a node at the global coordinates (x, y, z) and return its id (1, 2, 3, ... in order).",
    [](PyModel& m, double x, double y, double z) -> Id {
      // The 0 is a placeholder: `append_with_id` numbers the record from the model's counter and
      // returns that number. The other builders use the same helper, each with the list and
      // counter of its kind.
      return append_with_id(m.model.nodes, m.next_node_id, welv_model::Node{0, Vec3{x, y, z}});
    },
    arg<double>("x"), arg<double>("y"), arg<double>("z"));

// The ids are stored without being looked up, so a bar may be added before its nodes, its section
// or its material.
constexpr auto add_bar = method<PyModel>(
    "add_bar", Access::Exclusive,
    "Add a bar from node `n1` (origin) to node `n2` (extremity) with a section and a material id,\n"
    "and return its id. `beta` rolls the section about the bar axis (radians); `ry_or`, `rz_or`,\n"
    "`ry_ex`, `rz_ex` release the end moments about local y and z (a released end turns on its\n"
    "own, with the bar's mass, bed and geometric stiffness as with its stiffness: a hinge drawn\n"
    "as a release answers as the same hinge drawn as a free node rotation, a bar pinned at both\n"
    "ends keeps its own vibration and buckling); `ecc_or`, `ecc_ex` are rigid end\n"
    "offsets (three global components, from the node to the bar's end). References are checked\n"
    "when an analysis runs.\n"
    "\n"
    "A plane model's nodes turn only about global Z and a grillage's only about horizontal axes:\n"
    "there a release is the one whose local axis the roll sets on those rotations, whatever its\n"
    "name (a bar in the X-Y plane: the plane's hinge is `rz_*` at `beta` = 0 and `ry_*` at\n"
    "`beta` = pi/2, the grillage's the other way round). A release about a rotation the model\n"
    "lacks, which would free nothing, or partly about one (at another roll), is refused when an\n"
    "analysis runs, naming the bar, the release and the roll, as a model file's is.\n"
    "\n"
    "A rigid end offset is a rigid link from the node to the bar's end: the bar runs between its two\n"
    "ends (each node plus its offset). Its length and local axes (with `beta`) are those of its\n"
    "ends, span loads act on it between them, positions along it (`at`, `xi`) are measured from\n"
    "its origin end, and its self weight and mass are those of that length (the links carry none).\n"
    "Its stiffness, mass and geometric stiffness act on that segment and reach the nodes through\n"
    "the links, with their lever arms; in buckling and second order a link adds the geometric\n"
    "stiffness of a rigid bar of its length under the part along it of the whole force at the\n"
    "bar's end (its axial force and its shear), so a rigid zone buckles, and sways under P-Delta,\n"
    "as a very stiff bar would, and a deck standing on links above its bearings can roll over\n"
    "as on very stiff posts. Lumped nodal masses stay on their nodes (`eccentric_point_mass`\n"
    "in `modal_analysis_full`, or density on the bars, puts a mass where the deck is). A rigid\n"
    "zone's own weight is not counted: add it as a nodal load (and a nodal mass for modes).\n"
    "Offsets that bring the two ends together, or turn the origin end past the extremity, are\n"
    "refused when an analysis runs.\n"
    "\n"
    "A bearing between a pier and a deck is not a bar: a short bar under the deck's load buckles\n"
    "over the height drawn, at a multiplier that grows with that height. Give the deck's bars\n"
    "over the pier the pier's head as their node with offsets up to the deck's centroid (and\n"
    "`ry_ex` on the pier's top bar for a bearing that lets the deck turn), or put the deck's\n"
    "node on `elastic_support` springs of the bearing's stiffness (README, \"A bearing is not a\n"
    "bar\").",
    [](PyModel& m, Id n1, Id n2, Id section, Id material, double beta, bool ry_or, bool rz_or,
       bool ry_ex, bool rz_ex, const std::optional<OffsetObject>& ecc_or,
       const std::optional<OffsetObject>& ecc_ex) -> Id {
      welv_model::Bar bar;
      // The offsets are converted before anything is appended, and `next_bar_id` is only read, to
      // name the bar about to be made. If either conversion throws, the model is unchanged: with
      // the counter at 7, the message speaks of bar 7 and the next successful call still returns
      // 7.
      bar.ecc_or = offset_of(ecc_or, "ecc_or", m.next_bar_id);
      // An offset moves the bar's end, not its node. Between nodes at x = 0 and x = 10, `ecc_or` =
      // (1, 0, 0) and `ecc_ex` = (-1, 0, 0) leave a bar from 1 to 9, of length 8. Both vectors are
      // global, so the roll `beta` does not turn them.
      bar.ecc_ex = offset_of(ecc_ex, "ecc_ex", m.next_bar_id);
      bar.n1 = n1;
      bar.n2 = n2;
      bar.section = section;
      bar.material = material;
      bar.beta = beta;
      // The order is origin y, origin z, extremity y, extremity z. All four are bools, so a change
      // of order here or in the record would compile and release the wrong end or axis.
      bar.releases = {ry_or, rz_or, ry_ex, rz_ex};
      // The last step, once nothing in the body is left to convert. The move hands the finished
      // record to the list, and `bar` is not used again.
      return append_with_id(m.model.bars, m.next_bar_id, std::move(bar));
    },
    arg<Id>("n1"), arg<Id>("n2"), arg<Id>("section"), arg<Id>("material"),
    arg<double>("beta", 0.0), arg<bool>("ry_or", false), arg<bool>("rz_or", false),
    arg<bool>("ry_ex", false), arg<bool>("rz_ex", false), opt<OffsetObject>("ecc_or"),
    opt<OffsetObject>("ecc_ex"));

constexpr auto add_section = method<PyModel>(
    "add_section", Access::Exclusive,
    "Add a constant section and return its id (one numbering with the varying sections).\n"
    "`sx` is the area; `sy`, `sz` the reduced shear areas for shear along local y and z (omitted\n"
    "or `None`: no shear flexibility in that plane); `ix` the torsion constant; `iy`, `iz` the\n"
    "second moments of area about local y (bending in the x-z plane) and about local z; `ipol`\n"
    "the polar moment, the rotary inertia of the twist in dynamics (omitted: `iy + iz`).\n"
    "\n"
    "`vy`, `wy`, `vz`, `wz` are the distances from the centroid to the fibres the stress checks\n"
    "read, each >= 0: `vy` on the +y side, `wy` on the -y side, `vz` on the +z side, `wz` on the\n"
    "-z side; for the extreme fibres, those of the section's outer faces.\n"
    "`ThinWallProperties.extreme_fibres` (and `to_props()`) gives them in this order for the\n"
    "walls' mid-lines, not their faces: a flange's outer face is half its thickness farther (a T\n"
    "whose 0.2 m flange has its mid-line 0.6 m above the centroid has its top face at 0.7 m, and a\n"
    "top stress read at 0.6 m is 14 % low), so add it before giving them here. They are kept\n"
    "with the section for the script's own stress checks (a model file's `props` take them too);\n"
    "no analysis reads them. A normal stress, N/sx + My*z/iy - Mz*y/iz (tension positive), is read\n"
    "at the fibres one names: `Results.contrg_table` at points `(label, y, z)`, as\n"
    "`[(\"top\", 0, vz), (\"bottom\", 0, -wz)]` for the top and bottom of a deck, and\n"
    "`Results.generalized_stress_at` with the coefficients `[1/sx, 0, 0, 0, vz/iy, 0]` (the top)\n"
    "or `[1/sx, 0, 0, 0, -wz/iy, 0]` (the bottom).",
    [](PyModel& m, double sx, std::optional<double> sy, std::optional<double> sz, double ix,
       double iy, double iz, std::optional<double> ipol, std::optional<double> vy,
       std::optional<double> wy, std::optional<double> vz, std::optional<double> wz,
       std::optional<std::string> name) -> Id {
      Props p;
      // The area and the three inertias are plain numbers with default 0, so a section given
      // without them is accepted at this point and carries zeros.
      p.sx = sx;
      // Kept as optionals because absent and zero differ: no value means that shear in that plane
      // adds no flexibility, whereas 0.0 is passed on as a given area.
      p.sy = sy;
      p.sz = sz;
      p.ix = ix;
      p.iy = iy;
      p.iz = iz;
      // Left unset when omitted, so that whoever reads the record can apply the default `iy + iz`:
      // iy = 0.3 and iz = 0.5 stand for a polar moment of 0.8. Filling it in here would hide that
      // the caller gave none.
      p.ipol = ipol;
      // Distances, not coordinates, so the `w` ones take a minus sign in the stress formula. With
      // N = -2, sx = 2, My = 3, iy = 0.5, vz = 0.4 and wz = 0.6, the top reads -1 + 2.4 = 1.4 and
      // the bottom -1 - 3.6 = -4.6.
      p.vy = vy;
      p.wy = wy;
      p.vz = vz;
      p.wz = wz;
      // The three section builders append to the same list and draw on the same counter. A section
      // id is therefore unique across constant, linear and parabolic sections, and a bar needs no
      // note of which kind it refers to.
      return append_with_id(m.model.sections, m.next_section_id,
                            welv_model::Section{0, std::move(name), welv_model::ConstantSection{p}});
    },
    arg<double>("sx", 0.0), opt<double>("sy"), opt<double>("sz"), arg<double>("ix", 0.0),
    arg<double>("iy", 0.0), arg<double>("iz", 0.0), opt<double>("ipol"), opt<double>("vy"),
    opt<double>("wy"), opt<double>("vz"), opt<double>("wz"), opt<std::string>("name"));

// Because unknown keys are ignored, a misspelt or capitalised key such as "IY" raises no error
// here and its value is lost. The fibre distances of `add_section` are not among the keys either.
constexpr auto add_section_var_lin = method<PyModel>(
    "add_section_var_lin", Access::Exclusive,
    "Add a linearly varying section and return its id: the properties at the origin and at the\n"
    "extremity as dictionaries (keys `sx`, `sy`, `sz`, `ix`, `iy`, `iz`, `ipol`; other keys are\n"
    "ignored); `axis` ('y' or 'z') is the local direction of the varying height.",
    [](PyModel& m, const Station& origin, const Station& extremity, char32_t axis,
       std::optional<std::string> name) -> Id {
      // The axis is only narrowed to one byte, not checked: 'x' is stored as it stands and a
      // non-ASCII letter as '?', both left for the validation.
      welv_model::VarLinSection kind{props_from_map(origin), props_from_map(extremity),
                                     axis_char(axis)};
      return append_with_id(m.model.sections, m.next_section_id,
                            welv_model::Section{0, std::move(name), kind});
    },
    arg<Station>("origin"), arg<Station>("extremity"), arg<char32_t>("axis"),
    opt<std::string>("name"));

constexpr auto add_section_var_para = method<PyModel>(
    "add_section_var_para", Access::Exclusive,
    "Add a parabolically varying section through its properties at the origin, at mid-length and\n"
    "at the extremity (dictionaries as for `add_section_var_lin`) and return its id.",
    [](PyModel& m, const Station& origin, const Station& mid, const Station& extremity,
       std::optional<std::string> name) -> Id {
      // The order is origin, middle, extremity. The three have the same type, so exchanging two of
      // them would compile and give a different profile.
      welv_model::VarParaSection kind{props_from_map(origin), props_from_map(mid),
                                      props_from_map(extremity)};
      return append_with_id(m.model.sections, m.next_section_id,
                            welv_model::Section{0, std::move(name), kind});
    },
    arg<Station>("origin"), arg<Station>("mid"), arg<Station>("extremity"),
    opt<std::string>("name"));

// Python sees the modulus as the keyword `E`, in capitals, while the other keywords are lower
// case; scripts that name it depend on that spelling.
constexpr auto add_material = method<PyModel>(
    "add_material", Access::Exclusive,
    "Add a material and return its id: Young's modulus `E`, Poisson ratio `nu`, mass density `rho`,\n"
    "`g_dyn` (the gravity that turns weights into masses) and thermal expansion coefficient\n"
    "`alpha_temp`.",
    [](PyModel& m, double e, double nu, std::optional<double> rho, double g_dyn,
       std::optional<double> alpha_temp, std::optional<std::string> name) -> Id {
      // Filled member by member, so the id keeps its initial value until `append_with_id` assigns
      // one.
      welv_model::Material mat;
      mat.name = std::move(name);
      mat.e = e;
      mat.nu = nu;
      // Density and expansion coefficient stay absent when not given, which keeps "no density"
      // apart from a density of zero.
      mat.rho = rho;
      // Divides weights to obtain masses: a weight of 98.1 counts as a mass of 10 at the default
      // 9.81. It has to be in the same units as the model's lengths and forces.
      mat.g_dyn = g_dyn;
      mat.alpha_temp = alpha_temp;
      return append_with_id(m.model.materials, m.next_material_id, std::move(mat));
    },
    arg<double>("E"), arg<double>("nu", 0.2), opt<double>("rho"), arg<double>("g_dyn", 9.81),
    opt<double>("alpha_temp"), opt<std::string>("name"));

constexpr auto add_cable_element = method<PyModel>(
    "add_cable_element", Access::Exclusive,
    "Add an elastic catenary cable between nodes `n1` and `n2` and return its id (cables are\n"
    "numbered apart from the bars): unstressed length `l0`, axial rigidity `ea` and weight per\n"
    "unstressed length `w`, acting along -z.",
    [](PyModel& m, Id n1, Id n2, double l0, double ea, double w) -> Id {
      // Cables have their own list and counter, so a cable and a bar can carry the same number and
      // an id means nothing without its kind. The last three values are all doubles and must stay
      // in the order `l0`, `ea`, `w`. The weight goes with the unstressed length: w = 2 over l0 =
      // 50 is 100 in total, however far the cable stretches.
      return append_with_id(m.model.cable_elements, m.next_cable_id,
                            welv_model::CableElement{0, n1, n2, l0, ea, w});
    },
    arg<Id>("n1"), arg<Id>("n2"), arg<double>("l0"), arg<double>("ea"), arg<double>("w", 0.0));

}  // namespace

// The definitions above have internal linkage, so this function and the two after it are how the
// rest of the binding reaches them. The class text is taken from `model_new`, which keeps it next
// to the constructor it describes.
const char* model_class_doc() { return doc_of<model_new>(); }

// The slot is generated from the same `model_new`, so its parsing of `option` and the documented
// default cannot drift apart.
newfunc model_new_slot() { return new_slot<model_new>(); }

std::span<const PyMethodDef> model_building_methods() {
  // A builder is visible from Python only if it is listed here; defining its constant is not
  // enough. The array is static because the span returned below does not own it, and it has no
  // null entry at its end, so whoever builds the class's table must add one.
  static const PyMethodDef methods[] = {
      method_def<add_node>(),         method_def<add_bar>(),
      method_def<add_section>(),      method_def<add_section_var_lin>(),
      method_def<add_section_var_para>(), method_def<add_material>(),
      method_def<add_cable_element>(),
  };
  return methods;
}

}  // namespace welv
