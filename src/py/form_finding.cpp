// Model: initial-state form finding, deck camber, and the influence line and live increment
// about a saved cable tangent; the classes FormFindingResults and CamberResults.
#include "model/loads.hpp"
#include "py/form_finding.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/quoted.hpp"
#include "py/binding.hpp"
#include "py/cable_static.hpp"
#include "py/influence.hpp"
#include "py/model.hpp"
#include "py/results.hpp"
#include "py/tangent_state.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_model::Id;
namespace ff = welv_analysis::form_finding;

// A model's defect as the camber and the operations about a cable tangent report it.
ff::SuspensionError consumer_error(welv_analysis::AnalysisError e) {
  // Wraps the analysis error in the TangentConsumer alternative, so the defect path yields the
  // same SuspensionError type as the engine calls it is paired with in on_kept. The error is taken
  // by value and moved, so no second copy is made here.
  return ff::SuspensionError{ff::SuspensionError::TangentConsumer{std::move(e)}};
}

// ---- Model methods ----

constexpr auto solve_initial_state = method<PyModel>(
    "solve_initial_state", Access::Shared,
    "Suspension initial state: the unstrained lengths L0 of chosen cables (kind \"cable\") and\n"
    "the unstrained-length shortenings of chosen bars (kind \"bar\") that bring the target node\n"
    "translations `(node, comp, value)` to their absolute final coordinates under the model's\n"
    "single load case. Gauss-Newton on the target deviations, each iterate a full cable-and-\n"
    "frame equilibrium; square unless `least_squares`; a rank-deficient deviation Jacobian is\n"
    "rejected. `init` holds one starting value per unknown. Returns a `FormFindingResults`.\n"
    "The targets are positions, not forces: the found state's `cable_forces()` give each\n"
    "cable's horizontal component H (`h`) and its end tensions T (`t1`, `t2`). Tension goals\n"
    "belong to `solve_reglage`, whose \"cable_tension\" target is H, not T.",
    [](const PyModel& m, const std::vector<std::tuple<std::string, Id>>& unknowns,
       const std::vector<std::tuple<Id, std::uint64_t, double>>& targets,
       const std::vector<double>& init, std::uint64_t max_iterations, double tol_dev_rel,
       bool least_squares, double inner_tol_rel,
       double inner_newton_tol_rel) -> PyFormFindingResults {
      // Converted in the order given, because `init` and the returned `values` are matched to the
      // unknowns by position: the third tuple goes with init[2] and values[2].
      std::vector<ff::FormFindingUnknown> engine_unknowns;
      engine_unknowns.reserve(unknowns.size());
      for (const auto& [kind, id] : unknowns) {
        // The comparison is exact and case-sensitive: "Cable" or "bars" falls through to the
        // refusal below. The id is passed on as it stands, whether or not such an element exists.
        if (kind == "cable") {
          engine_unknowns.push_back({ff::FormFindingUnknown::Kind::Cable, id});
        } else if (kind == "bar") {
          engine_unknowns.push_back({ff::FormFindingUnknown::Kind::Bar, id});
        } else {
          // Raised at the first bad kind, before the targets are converted and before the engine
          // sees the model. An unknown kind therefore takes precedence over a model defect or a
          // bad target.
          raise_value_error(fmt::format("unknown kind {}: use \"cable\" or \"bar\"",
                                        welv_common::quoted(kind)));
        }
      }
      std::vector<ff::FormFindingTarget> engine_targets;
      engine_targets.reserve(targets.size());
      // Neither the node nor the component range is tested here; the triples go to the engine as
      // given. Their order fixes the order of the `deviations` entries.
      for (const auto& [node, comp, value] : targets) engine_targets.push_back({node, comp, value});
      ff::FormFindingOptions options;
      options.max_iterations = max_iterations;
      options.tol_dev_rel = tol_dev_rel;
      // The rank tolerance and the halving limit below are fixed here and not offered to Python.
      // solve_uelm sets the same two values on its own, so a change meant for both solvers has to
      // be made in both places.
      options.svd_rank_tol = 1e-10;
      options.max_halvings = 8;
      // Each iterate is a full equilibrium, so its residual error feeds directly into the measured
      // deviations. That is why the default inner tolerances, 1e-12 and 1e-13, are much tighter
      // than the outer 1e-9. Substeps are fixed at 1 and no argument name is passed for them, as
      // Python has no such argument here.
      options.inner = cable_static_options(60, inner_tol_rel, 1, {}, inner_newton_tol_rel);
      options.least_squares = least_squares;
      constexpr const char* failed = "form finding failed: ";
      // The unknowns are resolved by the entry point itself on a sound model; only a defective
      // one needs them judged here, before its defect.
      return PyFormFindingResults{unwrap(
          on_kept(
              m.validated, m.model,
              [&](const welv_model::ValidatedModel& vm) {
                // Reached with a validated model. The lambda captures the converted vectors and
                // options by reference, which holds because the result is unwrapped within the
                // same statement, while those locals are still alive.
                return ff::solve_initial_state(vm, engine_unknowns, engine_targets, init,
                                               options);
              },
              check_then_defect(
                  [&] {
                    // Takes the unvalidated m.model, since a defective model has no ValidatedModel
                    // to offer. It must receive the same unknowns, targets, init and options as
                    // the solver, otherwise a defective model would be judged on different
                    // arguments from a sound one.
                    return ff::check_initial_state_arguments(m.model, engine_unknowns,
                                                             engine_targets, init, options);
                  },
                  [](welv_analysis::AnalysisError e) {
                    using welv_analysis::cables::CableStaticError;
                    // The defect is nested two levels deep so that it has the FormFindingError
                    // type the solver itself returns, and reads as an equilibrium failure.
                    // consumer_error cannot serve here because it builds a SuspensionError.
                    return ff::FormFindingError{ff::FormFindingError::Equilibrium{
                        CableStaticError{CableStaticError::Analysis{std::move(e)}}}};
                  })),
          failed)};
    },
    arg<std::vector<std::tuple<std::string, Id>>>("unknowns"),
    arg<std::vector<std::tuple<Id, std::uint64_t, double>>>("targets"),
    arg<std::vector<double>>("init"), arg<std::uint64_t>("max_iterations", 30),
    arg<double>("tol_dev_rel", 1e-9), arg<bool>("least_squares", false),
    arg<double>("inner_tol_rel", 1e-12), arg<double>("inner_newton_tol_rel", 1e-13));

