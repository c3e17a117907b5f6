#include "analysis/dynamics/time_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "analysis/base/model_check.hpp"
#include "analysis/dynamics/modal.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/mass.hpp"
#include "assembly/structure.hpp"
#include "common/free_memory.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/node.hpp"
#include "solver/dense_eigen.hpp"

namespace welv_analysis::dynamics {

using welv_assembly::kDofsPerNode;

namespace {

using E = AnalysisError;
using Matrix = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;
using welv_assembly::AssemblyError;

// Dense n x n matrices a run holds at once: K, M, the factor of M, C, K_eff and its factor.
// The stability check, before C, holds two more at most (M - c K and its factor, or the
// eigenvalue solve's two).
constexpr std::uint64_t kRunMatrices = 6;

const char* const kIntegrateHint =
    "a linear use of the combined cable stiffness K_comb is not available to the time history";
const char* const kConvoyHint =
    "moving loads about a converged solve_cable_static state are not available";

E assembly(AssemblyError e) { return E{E::Assembly{std::move(e)}}; }
E interrupted() { return E{E::Interrupted{}}; }

// A failed dense factorisation: the stop that was asked for, or the refusal `text`.
E dense_failure(welv_solver::dense::EigenFailure f, const char* text) {
  if (f == welv_solver::dense::EigenFailure::Interrupted) return interrupted();
  return unsupported(text);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > max / b ? max : a * b;
}

// Refuses `matrices` dense n x n matrices plus `values` more doubles when they do not fit; the
// extra values are counted as whole n x n matrices, rounded up. Without dense matrices (a force
// history alone) the order is not the dense solvers' to judge: only the memory counts.
std::expected<void, E> guard(std::uint64_t matrices, std::uint64_t values, std::uint64_t n) {
  const std::uint64_t nn = sat_mul(n, n);
  const std::uint64_t extra = values == 0 ? 0 : sat_add(values / nn, values % nn != 0 ? 1 : 0);
  auto ok = matrices == 0 ? welv_assembly::check_dense_memory(extra, n)
                          : welv_assembly::check_dense_budget(sat_add(matrices, extra), n);
  if (!ok) return std::unexpected(assembly(std::move(ok.error())));
  return {};
}

std::expected<Matrix, E> dense(std::expected<welv_solver::CscMatrix, AssemblyError> sparse) {
  if (!sparse) return std::unexpected(assembly(std::move(sparse.error())));
  auto d = welv_assembly::to_dense(*sparse);
  if (!d) return std::unexpected(assembly(std::move(d.error())));
  return std::move(*d);
}

// Refuses a history of `rows` rows of `n` values that, with the caller's copy of it, would take
// more memory than the system could give. A row costs its values, its vector and the allocator's
// header of its storage.
std::expected<void, E> check_history_memory(std::string_view function, std::uint64_t rows,
                                            std::uint64_t n, const HistoryCopy& copy) {
  constexpr double kRowOverhead = sizeof(std::vector<double>) + 16.0;
  const auto dn = static_cast<double>(n);
  const double per_row = dn * (8.0 + static_cast<double>(copy.per_value)) + kRowOverhead +
                         static_cast<double>(copy.per_row);
  const double bytes = static_cast<double>(rows) * per_row;
  const std::optional<std::uint64_t> avail = welv_common::available_memory();
  if (!avail || !(bytes > static_cast<double>(*avail))) return {};
  return std::unexpected(unsupported(fmt::format(
      "{}: {} rows of {} free DOFs need about {} of memory, more than the {} available", function,
      rows, n, welv_common::memory_text(bytes),
      welv_common::memory_text(static_cast<double>(*avail)))));
}

// A step count within kMaxTimeSteps; checked after the memory guard, which refuses first a
// history that could not be held at all.
std::expected<void, E> check_steps(const char* function, std::uint64_t nsteps) {
  if (nsteps > kMaxTimeSteps) {
    return std::unexpected(unsupported(fmt::format("{}: nsteps must be <= {} (got {})", function,
                                                   kMaxTimeSteps, nsteps)));
  }
  return {};
}

E length_error(const std::string& what, std::size_t got, std::size_t n) {
  return unsupported(
      fmt::format("time_integrate: {} has {} entries, expected {} free DOFs", what, got, n));
}

// Refuses the first entry of x that is not finite. x is `what`, or its row `row` when one is
// given; the row's name is only formatted for a refusal, as a history has up to 10^7 rows.
std::expected<void, E> check_finite(std::string_view what, std::span<const double> x,
                                    std::optional<std::size_t> row = std::nullopt) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) {
      const std::string name = row ? fmt::format("{} row {}", what, *row) : std::string(what);
      return std::unexpected(unsupported(fmt::format(
          "time_integrate: {} entry {} is {}, must be finite", name, i, welv_common::Num{x[i]})));
    }
  }
  return {};
}

Vec to_vec(std::span<const double> x, std::size_t n) {
  Vec v = Vec::Zero(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < x.size() && i < n; ++i) v(static_cast<Eigen::Index>(i)) = x[i];
  return v;
}

std::vector<double> to_std(const Vec& v) { return {v.data(), v.data() + v.size()}; }

