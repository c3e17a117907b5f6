// The pieces of a Newton solve of a frame coupled to exact catenary cables, shared by cable
// statics, the staged cable increment and the analyses that linearise a converged cable state
// (saved tangents, form finding, cable adjustment): the fixed coupled pattern with one slot per
// free pair of anchor translations, the tangent written into it, the stiffness-source check and
// the cables' resisting forces.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/cables/cable_static_error.hpp"
#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/structure.hpp"
#include "model/cable_element.hpp"
#include "model/index.hpp"
#include "model/model.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"

namespace welv_analysis::cables {

// One entry of a cable's block in the coupled pattern: the position of its value and the entry
// (row, column) of the cable's 12x12 two-node matrix it takes.
struct CableSlot {
  std::uint64_t value = 0;
  int row = 0;
  int col = 0;
};

// The coupled pattern of the call: the frame stiffness with a zero entry added for every free
// pair of anchor translations of every cable. Its triplet list is every stored entry of the frame
// (column by column, rows in stored order), then, cable by cable, each entry (r, c) of the
// cable's block for r and c among kAnchorTranslations (in that order) whose DOFs are free. Zero
// values are kept, so the pattern names the same positions at every state. A tangent is the
// frame's values with every cable block added into its slots.
struct CoupledPattern {
  welv_solver::CscMatrix base;             // the frame's values, zero at the cable-only positions
  std::vector<std::vector<CableSlot>> slots;  // per cable, model cable order
  SlotMap map;  // of the triplet list the pattern was made from
};

// The coupled pattern and the factor of its tangents, kept across the solves and linearisations
// of one driver run on one structure and cable layout: every factorisation refactors on the one
// symbolic analysis the first makes. update_coupled_pattern keeps it valid: whoever brings the
// pattern to other positions resets `factor`.
struct KeptCoupling {
  CoupledPattern pattern;
  PatternFactor factor;
};

// Brings `kept.pattern` to the coupled pattern of `k_frame`, `dofs` and `anchors`, and drops the
// factor when the positions changed. Fails as update_coupled_pattern does.
[[nodiscard]] std::expected<void, welv_assembly::AssemblyError> keep_coupled_pattern(
    KeptCoupling& kept, const welv_solver::CscMatrix& k_frame, const welv_assembly::DofMap& dofs,
    std::span<const std::pair<std::size_t, std::size_t>> anchors);

// The node positions of the two anchors of each cable, in list order. `node_pos` must hold both
// anchors of every cable (a validated model's index does).
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> cable_anchors(
    std::span<const welv_model::CableElement> cables, const welv_model::IdMap& node_pos);

// The coupled pattern of the frame stiffness `k_frame` on the free equations of `dofs` and of
// cables anchored at the node positions `anchors`. Fails only when the sparse pattern cannot be
// built (SparseBuild).
[[nodiscard]] std::expected<CoupledPattern, welv_assembly::AssemblyError> coupled_pattern(
    const welv_solver::CscMatrix& k_frame, const welv_assembly::DofMap& dofs,
    std::span<const std::pair<std::size_t, std::size_t>> anchors);

// Brings `pattern` to the coupled pattern of `k_frame`, `dofs` and `anchors`. When the triplet
// list names, entry by entry, the positions `pattern` was made from, only the frame's values are
// written into `base` and the pattern (so any symbolic analysis of it) stays valid: the result
// is false. Otherwise the pattern is made anew and the result is true. A failed build
// (SparseBuild) leaves `pattern` as it was.
[[nodiscard]] std::expected<bool, welv_assembly::AssemblyError> update_coupled_pattern(
    CoupledPattern& pattern, const welv_solver::CscMatrix& k_frame,
    const welv_assembly::DofMap& dofs,
    std::span<const std::pair<std::size_t, std::size_t>> anchors);

// k := the coupled tangent at the evaluated state: the frame's values, then the block of each
// evaluated cable c added into the slots of the pattern's cable slot_of[c] (with no `slot_of`,
// cable c's own: the cables in the pattern's cable order).
void write_tangent(const CoupledPattern& pattern, std::span<const EvaluatedCable> cables,
                   std::span<const welv_assembly::NodeRotation> rotations,
                   welv_solver::CscMatrix& k, std::span<const std::size_t> slot_of = {});

// The first free DOF, in full-DOF order, that no bar, non-zero spring term or cable anchor
// translation stiffens (FreeDofWithoutStiffness).
[[nodiscard]] std::expected<void, CableStaticError> check_stiffness_sources(
    const welv_model::Model& model, const welv_assembly::Structure& s,
    std::span<const std::pair<std::size_t, std::size_t>> anchors);

// The cables' resisting forces (the negated anchor forces) into `c`, full layout, in the nodes'
// DOF frames (`rotations`), or in global axes when `rotations` is empty.
void cable_resisting_full(std::span<const EvaluatedCable> cables,
                          std::span<const welv_assembly::NodeRotation> rotations,
                          std::span<double> c);

// The energy of a residual r on the factored tangent K, |r . K^-1 r| (`z` := K^-1 r, scratch):
// what a step of the coupled Newton's line search must lower. It is the same in any units (a
// force times a displacement), and a Newton step du = K^-1 r short enough lowers it (its
// derivative along du is -2 r . du at the start). The largest residual entry, as it is or
// weighted, has no such guarantee: on a deck of short bars, stiff along its loads, with stays
// pulling across soft members, a search asking that entry to drop cuts good steps to a crawl.
[[nodiscard]] double residual_energy(const welv_solver::SparseFactor& factor,
                                     std::span<const double> r, std::vector<double>& z);

}  // namespace welv_analysis::cables