// Unlike its neighbours this method does not go through on_kept: it hands m.model straight to the
// engine, which assigns trial lengths to the segment cables of a working copy. Refusals by the
// engine, whether of the arguments or of the model, therefore come back from that one call.
constexpr auto solve_uelm = method<PyModel>(
    "solve_uelm", Access::Shared,
    "Two-stage UELM form finding of an earth-anchored cable span in the global X-Z plane: stage\n"
    "1 (closed form, as `uelm_stage1`) gives H, the funicular elevations and the segment L0;\n"
    "stage 2 gives those L0 to the `segment_cables` (left to right) of a working copy of the\n"
    "model and solves its equilibrium. An outer damped Gauss-Newton iteration corrects the\n"
    "stage-1 inputs (node offsets, virtual sag, virtual abscissa of the sag node) until the\n"
    "hanger nodes `cable_nodes` meet the uncorrected stage-1 profile. It accepts only a\n"
    "correction that lowers the Euclidean norm of the deviations; a trial that does not, or\n"
    "whose equilibrium cannot be solved, is shortened and tried again. `max_passes` caps the\n"
    "accepted corrections; each trial costs one equilibrium solve and each measure of the\n"
    "Jacobian one per hanger plus one (at the start, and after a trial refused on an updated\n"
    "one). The model itself is left unchanged: the lengths found are\n"
    "`UelmResults.segment_l0`, to be given to the cables to keep them, and `UelmResults.h` is the\n"
    "stage-1 H of the corrected inputs, not the cable's final H (see `state()`). A failure to\n"
    "converge within `max_passes`, or with no correction left that lowers the deviations (the\n"
    "corrections cannot give every set of segment lengths, and on a heavy cable carrying a\n"
    "deck the lengths that meet the profile may lie beyond them), raises `ValueError` whose\n"
    "attribute `trace` holds the max deviation of the uncorrected and of every accepted pass.\n"
    "Returns a `UelmResults`.",
    [](const PyModel& m, double x_left, double z_left, double x_right, double z_right,
       const std::vector<double>& hanger_x, const std::vector<double>& hanger_load,
       std::uint64_t sag_node, double sag, double ea, double w,
       const std::vector<Id>& segment_cables, const std::vector<Id>& cable_nodes,
       std::uint64_t max_passes, double tol_dev_rel, double inner_tol_rel,
       double inner_newton_tol_rel) -> PyUelmResults {
      // Filled by position. Several neighbouring members are plain doubles (the four end
      // coordinates, then sag, ea and w), so two swapped values would still compile and silently
      // describe another span.
      const ff::UelmSpan span{x_left,   z_left,      x_right,
                              z_right,  hanger_x,    hanger_load,
                              sag_node, sag,         ea,
                              w};
      // Both lists hold Ids, so the compiler cannot catch them being exchanged: cables first,
      // nodes second. Hangers cut the span into one more segment than there are hangers, so 3
      // hanger nodes go with 4 segment cables.
      const ff::UelmMap map{segment_cables, cable_nodes};
      ff::FormFindingOptions options;
      // FormFindingOptions is shared with solve_initial_state, so the cap on accepted passes
      // travels in max_iterations. Refused trials do not count towards it, which means
      // `max_passes` does not bound the number of equilibrium solves.
      options.max_iterations = max_passes;
      options.tol_dev_rel = tol_dev_rel;
      options.svd_rank_tol = 1e-10;
      options.max_halvings = 8;
      options.inner = cable_static_options(60, inner_tol_rel, 1, {}, inner_newton_tol_rel);
      // Set explicitly, and not a Python argument as it is in solve_initial_state.
      options.least_squares = false;
      return PyUelmResults{
          unwrap(ff::solve_uelm(m.model, span, map, options), "UELM form finding failed: ")};
    },
    arg<double>("x_left"), arg<double>("z_left"), arg<double>("x_right"), arg<double>("z_right"),
    arg<std::vector<double>>("hanger_x"), arg<std::vector<double>>("hanger_load"),
    arg<std::uint64_t>("sag_node"), arg<double>("sag"), arg<double>("ea"), arg<double>("w"),
    arg<std::vector<Id>>("segment_cables"), arg<std::vector<Id>>("cable_nodes"),
    arg<std::uint64_t>("max_passes", 30), arg<double>("tol_dev_rel", 1e-9),
    arg<double>("inner_tol_rel", 1e-12), arg<double>("inner_newton_tol_rel", 1e-13));