// y0 = A x0 and y1 = A x1 in one pass over the columns of A: each column is read from memory
// once and used twice while it sits in cache.
void matvec2(const Matrix& a, const Vec& x0, const Vec& x1, Vec& y0, Vec& y1) {
  y0.setZero();
  y1.setZero();
  for (Eigen::Index j = 0; j < a.cols(); ++j) {
    const auto col = a.col(j);
    y0.noalias() += x0(j) * col;
    y1.noalias() += x1(j) * col;
  }
}

// x with L L^T x = b, in place.
void solve_lower(const Matrix& l, Vec& x) {
  l.triangularView<Eigen::Lower>().solveInPlace(x);
  l.triangularView<Eigen::Lower>().transpose().solveInPlace(x);
}

// A time step that is not a positive number has no run: dt = 0 would return the initial state
// at every station, a negative or NaN one a history of no time.
std::expected<void, E> check_step(double dt) {
  if (!(std::isfinite(dt) && dt > 0.0)) {
    return std::unexpected(unsupported(
        fmt::format("time_integrate: dt must be finite and > 0 (got {})", welv_common::Num{dt})));
  }
  return {};
}

// C = alpha M + beta K is a damping only with both coefficients finite and not negative: a
// negative one feeds energy into the modes it acts on, and a NaN or an infinite one leaves no
// matrix to factor.
// Fixed text: users and tests match it exactly; change it only with its tests.
std::expected<void, E> check_rayleigh(std::pair<double, double> rayleigh) {
  const auto [a, b] = rayleigh;
  if (std::isfinite(a) && a >= 0.0 && std::isfinite(b) && b >= 0.0) return {};
  return std::unexpected(unsupported(fmt::format(
      "time_integrate: rayleigh = ({}, {}) refused: alpha and beta of C = alpha M + beta K must "
      "be finite and >= 0 (a negative one feeds energy into the modes); calibrate them on two "
      "modes with rayleigh_from_damping",
      welv_common::Num{a}, welv_common::Num{b})));
}

// The effective matrix of a step, M + (1 + a) gamma dt C + (1 + a) beta dt^2 K, must be finite
// to be factored: each entry is bounded by the same sum over the largest entries of M, C and K,
// so a finite bound clears every entry. A bound that overflows names what makes it: C
// (rayleigh), else the step (dt, a unit slip: dt is in seconds). Judged before any
// factorisation.
// Fixed texts: users and tests match these exactly; change them only with their tests.
std::expected<void, E> check_effective_matrix(const DynamicOperators& ops, double dt,
                                              std::pair<double, double> rayleigh,
                                              NewmarkParameters scheme) {
  const double k_max = ops.k.cwiseAbs().maxCoeff();
  const double m_max = ops.m.cwiseAbs().maxCoeff();
  const double c_max = rayleigh.first * m_max + rayleigh.second * k_max;
  if (!std::isfinite(c_max)) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: rayleigh = ({}, {}) refused: C = alpha M + beta K overflows the "
        "floating-point range on this model; give alpha in 1/s and beta in s, as "
        "rayleigh_from_damping returns them",
        welv_common::Num{rayleigh.first}, welv_common::Num{rayleigh.second})));
  }
  const double a = 1.0 + scheme.alpha;
  const double bound = m_max + a * scheme.gamma * dt * c_max + a * scheme.beta * dt * dt * k_max;
  if (!std::isfinite(bound)) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: dt = {} refused: the step's effective matrix M + gamma dt C + beta dt^2 "
        "K overflows the floating-point range on this model; give dt in seconds, a fraction of "
        "the shortest period of interest",
        welv_common::Num{dt})));
  }
  return {};
}

// The relative margin below the stability limit that an accepted step keeps: a step within it
// of the limit is refused too. The factorisation below decides the sign of 1 - c w_max^2 to the
// rounding of M - c K, orders of magnitude finer than this margin, so no step it accepts can lie
// past the limit.
constexpr double kStepMargin = 1e-8;

