// Load assembly: one load case into nodal loads, the free right-hand side, the loads each bar
// carries on its span and the prescribed support displacements. What a load does to a bar is
// the beam element's (welv_elements::span_action); this file only gathers and scatters. The
// per-bar span loads are declared only (assembly/bar_load.hpp defines them): the lists that hold
// them define their special members in loads.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "model/index.hpp"
#include "model/record_decls.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

struct BarKinematics;  // assembly/kinematics.hpp
// The span actions of one case on one bar (assembly/bar_load.hpp).
struct BarLoad;

// The entries of a full load vector (6 per node, global axes) that are not +0.0, in ascending
// DOF order: most DOFs of a case carry no load. A DOF without an entry stands for +0.0.
using NodalLoads = std::vector<std::pair<std::size_t, double>>;

// The entries of `full` that are not +0.0.
[[nodiscard]] NodalLoads nodal_loads_of(std::span<const double> full);
// The load at full DOF `d` (+0.0 when none).
[[nodiscard]] double nodal_load_at(const NodalLoads& loads, std::size_t d);
// loads[d] += v, as on the full vector.
void add_nodal_load(NodalLoads& loads, std::size_t d, double v);

// What one case puts on the structure, before a right-hand side is formed from it.
struct CaseActions {
  CaseActions();
  CaseActions(const CaseActions&);
  CaseActions(CaseActions&&) noexcept;
  CaseActions& operator=(const CaseActions&);
  CaseActions& operator=(CaseActions&&) noexcept;
  ~CaseActions();

  NodalLoads full;  // nodal loads plus the equivalent nodal loads of every bar
  std::vector<BarLoad> bar_loads;  // as LoadVectors::bar_loads
  std::vector<std::pair<std::size_t, double>> prescribed;  // as LoadVectors::prescribed
};

// The actions of `load_case`, assembled load by load in list order; `targets` gives where each
// load acts (a validated model's targets_of, or resolve_load_targets). Fails as assemble_loads
// does.
[[nodiscard]] std::expected<CaseActions, AssemblyError> assemble_actions(
    const welv_model::LoadCase& load_case, std::span<const welv_model::LoadTarget> targets,
    std::span<const BarKinematics> bars, const DofMap& dofs);

// The same for a case that validation has accepted against `index`, its targets resolved by
// resolve_load_targets.
[[nodiscard]] std::expected<CaseActions, AssemblyError> assemble_actions(
    const welv_model::LoadCase& load_case, const welv_model::Index& index,
    std::span<const BarKinematics> bars, const DofMap& dofs);

// The right-hand side of a case's actions into `rhs` (n_free entries, given as zeros: a solve
// block is new and zero, and clearing it again would cost a pass over it): the nodal loads in
// the node frames on the free equations, minus the bars' coupling to the prescribed support
// displacements (elastic-support coupling is left to the caller).
void write_rhs(const CaseActions& actions, std::span<const BarKinematics> bars,
               const DofMap& dofs, std::span<const NodeRotation> rotations,
               std::span<const std::size_t> rotated, std::span<double> rhs);

// The equations write_rhs may write for `actions`, ascending, each once: those of the nodal
// loads and of the nodes with a support frame. None when prescribed displacements may load any
// equation (those of every bar that touches them).
[[nodiscard]] std::optional<std::vector<std::size_t>> rhs_equations(
    const CaseActions& actions, const DofMap& dofs, std::span<const std::size_t> rotated);

struct LoadVectors {
  LoadVectors();
  LoadVectors(const LoadVectors&);
  LoadVectors(LoadVectors&&) noexcept;
  LoadVectors& operator=(const LoadVectors&);
  LoadVectors& operator=(LoadVectors&&) noexcept;
  ~LoadVectors();

  // Per full DOF, global axes (not turned into support frames): nodal forces plus the equivalent
  // nodal loads of every bar.
  std::vector<double> full;
  // Per equation: `full` in the node frames, on the free DOFs, minus the bars' coupling to the
  // prescribed support displacements (elastic-support coupling is left to the caller).
  std::vector<double> rhs;
  // One entry per bar that carries a span action, in ascending bar position; a bar not listed
  // carries nothing. Most bars of a case carry none: a list per bar would be mostly empty.
  std::vector<BarLoad> bar_loads;
  // (full DOF, value) per given support-displacement component, in the order met; values in the
  // node's DOF frame. A held DOF's entries are listed but not folded into `rhs`.
  std::vector<std::pair<std::size_t, double>> prescribed;
};

// Assembles every load of `load_case`, a case that validation has accepted against `index`, in
// list order. Fails on a support displacement given on a free DOF: Unsupported "imposed
// displacement on a free DOF (node {id} along {dof}); block it with a support"; and on the first
// load whose equivalent loads, the field they make in their bar, or the case's sum at a node
// leave the range of doubles with the margin a load keeps (welv_elements::action_in_range):
// LoadOverflow.
[[nodiscard]] std::expected<LoadVectors, AssemblyError> assemble_loads(
    const welv_model::LoadCase& load_case, const welv_model::Index& index,
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations);

// The same for a structure, whose rotated nodes are listed once.
[[nodiscard]] std::expected<LoadVectors, AssemblyError> assemble_loads(
    const welv_model::LoadCase& load_case, const welv_model::Index& index,
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations, std::span<const std::size_t> rotated);

// The same with the case's load targets given (assemble_actions).
[[nodiscard]] std::expected<LoadVectors, AssemblyError> assemble_loads(
    const welv_model::LoadCase& load_case, std::span<const welv_model::LoadTarget> targets,
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations, std::span<const std::size_t> rotated);

}  // namespace welv_assembly
