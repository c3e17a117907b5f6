// A test-only extension built beside the module from the binding layer's own
// sources. It declares a few functions and classes on the layer so that every
// conversion, access and failure rule can be exercised (including the ones the
// module's present methods do not use yet), and it reads back the records that
// the Model, LoadCase and PhaseLoads methods write. Its Model, LoadCase and
// PhaseLoads are the module's own classes.
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "analysis/static/static_pipeline.hpp"
#include "common/accuracy_notes.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/hereditary.hpp"
#include "model/material.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/soil_limits.hpp"
#include "model/support.hpp"
#include "py/binding.hpp"
#include "py/blas_library.hpp"
#include "py/concrete.hpp"
#include "py/load_case.hpp"
#include "py/model.hpp"
#include "py/parse.hpp"
#include "py/phasage.hpp"
#include "py/phase_loads.hpp"
#include "py/results.hpp"
#include "py/timeline.hpp"
#include "solver/blas_use.hpp"
#include "solver/cholesky.hpp"
#include "solver/solve_error.hpp"

namespace probe {

using namespace welv::bind;
using welv::Id;

// A class with a constructor, exclusive and shared methods.
struct PyCounter {
  // Insertion order is kept, and the length of this list is what `__len__`, `__str__` and the
  // handles report.
  std::vector<double> values;
};

// A class without a constructor, made by a method; one read-only property.
struct PyHandle {
  // A copy of the counter's length at the time `handle` was called; later pushes on the counter do
  // not change it.
  std::size_t size = 0;
};

// A class whose constructor takes no parameter.
struct PyEmpty {};

}  // namespace probe

namespace welv::bind {
// The traits and the `type_object` declarations stand ahead of the bindings because an explicit
// specialisation has to be declared before the first use that would instantiate the primary
// template. The definitions come at the end, since their tables name the bindings declared in
// between.
template <>
struct ClassTraits<probe::PyEmpty> {
  // `add_type` also uses this text as the attribute name under which the class appears in the
  // module.
  static constexpr const char* name = "Empty";
};
template <>
PyTypeObject* type_object<probe::PyEmpty>();
template <>
struct ClassTraits<probe::PyCounter> {
  static constexpr const char* name = "Counter";
};
template <>
struct ClassTraits<probe::PyHandle> {
  static constexpr const char* name = "Handle";
};
template <>
PyTypeObject* type_object<probe::PyCounter>();
template <>
PyTypeObject* type_object<probe::PyHandle>();
}  // namespace welv::bind

