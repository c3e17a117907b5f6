// The ruin load: the first multiplier of the model's single load case at which the structure
// stops being a stable equilibrium on a nonlinear system (a limit point, a bifurcation, or the
// solver's failure to find an equilibrium), bracketed by load-controlled probes. The system is
// the co-rotational one of a validated model, or one of any element kind that the caller builds
// (the search's body is in ruin_load_search.hpp, for a unit that instantiates it on its kind).
//
// A probe ramps lambda from a certified state in equal sub-increments, each solved by Newton and
// certified when the equilibrium lies on the path continued from the one before (a load step
// that lands off it, on a branch beyond a fold, is cut in half) and the tangent there is
// positive definite (no negative pivot: Sylvester's law on the LDL^T pivots). The bracket grows
// geometrically from lambda_init until a probe fails, then is bisected; every probe starts from
// a copy of the last certified state, which only moves forward. The result is
// [lambda_lower, lambda_upper], the evidence at the upper end and the state at the lower end.
// One symbolic analysis per search.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/path_error.hpp"
#include "elements/corot_beam.hpp"
#include "elements/element.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {
template <welv_elements::StateElement Element>
struct NonlinearSystem;
template <welv_elements::StateElement Element>
struct PathScratch;  // path_start.hpp

// No defaults here: every caller states its own. The first seven are those of co-rotational
// statics; the energy tolerances are checked, not used (a probe's test is the residual alone).
struct RuinLoadOptions {
  std::uint64_t max_iterations = 0;  // Newton iterations per sub-increment, >= 1
  double tol_rel = 0.0;              // finite and > 0
  double tol_abs = 0.0;              // finite and >= 0
  double tol_energy_rel = 0.0;       // finite and > 0
  double tol_energy_abs = 0.0;       // finite and >= 0
  std::uint64_t substeps = 0;        // sub-increments per probe, >= 1
  std::uint64_t max_backtracks = 0;  // line-search trials per Newton iteration, >= 1
  double lambda_init = 0.0;          // the first probe's target, finite and > 0
  double growth = 0.0;               // factor of the growing bracket, finite and > 1
  double lambda_max = 0.0;           // finite and >= lambda_init
  double lambda_tol_rel = 0.0;       // bracket width relative to its upper end, in (0, 1)
};

// The evidence that a multiplier is beyond the ruin load.
struct RuinOracle {
  // A converged equilibrium whose tangent has negative pivots: a limit point or a bifurcation
  // was passed.
  struct TangentIndefinite {
    double lambda = 0.0;
    std::uint64_t n_neg = 0;
    bool operator==(const TangentIndefinite&) const = default;
  };
  // A converged equilibrium whose tangent has an exactly zero pivot.
  struct SingularTangent {
    double lambda = 0.0;
    bool operator==(const SingularTangent&) const = default;
  };
  // Newton found no equilibrium (conservative: the solver's failure, not the structure's).
  struct Diverged {
    double lambda = 0.0;
    std::uint64_t iterations = 0;
    double residual = 0.0;
    bool operator==(const Diverged&) const = default;
  };
  // Newton's iterates toward lambda, still on the path continued from the certified state,
  // reached a tangent with negative pivots: the path lost its stability on the way (the
  // bifurcation of a perfect structure, or a limit point), before an equilibrium at lambda
  // was found.
  struct LostStability {
    double lambda = 0.0;
    std::uint64_t n_neg = 0;
    bool operator==(const LostStability&) const = default;
  };
  using Kind = std::variant<TangentIndefinite, SingularTangent, Diverged, LostStability>;
  Kind kind;

  bool operator==(const RuinOracle&) const = default;
};

// The multiplier at which the oracle fired.
[[nodiscard]] double oracle_lambda(const RuinOracle& oracle);

struct RuinLoad {
  RuinOracle oracle;                   // what fired at lambda_upper
  std::vector<double> state;           // full-layout displacements at lambda_lower
  std::vector<std::int64_t> node_ids;  // node order
  double lambda_lower = 0.0;           // the highest multiplier certified stable
  double lambda_upper = 0.0;           // the lowest at which an oracle fired
  std::uint64_t probes = 0;
  bool operator==(const RuinLoad&) const = default;
};

