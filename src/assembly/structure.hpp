// What is fixed for a validated model whatever the loads and the analysis: the equation
// numbering, the support frames, the bars resolved into elements, the support springs, the
// supports a driver holds itself, and the fixed sparsity patterns with their symbolic analyses.
// Built once; analyses write stiffness values and right-hand sides on it.
//
// Two patterns are kept apart, because the ordering of a pattern fixes the bits of every result
// factored on it:
// - the assembled pattern of the linear stiffness (assemble_stiffness: exact zeros left out, so
//   it depends on the values). The linear pipeline and its active-set driver (uplift) factor
//   on it. It is the pattern of a matrix its user keeps (a pipeline's stiffness), so the
//   structure keeps its analysis only, not a second copy of the largest matrix of an analysis;
// - the element pattern (pattern.hpp), every entry of every bar block and spring whatever its
//   value, with its slot map. Drivers that write new values on a fixed pattern (second order
//   and its bisection, the staged second-order increment) share it with its analysis; a
//   nonlinear system whose elements sit on the bars' end DOFs copies it and keeps its analysis.
// Each analysis is made on first use, at most once, and shared by every factorisation on it and
// by every copy of the structure; a structure shared read-only between threads may ask for them
// from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/stiffness.hpp"
#include "model/validated.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

namespace welv_assembly {

// Declared only: a unit that reads the bars' records or the element pattern includes
// kinematics.hpp or pattern.hpp, so that the structure's header carries no element matrices.
struct BarKinematics;
struct ElementPattern;

namespace detail {
struct PatternStore;
// An empty store, for a structure to fill on first use.
[[nodiscard]] std::shared_ptr<PatternStore> new_pattern_store();
}  // namespace detail

struct Structure {
  // Out of line, where BarKinematics is complete.
  Structure();
  Structure(const Structure&);
  Structure(Structure&&) noexcept;
  Structure& operator=(const Structure&);
  Structure& operator=(Structure&&) noexcept;
  ~Structure();

  DofMap dofs;
  std::vector<NodeRotation> rotations;  // one per node position
  std::vector<std::size_t> rotated_nodes;  // the positions whose rotation is set, ascending
  std::vector<std::size_t> free_dofs;      // the full DOF of each equation, in equation order
  std::vector<BarKinematics> bars;      // model bar order
  std::vector<SpringTerm> springs;      // elastic supports, model order
  // Full DOFs blocked by a support yet numbered as equations, in the order given to
  // build_structure: a driver switches these supports on and off on the fixed pattern
  // (HeldSupports).
  std::vector<std::size_t> held;
  // The patterns' analyses and the element pattern, made on first use; shared by copies, so a
  // structure whose fields are changed after a pattern was asked for needs a new store.
  std::shared_ptr<detail::PatternStore> patterns = detail::new_pattern_store();
};

// Fails only when supports and the structure option leave no DOF free (NoFreeDofs). `held`
// lists full DOFs blocked by supports that stay equations (DofMap::build).
[[nodiscard]] std::expected<Structure, AssemblyError> build_structure(
    const welv_model::ValidatedModel& model, std::span<const std::size_t> held = {});

// The linear stiffness of the structure (assemble_stiffness of its bars and springs), whose
// assembled pattern is the structure's first pattern. Assembled anew at each call.
[[nodiscard]] std::expected<welv_solver::CscMatrix, AssemblyError> linear_stiffness(
    const Structure& s);

// The one symbolic analysis of the assembled pattern (positive-definite form), made from `k` at
// the first call and returned by every later one. `k` must have the pattern of
// linear_stiffness(s): the structure keeps no copy of it.
[[nodiscard]] std::expected<welv_solver::SymbolicAnalysis, welv_solver::SolveError>
linear_analysis(const Structure& s, const welv_solver::CscMatrix& k);

// The element pattern of the structure, built at the first call. The pointer lives as long as
// the structure (or any copy of it).
[[nodiscard]] std::expected<const ElementPattern*, AssemblyError> element_pattern(
    const Structure& s);

// The one symbolic analysis of the element pattern (indefinite form), made at the first call.
// A pattern that cannot be built is a Backend failure naming it.
[[nodiscard]] std::expected<welv_solver::SymbolicAnalysis, welv_solver::SolveError>
element_analysis(const Structure& s);

// The one pair of conversions between a full node vector (6 values per node, global axes) and
// the equations (free DOFs, node frames).
//
// Gathers `full` into `eq` (n_free values): each node's six values turned into its DOF frame
// (T^T at a rotated node) and written at its free DOFs; locked DOFs are dropped.
void gather_equations(const Structure& s, std::span<const double> full, std::span<double> eq);

// Scatters `eq` (at most n_free values) into `full` (6 per node, given as zeros): free DOFs by
// equation number, then `prescribed` (full DOF, value) in list order (a later entry for the
// same DOF wins), then every node with a support frame turned to global components (T).
void scatter_equations(const Structure& s, std::span<const double> eq,
                       std::span<const std::pair<std::size_t, double>> prescribed,
                       std::span<double> full);

// The last two steps of scatter_equations, for writers that place the free entries themselves.
void impose_and_turn(const Structure& s,
                     std::span<const std::pair<std::size_t, double>> prescribed,
                     std::span<double> full);

}  // namespace welv_assembly
