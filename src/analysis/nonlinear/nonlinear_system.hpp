// The nonlinear statics problem of a frame model under one load case of nodal forces, over
// elements of one kind (elements/element.hpp): the elements, the load vectors and the fixed
// sparsity pattern of the tangent, with the three operations every nonlinear driver repeats
// (evaluate all elements at a state, write the tangent, form the residual). Every kind plugs into
// this one template: the co-rotational beam (corot_system.hpp), the frame bar of material
// nonlinearity (material_nl.hpp), a model that mixes kinds through a variant element.
//
// The unknowns are the free DOFs of the model's DOF map, six per node: three translations and
// the three components of the node's total rotation vector, global axes. Fixed DOFs stay zero
// (supports are rigid and prescribe nothing).
//
// Built once and only read afterwards, so that the drivers over it (the load-stepping Newton,
// load_stepping.hpp; arc length and the ruin load, arc_length.hpp and ruin_load.hpp) share it.
// The tangent's pattern and the place of every element entry in it are fixed at build time: a
// tangent is written into a copy of `pattern`, never rebuilt from triplets.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/pattern.hpp"
#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "common/parallel.hpp"
#include "elements/corot_invalid.hpp"
#include "elements/element.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {

// The residual in the unit-free measure of dof_scale.hpp (each entry over the square root of its
// DOF's stiffness) and the reference it is measured against, in the same measure; and its
// largest entry as it is, a force or a moment in the caller's units, for an absolute floor the
// caller states in them.
struct ResidualNorms {
  double res = 0.0;
  double ref = 0.0;
  double raw = 0.0;
};

// Whether a residual meets its test: `res` within `tol` (the same measure), or, when `tol_abs` is
// > 0, its largest raw entry within tol_abs.
[[nodiscard]] inline bool residual_met(const ResidualNorms& norms, double tol, double tol_abs) {
  return norms.res <= tol || (tol_abs > 0.0 && norms.raw <= tol_abs);
}


// What a system takes from the model whatever its element kind: the structure (the DOF map and
// the bars resolved into linear beams, model bar order) and the case's loads.
struct SystemBasis {
  welv_assembly::Structure structure;
  std::vector<double> f_full;  // 6 per node
  std::vector<double> f;       // on the free DOFs
};

// The refusals of a system that read the model records alone, in this order:
//   one load case (SingleCaseRequired), no cable element (CableElements);
//   bar by bar: end releases (ArtReleases), then rigid offsets (ExcOffsets), then Winkler soil
//   (WinklerSoil); then bar by bar a variable section (VariableSection);
//   support by support: a kind other than rigid, then a rotated frame (UnsupportedSupport);
//   the first load that is not a nodal force (UnsupportedLoadClass).
// A caller holding an unvalidated model judges them before validation (a model error then is
// the Analysis kind), so that they come before the model's defect.
[[nodiscard]] std::expected<void, NonlinearError> check_system_scope(
    const welv_model::Model& model);
// The basis of a validated model, or the first reason it cannot be built: check_system_scope's
// refusals, then DOF numbering and loads (Analysis, assembly error).
[[nodiscard]] std::expected<SystemBasis, NonlinearError> system_basis(
    const welv_model::ValidatedModel& model);
// The same without check_system_scope, for a caller that judges its own scope: DOF numbering
// and loads (Analysis, assembly error), the case's loads on the targets validation resolved.
[[nodiscard]] std::expected<SystemBasis, NonlinearError> unscoped_system_basis(
    const welv_model::ValidatedModel& model);

// The model a validated model was made of (this header leaves the validated model incomplete).
[[nodiscard]] const welv_model::Model& model_of(const welv_model::ValidatedModel& model);

// The error of an element that refuses a state.
[[nodiscard]] inline NonlinearError refused(std::int64_t bar,
                                            const welv_elements::corot::CorotInvalid& why) {
  return NonlinearError{NonlinearError::InvalidState{bar, why}};
}

// The error of a pattern that cannot be built (csc_from_triplets' description).
[[nodiscard]] NonlinearError pattern_failure(std::string description);

// The error of a free DOF no element touches: full DOF d of `model`.
[[nodiscard]] NonlinearError free_dof_without_element(const welv_model::Model& model,
                                                      std::size_t d);

// The solver error as the nonlinear system reports it: the analysis error holding it.
[[nodiscard]] NonlinearError solve_error(welv_solver::SolveError e);

// A stop the caller asked for (common/interrupt.hpp), as the nonlinear system reports it.
[[nodiscard]] NonlinearError interrupted_error();
// That stop when one is pending.
[[nodiscard]] std::optional<NonlinearError> requested_stop();

