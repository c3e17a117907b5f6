// Model: modal analyses, the analyses about a saved tangent and eigenvalue buckling; the result
// class ModalResult with its mode selections and response spectra; the class Spectrum.
#include "py/dynamics.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/dynamics/combination_rules.hpp"
#include "analysis/dynamics/mass_damping.hpp"
#include "common/number_text.hpp"
#include "common/unit_range.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/parse.hpp"
#include "py/phase_loads.hpp"
#include "py/tangent_state.hpp"

namespace welv {

namespace {

using namespace welv::bind;
namespace dyn = welv_analysis::dynamics;
using welv_model::Id;

using MassArg = std::vector<std::tuple<Id, std::array<double, 6>>>;
using BlockArg = std::vector<std::tuple<Id, std::array<std::array<double, 6>, 6>>>;

// Turns the Python list into the solver's type, one entry per tuple and in the same order. Nothing
// is checked or merged at this step: a node that appears twice gives two entries. An empty list,
// the default of both callers, gives an empty vector.
std::vector<dyn::NodalMass> nodal_masses(const MassArg& in) {
  std::vector<dyn::NodalMass> out;
  out.reserve(in.size());
  for (const auto& [node, m] : in) out.push_back({node, m});
  return out;
}

// The blocks as the analysis takes them, each made exactly symmetric; a block that cannot be a
// nodal mass is refused by its place in the list, its node and the entry at fault. The solver
// reads one triangle of the mass matrix: without the check, a coupling written on one side only
// would be dropped or kept by chance.
std::vector<dyn::NodalBlock> nodal_blocks(const BlockArg& in) {
  std::vector<dyn::NodalBlock> out;
  out.reserve(in.size());
  // The loop runs by index because the error text needs the place in the list: a fault in the
  // second block is reported as nodal_blocks[1].
  for (std::size_t k = 0; k < in.size(); ++k) {
    const auto& [node, b] = in[k];
    auto checked = dyn::checked_mass_block(b);
    if (!checked) {
      // raise_value_error must leave the function by throwing, since the push below dereferences
      // the checked result without testing it again. The first bad block ends the conversion, so
      // one call reports one block.
      raise_value_error(
          fmt::format("modal_analysis_full: nodal_blocks[{}], the block of node {}: {}", k, node,
                      dyn::to_string(checked.error())));
    }
    // The checked copy is stored, not the caller's b: it is the one that has been made symmetric.
    out.push_back({node, *checked});
  }
  return out;
}

// Checks the arguments on the raw model, then runs the solver through on_kept, which is given both
// the model and the validated form kept with it. Both steps return a value or an error, and unwrap
// turns an error into a Python exception. The other analyses on an unloaded model follow the same
// path.
constexpr auto modal_frequencies = method<PyModel>(
    "modal_frequencies", Access::Shared,
    "**Modal** natural angular frequencies `ω` (rad/s, ascending) from `[K]φ = ω²[M]φ` "
    "(consistent mass,\nwith the rotary inertia of the sections: `time_history` says which).\n"
    "Requires `rho` on the materials. `f = ω/(2π)`. The same modes as "
    "`modal_analysis`: the lowest right\nwhatever the spread of stiffnesses and masses, every "
    "`ω` positive.",
    [](const PyModel& m) {
      // One prefix serves both unwrap calls, so a refused argument and a failed solve read alike
      // to the user.
      constexpr const char* failed = "modal analysis failed: ";
      // This comes before on_kept so that a model it refuses never reaches the solve.
      unwrap(dyn::check_modal_arguments(m.model), failed);
      return unwrap(on_kept(m.validated, m.model,
                            [](const auto& vm) { return dyn::modal_frequencies(vm); }),
                    failed);
    });

// Works as modal_frequencies does, with the lumped masses passed along, but keeps the whole
// result: it is wrapped in a PyModalResult, whose methods later read modes, mass ratios and
// spectra from it without solving again.
constexpr auto modal_analysis = method<PyModel>(
    "modal_analysis", Access::Shared,
    "Full **modal analysis** with seismic participation. `nodal_masses` is a "
    "list of\n`(node, [mx,my,mz,Ix,Iy,Iz])` lumped masses added on top of the consistent mass\n(with the rotary inertia of the "
    "sections: `time_history` says which). "
    "Returns a\n[`ModalResult`] exposing frequencies, periods, per-direction effective modal "
    "masses and the cumulative\nmass ratios (EN1998-1 §4.3.3). The nodal masses belong to "
    "this call: `seismic_force`,\n`time_history` and `hslm_resonance_sweep` use the bars' "
    "densities alone (carry ballast as density).\nA nodal mass stays on its node: on a deck "
    "drawn with rigid end offsets it sits on the\nnode line, not where the deck is; "
    "`eccentric_point_mass` in `modal_analysis_full` puts it at the\nnode plus an offset.\n"
    "Free DOFs without mass (the rotations of "
    "translational masses, bars without density) follow\nthe others statically and are "
    "condensed away: one mode per free DOF with mass.\n\nThe pencil is solved through the "
    "factor of `K` (`M φ = (1/ω²) K φ`): the lowest modes come to\nworking precision whatever "
    "the spread of stiffnesses and masses (graded meshes, a stub bar, very\nstiff links, tiny "
    "rotational inertias beside large masses), and every mode has `ω > 0` and a\nfinite period. "
    "Modes far above the others (`1/ω²` below 1e-8 of the largest), which that solve\nleaves to "
    "a few digits, are computed again among themselves: they too come right and the\nmodes stay "
    "M-orthonormal, the effective masses summing to the total. A model whose `ω²`\nspreads over "
    "more than about 1e50 (tonnes beside inertias of 1e-44), whose highest modes\ndoubles "
    "cannot carry, is refused with a `ValueError` that says so.",
    [](const PyModel& m, const MassArg& masses) {
      constexpr const char* failed = "modal analysis failed: ";
      // The converted list is a named local because the lambda below captures it by reference; it
      // has to outlive the on_kept call.
      const std::vector<dyn::NodalMass> list = nodal_masses(masses);
      unwrap(dyn::check_modal_arguments(m.model), failed);
      // The model's option is stored beside the result. A ModalResult has no link back to its
      // model, and excitation needs the option later to refuse a direction that this kind of model
      // lacks.
      return PyModalResult{unwrap(
          on_kept(m.validated, m.model,
                  [&](const auto& vm) { return dyn::modal_analysis(vm, list); }),
          failed), m.model.option};
    },
    arg<MassArg>("nodal_masses", [] { return MassArg{}; }));

// Same path as modal_analysis, with two differences: the blocks pass through nodal_blocks, which
// can refuse them, and the model goes through its own argument check, check_modal_full_arguments.
constexpr auto modal_analysis_full = method<PyModel>(
    "modal_analysis_full", Access::Shared,
    "Full-block **modal analysis** (added masses as full blocks, eccentric masses). "
    "`nodal_blocks`\nis a list of `(node, block6x6)`, each block a full symmetric 6 × 6 "
    "nodal-mass matrix (rows of 6\nfloats) that can carry translation–rotation coupling and "
    "off-diagonal rotational inertia, which a\ndiagonal six-value mass cannot. Build a block "
    "with `eccentric_point_mass(...)` (an offset point\nmass: on a node of a deck drawn with "
    "rigid end offsets, `d` the bars' offset puts it on the\ncentroid) or "
    "`nodal_mass_from_lower(...)` (a 6/21-term lower half-matrix). A block is refused, naming its node and entry, when an "
    "entry is\nnot finite, a mass or inertia is negative, or it is not symmetric (to rounding) "
    "or not positive\nsemi-definite. An empty list gives a result identical to "
    "`modal_analysis()`; a purely diagonal block matches `modal_analysis` with the\n"
    "corresponding six masses. The blocks belong to this call, as the nodal masses of "
    "`modal_analysis` do.",
    [](const PyModel& m, const BlockArg& blocks) {
      constexpr const char* failed = "modal analysis failed: ";
      // The blocks are converted first, so when both a block and the model are at fault, the user
      // hears about the block.
      const std::vector<dyn::NodalBlock> list = nodal_blocks(blocks);
      unwrap(dyn::check_modal_full_arguments(m.model), failed);
      return PyModalResult{unwrap(
          on_kept(m.validated, m.model,
                  [&](const auto& vm) { return dyn::modal_analysis_full(vm, list); }),
          failed), m.model.option};
    },
    arg<BlockArg>("nodal_blocks", [] { return BlockArg{}; }));

// Returns what the solver gives for one reference case. The case number is handed on as it came,
// and an error from the solve is raised under the buckling prefix.
constexpr auto buckling_loads = method<PyModel>(
    "buckling_loads", Access::Shared,
    "**Linear-buckling** critical load multipliers `λ` (ascending) for reference load case "
    "`ref_case`\n(`[K]x = λ[KG(N)]x`). The applied loads of that case buckle the structure when "
    "scaled by `λ₁`.\nThe positive multipliers whose `1/λ` stands above the rounding of the "
    "pencil (100·n·eps of the\nlargest `|1/λ|`, n free DOFs; a smaller one cannot be told from an "
    "infinite `λ`): the same\nmultipliers, in proportion to `1/P`, whatever the size `P` of the "
    "reference load.\nA short bar under a large load (a bearing drawn as a bar) buckles over its "
    "own height, at a\nmultiplier that grows with the height drawn: see `Model.add_bar` for what "
    "to draw instead.",
    [](const PyModel& m, std::uint64_t ref_case) {
      // The prefix differs from that of the modal analyses, so the message tells which analysis
      // was refused.
      constexpr const char* failed = "buckling analysis failed: ";
      unwrap(dyn::check_buckling_arguments(m.model), failed);
      return unwrap(on_kept(m.validated, m.model,
                            [&](const auto& vm) { return dyn::buckling_loads(vm, ref_case); }),
                    failed);
    },
    arg<std::uint64_t>("ref_case", 0));

// Unlike modal_frequencies, this does not go through on_kept or a separate argument check: the
// solver gets the model and the saved tangent directly, and a refusal of either comes back through
// the single unwrap.
constexpr auto modal_frequencies_on_state = method<PyModel>(
    "modal_frequencies_on_state", Access::Shared,
    "**Natural angular frequencies about a saved state** (rad/s, ascending): the modes\n"
    "of `[K − KG_eff(N_state)]φ = ω²[M]φ` — the LOADED/STAGED structure's modes. Tension\n"
    "stiffens, compression softens (`ω₁ → 0` at the state's own buckling load); about an\n"
    "unloaded state this equals `modal_frequencies()` bitwise. About a state past its own\n"
    "buckling load (`K − KG` not positive definite) a direction it is unstable in has `ω² < 0`\n"
    "and is given `ω = 0`.",
    [](const PyModel& m, const Shared<PyTangentState>& tangent) {
      return unwrap(dyn::modal_frequencies_on_state(m.model, tangent->tangent),
                    "on-state modal analysis failed: ");
    },
    arg<Shared<PyTangentState>>("tangent"));

// The counterpart of modal_analysis about a saved state. The result is the same PyModalResult, so
// mode selections and response spectra work on it unchanged. A mode given ω = 0 has an infinite
// period, which periods then returns as it is.
constexpr auto modal_analysis_on_state = method<PyModel>(
    "modal_analysis_on_state", Access::Shared,
    "**Full modal analysis about a saved state**: `modal_analysis` (participation,\n"
    "effective modal masses) with `K` replaced by the state tangent `K − KG_eff(N_state)`,\n"
    "on the structure the tangent was linearized on. Same `nodal_masses` surface. About a "
    "state\npast its own buckling load a direction it is unstable in is given `ω = 0` and an "
    "infinite period.",
    [](const PyModel& m, const Shared<PyTangentState>& tangent, const MassArg& masses) {
      // The vector from nodal_masses is a temporary. It lives until the end of this full
      // expression, which covers the whole solve.
      return PyModalResult{unwrap(
          dyn::modal_analysis_on_state(m.model, tangent->tangent, nodal_masses(masses)),
          "on-state modal analysis failed: "), m.model.option};
    },
    arg<Shared<PyTangentState>>("tangent"), arg<MassArg>("nodal_masses", [] { return MassArg{}; }));

// Solves for the additional load alone, with the tangent holding the state already locked in. A
// multiplier of 2.5 therefore means the state plus 2.5 times add_loads, not 2.5 times the total
// load.
constexpr auto buckling_on_state = method<PyModel>(
    "buckling_on_state", Access::Shared,
    "**Staged buckling about a saved state**: critical multipliers\n"
    "`λ` (ascending) of the ADDITIONAL load `add_loads` (a `PhaseLoads` list,\n"
    "applied as ONE pattern) about the tangent's locked-in state — the structure buckles\n"
    "under `state + λ·add`. Returns the empty list when no positive multiplier exists (e.g.\n"
    "an all-tension additional state); an additional load that loads no bar axially and no\n"
    "rigid end offset's link raises `ValueError`. As in `buckling_loads`, a multiplier is kept\n"
    "by a rule relative to the pencil: the same ones, in proportion, whatever the size of\n"
    "`add_loads`.",
    [](const PyModel& m, const Shared<PyTangentState>& tangent,
       const Shared<PyPhaseLoads>& add_loads) {
      const auto modes = unwrap(
          dyn::buckling_on_state(m.model, tangent->tangent, add_loads->loads),
          "on-state buckling failed: ");
      // The solver returns a record per mode, and Python gets only the multipliers, in the
      // solver's order. With no modes the loop does not run and the empty list goes back, which is
      // a valid answer and not an error.
      std::vector<double> lambdas;
      lambdas.reserve(modes.size());
      for (const auto& mode : modes) lambdas.push_back(mode.lambda);
      return lambdas;
    },
    arg<Shared<PyTangentState>>("tangent"), arg<Shared<PyPhaseLoads>>("add_loads"));

// ------------------------------------------------------------------------------ ModalResult

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::size_t direction(std::uint64_t d) {
  // The argument is unsigned, so the upper bound is the only test needed: 5 passes, 6 raises. The
  // methods below use the returned value as an index into six-column mass data with no further
  // check, so a direction from Python has to pass through here first.
  if (d >= 6) {
    raise_value_error(fmt::format(
        "direction {} must be a global DOF in 0..5 (dx, dy, dz, rx, ry, rz)", d));
  }
  // The narrowing is exact, because the value is at most 5 by now.
  return static_cast<std::size_t>(d);
}

// A direction of ground motion: one the model's kind lacks would move no mass, and the response
// would be zeros that read like a result. (The mass shares of a direction, `total_mass` and the
// like, stay readable: zero is what that direction holds.)
std::size_t excitation(const PyModalResult& r, std::string_view call, std::uint64_t d) {
  // The range test comes first because the next check takes the value as a DOF index. The label it
  // receives names the call and the argument, for example "response_spectrum dir=2".
  const std::size_t k = direction(d);
  reject_inactive_dof(r.option, k, fmt::format("{} dir={}", call, d));
  return k;
}

// Returns true for CQC and false for SRSS, whatever the letter case; both response-spectrum
// methods read their rule through it. There is no fallback: an empty or misspelt rule raises, so a
// typing error cannot silently pick a combination.
bool use_cqc(std::string_view rule) {
  std::string lower(rule);
  for (char& c : lower) {
    // Only ASCII capitals are shifted, so the result does not depend on the locale, and bytes of a
    // multi-byte character pass through untouched. For example 'Q' is 81, and 81 - 65 + 97 = 113,
    // which is 'q'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "srss") return false;
  if (lower == "cqc") return true;
  // The text quotes the lowered copy, so "ABS" is reported as 'abs'. The function has no return
  // after this call and relies on it throwing.
  raise_value_error(fmt::format("unknown combination rule '{}'", lower));
}

// Collects one number from each mode by calling f on it. The output keeps the order of the modes,
// so the lists from omegas, periods, participation and the others line up index by index. A result
// without modes gives an empty list.
template <class F>
std::vector<double> per_mode(const PyModalResult& r, F f) {
  std::vector<double> out;
  out.reserve(r.result.modes.size());
  for (const auto& m : r.result.modes) out.push_back(f(m));
  return out;
}

using RsTuple = std::tuple<double, std::vector<double>, std::vector<double>>;

// Takes the result as an rvalue and moves its two vectors out, so the full-DOF displacements are
// not copied. The order of the tuple is part of the Python interface: base shear, modal base
// shears, displacements.
RsTuple rs_tuple(dyn::ResponseSpectrumResult&& r) {
  return {r.base_shear, std::move(r.modal_base_shears), std::move(r.displacements)};
}

// The three translations dx, dy and dz, used by both mode selections when the caller names no
// directions.
std::vector<std::uint64_t> default_directions() { return {0, 1, 2}; }

// The directions of a mode selection; one above 5, which the selection passes over, as 6.
std::vector<std::size_t> mode_directions(const std::vector<std::uint64_t>& dirs) {
  std::vector<std::size_t> out;
  out.reserve(dirs.size());
  for (const std::uint64_t x : dirs) {
    // The test is made on the 64-bit value before it is narrowed. Where std::size_t has 32 bits, a
    // plain cast would turn 4294967297 into 1, a real direction; here it becomes 6. Unlike
    // direction, this does not raise.
    out.push_back(x > 5 ? std::size_t{6} : static_cast<std::size_t>(x));
  }
  return out;
}

// This count is also the bound on the index of mode_shape and the length that
// response_spectrum_modal_damping requires of xis.
constexpr auto n_modes = method<PyModalResult>(
    "n_modes", Access::Shared, "Number of modes.",
    [](const PyModalResult& r) { return static_cast<std::uint64_t>(r.result.modes.size()); });

constexpr auto omegas = method<PyModalResult>(
    "omegas", Access::Shared, "Angular frequencies `ω` (rad/s), ascending.",
    [](const PyModalResult& r) { return per_mode(r, [](const auto& m) { return m.omega; }); });

constexpr auto frequencies = method<PyModalResult>(
    "frequencies", Access::Shared, "Frequencies `f` (Hz), ascending.",
    [](const PyModalResult& r) {
      return per_mode(r, [](const auto& m) { return m.frequency; });
    });

constexpr auto periods = method<PyModalResult>(
    "periods", Access::Shared, "Periods `T` (s).",
    [](const PyModalResult& r) { return per_mode(r, [](const auto& m) { return m.period; }); });

// The direction is checked before it indexes the totals, so a value above 5 raises ValueError
// instead of reading past them.
constexpr auto total_mass = method<PyModalResult>(
    "total_mass", Access::Shared,
    "Total directional mass `rᵀMr` for global direction `d` (0..5 for dx, dy, dz, rx, ry, rz).",
    [](const PyModalResult& r, std::uint64_t d) { return r.result.total_mass[direction(d)]; },
    arg<std::uint64_t>("d"));

constexpr auto participation = method<PyModalResult>(
    "participation", Access::Shared,
    "Participation factors `Γ_d` per mode for direction `d` (0..5 for dx, dy, dz, rx, ry, rz).",
    [](const PyModalResult& r, std::uint64_t d) {
      // The direction is checked once, before the loop over the modes, and captured by value. A
      // bad one therefore raises even when the result holds no modes. effective_mass and
      // mass_ratio do the same.
      const std::size_t k = direction(d);
      return per_mode(r, [k](const auto& m) { return m.participation[k]; });
    },
    arg<std::uint64_t>("d"));

constexpr auto effective_mass = method<PyModalResult>(
    "effective_mass", Access::Shared,
    "Effective modal masses for direction `d` (0..5 for dx, dy, dz, rx, ry, rz) per mode.",
    [](const PyModalResult& r, std::uint64_t d) {
      const std::size_t k = direction(d);
      return per_mode(r, [k](const auto& m) { return m.effective_mass[k]; });
    },
    arg<std::uint64_t>("d"));

constexpr auto mass_ratio = method<PyModalResult>(
    "mass_ratio", Access::Shared,
    "Effective modal mass ratios for direction `d` (0..5 for dx, dy, dz, rx, ry, rz) per mode.",
    [](const PyModalResult& r, std::uint64_t d) {
      const std::size_t k = direction(d);
      return per_mode(r, [k](const auto& m) { return m.mass_ratio[k]; });
    },
    arg<std::uint64_t>("d"));

// Reads a column of a table held by the result, not a field of the modes, which is why per_mode
// does not serve here. Each row belongs to a mode and holds the running ratio for each direction.
constexpr auto cumulative_ratio = method<PyModalResult>(
    "cumulative_ratio", Access::Shared,
    "Cumulative effective-mass ratio for direction `d` (0..5 for dx, dy, dz, rx, ry, rz) after "
    "each\nmode.",
    [](const PyModalResult& r, std::uint64_t d) {
      // Checked before the rows are read, because row[k] has no bounds check of its own.
      const std::size_t k = direction(d);
      std::vector<double> out;
      out.reserve(r.result.cumulative_ratio.size());
      for (const auto& row : r.result.cumulative_ratio) out.push_back(row[k]);
      return out;
    },
    arg<std::uint64_t>("d"));

constexpr auto mode_shape = method<PyModalResult>(
    "mode_shape", Access::Shared,
    "Full-DOF mode shape (length `n_full`, M-normalized) for mode `i`.",
    [](const PyModalResult& r, std::uint64_t i) {
      // Modes count from 0: with three modes, 0 to 2 are valid and 3 raises. A result without
      // modes refuses every index.
      if (i >= r.result.modes.size()) raise_value_error(fmt::format("mode {} out of range", i));
      // The lambda returns by value, so the caller gets a copy of the shape and cannot alter the
      // stored mode through it.
      return r.result.modes[i].shape;
    },
    arg<std::uint64_t>("i"));

// The directions go through mode_directions and not direction, so a number above 5 is passed over
// instead of raising.
constexpr auto select_modes_by_ratio = method<PyModalResult>(
    "select_modes_by_ratio", Access::Shared,
    "**Mode selection by participating-mass ratio**. Smallest number "
    "of\nleading modes whose cumulative effective-mass ratio reaches `target` in ANY of "
    "`directions`\n(0..5 for dx, dy, dz, rx, ry, rz). Returns the count (modes `0..n`); returns "
    "all modes if the\ntarget is never met.",
    [](const PyModalResult& r, double target, const std::vector<std::uint64_t>& dirs) {
      // The solver takes the directions before the target, the reverse of the Python order. The
      // returned value is a count, so the modes to keep are those with an index below it.
      return static_cast<std::uint64_t>(
          dyn::select_modes_by_ratio(r.result, mode_directions(dirs), target));
    },
    arg<double>("target"), arg<std::vector<std::uint64_t>>("directions", &default_directions));

constexpr auto select_modes_each_direction = method<PyModalResult>(
    "select_modes_each_direction", Access::Shared,
    "**Mode selection reaching `target` mass in EVERY relevant direction** (EN 1998-2\n"
    "§4.3.3.3.1: the effective modal mass must reach >= 90 % of the total *in each* analysed\n"
    "direction). Stricter than `select_modes_by_ratio` (which stops when ANY one direction\n"
    "reaches the target). Directions with zero total mass are skipped as not relevant; if none "
    "of\n`directions` carries mass the count is 0.",
    [](const PyModalResult& r, double target, const std::vector<std::uint64_t>& dirs) {
      // The directions are converted as in select_modes_by_ratio, so the two selections accept the
      // same lists and differ only in their rule: any direction there, each relevant one here.
      return static_cast<std::uint64_t>(
          dyn::select_modes_each_direction(r.result, mode_directions(dirs), target));
    },
    arg<double>("target"), arg<std::vector<std::uint64_t>>("directions", &default_directions));

constexpr auto select_modes_by_frequency = method<PyModalResult>(
    "select_modes_by_frequency", Access::Shared,
    "**Mode selection by frequency**. Count of leading modes "
    "whose\nnatural frequency `f ≤ f_max` (Hz).",
    [](const PyModalResult& r, double f_max) {
      return static_cast<std::uint64_t>(dyn::select_modes_by_frequency(r.result, f_max));
    },
    arg<double>("f_max"));

// Weighs each ratio by the effective mass of its mode in one direction, in a single pass that also
// gathers the plain sum for the fallback. The ratios are matched to the modes by position, so they
// must be in the order of the modes.
constexpr auto average_modal_damping = method<PyModalResult>(
    "average_modal_damping", Access::Shared,
    "**Average modal damping** (`amortissement modal moyen`): effective-mass-weighted mean "
    "of\nthe per-mode damping `ratios` in `direction` (0..5 for dx, dy, dz, rx, ry, rz). Falls "
    "back to the\nplain mean if the total effective mass is zero: the single ratio every damping "
    "definition\nreduces to.",
    [](const PyModalResult& r, const std::vector<double>& ratios, std::uint64_t dir) {
      const std::size_t d = direction(dir);
      // The shorter of the two lists decides: with five modes and three ratios, only the first
      // three modes count, in the weights as well as in the plain mean. Ratios beyond the last
      // mode are ignored.
      const std::size_t n = std::min(r.result.modes.size(), ratios.size());
      // With no pair to average, both quotients at the end would be 0/0; this returns 0 instead.
      if (n == 0) return 0.0;
      double w = 0.0;
      double s = 0.0;
      double plain = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double m = r.result.modes[i].effective_mass[d];
        w += m;
        s += ratios[i] * m;
        plain += ratios[i];
      }
      // With effective masses 80 and 20 and ratios 0.02 and 0.05, s = 1.6 + 1.0 = 2.6 and w = 100,
      // which gives 0.026. If no mode carries mass in the direction, w is 0 and the plain mean
      // 0.07 / 2 = 0.035 is returned.
      return w > 0.0 ? s / w : plain / static_cast<double>(n);
    },
    arg<std::vector<double>>("ratios"), arg<std::uint64_t>("direction", 0));

// Uses one damping ratio for all modes and defaults to SRSS, while the per-mode variant below
// defaults to CQC. The arguments are refused in the order direction, rule, damping.
constexpr auto response_spectrum = method<PyModalResult>(
    "response_spectrum", Access::Shared,
    "**Response-spectrum** analysis for ground excitation in direction `dir` (0..5 for dx, dy, "
    "dz, rx,\nry, rz) using `spectrum`, combining modes by `rule` (`\"srss\"` / `\"cqc\"`, "
    "damping `xi`). Returns\n`(base_shear, modal_base_shears, displacements)` — the combined "
    "base shear, the per-mode base\nshears, and the combined peak full-DOF displacement "
    "vector.",
    [](const PyModalResult& r, std::uint64_t dir, const Shared<PySpectrum>& spectrum, double xi,
       std::string_view rule) {
      // Goes through excitation and not just direction, so a direction inactive in this kind of
      // model raises instead of giving a response of zeros.
      const std::size_t d = excitation(r, "response_spectrum", dir);
      const bool cqc = use_cqc(rule);
      // CQC weighs mode pairs by xi: a NaN one would give NaN results, a negative one be read
      // as its size. SRSS does not read it.
      if (cqc) unwrap(dyn::check_damping("response_spectrum", "xi", xi));
      // xi is passed for both rules; under SRSS it arrives unchecked, which is harmless only as
      // long as that rule does not read it.
      return rs_tuple(dyn::response_spectrum(r.result, d, spectrum->spectrum, cqc, xi));
    },
    arg<std::uint64_t>("dir"), arg<Shared<PySpectrum>>("spectrum"), arg<double>("xi", 0.05),
    arg<std::string_view>("rule", "srss"));

// Same steps as response_spectrum, with a list of ratios in place of the single xi. A change to
// the order of the checks or to the returned tuple belongs in both.
constexpr auto response_spectrum_modal_damping = method<PyModalResult>(
    "response_spectrum_modal_damping", Access::Shared,
    "**Response-spectrum with PER-MODE damping** (EN 1998-2 §4.1.3 strain-energy composite): "
    "like\n`response_spectrum` but the CQC cross-correlations use the general unequal-damping "
    "form with one\nratio per mode (`xis`, length == mode count). `rule=\"srss\"` ignores "
    "`xis`. Returns\n`(base_shear, modal_base_shears, displacements)`.",
    [](const PyModalResult& r, std::uint64_t dir, const Shared<PySpectrum>& spectrum,
       const std::vector<double>& xis, std::string_view rule) {
      const std::size_t d = excitation(r, "response_spectrum_modal_damping", dir);
      // The length is tested before the rule is read, so it binds SRSS too: with three modes, a
      // list of two ratios raises under either rule. The values themselves matter only to CQC and
      // are checked only for it.
      if (xis.size() != r.result.modes.size()) {
        raise_value_error(fmt::format("xis has {} ratios but there are {} modes", xis.size(),
                                      r.result.modes.size()));
      }
      const bool cqc = use_cqc(rule);
      // The label "xis" names the list in the message, where the single-ratio method says "xi".
      if (cqc) unwrap(dyn::check_damping("response_spectrum_modal_damping", "xis", xis));
      return rs_tuple(
          dyn::response_spectrum_modal_damping(r.result, d, spectrum->spectrum, xis, cqc));
    },
    arg<std::uint64_t>("dir"), arg<Shared<PySpectrum>>("spectrum"),
    arg<std::vector<double>>("xis"), arg<std::string_view>("rule", "cqc"));

// Gives the mass only. Multiplying it by the spectrum's value at period 0 and combining it with
// the dynamic result are left to the caller, as neither spectrum method adds this term.
constexpr auto missing_mass = method<PyModalResult>(
    "missing_mass", Access::Shared,
    "**Missing (residual) mass** in direction `dir` (0..5 for dx, dy, dz, rx, ry, rz): the total "
    "directional\nmass not captured by the retained modes, `Δm = M_tot,d − Σ M_eff,i,d` "
    "(clamped at 0). The static\npseudo-mode base shear is `missing_mass(dir) · "
    "spectrum.sa(0.0)` (ZPA), SRSS-combined with the\ndynamic modal result.",
    [](const PyModalResult& r, std::uint64_t dir) {
      return dyn::missing_mass(r.result, direction(dir));
    },
    arg<std::uint64_t>("dir"));

// --------------------------------------------------------------------------------- Spectrum

using Points = std::vector<std::tuple<double, double>>;
using welv_common::UnitRange;

// The ranges of the code spectra's parameters: the domain EN 1998-1 states (eta >= 0.55) or,
// for a value with a unit, what a real site can have, so that an acceleration in mm/s² or
// cm/s², a period in ms or a damping ratio in place of eta is refused by name.
constexpr UnitRange kGroundAcceleration{"ag", 0.0, 30.0, "m/s²",
                                        "accelerations are in m/s² (or in g)"};
// A pure number, so the unit text is empty. The last field is the explanation that goes with the
// range.
constexpr UnitRange kSoilFactor{"s", 0.5, 3.0, "", "the soil factor S is a pure number"};
// By the formula, ξ = 5 gives eta = 1, and ξ = 0 gives √2, about 1.41, which the upper bound of
// 1.5 still admits. A damping ratio such as 0.05 given by mistake falls below 0.55.
constexpr UnitRange kEta{"eta", 0.55, 1.5, "",
                         "eta = √(10/(5 + ξ)) with ξ in %, at least 0.55 (EN 1998-1)"};
// Shared by ec8_design and the design form of ps92.
constexpr UnitRange kBehaviourFactor{"q", 1.0, 10.0, "", "the behaviour factor q is at least 1"};
// ec8_design takes 0.2 when the caller gives none. With ag = 2.0 m/s² that sets a lower bound of
// 0.4 m/s² on the design spectrum.
constexpr UnitRange kLowerBound{"beta", 0.0, 1.0, "", "beta is a fraction of ag"};

// The corner periods TB, TC, TD, in seconds. The branches of a spectrum describe one only with
// TB <= TC <= TD, and TC = 0 would leave no plateau: every period past 0 would read zero.
void check_periods(double tb, double tc, double td) {
  // Each period is held to its own range before the order is looked at, so a value of 500 meant as
  // milliseconds is reported as a wrong unit and not as a wrong order. The first pair is spelled
  // out so that the element type of the list can be deduced from it.
  for (const auto& [name, t] : {std::pair{"tb", tb}, {"tc", tc}, {"td", td}}) {
    within({name, 0.0, 10.0, "s", "periods are in seconds"}, t);
  }
  using welv_common::Num;
  constexpr const char* order = "the corner periods are ordered TB <= TC <= TD";
  // The comparison is negated instead of written as tc <= 0, so that a NaN would also end up here.
  if (!(tc > 0.0)) {
    raise_value_error(fmt::format(
        "tc must be > 0 s (got {}): the plateau of the spectrum ends at TC", Num{tc}));
  }
  // Equal corners are allowed. For example 0.15, 0.5 and 2.0 pass, while 0.6, 0.5 and 2.0 raise
  // here and name tb.
  if (tb > tc) {
    raise_value_error(
        fmt::format("tb must be <= tc = {} s (got {}): {}", Num{tc}, Num{tb}, order));
  }
  // With tb <= tc already established, this one test completes the chain, and tb need not be
  // compared with td.
  if (tc > td) {
    raise_value_error(
        fmt::format("td must be >= tc = {} s (got {}): {}", Num{tc}, Num{td}, order));
  }
}

// Builds the spectrum form that carries its own points. The code spectra below hold parameters
// instead, and all of them end up in the same PySpectrum, so the response-spectrum methods need
// not know which one they were given.
constexpr auto table = static_method<PySpectrum>(
    "table",
    "A user `(period, acceleration)` table (linearly interpolated, flat outside the range).",
    [](const Points& points) {
      dyn::Spectrum::Table t;
      t.points.reserve(points.size());
      for (const auto& [p, a] : points) t.points.emplace_back(p, a);
      // The outer braces build the PySpectrum and the inner ones the spectrum inside it, from the
      // table. The points are moved, so t must not be used after this.
      return PySpectrum{{std::move(t)}};
    },
    arg<Points>("points"));

constexpr auto ec8_elastic = static_method<PySpectrum>(
    "ec8_elastic", "EN1998-1 §3.2.2.2 elastic spectrum `Se(T)`.",
    [](double ag, double s, double tb, double tc, double td, double eta) {
      // The checks follow the order of the parameters, so with several bad values the first one is
      // named. All of them run before the spectrum is built, so a spectrum from this call has
      // passed its ranges.
      within(kGroundAcceleration, ag);
      within(kSoilFactor, s);
      check_periods(tb, tc, td);
      within(kEta, eta);
      // The fields are filled by position and all are doubles, so the compiler would not notice
      // two of them swapped. Keep this order in step with the struct.
      return PySpectrum{{dyn::Spectrum::Ec8Elastic{ag, s, tb, tc, td, eta}}};
    },
    arg<double>("ag"), arg<double>("s"), arg<double>("tb"), arg<double>("tc"),
    arg<double>("td"), arg<double>("eta"));

// Same checks as ec8_elastic up to the corner periods; q and beta then take the place of eta. The
// reduction by q replaces the damping correction, so the two forms are not interchangeable.
constexpr auto ec8_design = static_method<PySpectrum>(
    "ec8_design",
    "EN1998-1 §3.2.2.5 design spectrum `Sd(T)` with behaviour factor `q` and lower-bound factor "
    "`beta`.",
    [](double ag, double s, double tb, double tc, double td, double q, double beta) {
      within(kGroundAcceleration, ag);
      within(kSoilFactor, s);
      check_periods(tb, tc, td);
      within(kBehaviourFactor, q);
      within(kLowerBound, beta);
      // Again filled by position, with q before beta.
      return PySpectrum{{dyn::Spectrum::Ec8Design{ag, s, tb, tc, td, q, beta}}};
    },
    arg<double>("ag"), arg<double>("s"), arg<double>("tb"), arg<double>("tc"),
    arg<double>("td"), arg<double>("q"), arg<double>("beta", 0.2));

constexpr auto ps92 = static_method<PySpectrum>(
    "ps92",
    "French **PS-92 / AFPS-92** normalized spectrum (NF P06-013 §5.23) for site class `site`\n"
    "(`\"S0\"..\"S3\"`), scaled by `ag` (= aN·τ·ρ). `design=True` ⇒ design spectrum `RD(T)` "
    "(behaviour\nfactor `q` floors the rising branch at RM/q); `design=False` ⇒ elastic "
    "spectrum `RE(T)` (q\nignored). The §5.22 corner periods/amplitudes are looked up from "
    "`site`.",
    [](double ag, std::string_view site, double q, bool design) {
      // The site is looked up before the numbers are checked, so an unknown site is reported
      // first. The lookup may come back empty, and p is dereferenced below only because the next
      // line raises in that case.
      const auto p = dyn::ps92_site_params(site);
      if (!p) raise_value_error(fmt::format("unknown PS-92 site '{}' (use S0..S3)", site));
      within(kGroundAcceleration, ag);
      // The elastic form does not read q.
      if (design) within(kBehaviourFactor, q);
      // The corner periods and amplitudes come from the site entry and not from the user, so
      // check_periods is not called. q is stored even for the elastic form, where it has not been
      // checked.
      return PySpectrum{{dyn::Spectrum::Ps92{design, ag, p->tb, p->tc, p->td, p->ra, p->rm, q}}};
    },
    arg<double>("ag"), arg<std::string_view>("site"), arg<double>("q", 1.0),
    arg<bool>("design", true));

// Evaluates whichever form the spectrum holds. A period of 0 gives the value that missing_mass is
// to be multiplied by.
constexpr auto sa = method<PySpectrum>(
    "sa", Access::Shared, "Spectral acceleration at period `t` (s).",
    [](const PySpectrum& s, double t) { return s.spectrum.sa(t); }, arg<double>("t"));

}  // namespace

// Hands out the methods this code adds to Model. A new analysis has to be listed here as well as
// defined above, or Python cannot reach it.
std::span<const PyMethodDef> model_dynamics_methods() {
  // The array is static because the returned span only points at it. It has no null entry at the
  // end, since the span carries its length; the class tables below do need one.
  static const PyMethodDef methods[] = {
      method_def<modal_frequencies>(),          method_def<modal_analysis>(),
      method_def<modal_analysis_full>(),        method_def<buckling_loads>(),
      method_def<modal_frequencies_on_state>(), method_def<modal_analysis_on_state>(),
      method_def<buckling_on_state>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

// Creates the Python class on the first call and returns the same object afterwards. It is a
// specialization of the binding layer's template, so that the type belonging to PyModalResult can
// be found from the C++ type alone.
template <>
PyTypeObject* type_object<welv::PyModalResult>() {
  // Static because CPython keeps pointers to these entries for as long as the class exists. The
  // all-null entry marks the end of the table, so new methods go before it.
  static PyMethodDef methods[] = {
      method_def<welv::n_modes>(),
      method_def<welv::omegas>(),
      method_def<welv::frequencies>(),
      method_def<welv::periods>(),
      method_def<welv::total_mass>(),
      method_def<welv::participation>(),
      method_def<welv::effective_mass>(),
      method_def<welv::mass_ratio>(),
      method_def<welv::cumulative_ratio>(),
      method_def<welv::mode_shape>(),
      method_def<welv::select_modes_by_ratio>(),
      method_def<welv::select_modes_each_direction>(),
      method_def<welv::select_modes_by_frequency>(),
      method_def<welv::average_modal_damping>(),
      method_def<welv::response_spectrum>(),
      method_def<welv::response_spectrum_modal_damping>(),
      method_def<welv::missing_mass>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // The pointer is tested on each call instead of being set in its initializer, so a null from
  // make_class is not kept: the next call tries again.
  if (type == nullptr) {
    type = make_class<welv::PyModalResult>(
        "Result of a full modal analysis (`welv.ModalResult`).", nullptr, methods);
  }
  return type;
}

// Same pattern as for PyModalResult, with its own table and cached pointer.
template <>
PyTypeObject* type_object<welv::PySpectrum>() {
  // The four builders are static methods that return a new Spectrum, and sa is the only one called
  // on an instance. Both kinds share this table, which also ends with the null entry.
  static PyMethodDef methods[] = {
      method_def<welv::table>(),
      method_def<welv::ec8_elastic>(),
      method_def<welv::ec8_design>(),
      method_def<welv::ps92>(),
      method_def<welv::sa>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PySpectrum>(
        "An acceleration response spectrum (`welv.Spectrum`): build with `table` / "
        "`ec8_elastic` / `ec8_design`.",
        nullptr, methods);
  }
  return type;
}

}  // namespace welv::bind