namespace probe {

// The binding objects are namespace-scope constants because they are passed by reference as
// template arguments (`new_slot<probe::empty_new>()`), which needs an object with static storage.
constexpr auto empty_new =
    constructor<PyEmpty>("Nothing inside.", [] { return PyEmpty{}; });

// The converted list is taken by value and moved into the counter, so it is not copied a second
// time.
constexpr auto counter_new = constructor<PyCounter>(
    "A list of numbers.", [](std::vector<double> start) { return PyCounter{std::move(start)}; },
    arg<std::vector<double>>("start"));

// Exclusive access is needed because `push_back` may reallocate the vector, which would invalidate
// the iterators of a reader looping over it in `total` or `total_with`.
constexpr auto counter_push = method<PyCounter>(
    "push", Access::Exclusive, "Append a number.",
    [](PyCounter& c, double v) { c.values.push_back(v); }, arg<double>("value"));

// An empty counter gives 0.0, the starting value of the sum.
constexpr auto counter_total = method<PyCounter>(
    "total", Access::Shared, "Sum of the numbers.", [](const PyCounter& c) {
      double s = 0.0;
      for (double v : c.values) s += v;
      return s;
    });

// Needs access to two objects: the receiver through the method's own access mode and `other`
// through the `Shared` argument. With [1, 2] here and [3] in `other` the result is 6.
constexpr auto counter_total_with = method<PyCounter>(
    "total_with", Access::Shared, "Sum of both counters' numbers.",
    [](const PyCounter& c, const Shared<PyCounter>& other) {
      double s = 0.0;
      for (double v : c.values) s += v;
      for (double v : other->values) s += v;
      return s;
    },
    arg<Shared<PyCounter>>("other"));

// The lambda's deduced return type is a value, so the vector is copied and a later push does not
// alter a list already returned.
constexpr auto counter_values = method<PyCounter>(
    "values", Access::Shared, "The numbers.", [](const PyCounter& c) { return c.values; });

// Takes access in its body, after converting its argument.
constexpr auto counter_push_late = method<PyCounter>(
    "push_late", Access::None, "Append a number, taking access after the conversion.",
    [](Box<PyCounter>& b, double v) {
      // The result has to stay a named local: it then lives to the end of the body and covers the
      // `push_back`. As a discarded temporary it would be destroyed at the end of this statement,
      // before the append.
      auto access = borrow_exclusive(b);
      b.value.values.push_back(v);
    },
    arg<double>("value"));

// Not in the method table of the type: `type_object<probe::PyCounter>` installs it through
// `str_slot`. A counter of three numbers gives "Counter of 3".
constexpr auto counter_str = method<PyCounter>(
    "__str__", Access::Shared, "", [](const PyCounter& c) {
      return "Counter of " + std::to_string(c.values.size());
    });

// Installed through `length_slot` for the same reason as `__str__`: `len()` goes through a type
// slot rather than through the method table.
constexpr auto counter_len = method<PyCounter>(
    "__len__", Access::Shared, "", [](const PyCounter& c) { return c.values.size(); });

// `PyHandle` is registered without a constructor slot, so calling this method is how Python code
// obtains one.
constexpr auto counter_handle = method<PyCounter>(
    "handle", Access::Shared, "A new handle object.",
    [](const PyCounter& c) { return PyHandle{c.values.size()}; });

// Needs no existing counter. Without an argument it makes one zero, and `make(0)` makes an empty
// counter.
constexpr auto counter_make = static_method<PyCounter>(
    "make", "A counter of n zeros.",
    [](std::uint64_t n) { return PyCounter{std::vector<double>(n, 0.0)}; },
    arg<std::uint64_t>("n", 1));

constexpr auto handle_size = property<PyHandle>(
    "size", Access::Shared, "Number of values when the handle was made.",
    [](const PyHandle& h) { return h.size; });

// Round trips: each function returns what its converter made.
constexpr auto f_floats = function(
    "floats", "list of floats", [](std::vector<double> v) { return v; },
    arg<std::vector<double>>("values"));
// Each column goes through the converter of its own type, so a row mixes three doubles with an
// unsigned 64-bit integer inside a list of any length.
constexpr auto f_rows = function(
    "rows", "list of (float, float, float, unsigned) tuples",
    [](std::vector<std::tuple<double, double, double, std::uint64_t>> v) { return v; },
    arg<std::vector<std::tuple<double, double, double, std::uint64_t>>>("rows"));
// The length is part of the C++ type, unlike for `floats`, so an input of two or four numbers has
// no valid representation here.
constexpr auto f_triple = function(
    "triple", "sequence of exactly 3 floats", [](std::array<double, 3> v) { return v; },
    arg<std::array<double, 3>>("v"));
// Absence is kept per position: an empty optional stays distinct from 0.0 in the value returned.
constexpr auto f_opt6 = function(
    "opt6", "sequence of 6 optional floats",
    [](std::array<std::optional<double>, 6> v) { return v; },
    arg<std::array<std::optional<double>, 6>>("v"));
// The outer list may have any length, while each inner sequence is fixed at five by its array
// type.
constexpr auto f_zones = function(
    "zones", "list of sequences of 5 floats",
    [](std::vector<std::array<double, 5>> v) { return v; },
    arg<std::vector<std::array<double, 5>>>("zones"));
constexpr auto f_mapping = function(
    "mapping", "dict of str to float, returned as sorted pairs",
    [](std::map<std::string, double> m) {
      // `std::map` iterates in ascending key order, so the result does not depend on the insertion
      // order of the dict: {"b": 2, "a": 1} gives [("a", 1), ("b", 2)].
      return std::vector<std::pair<std::string, double>>(m.begin(), m.end());
    },
    arg<std::map<std::string, double>>("m"));
// Every parameter has a default, so a call without arguments returns (-1, 5, 0, true, 1e-7, "dz",
// 'y'). The `arg` entries are matched to the lambda's parameters by position, so both lists must
// keep the same order and types.
constexpr auto f_scalars = function(
    "scalars", "one of each scalar",
    [](std::int64_t i, std::uint64_t u, std::uint8_t b, bool flag, double x, std::string s,
       char32_t c) { return std::tuple(i, u, b, flag, x, s, c); },
    arg<std::int64_t>("i", -1), arg<std::uint64_t>("u", 5), arg<std::uint8_t>("b", 0),
    arg<bool>("flag", true), arg<double>("x", 1e-7), arg<std::string>("s", "dz"),
    arg<char32_t>("c", U'y'));
// `hi` is infinity when left out, a value with no Python literal, hence the ellipsis as its
// displayed text. `x` left out arrives as an empty optional, not as 0.
constexpr auto f_maybe = function(
    "maybe", "an optional float and a default shown as an ellipsis",
    [](std::optional<double> x, double hi) { return std::tuple(x, hi); }, opt<double>("x"),
    arg<double>("hi", std::numeric_limits<double>::infinity()).shown_as("..."));
// Covers a body that has neither a parameter to convert nor a value to return.
constexpr auto f_nothing = function("nothing", "No parameters.", [] {});

// The BLAS and LAPACK library the engine runs on: (file, build configuration, kernel, thread
// count now).
constexpr auto f_blas_info = function("blas_info", "BLAS used by the engine.", [] {
  const welv_solver::BlasInfo info = welv_solver::blas_info();
  return std::tuple(info.library, info.config, info.core, info.threads);
});

// The limit of a static solve of `model`: the seconds of one sparse factorisation of its
// stiffness and of one batched solve of `columns` right-hand sides on that factor.
constexpr auto f_solver_limit = function(
    "solver_limit", "Factor and batched-solve seconds of a model's stiffness.",
    [](const Shared<welv::PyModel>& pm, std::size_t columns) {
      // A reference into the Python object's model, usable because `pm` holds its shared borrow
      // for the whole call.
      const welv_model::Model& m = pm->model;
      auto validated = welv_model::validate(m);
      // The code below dereferences the result without another test, so it relies on
      // `raise_value_error` not returning. The same holds for the two later checks.
      if (!validated) raise_value_error(welv_model::to_string(validated.error()));
      // Validation and assembly happen before the first clock reading, so neither counts in the
      // factorisation time.
      auto p = welv_analysis::assemble_pipeline(std::move(*validated));
      if (!p) raise_value_error(welv_analysis::to_string(p.error()));
      using Clock = std::chrono::steady_clock;
      // A steady clock does not jump when the system time is adjusted, so the differences cannot
      // turn negative.
      const auto t0 = Clock::now();
      auto factor = welv_solver::SparseCholesky{}.factor(p->k_free);
      const auto t1 = Clock::now();
      // Tested after `t1` is read, so that the error handling stays out of the measured interval.
      if (!factor) raise_value_error(welv_solver::to_string(factor.error()));
      // One row per free degree of freedom and one column per right-hand side. The block is built
      // before `t2`, so its allocation and filling are not timed, and the solve then overwrites it
      // with the solution.
      Eigen::MatrixXd block = Eigen::MatrixXd::Ones(
          static_cast<Eigen::Index>(p->structure.dofs.n_free), static_cast<Eigen::Index>(columns));
      const auto t2 = Clock::now();
      welv_solver::SparseCholesky{}.solve_in_place(*factor, block);
      const auto t3 = Clock::now();
      return std::tuple(std::chrono::duration<double>(t1 - t0).count(),
                        std::chrono::duration<double>(t3 - t2).count());
    },
    arg<Shared<welv::PyModel>>("model"), arg<std::size_t>("columns"));

// A call that notes the accuracy `estimate` (the text "noted {estimate:g}") from the items of a
// loop on the worker pool, after converting `wait`, whose __float__ may let other threads make
// calls while this one is open. Returns `wait`.
constexpr auto f_noted = function(
    "noted", "Note an accuracy from a parallel loop.",
    [](double estimate, double wait) {
      // All 64 items note the same estimate with the same text, so the outcome does not depend on
      // which worker runs which item. An estimate of 1e-5 gives "noted 1e-05".
      welv_common::parallel_for_index(64, [estimate](std::size_t) {
        welv_common::note_accuracy(estimate, fmt::format("noted {:g}", estimate));
      });
      return wait;
    },
    arg<double>("estimate"), arg<double>("wait"));

// Failures raised by a body.
constexpr auto f_fail = function(
    "fail", "Raise by kind: 'value', 'internal', 'unknown', 'memory'.",
    [](std::string_view kind) {
      // The kinds are tested in turn, and "expected" is accepted besides the four that the
      // docstring names.
      if (kind == "value") raise_value_error("bad value 1.5");
      if (kind == "internal") throw std::logic_error("broken invariant: index 7 of 3");
      // An `int` does not derive from `std::exception`, so a handler for that base does not see
      // it; only a catch-all or a handler for `int` does.
      if (kind == "unknown") throw 42;
      // Thrown directly, so the out-of-memory path runs without exhausting memory.
      if (kind == "memory") throw std::bad_alloc();
      if (kind == "expected") {
        // A local error type whose sole member is `text()`, so `unwrap` has to get its message
        // from that method and put the given prefix before it.
        struct Err {
          [[nodiscard]] std::string text() const { return "model error: duplicate node id 3"; }
        };
        // The expected value type is `int` to agree with the `return 0` below: the lambda has no
        // declared return type, so its return statements must deduce the same one.
        return unwrap(std::expected<int, Err>(std::unexpected(Err{})), "analysis failed: ");
      }
      // Reached for any other text, which makes an unlisted kind a plain successful call returning
      // 0.
      return 0;
    },
    arg<std::string_view>("kind"));

// The parse helpers.
constexpr auto f_dof_index = function(
    "dof_index", "DOF name to index.", [](std::string_view name) { return welv::dof_index(name); },
    arg<std::string_view>("name"));

// The timeline keyword parsers, by the keyword's name; the value's index in its enumeration.
constexpr auto f_timeline_keyword = function(
    "timeline_keyword", "Parse a timeline keyword: jack_mode, bar_end, placement_mode, rule,\n"
    "regime or order_kind.",
    [](std::string_view which, std::string_view text) -> int {
      // The parsers return different enumeration types; the casts bring them to the single `int`
      // that the lambda returns. The numbers therefore follow the order of the enumerators, and
      // reordering an enumeration changes them.
      if (which == "jack_mode") return static_cast<int>(welv::parse_jack_mode(text));
      if (which == "bar_end") return static_cast<int>(welv::parse_bar_end(text));
      if (which == "placement_mode") return static_cast<int>(welv::parse_placement_mode(text));
      if (which == "rule") return static_cast<int>(welv::parse_repercussion_rule(text));
      if (which == "regime") return static_cast<int>(welv::parse_regime(text));
      // The fallback for any other `which`, not just "order_kind": a misspelt parser name ends up
      // here and its text is read as an order kind.
      return static_cast<int>(welv::parse_order_kind(text));
    },
    arg<std::string_view>("which"), arg<std::string_view>("text"));

// The Kelvin chain solve_phasage fits for kernel="kelvin_chain": (taus, ages, rows).
constexpr auto f_kelvin_fit = function(
    "kelvin_fit", "The Kelvin-chain fit of a Concrete's law on the default grids.",
    [](const Shared<welv::PyConcrete>& concrete) {
      // A failed fit does not reach the return: `unwrap` raises with this prefix in front of the
      // error's own text.
      auto chain = unwrap(welv_model::hereditary::fit_kelvin_chain(concrete->law),
                          "kelvin_chain kernel fit failed: ");
      return std::tuple{chain.taus, chain.ages, chain.coeffs};
    },
    arg<Shared<welv::PyConcrete>>("concrete"));

constexpr auto f_rot_alpha = function(
    "reject_conflicting_rot_alpha",
    "Check a new support frame against supports given as (node, rot_alpha) pairs.",
    [](std::vector<std::tuple<Id, std::optional<double>>> existing, Id node,
       std::optional<double> rot_alpha) {
      // Only the node and the angle are set on each support; the remaining fields keep their
      // defaults, as the check is fed by these two.
      std::vector<welv_model::Support> supports;
      for (const auto& [n, a] : existing) {
        welv_model::Support s;
        s.node = n;
        s.rot_alpha = a;
        supports.push_back(s);
      }
      // There is no result to return: a frame that is accepted shows as a call that ends without
      // an exception.
      welv::reject_conflicting_rot_alpha(supports, node, rot_alpha);
    },
    arg<std::vector<std::tuple<Id, std::optional<double>>>>("existing"), arg<Id>("node"),
    opt<double>("rot_alpha"));

// The records a Model holds, as nested tuples.
using PropsRow =
    std::tuple<double, std::optional<double>, std::optional<double>, double, double, double,
               std::optional<double>, std::optional<double>, std::optional<double>,
               std::optional<double>, std::optional<double>, std::optional<double>,
               std::optional<double>>;

// Readers take the 13 values by position. Many neighbours share a type, so swapping two of them
// here would still compile and would silently exchange their meaning; the order must stay in step
// with `PropsRow`.
PropsRow props_row(const welv_model::Props& p) {
  return {p.sx, p.sy, p.sz, p.ix, p.iy, p.iz, p.ipol, p.vy, p.wy, p.vz, p.wz, p.exty, p.extz};
}

// Keeps an absent vector apart from a zero one: no value gives an empty optional, while a stored
// (0, 0, 0) gives three zeros.
std::optional<std::array<double, 3>> vec(const std::optional<welv_model::Vec3>& v) {
  if (!v) return std::nullopt;
  return std::array<double, 3>{v->x, v->y, v->z};
}

// Copies the records into plain tuples, so the result stays as it was when the model is changed
// later. Rows keep the model's own order, which lets a test check order as well as content.
constexpr auto f_records = function(
    "records", "The records of a Model.",
    [](const Shared<welv::PyModel>& pm) {
      const welv_model::Model& m = pm->model;
      std::vector<std::tuple<Id, double, double, double>> nodes;
      for (const auto& n : m.nodes) nodes.emplace_back(n.id, n.pos.x, n.pos.y, n.pos.z);
      std::vector<std::tuple<Id, Id, Id, Id, Id, double, std::array<bool, 4>,
                             std::optional<std::array<double, 3>>,
                             std::optional<std::array<double, 3>>, bool, std::size_t>>
          bars;
      for (const auto& b : m.bars) {
        // The four releases are listed origin first, `ry` before `rz` at each end. Soil is reduced
        // to a flag and a zone count here; `soil` returns the moduli themselves.
        bars.emplace_back(b.id, b.n1, b.n2, b.section, b.material, b.beta,
                          std::array<bool, 4>{b.releases.ry_or, b.releases.rz_or,
                                              b.releases.ry_ex, b.releases.rz_ex},
                          vec(b.ecc_or), vec(b.ecc_ex), b.soil.has_value(), b.soil_zones.size());
      }
      std::vector<std::tuple<Id, std::optional<std::string>, std::string, std::vector<PropsRow>,
                             std::string>>
          sections;
      // The number of property rows depends on the kind: one for a constant section, two for
      // `var_lin`, three for `var_para`. The last column is empty except for `var_lin`.
      for (const auto& s : m.sections) {
        if (const auto* c = std::get_if<welv_model::ConstantSection>(&s.kind)) {
          sections.emplace_back(s.id, s.name, "constant", std::vector{props_row(c->props)}, "");
        } else if (const auto* l = std::get_if<welv_model::VarLinSection>(&s.kind)) {
          // Origin properties come first, then those of the other end. The axis is a single
          // character, widened to a one-character string.
          sections.emplace_back(s.id, s.name, "var_lin",
                                std::vector{props_row(l->or_), props_row(l->ex)},
                                std::string(1, l->axis));
        } else if (const auto* p = std::get_if<welv_model::VarParaSection>(&s.kind)) {
          // The middle properties stand between those of the two ends, so the rows follow the bar
          // from origin to extremity.
          sections.emplace_back(s.id, s.name, "var_para",
                                std::vector{props_row(p->or_), props_row(p->mi), props_row(p->ex)},
                                "");
        }
      }
      std::vector<std::tuple<Id, std::optional<std::string>, double, double,
                             std::optional<double>, double, std::optional<double>>>
          materials;
      for (const auto& x : m.materials) {
        materials.emplace_back(x.id, x.name, x.e, x.nu, x.rho, x.g_dyn, x.alpha_temp);
      }
      std::vector<std::tuple<Id, Id, Id, double, double, double>> cables;
      for (const auto& c : m.cable_elements) cables.emplace_back(c.id, c.n1, c.n2, c.l0, c.ea, c.w);
      // Supports and load cases appear only as counts, since `supports` and `cases` return their
      // contents.
      return std::tuple(static_cast<int>(m.option), nodes, bars, sections, materials, cables,
                        m.supports.size(), m.load_cases.size());
    },
    arg<Shared<welv::PyModel>>("model"));

// Supports as (node, blocked flags, kind, values, rot_alpha); the values are
// the six stiffnesses or signs, or the 21 coupled stiffnesses.
constexpr auto f_supports = function(
    "supports", "The supports of a Model.",
    [](const Shared<welv::PyModel>& pm) {
      std::vector<std::tuple<Id, std::array<bool, 6>, std::string,
                             std::vector<std::optional<double>>, std::optional<double>>>
          rows;
      for (const auto& s : pm->model.supports) {
        // Both locals are declared inside the loop so that each support starts empty. A rigid
        // support adds no values, and it would otherwise carry those of the support before it.
        std::string kind;
        std::vector<std::optional<double>> values;
        if (std::holds_alternative<welv_model::RigidSupport>(s.kind)) {
          kind = "rigid";
        } else if (const auto* d = std::get_if<welv_model::ElasticDiagSupport>(&s.kind)) {
          kind = "elastic_diag";
          // `assign` converts each stored entry to an optional, which lets diagonal stiffnesses,
          // signs and coupled stiffnesses share one column type.
          values.assign(d->k.begin(), d->k.end());
        } else if (const auto* u = std::get_if<welv_model::UnilateralSupport>(&s.kind)) {
          kind = "unilateral";
          values.assign(u->sign.begin(), u->sign.end());
        } else if (const auto* f = std::get_if<welv_model::ElasticFullSupport>(&s.kind)) {
          kind = "elastic_full";
          values.assign(f->k.begin(), f->k.end());
        }
        rows.emplace_back(s.node, s.blocked, kind, values, s.rot_alpha);
      }
      return rows;
    },
    arg<Shared<welv::PyModel>>("model"));

using Moduli = std::array<double, 4>;

// The order kfx, kfy, kfz, kmx is the one used for the uniform moduli and for those of each zone.
Moduli moduli(const welv_model::SoilProps& p) { return {p.kfx, p.kfy, p.kfz, p.kmx}; }

// The soil: per bar (id, uniform moduli or None, zones as (moduli, x_end)),
// the nodal springs (node, dof, f_lo, f_hi) and the bar caps
// (bar, p_lim, axis 0..3, pos, neg).
constexpr auto f_soil = function(
    "soil", "The soil records of a Model.",
    [](const Shared<welv::PyModel>& pm) {
      std::vector<std::tuple<Id, std::optional<Moduli>, std::vector<std::tuple<Moduli, double>>>>
          bars;
      // Every bar gets a row, with or without soil: a bar that has none gives (id, None, []), so
      // rows can be matched to the model's bars by position.
      for (const auto& b : pm->model.bars) {
        std::optional<Moduli> uniform;
        if (b.soil) uniform = moduli(*b.soil);
        std::vector<std::tuple<Moduli, double>> zones;
        // Zones keep their stored order, and each carries its end abscissa only; no start is
        // reported.
        for (const auto& z : b.soil_zones) zones.emplace_back(moduli(z.props), z.x_end);
        bars.emplace_back(b.id, uniform, zones);
      }
      std::vector<std::tuple<Id, std::size_t, double, double>> springs;
      for (const auto& s : pm->model.soil_springs) {
        springs.emplace_back(s.node, s.dof, s.f_lo, s.f_hi);
      }
      std::vector<std::tuple<Id, double, int, bool, bool>> caps;
      for (const auto& c : pm->model.bar_soil_caps) {
        caps.emplace_back(c.bar, c.p_lim, static_cast<int>(c.axis), c.pos, c.neg);
      }
      return std::tuple(bars, springs, caps);
    },
    arg<Shared<welv::PyModel>>("model"));

// One load as (tag, frame or None, node or bar id or None, the numbers in
// record order, absent ones None).
using LoadRow =
    std::tuple<int, std::optional<int>, std::optional<Id>, std::vector<std::optional<double>>>;

// Flattens one load into a common shape. A `BarUniform` on bar 1 with wx 0, wy -1e4 and wz 0 gives
// its tag, its frame number, 1 and [0, -1e4, 0].
LoadRow load_row(const welv_model::Load& load) {
  LoadRow row;
  // The tag is the position of the alternative in the `Load` variant, so inserting or reordering
  // alternatives there shifts the numbers that callers compare.
  std::get<0>(row) = static_cast<int>(load.index());
  auto& values = std::get<3>(row);
  // The fold over the comma operator pushes the arguments from left to right, so the numbers come
  // out in the order written at the call.
  auto put = [&](auto... v) { (values.push_back(v), ...); };
  auto put_all = [&](const auto& a) { values.insert(values.end(), a.begin(), a.end()); };
  auto frame = [&](welv_model::LoadFrame f) { std::get<1>(row) = static_cast<int>(f); };
  // Node and bar ids share this one slot; the tag tells which of the two it is.
  auto target = [&](Id id) { std::get<2>(row) = id; };
  std::visit(
      [&]<class L>(const L& l) {
        using namespace welv_model;
        // The branches must be `if constexpr`: the load types have different fields, and an
        // ordinary `if` would have to compile every branch for every type. A type matching no
        // branch would give a row holding just its tag.
        if constexpr (std::is_same_v<L, NodalForce>) {
          target(l.node), put(l.fx, l.fy, l.fz, l.mx, l.my, l.mz);
        } else if constexpr (std::is_same_v<L, BarUniform>) {
          frame(l.frame), target(l.bar), put(l.wx, l.wy, l.wz);
        } else if constexpr (std::is_same_v<L, BarLinear>) {
          frame(l.frame), target(l.bar), put_all(l.w1), put_all(l.w2);
        } else if constexpr (std::is_same_v<L, BarParabolic>) {
          // Three vectors end to end, so a value's position gives its station: w0 first, then wm,
          // then w1.
          frame(l.frame), target(l.bar), put_all(l.w0), put_all(l.wm), put_all(l.w1);
        } else if constexpr (std::is_same_v<L, ImposedStrain>) {
          target(l.bar), put(l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z);
        } else if constexpr (std::is_same_v<L, ImposedStrainLinear>) {
          target(l.bar), put(l.x1, l.x2), put_all(l.e1), put_all(l.e2);
        } else if constexpr (std::is_same_v<L, ImposedStrainParabolic>) {
          target(l.bar), put_all(l.e0), put_all(l.emid), put_all(l.e1);
        } else if constexpr (std::is_same_v<L, Dislocation>) {
          // The position `at` comes before the components, as it does for the shear dislocation
          // and the concentrated load.
          target(l.bar), put(l.at), put_all(l.jump);
        } else if constexpr (std::is_same_v<L, ShearDislocation>) {
          target(l.bar), put(l.at, l.vy, l.vz);
        } else if constexpr (std::is_same_v<L, SupportDisp>) {
          target(l.node), put_all(l.values);
        } else if constexpr (std::is_same_v<L, Thermal>) {
          target(l.bar), put(l.dt, l.gy, l.gz);
        } else if constexpr (std::is_same_v<L, SelfWeight>) {
          // Neither `target` nor `frame` is called, so both of those columns stay None for this
          // load.
          put(l.gx, l.gy, l.gz);
        } else if constexpr (std::is_same_v<L, BarConcentrated>) {
          frame(l.frame), target(l.bar), put(l.at, l.fx, l.fy, l.fz);
        }
      },
      load);
  return row;
}

// Shared by `cases` and `phase_loads`, so loads stored in a model and loads stored in a phase list
// can be compared row for row.
std::vector<LoadRow> load_rows(const std::vector<welv_model::Load>& loads) {
  std::vector<LoadRow> rows;
  for (const auto& l : loads) rows.push_back(load_row(l));
  return rows;
}

constexpr auto f_cases = function(
    "cases", "The load cases of a Model as (id, name, loads).",
    [](const Shared<welv::PyModel>& pm) {
      std::vector<std::tuple<Id, std::optional<std::string>, std::vector<LoadRow>>> rows;
      for (const auto& c : pm->model.load_cases) {
        rows.emplace_back(c.id, c.name, load_rows(c.loads));
      }
      return rows;
    },
    arg<Shared<welv::PyModel>>("model"));

// Reads the list as a staged-construction increment does: a shared borrow
// while the whole list is copied.
constexpr auto f_phase_loads = function(
    "phase_loads", "The loads of a PhaseLoads.",
    [](const Shared<welv::PyPhaseLoads>& pl) { return load_rows(pl->loads); },
    arg<Shared<welv::PyPhaseLoads>>("loads"));

// A result set written by hand, for the shapes no solve produces (cases with
// other bar lists, repeated bar ids, NaN values). Each case is
// (displacements, reactions, [(bar id, 12 end forces)], non_superposable),
// its id its position from 1, as a solve numbers load cases; every bar has
// length 1 and no span load.
using BarRow = std::tuple<Id, std::array<double, 12>>;
using CaseRow = std::tuple<std::vector<double>, std::vector<double>, std::vector<BarRow>, bool>;

constexpr auto f_results = function(
    "results", "A Results holding the given nodes and cases.",
    [](const std::vector<Id>& node_ids, const std::vector<CaseRow>& cases) {
      welv_analysis::StaticResults set;
      // Maps each node id to its place in the list, counted from 0: ids [7, 3] give 7 at place 0
      // and 3 at place 1.
      for (std::size_t i = 0; i < node_ids.size(); ++i) set.node_pos.emplace(node_ids[i], i);
      for (const auto& [u, reactions, bars, flagged] : cases) {
        welv_analysis::CaseResult c;
        // Displacements and reactions are copied as given, without comparing their lengths with
        // the number of nodes; the caller chooses the shape.
        c.u_full = u;
        c.reactions = reactions;
        for (const auto& [id, f] : bars) {
          welv_analysis::BarForces b;
          b.bar = id;
          b.length = 1.0;
          b.f_local = f;
          // Appending keeps the given order and any repeated bar id, which a container keyed by id
          // would merge.
          c.bar_forces.push_back(b);
        }
        c.non_superposable = flagged;
        // Must be computed before the `push_back` below: the set is still empty for the first
        // case, giving 0 + 1 = 1. Computed afterwards, the numbering would start at 2.
        c.case_id = static_cast<std::int64_t>(set.cases.size()) + 1;
        set.cases.push_back(std::move(c));
      }
      return welv::PyResults(std::move(set));
    },
    arg<std::vector<Id>>("node_ids"), arg<std::vector<CaseRow>>("cases"));

}  // namespace probe

