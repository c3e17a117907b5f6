// Cable and load adjustment: the factors of load-case amplitudes and of additive changes of
// cable unstrained lengths that bring chosen response quantities to equality values or into
// ranges while the weighted L1, L2 or Linf norm of the factors is smallest.
//
// A model without cable elements takes the linear path: one static solve of every load case
// gives the base state and every sensitivity by superposition. A model with cable elements
// takes the cable path: each pass linearises the converged cable-and-frame state through the
// coupled tangent, optimises, applies the factors to a working copy and re-solves cable
// statics from rest to measure the targets. Both paths run the same outer loop: it stops when
// the factor drift and the scaled target violation are both within their tolerances, neither
// asked for less than the rounding of what it compares (the violation: the rounding of the
// targets' sums of sensitivity times factor; the drift: how far that rounding in the rows'
// right-hand sides can move the optimum). The linear path writes every pass about zero unknowns,
// so that its second pass repeats its first exactly.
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
#include "model/model.hpp"
#include "optim/reglage_optim.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::reglage {

using welv_optim::ObjectiveNorm;

// The dense caps: the sensitivity rows, the rank test and the optimiser are dense.
inline constexpr std::size_t kMaxUnknowns = 256;
inline constexpr std::size_t kMaxTargets = 1024;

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

// "CaseFactor { case: 3 }", "Displacement { node: 12, dof: 2 }", ...
std::string debug_text(const RegUnknown& u);
std::string debug_text(const RegObservable& o);

struct ReglageOptions {
  cables::CableStaticOptions cable{{}, 60, 1e-10, 1, 40};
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
                   CableEquilibrium, LinearAnalysis, NotConverged, NoAdmissibleValue>;
  Kind kind;
  bool operator==(const ReglageError&) const = default;
};

std::string to_string(const ReglageError& e);

// ---- the pieces of a pass, shared by both paths ----

enum class ObservableKind : std::uint8_t { Displacement, Reaction, BarForce, CableTension };

struct CompiledTarget {
  bool equality = true;
  double value = 0.0;  // equality value, or the lower side of a range
  double upper = 0.0;
  ObservableKind kind = ObservableKind::Displacement;
  std::size_t slot = 0;       // full DOF, bar position or cable position
  std::size_t component = 0;  // bar force: 6·end + comp
  double scale = 1.0;
};

// One equality target as the rank test sees it: its sensitivity row, the increment it asks of
// the unknowns (its value less the value the pass's linear model gives at zero unknowns: the
// right-hand side of its problem row) and its value, which sets the scale of the consistency
// test.
struct EqualityRow {
  std::size_t target = 0;
  std::vector<double> coeffs;
  double increment = 0.0;
  double value = 0.0;
};

// The linearised problem y ≈ v + S·(x − x0): equality and range rows of the targets in
// target order, then the finite bounds of the unknowns.
welv_optim::OptimProblem compile_problem(std::size_t n, std::span<const double> weights,
                                         std::span<const std::pair<double, double>> bounds,
                                         const std::vector<std::vector<double>>& s,
                                         std::span<const CompiledTarget> targets,
                                         std::span<const double> v, std::span<const double> x0);

// The rank test of the equality rows: dependent rows are refused as redundant or as
// contradicting, by the consistency of their increments along the null direction. Two targets on
// one observable with one value ask the same increment whatever the base state gives it; the
// values alone would call them consistent only when the base state is zero there.
std::expected<void, ReglageError> check_equality_structure(std::span<const EqualityRow> rows,
                                                           double svd_rank_tol);

// Net multipliers per target and per unknown bound (positive: upper side active).
std::pair<std::vector<double>, std::vector<double>> net_multipliers(
    const welv_optim::OptimProblem& problem, const welv_optim::OptimSolution& solution,
    std::size_t m, std::size_t n);

// "target 0 equality on Displacement { node: 3, dof: 2 }", ...
std::string describe(const welv_optim::ConstraintRef& ref, std::span<const RegTarget> targets,
                     std::span<const RegUnknownEntry> unknowns);

[[nodiscard]] std::expected<ReglageResults, ReglageError> solve_reglage(
    const welv_model::ValidatedModel& model, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, ObjectiveNorm objective, const ReglageOptions& options);
// What solve_reglage judges before the model is validated: the options, the counts, the
// unknowns on their own and the unilateral supports. A caller holding an unvalidated model runs
// it first, so that these come before the model's defect.
[[nodiscard]] std::expected<void, ReglageError> check_reglage_arguments(
    const welv_model::Model& model, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, const ReglageOptions& options);

}  // namespace welv_analysis::reglage