// The sign follows from deviation = deformed z - target. A node with target 10.0 that settles at
// 9.8 deviates by -0.2, so its camber rises by 0.2 and it is fabricated high. If the deflection
// itself did not change, the next pass would land on 10.0; the passes repeat because it can change
// with the geometry.
constexpr auto solve_deck_camber = method<PyModel>(
    "solve_deck_camber", Access::Shared,
    "Fabrication camber: the vertical offsets of the target nodes such that, under the model's\n"
    "single dead-load case, the deformed profile meets the target elevations `(node,\n"
    "target_z)`. Fixed point camber -= deviation; each pass solves cable statics when the model\n"
    "has cable elements, the linear static solve otherwise. Returns a `CamberResults`.",
    [](const PyModel& m, const std::vector<std::tuple<Id, double>>& targets,
       std::uint64_t max_iterations, double tol_dev_rel, std::uint64_t inner_max_iterations,
       double inner_tol_rel, std::uint64_t inner_substeps) -> PyCamberResults {
      std::vector<ff::CamberTarget> engine_targets;
      engine_targets.reserve(targets.size());
      // The order is kept, since the resulting camber and deviations are read back by position in
      // `targets`.
      for (const auto& [node, z] : targets) engine_targets.emplace_back(node, z);
      // Positional again: inner solver options first, then the outer pass limit and tolerance.
      // Here the substeps come from the caller, so the name "inner_substeps" goes along with the
      // value, unlike in the two form-finding methods, where it is fixed.
      const ff::CamberOptions options{
          cable_static_options(inner_max_iterations, inner_tol_rel, inner_substeps,
                               "inner_substeps"),
          max_iterations, tol_dev_rel};
      constexpr const char* failed = "camber failed: ";
      // Runs for sound and defective models alike, ahead of on_kept, so a refused argument is
      // reported before a model defect. That is why the on_kept call below needs just
      // consumer_error and no check_then_defect.
      unwrap(ff::check_camber_arguments(m.model, engine_targets, options), failed);
      return PyCamberResults{unwrap(
          on_kept(
              m.validated, m.model,
              [&](const welv_model::ValidatedModel& vm) {
                return ff::solve_deck_camber(vm, engine_targets, options);
              },
              consumer_error),
          failed)};
    },
    arg<std::vector<std::tuple<Id, double>>>("targets"), arg<std::uint64_t>("max_iterations", 30),
    arg<double>("tol_dev_rel", 1e-9), arg<std::uint64_t>("inner_max_iterations", 60),
    arg<double>("inner_tol_rel", 1e-10), arg<std::uint64_t>("inner_substeps", 1));

