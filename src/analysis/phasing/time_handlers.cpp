// The handlers of the prestress, grouting, date and regime events.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/creep_loads.hpp"
#include "analysis/phasing/prestress.hpp"
#include "analysis/phasing/run.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"

namespace welv_analysis::phasing {

namespace {

AnalysisError regime_guard(RegimeRejectKind::Kind kind) {
  return AnalysisError{AnalysisError::RegimeGuard{RegimeRejectKind{std::move(kind)}}};
}

AnalysisError grout_reject(GroutRejectKind::Kind kind) {
  return AnalysisError{AnalysisError::GroutReject{GroutRejectKind{std::move(kind)}}};
}

// The EC2 relaxation loss (stress) at day tau of a tendon tensioned at t0; the class constants
// A = 5.39 x 8, 0.66 x 2.5 and 1.98 x 4 are the products evaluated in double precision.
double relaxation_at(const TendonLosses& l, double t0, double tau) {
  const double h = 24.0 * (tau - t0);
  if (l.sigma_pi <= 0.0 || l.fpk <= 0.0 || h <= 0.0) return 0.0;
  double a = 0.0;
  double b = 0.0;
  switch (*l.relaxation) {
    case RelaxationClass::Class1Ordinary:
      a = 5.39 * 8.0;
      b = 6.7;
      break;
    case RelaxationClass::Class2LowRelaxation:
      a = 0.66 * 2.5;
      b = 9.1;
      break;
    case RelaxationClass::Class3Bars:
      a = 1.98 * 4.0;
      b = 8.0;
      break;
  }
  const double mu = std::min(l.sigma_pi / l.fpk, 1.0);
  return a * std::exp(b * mu) * std::pow(h / 1000.0, 0.75 * (1.0 - mu)) * 1e-5 * l.sigma_pi;
}

// Takes deferred losses: the loss chain runs on it at every Date.
bool takes_deferred_losses(const LiveTendon& t) {
  return t.losses.ap > 0.0 && (t.losses.ep > 0.0 || t.losses.relaxation.has_value());
}

}  // namespace

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Prestress& e) {
  // A constant-force tendon: no losses, never redistributed, bonded.
  std::vector<TendonEntry> entries;
  entries.reserve(e.tendons.size());
  for (const TendonValues& t : e.tendons) entries.push_back({t, TendonLosses{}, std::nullopt});
  return tension(run.state, run.ctx, entries);
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::PrestressLosses& e) {
  return tension(run.state, run.ctx, e.tendons);
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Grout& e) {
  if (e.bars.empty()) return std::unexpected(grout_reject(GroutRejectKind::EmptyList{}));
  for (const Id bar : e.bars) {
    bool any = false;
    bool any_unbonded = false;
    for (const LiveTendon& t : run.state.live_tendons) {
      if (t.bar != bar) continue;
      any = true;
      any_unbonded = any_unbonded || !t.losses.bonded;
    }
    if (!any) return std::unexpected(grout_reject(GroutRejectKind::NoLiveTendon{bar}));
    if (!any_unbonded) return std::unexpected(grout_reject(GroutRejectKind::AlreadyBonded{bar}));
    for (LiveTendon& t : run.state.live_tendons) {
      if (t.bar == bar) t.losses.bonded = true;
    }
  }
  return {};
}

