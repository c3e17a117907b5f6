// Model: supports, nodal soil springs and the soil of bars. The builders check
// only what they need to build or find a record (DOF names, a soil axis, one
// support frame per node, the bar whose soil they set); stiffnesses, signs,
// bounds and caps are judged by the analyses that read them.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/soil_limits.hpp"
#include "model/support.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/parse.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_common::Num;
using welv_model::BarSoilCap;
using welv_model::Opt6;
using welv_model::SoilAxis;
using welv_model::SoilProps;
using welv_model::SoilSpring;
using welv_model::Support;
using Zone = std::array<double, 5>;  // kfx, kfy, kfz, kmx, x_end

// Searches by id, not by position, and scans the list from its start. The reference points into
// `model.bars`, so it must not be kept across a call that adds a bar, which may move the whole
// vector. An unknown id raises, so callers need no test of their own.
welv_model::Bar& find_bar(welv_model::Model& model, Id id) {
  auto it = std::ranges::find(model.bars, id, &welv_model::Bar::id);
  if (it == model.bars.end()) raise_value_error(fmt::format("unknown bar {}", id));
  return *it;
}

// Case is ignored: "FZ" is lowered to "fz" and matches, and an unknown name is reported in its
// lowered form. Only four axes exist, the same four as the moduli of `SoilProps`; "my" and "mz"
// are refused.
SoilAxis soil_axis(std::string_view axis) {
  const std::string lowered = ascii_lower(axis);
  if (lowered == "fx") return SoilAxis::Fx;
  if (lowered == "fy") return SoilAxis::Fy;
  if (lowered == "fz") return SoilAxis::Fz;
  if (lowered == "mx") return SoilAxis::Mx;
  raise_value_error(fmt::format("unknown soil axis '{}' (expected fx/fy/fz/mx)", lowered));
}

// Both checks raise before the record is appended, so a refused call leaves the list of supports
// as it was. The node id is stored as given, without looking it up in the model's nodes.
constexpr auto support = method<PyModel>(
    "support", Access::Exclusive,
    "Add a rigid support at a node blocking the DOFs listed in `dofs` (names dx, dy, dz, rx, ry, rz\n"
    "separated by white space, case ignored; only DOFs of the model's kind: dx, dy, rz in a plane\n"
    "model, dz, rx, ry in a grillage). `rot_alpha` turns the support frame about global Z\n"
    "(radians); a node has a single support frame.",
    [](PyModel& m, Id node, std::string_view dofs, std::optional<double> rot_alpha) {
      // Compares with the supports already listed, so it has to run before the new record joins
      // them. A node may carry several records, for instance a rigid one and an elastic one, but
      // they share one frame.
      reject_conflicting_rot_alpha(m.model.supports, node, rot_alpha);
      // The model's option tells which DOFs exist, and the formatted text names the call in an
      // error, as in "support at node 4".
      const std::array<bool, 6> blocked =
          model_dof_flags(m.model.option, dofs, fmt::format("support at node {}", node));
      m.model.supports.push_back(Support{node, blocked, welv_model::RigidSupport{}, rot_alpha});
    },
    arg<Id>("node"), arg<std::string_view>("dofs"), opt<double>("rot_alpha"));

// The springs are optionals all the way into the record, so an omitted spring stays distinct from
// one given as 0. For example, node 4 with only `kz` = 5e4 stores a value at index 2 and leaves
// the other five empty. The values themselves are not judged here.
constexpr auto elastic_support = method<PyModel>(
    "elastic_support", Access::Exclusive,
    "Add an elastic support at a node: one spring per DOF (`kx`, `ky`, `kz` translations, `krx`,\n"
    "`kry`, `krz` rotations; omitted or `None`: no spring), in the support frame turned by\n"
    "`rot_alpha` about global Z. No DOF is blocked. The analysis refuses a NaN or -inf spring, and\n"
    "a non-zero spring on a DOF the model's kind lacks (kz, krx, kry in a plane model); it answers\n"
    "a negative spring while the structure stays stable against it. A +inf spring (a rigid\n"
    "restraint) is judged as a stiffness beside the others: hold such a DOF with `support`.",
    [](PyModel& m, Id node, std::optional<double> kx, std::optional<double> ky,
       std::optional<double> kz, std::optional<double> krx, std::optional<double> kry,
       std::optional<double> krz, std::optional<double> rot_alpha) {
      reject_conflicting_rot_alpha(m.model.supports, node, rot_alpha);
      // The empty braces set all six blocked flags to false: the springs alone hold the node.
      m.model.supports.push_back(Support{
          node, {}, welv_model::ElasticDiagSupport{Opt6{kx, ky, kz, krx, kry, krz}}, rot_alpha});
    },
    arg<Id>("node"), opt<double>("kx"), opt<double>("ky"), opt<double>("kz"), opt<double>("krx"),
    opt<double>("kry"), opt<double>("krz"), opt<double>("rot_alpha"));

