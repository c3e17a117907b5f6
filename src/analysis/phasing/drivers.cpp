/*
 * Starts timeline runs afresh, from a shared prefix or from a saved image, and carries their
 * errors back through std::expected. A fresh entry checks its arguments, builds a PhasageRun,
 * feeds it events and ends with into_result, which consumes the run. Variants run the prefix once
 * and then only read it, while each branch works on its own copies. A resume must pass the
 * fingerprint checks before any state is rebuilt, and it hands back a live run for the caller to
 * continue. Where one timeline is run in pieces, the position in an event's error is shifted to
 * count over the whole. Final cable states are read from a run before it is consumed.
 */
#include "analysis/phasing/drivers.hpp"

#include <optional>
#include <utility>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/fingerprint.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/legacy.hpp"
#include "cable/cable_error.hpp"
#include "cable/element3.hpp"
#include "common/free_memory.hpp"
#include "common/parallel.hpp"
#include "elements/node_dofs.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"

namespace welv_analysis::phasing {

using welv_elements::kDofsPerNode;

// Needs the plain model only, so it can run before validation; chain_phasage calls it again and so
// gives the same refusals in the same order.
std::expected<void, AnalysisError> check_chain_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const std::vector<PhaseEvent>> stages, double t0) {
  if (stages.empty()) {
    return std::unexpected(AnalysisError{
        AnalysisError::StagingReject{StagingRejectKind{StagingRejectKind::EmptyChain{}}}});
  }
  if (auto e = entries_fault("stages", stages.size())) return std::unexpected(std::move(*e));
  return check_phasage_arguments(model, concrete, t0);
}

// One run object goes through all the stages, so each stage starts from the state and clock the
// previous one left; nothing is reset between them.
std::expected<PhasageResult, AnalysisError> chain_phasage(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const std::vector<PhaseEvent>> stages, double t0) {
  if (auto ok = check_chain_arguments(model.model, concrete, stages, t0); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto run = PhasageRun::new_with_kernel(model, concrete, CreepKernel{CreepKernel::OneShot{}}, t0);
  if (!run) return std::unexpected(run.error());
  // A failure is placed in the one timeline the stages make together.
  std::uint64_t total = 0;
  // Summed before anything runs, because a failure in an early stage must still report the length
  // of the whole chain, later stages included.
  for (const auto& stage : stages) total += stage.size();
  std::uint64_t first = 0;
  for (const auto& stage : stages) {
    if (auto ok = run->run(stage); !ok) {
      // The run counts events within the stage it was given. With stages of 3, 4 and 5 events,
      // index 1 in the second stage becomes 3 + 1 = 4, and the count becomes 12. An error that
      // carries no event passes through unchanged.
      if (ok.error().event) {
        ok.error().event->index += first;
        ok.error().event->count = total;
      }
      return std::unexpected(std::move(ok.error()));
    }
    // Advanced only after the stage succeeds, so that during a stage it holds the number of events
    // before that stage.
    first += stage.size();
  }
  return std::move(*run).into_result();
}

namespace {

// One branch of a variant tree: its own context and deep copies of the prefix's state, images
// and origin, then the branch's events. The branch's context, with its factored working
// structure, is gone before the result is handed back: a finished branch holds its result
// alone, while the branches still running hold one structure each.
std::expected<PhasageResult, AnalysisError> run_branch(const PhasageRun& prefix,
                                                       std::span<const PhaseEvent> events) {
  // The initialisers follow the member order of PhasageRun: context, state, images, origin. The
  // prefix is shared by branches running at the same time, so nothing here may write to it.
  PhasageRun run{PhasingCtx::branch_of(prefix.ctx), prefix.state, prefix.snapshots,
                 prefix.resumed_from};
  if (auto ok = run.run(events); !ok) return std::unexpected(ok.error());
  run.ctx.cache.reset();
  return std::move(run).into_result();
}

}  // namespace

std::expected<std::vector<PhasageResult>, AnalysisError> run_variants(
    const PhasageRun& prefix, std::span<const std::vector<PhaseEvent>> branches) {
  // Checked here as well as in check_variants_arguments, since a caller with its own prefix run
  // can come here directly.
  if (branches.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::NoVariantBranches{}});
  }
  if (auto e = entries_fault("branches", branches.size())) return std::unexpected(std::move(*e));
  // The optional lets a slot stay empty until its branch has a result. The vector gets its full
  // size before the loop and never grows during it, so the workers can write to different slots
  // without a lock.
  std::vector<std::optional<std::expected<PhasageResult, AnalysisError>>> slots(branches.size());
  // The prefix run is only read; each branch writes its own slot. A branch may run long on a
  // worker: the calling thread watches for a stop meanwhile, and the branches see it.
  welv_common::parallel_for_index_watched(
      branches.size(), [&](std::size_t i) { slots[i].emplace(run_branch(prefix, branches[i])); });
  // The branches freed their structures in the arenas of the threads that ran them, where the
  // pages would stay resident after the call.
  welv_common::release_free_memory();
  std::vector<PhasageResult> out;
  out.reserve(branches.size());
  for (auto& slot : slots) {
    // Slots are read in branch order, not in order of completion: if branches 1 and 3 both fail,
    // the error of branch 1 is returned even when 3 failed first. The first dereference reaches
    // the expected, the second its result, so every slot must have been filled by the loop above.
    if (!*slot) return std::unexpected(std::move(slot->error()));
    out.push_back(std::move(**slot));
  }
  return out;
}

