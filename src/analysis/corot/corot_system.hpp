// The co-rotational problem of a frame model under one load case of nodal forces: one
// co-rotational element per bar, the load vectors and the fixed sparsity pattern of the tangent,
// with the three operations every co-rotational driver repeats (evaluate all elements at a
// state, write the tangent, form the residual).
//
// The unknowns are the free DOFs of the model's DOF map, six per node: three translations and
// the three components of the node's total rotation vector, global axes. Fixed DOFs stay zero
// (supports are rigid and prescribe nothing).
//
// Built once and only read afterwards, so that the Newton driver, and later the path-following
// drivers, share it. The tangent's pattern and the place of every element entry in it are fixed
// at build time: a tangent is written into a copy of `pattern`, never rebuilt from triplets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "analysis/corot/element.hpp"
#include "analysis/corot/nonlinear_error.hpp"
#include "assembly/dof_map.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_analysis::corot {

// Largest absolute residual and the reference it is measured against.
struct ResidualNorms {
  double res = 0.0;
  double ref = 0.0;
};

struct CorotSystem {
  welv_assembly::DofMap dofs;
  std::vector<double> f_full;  // the case's nodal loads, 6 per node (N values)
  std::vector<double> f;       // the reference load on the free DOFs (n values)
  std::vector<CorotElement> elements;  // one per bar, model bar order
  // Per element: bit k set when its local DOF k (origin dx..rz, then extremity) is free. The
  // element's tangent entries are the pairs (r, c) of free local DOFs, rows then columns.
  std::vector<std::uint16_t> free_dofs;
  // Per element, then the total: where its entries start in `slots`.
  std::vector<std::uint64_t> slot_begin;
  // Per tangent entry of every element: the index of its position in `pattern.values`.
  std::vector<std::uint64_t> slots;
  welv_solver::CscMatrix pattern;  // n x n, both triangles, values zero
  std::size_t n = 0;       // free DOFs
  std::size_t n_full = 0;  // 6 x nodes

  // The system of `model`, or the first reason it cannot be built, in this order:
  //   one load case (SingleCaseRequired), no cable element (CableElements);
  //   bar by bar: end releases (ArtReleases), then rigid offsets (ExcOffsets), then Winkler soil
  //   (WinklerSoil); then bar by bar a variable section (VariableSection);
  //   support by support: a kind other than rigid, then a rotated frame (UnsupportedSupport);
  //   the first load that is not a nodal force (UnsupportedLoadClass);
  //   validation (Analysis, model error); DOF numbering and loads (Analysis, assembly error);
  //   the first free DOF, in full-DOF order, of a node no bar touches (FreeDofWithoutBar).
  [[nodiscard]] static std::expected<CorotSystem, NonlinearError> build(
      const welv_model::Model& model);

  // Evaluates every element at the free state `u` (n values) into `out` (resized to one record
  // per element), after writing the full displacements into `full` (N values: u at free DOFs,
  // zero at fixed ones). Fails with the first element, in element order, that refuses its state
  // (InvalidState). The elements are evaluated in parallel, each into its own record: the
  // records and the refusal reported do not depend on the threads.
  [[nodiscard]] std::expected<void, NonlinearError> eval_all(std::span<const double> u,
                                                             std::span<double> full,
                                                             std::vector<ElementEval>& out) const;

  // k := the tangent of the evaluated state: each element entry (r, c) is the average of
  // k_t(r, c) and k_t(c, r), and entries at one position are summed in element order. `k` must
  // hold the system's pattern (a copy of `pattern`).
  void tangent(std::span<const ElementEval> evals, welv_solver::CscMatrix& k) const;

  // The internal forces f_int of the evaluated state into `full` (N values: every element's
  // f_global summed at its two nodes), and r = f_ext - f_int on the free DOFs (r has the length
  // of f_ext). res = max |r_i|, ref = max(max |f_ext_i|, max over free DOFs |f_int|), raised to
  // the smallest normal double when smaller; NaN terms are skipped.
  ResidualNorms residual(std::span<const ElementEval> evals, std::span<const double> f_ext,
                         std::span<double> full, std::span<double> r) const;

  // f_int of the evaluated state into `full` (N values).
  void internal_forces(std::span<const ElementEval> evals, std::span<double> full) const;

  // The residual that rounding alone leaves at the free state `u` (n values) evaluated into
  // `evals`: no residual test may ask for less. The state enters the element forces through the
  // chord d0 + u_j - u_i and the nodes' rotation matrices, each good to one rounding of its
  // magnitude; the element's tangent turns those roundings into end forces. After a large
  // displacement the blur no longer shrinks with the load, so a tolerance relative to the load
  // alone can fall below it (where the path comes back near zero load).
  [[nodiscard]] double rounding_floor(std::span<const ElementEval> evals,
                                      std::span<const double> u) const;
};

// Whether every entry of both lists is finite.
[[nodiscard]] bool all_entries_finite(std::span<const double> a, std::span<const double> b);

// a_i - b_i over the shorter of the two lengths.
[[nodiscard]] std::vector<double> vector_difference(std::span<const double> a,
                                                    std::span<const double> b);

}  // namespace welv_analysis::corot
