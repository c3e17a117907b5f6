#include "analysis/dynamics/time_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "analysis/base/active_dof.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/dynamics/dense_form.hpp"
#include "analysis/dynamics/modal.hpp"
#include "analysis/dynamics/step_march.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/assembly_error.hpp"
#include "assembly/mass.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/node.hpp"
#include "solver/dense_eigen.hpp"

namespace welv_analysis::dynamics {

using welv_assembly::kDofsPerNode;
using namespace detail;

namespace {

using E = AnalysisError;
using Matrix = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;

// Dense n x n matrices a run holds at once: K, M, the factor of M, C, K_eff and its factor.
// The stability check, before C, holds two more at most (M - c K and its factor, or the
// eigenvalue solve's two).
constexpr std::uint64_t kRunMatrices = 6;

const char* const kIntegrateHint =
    "a linear use of the combined cable stiffness K_comb is not available to the time history";

// A failed dense factorisation: the stop that was asked for, or the refusal `text`.
E dense_failure(welv_solver::dense::EigenFailure f, const char* text) {
  if (f == welv_solver::dense::EigenFailure::Interrupted) return interrupted();
  return unsupported(text);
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

void times(const Matrix& a, const Vec& x, Vec& y) { y.noalias() = a * x; }

// x with L L^T x = b, in place.
void solve_lower(const Matrix& l, Vec& x) {
  l.triangularView<Eigen::Lower>().solveInPlace(x);
  l.triangularView<Eigen::Lower>().transpose().solveInPlace(x);
}

std::expected<void, E> check_effective_matrix(const DynamicOperators& ops, double dt,
                                              std::pair<double, double> rayleigh,
                                              NewmarkParameters scheme) {
  return detail::check_effective_matrix(ops.k.cwiseAbs().maxCoeff(), ops.m.cwiseAbs().maxCoeff(), dt,
                                        rayleigh, scheme);
}

// The stability check of step_march.hpp on the dense operators: M - c K factored densely, and the
// highest eigenvalue from the dense solve.
std::expected<void, E> check_stable_step(DynamicOperators& ops, double dt,
                                         NewmarkParameters scheme, std::size_t rows) {
  const auto factors = [&](double c) -> std::expected<bool, E> {
    // c K overflows only for a step far beyond any limit: the non-finite matrix then fails the
    // factorisation and the step is refused, as it must be.
    const Matrix shifted = ops.m - c * ops.k;
    const auto factor = welv_solver::dense::cholesky_lower(shifted);
    if (factor) return true;
    if (factor.error() == welv_solver::dense::EigenFailure::Interrupted) {
      return std::unexpected(interrupted());
    }
    return false;
  };
  return detail::check_stable_step(ops.lambda_bound, dt, scheme, rows, factors,
                                   [&] { return largest_eigenvalue(ops.k, ops.m); });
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

namespace {

// One run on dense operators: C and the factor of K_eff beside the operators' K, M and factor
// of M.
struct DenseRun {
  const DynamicOperators& ops;
  std::size_t n;
  Matrix c;
  Matrix effective_factor;
  PencilProducts<Matrix, times, matvec2> products;

  void initial(const Vec& f, const Vec& u, const Vec& v, Vec& a) const {
    a = f - c * v - ops.k * u;
    solve_lower(ops.m_factor, a);
  }
  void solve_effective(Vec& r) const { solve_lower(effective_factor, r); }
};

}  // namespace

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
  const double g = scheme.gamma;
  const double b = scheme.beta;
  const double al = scheme.alpha;
  // Each pass over the dense matrices takes a noticeable time on a large model: the stop
  // request is looked at between them.
  DenseRun run{ops, ops.n, rayleigh.first * ops.m + rayleigh.second * ops.k, Matrix{},
               {ops.k, ops.m}};
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  {
    Matrix keff = ops.m + ((1.0 + al) * g * dt) * run.c + ((1.0 + al) * b * dt * dt) * ops.k;
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    auto lk = welv_solver::dense::cholesky_lower(keff);
    if (!lk) {
      return std::unexpected(
          dense_failure(lk.error(), "time_integrate: effective matrix not positive-definite"));
    }
    run.effective_factor = std::move(*lk);
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());

  const std::size_t stations = std::max<std::size_t>(force.size(), 1);
  TimeHistory h;
  h.dt = dt;
  h.displacements.reserve(stations);
  h.velocities.reserve(stations);
  h.accelerations.reserve(stations);
  h.energy.reserve(stations);
  const auto load = [&](std::size_t k, Vec& f) -> std::expected<void, E> {
    f = to_vec(force[k], ops.n);
    return {};
  };
  const auto keep = [&](const Vec& u, const Vec& v, const Vec& a, double energy) {
    h.displacements.push_back(to_std(u));
    h.velocities.push_back(to_std(v));
    h.accelerations.push_back(to_std(a));
    h.energy.push_back(energy);
  };
  if (auto ok = march(run, dt, force.size(), u0, v0, rayleigh, scheme, load, keep); !ok) {
    return std::unexpected(std::move(ok.error()));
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
                                                  std::size_t v0, const HistoryCopy& copy) {
  auto v = numbered(model);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  // The force rows read and the three histories kept (u, v, a), then the caller's copy of the
  // histories, counted in doubles.
  const std::uint64_t stations = std::max<std::uint64_t>(rows, 1);
  const std::uint64_t copied = sat_mul(
      3, sat_add(sat_mul(sat_mul(stations, n), copy.per_value), sat_mul(stations, copy.per_row)));
  const std::uint64_t values = sat_add(sat_mul(4, sat_mul(stations, n)), copied / 8);
  if (auto ok = guard(kRunMatrices, values, n); !ok) return std::unexpected(ok.error());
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

// A direction in 0..5 that the model's kind carries: a ground motion along a DOF it lacks
// would load nothing.
std::expected<void, E> check_seismic_force_history(const welv_model::Model& model,
                                                   std::uint64_t dir) {
  if (dir >= 6) {
    return std::unexpected(unsupported(fmt::format(
        "seismic_force_history dir={} must be a global direction in 0..5 (dx, dy, dz, rx, "
        "ry, rz)",
        dir)));
  }
  return check_active_dof(fmt::format("seismic_force_history dir={}", dir), model.option, dir);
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

std::expected<void, E> check_seismic_force_arguments(const welv_model::Model& model,
                                                     std::uint64_t dir) {
  return check_seismic_force_history(model, dir);
}

std::expected<ForceHistory, E> seismic_force_history(const welv_model::ValidatedModel& model,
                                                     std::uint64_t dir,
                                                     std::span<const double> accel,
                                                     const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model& m) { return check_seismic_force_history(m, dir); },
      [&](const welv_model::ValidatedModel& vm) {
        return seismic_force_history_on(vm, dir, accel, copy);
      });
}

namespace {

// A DOF in 0..5 that the model's kind carries (else the history would be refused as blocked at
// every node, which says nothing of the cause).
std::expected<void, E> check_harmonic_force_history(const welv_model::Model& model,
                                                    std::uint64_t comp) {
  if (comp >= 6) {
    return std::unexpected(unsupported(fmt::format(
        "harmonic_force_history: comp {} must be a DOF in 0..5 (dx, dy, dz, rx, ry, rz)", comp)));
  }
  return check_active_dof(fmt::format("harmonic_force_history comp={}", comp), model.option,
                          comp);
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

std::expected<void, E> check_harmonic_force_arguments(const welv_model::Model& model,
                                                      std::uint64_t comp) {
  return check_harmonic_force_history(model, comp);
}

std::expected<ForceHistory, E> harmonic_force_history(
    const welv_model::ValidatedModel& model, welv_model::Id node, std::uint64_t comp,
    std::uint64_t nsteps, double amplitude, double omega, double dt, const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model& m) { return check_harmonic_force_history(m, comp); },
      [&](const welv_model::ValidatedModel& vm) {
        return harmonic_force_history_on(vm, node, comp, nsteps, amplitude, omega, dt, copy);
      });
}

// ------------------------------------------------------------------------ bar forces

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