std::expected<void, AnalysisError> check_variants_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const std::vector<PhaseEvent>> branches, double t0) {
  if (branches.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::NoVariantBranches{}});
  }
  if (auto e = entries_fault("branches", branches.size())) return std::unexpected(std::move(*e));
  return check_phasage_arguments(model, concrete, t0);
}

std::expected<std::vector<PhasageResult>, AnalysisError> solve_phasage_variants(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, std::span<const PhaseEvent> prefix,
    std::span<const std::vector<PhaseEvent>> branches, double t0) {
  if (auto ok = check_variants_arguments(model.model, concrete, branches, t0); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto run = PhasageRun::new_with_kernel(model, concrete, CreepKernel{CreepKernel::OneShot{}}, t0);
  if (!run) return std::unexpected(run.error());
  // A prefix failure needs no shift: the prefix opens the timeline, so its event positions already
  // hold.
  if (auto ok = run->run(prefix); !ok) return std::unexpected(ok.error());
  // The prefix run solves nothing more: its factored structure is not kept while the branches
  // build theirs.
  run->ctx.cache.reset();
  auto out = run_variants(*run, branches);
  // A branch's failure is placed in the prefix followed by that branch, the timeline the branch
  // stands for.
  if (!out && out.error().event) {
    // With a prefix of 10 events, a failure at index 2 of a 4-event branch becomes index 12 of 14.
    // The count is added to, not replaced, because it already holds the length of the failing
    // branch.
    out.error().event->index += prefix.size();
    out.error().event->count += prefix.size();
  }
  return out;
}

namespace {

// Returns the bare std::unexpected, which converts to an expected of any value type, so entries
// with different results can share this refusal.
std::unexpected<AnalysisError> no_cables() {
  return std::unexpected(AnalysisError{AnalysisError::CablePhaseReject{
      CablePhaseRejectKind{CablePhaseRejectKind::NoCableElements{}}}});
}

// The checks of a resume, in order: the structural and the law fingerprints, then (`cables`
// false) a model with cable elements, then the law's material. The model's fingerprint when
// they pass.
std::expected<std::uint64_t, AnalysisError> checked_fingerprint(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    const PhasingSnapshot& snapshot, bool cables) {
  // Both mismatch errors carry the image's fingerprint first and the one computed now second.
  const std::uint64_t fingerprint = welv_analysis::model_fingerprint(model);
  if (fingerprint != snapshot.model_fingerprint) {
    return std::unexpected(AnalysisError{
        AnalysisError::StructuralFingerprintMismatch{snapshot.model_fingerprint, fingerprint}});
  }
  const std::uint64_t law = concrete_law_fingerprint(concrete);
  if (law != snapshot.concrete_fingerprint) {
    return std::unexpected(AnalysisError{
        AnalysisError::ConcreteFingerprintMismatch{snapshot.concrete_fingerprint, law}});
  }
  // Only the cable-free resume passes false. The cable-aware entries pass true, having already
  // refused a model without cable elements.
  if (!cables && !model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the phasage timeline driver (SUITE resume)",
        "resume with the cable-aware driver resume_phasage_cables"}});
  }
  if (auto ok = check_concrete_material(model, concrete); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Handed back so that the rebuilt run can record it without computing it a second time.
  return fingerprint;
}

// The run rebuilt from the image on a model whose fingerprint has passed the checks.
std::expected<PhasageRun, AnalysisError> rebuilt(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, const PhasingSnapshot& snapshot,
    std::uint64_t fingerprint) {
  // The clock starts at the image's t0_start, not at the image's date; the state read from the
  // image then brings the run to where it was saved. The context comes first because from_snapshot
  // needs it, and it is moved into the run only afterwards.
  PhasingCtx ctx = PhasingCtx::make(model, concrete, snapshot.t0_start);
  auto state = from_snapshot(ctx, snapshot);
  if (!state) return std::unexpected(state.error());
  // The image list starts empty, so the resumed run holds only images taken from here on. The
  // tuple is the run's origin, which run_branch copies into every branch forked from it.
  return PhasageRun{std::move(ctx), std::move(*state), {},
                    std::tuple{snapshot.label, snapshot.date, fingerprint}};
}

}  // namespace

