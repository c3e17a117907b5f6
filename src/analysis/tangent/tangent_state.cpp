/*
 * Builds saved tangents from three sources (a case of a static solve, a cable state, a staged
 * phasing snapshot) and sweeps influence lines about them. Each builder checks that the state
 * belongs to the given model, assembles the free-DOF operator, then fills a TangentState with
 * operator, numbering, state, provenance and model fingerprint. That fingerprint is what
 * influence_line_about later compares with the model it receives. resolve_working_model serves
 * both ends: the snapshot builder assembles on its result, and the staged sweep rebuilds the same
 * structure from the saved overrides and active set. Errors return at once as values, so the order
 * of the checks decides which refusal a caller sees.
 */
#include "analysis/tangent/tangent_state.hpp"

#include <string_view>

#include <fmt/format.h>

#include "analysis/base/fingerprint.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/phasing/snapshot.hpp"
#include "analysis/phasing/working_model.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/structure.hpp"
#include "common/overloaded.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/index.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"

namespace welv_analysis::tangent {

using welv_assembly::kDofsPerNode;

namespace {

using welv_assembly::AssemblyError;
using E = AnalysisError;

// For a tangent that exists but does not suit the consumer; influence_line_about uses it for
// provenance, convergence and regularisation. Wrong arguments go through `unsupported`, wrong
// sizes through `field_length`.
E refused(std::string reason) { return E{E::TangentRefused{std::move(reason)}}; }

// The length found comes before the length required: a state of 54 displacements for a 10-node
// model reports 54, then 60.
E field_length(std::string field, std::size_t length, std::size_t required) {
  return E{E::SnapshotFieldLength{std::move(field), length, required}};
}

// The numbered structure and frame stiffness of a validated model.
struct Frame {
  // Kept beside `k` because its DOF numbering gives the rows and columns of `k` their meaning; the
  // cable path also reads its rotations.
  welv_assembly::Structure structure;
  welv_solver::CscMatrix k;
};

// The stiffness is computed from the structure, so the structure is moved into the result last. A
// failure of either step comes out as the same Assembly error kind, holding the assembler's own
// error.
std::expected<Frame, AnalysisError> assemble_frame(const welv_model::ValidatedModel& validated) {
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) return std::unexpected(E{E::Assembly{std::move(structure.error())}});
  auto k = welv_assembly::linear_stiffness(*structure);
  if (!k) return std::unexpected(E{E::Assembly{std::move(k.error())}});
  return Frame{std::move(*structure), std::move(*k)};
}

// A result case laid out for another model is refused before it is indexed by node position or
// read as the forces of the model's bars. An edited model with the same layout passes: what the
// case was solved on cannot be known from the case.
std::expected<void, AnalysisError> check_static_case_layout(const welv_model::Model& model,
                                                            const CaseResult& state) {
  // Six values per node: a 3-node model needs 18 displacements and 18 reactions.
  const std::size_t full = kDofsPerNode * model.nodes.size();
  if (state.u_full.size() != full) {
    return std::unexpected(field_length("static-case u_full", state.u_full.size(), full));
  }
  if (state.reactions.size() != full) {
    return std::unexpected(field_length("static-case reactions", state.reactions.size(), full));
  }
  // The counts must agree before the loop below, which uses one index for both the records and the
  // model's bars.
  const BarRecordList& bars = state.bar_forces;
  if (bars.size() != model.bars.size()) {
    return std::unexpected(
        field_length("static-case bar_forces", bars.size(), model.bars.size()));
  }
  // Ids are compared position by position, so the same bars in another order are refused too:
  // records 4, 7 against model bars 7, 4 fail at k = 0. state_end_forces relies on this pairing of
  // record k with bar k.
  for (std::size_t k = 0; k < bars.size(); ++k) {
    if (bars.id(k) != model.bars[k].id) {
      return std::unexpected(unsupported(fmt::format(
          "tangent: static-case bar_forces record {} is of bar {} where the model has bar {} — "
          "the results do not belong to this model",
          k, bars.id(k), model.bars[k].id)));
    }
  }
  return {};
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const TangentProvenance& provenance) {
  using P = TangentProvenance;
  // The lambdas name each alternative, so a new provenance kind does not compile here until it has
  // its own text.
  return std::visit(
      welv_common::Overloaded{
          [](const P::StaticCase& p) { return fmt::format("static_case:{}", p.case_id); },
          [](const P::Etat& p) { return fmt::format("etat:{}", p.label); },
          [](const P::CableState& p) { return fmt::format("cable_state:{}", p.case_id); },
      },
      provenance.kind);
}

namespace {

// Precondition: `case_index` is within `results.cases`. It is used below without a test,
// of_static_case having run check_static_case_arguments first.
std::expected<TangentState, AnalysisError> of_static_case_on(
    const welv_model::ValidatedModel& validated, const StaticResults& results,
    std::size_t case_index) {
  const welv_model::Model& model = validated.model;
  // A copy, since `results` is const and the tangent must own its state beyond the life of the
  // result set.
  CaseResult state = results.cases[case_index];
  if (auto ok = check_static_case_layout(model, state); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto frame = assemble_frame(validated);
  if (!frame) return std::unexpected(std::move(frame.error()));

  TangentState t;
  t.k_tangent = std::move(frame->k);
  t.dof_map = std::move(frame->structure.dofs);
  // The case id is read before `state` is moved into the tangent on the next line; keep this
  // order.
  t.provenance = TangentProvenance{TangentProvenance::StaticCase{state.case_id}};
  t.state = std::move(state);
  t.fingerprint = model_fingerprint(model);
  // Both flags are constants here, not read from the case. influence_line_about refuses a tangent
  // with `converged` false or `regularized` true.
  t.converged = true;
  t.regularized = false;
  return t;
}

// Precondition: `cable_state` holds at least one case, as `front()` on an empty list is undefined.
// of_cable_state ensures this through check_cable_state_arguments.
std::expected<TangentState, AnalysisError> of_cable_state_on(
    const welv_model::ValidatedModel& validated,
    const cables::CableStaticResults& cable_state,
    const welv_cable::CatenaryOptions& options) {
  const welv_model::Model& model = validated.model;
  CaseResult state = cable_state.results.cases.front();
  // The numbering is built by itself, ahead of the full assembly, so that its refusal precedes the
  // length and fingerprint checks while the costlier frame stiffness waits until they have passed.
  auto dofs = welv_assembly::DofMap::build(validated);
  if (!dofs) return std::unexpected(E{E::Assembly{std::move(dofs.error())}});
  // The span does not own its values, so `state` must not be moved before the cables have been
  // evaluated.
  const std::span<const double> u_full = state.u_full.values();
  if (u_full.size() != kDofsPerNode * model.nodes.size()) {
    return std::unexpected(
        field_length("cable-state u_full", u_full.size(), kDofsPerNode * model.nodes.size()));
  }
  // A state solved before an edit that keeps the node count would otherwise pass as an
  // equilibrium of the edited structure.
  const std::uint64_t fingerprint = model_fingerprint(model);
  // Coming after the length check, this leaves a changed node count to be reported as a wrong
  // length, although the nodes also enter the fingerprint.
  if (cable_state.model_fingerprint != fingerprint) {
    return std::unexpected(
        E{E::StructuralFingerprintMismatch{cable_state.model_fingerprint, fingerprint}});
  }

  auto frame = assemble_frame(validated);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // A reference into `frame`, whose structure therefore stays in place: its dofs and rotations are
  // still needed for the cable blocks. The tangent's `dof_map` is taken from `dofs` instead.
  const welv_assembly::Structure& s = frame->structure;
  // Undeformed positions in model node order, the same order as the six-value blocks of `u_full`,
  // so one node position serves both.
  std::vector<welv_model::Vec3> coords;
  coords.reserve(model.nodes.size());
  for (const welv_model::Node& node : model.nodes) coords.push_back(node.pos);
  auto cables = cables::eval_cables_at_state(model.cable_elements, validated.index.nodes,
                                             coords, u_full, options);
  if (!cables) {
    return std::unexpected(unsupported(fmt::format(
        "of_cable_state: cable kernel rejected the supplied state ({}) — the results do not "
        "belong to this model",
        cables::to_string(cables.error()))));
  }
  // The coupled tangent on the pattern cable statics factors: the frame plus each cable's
  // anchor blocks, in model cable order.
  auto pattern = cables::coupled_pattern(
      frame->k, s.dofs, cables::cable_anchors(model.cable_elements, validated.index.nodes));
  if (!pattern) return std::unexpected(E{E::Assembly{std::move(pattern.error())}});
  // A copy of the pattern's base matrix, because write_tangent takes the pattern and the matrix to
  // fill as separate arguments.
  welv_solver::CscMatrix k = pattern->base;
  cables::write_tangent(*pattern, *cables, s.rotations, k);

  TangentState t;
  t.k_tangent = std::move(k);
  t.dof_map = std::move(*dofs);
  // As for a static case, the id is read before `state` is moved.
  t.provenance = TangentProvenance{TangentProvenance::CableState{state.case_id}};
  t.state = std::move(state);
  t.fingerprint = fingerprint;
  t.converged = true;
  t.regularized = false;
  return t;
}

}  // namespace

std::expected<void, AnalysisError> TangentState::check_static_case_arguments(
    const StaticResults& results, std::size_t case_index) {
  // An empty result set refuses index 0 as well, since 0 >= 0; with 3 cases the valid positions
  // are 0 to 2.
  if (case_index >= results.cases.size()) {
    return std::unexpected(unsupported(fmt::format("tangent: case index {} out of range ({} cases)",
                                                   case_index, results.cases.size())));
  }
  return {};
}

std::expected<TangentState, AnalysisError> TangentState::of_static_case(
    const welv_model::ValidatedModel& model, const StaticResults& results,
    std::size_t case_index) {
  // The check runs here even if the caller has already run it, because of_static_case_on indexes
  // the case list without a test.
  if (auto ok = check_static_case_arguments(results, case_index); !ok) {
    return std::unexpected(ok.error());
  }
  return of_static_case_on(model, results, case_index);
}

std::expected<void, AnalysisError> TangentState::check_cable_state_arguments(
    const welv_model::Model& model, const cables::CableStaticResults& cable_state) {
  // Tested first, so a cable-free model with an empty result list is told about the missing
  // cables, not about the results.
  if (model.cable_elements.empty()) {
    return std::unexpected(unsupported(
        "of_cable_state on a cable-free model: the coupled tangent degenerates to the frame "
        "operator — use of_static_case"));
  }
  if (cable_state.results.cases.empty()) {
    return std::unexpected(unsupported("of_cable_state: empty results"));
  }
  return {};
}

std::expected<TangentState, AnalysisError> TangentState::of_cable_state(
    const welv_model::ValidatedModel& model, const cables::CableStaticResults& cable_state,
    const welv_cable::CatenaryOptions& options) {
  if (auto ok = check_cable_state_arguments(model.model, cable_state); !ok) {
    return std::unexpected(ok.error());
  }
  return of_cable_state_on(model, cable_state, options);
}

std::expected<TangentState, AnalysisError> TangentState::of_phasing_snapshot(
    const welv_model::Model& model, const phasing::PhasingSnapshot& snapshot) {
  // Taken on the whole model, not on the stage's working model, because influence_line_about
  // recomputes it on the whole model too.
  const std::uint64_t fingerprint = model_fingerprint(model);
  if (snapshot.model_fingerprint != fingerprint) {
    return std::unexpected(
        E{E::StructuralFingerprintMismatch{snapshot.model_fingerprint, fingerprint}});
  }
  // Hides the namespace-level `refused` within this function and returns the error already wrapped
  // in std::unexpected, so the checks below can return it directly.
  const auto refused = [](const char* reason) {
    return std::unexpected(E{E::TangentRefused{reason}});
  };
  if (!snapshot.support_overrides.empty()) {
    return refused(
        "the snapshot carries ReplaceSupport support overrides, which the staged-tangent "
        "active-set provenance does not represent yet — the rebuilt working model would "
        "silently use the pool support definitions");
  }
  for (const phasing::HingeRecord& h : snapshot.hinges) {
    // A closed hinge passes and leaves no trace in the tangent, which has no field for hinges; one
    // open hinge anywhere in the list refuses the snapshot.
    if (!h.closed) {
      return refused(
          "the snapshot carries an OPEN phase hinge — the staged-tangent / IL-about "
          "surface does not carry the hinge overlay yet; close the hinge (clavage) or "
          "linearize a hinge-free stage");
    }
  }
  if (!snapshot.active_cables.empty()) {
    return refused(
        "the snapshot carries ACTIVE cable elements, whose coupled-kernel stiffness the "
        "staged-tangent surface does not represent — the saved tangent would silently omit the "
        "active cables (a cable-aware tangent is taken on a converged cable state, "
        "tangent_of_cable_state)");
  }
  // The state is indexed by model position later (6p + d, bar k): a foreign layout must not
  // pass as this model's.
  if (auto ok = phasing::check_state_lengths(model, snapshot.acc, "acc"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  ActiveSet active{snapshot.active_bars, snapshot.active_supports};
  std::vector<SectionOverride> overrides(snapshot.section_overrides.begin(),
                                         snapshot.section_overrides.end());
  // The active set is present even when its lists are empty or name all the model's bars, so a
  // snapshot tangent always takes the staged path in influence_line_about.
  std::optional<ActiveSet> active_set(std::move(active));
  const WorkingModel working = resolve_working_model(model, overrides, active_set);
  // What is validated is the stage's structure with its section overrides applied, not the whole
  // model the caller passed.
  auto checked = validate_model(working.model());
  if (!checked) return std::unexpected(std::move(checked.error()));
  const welv_model::ValidatedModel validated = std::move(*checked);
  auto frame = assemble_frame(validated);
  if (!frame) return std::unexpected(std::move(frame.error()));

  TangentState t;
  t.k_tangent = std::move(frame->k);
  t.dof_map = std::move(frame->structure.dofs);
  // The state keeps the whole model's layout while the operator covers the working model: with 10
  // model bars of which 4 are active, it still has 10 bar records. state_end_forces picks out the
  // working bars by id.
  t.state = snapshot.acc;
  // Moved only now, as resolve_working_model above needed both the overrides and the active set.
  t.section_overrides = std::move(overrides);
  t.active_set = std::move(active_set);
  t.provenance = TangentProvenance{TangentProvenance::Etat{snapshot.label}};
  t.fingerprint = fingerprint;
  t.converged = true;
  t.regularized = false;
  return t;
}

WorkingModel resolve_working_model(const welv_model::Model& model,
                                   std::span<const SectionOverride> overrides,
                                   const std::optional<ActiveSet>& active_set) {
  // Borrowing needs both to be absent; an active set with empty lists still leads to an owned
  // copy.
  if (!active_set && overrides.empty()) return WorkingModel::borrow(model);
  welv_model::Model working;
  if (active_set) {
    const phasing::IdSet bars(active_set->active_bars.begin(), active_set->active_bars.end());
    const phasing::IdSet supports(active_set->active_supports.begin(),
                                  active_set->active_supports.end());
    working = phasing::active_working_model(model, bars, supports, {});
  } else {
    // Cloned because the overrides below write into the bars, and the caller's model must stay as
    // it is.
    working = model.clone();
  }
  // Each override finds its bar through one map of positions: linear in bars + overrides.
  welv_model::IdMap position;
  position.reserve(working.bars.size());
  // `emplace` keeps the first position of a repeated id: for bar ids 5, 8, 5, id 5 maps to 0. The
  // map in state_end_forces assigns instead and would keep 2.
  for (std::size_t k = 0; k < working.bars.size(); ++k) position.emplace(working.bars[k].id, k);
  for (const auto& [bar_id, section_id] : overrides) {
    // An override may name a bar that is not active in this stage; it is then passed over without
    // an error.
    if (const auto found = position.find(bar_id); found != position.end()) {
      // Plain assignment in list order: overrides (7, 2) then (7, 3) leave bar 7 with section 3.
      working.bars[found->second].section = section_id;
    }
  }
  return WorkingModel::own(std::move(working));
}

std::expected<std::vector<std::array<double, 12>>, AnalysisError> state_end_forces(
    std::span<const welv_model::Bar> pool_bars, std::span<const welv_model::Bar> working_bars,
    const CaseResult& state) {
  // Equal counts make each pool position a valid record index, which the lookup in the loop below
  // depends on.
  if (pool_bars.size() != state.bar_forces.size()) {
    return std::unexpected(
        field_length("tangent.state.bar_forces", state.bar_forces.size(), pool_bars.size()));
  }
  welv_model::IdMap pool_position;
  pool_position.reserve(pool_bars.size());
  for (std::size_t k = 0; k < pool_bars.size(); ++k) pool_position[pool_bars[k].id] = k;
  std::vector<std::array<double, 12>> forces;
  forces.reserve(working_bars.size());
  for (const welv_model::Bar& bar : working_bars) {
    const auto found = pool_position.find(bar.id);
    if (found == pool_position.end()) {
      return std::unexpected(
          unsupported(fmt::format("tangent: working-model bar {} is not in the model's bar pool",
                                  bar.id)));
    }
    // Entry k belongs to `working_bars[k]`, not to record k: with pool ids 4, 7, 9 and working ids
    // 9, 4, the result holds records 2 and 0.
    forces.push_back(state.bar_forces.value(found->second).f_local);
  }
  return forces;
}

std::expected<InfluenceLine, AnalysisError> influence_line_about(
    const welv_model::Model& model, const TangentState& tangent, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp) {
  // Tested ahead of the fingerprint, so a cable tangent is refused here even when the model
  // matches.
  if (std::holds_alternative<TangentProvenance::CableState>(tangent.provenance.kind)) {
    return std::unexpected(refused(
        "the tangent is a cable-aware CableState snapshot, but this influence sweep re-assembles "
        "a frame-only operator and would silently drop the cable stiffness — use "
        "Model.cable_influence_about (displacement effects, solved against the saved coupled "
        "tangent)"));
  }
  const std::uint64_t fingerprint = model_fingerprint(model);
  if (fingerprint != tangent.fingerprint) {
    return std::unexpected(E{E::StructuralFingerprintMismatch{tangent.fingerprint, fingerprint}});
  }
  if (!tangent.converged) {
    return std::unexpected(refused(
        "the linearization state is not a converged equilibrium — an influence line about it "
        "would linearize a non-state"));
  }
  if (tangent.regularized) {
    return std::unexpected(refused(
        "a numerical regularization was still active in the saved tangent — reset it and "
        "re-save (the polluted-SAUVER trap)"));
  }
  // A tangent of the whole model is solved on its saved operator, factored once. A staged one
  // sweeps its working model, rebuilt from the stage's bars, supports and sections.
  if (!tangent.active_set && tangent.section_overrides.empty()) {
    return influence_line_on_operator(model, tangent.k_tangent, effect, load_nodes, load_comp);
  }
  // Reaching this line means there is an active set or an override, so the working model is an
  // owned copy. The saved `k_tangent` is not used on this path; the sweep receives just the
  // rebuilt model.
  const WorkingModel working =
      resolve_working_model(model, tangent.section_overrides, tangent.active_set);
  return influence_line(working.model(), effect, load_nodes, load_comp);
}

}  // namespace welv_analysis::tangent