// A scheme with 2 beta < gamma is stable only for w dt <= 1 / sqrt(gamma / 2 - beta) (2 sqrt 3
// for linear acceleration) at every circular frequency w of the model: a longer step makes the
// response grow without bound, so it is refused before the run. A run without steps is not.
//
// No estimate of w_max decides: with c = (dt (1 + margin) / limit)^2, every eigenvalue w^2 of
// K phi = w^2 M phi lies below 1 / c exactly when M - c K is positive definite (its eigenvalues
// in the metric of M are 1 - c w^2), and a Cholesky factorisation tells. An estimate from below
// (a power iteration) would accept steps just past the limit. A factorisation that succeeds
// proves the bound 1 / c, kept on the operators for the next run; only a refusal computes w_max,
// by the dense eigenvalue solve, to tell the step that would pass.
std::expected<void, E> check_stable_step(DynamicOperators& ops, double dt,
                                         NewmarkParameters scheme, std::size_t rows) {
  const double gap = scheme.gamma / 2.0 - scheme.beta;
  if (!(gap > 0.0) || rows < 2) return {};
  const double limit = 1.0 / std::sqrt(gap);
  const double ratio = dt * (1.0 + kStepMargin) / limit;
  const double c = ratio * ratio;
  if (ops.lambda_bound && c * *ops.lambda_bound <= 1.0) return {};
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  {
    // c K overflows only for a step far beyond any limit: the non-finite matrix then fails the
    // factorisation and the step is refused, as it must be.
    const Matrix shifted = ops.m - c * ops.k;
    const auto factor = welv_solver::dense::cholesky_lower(shifted);
    if (factor) {
      const double bound = 1.0 / c;
      ops.lambda_bound = ops.lambda_bound ? std::min(*ops.lambda_bound, bound) : bound;
      return {};
    }
    if (factor.error() == welv_solver::dense::EigenFailure::Interrupted) {
      return std::unexpected(interrupted());
    }
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  std::string text = fmt::format(
      "time_integrate: dt = {} is beyond the stability limit of the scheme: w_max dt must be "
      "<= {}",
      welv_common::Num{dt}, welv_common::Num{limit});
  const auto values = welv_solver::dense::generalized_eigenvalues_sym(ops.k, ops.m);
  if (!values && values.error() == welv_solver::dense::EigenFailure::Interrupted) {
    return std::unexpected(interrupted());
  }
  if (values && !values->empty() && values->back() > 0.0) {
    // The step it names keeps twice the margin, so that it passes when given.
    const double omega = std::sqrt(values->back());
    text += fmt::format(" with the highest circular frequency w_max = {} rad/s, so dt <= {}",
                        welv_common::Num{omega},
                        welv_common::Num{limit / omega / (1.0 + 2.0 * kStepMargin)});
  }
  return std::unexpected(unsupported(std::move(text)));
}

struct Validated {
  const welv_model::ValidatedModel& vm;
  welv_assembly::DofMap dofs;
};

// The validated model with its DOF numbering.
std::expected<Validated, E> numbered(const welv_model::ValidatedModel& vm) {
  auto dofs = welv_assembly::DofMap::build(vm);
  if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
  return Validated{vm, std::move(*dofs)};
}

std::expected<void, E> check_integrable(const welv_model::Model& model) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(
        E{E::CableRegimeReject{"linear time-history integration (Newmark/HHT)", kIntegrateHint}});
  }
  return {};
}

std::expected<DynamicOperators, E> operators_on(const welv_model::ValidatedModel& vm,
                                                std::uint64_t rows) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  // The history keeps u, v and a at every station.
  const std::uint64_t stored = sat_mul(3, sat_mul(std::max<std::uint64_t>(rows, 1), n));
  if (auto ok = guard(kRunMatrices, stored, n); !ok) return std::unexpected(ok.error());
  auto s = welv_assembly::build_structure(v->vm);
  if (!s) return std::unexpected(assembly(std::move(s.error())));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto k = dense(welv_assembly::linear_stiffness(*s));
  if (!k) return std::unexpected(std::move(k.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto m = dense(welv_assembly::assemble_mass(s->bars, s->dofs, s->rotations));
  if (!m) return std::unexpected(std::move(m.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return DynamicOperators{s->dofs.n_free, std::move(*k), std::move(*m), Matrix{}, std::nullopt};
}

}  // namespace

std::expected<DynamicOperators, E> dynamic_operators(const welv_model::ValidatedModel& model,
                                                     std::uint64_t rows) {
  return on_validated(model, check_integrable, [&](const welv_model::ValidatedModel& vm) {
    return operators_on(vm, rows);
  });
}

std::expected<void, E> factor_mass(DynamicOperators& ops) {
  auto l = welv_solver::dense::cholesky_lower(ops.m);
  if (!l) {
    return std::unexpected(
        dense_failure(l.error(), "time_integrate: mass matrix not positive-definite"));
  }
  ops.m_factor = std::move(*l);
  return {};
}

std::expected<TimeHistory, E> integrate(DynamicOperators& ops, double dt,
                                        std::span<const std::vector<double>> force,
                                        std::span<const double> u0, std::span<const double> v0,
                                        std::pair<double, double> rayleigh,
                                        NewmarkParameters scheme) {
  if (auto ok = check_step(dt); !ok) return std::unexpected(ok.error());
  if (auto ok = check_rayleigh(rayleigh); !ok) return std::unexpected(ok.error());
  if (auto ok = check_effective_matrix(ops, dt, rayleigh, scheme); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_stable_step(ops, dt, scheme, force.size()); !ok) {
    return std::unexpected(ok.error());
  }
  const auto n = static_cast<Eigen::Index>(ops.n);
  const double g = scheme.gamma;
  const double b = scheme.beta;
  const double al = scheme.alpha;
  // Each pass over the dense matrices takes a noticeable time on a large model: the stop
  // request is looked at between them.
  const Matrix c = rayleigh.first * ops.m + rayleigh.second * ops.k;
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  Matrix keff = ops.m + ((1.0 + al) * g * dt) * c + ((1.0 + al) * b * dt * dt) * ops.k;
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto lk = welv_solver::dense::cholesky_lower(keff);
  if (!lk) {
    return std::unexpected(
        dense_failure(lk.error(), "time_integrate: effective matrix not positive-definite"));
  }
  keff.resize(0, 0);
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());

  const std::size_t m = force.size();
  const std::size_t stations = std::max<std::size_t>(m, 1);
  TimeHistory h;
  h.dt = dt;
  h.displacements.reserve(stations);
  h.velocities.reserve(stations);
  h.accelerations.reserve(stations);
  h.energy.reserve(stations);

  Vec u = to_vec(u0, ops.n);
  Vec v = to_vec(v0, ops.n);
  Vec f_prev = m > 0 ? to_vec(force[0], ops.n) : Vec::Zero(n);
  Vec a = f_prev - c * v - ops.k * u;
  solve_lower(ops.m_factor, a);

  // Each pass over K and M serves two vectors: the energy of the station just reached and the
  // effective load of the next step, C v^ + K u^ = a_R M v^ + K (b_R v^ + u^). A step thus
  // reads each dense matrix once besides the triangular solves.
  const double a_r = rayleigh.first;
  const double b_r = rayleigh.second;
  Vec u_k(n), w_k(n), v_m(n), w_m(n);  // K u, K (b_R v^ + u^), M v, M v^
  Vec ut(n), vt(n), uh(n), vh(n), r(n), f_next(n);
  auto station = [&](bool next) {
    if (next) {
      ut = u + dt * v + ((0.5 - b) * dt * dt) * a;
      vt = v + ((1.0 - g) * dt) * a;
      vh = (1.0 + al) * vt - al * v;
      uh = (1.0 + al) * ut - al * u + b_r * vh;  // u^ with the stiffness part of C v^
      matvec2(ops.k, u, uh, u_k, w_k);
      matvec2(ops.m, v, vh, v_m, w_m);
    } else {
      u_k.noalias() = ops.k * u;
      v_m.noalias() = ops.m * v;
    }
    const double energy = 0.5 * (u.dot(u_k) + v.dot(v_m));
    // A station that overflowed is refused, never returned: finite loads and a stable step
    // reach it only when their size is beyond any structure.
    if (!(std::isfinite(energy) && u.allFinite() && v.allFinite() && a.allFinite())) {
      return false;
    }
    h.displacements.push_back(to_std(u));
    h.velocities.push_back(to_std(v));
    h.accelerations.push_back(to_std(a));
    h.energy.push_back(energy);
    return true;
  };
  const auto overflow = [&](std::size_t k) {
    return unsupported(fmt::format(
        "time_integrate: the response at station {} (t = {}) is not finite: the loads, the "
        "initial state or dt are too large",
        k, welv_common::Num{static_cast<double>(k) * dt}));
  };
  if (!station(m >= 2)) return std::unexpected(overflow(0));
  for (std::size_t step = 0; step + 1 < m; ++step) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    f_next = to_vec(force[step + 1], ops.n);
    r = (1.0 + al) * f_next - al * f_prev - a_r * w_m - w_k;
    solve_lower(*lk, r);
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    a = r;
    u = ut + (b * dt * dt) * a;
    v = vt + (g * dt) * a;
    f_prev.swap(f_next);
    if (!station(step + 2 < m)) return std::unexpected(overflow(step + 1));
  }
  return h;
}