// By Maxwell reciprocity the translation `comp` at `node` under a unit force at a load node equals
// the translation `load_comp` at that load node under a unit force at `node`. One solve loaded at
// `node` therefore gives the whole line: 50 load nodes cost one solve, not 50. This rests on the
// saved operator being symmetric.
constexpr auto cable_influence_about = method<PyModel>(
    "cable_influence_about", Access::Shared,
    "The influence line, about a cable-state `tangent` of this model, of the global translation\n"
    "`comp` (0 x, 1 y, 2 z) of `node` under a unit global force in direction `load_comp` at each\n"
    "of `load_nodes`: one factorisation of the saved coupled operator and one solve (Maxwell\n"
    "reciprocity). Returns an `InfluenceLine`.",
    [](const PyModel& m, const Shared<PyTangentState>& tangent, Id node, std::uint64_t comp,
       const std::vector<Id>& load_nodes, std::uint64_t load_comp) -> PyInfluenceLine {
      constexpr const char* failed = "cable influence failed: ";
      // A reference into the object held by the `tangent` handle, not an owner. The handle is a
      // parameter and outlives the lambdas below that capture t.
      const welv_analysis::tangent::TangentState& t = tangent->tangent;
      // `node` and the tangent are not among the values passed here. The node reaches the engine
      // with the solve itself, and on a defective model the tangent is checked separately before
      // the defect is reported.
      unwrap(ff::check_cable_influence_arguments(m.model, comp, load_nodes, load_comp), failed);
      return PyInfluenceLine{unwrap(
          on_kept(
              m.validated, m.model,
              [&](const welv_model::ValidatedModel& vm) {
                return ff::cable_influence_about(vm, t, node, comp, load_nodes, load_comp);
              },
              check_then_defect([&] { return ff::check_cable_tangent(m.model, t); },
                                consumer_error)),
          failed)};
    },
    arg<Shared<PyTangentState>>("tangent"), arg<Id>("node"), arg<std::uint64_t>("comp"),
    arg<std::vector<Id>>("load_nodes"), arg<std::uint64_t>("load_comp", 2));

