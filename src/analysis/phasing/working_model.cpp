#include "analysis/phasing/working_model.hpp"

#include <utility>
#include <vector>

#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/index.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_analysis::phasing {

welv_model::Model active_working_model(const welv_model::Model& model,
                                       const IdSet& active_bars, const IdSet& active_supports,
                                       std::span<const HingeRecord> hinges,
                                       const SupportOverrides* overrides,
                                       const IdSet* cable_anchors) {
  // The lists filtered here are built from the model's own, not copied and then erased from.
  welv_model::Model working;
  working.nodes = model.nodes;
  working.sections = model.sections;
  working.materials = model.materials;
  working.cable_elements = model.cable_elements;
  working.option = model.option;
  for (const welv_model::Bar& bar : model.bars) {
    if (active_bars.contains(bar.id)) working.bars.push_back(bar);
  }
  // A node takes equations only when a kept bar reaches it: a support alone (a bearing placed
  // before its bar, blocking only some DOFs) would leave the other DOFs without stiffness.
  IdSet reached;
  reached.reserve(2 * working.bars.size());
  for (const welv_model::Bar& bar : working.bars) {
    reached.insert(bar.n1);
    reached.insert(bar.n2);
  }
  for (const welv_model::Support& support : model.supports) {
    if (!active_supports.contains(support.node)) continue;
    if (reached.contains(support.node) ||
        (cable_anchors != nullptr && cable_anchors->contains(support.node))) {
      working.supports.push_back(support);
      if (overrides == nullptr) continue;
      if (const auto it = overrides->find(support.node); it != overrides->end()) {
        working.supports.back() = it->second;
      }
    }
  }

  // Each open hinge finds its kept bar through one map of positions: linear in bars + hinges.
  welv_model::IdMap position;
  position.reserve(working.bars.size());
  for (std::size_t k = 0; k < working.bars.size(); ++k) position.emplace(working.bars[k].id, k);
  for (const HingeRecord& hinge : hinges) {
    if (hinge.closed) continue;
    const auto found = position.find(hinge.bar);
    if (found == position.end()) continue;  // an inactive or unknown bar
    welv_model::EndReleases& r = working.bars[found->second].releases;
    if (hinge.end == BarEnd::Origin) {
      r.ry_or = r.ry_or || hinge.ry;
      r.rz_or = r.rz_or || hinge.rz;
    } else {
      r.ry_ex = r.ry_ex || hinge.ry;
      r.rz_ex = r.rz_ex || hinge.rz;
    }
  }

  // Every other node is clamped: its six DOFs hold whatever load reaches it.
  IdSet held = reached;
  for (const welv_model::Support& support : working.supports) held.insert(support.node);
  for (const welv_model::Node& node : working.nodes) {
    if (held.contains(node.id)) continue;
    working.supports.push_back(welv_model::Support{
        node.id, {true, true, true, true, true, true}, welv_model::RigidSupport{}, std::nullopt});
  }
  return working;
}

}  // namespace welv_analysis::phasing
