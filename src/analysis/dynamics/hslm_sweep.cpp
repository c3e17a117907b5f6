#include "analysis/dynamics/hslm_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/active_dof.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/dynamics/dense_form.hpp"
#include "analysis/dynamics/modal.hpp"
#include "analysis/dynamics/step_march.hpp"
#include "assembly/assembly_error.hpp"
#include "assembly/mass.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "solver/cholesky.hpp"
#include "solver/factor.hpp"

namespace welv_analysis::dynamics {

using namespace detail;

namespace {

using E = AnalysisError;
using Vec = Eigen::VectorXd;
using welv_solver::CscMatrix;
using welv_solver::SolveError;
using welv_solver::SparseCholesky;
using welv_solver::SparseFactor;

// The stored entries of column j of a: positions begin .. end - 1.
std::pair<std::uint64_t, std::uint64_t> column_of(const CscMatrix& a, std::uint64_t j) {
  const std::uint64_t begin = a.col_ptr[j];
  return {begin, a.col_count ? begin + (*a.col_count)[j] : a.col_ptr[j + 1]};
}

// y0 = A x0 and y1 = A x1 in one pass over A (both triangles stored).
void csc_times2(const CscMatrix& a, const Vec& x0, const Vec& x1, Vec& y0, Vec& y1) {
  y0.setZero();
  y1.setZero();
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    const auto [begin, end] = column_of(a, j);
    const double s0 = x0(static_cast<Eigen::Index>(j));
    const double s1 = x1(static_cast<Eigen::Index>(j));
    for (std::uint64_t p = begin; p < end; ++p) {
      const auto r = static_cast<Eigen::Index>(a.row_idx[p]);
      y0(r) += a.values[p] * s0;
      y1(r) += a.values[p] * s1;
    }
  }
}

void csc_times(const CscMatrix& a, const Vec& x, Vec& y) {
  y.setZero();
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    const auto [begin, end] = column_of(a, j);
    const double s = x(static_cast<Eigen::Index>(j));
    for (std::uint64_t p = begin; p < end; ++p) {
      y(static_cast<Eigen::Index>(a.row_idx[p])) += a.values[p] * s;
    }
  }
}

double largest_magnitude(const CscMatrix& a) {
  double out = 0.0;
  for (const double x : a.values) out = std::max(out, std::abs(x));
  return out;
}

// K and M of a sweep, sparse as assembled, and the pattern of both (their union) on which M,
// M - c K and every step's effective matrix are factored, on one symbolic analysis. A dense
// pair would cost n^2 values each and a pass over them at every step; the sparse pair costs
// what the bars hold.
struct SparsePencil {
  std::size_t n = 0;
  CscMatrix k;
  CscMatrix m;
  CscMatrix sum;                      // the union pattern; values written by combine
  std::vector<std::uint64_t> k_slot;  // the position in `sum` of each stored entry of k
  std::vector<std::uint64_t> m_slot;  // ... and of m
  welv_solver::SymbolicAnalysis analysis;
  SparseFactor m_factor;
  double k_max = 0.0;
  double m_max = 0.0;
  std::optional<double> lambda_bound;  // as DynamicOperators::lambda_bound

  // sum := alpha M + beta K.
  const CscMatrix& combine(double alpha, double beta) {
    std::fill(sum.values.begin(), sum.values.end(), 0.0);
    for (std::size_t p = 0; p < m_slot.size(); ++p) sum.values[m_slot[p]] += alpha * m.values[p];
    for (std::size_t p = 0; p < k_slot.size(); ++p) sum.values[k_slot[p]] += beta * k.values[p];
    return sum;
  }
};