// The result is a flat vector with six values per node, so node k (0-based, in creation order)
// starts at 6k: dz of the third node is at 6 * 2 + 2 = 14. The parameter is called case_index
// because `case` is a reserved word in C++; Python callers use `case`.
constexpr auto linearized_increment_about = method<PyModel>(
    "linearized_increment_about", Access::Shared,
    "The first-order live increment K_T du = F(case) about a cable-state `tangent` of this\n"
    "model, for load case `case` (0-based): 6 global values per node (dx dy dz rx ry rz) in node\n"
    "creation order. The nonlinear counterpart is `solve_cable_static_about` minus the state.",
    [](const PyModel& m, const Shared<PyTangentState>& tangent,
       std::uint64_t case_index) -> std::vector<double> {
      // Must come before the solve, which indexes load_cases with the unchecked operator[]. With 3
      // cases, 0 to 2 pass and 3 is refused; a model without load cases refuses every index.
      // Standing outside on_kept, it also takes precedence over a model defect.
      if (case_index >= m.model.load_cases.size()) {
        raise_value_error(fmt::format("case index {} out of range ({} cases)", case_index,
                                      m.model.load_cases.size()));
      }
      const welv_analysis::tangent::TangentState& t = tangent->tangent;
      return unwrap(on_kept(
                        m.validated, m.model,
                        [&](const welv_model::ValidatedModel& vm) {
                          // The load case is read from m.model, the same model whose case count
                          // was tested above, so the index is still in range here.
                          return ff::linearized_increment_about(vm, t,
                                                                m.model.load_cases[case_index]);
                        },
                        check_then_defect([&] { return ff::check_cable_tangent(m.model, t); },
                                          consumer_error)),
                    "linearized increment failed: ");
    },
    arg<Shared<PyTangentState>>("tangent"), arg<std::uint64_t>("case"));

// ---- FormFindingResults ----

constexpr auto ff_values = property<PyFormFindingResults>(
    "values", Access::Shared,
    "The converged unknowns in the order of `unknowns` (a cable L0 or a bar shortening each).",
    [](const PyFormFindingResults& r) { return r.record.values; });
// The sign tells the side: a node at 12.0 displaced by -0.5 with target 11.4 gives 11.5 - 11.4 =
// +0.1, past the target in the positive direction.
constexpr auto ff_deviations = property<PyFormFindingResults>(
    "deviations", Access::Shared,
    "The final deviation of every target, position + displacement - target value.",
    [](const PyFormFindingResults& r) { return r.record.deviations; });
constexpr auto ff_max_deviation = property<PyFormFindingResults>(
    "max_deviation", Access::Shared, "max |deviation|.",
    [](const PyFormFindingResults& r) { return r.record.max_deviation; });
// Turns the relative tolerance into a length: a bounding box of 400 by 300 has a diagonal of 500,
// so the default tol_dev_rel of 1e-9 allows deviations of 5e-7 in model units.
constexpr auto ff_span_scale = property<PyFormFindingResults>(
    "span_scale", Access::Shared,
    "The model's bounding-box diagonal, against which the tolerance was taken.",
    [](const PyFormFindingResults& r) { return r.record.span_scale; });
// The explicit return type gives the binding a fixed-width integer, whatever integer type the
// record uses for its counter.
constexpr auto ff_iterations = property<PyFormFindingResults>(
    "iterations", Access::Shared, "Gauss-Newton iterations performed.",
    [](const PyFormFindingResults& r) -> std::uint64_t { return r.record.iterations; });
// The extra entry is the solve at the starting values, so 4 iterations give 5 entries and a start
// that already meets the tolerance gives 1.
constexpr auto ff_trace = property<PyFormFindingResults>(
    "deviation_trace", Access::Shared,
    "Max deviation after each equilibrium solve, `iterations` + 1 entries.",
    [](const PyFormFindingResults& r) { return r.record.deviation_trace; });
