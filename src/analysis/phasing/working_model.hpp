// The working model of a staged structure: the part of the model that exists at one point of a
// construction sequence, as an ordinary model that validation, numbering and assembly treat like
// any other.
//
// It keeps every node of the model in the same order, so a state of the working model lays out
// like a state of the whole model (6 per node, node position p at 6p). It keeps the cable
// elements too: an analysis that cannot represent them must still see them and refuse, rather
// than run on the frame alone and drop their stiffness.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "analysis/base/bar_end.hpp"

namespace welv_model {
struct Model;
struct Support;
}  // namespace welv_model

namespace welv_analysis::phasing {

// One phase hinge of a construction sequence: the rotations about local y and z released at one
// end of a bar while it is open; a closed hinge (clavage done) releases nothing.
struct HingeRecord {
  std::int64_t bar = 0;
  BarEnd end = BarEnd::Origin;
  bool ry = false;
  bool rz = false;
  bool closed = false;

  bool operator==(const HingeRecord&) const = default;
};

using IdSet = std::unordered_set<std::int64_t>;
using SupportOverrides = std::unordered_map<std::int64_t, welv_model::Support>;

// The model restricted to the bars whose id is in `active_bars` and the supports whose node is in
// `active_supports`, both in model order, without load cases. The open hinges, in list order, add
// their released rotations to the end releases of the first kept bar of their id (a hinge on a
// bar that is not kept is skipped; releases are only added). The supports of `overrides` (by
// node) replace the kept supports of their nodes. A node that no kept bar ends at
// takes no equations: its support, if any, is left out and it gets a rigid support blocking all
// six DOFs instead, appended after the kept supports in node order, so that its loads go to that
// support's reactions; its own support comes in when a bar first reaches it. The nodes of
// `cable_anchors` (the anchors of the active cables, when the caller couples them) count as
// reached when they carry a kept support, so that the support holds the cable; cables are not
// consulted otherwise, and an anchor without support is clamped. Sections, materials, cable
// elements and the option are the model's. Never fails; the result is not validated. Cost linear
// in bars, supports and nodes, plus one scan of the kept bars per open hinge.
[[nodiscard]] welv_model::Model active_working_model(const welv_model::Model& model,
                                                     const IdSet& active_bars,
                                                     const IdSet& active_supports,
                                                     std::span<const HingeRecord> hinges,
                                                     const SupportOverrides* overrides = nullptr,
                                                     const IdSet* cable_anchors = nullptr);

}  // namespace welv_analysis::phasing
