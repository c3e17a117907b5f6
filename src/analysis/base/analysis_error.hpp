// The error shared by every analysis driver (static, soil, influence, staged
// construction, cables, nonlinear, dynamics).
//
// It wraps the errors of the finite-element core and carries every refusal and
// failure the drivers report. Its only behaviour is its one-line text.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/base/bar_end.hpp"
#include "assembly/assembly_error_fwd.hpp"
#include "cable/cable_error_fwd.hpp"
#include "common/boxed.hpp"
#include "model/model_error_fwd.hpp"
#include "solver/solve_error_fwd.hpp"

namespace welv_analysis {

// The reasons of staged construction's refusals (base/reject_kinds.hpp): boxed below, so that
// a change to them rebuilds the staging code and not every user of this error.
struct HingeRejectKind;
struct StagingRejectKind;
struct PlacementRejectKind;
struct ModifySectionRejectKind;
struct CablePhaseRejectKind;
struct GroutRejectKind;
struct RegimeRejectKind;

// a == b, defined with the kinds.
bool same_value(const HingeRejectKind& a, const HingeRejectKind& b);
bool same_value(const StagingRejectKind& a, const StagingRejectKind& b);
bool same_value(const PlacementRejectKind& a, const PlacementRejectKind& b);
bool same_value(const ModifySectionRejectKind& a, const ModifySectionRejectKind& b);
bool same_value(const CablePhaseRejectKind& a, const CablePhaseRejectKind& b);
bool same_value(const GroutRejectKind& a, const GroutRejectKind& b);
bool same_value(const RegimeRejectKind& a, const RegimeRejectKind& b);

struct AnalysisError {
  using Id = std::int64_t;

  // Wrapped errors of the finite-element core, boxed like the staging rejects: their
  // definitions are needed where one is made or read, not by every user of this error.
  struct Model {
    welv_common::Boxed<welv_model::ModelError> error;
    bool operator==(const Model&) const = default;
  };
  struct Assembly {
    welv_common::Boxed<welv_assembly::AssemblyError> error;
    bool operator==(const Assembly&) const = default;
  };
  struct Solve {
    welv_common::Boxed<welv_solver::SolveError> error;
    bool operator==(const Solve&) const = default;
  };
  // An iterative driver hit its cap; `what` names the iteration.
  struct NotConverged {
    std::string what;
    std::uint64_t iterations = 0;
    bool operator==(const NotConverged&) const = default;
  };
  struct DateBackward {
    double date = 0.0;
    double clock = 0.0;
    bool operator==(const DateBackward&) const = default;
  };
  struct LiveTendonOnInactiveBar {
    double date = 0.0;
    Id bar = 0;
    bool operator==(const LiveTendonOnInactiveBar&) const = default;
  };
  struct LoadOnInactiveBar {
    Id bar = 0;
    bool operator==(const LoadOnInactiveBar&) const = default;
  };
  struct HingeReject {
    Id bar = 0;
    BarEnd end = BarEnd::Origin;
    welv_common::Boxed<HingeRejectKind> reason;
    bool operator==(const HingeReject&) const = default;
  };
  // A driver that cannot take cable elements; `lifted_by` says what can.
  struct CableRegimeReject {
    std::string driver;
    std::string lifted_by;
    bool operator==(const CableRegimeReject&) const = default;
  };
  struct StructuralFingerprintMismatch {
    std::uint64_t stored = 0;
    std::uint64_t presented = 0;
    bool operator==(const StructuralFingerprintMismatch&) const = default;
  };
  struct ConcreteFingerprintMismatch {
    std::uint64_t stored = 0;
    std::uint64_t presented = 0;
    bool operator==(const ConcreteFingerprintMismatch&) const = default;
  };
  struct SnapshotFieldLength {
    std::string field;
    std::uint64_t length = 0;
    std::uint64_t required = 0;
    bool operator==(const SnapshotFieldLength&) const = default;
  };
  struct TangentRefused {
    std::string reason;
    bool operator==(const TangentRefused&) const = default;
  };
  struct InactiveSupport {
    Id node = 0;
    bool operator==(const InactiveSupport&) const = default;
  };
  // `component`: the index (0..5) of the jacked DOF at the node.
  struct JackOnNonRigidDof {
    Id node = 0;
    std::uint64_t component = 0;
    bool operator==(const JackOnNonRigidDof&) const = default;
  };
  struct JackScaleOfZero {
    Id node = 0;
    std::uint64_t component = 0;
    bool operator==(const JackScaleOfZero&) const = default;
  };
  struct NonFiniteWeight {
    std::string weight;
    double value = 0.0;
    bool operator==(const NonFiniteWeight&) const = default;
  };
  struct LedgersInvalidated {
    std::string event;
    bool operator==(const LedgersInvalidated&) const = default;
  };
  struct NoVariantBranches {
    bool operator==(const NoVariantBranches&) const = default;
  };
  struct StagingReject {
    welv_common::Boxed<StagingRejectKind> reason;
    bool operator==(const StagingReject&) const = default;
  };
  struct PlacementReject {
    welv_common::Boxed<PlacementRejectKind> reason;
    bool operator==(const PlacementReject&) const = default;
  };
  struct SauverWithHereditaryKernel {
    std::string kernel;
    bool operator==(const SauverWithHereditaryKernel&) const = default;
  };
  struct ModifySectionReject {
    Id bar = 0;
    welv_common::Boxed<ModifySectionRejectKind> reason;
    bool operator==(const ModifySectionReject&) const = default;
  };
  struct CablePhaseReject {
    welv_common::Boxed<CablePhaseRejectKind> reason;
    bool operator==(const CablePhaseReject&) const = default;
  };
  struct GroutReject {
    welv_common::Boxed<GroutRejectKind> reason;
    bool operator==(const GroutReject&) const = default;
  };
  struct CoupledCableElement {
    Id cable = 0;
    welv_common::Boxed<welv_cable::CableError> error;
    bool operator==(const CoupledCableElement&) const = default;
  };
  struct CoupledIncrementNotConverged {
    std::uint64_t iterations = 0;
    double residual = 0.0;
    double tol = 0.0;
    // The line search found no step that lowers the residual, short of the iteration cap.
    bool stalled = false;
    bool operator==(const CoupledIncrementNotConverged&) const = default;
  };
  struct RegimeGuard {
    welv_common::Boxed<RegimeRejectKind> reason;
    bool operator==(const RegimeGuard&) const = default;
  };
  // `code`: the increment's short status word ("unsupported", "not_converged",
  // "beyond_critical", ...); `detail`: its own message.
  struct SecondOrderIncrement {
    std::string code;
    std::string detail;
    bool operator==(const SecondOrderIncrement&) const = default;
  };
  struct CorotationalIncrement {
    std::string code;
    std::string detail;
    bool operator==(const CorotationalIncrement&) const = default;
  };
  // The caller asked the work to stop (common/interrupt.hpp); nothing of it is kept.
  struct Interrupted {
    bool operator==(const Interrupted&) const = default;
  };
  // A staged run's clock start that is NaN or infinite would make every later date check pass.
  struct StartDateNotFinite {
    double t0 = 0.0;
    bool operator==(const StartDateNotFinite&) const = default;
  };
  // A Date event at a NaN or infinite day: it would pass every later date check.
  struct DateNotFinite {
    double date = 0.0;
    bool operator==(const DateNotFinite&) const = default;
  };
  // A tendon's anchorage draw-in on a bar without length to absorb it.
  struct TendonSetback {
    double delta = 0.0;
    double length = 0.0;
    bool operator==(const TendonSetback&) const = default;
  };
  // A loss that leaves a tendon's force at or below zero, a tendon pulling the concrete apart.
  // `tendon`: its place in the run's tensioning order, from 1; `before` and `after`: its force
  // around the loss; `friction` and `set_back`: the two parts of an instantaneous loss; `date`:
  // the day of a deferred loss.
  enum class TendonLoss : std::uint8_t { Instantaneous, ElasticShortening, Deferred };
  struct TendonForceNotPositive {
    Id bar = 0;
    std::uint64_t tendon = 0;
    TendonLoss loss = TendonLoss::Instantaneous;
    double before = 0.0;
    double after = 0.0;
    double friction = 0.0;
    double set_back = 0.0;
    double date = 0.0;
    bool operator==(const TendonForceNotPositive&) const = default;
  };
  // An image names an id that a run only ever takes from the model.
  struct SnapshotIdNotInModel {
    std::string field;
    std::string kind;
    Id id = 0;
    bool operator==(const SnapshotIdNotInModel&) const = default;
  };