// Lies between 0 and 1. A value near 0 means that some combination of the unknowns hardly moves
// the targets, so small changes in the targets can shift the found values a great deal.
constexpr auto ff_sigma_ratio = property<PyFormFindingResults>(
    "sigma_ratio", Access::Shared, "sigma_min/sigma_max of the last deviation Jacobian.",
    [](const PyFormFindingResults& r) { return r.record.sigma_ratio; });
constexpr auto ff_state = method<PyFormFindingResults>(
    "state", Access::Shared,
    "A new `CableStaticResults`: the converged equilibrium at the found values.",
    [](const PyFormFindingResults& r) {
      // The found lengths live in the results and not in the model, which was passed as const. The
      // note attached here names `values` as the attribute that holds them.
      return PyCableStaticResults{r.record.state, found_lengths_note("form finding", "`values`")};
    });

// ---- UelmResults ----

constexpr auto ue_h = property<PyUelmResults>(
    "h", Access::Shared,
    "The horizontal force that stage 1 computed from the corrected inputs of the last pass\n"
    "(its virtual sag): an input of stage 1, not the cable's final horizontal force, which the\n"
    "equilibrium of `state()` gives.",
    [](const PyUelmResults& r) { return r.record.h; });
// Entry i belongs to segment_cables[i]; giving the lengths to the model's cables relies on that
// pairing.
constexpr auto ue_segment_l0 = property<PyUelmResults>(
    "segment_l0", Access::Shared, "Converged segment unstrained lengths, left to right.",
    [](const PyUelmResults& r) { return r.record.segment_l0; });
// Held at the first pass even though later passes change the stage-1 inputs, so the deviations of
// successive passes are measured against one profile and can be compared.
constexpr auto ue_target_z = property<PyUelmResults>(
    "target_z", Access::Shared,
    "The fixed target profile, the pass-1 funicular elevations in `cable_nodes` order.",
    [](const PyUelmResults& r) { return r.record.target_z; });
// One entry longer than `cable_nodes`: with 3 nodes, entries 0 to 2 are z deviations and entry 3
// is the x deviation. Pairing the vector with the nodes must stop before the last entry.
constexpr auto ue_deviations = property<PyUelmResults>(
    "deviations", Access::Shared,
    "Final z deviation of each cable node in `cable_nodes` order, then the x deviation of the\n"
    "sag node.",
    [](const PyUelmResults& r) { return r.record.deviations; });
constexpr auto ue_max_deviation = property<PyUelmResults>(
    "max_deviation", Access::Shared, "max |deviation|.",
    [](const PyUelmResults& r) { return r.record.max_deviation; });
constexpr auto ue_span_scale = property<PyUelmResults>(
    "span_scale", Access::Shared, "The span scale the tolerance was taken against.",
    [](const PyUelmResults& r) { return r.record.span_scale; });
// For example, 6 trials of which 2 were refused count as 4 passes.
constexpr auto ue_passes = property<PyUelmResults>(
    "passes", Access::Shared,
    "Outer corrections accepted, each lowering the Euclidean norm of the deviations (0 when\n"
    "stage 1 met the tolerance at once); refused trials are not counted.",
    [](const PyUelmResults& r) -> std::uint64_t { return r.record.passes; });
// This sequence may rise even though each accepted pass lowers the Euclidean norm. Going from
// deviations (3, 3) to (4, 0) lowers the norm from 4.24 to 4 but raises the maximum from 3 to 4.
constexpr auto ue_trace = property<PyUelmResults>(
    "deviation_trace", Access::Shared,
    "Max deviation of the uncorrected pass and of each accepted one, `passes` + 1 entries.",
    [](const PyUelmResults& r) { return r.record.deviation_trace; });