// The ids of the model's nodes, node order: the layout of a driver's full states.
[[nodiscard]] std::vector<std::int64_t> node_ids(const welv_model::Model& model);

template <welv_elements::StateElement Element>
struct NonlinearSystem {
  using Eval = typename Element::Eval;
  using State = typename Element::State;
  static constexpr int kDofs = Element::kDofs;

  welv_assembly::DofMap dofs;
  std::vector<double> f_full;  // the case's nodal loads, 6 per node (N values)
  std::vector<double> f;       // the reference load on the free DOFs (n values)
  std::vector<Element> elements;  // one per bar, model bar order
  // Per element: bit k set when its local DOF k is free. The element's tangent entries are the
  // pairs (r, c) of free local DOFs, rows then columns.
  std::vector<std::uint16_t> free_dofs;
  // Per element, then the total: where its entries start in `slots`.
  std::vector<std::uint64_t> slot_begin;
  // Per tangent entry of every element: the index of its position in `pattern.values`.
  std::vector<std::uint64_t> slots;
  welv_solver::CscMatrix pattern;  // n x n, both triangles, values zero
  std::size_t n = 0;       // free DOFs
  std::size_t n_full = 0;  // 6 x nodes
  // When the tangent's pattern is the structure's element pattern: the structure's one symbolic
  // analysis of it, made with the system and shared by every factor of the tangent. The
  // structure itself is not kept, so that its copy of the pattern is not held beside this one.
  std::optional<welv_solver::SymbolicAnalysis> analysis;
  // The scale of the free DOFs (dof_scale.hpp), from the diagonal of the bars' linear stiffness
  // and the springs: every residual and rounding floor of the system is measured with it.
  DofScale scale;
  // The reference load in that measure, max |f_i| w_i (the smallest normal double for none):
  // traces and refusals give residuals over it, figures that no change of units alters.
  double load_measure = 0.0;

  // `value` (a residual or a tolerance in the system's measure) over load_measure.
  [[nodiscard]] double relative(double value) const { return value / load_measure; }

  // The system of `model` with one element per bar, `make(bar, model)` the element of a resolved
  // bar: system_basis's refusals, then the pattern's, then the first free DOF, in full-DOF
  // order, of a node no element touches (FreeDofWithoutBar).
  template <class Make>
  [[nodiscard]] static std::expected<NonlinearSystem, NonlinearError> build(
      const welv_model::ValidatedModel& model, Make&& make);

  // The same over a basis the caller has built after its own scope checks.
  template <class Make>
  [[nodiscard]] static std::expected<NonlinearSystem, NonlinearError> build(
      SystemBasis basis, const welv_model::Model& model, Make&& make);

  // The system of the model's bars as elements of this kind, for the kinds made from a bar alone
  // (the co-rotational beam, corot_system.hpp); a kind declares it as its own specialisation.
  [[nodiscard]] static std::expected<NonlinearSystem, NonlinearError> build(
      const welv_model::ValidatedModel& model);

  // The full displacements of the free state `u` (n values) into `full` (N values: u at free
  // DOFs, zero at fixed ones), node by node through the node scatter; no node of a system has a
  // support frame (system_basis refuses rotated supports).
  void scatter_state(std::span<const double> u, std::span<double> full) const;

  // Evaluates every element at the free state `u` (n values) into `out` (resized to one record
  // per element), after writing the full displacements into `full` (scatter_state). Fails with
  // the first element, in element order, that refuses its state (InvalidState). The elements
  // are evaluated in parallel, each into its own record: the records and the refusal reported
  // do not depend on the threads.
  [[nodiscard]] std::expected<void, NonlinearError> eval_all(std::span<const double> u,
                                                             std::span<double> full,
                                                             std::vector<Eval>& out) const;

  // k := the tangent of the evaluated state: each element entry (r, c) is the average of
  // k_t(r, c) and k_t(c, r), and entries at one position are summed in element order. `k` must
  // hold the system's pattern (a copy of `pattern`).
  void tangent(std::span<const Eval> evals, welv_solver::CscMatrix& k) const;

  // The internal forces f_int of the evaluated state into `full` (N values: every element's
  // f_global summed at its nodes), and r = f_ext - f_int on the free DOFs (r has the length
  // of f_ext). With w = scale.force: res = max |r_i| w_i, ref = max(max |f_ext_i| w_i, max over
  // free DOFs |f_int_i| w_i), raised to the smallest normal double when smaller, raw =
  // max |r_i|; NaN terms are skipped.
  ResidualNorms residual(std::span<const Eval> evals, std::span<const double> f_ext,
                         std::span<double> full, std::span<double> r) const;

