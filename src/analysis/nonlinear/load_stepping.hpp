// Load-stepping Newton on a nonlinear system over elements (nonlinear_system.hpp), written once for
// every element kind: the reference load is applied from zero in equal substeps, each solved by
// Newton-Raphson on the system's symmetrised tangent with a halving line search, to a residual
// tolerance tol_rel x reference that never goes below the floor the caller knows for the state
// (what rounding, and the elements' own iterations, leave), both in the system's unit-free
// measure (dof_scale.hpp); or to a largest raw residual within tol_abs, when one is given. A
// full step whose correction has stopped changing the answer (kSettledCorrection) has converged
// as far as doubles allow. Stop requests are polled between substeps, iterations and line-search
// trials.
//
// What differs between the drivers is stated in `NewtonControls` (which trial is accepted, an
// energy test, when a stalled or refused iteration gives up, whether a failing increment is cut)
// and in the driver's policy (`NewtonPolicy` below), which evaluates the elements, gives the
// floor, commits the state of elements with a history, and turns every stop into its own error.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::nonlinear {

struct NewtonControls {
  std::uint64_t substeps = 1;        // equal load increments, >= 1
  std::uint64_t max_iterations = 1;  // Newton iterations per increment, >= 1
  std::uint64_t max_backtracks = 1;  // line-search trials per iteration, >= 1
  double tol_rel = 0.0;              // residual relative to its reference
  double tol_abs = 0.0;              // absolute floor of the largest raw residual (0: none)

  // Which line-search trial is taken: the first with a finite residual (Finite), or the first
  // whose residual has less energy on the iterate's tangent than the iterate's own (r . K^-1 r,
  // which a Newton step short enough lowers, in any units) or is within its tolerance (Descent).
  enum class Acceptance { Finite, Descent };
  Acceptance acceptance = Acceptance::Finite;

  // Convergence also asks the energy of the accepted correction (against the residual it was
  // solved for) to be at most max(energy_rel x the increment's first, energy_abs).
  struct EnergyTest {
    double rel = 0.0;
    double abs = 0.0;
  };
  std::optional<EnergyTest> energy;

  // The iterations give up when the residual has not halved over this many (0: never), and
  // when elements refused this many trial states in one increment (0: never).
  std::uint64_t stall_window = 0;
  std::uint64_t max_refusals = 0;

  // An increment that does not converge is halved from the last equilibrium, down to 1/2^max_cuts
  // of a substep, and at most max_failures tries fail in one substep; with max_cuts 0 the first
  // failure refuses the load.
  int max_cuts = 0;
  std::uint64_t max_failures = 1;
};

// The controls a driver's options give by the same names (substeps, max_iterations,
// max_backtracks, tol_rel, tol_abs); the rest keep their defaults.
template <class Options>
[[nodiscard]] NewtonControls controls_of(const Options& o) {
  NewtonControls c;
  c.substeps = o.substeps;
  c.max_iterations = o.max_iterations;
  c.max_backtracks = o.max_backtracks;
  c.tol_rel = o.tol_rel;
  c.tol_abs = o.tol_abs;
  return c;
}

// Where the Newton iterations of one increment stopped: the residual and its tolerance in the
// system's measure.
struct NewtonOutcome {
  enum class Stop { Converged, Iterations, Backtracks, Stalled, Refusals };
  Stop stop = Stop::Converged;
  std::uint64_t iterations = 0;
  double res = 0.0;
  double tol = 0.0;
};

