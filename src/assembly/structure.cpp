/*
 * Builds the data of a model that does not depend on loads, hands out its stiffness and patterns,
 * and converts vectors between global node components and equations. The patterns and analyses sit
 * in a shared store with one flag per entry, so threads that ask together wait for a single
 * computation. The two conversions mirror each other: gathering turns a node into its frame before
 * locked DOFs are dropped, scattering fills in all support-frame values before turning the node
 * back.
 */
#include "assembly/structure.hpp"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <optional>

#include <Eigen/Core>
#include <fmt/format.h>

#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/pattern.hpp"
#include "common/out_of_memory.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "solver/cholesky.hpp"
#include "solver/ldlt.hpp"

namespace welv_assembly {

namespace detail {

// Each entry is made once, under its flag, then only read.
struct PatternStore {
  // A once_flag can be neither copied nor moved, which is why the store sits behind a pointer. In
  // each entry the optional means "not made yet" and the expected inside it "made or failed", so a
  // failure is kept and returned again without a new attempt.
  std::once_flag linear_once;
  std::optional<std::expected<welv_solver::SymbolicAnalysis, welv_solver::SolveError>> linear;
  std::once_flag element_once;
  std::optional<std::expected<ElementPattern, AssemblyError>> element;
  std::once_flag element_analysis_once;
  std::optional<std::expected<welv_solver::SymbolicAnalysis, welv_solver::SolveError>>
      element_analysis;
};

std::shared_ptr<PatternStore> new_pattern_store() { return std::make_shared<PatternStore>(); }

}  // namespace detail

Structure::Structure() = default;
Structure::Structure(const Structure&) = default;
Structure::Structure(Structure&&) noexcept = default;
Structure& Structure::operator=(const Structure&) = default;
Structure& Structure::operator=(Structure&&) noexcept = default;
Structure::~Structure() = default;

namespace {

// Every structure is made with a store; only a structure moved from has none, and is not read.
detail::PatternStore& store(const Structure& s) {
  assert(s.patterns != nullptr);
  return *s.patterns;
}

}  // namespace

std::expected<Structure, AssemblyError> build_structure(const welv_model::ValidatedModel& model,
                                                       std::span<const std::size_t> held) {
  const std::size_t nodes = model.model.nodes.size();
  const std::size_t bars = model.model.bars.size();
  return welv_common::building(
      [&] {
        // The records of every bar and, per node, its frame and its six equation numbers.
        const double bytes =
            static_cast<double>(bars) * sizeof(BarKinematics) +
            static_cast<double>(nodes) *
                (sizeof(NodeRotation) + kDofsPerNode * (sizeof(std::optional<std::size_t>) + 8));
        // The counts become double before they are multiplied, so the estimate cannot wrap around
        // for a huge model. Springs and held DOFs are not counted in it.
        return welv_common::out_of_memory_text(
            fmt::format("the structure of {} nodes and {} bars (equation numbers, node frames, "
                        "bar records)",
                        nodes, bars),
            bytes);
      },
      [&]() -> std::expected<Structure, AssemblyError> {
        auto dofs = DofMap::build(model, held);
        if (!dofs) return std::unexpected(std::move(dofs.error()));
        Structure s;
        s.dofs = std::move(*dofs);
        s.rotations = node_rotations(model);
        // Must follow the rotations it is read from: impose_and_turn dereferences the rotation of
        // each node listed here without checking it.
        s.rotated_nodes = rotated_nodes(s.rotations);
        s.free_dofs = free_dofs(s.dofs);
        s.bars = bar_kinematics(model, s.rotations);
        s.springs = elastic_springs(model);
        s.held.assign(held.begin(), held.end());
        return s;
      });
}

std::expected<welv_solver::CscMatrix, AssemblyError> linear_stiffness(const Structure& s) {
  return assemble_stiffness(s.bars, s.dofs, s.springs);
}

std::expected<welv_solver::SymbolicAnalysis, welv_solver::SolveError> linear_analysis(
    const Structure& s, const welv_solver::CscMatrix& k) {
  detail::PatternStore& p = store(s);
  // Only the call that fills the entry reads `k`; later calls ignore theirs, so a matrix with
  // another pattern would go unnoticed here. If the analysis throws, the flag stays unset and the
  // next call tries again.
  std::call_once(p.linear_once, [&] { p.linear = welv_solver::SparseCholesky{}.symbolic(k); });
  return *p.linear;
}

std::expected<const ElementPattern*, AssemblyError> element_pattern(const Structure& s) {
  detail::PatternStore& p = store(s);
  std::call_once(p.element_once, [&] { p.element = element_pattern(s.bars, s.dofs, s.springs); });
  if (!*p.element) return std::unexpected(p.element->error());
  // The first star opens the optional, the second the expected: the address is that of the pattern
  // inside the store, not of a copy.
  return &**p.element;
}

std::expected<welv_solver::SymbolicAnalysis, welv_solver::SolveError> element_analysis(
    const Structure& s) {
  detail::PatternStore& p = store(s);
  std::call_once(p.element_analysis_once, [&] {
    // This may enter call_once again while the outer one is running, which works because
    // element_pattern uses a flag of its own. With one flag for both it would deadlock.
    auto pattern = element_pattern(s);
    if (!pattern) {
      p.element_analysis = std::unexpected(welv_solver::SolveError{
          welv_solver::SolveError::Kind::Backend, to_string(pattern.error())});
      return;
    }
    p.element_analysis = welv_solver::SparseLdlt{}.symbolic((*pattern)->map.pattern);
  });
  return *p.element_analysis;
}

void gather_equations(const Structure& s, std::span<const double> full, std::span<double> eq) {
  for (std::size_t p = 0; p < s.dofs.n_nodes; ++p) {
    const NodeRotation& t = s.rotations[p];
    // A null pointer stands for a node without a rotation. The map views six values in place: node
    // position 2 covers entries 12 to 17 of `full`.
    gather_node(s.dofs, t ? &*t : nullptr, p,
                Eigen::Map<const NodeValues>(full.data() + p * kDofsPerNode), eq);
  }
}

void impose_and_turn(const Structure& s,
                     std::span<const std::pair<std::size_t, double>> prescribed,
                     std::span<double> full) {
  for (const auto& [d, v] : prescribed) {
    // A DOF past the end of `full` is ignored. Prescribed values are in the support frame, so they
    // must be in place before the turn below mixes a node's components.
    if (d < full.size()) full[d] = v;
  }
  for (std::size_t p : s.rotated_nodes) {
    Eigen::Map<Eigen::Matrix<double, 6, 1>> node(full.data() + p * kDofsPerNode);
    // `node` writes straight into `full`, so the unturned values are copied first. The turn is not
    // repeatable: a second call on the same vector would rotate global components again.
    const Eigen::Matrix<double, 6, 1> support_frame = node;
    node = as_mat6(*s.rotations[p]) * support_frame;
  }
}

void scatter_equations(const Structure& s, std::span<const double> eq,
                       std::span<const std::pair<std::size_t, double>> prescribed,
                       std::span<double> full) {
  // The shorter length wins: with 4 values for 6 equations, the last two free DOFs keep what
  // `full` held.
  const std::size_t n = std::min(eq.size(), s.free_dofs.size());
  for (std::size_t e = 0; e < n; ++e) full[s.free_dofs[e]] = eq[e];
  impose_and_turn(s, prescribed, full);
}

}  // namespace welv_assembly