  // f_int of the evaluated state into `full` (N values).
  void internal_forces(std::span<const Eval> evals, std::span<double> full) const;

  // Factors `k`, a tangent of the system, into `factor` (welv_analysis::factorise). A factor
  // that has no analysis yet takes the system's `analysis` when there is one; otherwise its
  // first factorisation makes one.
  [[nodiscard]] std::expected<void, welv_solver::SolveError> factorise(
      PatternFactor& factor, const welv_solver::CscMatrix& k) const;

  // The residual that rounding alone leaves at the free state `u` (n values) evaluated into
  // `evals`, in the measure of `residual`: no residual test may ask for less. For an element
  // whose forces are sums of products of its tangent and its state (small displacements; for a
  // fibre bar, section integrals of the same size), each end force is good to a few roundings of
  // |f| + sum |k_t| |u|. A kind whose state enters its forces through its geometry gives its own
  // (the co-rotational beam, corot_system.hpp).
  [[nodiscard]] double rounding_floor(std::span<const Eval> evals,
                                      std::span<const double> u) const;
};

// Whether every entry of both lists is finite.
[[nodiscard]] bool all_entries_finite(std::span<const double> a, std::span<const double> b);

// a_i - b_i over the shorter of the two lengths.
[[nodiscard]] std::vector<double> vector_difference(std::span<const double> a,
                                                    std::span<const double> b);

namespace detail {

// Calls f(r, c) for every pair of free local DOFs of an element, rows then columns: the order of
// the element's tangent entries. Always inlined: the tangent write is this loop around one
// addition per entry, and a call per element costs it a sixth of its time.
template <int kDofs, class F>
[[gnu::always_inline]] inline void for_each_free_pair(std::uint16_t free_dofs, F&& f) {
  for (int r = 0; r < kDofs; ++r) {
    if (!(free_dofs >> r & 1U)) continue;
    for (int c = 0; c < kDofs; ++c) {
      if (free_dofs >> c & 1U) f(r, c);
    }
  }
}

// The values of an element's state in the full displacement vector.
template <class Element>
typename Element::State element_state(const Element& el, std::span<const double> full) {
  typename Element::State u;
  for (int k = 0; k < Element::kDofs; ++k) u[k] = full[element_dof(el, k)];
  return u;
}

// Elements evaluated by one task: a few microseconds each.
inline constexpr std::size_t kElementsPerTask = 256;

}  // namespace detail

template <welv_elements::StateElement Element>
template <class Make>
std::expected<NonlinearSystem<Element>, NonlinearError> NonlinearSystem<Element>::build(
    const welv_model::ValidatedModel& model, Make&& make) {
  auto basis = system_basis(model);
  if (!basis) return std::unexpected(std::move(basis.error()));
  return build(std::move(*basis), model_of(model), std::forward<Make>(make));
}