namespace welv::bind {

// Builds the type on the first call and returns the same pointer afterwards, so the module
// attribute and the other users of `type_object` agree on one type.
template <>
PyTypeObject* type_object<probe::PyCounter>() {
  // Static because CPython keeps pointers into the method table for as long as the type lives. The
  // entry of null pointers ends the table, and a new method has to go before it.
  static PyMethodDef methods[] = {
      method_def<probe::counter_push>(),      method_def<probe::counter_total>(),
      method_def<probe::counter_total_with>(), method_def<probe::counter_values>(),
      method_def<probe::counter_push_late>(), method_def<probe::counter_handle>(),
      method_def<probe::counter_make>(),      {nullptr, nullptr, 0, nullptr}};
  // A null pointer doubles as "not built yet", so a failed creation is not remembered and the next
  // call tries again.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    static const PyType_Slot special[] = {str_slot<probe::counter_str>(),
                                          length_slot<probe::counter_len>()};
    // The null argument is the place of the property table, which this class does not have;
    // `PyHandle` fills that place instead.
    type = make_class<probe::PyCounter>(doc_of<probe::counter_new>(),
                                        new_slot<probe::counter_new>(), methods, nullptr, special);
  }
  return type;
}

template <>
PyTypeObject* type_object<probe::PyEmpty>() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<probe::PyEmpty>(doc_of<probe::empty_new>(), new_slot<probe::empty_new>(),
                                      nullptr);
  }
  return type;
}