  // An argument of a driver outside its range: `text` names the argument, the rule and the
  // value.
  struct BadInput {
    std::string text;
    bool operator==(const BadInput&) const = default;
  };

  // The alternative index is the variant's fixed number (0..36).
  using Kind =
      std::variant<Model, Assembly, Solve, NotConverged, DateBackward, LiveTendonOnInactiveBar,
                   LoadOnInactiveBar, HingeReject, CableRegimeReject, StructuralFingerprintMismatch,
                   ConcreteFingerprintMismatch, SnapshotFieldLength, TangentRefused,
                   InactiveSupport, JackOnNonRigidDof, JackScaleOfZero, NonFiniteWeight,
                   LedgersInvalidated, NoVariantBranches, StagingReject, PlacementReject,
                   SauverWithHereditaryKernel, ModifySectionReject, CablePhaseReject, GroutReject,
                   CoupledCableElement, CoupledIncrementNotConverged, RegimeGuard,
                   SecondOrderIncrement, CorotationalIncrement, Interrupted,
                   StartDateNotFinite, DateNotFinite, TendonSetback, SnapshotIdNotInModel,
                   BadInput, TendonForceNotPositive>;
  Kind kind;

  // An error of one kind, nowhere placed. Implicit, so that a kind stands for its error wherever
  // an error is initialised (a row of a table, a return value).
  template <class K>
    requires std::constructible_from<Kind, K&&>
  AnalysisError(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)

  // Where a staged run stopped, written by the driver that ran the events: the failing event's
  // position (0-based) in the sequence the caller gave, the sequence's length, and the event's
  // kind in the words of the timeline builder ("charg", "date", "stage", ...). Not part of the
  // text.
  struct EventPlace {
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    std::string kind;
    bool operator==(const EventPlace&) const = default;
  };
  std::optional<EventPlace> event = std::nullopt;

  bool operator==(const AnalysisError&) const = default;
};

// The one-line text of the error, as users see it.
std::string to_string(const AnalysisError& error);

// An input the analysis does not handle, reported as the assembly's refusal
// (AssemblyError::Unsupported) with `what` as its text.
[[nodiscard]] AnalysisError unsupported(std::string what);

}  // namespace welv_analysis
