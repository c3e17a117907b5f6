// The handlers of the prestress, grouting, date and regime events.
#include <cmath>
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

std::expected<void, AnalysisError> handle_prestress(PhasageRun& run,
                                                    const PhaseEvent::Prestress& e) {
  // A constant-force tendon: no losses, never redistributed, bonded.
  std::vector<TendonEntry> entries;
  entries.reserve(e.tendons.size());
  for (const TendonValues& t : e.tendons) entries.push_back({t, TendonLosses{}, std::nullopt});
  return tension(run.state, run.ctx, entries);
}

std::expected<void, AnalysisError> handle_prestress_losses(PhasageRun& run,
                                                           const PhaseEvent::PrestressLosses& e) {
  return tension(run.state, run.ctx, e.tendons);
}

std::expected<void, AnalysisError> handle_grout(PhasageRun& run, const PhaseEvent::Grout& e) {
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
// steps over [1, 1 + c] follow, each one solve of S(L + C x) for the residual.
constexpr double kOwnCreepTolerance = 1e-5;
constexpr std::size_t kOwnCreepIterations = 100;

std::expected<CaseResult, AnalysisError> own_creep_increment(
    PhasageRun& run, std::span<const welv_model::Load> history, double ratio, double own,
    double t_old, double t_new) {
  const PhasingCtx& ctx = run.ctx;
  auto explicit_step = run.solve(history);
  if (!explicit_step) return std::unexpected(explicit_step.error());
  ++ctx.cost.creep_solves;
  const double c = ratio * own;
  if (!(c > 0.0) || !std::isfinite(c)) return explicit_step;
  CaseResult x = std::move(*explicit_step);
  scale_case(x, 1.0 / (1.0 + c));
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
  const double centre = 1.0 + 0.5 * c;
  const double half = 0.5 * c;
  double rho = half / centre;
  CaseResult d = std::move(*r);
  scale_case(d, 1.0 / centre);
  for (std::size_t k = 0; k < kOwnCreepIterations; ++k) {
    accumulate(x, d);
    z = solve_at(x);
    if (!z) return std::unexpected(z.error());
    r = residual(*z);
    if (!r) return z;
    const double next = 1.0 / (2.0 * centre / half - rho);
    scale_case(d, next * rho);
    accumulate(d, *r, 2.0 * next / half);
    rho = next;
  }
  return std::unexpected(AnalysisError{AnalysisError::NotConverged{
      fmt::format("the creep of the Date window from day {} to day {} on its own force change",
                  t_old, t_new),
      kOwnCreepIterations}});
}

// The creep (and shrinkage) of the window [t_old, t_new] solved into S(G); whether an increment
// was solved. The hereditary kernels first record the force changes since their last record,
// dated t_old, and after the window's increment record it at the window's loading date.
std::expected<bool, AnalysisError> creep_window(PhasageRun& run, double t_old, double t_new,
                                                double ratio, double dsh) {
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
    const std::vector<std::array<double, 12>> window =
        advance_window(*h.bank, kelvin->chain, h.histories, t_old, t_new);
    creep = kelvin_creep_loads(ctx, s, window, ratio, dsh);
  } else {
    creep = hereditary_creep_loads(ctx, s, t_old, t_new, ratio, dsh);
  }
  if (welv_common::interrupt_requested()) {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  }
  if (creep.empty()) return false;
  const double loaded = window_loading_date(t_old, t_new);
  auto inc = own_creep_increment(run, creep, ratio, kernel_phi(ctx, t_new, loaded), t_old, t_new);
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
std::expected<void, AnalysisError> handle_date(PhasageRun& run, const PhaseEvent::Date& e) {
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
  const bool one_shot = std::holds_alternative<CreepKernel::OneShot>(ctx.kernel.kind);
  const bool kelvin = std::holds_alternative<CreepKernel::Kelvin>(ctx.kernel.kind);
  if (s.regime != AnalysisRegime::Linear &&
      !(s.regime == AnalysisRegime::SecondOrder && kelvin)) {
    return std::unexpected(regime_guard(RegimeRejectKind::EventUnderRegime{
        "Date", std::string(regime_text(s.regime))}));
  }
  const double r = ctx.concrete.creep_strain_ratio();
  const std::vector<double> ends = one_shot ? std::vector<double>{t} : creep_sub_windows(s.date, t);
  bool crept = false;
  bool lost = false;
  for (const double end : ends) {
    const double dsh = ctx.concrete.shrinkage(end) - s.shr_prev;
    auto creep = creep_window(run, s.date, end, r, dsh);
    if (!creep) return std::unexpected(creep.error());
    crept = crept || *creep;
    // Deferred losses of the live loss-tracked tendons, under the linear regime only.
    if (s.regime == AnalysisRegime::Linear) {
      auto losses = deferred_losses(run, t, s.date, end, r, dsh);
      if (!losses) return std::unexpected(losses.error());
      lost = lost || *losses;
    }
    s.date = end;
    s.shr_prev = ctx.concrete.shrinkage(end);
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

std::expected<void, AnalysisError> handle_set_regime(PhasageRun& run,
                                                     const PhaseEvent::SetRegime& e) {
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
std::expected<void, AnalysisError> handle_sauver(PhasageRun& run, const PhaseEvent::Sauver& e) {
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