struct RuinError {
  // The shared refusals (driver_error.hpp, path_error.hpp).
  using BadOptions = DriverErrorCore::BadOptions;
  using Corot = PathErrorCore::Corot;
  using ZeroLoad = PathErrorCore::ZeroLoad;
  using UnstableStart = PathErrorCore::UnstableStart;
  struct NoFailureBelowCap {
    double lambda_max = 0.0;
    bool operator==(const NoFailureBelowCap&) const = default;
  };

  // The alternative index is the variant's fixed number (0..4).
  using Kind = std::variant<BadOptions, Corot, ZeroLoad, UnstableStart, NoFailureBelowCap>;
  Kind kind;

  bool operator==(const RuinError&) const = default;
};

// The one-line text of the error.
[[nodiscard]] std::string to_string(const RuinError& error);

// The first rule `options` breaks, in this order: max_iterations, substeps, max_backtracks,
// tol_rel, tol_abs, tol_energy_rel, tol_energy_abs, lambda_init, growth, lambda_max,
// lambda_tol_rel (BadOptions).
[[nodiscard]] std::expected<void, RuinError> check_options(const RuinLoadOptions& options);

// The bracket of the model's single load case on its co-rotational system. Options are checked
// before the model is looked at; the model's refusals are CorotSystem::build's, as Corot.
[[nodiscard]] std::expected<RuinLoad, RuinError> ruin_load(const welv_model::ValidatedModel& model,
                                                           const RuinLoadOptions& options);
// What ruin_load judges before the model is validated: the options, then the refusals that read
// the model records alone (check_system_scope, as Corot). A caller holding an unvalidated model
// runs it first, so that these come before the model's defect (Corot, Analysis).
[[nodiscard]] std::expected<void, RuinError> check_ruin_load_arguments(
    const welv_model::Model& model, const RuinLoadOptions& options);

// The bracket of the load case of `system`, the nonlinear system of `model` over elements of any
// kind: the options first, then the system's refusal (as Corot), then the start's.
template <welv_elements::StateElement Element>
[[nodiscard]] std::expected<RuinLoad, RuinError> ruin_load(
    const welv_model::Model& model, std::expected<NonlinearSystem<Element>, NonlinearError> system,
    const RuinLoadOptions& options);

// ---- One probe ----

// The records of a probe over elements of kind `Element`.
template <welv_elements::StateElement Element>
struct RuinProbe {
  // An equilibrium of the system: the free displacements, their full layout and the element
  // records evaluated there.
  struct State {
    std::vector<double> u;
    std::vector<double> full;
    std::vector<typename Element::Eval> elements;
  };

  // A sub-increment certified stable on the way.
  struct Certified {
    double lambda = 0.0;
    State state;
  };

  // The probe reached its target: the state there, and the Newton iterations it took.
  struct Stable {
    State state;
    std::uint64_t iterations = 0;
  };

  // An oracle fired at a sub-increment; the last sub-increment certified before it, if any.
  struct Fired {
    RuinOracle oracle;
    std::optional<Certified> certified;
    std::uint64_t iterations = 0;
  };

  using Outcome = std::variant<Fired, Stable, NonlinearError>;
};

// The records of a probe on the co-rotational system.
using CorotState = RuinProbe<welv_elements::corot::CorotElement>::State;
using ProbeStable = RuinProbe<welv_elements::corot::CorotElement>::Stable;
using ProbeFired = RuinProbe<welv_elements::corot::CorotElement>::Fired;
using ProbeOutcome = RuinProbe<welv_elements::corot::CorotElement>::Outcome;

// Ramps lambda from `lambda_a` (where `start`, which the probe consumes, is an equilibrium) to
// `lambda_b` in options.substeps equal sub-increments on `system`, refactoring into `factor`. A
// load step whose equilibrium lies off the path is halved, down to half of
// options.lambda_tol_rel relative, where the probe fires Diverged; the steps reached on the way
// are certified like sub-increments. Its body is in ruin_load_search.hpp; ruin_load_search.cpp
// instantiates it, and ruin_load over a built system, for the co-rotational beam.
template <welv_elements::StateElement Element>
[[nodiscard]] typename RuinProbe<Element>::Outcome ruin_probe(
    const NonlinearSystem<Element>& system, PatternFactor& factor,
    typename RuinProbe<Element>::State start, double lambda_a, double lambda_b,
    PathScratch<Element>& scratch, const RuinLoadOptions& options);

}  // namespace welv_analysis::nonlinear
