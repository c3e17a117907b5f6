// The handlers of the activation, deactivation, load and ETAT events.
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/phasing/run.hpp"
#include "elements/frame.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_analysis::phasing {

namespace {

// Serves as the test for "carries something": a single nonzero component is enough, with no
// tolerance, and -0.0 counts as zero.
bool any_nonzero(const std::array<double, 12>& values) {
  for (const double v : values) {
    if (v != 0.0) return true;  // a NaN compares unequal too
  }
  return false;
}

bool has_soil(const welv_model::Bar& bar) { return bar.soil || !bar.soil_zones.empty(); }

AnalysisError assembly(welv_assembly::AssemblyError::Kind kind) {
  return AnalysisError{AnalysisError::Assembly{welv_assembly::AssemblyError{std::move(kind)}}};
}

// The nodes of the structure as it stands: the end nodes of the active model bars and the active
// supports.
IdSet structure_nodes(const PhasingState& state, const welv_model::Model& model) {
  // Supports are identified by the id of their node, so the active supports can seed the node set
  // directly. A node held only by a support therefore stays in the structure after its last bar is
  // gone.
  IdSet nodes(state.active_supports.begin(), state.active_supports.end());
  for (const welv_model::Bar& bar : model.bars) {
    if (state.active_bars.contains(bar.id)) {
      nodes.insert(bar.n1);
      nodes.insert(bar.n2);
    }
  }
  return nodes;
}

}  // namespace

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Activate& e) {
  run.state.activate(run.ctx, e.bars, e.supports);
  return {};
}

