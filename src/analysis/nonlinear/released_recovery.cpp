/*
 * Corrects, bar by bar, what the linear recovery left in `result` for released bars under
 * geometric force. Each such bar is solved once for its end motion, which then feeds both the
 * change in reactions and the rewritten record. The reactions are corrected by adding a
 * difference, so the linear values must already be there, and a second call would add the same
 * difference again.
 */
#include "analysis/nonlinear/released_recovery.hpp"

#include <vector>

#include "analysis/static/static_pipeline.hpp"
#include "assembly/kinematics.hpp"
#include "elements/beam.hpp"
#include "elements/frame.hpp"
#include "elements/released_ends.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis::nonlinear {


void recover_released_bars(const StaticPipeline& p,
                           std::span<const welv_elements::GeometricForces> field,
                           std::span<const welv_assembly::BarLoad> bar_loads, CaseResult& result) {
  using welv_elements::Vec12;
  const auto& bars = p.structure.bars;
  const std::span<const double> u_full = result.u_full.values();
  std::vector<double>* reactions = nullptr;
  std::vector<welv_elements::BarForces>* records = nullptr;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = bars[i];
    // A `field` shorter than the bar list is accepted: bars beyond its end keep their linear
    // results.
    if (!b.beam.released || b.bar_pos >= field.size() ||
        !welv_elements::carries_force(field[b.bar_pos])) {
      continue;
    }
    if (!reactions) {
      reactions = &result.reactions.mutate();
      records = &result.bar_forces.mutate();
    }
    const welv_elements::Beam& beam = b.beam;
    const welv_elements::BeamLoads* loads = welv_assembly::loads_of(bar_loads, b.bar_pos);
    const Vec12 q = loads ? loads->fixed_end_unreleased : Vec12::Zero();
    const Vec12 q_condensed = loads ? loads->fixed_end : Vec12::Zero();
    const Vec12 u12 = welv_assembly::bar_values(b, u_full);
    const welv_elements::ReleasedMotion m = welv_elements::released_motion(
        beam, field[b.bar_pos], welv_assembly::bar_chord(p.model.model, b), u12, q);
    // The forces the bar passes its nodes under the tangent, its bed's left out.
    Vec12 tangent = m.node_forces;
    if (beam.released->bed) {
      Vec12 bed = welv_elements::matvec12(*beam.released->bed, m.end_motion);
      // A released end passes no bed force to its node, so those entries are cleared before the
      // mapping.
      for (const welv_elements::ReleaseOp& op : beam.release_ops) bed[op.dof] = 0.0;
      tangent -= welv_elements::forces_at_nodes(beam, bed);
    }
    // Those the linear recovery gave: the bar's node forces less the loads' share it holds.
    const welv_elements::BeamEndValues linear =
        beam.released->with_bed ? welv_elements::bedded_end_values(beam, u12, q, q_condensed)
                                : welv_elements::beam_end_values(beam, u12);
    // With a linear global force of 15, a load share of 5 and a tangent force of 12, the reaction
    // gains 12 - (15 - 5) = 2.
    const Vec12 change =
        tangent - (linear.global_forces - welv_elements::forces_at_nodes(beam, q_condensed));
    welv_assembly::add_at_nodes(b, change, *reactions);
    welv_elements::BarForces& record = (*records)[b.bar_pos];
    // The end motion already includes the released rotations, hence the unreleased stiffness and
    // the unreleased load vector here.
    const Vec12 f = welv_elements::matvec12(beam.released->k_unreleased, m.end_motion) - q;
    for (int k = 0; k < 12; ++k) {
      record.d_local[static_cast<std::size_t>(k)] = m.end_motion[k];
      record.f_local[static_cast<std::size_t>(k)] = f[k];
    }
  }
}

}  // namespace welv_analysis::nonlinear