std::expected<void, AnalysisError> check_resume_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    const PhasingSnapshot& snapshot) {
  auto fingerprint = checked_fingerprint(model, concrete, snapshot, false);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  return {};
}

std::expected<PhasageRun, AnalysisError> resume(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, const PhasingSnapshot& snapshot) {
  auto fingerprint = checked_fingerprint(model.model, concrete, snapshot, false);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  return rebuilt(model, concrete, snapshot, *fingerprint);
}

std::expected<void, AnalysisError> check_resume_with_cables_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    const PhasingSnapshot& snapshot) {
  // Comes before the fingerprints, so a cable-free model gets this refusal even when it does not
  // match the image either.
  if (model.cable_elements.empty()) return no_cables();
  auto fingerprint = checked_fingerprint(model, concrete, snapshot, true);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  return {};
}

std::expected<PhasageRun, AnalysisError> resume_with_cables(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, const PhasingSnapshot& snapshot) {
  if (model.model.cable_elements.empty()) return no_cables();
  auto fingerprint = checked_fingerprint(model.model, concrete, snapshot, true);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  return rebuilt(model, concrete, snapshot, *fingerprint);
}

std::expected<std::vector<CablePhaseState>, AnalysisError> cable_states(const PhasageRun& run) {
  std::vector<CablePhaseState> out;
  const std::span<const double> u = run.state.acc.u_full.values();
  // The current position of a cable end: the node's model coordinates plus its accumulated
  // translations, the first three entries of the node's block in u.
  const auto anchor = [&](Id node) {
    const std::size_t p = run.ctx.index.nodes.at(node);
    const welv_model::Vec3& x = run.ctx.model.nodes[p].pos;
    const auto at = [&](std::size_t k) {
      // An entry beyond the end of the vector counts as zero displacement, so with an empty vector
      // the anchor stays at its model position.
      return kDofsPerNode * p + k < u.size() ? u[kDofsPerNode * p + k] : 0.0;
    };
    return welv_cable::Vec3{x.x + at(0), x.y + at(1), x.z + at(2)};
  };
  // The output order is the iteration order of active_cables; nothing is sorted here.
  for (const auto& [id, l0] : run.state.active_cables) {
    const welv_model::CableElement& c = run.ctx.model.cable_elements[run.ctx.cable_pos.at(id)];
    // The length comes from the run's ledger, while stiffness and weight come from the model's
    // element. The first cable that fails ends the loop, and the states gathered so far are
    // dropped.
    auto solved = welv_cable::solve_cable_element(
        anchor(c.n1), anchor(c.n2), cables::increment_catenary_options(), l0, c.ea, c.w);
    if (!solved) {
      return std::unexpected(
          AnalysisError{AnalysisError::CoupledCableElement{id, std::move(solved.error())}});
    }
    const auto& f = *solved;
    out.push_back(CablePhaseState{id, l0, f.planar.h, f.planar.t1(), f.planar.t2(),
                                  {f.force1[0], f.force1[1], f.force1[2]},
                                  {f.force2[0], f.force2[1], f.force2[2]}});
  }
  return out;
}

std::expected<void, AnalysisError> check_phasage_cables_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    double t0) {
  if (model.cable_elements.empty()) return no_cables();
  return check_cable_run_arguments(model, concrete, t0);
}

std::expected<std::pair<PhasageResult, std::vector<CablePhaseState>>, AnalysisError>
solve_phasage_cables(const welv_model::ValidatedModel& model,
                     const welv_model::creep::TimeDependentConcrete& concrete,
                     std::span<const PhaseEvent> events, double t0) {
  if (model.model.cable_elements.empty()) return no_cables();
  auto run =
      PhasageRun::new_with_cables(model, concrete, CreepKernel{CreepKernel::OneShot{}}, t0);
  if (!run) return std::unexpected(run.error());
  if (auto ok = run->run(events); !ok) return std::unexpected(ok.error());
  // Must come before into_result, which moves the run away along with the displacements and the
  // cable ledger read here. A cable that cannot be solved therefore fails the whole call, even
  // though the timeline itself succeeded.
  auto states = cable_states(*run);
  if (!states) return std::unexpected(states.error());
  return std::pair{std::move(*run).into_result(), std::move(*states)};
}

}  // namespace welv_analysis::phasing