// The columns of the triangle hold 6, 5, 4, 3, 2 and 1 terms, 21 in all. Column 0 fills k[0] to
// k[5] and column 1 fills k[6] to k[10], so K22 is k[11] and K55 is k[20]. A triangle packed row
// by row has the same length and would pass unnoticed, with its terms in the wrong places.
constexpr auto elastic_full_support = method<PyModel>(
    "elastic_full_support", Access::Exclusive,
    "Add a coupled elastic support at a node: the symmetric 6x6 stiffness in the support frame as\n"
    "its 21-term lower triangle packed column by column (K00, K10..K50, K11, K21..K51, ..., K55),\n"
    "DOFs in the order dx, dy, dz, rx, ry, rz. No DOF is blocked. The analysis refuses a NaN\n"
    "term, an infinite coupling, a -inf diagonal term and a non-zero term on a DOF the model's\n"
    "kind lacks; it answers a matrix that is not positive while the structure stays stable.",
    [](PyModel& m, Id node, const std::array<double, 21>& k, std::optional<double> rot_alpha) {
      reject_conflicting_rot_alpha(m.model.supports, node, rot_alpha);
      m.model.supports.push_back(Support{node, {}, welv_model::ElasticFullSupport{k}, rot_alpha});
    },
    arg<Id>("node"), arg<std::array<double, 21>>("k"), opt<double>("rot_alpha"));

// Takes no `rot_alpha` and stores none. The DOFs are recorded twice: as blocked flags, like those
// of a rigid support, and as signs that say which way each reaction may act.
constexpr auto unilateral_support = method<PyModel>(
    "unilateral_support", Access::Exclusive,
    "Add a compression-only support at a node on the DOFs listed in `dofs`: with `sign` +1 the\n"
    "reaction may only be >= 0, with -1 only <= 0; the support lifts off otherwise (resolved by\n"
    "`solve_uplift`). Only DOFs of the model's kind, as for `support`.",
    [](PyModel& m, Id node, std::string_view dofs, double sign) {
      const std::array<bool, 6> blocked = model_dof_flags(
          m.model.option, dofs, fmt::format("unilateral support at node {}", node));
      // A zero or non-finite sign would never let the support lift: it would
      // silently act as a rigid one.
      if (!std::isfinite(sign) || sign == 0.0) {
        raise_value_error(fmt::format(
            "unilateral support at node {}: sign = {} must be finite and non-zero", node,
            Num{sign}));
      }
      // Starts with no sign on any DOF, and the loop fills only the listed ones. With `dofs` "dz"
      // and `sign` -1, signs[2] is -1 and the other five stay empty. The number is kept as given,
      // not reduced to +1 or -1.
      Opt6 signs;
      for (std::size_t i = 0; i < 6; ++i) {
        if (blocked[i]) signs[i] = sign;
      }
      m.model.supports.push_back(
          Support{node, blocked, welv_model::UnilateralSupport{signs}, std::nullopt});
    },
    arg<Id>("node"), arg<std::string_view>("dofs"), arg<double>("sign", 1.0));

// Adds a record to a list of its own and does not look for the node's `elastic_support`, so a
// script may make the two calls in either order. With the defaults the spring acts on dz between 0
// and +infinity, which is the no-tension case; the signature shows the infinite bound as "...".
constexpr auto soil_spring = method<PyModel>(
    "soil_spring", Access::Exclusive,
    "Make the elastic support spring of a node nonlinear on one DOF: its reaction is limited to\n"
    "[`f_lo`, `f_hi`] (no-tension soil: `f_lo` 0; a bearing cap: a finite `f_hi`). Read by\n"
    "`solve_plastic_soil`, which takes the stiffness from the node's `elastic_support`.",
    [](PyModel& m, Id node, std::string_view dof, double f_lo, double f_hi) {
      const auto index = static_cast<std::size_t>(dof_index(dof));
      // Runs before the append, so a DOF that the model's kind lacks leaves no record behind. The
      // bounds are stored without comparing `f_lo` with `f_hi`.
      reject_inactive_dof(m.model.option, index, fmt::format("soil spring at node {}", node));
      m.model.soil_springs.push_back(SoilSpring{node, index, f_lo, f_hi});
    },
    arg<Id>("node"), arg<std::string_view>("dof", "dz"), arg<double>("f_lo", 0.0),
    arg<double>("f_hi", std::numeric_limits<double>::infinity()).shown_as("..."));

