// Result records of static analyses: one bar's end values, one load case, and
// the result set with its combinations and envelopes.
//
// These records are the currency of every later step (tables, soil drivers,
// influence lines, staged construction, the Python layer and the phasing
// snapshot, which copies BarForces field by field).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/model.hpp"

namespace welv_analysis {

// A concentrated force on the span of a bar: its relative abscissa from the
// origin and its components along local x, y, z. It travels beside the fixed
// 39-value part of BarForces so that internal forces and displacements between
// the ends take its piecewise effect exactly.
struct SpanPointLoad {
  double at = 0.0;
  std::array<double, 3> p{};

  bool operator==(const SpanPointLoad&) const = default;
};

// One bar of one case. The first 39 values (bar id and 38 doubles) form the
// stored record; `point_loads` lists the concentrated span loads beside it.
struct BarForces {
  std::int64_t bar = 0;
  double length = 0.0;
  // Local end forces applied by the nodes on the bar: origin N, Ty, Tz, Mx, My,
  // Mz (0..5), then extremity (6..11).
  std::array<double, 12> f_local{};
  // Local end displacements: origin dx, dy, dz, rx, ry, rz (0..5), extremity (6..11).
  std::array<double, 12> d_local{};
  double eiy = 0.0;
  double eiz = 0.0;
  double gasy = 0.0;  // 0: no shear deformation in y
  double gasz = 0.0;  // 0: no shear deformation in z
  // Per local axis x, y, z: c0, c1, c2 of w(xi) = c0 + c1 xi + c2 xi^2 per unit length.
  std::array<std::array<double, 3>, 3> span_load{};
  std::vector<SpanPointLoad> point_loads;

  bool operator==(const BarForces&) const = default;

  // Internal force `component` (0..5: N, Ty, Tz, Mx, My, Mz) at relative
  // abscissa xi; N positive in tension. xi is not clamped: values outside
  // [0, 1] extrapolate the same expressions. NaN for a component above 5.
  [[nodiscard]] double force_at(std::size_t component, double xi) const;
  // The six internal forces N, Ty, Tz, Mx, My, Mz at xi.
  [[nodiscard]] std::array<double, 6> forces_at(double xi) const;
  // The six local displacements dx, dy, dz, rx, ry, rz at xi (shear strain
  // included in the slopes).
  [[nodiscard]] std::array<double, 6> local_disp_at(double xi) const;
};

// One load case or one derived state.
struct CaseResult {
  std::vector<double> u_full;     // 6 per node, global dx..rz, node position order
  std::vector<double> reactions;  // same layout
  std::vector<BarForces> bar_forces;  // model bar order
  std::int64_t case_id = -1;          // -1 for derived states
  bool non_superposable = false;      // true: must not enter a linear combination

  bool operator==(const CaseResult&) const = default;
};

// One term of a linear combination: a case position in the set and its factor.
struct CombinationTerm {
  std::size_t case_index = 0;
  double coefficient = 0.0;
};

using Combination = std::vector<CombinationTerm>;

// Why a combination or an envelope of a result set is refused.
struct CombinationError {
  struct EmptyCombination {
    bool operator==(const EmptyCombination&) const = default;
  };
  struct CaseOutOfRange {
    std::size_t case_index = 0;
    std::size_t case_count = 0;
    bool operator==(const CaseOutOfRange&) const = default;
  };
  struct NonSuperposable {
    std::size_t case_index = 0;
    bool operator==(const NonSuperposable&) const = default;
  };
  // The case's displacement, reaction or bar list differs from case 0's.
  struct ShapeMismatch {
    std::size_t case_index = 0;
    bool operator==(const ShapeMismatch&) const = default;
  };
  struct EmptyEnvelope {
    bool operator==(const EmptyEnvelope&) const = default;
  };

  using Kind = std::variant<EmptyCombination, CaseOutOfRange, NonSuperposable, ShapeMismatch,
                            EmptyEnvelope>;
  Kind kind;
  // Set by `envelope`: the position of the refused combination in its list.
  std::optional<std::size_t> combination;

  bool operator==(const CombinationError&) const = default;
};

// The one-line text of the error.
std::string to_string(const CombinationError& error);

// The result set of an analysis.
struct StaticResults {
  // Node id -> position in the model's node list (lookups only).
  std::unordered_map<std::int64_t, std::size_t> node_pos;
  // Case i of a static solve is load case i; a combination holds one case; an
  // envelope two (0 = minimum, 1 = maximum).
  std::vector<CaseResult> cases;
  std::size_t dofs_per_node = 6;

  // A set holding `cases` unchanged, with the node positions of `model`.
  static StaticResults from_snapshots(const welv_model::Model& model,
                                      std::vector<CaseResult> cases);

  // Displacement / reaction component `dof` (0..5) of a node in a case;
  // nothing for an unknown node, a case or DOF out of range, or a value the
  // case's vector does not hold.
  [[nodiscard]] std::optional<double> node_disp(std::size_t case_index, std::int64_t node,
                                                std::size_t dof) const;
  [[nodiscard]] std::optional<double> reaction(std::size_t case_index, std::int64_t node,
                                               std::size_t dof) const;

  // The linear combination of the terms' cases (case id -1, superposable).
  // Refused when the list is empty, a case index is out of range, a case is
  // non-superposable, or a case differs in shape from case 0.
  [[nodiscard]] std::expected<CaseResult, CombinationError> combine_cases(
      const Combination& terms) const;
  // A set whose only case is the combination.
  [[nodiscard]] std::expected<StaticResults, CombinationError> combination(
      const Combination& terms) const;
  // The pointwise envelope over the combinations: cases [minimum, maximum],
  // both non-superposable.
  [[nodiscard]] std::expected<StaticResults, CombinationError> envelope(
      const std::vector<Combination>& combinations) const;
};

}  // namespace welv_analysis
