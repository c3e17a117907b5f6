// Model: influence lines and surfaces by the unit-load sweep, the influence line about a saved
// tangent, and the effect selector they share.
// Arguments are converted first, then the effect is selected, then the engine runs on the model
// under shared access; the result becomes a new object that does not refer back to the model.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "py/binding.hpp"
#include "py/influence.hpp"
#include "py/model.hpp"
#include "py/parse.hpp"
#include "py/tangent_state.hpp"

namespace welv {

// Turns the flat arguments of the three methods below into one effect. `kind` decides which of
// them are read: `node` and `comp` for a reaction or a displacement, `bar`, `xi` and `force_comp`
// for a bar force. The others are ignored even when given, and `method` serves only the error
// text. For example, kind "reaction" with node 7 and comp 2 gives `Reaction{7, 2}`, whatever `xi`
// holds.
welv_analysis::IlEffect effect_from_args(std::string_view method, std::string_view kind,
                                         std::optional<std::int64_t> node, std::uint64_t comp,
                                         std::optional<std::int64_t> bar, double xi,
                                         std::string_view force_comp) {
  using Effect = welv_analysis::IlEffect;
  // Names the call in the script's own terms: a reaction asked of `influence_line` without a node
  // reports "influence_line(reaction) needs 'node'".
  auto needs = [&](std::string_view what) {
    return fmt::format("{}({}) needs '{}'", method, kind, what);
  };
  if (kind == "reaction" || kind == "displacement") {
    // The test is on presence, not on value: node 0 counts as given and goes on to the engine.
    // Without the test, `*node` on an empty optional would be undefined behaviour.
    if (!node) bind::raise_value_error(needs("node"));
    if (kind == "reaction") return {Effect::Reaction{*node, comp}};
    return {Effect::Displacement{*node, comp}};
  }
  if (kind == "bar_force") {
    if (!bar) bind::raise_value_error(needs("bar"));
    // The component name is converted and the section checked before the effect is built. The
    // explicit cast below is needed because brace initialisation refuses to narrow an `int`
    // variable to eight bits.
    const int component = parse_component(force_comp);
    check_section(*bar, xi);
    return {Effect::BarForce{*bar, xi, static_cast<std::uint8_t>(component)}};
  }
  // Reached by any other kind. The comparisons above are exact, so "Reaction" with a capital ends
  // here too.
  bind::raise_value_error(fmt::format("unknown IL kind '{}'", kind));
}

namespace {

using namespace welv::bind;
using welv_model::Id;

// The `arg` and `opt` descriptors after the lambda stand in the order of its parameters, so a
// parameter added to one must be added to the other at the same place. Shared access gives the
// lambda a const model and leaves its kept validated form in place. With the defaults, a call that
// gives only kind "reaction", the load nodes and `node` 3 selects component 2 at node 3 under a
// unit load along DOF 2.
constexpr auto influence_line = method<PyModel>(
    "influence_line", Access::Shared,
    "Influence line by the factor-once / Müller-Breslau sweep of a unit load over `load_nodes`\n"
    "(node ids in sweep order, by ascending X along the deck): the stiffness is factored once\n"
    "and every unit case solved on it. `kind` is \"reaction\", \"displacement\" or \"bar_force\";\n"
    "`node` and `comp` (0..5) select a reaction or a displacement component, `bar`, `xi` (0..1)\n"
    "and `force_comp` (\"n\", \"ty\", \"tz\", \"mx\", \"my\", \"mz\") a bar force. `load_comp` is\n"
    "the unit-load DOF direction (default `2` = dz, a unit force upward). Returns an\n"
    "`InfluenceLine` with traffic helpers.",
    [](const PyModel& m, std::string_view kind, const std::vector<Id>& load_nodes,
       std::uint64_t load_comp, std::optional<Id> node, std::uint64_t comp, std::optional<Id> bar,
       double xi, std::string_view force_comp) -> PyInfluenceLine {
      // Done before the sweep, so a missing or unknown argument is reported without the cost of
      // factoring the stiffness.
      const auto effect =
          effect_from_args("influence_line", kind, node, comp, bar, xi, force_comp);
      return PyInfluenceLine{
          unwrap(welv_analysis::influence_line(m.model, effect, load_nodes, load_comp),
                 "influence line failed: ")};
    },
    arg<std::string_view>("kind"), arg<std::vector<Id>>("load_nodes"),
    arg<std::uint64_t>("load_comp", 2), opt<Id>("node"), arg<std::uint64_t>("comp", 2),
    opt<Id>("bar"), arg<double>("xi", 1.0), arg<std::string_view>("force_comp", "my"));

// The grid arrives as a list of rows: in [[1, 2, 3], [4, 5, 6]], `node_grid[1][2]` is node 6, the
// third longitudinal position on the second line. The rows are handed to the engine as they come;
// their lengths are not compared here. The defaults of the effect arguments repeat those of
// `influence_line`, and have to be changed in both places to stay alike.
constexpr auto influence_surface = method<PyModel>(
    "influence_surface", Access::Shared,
    "Influence surface over a rectangular grid of deck nodes: the rows of `node_grid` are\n"
    "transverse lines (by ascending Y), its columns longitudinal positions (by ascending X). One\n"
    "sweep of a unit load over every grid node, as `influence_line` with the same effect\n"
    "arguments. Returns an `InfluenceSurface` with convoy helpers.",
    [](const PyModel& m, std::string_view kind, const std::vector<std::vector<Id>>& node_grid,
       std::uint64_t load_comp, std::optional<Id> node, std::uint64_t comp, std::optional<Id> bar,
       double xi, std::string_view force_comp) -> PyInfluenceSurface {
      const auto effect =
          effect_from_args("influence_surface", kind, node, comp, bar, xi, force_comp);
      return PyInfluenceSurface{
          unwrap(welv_analysis::influence_surface(m.model, effect, node_grid, load_comp),
                 "influence surface failed: ")};
    },
    arg<std::string_view>("kind"), arg<std::vector<std::vector<Id>>>("node_grid"),
    arg<std::uint64_t>("load_comp", 2), opt<Id>("node"), arg<std::uint64_t>("comp", 2),
    opt<Id>("bar"), arg<double>("xi", 1.0), arg<std::string_view>("force_comp", "my"));

// Here `tangent` comes first, so positional arguments are shifted by one against `influence_line`.
// The conditions on the tangent listed in the text are not tested in this wrapper, which passes
// the tangent to the engine together with the model.
constexpr auto influence_line_about = method<PyModel>(
    "influence_line_about", Access::Shared,
    "IL/ENV about a staged state: the influence line of `influence_line` on the structure the\n"
    "saved `tangent` was linearized on — for a phasing tangent the staged working model (active\n"
    "bars and supports, section rebindings), bit-identical to rebuilding the stage by hand; for\n"
    "a static-case tangent the model itself. The tangent must come from this model (fingerprint\n"
    "gate), be converged and not regularized, and not be a cable-state tangent. The effect and\n"
    "load arguments are those of `influence_line`; the result composes with every traffic and\n"
    "extreme helper of `InfluenceLine`.",
    [](const PyModel& m, const Shared<PyTangentState>& tangent, std::string_view kind,
       const std::vector<Id>& load_nodes, std::uint64_t load_comp, std::optional<Id> node,
       std::uint64_t comp, std::optional<Id> bar, double xi,
       std::string_view force_comp) -> PyInfluenceLine {
      const auto effect =
          effect_from_args("influence_line_about", kind, node, comp, bar, xi, force_comp);
      // The prefix differs from that of `influence_line`, so a script can tell from the message
      // which of the two analyses failed.
      return PyInfluenceLine{unwrap(welv_analysis::tangent::influence_line_about(
                                        m.model, tangent->tangent, effect, load_nodes, load_comp),
                                    "staged influence line failed: ")};
    },
    arg<Shared<PyTangentState>>("tangent"), arg<std::string_view>("kind"),
    arg<std::vector<Id>>("load_nodes"), arg<std::uint64_t>("load_comp", 2), opt<Id>("node"),
    arg<std::uint64_t>("comp", 2), opt<Id>("bar"), arg<double>("xi", 1.0),
    arg<std::string_view>("force_comp", "my"));

}  // namespace

// The table is static because the returned span only points into it. It has no null entry at its
// end: `model_methods` copies the tables one after another and adds a single terminator, and one
// placed here would cut off every method joined after it.
std::span<const PyMethodDef> model_influence_methods() {
  static const PyMethodDef methods[] = {
      method_def<influence_line>(),
      method_def<influence_surface>(),
      method_def<influence_line_about>(),
  };
  return methods;
}

}  // namespace welv