// The union pattern of k and m (square, of the same order) with the slot of every stored entry.
void merge_patterns(SparsePencil& p) {
  const std::uint64_t n = p.k.ncols;
  CscMatrix& sum = p.sum;
  sum.nrows = n;
  sum.ncols = n;
  sum.col_ptr.assign(n + 1, 0);
  sum.row_idx.clear();
  p.k_slot.assign(p.k.row_idx.size(), 0);
  p.m_slot.assign(p.m.row_idx.size(), 0);
  for (std::uint64_t j = 0; j < n; ++j) {
    auto [kp, ke] = column_of(p.k, j);
    auto [mp, me] = column_of(p.m, j);
    while (kp < ke || mp < me) {
      const std::uint64_t kr = kp < ke ? p.k.row_idx[kp] : n;
      const std::uint64_t mr = mp < me ? p.m.row_idx[mp] : n;
      const std::uint64_t row = std::min(kr, mr);
      if (kr == row) p.k_slot[kp++] = sum.row_idx.size();
      if (mr == row) p.m_slot[mp++] = sum.row_idx.size();
      sum.row_idx.push_back(row);
    }
    sum.col_ptr[j + 1] = sum.row_idx.size();
  }
  sum.values.assign(sum.row_idx.size(), 0.0);
}

// The refusal of a failed sparse factorisation of the pencil: `not_definite` when a pivot was
// refused, the solver's own text otherwise (memory, the package).
E factor_failure(const SolveError& e, const char* not_definite) {
  if (e.kind == SolveError::Kind::NotPositiveDefinite) return unsupported(not_definite);
  return E{E::Solve{e}};
}

// Cable reject, numbering, the privileged DOF within the free DOFs, K and M assembled sparse,
// their pattern analysed and M factored.
std::expected<SparsePencil, E> sweep_pencil(const welv_model::ValidatedModel& vm,
                                            std::uint64_t j) {
  auto s = welv_assembly::build_structure(vm);
  if (!s) return std::unexpected(assembly(std::move(s.error())));
  SparsePencil p;
  p.n = s->dofs.n_free;
  if (j >= p.n) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: privileged free DOF {} is not below the free-DOF count {}",
        j, p.n)));
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto k = welv_assembly::linear_stiffness(*s);
  if (!k) return std::unexpected(assembly(std::move(k.error())));
  auto m = welv_assembly::assemble_mass(s->bars, s->dofs, s->rotations);
  if (!m) return std::unexpected(assembly(std::move(m.error())));
  p.k = std::move(*k);
  p.m = std::move(*m);
  p.k_max = largest_magnitude(p.k);
  p.m_max = largest_magnitude(p.m);
  merge_patterns(p);
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto analysis = SparseCholesky{}.symbolic(p.sum);
  if (!analysis) return std::unexpected(E{E::Solve{analysis.error()}});
  p.analysis = std::move(*analysis);
  auto mf = SparseCholesky{}.factor_with_symbolic(p.analysis, p.combine(1.0, 0.0));
  if (!mf) {
    return std::unexpected(
        factor_failure(mf.error(), "time_integrate: mass matrix not positive-definite"));
  }
  p.m_factor = std::move(*mf);
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return p;
}

// One crossing's run on the sparse pencil: the factor of its K_eff and a solve's scratch.
struct SparseRun {
  const SparsePencil& pencil;
  std::size_t n;
  double a_r;
  double b_r;
  const SparseFactor& effective;
  welv_solver::SolveScratch scratch;
  Vec w;
  PencilProducts<CscMatrix, csc_times, csc_times2> products;

  void solve(const SparseFactor& f, Vec& x) {
    Eigen::Map<Eigen::MatrixXd> column(x.data(), x.size(), 1);
    welv_solver::solve_over(f, column, &scratch);
  }
  // C v + K u = a_R M v + K (b_R v + u).
  void initial(const Vec& f, const Vec& u, const Vec& v, Vec& a) {
    Vec ku(u.size());
    Vec mv(u.size());
    w = b_r * v + u;
    csc_times(pencil.k, w, ku);
    csc_times(pencil.m, v, mv);
    a = f - a_r * mv - ku;
    solve(pencil.m_factor, a);
  }
  void solve_effective(Vec& r) { solve(effective, r); }
};