namespace {

// The row count of a force history and the lengths of u0 and v0 (empty, or one entry per free
// DOF) on n free DOFs.
std::expected<void, E> check_sizes(std::size_t n, std::size_t rows, std::size_t u0,
                                   std::size_t v0) {
  if (rows > kMaxTimeSteps + 1) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: force has {} rows, must be <= {} ({} steps)", rows, kMaxTimeSteps + 1,
        kMaxTimeSteps)));
  }
  if (u0 != 0 && u0 != n) return std::unexpected(length_error("u0", u0, n));
  if (v0 != 0 && v0 != n) return std::unexpected(length_error("v0", v0, n));
  return {};
}

}  // namespace

std::expected<std::size_t, E> check_history_sizes(const welv_model::ValidatedModel& model,
                                                  std::size_t rows, std::size_t u0,
                                                  std::size_t v0) {
  auto v = numbered(model);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = guard(kRunMatrices, sat_mul(3, sat_mul(std::max<std::uint64_t>(rows, 1), n)), n);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_sizes(n, rows, u0, v0); !ok) return std::unexpected(ok.error());
  return n;
}

std::expected<void, E> check_force_row(std::size_t row, std::size_t entries, std::size_t n) {
  if (entries != n) {
    return std::unexpected(length_error(fmt::format("force row {}", row), entries, n));
  }
  return {};
}

