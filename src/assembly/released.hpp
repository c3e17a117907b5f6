// The released bar ends of a structure as unknowns of their own, for the pencils of modes and
// buckling (welv_elements::augmented_block, elements/released_ends.hpp).
//
// A pencil K - omega^2 M or K - lambda KG cannot condense a released rotation with the stiffness
// alone: the rotation follows the mass or the geometric stiffness too, and a bar pinned at both
// ends would lose its own vibration and buckling. Its released rotations are numbered after the
// free equations, bar by bar in bar order, each bar's in its elimination order, and every
// operator of the pencil is taken over the free equations and them: each released bar's block
// is its operator before the releases on its nodes and its released unknowns. Condensing the
// unknowns from the stiffness gives back the structure's stiffness.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "assembly/assembly_error.hpp"
#include "elements/geometric.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {

struct Structure;
struct BarKinematics;

struct ReleasedUnknowns {
  // One bar with released ends: its position in the structure's bars, its first unknown (an
  // index past the free equations) and how many it has.
  struct Bar {
    std::size_t index = 0;
    std::size_t first = 0;
    std::size_t count = 0;
  };
  std::vector<Bar> bars;
  std::size_t n_free = 0;
  std::size_t count = 0;  // the released unknowns of all bars

  [[nodiscard]] bool empty() const { return count == 0; }
  // The order of the pencil: free equations and released unknowns.
  [[nodiscard]] std::size_t size() const { return n_free + count; }
};

// The released unknowns of the bars `keep` accepts (all, by default). A released rotation that
// neither mass nor geometric stiffness reaches follows the stiffness alone, as the structure's
// condensation takes it: a pencil needs unknowns only for the bars whose mass (modes) or axial
// force (buckling) reaches their released ends; the others stay condensed.
[[nodiscard]] ReleasedUnknowns released_unknowns(
    const Structure& s, const std::function<bool(const BarKinematics&)>& keep = {});

// Whether a bar carries mass: its material has a density (a NaN one counts).
[[nodiscard]] bool carries_mass(const BarKinematics& bar);

// An upper bound of the released unknowns of a model, before its structure is built (the memory
// guards): one per end release it declares.
[[nodiscard]] std::size_t declared_releases(const welv_model::Model& model);

// `k`, a dense stiffness over the free equations as the structure assembles it (its bars' k_global
// and its springs; a saved tangent that holds the same bar blocks), padded with zeros to
// ru.size(): each released bar's block is replaced by its stiffness (and bed) before the releases
// on its nodes and its released unknowns.
void augment_stiffness(const ReleasedUnknowns& ru, const Structure& s, Eigen::MatrixXd& k);

// Adds to `k` (over the free equations and the released unknowns) each released bar's stiffness
// (and bed) before its releases on its nodes and its released unknowns, but those of the bars
// `skip` marks (positions in the structure's bars).
void add_released_stiffness(const ReleasedUnknowns& ru, const Structure& s,
                            const std::vector<bool>& skip, Eigen::MatrixXd& k);

// The consistent mass over the free equations and the released unknowns: each released bar's
// mass before the releases on its nodes and its released unknowns, the others' as assemble_mass
// gives them.
[[nodiscard]] std::expected<Eigen::MatrixXd, AssemblyError> augmented_mass(
    const ReleasedUnknowns& ru, const Structure& s);

// The geometric stiffness KG (sign reversed, as assemble_geometric) of a field over the free
// equations and the released unknowns: each released bar's before the releases, the links' own
// on its nodes.
[[nodiscard]] std::expected<Eigen::MatrixXd, AssemblyError> augmented_geometric(
    const ReleasedUnknowns& ru, const Structure& s,
    std::span<const welv_elements::GeometricForces> field);

}  // namespace welv_assembly