// What a driver gives the load-stepping Newton over elements of kind `Element`:
//   evaluate(u, full, out): every element at the free state u into `out` (`full`: u written over
//     every DOF), or the first refusal (any std::expected<void, R>);
//   floor(evals, u, full): the residual the evaluated state may keep (rounding, the elements' own
//     tolerances);
//   rejected(trial, evaluated, full): a line-search trial was turned down (`evaluated`: its
//     evaluation's result, `full` its state);
//   commit(evals): the state was accepted, elements with a history take it as their start;
//   save(), restore(): that committed state, kept before a try that may be cut and put back
//     after the try failed;
//   and the driver's errors: evaluation_failed (the state at rest), solve_failed (the tangent
//   cannot be factored), interrupted, not_converged (the record of the run that gave up, every
//   field but the chart limit and the substeps' argument set; NewtonOutcome: where the
//   iterations stopped).
template <class P, class Element>
concept NewtonPolicy = requires(P& p, std::span<const double> u, std::span<double> full,
                                std::vector<typename Element::Eval>& out,
                                std::span<const typename Element::Eval> evals,
                                const NewtonOutcome& outcome, welv_solver::SolveError solve) {
  typename P::Error;
  { p.evaluate(u, full, out).has_value() } -> std::same_as<bool>;
  { p.floor(evals, u, full) } -> std::convertible_to<double>;
  p.rejected(std::uint64_t{1}, p.evaluate(u, full, out), full);
  p.commit(evals);
  p.save();
  p.restore();
  { p.evaluation_failed(std::move(p.evaluate(u, full, out).error())) }
      -> std::same_as<typename P::Error>;
  { p.solve_failed(std::move(solve)) } -> std::same_as<typename P::Error>;
  { p.interrupted() } -> std::same_as<typename P::Error>;
  { p.not_converged(SteppingErrorCore::NotConverged{}, outcome) }
      -> std::same_as<typename P::Error>;
};

// The converged state of a load-stepping run.
template <class Eval>
struct SteppedState {
  std::vector<double> u;      // the free DOFs
  std::vector<Eval> current;  // every element's evaluation at u
  // The residual over the reference load, in the system's measure (NonlinearSystem::relative), at
  // the start of every converged increment and after every accepted iteration.
  std::vector<double> trace;
  std::uint64_t iterations = 0;  // over the converged increments
};

template <class Element, NewtonPolicy<Element> Policy>
class LoadStepping {
 public:
  using Eval = typename Element::Eval;
  using Error = typename Policy::Error;

  LoadStepping(const NonlinearSystem<Element>& s, const NewtonControls& c, Policy& p)
      : s_(s), c_(c), p_(p), n_(s.n) {
    st_.u.assign(n_, 0.0);
    u_trial_.assign(n_, 0.0);
    full_.assign(s.n_full, 0.0);
    f_int_.assign(s.n_full, 0.0);
    f_ext_.assign(n_, 0.0);
    r_.assign(n_, 0.0);
    r_trial_.assign(n_, 0.0);
    du_.assign(n_, 0.0);
    k_ = s.pattern;
  }

  // The whole reference load, from rest.
  std::expected<SteppedState<Eval>, Error> run() {
    if (auto ok = p_.evaluate(st_.u, full_, st_.current); !ok) {
      return std::unexpected(p_.evaluation_failed(std::move(ok.error())));
    }
    // Each substep is reached by increments from the last equilibrium: the whole substep first,
    // halved after every try that does not converge (the state goes back to the equilibrium),
    // and doubled again after two in a row that do. A try of the smallest increment that fails
    // refuses the load: the last equilibrium is then known to that increment.
    const double nominal = 1.0 / static_cast<double>(c_.substeps);
    const double smallest = nominal / static_cast<double>(std::uint64_t{1} << c_.max_cuts);
    double reached = 0.0;
    double increment = nominal;
    bool last_converged = true;
    std::vector<double> u_saved;
    std::vector<Eval> current_saved;
    for (std::uint64_t step = 1; step <= c_.substeps; ++step) {
      if (welv_common::interrupt_requested()) return std::unexpected(p_.interrupted());
      const double target = static_cast<double>(step) / static_cast<double>(c_.substeps);
      std::uint64_t failures = 0;
      while (reached < target) {
        // The last increment of a substep lands on it exactly.
        const double lambda = reached + increment >= target - 1e-9 * nominal
                                  ? target
                                  : reached + increment;
        const bool last_try = c_.max_cuts == 0 || lambda - reached <= smallest * (1.0 + 1e-9);
        if (!last_try) {
          u_saved = st_.u;
          current_saved = st_.current;
          p_.save();
        }
        const std::size_t trace_size = st_.trace.size();
        auto outcome = newton(lambda);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (outcome->stop == NewtonOutcome::Stop::Converged) {
          st_.iterations += outcome->iterations;
          reached = lambda;
          if (last_converged) increment = std::min(2.0 * increment, nominal);
          last_converged = true;
          continue;
        }
        if (last_try || ++failures == c_.max_failures) {
          return std::unexpected(p_.not_converged(
              SteppingErrorCore::NotConverged{
                  std::move(st_.trace), step, c_.substeps, outcome->iterations,
                  s_.relative(outcome->res), s_.relative(outcome->tol),
                  reached, lambda - reached, std::nullopt, {}},
              *outcome));
        }
        st_.u.swap(u_saved);
        st_.current.swap(current_saved);
        p_.restore();
        st_.trace.resize(trace_size);
        increment = 0.5 * (lambda - reached);
        last_converged = false;
      }
    }
    return std::move(st_);
  }

