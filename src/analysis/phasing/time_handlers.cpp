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
  const double dsh = ctx.concrete.shrinkage(t) - s.shr_prev;
  const double r = ctx.concrete.creep_strain_ratio();
  const bool one_shot = std::holds_alternative<CreepKernel::OneShot>(ctx.kernel.kind);
  const auto* kelvin = std::get_if<CreepKernel::Kelvin>(&ctx.kernel.kind);

  // Creep and shrinkage of the window. The Kelvin chain takes the window's creep from its bank
  // under either regime, so a Date costs the same however long the histories have grown.
  std::vector<welv_model::Load> creep;
  if (s.regime == AnalysisRegime::Linear && one_shot) {
    creep = one_shot_creep_loads(ctx, s, s.date, t, r, dsh);
  } else if (s.regime == AnalysisRegime::Linear && !kelvin) {
    hereditary_record_diffs(*s.hereditary, s.acc, s.date);
    creep = hereditary_creep_loads(ctx, s, s.date, t, r, dsh);
  } else if ((s.regime == AnalysisRegime::Linear || s.regime == AnalysisRegime::SecondOrder) &&
             kelvin) {
    hereditary_record_diffs(*s.hereditary, s.acc, s.date);
    const std::vector<std::array<double, 12>> window =
        advance_window(*s.hereditary->bank, kelvin->chain, s.hereditary->histories, s.date, t);
    creep = kelvin_creep_loads(ctx, s, window, r, dsh);
  } else {
    return std::unexpected(regime_guard(RegimeRejectKind::EventUnderRegime{
        "Date", std::string(regime_text(s.regime))}));
  }
  if (welv_common::interrupt_requested()) {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  }
  if (!creep.empty()) {
    auto inc = run.increment(creep, Ledger::G, "date-creep", false);
    if (!inc) return std::unexpected(inc.error());
    if (s.regime != AnalysisRegime::Linear) {
      write_note(s.ledgers, date_creep_gnl_note(regime_text(s.regime), t));
    }
  }

  // Deferred losses of the live loss-tracked tendons, under the linear regime only.
  if (s.regime == AnalysisRegime::Linear) {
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
            AnalysisError{AnalysisError::LiveTendonOnInactiveBar{t, tendon.bar}});
      }
      const std::size_t p = pos->second;
      const welv_model::Bar& bar = ctx.model.bars[p];
      const bool covered = !ctx.concrete.material || bar.material == *ctx.concrete.material;
      const std::array<double, 3> rig = effective_rig(ctx, s.section_overrides, p);
      const BarForces& bf = s.acc.bar_forces.all()[p];
      const double sigma_c =
          tendon_level_stress_coupled(bf, tendon, tendon.losses.bonded, ctx.bar_e[p], rig[0],
                                      rig[2]);
      double c = 0.0;
      if (one_shot) {
        c = (ctx.concrete.creep_coefficient(t, tendon.t0) -
             ctx.concrete.creep_coefficient(s.date, tendon.t0)) *
            sigma_c;
      } else {
        TendonHist& hist = s.hereditary->tendon_hists[i];
        if (hist.samples.empty()) {
          hist.samples.emplace_back(tendon.t0, sigma_c);
        } else if (sigma_c != hist.last) {
          hist.samples.emplace_back(s.date, sigma_c - hist.last);
        }
        hist.last = sigma_c;
        for (const auto& [tk, ds] : hist.samples) {
          c += ds * (kernel_phi(ctx, t, tk) - kernel_phi(ctx, s.date, tk));
        }
      }
      const double dsh_used = covered ? dsh : 0.0;
      if (!covered) c = 0.0;
      const double rel = tendon.losses.relaxation
                             ? (relaxation_at(tendon.losses, tendon.t0, t) -
                                relaxation_at(tendon.losses, tendon.t0, s.date)) *
                                   5.0 / 6.0
                             : 0.0;
      const double ec = ctx.bar_e[p] / r;
      const double ep = tendon.losses.ep;
      const double creep_term = ec > 0.0 ? (ep / ec) * (-c) : 0.0;
      const double dp = tendon.losses.ap * (ep * dsh_used + creep_term + rel);
      if (dp == 0.0) continue;
      if (dp > 0.0 && !(tendon.force - dp > 0.0)) {
        return std::unexpected(AnalysisError{AnalysisError::TendonForceNotPositive{
            tendon.bar, i + 1, AnalysisError::TendonLoss::Deferred, tendon.force,
            tendon.force - dp, 0.0, 0.0, t}});
      }
      LiveTendon lost = tendon;
      lost.force = -dp;
      auto set = tendon_full_load_set(ctx, lost, bf.length);
      if (!set) return std::unexpected(set.error());
      losses.insert(losses.end(), set->begin(), set->end());
      tendon.force -= dp;
    }
    if (!losses.empty()) {
      auto inc = run.increment(losses, Ledger::DeltaP, "date-losses", false);
      if (!inc) return std::unexpected(inc.error());
    }
  }
  s.date = t;
  s.shr_prev = ctx.concrete.shrinkage(t);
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