template <welv_elements::StateElement Element>
template <class Make>
std::expected<NonlinearSystem<Element>, NonlinearError> NonlinearSystem<Element>::build(
    SystemBasis basis, const welv_model::Model& model, Make&& make) {
  NonlinearSystem s;
  const welv_assembly::Structure& structure = basis.structure;
  const std::vector<welv_assembly::BarKinematics>& bar_list = structure.bars;
  s.dofs = structure.dofs;
  s.n = s.dofs.n_free;
  s.n_full = s.dofs.eq.size();
  s.f_full = std::move(basis.f_full);
  s.f = std::move(basis.f);

  // One element per bar, and the pattern: per element the entries of its free local DOFs. When
  // every element's DOFs are its bar's end DOFs and no spring adds entries, that is the
  // structure's element pattern (assembly/pattern.hpp), taken from the structure.
  const std::size_t bars = bar_list.size();
  s.elements.reserve(bars);
  bool bar_dofs = kDofs == 12;
  for (const welv_assembly::BarKinematics& b : bar_list) {
    Element el = make(b, model);
    for (int k = 0; k < kDofs && bar_dofs; ++k) {
      const std::size_t node = k < 6 ? b.n1_pos : b.n2_pos;
      bar_dofs = element_dof(el, k) == node * welv_assembly::kDofsPerNode + k % 6;
    }
    s.elements.push_back(std::move(el));
  }
  if (bar_dofs && structure.springs.empty()) {
    auto built = welv_assembly::element_pattern(structure);
    if (!built) {
      // The helper fails only as csc_from_triplets fails; its description is the error's.
      const auto* sparse = std::get_if<welv_assembly::AssemblyError::SparseBuild>(
          &built.error().kind);
      return std::unexpected(pattern_failure(sparse ? sparse->what : std::string()));
    }
    const welv_assembly::ElementPattern& p = **built;
    s.free_dofs = p.bar_free;
    s.slot_begin = p.bar_begin;
    s.pattern = p.map.pattern;
    s.slots = p.map.slot;
    // A failed analysis is left to the first factorisation, which meets the same failure where
    // it always has.
    if (auto a = welv_assembly::element_analysis(structure)) s.analysis = std::move(*a);
  } else {
    s.free_dofs.reserve(bars);
    s.slot_begin.reserve(bars + 1);
    s.slot_begin.push_back(0);
    std::vector<welv_solver::Triplet> triplets;
    for (const Element& el : s.elements) {
      std::uint16_t free = 0;
      std::size_t eq[kDofs] = {};
      for (int k = 0; k < kDofs; ++k) {
        const auto& e = s.dofs.eq[element_dof(el, k)];
        if (!e) continue;
        free |= static_cast<std::uint16_t>(1U << k);
        eq[k] = *e;
      }
      detail::for_each_free_pair<kDofs>(
          free, [&](int r, int c) { triplets.push_back({eq[r], eq[c], 0.0}); });
      s.slot_begin.push_back(triplets.size());
      s.free_dofs.push_back(free);
    }
    auto map = slot_map(s.n, triplets);
    if (!map) return std::unexpected(pattern_failure(std::move(map.error())));
    s.pattern = std::move(map->pattern);
    s.slots = std::move(map->slot);
  }

  // The scale: the diagonal of the bars' linear stiffness, in the DOF frames, and the springs'.
  {
    std::vector<double> diagonal(s.n, 0.0);
    for (const welv_assembly::BarKinematics& b : bar_list) {
      for (int k = 0; k < 12; ++k) {
        const std::size_t node = k < 6 ? b.n1_pos : b.n2_pos;
        const auto& e = s.dofs.eq[node * welv_assembly::kDofsPerNode + k % 6];
        if (e) diagonal[*e] += b.k_global(k, k);
      }
    }
    for (const welv_assembly::SpringTerm& t : structure.springs) {
      if (t.row == t.col && t.row < s.n_full && s.dofs.eq[t.row]) diagonal[*s.dofs.eq[t.row]] += t.k;
    }
    s.scale = dof_scale(diagonal, rotation_equations(s.dofs));
    s.load_measure =
        std::max(scaled_max(s.f, s.scale.force), std::numeric_limits<double>::min());
  }

  // A free DOF that no element touches has an empty row in the tangent.
  std::vector<bool> touched(s.n_full, false);
  for (const Element& el : s.elements) {
    for (int k = 0; k < kDofs; ++k) touched[element_dof(el, k)] = true;
  }
  for (std::size_t d = 0; d < s.n_full; ++d) {
    if (s.dofs.eq[d] && !touched[d]) return std::unexpected(free_dof_without_element(model, d));
  }
  return s;
}

template <welv_elements::StateElement Element>
void NonlinearSystem<Element>::scatter_state(std::span<const double> u,
                                             std::span<double> full) const {
  for (std::size_t p = 0; p < dofs.n_nodes; ++p) {
    Eigen::Map<welv_assembly::NodeValues>(full.data() + p * welv_assembly::kDofsPerNode) =
        welv_assembly::scatter_node(dofs, nullptr, p, u, {});
  }
}

template <welv_elements::StateElement Element>
std::expected<void, NonlinearError> NonlinearSystem<Element>::eval_all(
    std::span<const double> u, std::span<double> full, std::vector<Eval>& out) const {
  scatter_state(u, full);
  out.resize(elements.size());
  if constexpr (std::same_as<typename Element::Refusal, welv_elements::NoRefusal>) {
    auto evaluate = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = *eval(elements[i], detail::element_state(elements[i], full));
      }
    };
    welv_common::parallel_for_ranges(elements.size(), evaluate, detail::kElementsPerTask);
    return {};
  } else {
    // Every element is evaluated on its own into its own record, in parallel: the records are
    // the same whatever the threads. The refusal reported is that of the first refusing element
    // in element order, the smallest index any range found (an evaluation is a pure function, so
    // it is evaluated again here for its reason).
    std::atomic<std::size_t> first_refused{elements.size()};
    auto evaluate = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end && i < first_refused.load(std::memory_order_relaxed);
           ++i) {
        auto r = eval(elements[i], detail::element_state(elements[i], full));
        if (r) {
          out[i] = *r;
          continue;
        }
        std::size_t seen = first_refused.load(std::memory_order_relaxed);
        while (i < seen && !first_refused.compare_exchange_weak(seen, i)) {
        }
        return;
      }
    };
    welv_common::parallel_for_ranges(elements.size(), evaluate, detail::kElementsPerTask);
    const std::size_t i = first_refused.load();
    if (i < elements.size()) {
      const Element& el = elements[i];
      return std::unexpected(
          refused(element_id(el), eval(el, detail::element_state(el, full)).error()));
    }
    return {};
  }
}

