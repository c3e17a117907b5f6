// Result records of static analyses: one bar's end values, one load case, and
// the result set with its combinations and envelopes.
//
// These records are the currency of every later step (tables, soil drivers,
// influence lines, staged construction, the Python layer and the phasing
// snapshot, which copies BarForces field by field).
#pragma once

#include <bit>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "analysis/static/case_records.hpp"
#include "common/cow_vector.hpp"
#include "elements/bar_forces.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_analysis {

// One bar of one case (the record and its field inside the span belong to the beam element).
using welv_elements::BarForces;
using welv_elements::SpanPointLoad;

// One load case or one derived state. The displacements are kept; the reactions and bar records
// of a solved case, a combination or an envelope are recovered when read (case_records.hpp).
struct CaseResult {
  welv_common::CowVector<double> u_full;  // 6 per node, global dx..rz, node position order
  ReactionList reactions;                 // same layout
  BarRecordList bar_forces;               // model bar order
  std::int64_t case_id = -1;              // -1 for derived states
  bool non_superposable = false;          // true: must not enter a linear combination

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
  // Term `term` (its position in the combination) takes case `case_index` with a coefficient
  // that is not a number or infinite: no result of the combination would be a number.
  struct NonFiniteCoefficient {
    std::size_t term = 0;
    std::size_t case_index = 0;
    double coefficient = 0.0;
    bool operator==(const NonFiniteCoefficient& o) const {
      return term == o.term && case_index == o.case_index &&
             std::bit_cast<std::uint64_t>(coefficient) == std::bit_cast<std::uint64_t>(o.coefficient);
    }
  };

  // The coefficients take finite results of its cases past the range of doubles (with the
  // margin a load keeps): `where` names the first result that leaves it.
  struct BeyondRange {
    std::string where;
    bool operator==(const BeyondRange&) const = default;
  };

  using Kind = std::variant<EmptyCombination, CaseOutOfRange, NonSuperposable, ShapeMismatch,
                            EmptyEnvelope, NonFiniteCoefficient, BeyondRange>;
  Kind kind;
  // Set by `envelope`: the position of the refused combination in its list.
  std::optional<std::size_t> combination;

  bool operator==(const CombinationError&) const = default;
};

// The one-line text of the error.
std::string to_string(const CombinationError& error);

// Bar id -> position of its record in a case's bar list, built once per result set so that a
// bar query does not scan the bars. Cases that list the same bar ids in the same order (every
// case of one solve) share one table.
class BarIndex {
 public:
  BarIndex() = default;
  explicit BarIndex(std::span<const CaseResult> cases);

  // Position of the first record of `bar` in case `case_index`; nothing for an unknown bar or a
  // case the index does not cover.
  [[nodiscard]] std::optional<std::size_t> find(std::size_t case_index, std::int64_t bar) const;

 private:
  // Per distinct layout: (bar id, position) sorted by id, the first position of a repeated id
  // first.
  std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> layouts_;
  std::vector<std::size_t> layout_of_case_;
};

// The result set of an analysis.
struct StaticResults {
  // Node id -> position in the model's node list (lookups only).
  std::unordered_map<std::int64_t, std::size_t> node_pos;
  // Case i of a static solve is load case i; a combination holds one case; an
  // envelope two (0 = minimum, 1 = maximum).
  std::vector<CaseResult> cases;
  // The bar index of `cases`, made by the functions that build sets (index_bars); a set whose
  // cases are changed afterwards must be indexed again.
  std::shared_ptr<const BarIndex> bar_index;

  // Indexes the bars of the cases as they are now.
  void index_bars();
  // Position of the record of `bar` in case `case_index`, by the index (made on the spot when
  // the set has none).
  [[nodiscard]] std::optional<std::size_t> bar_position(std::size_t case_index,
                                                        std::int64_t bar) const;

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