template <>
PyTypeObject* type_object<probe::PyHandle>() {
  // The empty last entry ends the property table, which is static for the same reason as the
  // counter's method table.
  static PyGetSetDef getset[] = {getter_def<probe::handle_size>(), {}};
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // The first null is the constructor slot, which leaves the class without one; the second is
    // the method table.
    type = make_class<probe::PyHandle>("A handle without a constructor.", nullptr, nullptr, getset);
  }
  return type;
}

}  // namespace welv::bind

namespace {

using namespace welv::bind;

// `PyModule_AddObjectRef` takes a reference of its own, so the pointer cached in `type_object`
// keeps the one it holds. A null type passes on as -1, the failure value that `exec_probe` tests
// for.
template <class T>
int add_type(PyObject* module) {
  PyTypeObject* t = type_object<T>();
  return t == nullptr ? -1
                      : PyModule_AddObjectRef(module, ClassTraits<T>::name,
                                              reinterpret_cast<PyObject*>(t));
}

// `D` is bound by reference, so one template serves bindings of different types, and the attribute
// name comes from the binding itself.
template <const auto& D>
int add_function(PyObject* module) {
  PyObject* f = make_function<D>(module);
  if (f == nullptr) return -1;
  const int rc = PyModule_AddObjectRef(module, D.name, f);
  // The module now holds its own reference, so the one from `make_function` is released here,
  // whether or not the insertion succeeded. Returning early on failure would leak the function
  // object.
  Py_DECREF(f);
  return rc;
}

// Fills the module while it is being imported. Returning -1 makes the import fail with the
// exception already set.
int exec_probe(PyObject* m) {
  // Runs before anything is registered, so an engine library that cannot be loaded stops the
  // import at once instead of failing later inside a call.
  if (welv::load_engine_blas() < 0) return -1;
  // The chain stops at the first failure, so no further Python call is made with an exception
  // pending. A new binding becomes visible to Python only once it is listed here.
  if (add_type<probe::PyEmpty>(m) < 0 || add_type<probe::PyCounter>(m) < 0 ||
      add_type<probe::PyHandle>(m) < 0 ||
      add_type<welv::PyModel>(m) < 0 || add_function<probe::f_floats>(m) < 0 ||
      add_function<probe::f_rows>(m) < 0 || add_function<probe::f_triple>(m) < 0 ||
      add_function<probe::f_opt6>(m) < 0 || add_function<probe::f_zones>(m) < 0 ||
      add_function<probe::f_mapping>(m) < 0 || add_function<probe::f_scalars>(m) < 0 ||
      add_function<probe::f_maybe>(m) < 0 || add_function<probe::f_nothing>(m) < 0 ||
      add_function<probe::f_noted>(m) < 0 ||
      add_function<probe::f_fail>(m) < 0 || add_function<probe::f_records>(m) < 0 ||
      add_function<probe::f_dof_index>(m) < 0 || add_function<probe::f_rot_alpha>(m) < 0 ||
      add_type<welv::PyLoadCase>(m) < 0 || add_type<welv::PyPhaseLoads>(m) < 0 ||
      add_function<probe::f_supports>(m) < 0 || add_function<probe::f_soil>(m) < 0 ||
      add_function<probe::f_cases>(m) < 0 || add_function<probe::f_phase_loads>(m) < 0 ||
      add_function<probe::f_results>(m) < 0 || add_function<probe::f_blas_info>(m) < 0 ||
      add_function<probe::f_solver_limit>(m) < 0 ||
      add_function<probe::f_timeline_keyword>(m) < 0 || add_function<probe::f_kelvin_fit>(m) < 0 ||
      add_type<welv::PyConcrete>(m) < 0) {
    return -1;
  }
  PyObject* failure = internal_failure_type();
  // No reference is released here, unlike in `add_function`: the exception type is treated as
  // owned elsewhere, and the module adds its own reference.
  return failure == nullptr ? -1 : PyModule_AddObjectRef(m, "InternalFailure", failure);
}

// The zero entry ends the slot list. The exec slot is what defers the filling of the module until
// after its creation.
PyModuleDef_Slot probe_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_probe)},
                                  {0, nullptr}};

// The 0 is the size of the per-module state: none is needed, as the types are held in
// function-local statics. The definition must have static storage, because the module object keeps
// pointing to it.
PyModuleDef probe_def = {PyModuleDef_HEAD_INIT, "welv_probe", "Binding-layer probe (tests only).",
                         0, nullptr, probe_slots, nullptr, nullptr, nullptr};

}  // namespace

// Returns the definition instead of a finished module; the import machinery then creates the
// module and runs `exec_probe`. The part of the name after `PyInit_` must equal the module's
// import name.
PyMODINIT_FUNC PyInit_welv_probe(void) { return PyModuleDef_Init(&probe_def); }