// The peak |u[j]| of one crossing from rest: `nsteps` steps of dt, the convoy's reference at
// r0 + speed dt k at step k. The step, the damping and (for a scheme with a limit) the stability
// are judged as time_integrate judges them; K_eff is factored into `effective`, on the
// pencil's analysis.
std::expected<double, E> sweep_crossing(SparsePencil& p, SparseFactor& effective,
                                        const ConvoyOnPath& on, double speed, double r0,
                                        double dt, std::uint64_t nsteps,
                                        std::pair<double, double> rayleigh,
                                        NewmarkParameters scheme, std::uint64_t j) {
  if (auto ok = check_step(dt); !ok) return std::unexpected(ok.error());
  if (auto ok = check_effective_matrix(p.k_max, p.m_max, dt, rayleigh, scheme); !ok) {
    return std::unexpected(ok.error());
  }
  const std::size_t rows = nsteps + 1;
  const auto factors = [&](double c) -> std::expected<bool, E> {
    auto f = SparseCholesky{}.factor_with_symbolic(p.analysis, p.combine(1.0, -c));
    if (f) return true;
    if (f.error().kind == SolveError::Kind::NotPositiveDefinite) return false;
    return std::unexpected(E{E::Solve{f.error()}});
  };
  // Only a refusal needs w_max, from the dense pencil when it fits in memory.
  const auto largest = [&]() -> std::expected<std::optional<double>, E> {
    if (!guard(4, 0, p.n)) return std::optional<double>{};
    auto k = dense(p.k);
    auto m = dense(p.m);
    if (!k || !m) return std::optional<double>{};
    return largest_eigenvalue(*k, *m);
  };
  if (auto ok = check_stable_step(p.lambda_bound, dt, scheme, rows, factors, largest); !ok) {
    return std::unexpected(ok.error());
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const double a = 1.0 + scheme.alpha;
  const double c_m = 1.0 + a * scheme.gamma * dt * rayleigh.first;
  const double c_k = a * scheme.gamma * dt * rayleigh.second + a * scheme.beta * dt * dt;
  if (auto ok = SparseCholesky{}.refactor(p.analysis, effective, p.combine(c_m, c_k)); !ok) {
    return std::unexpected(
        factor_failure(ok.error(), "time_integrate: effective matrix not positive-definite"));
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  SparseRun run{p, p.n, rayleigh.first, rayleigh.second, effective, {}, Vec(0), {p.k, p.m}};
  const double step = speed * dt;
  const auto load = [&](std::size_t k, Vec& f) {
    f.setZero();
    return add_convoy_loads(on, k, r0 + static_cast<double>(k) * step,
                            std::span<double>(f.data(), static_cast<std::size_t>(f.size())));
  };
  double peak = 0.0;
  const auto track = [&](const Vec& u, const Vec&, const Vec&, double) {
    peak = std::max(peak, std::abs(u(static_cast<Eigen::Index>(j))));
  };
  if (auto ok = march(run, dt, rows, {}, {}, rayleigh, scheme, load, track); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return peak;
}

}  // namespace

}  // namespace welv_analysis::dynamics

namespace welv_analysis::traffic {

namespace {

using Sweep = std::vector<std::pair<double, double>>;

// The refusals of a sweep's arguments read before any speed runs.
std::expected<void, AnalysisError> check_sweep_bounds(std::span<const dynamics::PathStation> path,
                                                      std::span<const double> speeds,
                                                      std::optional<std::uint64_t> nsteps) {
  if (path.empty()) {
    return std::unexpected(unsupported("hslm_resonance_sweep_dynamic: empty deck path"));
  }
  if (speeds.size() > dynamics::kMaxSweepSpeeds) {
    return std::unexpected(unsupported(
        fmt::format("hslm_resonance_sweep_dynamic: speeds must hold <= {} values (got {})",
                    dynamics::kMaxSweepSpeeds, speeds.size())));
  }
  if (nsteps && *nsteps > dynamics::kMaxTimeSteps) {
    return std::unexpected(unsupported(
        fmt::format("hslm_resonance_sweep_dynamic: nsteps_per_crossing must be <= {} (got {})",
                    dynamics::kMaxTimeSteps, *nsteps)));
  }
  return {};
}

// The convoy history's checks, a DOF the model's kind lacks named as the sweep's.
std::expected<void, AnalysisError> check_sweep_comp(const welv_model::Model& model,
                                                    std::uint64_t comp) {
  if (auto ok = check_active_dof(fmt::format("hslm_resonance_sweep_dynamic comp={}", comp),
                                 model.option, comp);
      !ok) {
    return ok;
  }
  return dynamics::check_moving_convoy_force_arguments(model, comp);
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

// The steps of one crossing of `length` at `speed` at kSweepStepsPerPeriod steps per period of
// `highest` (Hz); a count beyond kMaxTimeSteps (a crawl, or a model whose third mode is very
// stiff) is refused rather than run for hours.
std::expected<std::uint64_t, AnalysisError> default_steps(double length, double speed,
                                                          double highest) {
  const double steps = std::ceil(length / speed * highest * kSweepStepsPerPeriod);
  if (!(steps <= static_cast<double>(dynamics::kMaxTimeSteps))) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: at speed {} a crossing of length {} takes {} steps at {} "
        "per period of the highest frequency {} Hz, more than {}; give nsteps_per_crossing",
        welv_common::Num{speed}, welv_common::Num{length}, welv_common::Num{steps},
        welv_common::Num{kSweepStepsPerPeriod}, welv_common::Num{highest},
        dynamics::kMaxTimeSteps)));
  }
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(steps), 1);
}