namespace {

// The largest end force of a state (NaN when one is NaN).
double largest_end_force(const CaseResult& c) {
  double out = 0.0;
  for (const BarForces& b : c.bar_forces.all()) {
    for (const double f : b.f_local) {
      if (std::isnan(f)) return f;
      out = std::max(out, std::fabs(f));
    }
  }
  return out;
}

// The largest force the imposed strains of `loads` would cause in their bars if fully
// restrained: |EA eps|, |EIy kappa_y| and |EIz kappa_z| over the three stations.
double restrained_force(const PhasingCtx& ctx, const PhasingState& state,
                        std::span<const welv_model::Load> loads) {
  double out = 0.0;
  for (const welv_model::Load& load : loads) {
    const auto* strain = std::get_if<welv_model::ImposedStrainParabolic>(&load);
    if (!strain) continue;
    const auto pos = ctx.bar_pos.find(strain->bar);
    if (pos == ctx.bar_pos.end()) continue;
    const std::array<double, 3> rig = effective_rig(ctx, state.section_overrides, pos->second);
    for (const welv_model::V4& station : {strain->e0, strain->emid, strain->e1}) {
      out = std::max({out, std::fabs(rig[0] * station[0]), std::fabs(rig[1] * station[2]),
                      std::fabs(rig[2] * station[3])});
    }
  }
  return out;
}

// The user's Date window a sub-window belongs to, for its refusals.
struct DateWindow {
  double from = 0.0;
  double to = 0.0;
};

AnalysisError creep_buckling(const DateWindow& window, double age) {
  return AnalysisError{AnalysisError::SecondOrderIncrement{
      "creep_buckling",
      fmt::format("creep buckling in the Date window from day {} to day {}: at day {} the "
                  "structure is unstable under its sustained load (with the stiffness its "
                  "concrete keeps while its age doubles, P-Delta leaves it no stable "
                  "equilibrium: its creep deflection would grow by itself faster than the "
                  "concrete ages); reduce the sustained axial load or stiffen the structure",
                  welv_common::Num{window.from}, welv_common::Num{window.to},
                  welv_common::Num{age})}};
}

// Under P-Delta the creep of a force change can feed itself: the creep curvature of a moment
// deflects the structure, its compressed bars turn the deflection into more moment, and that
// moment creeps in turn. Per unit of creep coefficient this is M x = S(C x), S the increment of
// loads on the structure under its regime and C x the creep strains of x's end forces; without
// P-Delta its spectrum lies in [-ratio, 0] (creep relaxes), with it a mode may have mu > 0.
// A sub-window whose own change creeps by `own` solves (I - own M) x = S(L), which is stable
// while 1 - own mu_max > 0.
//
// Creep buckling: at the age a a sub-window starts from, the structure is refused as unstable
// under its sustained load when 1 - phi(2a, a) mu_max <= 0: with the stiffness its concrete
// keeps under a load held from a while its age doubles, P-Delta has no stable equilibrium, and
// a deflection grows by itself faster than the concrete ages. The sub-windows lie within a
// doubling and date their change at least at a, so a structure that passes has
// 1 - own mu_max > 0 in each, on any date grid: the verdict does not depend on the grid.
constexpr std::size_t kProbeIterations = 40;
constexpr double kProbeTolerance = 1e-3;

// Whether an active bar of the accumulated state is compressed, or may have a compressed link:
// without either, P-Delta only stiffens and nothing amplifies creep. A link carries the whole
// force at its bar's end, its shear too (a deck standing on links above its bearings carries its
// weight down them, with no bar compressed), so an active bar with rigid end offsets counts; the
// probe then measures what its links amplify.
bool any_compressed_bar(const PhasingCtx& ctx, const PhasingState& s) {
  for (const BarForces& b : s.acc.bar_forces.all()) {
    if (!s.active_bars.contains(b.bar)) continue;
    if (b.f_local[0] > 0.0) return true;
    const auto pos = ctx.bar_pos.find(b.bar);
    if (pos == ctx.bar_pos.end()) continue;
    const welv_model::Bar& bar = ctx.model.bars[pos->second];
    if (bar.ecc_or || bar.ecc_ex) return true;
  }
  return false;
}

// mu_max of M, by power steps on M + ratio I (whose spectrum lies in [0, ratio] but for the
// amplified modes) from `mode`, which it leaves at the last iterate. Stops once the estimate
// moves by less than kProbeTolerance of itself, from the third step on, or from the second
// when `mode` is the one an earlier sub-window settled on.
std::expected<double, AnalysisError> amplified_creep(PhasageRun& run, double ratio,
                                                     CaseResult& mode, bool warm) {
  const PhasingCtx& ctx = run.ctx;
  double estimate = 0.0;
  for (std::size_t k = 0; k < kProbeIterations; ++k) {
    const double size = largest_end_force(mode);
    if (!(size > 0.0) || !std::isfinite(size)) return 0.0;
    scale_case(mode, 1.0 / size);
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    auto next = run.solve(increment_creep_loads(ctx, run.state, mode, ratio, 1.0));
    if (!next) return std::unexpected(next.error());
    ++ctx.cost.creep_solves;
    accumulate(*next, mode, ratio);
    const double grown = largest_end_force(*next);
    mode = std::move(*next);
    const bool settled =
        k >= (warm ? 1 : 2) && std::fabs(grown - estimate) <= kProbeTolerance * grown;
    estimate = grown;
    if (settled) break;
  }
  return estimate - ratio;
}

// The first iterate of the probe when no earlier sub-window left a mode: end moments on every
// bar that vary from bar to bar, so that every mode is excited, one the loads leave alone (a
// perfectly straight column) included.
CaseResult probe_start(const CaseResult& shape) {
  CaseResult start = shape;
  scale_case(start, 0.0);
  double phase = 0.0;
  for (BarForces& b : start.bar_forces.mutate()) {
    for (const std::size_t j : {4, 5, 10, 11}) {
      phase = std::fmod(phase + 0.6180339887498949, 1.0);  // a low-discrepancy sequence
      b.f_local[j] = 2.0 * phase - 1.0;
    }
  }
  return start;
}

// The end of the next piece of the sub-window [t_old, t_end] under an amplification mu > 0:
// the latest date whose own creep from t_old keeps own mu within kAmplifiedCreep, so that a
// change which P-Delta amplifies is dated as finely as its growth needs; at least
// 1/kMaxSubWindows of the sub-window's log-length.
constexpr double kAmplifiedCreep = 0.25;

double amplified_piece_end(const PhasingCtx& ctx, double t_old, double t_end, double mu) {
  const auto own = [&](double end) {
    return kernel_phi(ctx, end, window_loading_date(t_old, end));
  };
  if (!(own(t_end) * mu > kAmplifiedCreep)) return t_end;
  const double from = std::log(std::max(t_old, kCreepAgeFloor));
  const double to = std::log(t_end);
  if (!(to > from)) return t_end;
  double lo = from + (to - from) / static_cast<double>(kMaxSubWindows);
  if (!(own(std::exp(lo)) * mu < kAmplifiedCreep)) return std::exp(lo);
  double hi = to;
  for (int k = 0; k < 40; ++k) {
    const double mid = 0.5 * (lo + hi);
    (own(std::exp(mid)) * mu < kAmplifiedCreep ? lo : hi) = mid;
  }
  return std::exp(lo);
}

// The amplification mu_max of creep by P-Delta at the clock date, from the last mode (or a
// fresh start); refused as creep buckling when the structure is unstable at that age.
std::expected<double, AnalysisError> creep_amplification(PhasageRun& run, double ratio,
                                                         std::optional<CaseResult>& mode,
                                                         const DateWindow& window) {
  const bool warm = mode.has_value();
  if (!warm) mode = probe_start(run.state.acc);
  auto mu = amplified_creep(run, ratio, *mode, warm);
  if (!mu) return std::unexpected(mu.error());
  const double age = std::max(run.state.date, kCreepAgeFloor);
  if (*mu > 0.0 && !(1.0 - kernel_phi(run.ctx, 2.0 * age, age) * *mu > 0.0)) {
    return std::unexpected(creep_buckling(window, age));
  }
  return *mu;
}

// A hereditary window's own force change x creeps too, while it builds up: x = S(L + C x), with
// S the increment of loads on the structure, L the creep of the recorded history over the window
// (less the shrinkage) and C x the creep of x itself by `own` = phi(t_new, the window's loading
// date). Taking x = S(L), as if the change crept only from the next window on, is an explicit
// step that overshoots once the creep coefficient grows by about one over a window.
//
// On the self-equilibrated states the increments span, x - S(C x) = (I + c P) x, c = ratio own,
// where P (the share of a state's deformation that creeps, projected back onto those states) has
// its spectrum in [0, 1]: 1 where every stiffness creeps alike, less where torsion, shear,
// springs or other materials, which do not creep, take part. The first guess x = S(L) / (1 + c)
// is therefore exact when everything creeps alike (one solve checks it); otherwise Chebyshev
// steps over [1, 1 + c] follow, each one solve of S(L + C x) for the residual. Under P-Delta the
// spectrum reaches down to 1 - own mu_max: the structure is first checked for creep buckling
// (above), and the steps run over [1 - own mu_max, 1 + c]. A residual that grows tenfold
// instead of settling is creep buckling too.
constexpr double kOwnCreepTolerance = 1e-5;
constexpr std::size_t kOwnCreepIterations = 100;
constexpr double kOwnCreepGrowth = 10.0;

std::expected<CaseResult, AnalysisError> own_creep_increment(
    PhasageRun& run, std::span<const welv_model::Load> history, double ratio, double own,
    double t_old, double t_new, const DateWindow& window, double mu) {
  const PhasingCtx& ctx = run.ctx;
  auto explicit_step = run.solve(history);
  if (!explicit_step) return std::unexpected(explicit_step.error());
  ++ctx.cost.creep_solves;
  const double c = ratio * own;
  if (!(c > 0.0) || !std::isfinite(c)) return explicit_step;
  CaseResult x = std::move(*explicit_step);
  scale_case(x, 1.0 / (1.0 + c));
  const bool second_order = run.state.regime == AnalysisRegime::SecondOrder;
  const double lower = mu > 0.0 ? std::max(1.0 - own * mu, 1e-3) : 1.0;
  // The residual is judged against the change, above the rounding of the forces the window's
  // strains would cause if fully restrained: a window whose creep changes no force (a
  // determinate structure) leaves a residual of that rounding only, and stops at the first
  // check.
  const double restrained = restrained_force(ctx, run.state, history);
  std::vector<welv_model::Load> loads(history.begin(), history.end());
  // S(L + C x): only the end forces of x matter, and the result is a state of the structure
  // (its displacements follow from the strains, not from x's), returned once it agrees with x.
  const auto solve_at = [&](const CaseResult& at) -> std::expected<CaseResult, AnalysisError> {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    const std::vector<welv_model::Load> creep =
        increment_creep_loads(ctx, run.state, at, ratio, own);
    loads.erase(loads.begin() + static_cast<std::ptrdiff_t>(history.size()), loads.end());
    loads.insert(loads.end(), creep.begin(), creep.end());
    auto z = run.solve(loads);
    if (z) ++ctx.cost.creep_solves;
    return z;
  };
  double first = 0.0;
  // The residual z - x, or nothing when it is small enough for z to stand.
  const auto residual = [&](const CaseResult& z) -> std::optional<CaseResult> {
    CaseResult r = z;
    accumulate(r, x, -1.0);
    if (largest_end_force(r) <= kOwnCreepTolerance * largest_end_force(z) + 1e-8 * restrained) {
      return std::nullopt;
    }
    return r;
  };
  auto z = solve_at(x);
  if (!z) return std::unexpected(z.error());
  std::optional<CaseResult> r = residual(*z);
  if (!r) return z;
  first = largest_end_force(*r);
  // The interval [lower, 1 + c], its centre and half-width written so that lower = 1 gives
  // 1 + c / 2 and c / 2 exactly.
  const double centre = 1.0 + 0.5 * (c - (1.0 - lower));
  const double half = 0.5 * (c + (1.0 - lower));
  double rho = half / centre;
  CaseResult d = std::move(*r);
  scale_case(d, 1.0 / centre);
  for (std::size_t k = 0; k < kOwnCreepIterations; ++k) {
    accumulate(x, d);
    z = solve_at(x);
    if (!z) return std::unexpected(z.error());
    r = residual(*z);
    if (!r) return z;
    if (second_order && !(largest_end_force(*r) <= kOwnCreepGrowth * first)) {
      return std::unexpected(creep_buckling(window, std::max(t_old, kCreepAgeFloor)));
    }
    const double next = 1.0 / (2.0 * centre / half - rho);
    scale_case(d, next * rho);
    accumulate(d, *r, 2.0 * next / half);
    rho = next;
  }
  return std::unexpected(AnalysisError{AnalysisError::NotConverged{
      fmt::format("the creep of the Date window from day {} to day {} on its own force change",
                  welv_common::Num{t_old}, welv_common::Num{t_new}),
      kOwnCreepIterations}});
}

// The creep (and shrinkage) of the window [t_old, t_new] solved into S(G); whether an increment
// was solved. The hereditary kernels first record the force changes since their last record,
// dated t_old, and after the window's increment record it at the window's loading date. `mu`:
// the amplification of creep by P-Delta (0 when none).
std::expected<bool, AnalysisError> creep_window(PhasageRun& run, double t_old, double t_new,
                                                double ratio, double dsh,
                                                const DateWindow& window, double mu) {
  PhasingState& s = run.state;
  const PhasingCtx& ctx = run.ctx;
  if (std::holds_alternative<CreepKernel::OneShot>(ctx.kernel.kind)) {
    const std::vector<welv_model::Load> creep =
        one_shot_creep_loads(ctx, s, t_old, t_new, ratio, dsh);
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    if (creep.empty()) return false;
    auto inc = run.solve(creep);
    if (!inc) return std::unexpected(inc.error());
    run.record(*inc, Ledger::G, std::nullopt);
    return true;
  }
  HereditaryState& h = *s.hereditary;
  hereditary_record_diffs(h, s.acc, t_old);
  // The Kelvin chain takes the window's creep from its bank, so a window costs the same however
  // long the histories have grown.
  std::vector<welv_model::Load> creep;
  if (const auto* kelvin = std::get_if<CreepKernel::Kelvin>(&ctx.kernel.kind)) {
    const std::vector<std::array<double, 12>> window_creep =
        advance_window(*h.bank, kelvin->chain, h.histories, t_old, t_new);
    creep = kelvin_creep_loads(ctx, s, window_creep, ratio, dsh);
  } else {
    creep = hereditary_creep_loads(ctx, s, t_old, t_new, ratio, dsh);
  }
  if (welv_common::interrupt_requested()) {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  }
  if (creep.empty()) return false;
  const double loaded = window_loading_date(t_old, t_new);
  auto inc = own_creep_increment(run, creep, ratio, kernel_phi(ctx, t_new, loaded), t_old, t_new,
                                 window, mu);
  if (!inc) return std::unexpected(inc.error());
  ++ctx.cost.creep_windows;
  run.record(*inc, Ledger::G, std::nullopt);
  hereditary_record_diffs(h, s.acc, loaded);
  return true;
}

// The deferred losses of the live loss-tracked tendons over [t_old, t_new] solved into S(dP);
// whether an increment was solved. `date` is the Date event's, for its refusals.
std::expected<bool, AnalysisError> deferred_losses(PhasageRun& run, double date, double t_old,
                                                   double t_new, double ratio, double dsh) {
  PhasingState& s = run.state;
  const PhasingCtx& ctx = run.ctx;
  const bool one_shot = std::holds_alternative<CreepKernel::OneShot>(ctx.kernel.kind);
  if (s.hereditary && s.hereditary->tendon_hists.size() < s.live_tendons.size()) {
    s.hereditary->tendon_hists.resize(s.live_tendons.size());
  }
  std::vector<welv_model::Load> losses;
  for (std::size_t i = 0; i < s.live_tendons.size(); ++i) {
    LiveTendon& tendon = s.live_tendons[i];
    if (!(tendon.losses.ap > 0.0)) continue;
    const auto pos = ctx.bar_pos.find(tendon.bar);
    if (pos == ctx.bar_pos.end()) continue;
    if (!s.active_bars.contains(tendon.bar)) {
      return std::unexpected(
          AnalysisError{AnalysisError::LiveTendonOnInactiveBar{date, tendon.bar}});
    }
    const std::size_t p = pos->second;
    const welv_model::Bar& bar = ctx.model.bars[p];
    const bool covered = !ctx.concrete.material || bar.material == *ctx.concrete.material;
    const std::array<double, 3> rig = effective_rig(ctx, s.section_overrides, p);
    const BarForces& bf = s.acc.bar_forces.all()[p];
    const double sigma_c = tendon_level_stress_coupled(bf, tendon, tendon.losses.bonded,
                                                       ctx.bar_e[p], rig[0], rig[2]);
    double c = 0.0;
    if (one_shot) {
      c = (ctx.concrete.creep_coefficient(t_new, tendon.t0) -
           ctx.concrete.creep_coefficient(t_old, tendon.t0)) *
          sigma_c;
    } else {
      TendonHist& hist = s.hereditary->tendon_hists[i];
      if (hist.samples.empty()) {
        hist.samples.emplace_back(tendon.t0, sigma_c);
      } else if (sigma_c != hist.last) {
        hist.samples.emplace_back(t_old, sigma_c - hist.last);
      }
      hist.last = sigma_c;
      for (const auto& [tk, ds] : hist.samples) {
        c += ds * (kernel_phi(ctx, t_new, tk) - kernel_phi(ctx, t_old, tk));
      }
    }
    const double dsh_used = covered ? dsh : 0.0;
    if (!covered) c = 0.0;
    const double rel = tendon.losses.relaxation
                           ? (relaxation_at(tendon.losses, tendon.t0, t_new) -
                              relaxation_at(tendon.losses, tendon.t0, t_old)) *
                                 5.0 / 6.0
                           : 0.0;
    const double ec = ctx.bar_e[p] / ratio;
    const double ep = tendon.losses.ep;
    const double creep_term = ec > 0.0 ? (ep / ec) * (-c) : 0.0;
    const double dp = tendon.losses.ap * (ep * dsh_used + creep_term + rel);
    if (dp == 0.0) continue;
    if (dp > 0.0 && !(tendon.force - dp > 0.0)) {
      return std::unexpected(AnalysisError{AnalysisError::TendonForceNotPositive{
          tendon.bar, i + 1, AnalysisError::TendonLoss::Deferred, tendon.force,
          tendon.force - dp, 0.0, 0.0, date}});
    }
    LiveTendon lost = tendon;
    lost.force = -dp;
    auto set = tendon_full_load_set(ctx, lost, bf.length);
    if (!set) return std::unexpected(set.error());
    losses.insert(losses.end(), set->begin(), set->end());
    tendon.force -= dp;
  }
  if (losses.empty()) return false;
  auto inc = run.solve(losses);
  if (!inc) return std::unexpected(inc.error());
  run.record(*inc, Ledger::DeltaP, std::nullopt);
  return true;
}

}  // namespace