template <welv_elements::StateElement Element>
void NonlinearSystem<Element>::tangent(std::span<const Eval> evals,
                                       welv_solver::CscMatrix& k) const {
  std::fill(k.values.begin(), k.values.end(), 0.0);
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& kt = evals[i].k_t;
    const std::uint64_t* slot = slots.data() + slot_begin[i];
    detail::for_each_free_pair<kDofs>(free_dofs[i], [&](int r, int c) {
      k.values[*slot++] += 0.5 * (kt(r, c) + kt(c, r));
    });
  }
}

template <welv_elements::StateElement Element>
void NonlinearSystem<Element>::internal_forces(std::span<const Eval> evals,
                                               std::span<double> full) const {
  std::fill(full.begin(), full.end(), 0.0);
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& f = evals[i].f_global;
    for (int k = 0; k < kDofs; ++k) full[element_dof(elements[i], k)] += f[k];
  }
}

template <welv_elements::StateElement Element>
std::expected<void, welv_solver::SolveError> NonlinearSystem<Element>::factorise(
    PatternFactor& factor, const welv_solver::CscMatrix& k) const {
  if (!factor.analysis) factor.analysis = analysis;
  return welv_analysis::factorise(factor, k);
}

template <welv_elements::StateElement Element>
ResidualNorms NonlinearSystem<Element>::residual(std::span<const Eval> evals,
                                                 std::span<const double> f_ext,
                                                 std::span<double> full,
                                                 std::span<double> r) const {
  using welv_common::nan_max;
  internal_forces(evals, full);
  // f_int gathered into r (no node has a support frame), then r := f_ext - f_int. Maxima start
  // at 0 (a maximum over no term) and skip NaN terms.
  welv_assembly::gather_framed(dofs, full, r);
  const std::span<const double> w = scale.force;
  double res = 0.0;
  double raw = 0.0;
  double f_int_max = 0.0;
  for (std::size_t i = 0; i < n && i < r.size(); ++i) {
    f_int_max = nan_max(f_int_max, std::fabs(r[i]) * w[i]);
    r[i] = f_ext[i] - r[i];
    res = nan_max(res, std::fabs(r[i]) * w[i]);
    raw = nan_max(raw, std::fabs(r[i]));
  }
  double f_ext_max = 0.0;
  for (std::size_t i = 0; i < f_ext.size() && i < w.size(); ++i) {
    f_ext_max = nan_max(f_ext_max, std::fabs(f_ext[i]) * w[i]);
  }
  constexpr double kTiny = std::numeric_limits<double>::min();  // 2.2250738585072014e-308
  return {res, std::max(nan_max(f_ext_max, f_int_max), kTiny), raw};
}

template <welv_elements::StateElement Element>
double NonlinearSystem<Element>::rounding_floor(std::span<const Eval> evals,
                                                std::span<const double> u) const {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  // Roundings of one product per term, summed at a node over the elements that meet there.
  constexpr double kFloorFactor = 16.0;
  double worst = 0.0;
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& kt = evals[i].k_t;
    for (int r = 0; r < kDofs; ++r) {
      // Only a free DOF has a residual to judge.
      const auto& row_eq = dofs.eq[element_dof(elements[i], r)];
      if (!row_eq) continue;
      double row = std::fabs(evals[i].f_global[r]);
      for (int c = 0; c < kDofs; ++c) {
        const auto& e = dofs.eq[element_dof(elements[i], c)];
        // The state is zero at a fixed DOF.
        row += std::fabs(kt(r, c)) * (e && *e < u.size() ? std::fabs(u[*e]) : 0.0);
      }
      worst = welv_common::nan_max(worst, row * scale.force[*row_eq]);
    }
  }
  return kFloorFactor * kEps * worst;
}

}  // namespace welv_analysis::nonlinear