// A refusal of the modal solve the default step needs (a model too large for its dense
// matrices, a massless mechanism) says so and names the way round it; a stop or another failure
// is passed on as it is.
AnalysisError without_frequencies(AnalysisError e) {
  const auto* assembly = std::get_if<AnalysisError::Assembly>(&e.kind);
  if (assembly == nullptr) return e;
  const auto* refused = std::get_if<welv_assembly::AssemblyError::Unsupported>(
      &assembly->error.get().kind);
  if (refused == nullptr) return e;
  return unsupported(fmt::format(
      "hslm_resonance_sweep_dynamic: the default step is taken from the model's frequencies, "
      "and {}; give nsteps_per_crossing",
      refused->what));
}

}  // namespace

double sweep_default_r0(std::span<const dynamics::PathStation> path,
                        const dynamics::Convoy& convoy) {
  const double s_first = path.empty() ? 0.0 : path.front().s;
  if (convoy.axles.empty()) return s_first;
  double largest = convoy.axles.front().first;
  for (const auto& [o, p] : convoy.axles) largest = std::max(largest, o);
  return s_first - largest;
}

std::expected<double, AnalysisError> sweep_highest_frequency(
    const welv_model::ValidatedModel& model) {
  auto omegas = dynamics::modal_frequencies(model);
  if (!omegas) return std::unexpected(std::move(omegas.error()));
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  double highest = kSweepLowestHighFrequency;
  if (!omegas->empty()) highest = std::max(highest, 1.5 * omegas->front() / kTwoPi);
  if (omegas->size() >= 3) highest = std::max(highest, (*omegas)[2] / kTwoPi);
  return highest;
}