// The one-shot kernel takes a Date window as one step. The hereditary kernels advance it in
// sub-windows (creep_sub_windows), each as if its end had been given as a Date: its creep, then
// the deferred losses over it. The Date is stamped once for its creep and once for its losses.
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Date& e) {
  PhasingState& s = run.state;
  const PhasingCtx& ctx = run.ctx;
  const double t = e.t;
  // A NaN or infinite date would pass every later backward check and poison the clock.
  if (!std::isfinite(t)) return std::unexpected(AnalysisError{AnalysisError::DateNotFinite{t}});
  if (s.date > t) return std::unexpected(AnalysisError{AnalysisError::DateBackward{t, s.date}});
  if (!s.active_cables.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CablePhaseReject{
        CablePhaseRejectKind{CablePhaseRejectKind::DateWithActiveCables{t}}}});
  }
  // The dispatch admits a Date under the linear regime, or under the second-order regime with
  // the Kelvin-chain kernel (run.cpp's table of event kinds); no other regime reaches here.
  const bool one_shot = std::holds_alternative<CreepKernel::OneShot>(ctx.kernel.kind);
  const double r = ctx.concrete.creep_strain_ratio();
  const std::vector<double> ends = one_shot ? std::vector<double>{t} : creep_sub_windows(s.date, t);
  const DateWindow window{s.date, t};
  // Under P-Delta the probe's mode goes on from one piece to the next.
  std::optional<CaseResult> mode;
  bool crept = false;
  bool lost = false;
  for (const double end : ends) {
    do {
      double piece = end;
      double mu = 0.0;
      if (!one_shot && s.regime == AnalysisRegime::SecondOrder &&
          any_compressed_bar(run.ctx, s)) {
        auto amplified = creep_amplification(run, r, mode, window);
        if (!amplified) return std::unexpected(amplified.error());
        mu = *amplified;
        if (mu > 0.0) piece = amplified_piece_end(ctx, s.date, end, mu);
      }
      const double dsh = ctx.concrete.shrinkage(piece) - s.shr_prev;
      auto creep = creep_window(run, s.date, piece, r, dsh, window, mu);
      if (!creep) return std::unexpected(creep.error());
      crept = crept || *creep;
      // Deferred losses of the live loss-tracked tendons, under the linear regime only.
      if (s.regime == AnalysisRegime::Linear) {
        auto losses = deferred_losses(run, t, s.date, piece, r, dsh);
        if (!losses) return std::unexpected(losses.error());
        lost = lost || *losses;
      }
      s.date = piece;
      s.shr_prev = ctx.concrete.shrinkage(piece);
    } while (s.date < end);
  }
  if (crept) {
    s.regime_stamps.emplace_back("date-creep", s.regime);
    if (s.regime != AnalysisRegime::Linear) {
      write_note(s.ledgers, date_creep_gnl_note(regime_text(s.regime), t));
    }
  }
  if (lost) s.regime_stamps.emplace_back("date-losses", s.regime);
  return {};
}