constexpr auto bar_soil = method<PyModel>(
    "bar_soil", Access::Exclusive,
    "Lay a uniform Winkler bed along a bar: moduli per unit length along the local axes (`kfx`,\n"
    "`kfy`, `kfz`) and the torsional modulus `kmx`. Replaces the bar's soil and removes its zones.\n"
    "The analysis refuses a NaN or infinite modulus, and a non-zero one along or about an axis on\n"
    "DOFs the model's kind lacks (`kfz` and `kmx` of a plane frame's bar); it answers a negative\n"
    "one while the structure stays stable against it.\n"
    "**What a bar on soil reports.** The bed enters the bar's stiffness consistently, so the "
    "nodal\ndisplacements converge fast, and it acts on the bar's end nodes: its reaction is "
    "reported among\nthe reactions of those nodes (`Results.reaction`), and the bar's internal "
    "forces (`bar_force_at`)\nare those of its end forces under its own stiffness, without "
    "the bed's pressure along it. Two\nbedded bars meeting at a node thus give two moments "
    "there, apart by the bed's nodal moment.\nBoth converge to the continuous beam's as the "
    "bars shorten: within about (β·h)²/2 of the largest\nmoment for bars of length h, "
    "β = (k / 4EI)^¼ (k the modulus across the bar, EI its bending\nstiffness in that "
    "plane). On a pile with 1/β = 4 m under a force at its head: 2.8 %, 0.8 % and\n0.2 % "
    "for bars of 1, 0.5 and 0.25 m, the displacements within 2e-5 already at 1 m. Mesh to\n"
    "β·h ≤ 0.14 for 1 %, β·h ≤ 0.06 for 0.2 %.",
    [](PyModel& m, Id bar, double kfx, double kfy, double kfz, double kmx) {
      // The bar is looked up before anything is written, so an unknown id changes no soil.
      welv_model::Bar& b = find_bar(m.model, bar);
      b.soil = SoilProps{kfx, kfy, kfz, kmx};
      // Zones take precedence over the uniform soil, so any left from an earlier `bar_soil_zones`
      // would hide the moduli just set. For the same reason a script that wants both has to call
      // `bar_soil` first and `bar_soil_zones` after it.
      b.soil_zones.clear();
    },
    arg<Id>("bar"), arg<double>("kfx", 0.0), arg<double>("kfy", 0.0), arg<double>("kfz", 0.0),
    arg<double>("kmx", 0.0));

// Leaves the uniform soil of the bar untouched, so removing the zones with an empty list brings
// the moduli of an earlier `bar_soil` back into effect.
constexpr auto bar_soil_zones = method<PyModel>(
    "bar_soil_zones", Access::Exclusive,
    "Lay a Winkler bed by zones along a bar: each zone `[kfx, kfy, kfz, kmx, x_end]` applies its\n"
    "moduli up to the absolute abscissa `x_end`, zones ascending. Replaces the bar's zones (an\n"
    "empty list removes them); zones take precedence over the uniform soil. The bed acts on "
    "the bar's\nend nodes, as `bar_soil` says: mesh by its rule.",
    [](PyModel& m, Id bar, const std::vector<Zone>& zones) {
      welv_model::Bar& b = find_bar(m.model, bar);
      // The new list is built aside and moved in once complete, so the bar keeps its old zones if
      // building it fails.
      std::vector<welv_model::SoilZone> list;
      list.reserve(zones.size());
      // The fifth number is an abscissa measured from the start of the bar, not the length of the
      // zone. For example, [0, 0, 2e4, 0, 3] followed by [0, 0, 5e4, 0, 8] gives `kfz` = 2e4 up to
      // 3 and 5e4 from 3 to 8. The order of the zones is kept as given and not checked here.
      for (const Zone& z : zones) list.push_back({SoilProps{z[0], z[1], z[2], z[3]}, z[4]});
      b.soil_zones = std::move(list);
    },
    arg<Id>("bar"), arg<std::vector<Zone>>("zones"));

// Unlike `bar_soil`, this writes nothing on the bar: the cap goes into a list of the model and
// refers to the bar by id, without looking it up. A second call for the same bar and axis adds
// another record instead of replacing the first.
constexpr auto bar_soil_plastic = method<PyModel>(
    "bar_soil_plastic", Access::Exclusive,
    "Cap the uniform Winkler bed of a bar: the mean bed pressure along `axis` (fx, fy, fz) yields at\n"
    "`p_lim` (force per unit length), on the positive side when `pos` and on the negative side when\n"
    "`neg`. Read by `solve_plastic_soil_bars`, which judges the cap.",
    [](PyModel& m, Id bar, std::string_view axis, double p_lim, bool pos, bool neg) {
      // The axis is converted while the record is being built, so an unknown name raises before
      // the list grows.
      m.model.bar_soil_caps.push_back(BarSoilCap{bar, p_lim, soil_axis(axis), pos, neg});
    },
    arg<Id>("bar"), arg<std::string_view>("axis", "fz"), arg<double>("p_lim", 0.0),
    arg<bool>("pos", true), arg<bool>("neg", true));

}  // namespace

// A new support method needs its line in this table as well as its definition above;
// `model_methods` picks it up from here, and model_class.cpp needs no change.
std::span<const PyMethodDef> model_support_methods() {
  static const PyMethodDef methods[] = {
      method_def<support>(),          method_def<elastic_support>(),
      method_def<elastic_full_support>(), method_def<unilateral_support>(),
      method_def<soil_spring>(),      method_def<bar_soil>(),
      method_def<bar_soil_zones>(),   method_def<bar_soil_plastic>(),
  };
  return methods;
}

}  // namespace welv