namespace {

// The run on the operators of the model, once their refusals have been judged.
std::expected<TimeHistory, E> integrate_on(std::expected<DynamicOperators, E> ops, double dt,
                                           std::span<const std::vector<double>> force,
                                           std::span<const double> u0,
                                           std::span<const double> v0,
                                           std::pair<double, double> rayleigh,
                                           NewmarkParameters scheme) {
  if (!ops) return std::unexpected(std::move(ops.error()));
  const std::size_t n = ops->n;
  if (auto ok = check_sizes(n, force.size(), u0.size(), v0.size()); !ok) {
    return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < force.size(); ++i) {
    if (auto ok = check_force_row(i, force[i].size(), n); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_finite("u0", u0); !ok) return std::unexpected(ok.error());
  if (auto ok = check_finite("v0", v0); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < force.size(); ++i) {
    if (i % 256 == 0 && welv_common::interrupt_requested()) return std::unexpected(interrupted());
    if (auto ok = check_finite("force", force[i], i); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  // The step and the damping are judged on the matrices before the mass is factored.
  if (auto ok = check_effective_matrix(*ops, dt, rayleigh, scheme); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = factor_mass(*ops); !ok) return std::unexpected(ok.error());
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return integrate(*ops, dt, force, u0, v0, rayleigh, scheme);
}

}  // namespace

std::expected<void, E> check_time_integration_arguments(const welv_model::Model& model,
                                                        double dt,
                                                        std::pair<double, double> rayleigh) {
  if (auto ok = check_integrable(model); !ok) return ok;
  if (auto ok = check_step(dt); !ok) return ok;
  return check_rayleigh(rayleigh);
}

std::expected<TimeHistory, E> time_integrate(const welv_model::ValidatedModel& model, double dt,
                                             std::span<const std::vector<double>> force,
                                             std::span<const double> u0,
                                             std::span<const double> v0,
                                             std::pair<double, double> rayleigh,
                                             NewmarkParameters scheme) {
  return integrate_on(dynamic_operators(model, force.size()), dt, force, u0, v0, rayleigh,
                      scheme);
}

// ------------------------------------------------------------------------ force histories

namespace {

std::expected<void, E> check_seismic_force_history(std::uint64_t dir) {
  if (dir >= 6) {
    return std::unexpected(unsupported(fmt::format(
        "seismic_force_history dir={} must be a global direction in 0..6", dir)));
  }
  return {};
}

std::expected<ForceHistory, E> seismic_force_history_on(const welv_model::ValidatedModel& vm,
                                                        std::uint64_t dir,
                                                        std::span<const double> accel,
                                                        const HistoryCopy& copy) {
  const welv_model::Model& model = vm.model;
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = check_history_memory("seismic_force_history", accel.size(), n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  const auto rotations = welv_assembly::node_rotations(v->vm);
  const auto bars = welv_assembly::bar_kinematics(v->vm, rotations);
  // M r by the sparse mass (both triangles stored): a dense M would cost n^2 doubles for one
  // product.
  auto m = welv_assembly::assemble_mass(bars, v->dofs, rotations);
  if (!m) return std::unexpected(assembly(std::move(m.error())));
  const std::vector<double> r = rigid_body_influence(model.nodes, v->dofs, rotations, dir);
  std::vector<double> mr;
  sparse_matvec(*m, r, mr);
  ForceHistory rows;
  rows.reserve(accel.size());
  for (std::size_t k = 0; k < accel.size(); ++k) {
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(interrupted());
    }
    std::vector<double> row(n);
    for (std::size_t i = 0; i < n; ++i) row[i] = -mr[i] * accel[k];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_seismic_force_arguments(std::uint64_t dir) {
  return check_seismic_force_history(dir);
}

std::expected<ForceHistory, E> seismic_force_history(const welv_model::ValidatedModel& model,
                                                     std::uint64_t dir,
                                                     std::span<const double> accel,
                                                     const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model&) { return check_seismic_force_history(dir); },
      [&](const welv_model::ValidatedModel& vm) {
        return seismic_force_history_on(vm, dir, accel, copy);
      });
}

namespace {

std::expected<void, E> check_harmonic_force_history(std::uint64_t comp) {
  if (comp >= 6) {
    return std::unexpected(unsupported(fmt::format(
        "harmonic_force_history: comp {} must be a DOF in 0..6 (full_dof would alias the next "
        "node)",
        comp)));
  }
  return {};
}

std::expected<ForceHistory, E> harmonic_force_history_on(const welv_model::ValidatedModel& vm,
                                                         welv_model::Id node, std::uint64_t comp,
                                                         std::uint64_t nsteps, double amplitude,
                                                         double omega, double dt,
                                                         const HistoryCopy& copy) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto pos = welv_model::lookup(v->vm.index.nodes, node);
  if (!pos) {
    return std::unexpected(unsupported(fmt::format("harmonic_force_history: missing node {}",
                                                   node)));
  }
  const auto eq = v->dofs.eq[kDofsPerNode * *pos + comp];
  if (!eq) {
    return std::unexpected(unsupported(fmt::format(
        "harmonic_force_history: DOF (node {}, comp {}) is blocked", node, comp)));
  }
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = guard(0, sat_mul(sat_add(nsteps, 1), n), n); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_steps("harmonic_force_history", nsteps); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_history_memory("harmonic_force_history", nsteps + 1, n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  ForceHistory rows;
  rows.reserve(nsteps + 1);
  const double wdt = omega * dt;
  for (std::uint64_t k = 0; k <= nsteps; ++k) {
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(interrupted());
    }
    std::vector<double> row(n, 0.0);
    // Row 0 is the load at t = 0: zero even for an infinite amplitude or a NaN step.
    if (k > 0) row[*eq] = amplitude * std::sin(static_cast<double>(k) * wdt);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_harmonic_force_arguments(std::uint64_t comp) {
  return check_harmonic_force_history(comp);
}

std::expected<ForceHistory, E> harmonic_force_history(
    const welv_model::ValidatedModel& model, welv_model::Id node, std::uint64_t comp,
    std::uint64_t nsteps, double amplitude, double omega, double dt, const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model&) { return check_harmonic_force_history(comp); },
      [&](const welv_model::ValidatedModel& vm) {
        return harmonic_force_history_on(vm, node, comp, nsteps, amplitude, omega, dt, copy);
      });
}

namespace {

std::expected<void, E> check_moving_convoy_force_history(const welv_model::Model& model,
                                                         std::uint64_t comp) {
  if (comp >= 6) {
    return std::unexpected(unsupported(
        fmt::format("moving_convoy_force_history: comp {} must be a DOF in 0..6", comp)));
  }
  if (!model.cable_elements.empty()) {
    return std::unexpected(E{E::CableRegimeReject{"moving-convoy dynamic excitation",
                                                  kConvoyHint}});
  }
  return {};
}

std::expected<ForceHistory, E> moving_convoy_force_history_on(
    const welv_model::ValidatedModel& vm, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  std::vector<double> s;
  std::vector<std::optional<std::size_t>> eq;
  s.reserve(path.size());
  eq.reserve(path.size());
  for (const PathStation& st : path) {
    const auto pos = welv_model::lookup(v->vm.index.nodes, st.node);
    if (!pos) {
      return std::unexpected(
          unsupported(fmt::format("moving_convoy_force_history: missing node {}", st.node)));
    }
    if (!std::isfinite(st.s)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: path station {} (node {}) has s = {}, must be finite",
          s.size(), st.node, welv_common::Num{st.s})));
    }
    s.push_back(st.s);
    eq.push_back(v->dofs.eq[kDofsPerNode * *pos + comp]);
  }
  for (std::size_t i = 0; i < convoy.axles.size(); ++i) {
    const auto [offset, p] = convoy.axles[i];
    if (!std::isfinite(offset) || !std::isfinite(p)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} (offset {}, load {}) must be finite", i,
          welv_common::Num{offset}, welv_common::Num{p})));
    }
  }
  for (std::size_t i = 0; i < convoy.segments.size(); ++i) {
    const Convoy::Segment& seg = convoy.segments[i];
    if (!std::isfinite(seg.start) || !std::isfinite(seg.length) || !std::isfinite(seg.total)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: segment {} (start {}, length {}, total {}) must be "
          "finite",
          i, welv_common::Num{seg.start}, welv_common::Num{seg.length},
          welv_common::Num{seg.total})));
    }
  }
  for (std::size_t c = 1; c < s.size(); ++c) {
    if (!(s[c - 1] < s[c])) {
      return std::unexpected(unsupported(
          "moving_convoy_force_history: path stations must be strictly ascending in s"));
    }
  }
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = guard(0, sat_mul(sat_add(nsteps, 1), n), n); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_steps("moving_convoy_force_history", nsteps); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_history_memory("moving_convoy_force_history", nsteps + 1, n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  const std::size_t ns = s.size();
  std::vector<double> lo(ns), hi(ns);
  for (std::size_t c = 0; c < ns; ++c) {
    lo[c] = c == 0 ? s[0] : (s[c - 1] + s[c]) / 2.0;
    hi[c] = c + 1 == ns ? s[c] : (s[c] + s[c + 1]) / 2.0;
  }
  ForceHistory rows;
  rows.reserve(nsteps + 1);
  const double step = speed * dt;
  for (std::uint64_t k = 0; k <= nsteps; ++k) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    std::vector<double> row(n, 0.0);
    auto add = [&](std::size_t c, double value) {
      if (eq[c]) row[*eq[c]] += value;
    };
    const double r = r0 + static_cast<double>(k) * step;
    for (std::size_t i = 0; ns > 0 && i < convoy.axles.size(); ++i) {
      const auto [offset, p] = convoy.axles[i];
      const double x = r + offset;
      if (std::isnan(x)) {
        return std::unexpected(unsupported(fmt::format(
            "moving_convoy_force_history: axle {} has no position at step {} (speed, dt, r0 or "
            "its offset is not a number)",
            i, k)));
      }
      if (!std::isfinite(x)) {
        return std::unexpected(unsupported(fmt::format(
            "moving_convoy_force_history: axle {} is at {} at step {}, must be finite (speed, "
            "dt or r0 too large)",
            i, welv_common::Num{x}, k)));
      }
      if (x < s.front() || x > s.back()) continue;
      // The first station at or past x; the binary search cannot leave the array.
      const std::size_t c = static_cast<std::size_t>(
          std::lower_bound(s.begin(), s.end(), x) - s.begin());
      if (c >= ns) continue;
      if (c == 0 || x == s[c]) {
        add(c, p);
        continue;
      }
      const double span = s[c] - s[c - 1];
      add(c - 1, p * (s[c] - x) / span);
      add(c, p * (x - s[c - 1]) / span);
    }
    for (const Convoy::Segment& seg : convoy.segments) {
      if (!(seg.length > 0.0)) continue;
      const double a = r + seg.start;
      const double b = r + seg.start + seg.length;
      const double q = seg.total / seg.length;
      for (std::size_t c = 0; c < ns; ++c) {
        if (!(a <= s[c] && s[c] <= b)) continue;
        add(c, q * std::max(0.0, std::min(hi[c], b) - std::max(lo[c], a)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_moving_convoy_force_arguments(const welv_model::Model& model,
                                                           std::uint64_t comp) {
  return check_moving_convoy_force_history(model, comp);
}

std::expected<ForceHistory, E> moving_convoy_force_history(
    const welv_model::ValidatedModel& model, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model& m) { return check_moving_convoy_force_history(m, comp); },
      [&](const welv_model::ValidatedModel& vm) {
        return moving_convoy_force_history_on(vm, path, convoy, comp, speed, r0, dt, nsteps,
                                              copy);
      });
}

namespace {

// The binary exponent of a station's largest displacement from which its forces are taken on the
// displacements scaled by a power of two.
constexpr int kLargeDisplacementExponent = 256;

std::expected<std::vector<std::array<double, 12>>, E> bar_force_history_on(
    const welv_model::ValidatedModel& vm, const TimeHistory& history, welv_model::Id bar) {
  const welv_model::Model& model = vm.model;
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto rotations = welv_assembly::node_rotations(v->vm);
  const auto bars = welv_assembly::bar_kinematics(v->vm, rotations);
  const welv_assembly::BarKinematics* kin = nullptr;
  for (const auto& bk : bars) {
    if (model.bars[bk.bar_pos].id == bar) {
      kin = &bk;
      break;
    }
  }
  if (kin == nullptr) {
    return std::unexpected(unsupported(fmt::format("bar_force_history: unknown bar {}", bar)));
  }
  if (!kin->beam.release_ops.empty()) {
    return std::unexpected(unsupported(fmt::format(
        "bar_force_history: bar {} has ART moment releases — its force recovery needs the "
        "condensation-operator replay (static-pipeline coupling), which the elastic "
        "time-history recovery does not do",
        bar)));
  }
  if (kin->beam.exc) {
    return std::unexpected(unsupported(fmt::format(
        "bar_force_history: bar {} has an eccentric rigid link (EXC) — the node→end transform "
        "is not part of the elastic time-history recovery",
        bar)));
  }
  if (rotations[kin->n1_pos] || rotations[kin->n2_pos]) {
    return std::unexpected(unsupported(fmt::format(
        "bar_force_history: bar {} has a rotated support frame (ROT) at an end node — not part "
        "of the elastic time-history recovery",
        bar)));
  }
  std::array<std::optional<std::size_t>, 12> idx;
  for (std::size_t c = 0; c < 6; ++c) {
    idx[c] = v->dofs.eq[kDofsPerNode * kin->n1_pos + c];
    idx[6 + c] = v->dofs.eq[kDofsPerNode * kin->n2_pos + c];
  }
  const auto& rot = kin->beam.frame;
  std::vector<std::array<double, 12>> out;
  out.reserve(history.displacements.size());
  for (std::size_t st = 0; st < history.displacements.size(); ++st) {
    const std::vector<double>& u = history.displacements[st];
    // A row of another layout (a mode shape has six entries per node) would be read as free
    // DOFs and give forces of the wrong DOFs: only a free-DOF row is taken.
    if (u.size() != v->dofs.n_free) {
      return std::unexpected(unsupported(fmt::format(
          "bar_force_history: displacement station {} has {} entries, expected {} free DOFs",
          st, u.size(), v->dofs.n_free)));
    }
    Eigen::Matrix<double, 12, 1> g = Eigen::Matrix<double, 12, 1>::Zero();
    for (std::size_t c = 0; c < 12; ++c) {
      if (!idx[c]) continue;
      const double x = u[*idx[c]];
      if (!std::isfinite(x)) {
        return std::unexpected(unsupported(fmt::format(
            "bar_force_history: displacement station {} has {} at free DOF {}, must be finite",
            st, welv_common::Num{x}, *idx[c])));
      }
      g(static_cast<Eigen::Index>(c)) = x;
    }
    // Large displacements are brought near 1 by a power of two, exact either way, so that
    // the products and sums of the rotation and the stiffness do not overflow (an infinity
    // less an infinity would be a NaN) where the forces themselves are within range.
    int exponent = 0;
    std::frexp(g.cwiseAbs().maxCoeff(), &exponent);
    if (exponent < kLargeDisplacementExponent) exponent = 0;
    g = g.unaryExpr([&](double x) { return std::ldexp(x, -exponent); });
    Eigen::Matrix<double, 12, 1> local;
    for (int t = 0; t < 4; ++t) local.segment<3>(3 * t) = rot * g.segment<3>(3 * t);
    const Eigen::Matrix<double, 12, 1> f = kin->beam.k_local * local;
    std::array<double, 12> row{};
    for (int c = 0; c < 12; ++c) {
      const double force = std::ldexp(f(c), exponent);
      if (!std::isfinite(force)) {
        return std::unexpected(unsupported(fmt::format(
            "bar_force_history: the end forces of bar {} at displacement station {} exceed the "
            "range of doubles (displacements up to {} against its stiffness)",
            bar, st, welv_common::Num{std::ldexp(g.cwiseAbs().maxCoeff(), exponent)})));
      }
      row[static_cast<std::size_t>(c)] = force;
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::array<double, 12>>, E> bar_force_history(
    const welv_model::ValidatedModel& model, const TimeHistory& history, welv_model::Id bar) {
  return bar_force_history_on(model, history, bar);
}

}  // namespace welv_analysis::dynamics

namespace welv_analysis::traffic {

namespace {

using Sweep = std::vector<std::pair<double, double>>;

// The refusals of a sweep's arguments read before any speed runs.
std::expected<void, AnalysisError> check_sweep_bounds(std::span<const dynamics::PathStation> path,
                                                      std::span<const double> speeds,
                                                      std::uint64_t nsteps_per_crossing) {
  if (path.empty()) {
    return std::unexpected(unsupported("hslm_resonance_sweep_dynamic: empty deck path"));
  }
  if (speeds.size() > dynamics::kMaxSweepSpeeds) {
    return std::unexpected(unsupported(
        fmt::format("hslm_resonance_sweep_dynamic: speeds must hold <= {} values (got {})",
                    dynamics::kMaxSweepSpeeds, speeds.size())));
  }
  if (nsteps_per_crossing > dynamics::kMaxTimeSteps) {
    return std::unexpected(unsupported(
        fmt::format("hslm_resonance_sweep_dynamic: nsteps_per_crossing must be <= {} (got {})",
                    dynamics::kMaxTimeSteps, nsteps_per_crossing)));
  }
  return {};
}

std::expected<void, AnalysisError> check_speed(double speed) {
  if (!(std::isfinite(speed) && speed > 0.0)) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: speed {} must be > 0", welv_common::Num{speed})));
  }
  return {};
}

// The train must start off the deck and run onto it, or the crossing is partial.
std::expected<void, AnalysisError> check_train_enters(std::span<const dynamics::PathStation> path,
                                                      const dynamics::Convoy& convoy,
                                                      double r0) {
  if (convoy.axles.empty()) return {};
  const double s_first = path.front().s;
  double largest = convoy.axles.front().first;
  for (const auto& [o, p] : convoy.axles) largest = std::max(largest, o);
  if (r0 + largest > s_first) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: the train must enter the deck: r0 + largest axle "
        "offset = {} is past the first station s = {}; pass r0 = {}",
        welv_common::Num{r0 + largest}, welv_common::Num{s_first},
        welv_common::Num{s_first - largest})));
  }
  return {};
}

// The distance the convoy reference covers in one crossing: the path's length plus the spread
// of the axle offsets (segments do not count). One path station and no axle spread give a
// crossing of no length and no time step: refused, as a run of dt = 0 would be.
std::expected<double, AnalysisError> crossing_length(std::span<const dynamics::PathStation> path,
                                                     const dynamics::Convoy& convoy) {
  double l_conv = 0.0;
  if (!convoy.axles.empty()) {
    double lo = convoy.axles.front().first;
    double hi = lo;
    for (const auto& [o, p] : convoy.axles) {
      lo = std::min(lo, o);
      hi = std::max(hi, o);
    }
    l_conv = std::max(0.0, hi) - std::min(0.0, lo);
  }
  if (path.size() == 1 && l_conv == 0.0) {
    return std::unexpected(unsupported(
        "hslm_resonance_sweep_dynamic: the crossing has no length (one path station and no "
        "spread of axle offsets): there is no time step"));
  }
  return l_conv + (path.back().s - path.front().s);
}

}  // namespace

std::expected<void, AnalysisError> check_hslm_sweep_arguments(
    const welv_model::Model& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, double r0,
    std::span<const double> speeds, std::uint64_t nsteps_per_crossing) {
  if (auto ok = check_sweep_bounds(path, speeds, nsteps_per_crossing); !ok) return ok;
  if (speeds.empty()) return {};
  // The first speed's own checks, then the convoy history's: what a sweep judges before its
  // first run reads the model.
  if (auto ok = check_speed(speeds.front()); !ok) return ok;
  if (auto ok = check_train_enters(path, convoy, r0); !ok) return ok;
  if (auto length = crossing_length(path, convoy); !length) {
    return std::unexpected(std::move(length.error()));
  }
  return dynamics::check_moving_convoy_force_arguments(model, comp);
}

std::expected<Sweep, AnalysisError> hslm_resonance_sweep_dynamic(
    const welv_model::ValidatedModel& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, double a_r, double b_r, double r0,
    std::uint64_t j, std::span<const double> speeds, dynamics::NewmarkParameters scheme,
    std::uint64_t nsteps_per_crossing) {
  if (auto ok = check_sweep_bounds(path, speeds, nsteps_per_crossing); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The damping of every run, judged before the operators are built and M is factored.
  if (auto ok = dynamics::check_rayleigh({a_r, b_r}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::uint64_t nc = nsteps_per_crossing == 0 ? 1 : nsteps_per_crossing;
  std::optional<dynamics::DynamicOperators> ops;
  double length = 0.0;  // of one crossing, the same at every speed: judged with the first
  Sweep out;
  out.reserve(speeds.size());
  for (const double speed : speeds) {
    if (welv_common::interrupt_requested()) return std::unexpected(dynamics::interrupted());
    if (auto ok = check_speed(speed); !ok) return std::unexpected(std::move(ok.error()));
    if (!ops) {
      if (auto ok = check_train_enters(path, convoy, r0); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      auto crossing = crossing_length(path, convoy);
      if (!crossing) return std::unexpected(std::move(crossing.error()));
      length = *crossing;
    }
    const double dt = length / speed / static_cast<double>(nc);
    auto rows =
        dynamics::moving_convoy_force_history(model, path, convoy, comp, speed, r0, dt, nc);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!ops) {
      auto made = dynamics::dynamic_operators(model, rows->size());
      if (!made) return std::unexpected(std::move(made.error()));
      if (j >= made->n) {
        return std::unexpected(unsupported(fmt::format(
            "hslm_resonance_sweep_dynamic: privileged free DOF {} is not below the free-DOF "
            "count {}",
            j, made->n)));
      }
      if (auto ok = dynamics::factor_mass(*made); !ok) return std::unexpected(ok.error());
      ops = std::move(*made);
    }
    auto h = dynamics::integrate(*ops, dt, *rows, {}, {}, {a_r, b_r}, scheme);
    if (!h) return std::unexpected(std::move(h.error()));
    double peak = 0.0;
    for (const auto& u : h->displacements) {
      const double x = std::abs(u[j]);
      if (x > peak) peak = x;
    }
    out.emplace_back(speed, peak);
  }
  return out;
}

}  // namespace welv_analysis::traffic