// The steps depend on their order. Bars and supports leave the active sets first, so that the
// nodes still standing can be worked out. The forces they carried are then read from the
// accumulated state and applied to what remains as a single increment, and only after that are the
// released reactions cleared.
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Deactivate& e) {
  PhasingState& s = run.state;
  const PhasingCtx& ctx = run.ctx;
  const welv_model::Model& model = ctx.model;

  // 1-2. The removed bars and what hangs on them.
  std::vector<Id> removed;
  for (const Id bar : e.bars) {
    // An id that is not active, or is listed a second time, erases nothing and is left out, so
    // each removed bar gives back its forces once.
    if (s.active_bars.erase(bar) > 0) removed.push_back(bar);
  }
  const IdSet removed_set(removed.begin(), removed.end());
  std::erase_if(s.hinges,
                [&](const auto& entry) { return removed_set.contains(entry.first.first); });
  for (const Id bar : removed) s.section_overrides.erase(bar);
  std::erase_if(s.section_stages,
                [&](const SectionStage& st) { return removed_set.contains(st.bar); });

  // 3. Removing bars that carry forces releases a state of mixed origin in one increment.
  const std::vector<BarForces>& acc_bars = s.acc.bar_forces.all();
  // Skipped once the ledgers already have an invalidated_by. The forces are read here, before the
  // increment below, while they are still the ones the bars carried on removal.
  if (!s.ledgers.invalidated_by) {
    std::vector<Id> carrying;
    for (const Id bar : removed) {
      const auto pos = ctx.bar_pos.find(bar);
      if (pos != ctx.bar_pos.end() && any_nonzero(acc_bars[pos->second].f_local)) {
        carrying.push_back(bar);
      }
    }
    if (!carrying.empty()) write_note(s.ledgers, deactivate_note(carrying, s.date));
  }

  // 4-5. Supports spring back.
  ReleasedSupports released =
      release_supports(e.supports, s.active_supports, ctx.index.nodes, s.acc.reactions.all());
  for (const Id node : e.supports) {
    if (!s.active_supports.contains(node)) s.support_overrides.erase(node);
  }

  // 6-7. Removed bars give back their end forces to the nodes that stay in the structure.
  const IdSet remaining = structure_nodes(s, model);
  // Only the load list is moved out; released.released is still needed in step 9.
  std::vector<welv_model::Load> loads = std::move(released.loads);
  for (const Id bar_id : removed) {
    const auto pos = ctx.bar_pos.find(bar_id);
    if (pos == ctx.bar_pos.end()) continue;
    const welv_model::Bar& bar = model.bars[pos->second];
    const BarForces& bf = acc_bars[pos->second];
    // A bar without end forces has nothing to give back and is removed freely, even with eccentric
    // links or soil. With soil, nonzero displacements count as well.
    const bool needs = any_nonzero(bf.f_local) || (has_soil(bar) && any_nonzero(bf.d_local));
    if (!needs) continue;
    if (bar.ecc_or || bar.ecc_ex || has_soil(bar)) {
      return std::unexpected(unsupported(fmt::format(
          "phasage Deactivate bar {}: the release of a bar with EXC eccentric links or "
          "Winkler soil is not implemented (the rotation-only end-force transfer would be "
          "wrong) — keep the bar active or remove the feature",
          bar_id)));
    }
    const welv_model::Vec3& p1 = model.nodes[ctx.index.nodes.at(bar.n1)].pos;
    const welv_model::Vec3& p2 = model.nodes[ctx.index.nodes.at(bar.n2)].pos;
    const auto axes = welv_elements::local_frame(p1, p2, bar.beta);
    if (!axes) {
      return std::unexpected(assembly(welv_assembly::AssemblyError::BadReference{fmt::format(
          "release bar {} local frame: {}", bar_id, welv_elements::debug_name(axes.error()))}));
    }
    // Global components of each block of three local values: sum_k v_k * (local axis k).
    std::array<double, 12> g{};
    // The four blocks are force and moment at the first end, then force and moment at the second.
    // Row k of the frame is local axis k, so this is the transposed rotation: a local force (10,
    // 0, 0) on a bar whose first axis is global Z becomes (0, 0, 10).
    for (std::size_t block = 0; block < 4; ++block) {
      for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 3; ++k) sum += bf.f_local[3 * block + k] * axes->frame(k, c);
        g[3 * block + c] = sum;
      }
    }
    // Offsets into g: values 0 to 5 belong to n1 and 6 to 11 to n2. They are applied with their
    // own sign, unlike support reactions, which release_supports negates.
    const std::pair<Id, std::size_t> ends[] = {{bar.n1, 0}, {bar.n2, 6}};
    for (const auto& [node, o] : ends) {
      // A node that left with the bar has nothing to resist a load, so its share is dropped.
      if (!remaining.contains(node)) continue;
      bool any = false;
      for (std::size_t d = 0; d < 6; ++d) any = any || g[o + d] != 0.0;
      if (!any) continue;
      loads.emplace_back(welv_model::NodalForce{node, g[o], g[o + 1], g[o + 2], g[o + 3],
                                                g[o + 4], g[o + 5]});
    }
  }

  // 8. One spring-back increment for all of it.
  if (!loads.empty()) {
    auto inc = run.increment(loads, Ledger::G, "deactivate-release", true);
    if (!inc) return std::unexpected(inc.error());
  }

  // 9. The released supports carry nothing any more, in every ledger.
  for (CaseResult* c : {&s.acc, &s.ledgers.s_g, &s.ledgers.s_po, &s.ledgers.s_dp}) {
    std::vector<double>& r = c->reactions.mutate();
    for (const std::size_t k : released.released) {
      for (std::size_t d = 0; d < 6 && k + d < r.size(); ++d) r[k + d] = 0.0;
    }
  }

  // 10. Placement records of nodes that left the structure.
  if (!s.placements.empty()) {
    const IdSet nodes = structure_nodes(s, model);
    std::erase_if(s.placements, [&](const auto& entry) { return !nodes.contains(entry.first); });
  }
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Charg& e) {
  std::optional<std::string> stamp;
  // An empty load list still goes through run.increment, but without a stamp.
  if (!e.loads->empty()) stamp = "charg";
  auto inc = run.increment(e.loads.get(), Ledger::G, std::move(stamp), true);
  if (!inc) return std::unexpected(inc.error());
  // Reached only after the increment has succeeded, so a failed one leaves no note.
  if (run.state.regime != AnalysisRegime::Linear) {
    write_note(run.state.ledgers, charg_gnl_note(regime_text(run.state.regime), run.state.date));
  }
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Etat& e) {
  // Solves nothing: the accumulated case is filed under the event's label as it stands at this
  // point of the sequence.
  run.state.etats.emplace_back(e.label, run.state.acc);
  return {};
}

}  // namespace welv_analysis::phasing
