#include "analysis/dynamics/step_scheme.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "assembly/assembly_error.hpp"
#include "assembly/mass.hpp"
#include "common/free_memory.hpp"
#include "common/number_text.hpp"
#include "solver/dense_eigen.hpp"

namespace welv_analysis::dynamics::detail {

namespace {

using E = AnalysisError;
using Matrix = Eigen::MatrixXd;
using welv_assembly::AssemblyError;

}  // namespace

E assembly(AssemblyError e) { return E{E::Assembly{std::move(e)}}; }
E interrupted() { return E{E::Interrupted{}}; }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > max / b ? max : a * b;
}

std::expected<void, E> guard(std::uint64_t matrices, std::uint64_t values, std::uint64_t n) {
  const std::uint64_t nn = sat_mul(n, n);
  const std::uint64_t extra = values == 0 ? 0 : sat_add(values / nn, values % nn != 0 ? 1 : 0);
  auto ok = matrices == 0 ? welv_assembly::check_dense_memory(extra, n)
                          : welv_assembly::check_dense_budget(sat_add(matrices, extra), n);
  if (!ok) return std::unexpected(assembly(std::move(ok.error())));
  return {};
}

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

std::expected<void, E> check_steps(const char* function, std::uint64_t nsteps) {
  if (nsteps > kMaxTimeSteps) {
    return std::unexpected(unsupported(fmt::format("{}: nsteps must be <= {} (got {})", function,
                                                   kMaxTimeSteps, nsteps)));
  }
  return {};
}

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
// k_max and m_max are the largest magnitudes among the entries of K and M.
std::expected<void, E> check_effective_matrix(double k_max, double m_max, double dt,
                                              std::pair<double, double> rayleigh,
                                              NewmarkParameters scheme) {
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

std::expected<std::optional<double>, E> largest_eigenvalue(const Matrix& k, const Matrix& m) {
  const auto values = welv_solver::dense::generalized_eigenvalues_sym(k, m);
  if (!values && values.error() == welv_solver::dense::EigenFailure::Interrupted) {
    return std::unexpected(interrupted());
  }
  if (!values || values->empty()) return std::optional<double>{};
  return std::optional<double>{values->back()};
}

std::expected<Validated, E> numbered(const welv_model::ValidatedModel& vm) {
  auto dofs = welv_assembly::DofMap::build(vm);
  if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
  return Validated{vm, std::move(*dofs)};
}

}  // namespace welv_analysis::dynamics::detail