constexpr auto ue_state = method<PyUelmResults>(
    "state", Access::Shared,
    "A new `CableStaticResults`: the converged equilibrium at the final L0 set.",
    [](const PyUelmResults& r) {
      // Same arrangement as the state of FormFindingResults, but the note points to `segment_l0`,
      // where this class keeps its lengths.
      return PyCableStaticResults{r.record.state,
                                  found_lengths_note("the UELM adjustment", "`segment_l0`")};
    });

// ---- CamberResults ----

constexpr auto cb_camber = property<PyCamberResults>(
    "camber", Access::Shared,
    "Converged fabrication camber per target, the vertical offset from the model geometry\n"
    "(positive = fabricated high), in `targets` order.",
    [](const PyCamberResults& r) { return r.record.camber; });
constexpr auto cb_deviations = property<PyCamberResults>(
    "deviations", Access::Shared, "Final profile deviations, deformed z - target.",
    [](const PyCamberResults& r) { return r.record.deviations; });
constexpr auto cb_max_deviation = property<PyCamberResults>(
    "max_deviation", Access::Shared, "max |deviation|.",
    [](const PyCamberResults& r) { return r.record.max_deviation; });
constexpr auto cb_span_scale = property<PyCamberResults>(
    "span_scale", Access::Shared,
    "The model's bounding-box diagonal, against which the tolerance was taken.",
    [](const PyCamberResults& r) { return r.record.span_scale; });
constexpr auto cb_iterations = property<PyCamberResults>(
    "iterations", Access::Shared, "Fixed-point passes performed (camber updates).",
    [](const PyCamberResults& r) -> std::uint64_t { return r.record.iterations; });
constexpr auto cb_trace = property<PyCamberResults>(
    "deviation_trace", Access::Shared,
    "Max deviation after each equilibrium solve, `iterations` + 1 entries.",
    [](const PyCamberResults& r) { return r.record.deviation_trace; });
// Tells the caller in advance which class `state` will return, since both look at the same
// variant.
constexpr auto cb_state_kind = property<PyCamberResults>(
    "state_kind", Access::Shared,
    "\"cable\" when the dead-load state came from cable statics, \"linear\" when it came from\n"
    "the linear static solve.",
    [](const PyCamberResults& r) { return std::string(ff::state_kind(r.record.state)); });

// Gives both kinds of dead-load state a common view: the cable result carries its static results
// as a member, the linear one is the static results. The returned reference points into r, so it
// must not be kept beyond the life of r.
const welv_analysis::StaticResults& camber_static(const PyCamberResults& r) {
  using welv_analysis::cables::CableStaticResults;
  // get_if yields null when the variant holds the other alternative, so this is a test and not a
  // failure path.
  if (const auto* c = std::get_if<CableStaticResults>(&r.record.state)) {
    return c->results;
  }
  // Assumes that what is not a cable state is a StaticResults. If the variant gained a third
  // alternative, std::get would throw std::bad_variant_access here.
  return std::get<welv_analysis::StaticResults>(r.record.state);
}

// For a cable state this returns just the static part; cable-specific data is reached through
// `state`.
constexpr auto cb_results = method<PyCamberResults>(
    "results", Access::Shared,
    "A new `Results` holding a deep copy of the static results of the dead-load state at the\n"
    "converged camber (one case), whichever solver produced it.",
    [](const PyCamberResults& r) { return PyResults(camber_static(r)); });

// The two branches produce different Python classes, which one C++ return type cannot express. The
// lambda therefore wraps the object itself and returns a PyObject*, where the other methods return
// a C++ value.
constexpr auto cb_state = method<PyCamberResults>(
    "state", Access::Shared,
    "The dead-load state at the converged camber: a new `CableStaticResults` when `state_kind`\n"
    "is \"cable\", a new `Results` when it is \"linear\".",
    [](const PyCamberResults& r) -> PyObject* {
      if (const auto* c =
              std::get_if<welv_analysis::cables::CableStaticResults>(&r.record.state)) {
        // No found-lengths note is attached, as the camber search changes vertical offsets and not
        // unstrained lengths.
        return wrap<PyCableStaticResults>(PyCableStaticResults{*c});
      }
      return wrap<PyResults>(PyResults(std::get<welv_analysis::StaticResults>(r.record.state)));
    });

}  // namespace

