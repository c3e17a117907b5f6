// The records of cable and load adjustment: the unknowns and their bounds, the targets, the
// options, the results and the errors of solve_reglage (reglage.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/cables/cable_static.hpp"
#include "analysis/cables/cable_static_error.hpp"
#include "common/boxed.hpp"
#include "optim/reglage_optim.hpp"

namespace welv_analysis::reglage {

using welv_optim::ObjectiveNorm;

// The dense caps: the sensitivity rows, the rank test and the optimiser are dense.
inline constexpr std::size_t kMaxUnknowns = 256;
inline constexpr std::size_t kMaxTargets = 1024;
// The largest weight under the l2 norm, which squares it: beyond, the norm and its multipliers
// leave the range of doubles although the factors are sound.
inline constexpr double kLargestL2Weight = 1e150;

struct CaseFactor {
  std::int64_t case_id = 0;
  bool operator==(const CaseFactor&) const = default;
};
struct CableL0 {
  std::int64_t cable = 0;
  bool operator==(const CableL0&) const = default;
};
using RegUnknown = std::variant<CaseFactor, CableL0>;

struct RegUnknownEntry {
  RegUnknown unknown;
  double weight = 1.0;
  double lower = 0.0;  // -inf: open
  double upper = 0.0;  // +inf: open
};

struct Displacement {
  std::int64_t node = 0;
  std::uint64_t dof = 0;
  bool operator==(const Displacement&) const = default;
};
struct Reaction {
  std::int64_t node = 0;
  std::uint64_t dof = 0;
  bool operator==(const Reaction&) const = default;
};
struct BarForce {
  std::int64_t bar = 0;
  std::uint64_t end = 0;
  std::uint64_t comp = 0;
  bool operator==(const BarForce&) const = default;
};
struct CableTension {
  std::int64_t cable = 0;
  bool operator==(const CableTension&) const = default;
};
using RegObservable = std::variant<Displacement, Reaction, BarForce, CableTension>;

struct Equal {
  double value = 0.0;
};
struct Range {
  double lower = 0.0;
  double upper = 0.0;
};
using RegGoal = std::variant<Equal, Range>;

struct RegTarget {
  RegGoal goal;
  RegObservable observable;
};

// What an unknown or a target acts on, in the words of the Python kinds: "load case 3",
// "cable 2 L0", "displacement of node 12, DOF 2", ...
std::string subject_text(const RegUnknown& u);
std::string subject_text(const RegObservable& o);

struct ReglageOptions {
  // The adjustment fixes its cable substeps: no refusal advises more of them.
  cables::CableStaticOptions cable{{}, 60, 1e-10, 1, 40, {}};
  std::uint64_t max_outer = 30;
  double tol_drift_rel = 1e-10;
  double tol_feas_rel = 1e-9;
  double svd_rank_tol = 1e-10;
};

struct ReglageResults {
  std::vector<double> factors;
  std::vector<double> observables;
  std::vector<double> violation_trace;
  std::vector<double> target_multipliers;
  std::vector<double> bound_multipliers;
  std::optional<cables::CableStaticResults> state;  // cable path only
  double objective = 0.0;
  std::uint64_t iterations = 0;
  double max_violation = 0.0;
  std::array<double, 4> kkt{};
};

struct ReglageError {
  struct BadOptions { std::string text; bool operator==(const BadOptions&) const = default; };
  struct NoUnknowns { bool operator==(const NoUnknowns&) const = default; };
  struct NoTargets { bool operator==(const NoTargets&) const = default; };
  struct DenseCaps {
    std::size_t unknowns = 0, targets = 0;
    bool operator==(const DenseCaps&) const = default;
  };
  struct DuplicateUnknown {
    std::size_t index = 0;
    bool operator==(const DuplicateUnknown&) const = default;
  };
  struct BadWeight {
    double weight = 0.0;
    std::size_t index = 0;
    bool operator==(const BadWeight&) const = default;
  };
  // A weight of the l2 norm above kLargestL2Weight.
  struct WeightOutOfRange {
    double weight = 0.0;
    std::size_t index = 0;
    bool operator==(const WeightOutOfRange&) const = default;
  };
  struct BoundsCrossed {
    std::size_t index = 0;
    bool operator==(const BoundsCrossed&) const = default;
  };
  struct MissingCase { std::int64_t id = 0; bool operator==(const MissingCase&) const = default; };
  struct MissingCable {
    std::int64_t id = 0;
    bool operator==(const MissingCable&) const = default;
  };
  struct MissingNode { std::int64_t id = 0; bool operator==(const MissingNode&) const = default; };
  struct MissingBar { std::int64_t id = 0; bool operator==(const MissingBar&) const = default; };
  struct MissingTargetCable {
    std::int64_t id = 0;
    bool operator==(const MissingTargetCable&) const = default;
  };
  struct TargetInvalid {
    std::size_t index = 0;
    std::string reason;
    bool operator==(const TargetInvalid&) const = default;
  };
  struct ReactionNotBlocked {
    std::int64_t node = 0;
    std::uint64_t dof = 0;
    bool operator==(const ReactionNotBlocked&) const = default;
  };
  struct DispBlocked {
    std::int64_t node = 0;
    std::uint64_t dof = 0;
    bool operator==(const DispBlocked&) const = default;
  };
  struct ReactionOnRot {
    std::int64_t node = 0;
    bool operator==(const ReactionOnRot&) const = default;
  };
  struct Unilateral { std::int64_t node = 0; bool operator==(const Unilateral&) const = default; };
  struct CablePathCases {
    std::size_t count = 0;
    bool operator==(const CablePathCases&) const = default;
  };
  struct CablePathCaseLoad {
    std::int64_t case_id = 0;
    std::string load_kind;
    bool operator==(const CablePathCaseLoad&) const = default;
  };
  struct OverDetermined {
    std::size_t equalities = 0, unknowns = 0;
    bool operator==(const OverDetermined&) const = default;
  };
  struct EqRedundant {
    std::vector<std::size_t> targets;
    bool operator==(const EqRedundant&) const = default;
  };
  struct EqContradict {
    std::vector<std::size_t> targets;
    bool operator==(const EqContradict&) const = default;
  };
  struct Infeasible {
    std::vector<std::string> constraints;
    bool operator==(const Infeasible&) const = default;
  };
  struct SvdNotConverged {
    std::uint64_t sweeps = 0;
    bool operator==(const SvdNotConverged&) const = default;
  };
  struct Optimizer {
    welv_optim::OptimError error;
    bool operator==(const Optimizer&) const = default;
  };
  struct CableEquilibrium {
    cables::CableStaticError error;
    bool operator==(const CableEquilibrium&) const = default;
  };
  struct LinearAnalysis {
    welv_common::Boxed<AnalysisError> error;
    bool operator==(const LinearAnalysis&) const = default;
  };
  struct NotConverged {
    std::uint64_t passes = 0;
    double violation = 0.0;
    double drift = 0.0;
    std::vector<double> trace;
    bool operator==(const NotConverged&) const = default;
  };
  // An infinite bound on the closed side (lower +inf or upper -inf).
  struct NoAdmissibleValue {
    std::size_t index = 0;
    bool operator==(const NoAdmissibleValue&) const = default;
  };
  // Alternatives in their fixed order: the index is the kind's number.
  using Kind =
      std::variant<BadOptions, NoUnknowns, NoTargets, DenseCaps, DuplicateUnknown, BadWeight,
                   BoundsCrossed, MissingCase, MissingCable, MissingNode, MissingBar,
                   MissingTargetCable, TargetInvalid, ReactionNotBlocked, DispBlocked,
                   ReactionOnRot, Unilateral, CablePathCases, CablePathCaseLoad, OverDetermined,
                   EqRedundant, EqContradict, Infeasible, SvdNotConverged, Optimizer,
                   CableEquilibrium, LinearAnalysis, NotConverged, NoAdmissibleValue,
                   WeightOutOfRange>;
  Kind kind;
  bool operator==(const ReglageError&) const = default;
};

std::string to_string(const ReglageError& e);

}  // namespace welv_analysis::reglage