 private:
  // tol_rel x ref, never below the policy's floor for the state, which is also written to
  // `floor`; a NaN product (an infinite reference times ...) falls back to the floor.
  double tolerance(double ref, std::span<const Eval> evals, std::span<const double> u,
                   double& floor) {
    using welv_common::nan_max;
    floor = p_.floor(evals, u, full_);
    return nan_max(c_.tol_rel * ref, floor);
  }

  // |D^1/2 v| in the system's measure (largest entry).
  double motion(std::span<const double> v) const { return scaled_max(v, s_.scale.motion); }

  // |r . K^-1 r| on the factored tangent of the iterate (NaN for a residual that is not finite).
  double residual_energy(std::span<const double> r) {
    z_.assign(r.begin(), r.end());
    Eigen::Map<Eigen::MatrixXd> column(z_.data(), static_cast<Eigen::Index>(n_), 1);
    welv_solver::SparseLdlt{}.solve_in_place(*factor_.factor, column);
    double energy = 0.0;
    for (std::size_t i = 0; i < n_; ++i) energy += z_[i] * r[i];
    return std::fabs(energy);
  }

  // Newton at load factor `lambda` from the current state. A state an element refuses, or one
  // whose residual the acceptance rule turns down, only rejects a line-search trial.
  std::expected<NewtonOutcome, Error> newton(double lambda) {
    using welv_common::nan_max;
    using Stop = NewtonOutcome::Stop;
    constexpr double kTiny = std::numeric_limits<double>::min();
    for (std::size_t i = 0; i < n_; ++i) f_ext_[i] = lambda * s_.f[i];
    const ResidualNorms start = s_.residual(st_.current, f_ext_, f_int_, r_);
    s_.scatter_state(st_.u, full_);
    // The rounding floor of the residual at the current state: what the residual a correction
    // is solved for may hold of rounding alone.
    double floor = 0.0;
    NewtonOutcome out{Stop::Iterations, 0, start.res,
                      tolerance(start.ref, st_.current, st_.u, floor)};
    st_.trace.push_back(s_.relative(out.res));
    if (residual_met(start, out.tol, c_.tol_abs)) {
      out.stop = Stop::Converged;
      return out;
    }
    double mark = out.res;              // the residual at the start of the stall window
    std::optional<double> energy_ref;   // the energy of the increment's first correction
    std::uint64_t refusals = 0;
    for (;;) {
      if (welv_common::interrupt_requested()) return std::unexpected(p_.interrupted());
      if (out.iterations == c_.max_iterations) {
        out.stop = Stop::Iterations;
        return out;
      }
      if (c_.stall_window != 0 && out.iterations > 0 && out.iterations % c_.stall_window == 0) {
        if (!(out.res <= 0.5 * mark)) {
          out.stop = Stop::Stalled;
          return out;
        }
        mark = out.res;
      }
      s_.tangent(st_.current, k_);
      if (auto f = s_.factorise(factor_, k_); !f) {
        return std::unexpected(p_.solve_failed(std::move(f.error())));
      }
      du_ = r_;
      Eigen::Map<Eigen::MatrixXd> rhs(du_.data(), static_cast<Eigen::Index>(n_), 1);
      welv_solver::SparseLdlt{}.solve_in_place(*factor_.factor, rhs);
      ++out.iterations;
      // The energy of the iterate's residual on its tangent, r . K^-1 r: what a Descent trial
      // must lower.
      double energy_now = 0.0;
      if (c_.acceptance == NewtonControls::Acceptance::Descent) {
        for (std::size_t i = 0; i < n_; ++i) energy_now += du_[i] * r_[i];
        energy_now = std::fabs(energy_now);
      }

      // Line search: the step is halved until a trial is accepted.
      double alpha = 1.0;
      bool accepted = false;
      double tol_trial = 0.0;
      double floor_trial = 0.0;
      ResidualNorms norms;
      for (std::uint64_t t = 1; t <= c_.max_backtracks; ++t, alpha *= 0.5) {
        if (welv_common::interrupt_requested()) return std::unexpected(p_.interrupted());
        for (std::size_t i = 0; i < n_; ++i) u_trial_[i] = st_.u[i] + alpha * du_[i];
        const auto evaluated = p_.evaluate(u_trial_, full_, trial_);
        if (evaluated) {
          norms = s_.residual(trial_, f_ext_, f_int_, r_trial_);
          tol_trial = tolerance(norms.ref, trial_, u_trial_, floor_trial);
          accepted = c_.acceptance == NewtonControls::Acceptance::Finite
                         ? all_entries_finite(r_trial_, {})
                         : residual_met(norms, tol_trial, c_.tol_abs) ||
                               residual_energy(r_trial_) < energy_now;
          if (accepted) break;
        } else if (c_.max_refusals != 0 && ++refusals == c_.max_refusals) {
          out.stop = Stop::Refusals;
          return out;
        }
        p_.rejected(t, evaluated, full_);
      }
      if (!accepted) {
        out.stop = Stop::Backtracks;
        return out;
      }

      // The energy of the accepted correction against the residual it was solved for. Where
      // that residual is within its rounding floor, its entries are rounding of either sign and
      // their work along the correction about floor x |correction|, both in the system's
      // measure: no energy below that says anything, however small the load (a tiny load's
      // first correction is all there is).
      double energy = 0.0;
      double energy_floor = 0.0;
      if (c_.energy) {
        double work = 0.0;
        double step_sq = 0.0;
        for (std::size_t i = 0; i < n_; ++i) {
          const double step = alpha * du_[i];
          work += step * r_[i];
          step_sq += step * step * s_.scale.motion[i] * s_.scale.motion[i];
        }
        energy = std::fabs(work);
        energy_floor = floor * std::sqrt(step_sq);
        if (!energy_ref) energy_ref = nan_max(energy, kTiny);
      }
      // A full step that changed the answer by no more than its rounding: the next one would
      // repeat it, and neither the residual nor the energy can be taken lower by iterating. A
      // step the line search had to shorten has not settled anything.
      const bool settled =
          alpha == 1.0 && motion(du_) <= kSettledCorrection * motion(u_trial_);
      st_.u.swap(u_trial_);
      st_.current.swap(trial_);
      r_.swap(r_trial_);
      p_.commit(st_.current);
      out.res = norms.res;
      out.tol = tol_trial;
      floor = floor_trial;
      st_.trace.push_back(s_.relative(out.res));
      if (settled ||
          (residual_met(norms, out.tol, c_.tol_abs) &&
           (!c_.energy ||
            energy <= nan_max(nan_max(c_.energy->rel * *energy_ref, c_.energy->abs),
                              energy_floor)))) {
        out.stop = Stop::Converged;
        return out;
      }
    }
  }

  const NonlinearSystem<Element>& s_;
  const NewtonControls& c_;
  Policy& p_;
  std::size_t n_;
  SteppedState<Eval> st_;
  // Every buffer of the run, allocated once; a trial state writes its own element records,
  // which become the current ones when it is accepted.
  std::vector<double> u_trial_;
  std::vector<double> full_;   // the state last evaluated, over every DOF
  std::vector<double> f_int_;  // internal forces over every DOF
  std::vector<double> f_ext_;
  std::vector<double> r_;
  std::vector<double> r_trial_;
  std::vector<double> du_;
  std::vector<double> z_;  // K^-1 of a trial's residual
  std::vector<Eval> trial_;
  welv_solver::CscMatrix k_;
  PatternFactor factor_;
};

// Runs the load-stepping Newton of `s` under `c`, the driver's `policy` deciding the rest.
template <class Element, NewtonPolicy<Element> Policy>
[[nodiscard]] std::expected<SteppedState<typename Element::Eval>, typename Policy::Error>
step_load(const NonlinearSystem<Element>& s, const NewtonControls& c, Policy& policy) {
  return LoadStepping<Element, Policy>(s, c, policy).run();
}

}  // namespace welv_analysis::nonlinear