// The table has static storage, so the returned span stays valid after the call. It has no null
// terminator, unlike the class tables below: its length travels in the span, and code that passes
// the entries on to CPython has to supply the terminator.
std::span<const PyMethodDef> model_form_finding_methods() {
  static const PyMethodDef methods[] = {
      method_def<cable_influence_about>(),
      method_def<linearized_increment_about>(),
      method_def<solve_initial_state>(),
      method_def<solve_uelm>(),
      method_def<solve_deck_camber>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

// Builds the Python class on the first call and returns the same pointer afterwards, so that type
// identity holds for all instances. The test of the static pointer has no lock of its own and
// relies on the caller holding the GIL.
template <>
PyTypeObject* type_object<welv::PyFormFindingResults>() {
  // Static because CPython's method descriptors keep pointers to these entries for as long as the
  // type lives. CPython finds the end by the null entry, so new methods go before it.
  static PyMethodDef methods[] = {
      method_def<welv::ff_state>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // The same lifetime and null-terminator rules apply. A property defined above is invisible to
  // Python until its getter is listed here.
  static PyGetSetDef getset[] = {
      getter_def<welv::ff_values>(),      getter_def<welv::ff_deviations>(),
      getter_def<welv::ff_max_deviation>(), getter_def<welv::ff_span_scale>(),
      getter_def<welv::ff_iterations>(),  getter_def<welv::ff_trace>(),
      getter_def<welv::ff_sigma_ratio>(), {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyFormFindingResults>(
        "A converged suspension initial state from `Model.solve_initial_state`: the unknown\n"
        "values, the target deviations and their trace, and the equilibrium at the values.",
        nullptr, methods, getset);
  }
  return type;
}

template <>
PyTypeObject* type_object<welv::PyUelmResults>() {
  static PyMethodDef methods[] = {
      method_def<welv::ue_state>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // Each ue_ property needs its entry here, ahead of the null one.
  static PyGetSetDef getset[] = {
      getter_def<welv::ue_h>(),          getter_def<welv::ue_segment_l0>(),
      getter_def<welv::ue_target_z>(),   getter_def<welv::ue_deviations>(),
      getter_def<welv::ue_max_deviation>(), getter_def<welv::ue_span_scale>(),
      getter_def<welv::ue_passes>(),     getter_def<welv::ue_trace>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyUelmResults>(
        "A converged two-stage UELM span from `Model.solve_uelm`: the segment lengths, the\n"
        "target profile, the deviations and their trace, and the equilibrium of the last pass.",
        nullptr, methods, getset);
  }
  return type;
}

// Follows the same build-once pattern as the two classes above, with its own static tables and
// type pointer.
template <>
PyTypeObject* type_object<welv::PyCamberResults>() {
  // Both views of the dead-load state are registered: `results` has one return class, while the
  // class returned by `state` depends on the solver used.
  static PyMethodDef methods[] = {
      method_def<welv::cb_results>(),
      method_def<welv::cb_state>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::cb_camber>(),      getter_def<welv::cb_deviations>(),
      getter_def<welv::cb_max_deviation>(), getter_def<welv::cb_span_scale>(),
      getter_def<welv::cb_iterations>(),  getter_def<welv::cb_trace>(),
      getter_def<welv::cb_state_kind>(),  {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyCamberResults>(
        "A converged fabrication camber from `Model.solve_deck_camber`: the camber and the\n"
        "deviations per target, their trace, and the dead-load state at the converged camber.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