std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::SetRegime& e) {
  PhasingState& s = run.state;
  if (e.regime == s.regime) return {};
  if (e.regime == AnalysisRegime::Linear) {
    s.regime = e.regime;
    return {};
  }
  const std::string regime(regime_text(e.regime));
  const CreepKernel& kernel = run.ctx.kernel;
  if (std::holds_alternative<CreepKernel::Volterra>(kernel.kind)) {
    return std::unexpected(regime_guard(RegimeRejectKind::VolterraKernel{regime, "volterra"}));
  }
  if (std::holds_alternative<CreepKernel::Kelvin>(kernel.kind) &&
      e.regime == AnalysisRegime::Corotational) {
    return std::unexpected(regime_guard(RegimeRejectKind::CorotationalKernel{"kelvin_chain"}));
  }
  for (const auto& [key, hinge] : s.hinges) {
    if (!hinge.closed) return std::unexpected(regime_guard(RegimeRejectKind::OpenHinges{regime}));
  }
  if (!s.active_cables.empty()) {
    return std::unexpected(regime_guard(RegimeRejectKind::ActiveCables{regime}));
  }
  // Every tendon that takes deferred losses is refused: the losses are computed under the
  // linear regime only, so a relaxation-only tendon would lose its relaxation silently.
  for (const LiveTendon& t : s.live_tendons) {
    if (takes_deferred_losses(t)) {
      return std::unexpected(regime_guard(RegimeRejectKind::LiveLossTendons{regime}));
    }
  }
  s.regime = e.regime;
  return {};
}

// A resume rebuilds only what the image holds: a run whose creep histories or non-linear stamps
// would matter is refused before anything is imaged.
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Sauver& e) {
  const PhasingState& s = run.state;
  if (!std::holds_alternative<CreepKernel::OneShot>(run.ctx.kernel.kind)) {
    return std::unexpected(AnalysisError{
        AnalysisError::SauverWithHereditaryKernel{std::string(kernel_text(run.ctx.kernel))}});
  }
  if (s.regime != AnalysisRegime::Linear) {
    return std::unexpected(regime_guard(RegimeRejectKind::SauverGnl{
        e.label, fmt::format("regime {} active", regime_text(s.regime))}));
  }
  for (const auto& [event, regime] : s.regime_stamps) {
    if (regime != AnalysisRegime::Linear) {
      return std::unexpected(regime_guard(RegimeRejectKind::SauverGnl{
          e.label, fmt::format("a {}-regime increment was solved ({})", regime_text(regime),
                               event)}));
    }
  }
  run.snapshots.emplace_back(e.label, to_snapshot(s, run.ctx, e.label));
  return {};
}

}  // namespace welv_analysis::phasing