std::expected<void, AnalysisError> check_hslm_sweep_arguments(
    const welv_model::Model& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, std::optional<double> r0,
    std::span<const double> speeds, std::optional<std::uint64_t> nsteps_per_crossing) {
  if (auto ok = check_sweep_bounds(path, speeds, nsteps_per_crossing); !ok) return ok;
  if (speeds.empty()) return {};
  // The first speed's own checks, then the convoy history's: what a sweep judges before its
  // first run reads the model.
  if (auto ok = check_speed(speeds.front()); !ok) return ok;
  if (auto ok = check_train_enters(path, convoy, r0.value_or(sweep_default_r0(path, convoy)));
      !ok) {
    return ok;
  }
  if (auto length = crossing_length(path, convoy); !length) {
    return std::unexpected(std::move(length.error()));
  }
  return check_sweep_comp(model, comp);
}

std::expected<Sweep, AnalysisError> hslm_resonance_sweep_dynamic(
    const welv_model::ValidatedModel& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, double a_r, double b_r,
    std::optional<double> r0_given, std::uint64_t j, std::span<const double> speeds,
    dynamics::NewmarkParameters scheme, std::optional<std::uint64_t> nsteps_per_crossing) {
  if (auto ok = check_sweep_bounds(path, speeds, nsteps_per_crossing); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The damping of every run, judged before anything is assembled and M is factored.
  if (auto ok = dynamics::check_rayleigh({a_r, b_r}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const double r0 = r0_given.value_or(sweep_default_r0(path, convoy));
  // Prepared with the first speed, once its own checks pass: the convoy on the path, the
  // pencil with M factored, the crossing's length and, without a step count, the highest
  // frequency to resolve.
  struct Prepared {
    dynamics::ConvoyOnPath on;
    dynamics::SparsePencil pencil;
    double length = 0.0;
    double highest = 0.0;
  };
  std::optional<Prepared> ready;
  welv_solver::SparseFactor effective;
  Sweep out;
  out.reserve(speeds.size());
  for (const double speed : speeds) {
    if (welv_common::interrupt_requested()) return std::unexpected(dynamics::interrupted());
    if (auto ok = check_speed(speed); !ok) return std::unexpected(std::move(ok.error()));
    if (!ready) {
      if (auto ok = check_train_enters(path, convoy, r0); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      auto length = crossing_length(path, convoy);
      if (!length) return std::unexpected(std::move(length.error()));
      auto made = on_validated(
          model,
          [&](const welv_model::Model& m) { return check_sweep_comp(m, comp); },
          [&](const welv_model::ValidatedModel& vm) -> std::expected<Prepared, AnalysisError> {
            auto v = dynamics::numbered(vm);
            if (!v) return std::unexpected(std::move(v.error()));
            auto on = dynamics::convoy_on_path(*v, path, convoy, comp);
            if (!on) return std::unexpected(std::move(on.error()));
            auto pencil = dynamics::sweep_pencil(vm, j);
            if (!pencil) return std::unexpected(std::move(pencil.error()));
            double highest = 0.0;
            if (!nsteps_per_crossing) {
              auto f = sweep_highest_frequency(vm);
              if (!f) return std::unexpected(without_frequencies(std::move(f.error())));
              highest = *f;
            }
            return Prepared{std::move(*on), std::move(*pencil), *length, highest};
          });
      if (!made) return std::unexpected(std::move(made.error()));
      ready.emplace(std::move(*made));
    }
    std::uint64_t nc = 1;
    if (nsteps_per_crossing) {
      nc = std::max<std::uint64_t>(*nsteps_per_crossing, 1);
    } else {
      auto steps = default_steps(ready->length, speed, ready->highest);
      if (!steps) return std::unexpected(std::move(steps.error()));
      nc = *steps;
    }
    const double dt = ready->length / speed / static_cast<double>(nc);
    auto peak = dynamics::sweep_crossing(ready->pencil, effective, ready->on, speed, r0, dt, nc,
                                         {a_r, b_r}, scheme, j);
    if (!peak) return std::unexpected(std::move(peak.error()));
    out.emplace_back(speed, *peak);
  }
  return out;
}

}  // namespace welv_analysis::traffic
