#include "analysis/phasing/creep_loads.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/phasing/prestress.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"

namespace welv_analysis::phasing {

namespace {

constexpr std::size_t kOneShotGrain = 64;
constexpr std::size_t kHereditaryGrain = 16;
constexpr std::size_t kBankGrain = 64;

// The loads of the bars that gave one, in bar order: each slot is written by its own bar, so
// the joined list does not depend on the threads.
std::vector<welv_model::Load> join(std::vector<std::optional<welv_model::Load>>& slots) {
  std::vector<welv_model::Load> out;
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

// phi(t_new, t_load) - phi(t_old, t_load) of the code law (the Volterra kernel; the Kelvin
// chain's windows come from its bank).
double kernel_phi_step(const PhasingCtx& ctx, double t_old, double t_new, double t_load) {
  return ctx.concrete.creep_coefficient(t_new, t_load) -
         ctx.concrete.creep_coefficient(t_old, t_load);
}

// The imposed strains of a bar at its three stations with the shrinkage increment `dsh` taken
// off their axial strain, or nothing when every value is zero.
std::optional<welv_model::Load> less_shrinkage(welv_model::Id bar,
                                               std::array<welv_model::V4, 3> stations,
                                               double dsh) {
  bool any = false;
  for (auto& station : stations) {
    station[0] -= dsh;
    for (const double v : station) any = any || v != 0.0;
  }
  if (!any) return std::nullopt;
  return welv_model::Load{
      welv_model::ImposedStrainParabolic{bar, stations[0], stations[1], stations[2]}};
}

}  // namespace

double kernel_phi(const PhasingCtx& ctx, double t, double t_load) {
  if (const auto* k = std::get_if<CreepKernel::Kelvin>(&ctx.kernel.kind)) {
    if (!(t > t_load)) return 0.0;
    const std::vector<double> c = k->chain.coeffs_at(t_load);
    const std::size_t n = std::min(c.size(), k->chain.taus.size());
    double phi = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      phi += c[j] * (1.0 - std::exp(-(t - t_load) / k->chain.taus[j]));
    }
    return phi;
  }
  return ctx.concrete.creep_coefficient(t, t_load);
}

std::optional<welv_model::Load> creep_strain_load(const BarForces& bf,
                                                  const std::array<double, 3>& rig, double ratio,
                                                  double dphi, double dsh) {
  const double f = ratio * dphi;
  const auto station = [&](double xi) {
    welv_model::V4 s{};
    s[0] = (rig[0] != 0.0 ? f * bf.force_at(0, xi) / rig[0] : 0.0) - dsh;
    s[2] = rig[1] != 0.0 ? -f * bf.force_at(4, xi) / rig[1] : 0.0;
    s[3] = rig[2] != 0.0 ? f * bf.force_at(5, xi) / rig[2] : 0.0;
    return s;
  };
  const welv_model::V4 a = station(0.0);
  const welv_model::V4 m = station(0.5);
  const welv_model::V4 b = station(1.0);
  bool any = false;
  for (std::size_t k = 0; k < 4; ++k) any = any || a[k] != 0.0 || m[k] != 0.0 || b[k] != 0.0;
  if (!any) return std::nullopt;
  return welv_model::Load{welv_model::ImposedStrainParabolic{bf.bar, a, m, b}};
}

void hereditary_record_diffs(HereditaryState& h, const CaseResult& acc, double t) {
  const std::vector<BarForces>& bars = acc.bar_forces.all();
  bool recorded = false;
  for (std::size_t i = 0; i < std::min(bars.size(), h.prev.size()); ++i) {
    HistEntry e;
    bool changed = false;
    for (std::size_t j = 0; j < 12; ++j) {
      e.change[j] = bars[i].f_local[j] - h.prev[i][j];
      if (bars[i].f_local[j] != h.prev[i][j]) changed = true;  // a NaN differs too
    }
    if (!changed) continue;
    e.t_load = t;
    h.histories[i].push_back(e);
    h.prev[i] = bars[i].f_local;
    recorded = true;
  }
  if (!recorded) return;
  // A run records at ascending dates; any other order still keeps the list sorted and distinct.
  const auto at = std::lower_bound(h.dates.begin(), h.dates.end(), t);
  if (at == h.dates.end() || *at != t) h.dates.insert(at, t);
}

std::vector<std::array<double, 12>> advance_window(
    KelvinBank& bank, const welv_model::hereditary::KelvinChain& chain,
    const std::vector<std::vector<HistEntry>>& histories, double t_old, double t_new) {
  std::vector<std::array<double, 12>> out(bank.states.size());
  // One decay factor per unit for the whole window.
  std::vector<double> decay(chain.taus.size());
  for (std::size_t j = 0; j < decay.size(); ++j) {
    decay[j] = std::exp(-(t_new - t_old) / chain.taus[j]);
  }
  // Each bar reads and writes its own units only, so the result does not depend on the threads.
  welv_common::parallel_for_index(
      bank.states.size(),
      [&](std::size_t i) {
        const std::size_t units = bank.states[i].size();
        const std::vector<HistEntry>& hist = histories[i];
        for (std::size_t e = bank.cursor[i]; e < hist.size(); ++e) {
          const std::vector<double> c = chain.coeffs_at(hist[e].t_load);
          const double since = t_old - hist[e].t_load;
          for (std::size_t j = 0; j < std::min(c.size(), units); ++j) {
            // The share of the unit already crept between the entry's date and t_old.
            const double crept =
                since > 0.0 && j < chain.taus.size() ? 1.0 - std::exp(-since / chain.taus[j]) : 0.0;
            for (std::size_t k = 0; k < 12; ++k) {
              const double target = c[j] * hist[e].change[k];
              bank.targets[i][j][k] += target;
              bank.states[i][j][k] += crept * target;
            }
          }
        }
        bank.cursor[i] = hist.size();
        for (std::size_t j = 0; j < std::min(decay.size(), units); ++j) {
          const double d = decay[j];
          for (std::size_t k = 0; k < 12; ++k) {
            const double target = bank.targets[i][j][k];
            const double next = (bank.states[i][j][k] - target) * d + target;
            out[i][k] += next - bank.states[i][j][k];
            bank.states[i][j][k] = next;
          }
        }
      },
      kBankGrain);
  return out;
}

bool creeps(const PhasingCtx& ctx, const PhasingState& state, std::size_t pos) {
  const welv_model::Bar& bar = ctx.model.bars[pos];
  if (!state.active_bars.contains(bar.id)) return false;
  return !ctx.concrete.material || bar.material == *ctx.concrete.material;
}

std::vector<welv_model::Load> one_shot_creep_loads(const PhasingCtx& ctx,
                                                   const PhasingState& state, double t_old,
                                                   double t_new, double ratio, double dsh) {
  const std::vector<BarForces>& bars = state.acc.bar_forces.all();
  std::vector<std::optional<welv_model::Load>> slots(bars.size());
  welv_common::parallel_for_index(
      bars.size(),
      [&](std::size_t p) {
        if (!creeps(ctx, state, p)) return;
        const auto cast = state.bar_t0.find(ctx.model.bars[p].id);
        const double t_cast = cast != state.bar_t0.end() ? cast->second : ctx.t0;
        const double dphi = ctx.concrete.creep_coefficient(t_new, t_cast) -
                            ctx.concrete.creep_coefficient(t_old, t_cast);
        const std::array<double, 3> rig = effective_rig(ctx, state.section_overrides, p);
        slots[p] = creep_strain_load(bars[p], rig, ratio, dphi, dsh);
      },
      kOneShotGrain);
  return join(slots);
}

std::vector<welv_model::Load> hereditary_creep_loads(const PhasingCtx& ctx,
                                                     const PhasingState& state, double t_old,
                                                     double t_new, double ratio, double dsh) {
  const std::vector<BarForces>& bars = state.acc.bar_forces.all();
  const HereditaryState& h = *state.hereditary;
  // The bars' entries share their loading dates: one creep step per date.
  std::vector<double> steps(h.dates.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i] = kernel_phi_step(ctx, t_old, t_new, h.dates[i]);
  }
  const auto step_of = [&](double t_load) {
    const auto at = std::lower_bound(h.dates.begin(), h.dates.end(), t_load);
    if (at != h.dates.end() && *at == t_load) return steps[at - h.dates.begin()];
    return kernel_phi_step(ctx, t_old, t_new, t_load);
  };
  std::vector<std::optional<welv_model::Load>> slots(bars.size());
  welv_common::parallel_for_index(
      bars.size(),
      [&](std::size_t p) {
        if (!creeps(ctx, state, p)) return;
        const std::array<double, 3> rig = effective_rig(ctx, state.section_overrides, p);
        std::array<welv_model::V4, 3> sums{};
        BarForces record;
        record.bar = bars[p].bar;
        record.length = bars[p].length;
        for (const HistEntry& e : h.histories[p]) {
          const double dphi = step_of(e.t_load);
          if (dphi == 0.0) continue;  // a NaN goes on
          record.f_local = e.change;
          const auto load = creep_strain_load(record, rig, ratio, dphi, 0.0);
          if (!load) continue;
          const auto& s = std::get<welv_model::ImposedStrainParabolic>(*load);
          for (std::size_t k = 0; k < 4; ++k) {
            sums[0][k] += s.e0[k];
            sums[1][k] += s.emid[k];
            sums[2][k] += s.e1[k];
          }
        }
        slots[p] = less_shrinkage(bars[p].bar, sums, dsh);
      },
      kHereditaryGrain);
  return join(slots);
}

namespace {

// The creep loads, in bar order, of the end forces forces(p) of each bar that creeps, creeping
// by dphi, less the shrinkage dsh (worker pool, at least 64 bars per task). The record of a bar
// holds those end forces alone: its internal forces are theirs, without span loads.
template <class Forces>
std::vector<welv_model::Load> end_force_creep_loads(const PhasingCtx& ctx,
                                                    const PhasingState& state, Forces forces,
                                                    double ratio, double dphi, double dsh) {
  const std::vector<BarForces>& bars = state.acc.bar_forces.all();
  std::vector<std::optional<welv_model::Load>> slots(bars.size());
  welv_common::parallel_for_index(
      bars.size(),
      [&](std::size_t p) {
        if (!creeps(ctx, state, p)) return;
        BarForces record;
        record.bar = bars[p].bar;
        record.length = bars[p].length;
        record.f_local = forces(p);
        const std::array<double, 3> rig = effective_rig(ctx, state.section_overrides, p);
        std::array<welv_model::V4, 3> st{};
        if (const auto load = creep_strain_load(record, rig, ratio, dphi, 0.0)) {
          const auto& l = std::get<welv_model::ImposedStrainParabolic>(*load);
          st = {l.e0, l.emid, l.e1};
        }
        slots[p] = less_shrinkage(record.bar, st, dsh);
      },
      kOneShotGrain);
  return join(slots);
}

}  // namespace

std::vector<welv_model::Load> kelvin_creep_loads(
    const PhasingCtx& ctx, const PhasingState& state,
    const std::vector<std::array<double, 12>>& window, double ratio, double dsh) {
  return end_force_creep_loads(
      ctx, state, [&](std::size_t p) { return window[p]; }, ratio, 1.0, dsh);
}

std::vector<welv_model::Load> increment_creep_loads(const PhasingCtx& ctx,
                                                    const PhasingState& state,
                                                    const CaseResult& inc, double ratio,
                                                    double dphi) {
  const std::vector<BarForces>& bars = inc.bar_forces.all();
  return end_force_creep_loads(
      ctx, state, [&](std::size_t p) { return bars[p].f_local; }, ratio, dphi, 0.0);
}

std::vector<double> creep_sub_windows(double t_old, double t_new) {
  if (!(t_new > t_old)) return {t_new};
  // A window from an age of zero or less first reaches the age floor in one piece, then goes
  // on in log-spaced pieces like any other: the creep coefficient grows from that floor on as
  // it does from any later age, and one piece over it would be an explicit step.
  std::vector<double> ends;
  double from_age = t_old;
  std::size_t cap = kMaxSubWindows;
  if (!(t_old > 0.0)) {
    if (!(t_new > kCreepAgeFloor)) return {t_new};
    ends.push_back(kCreepAgeFloor);
    from_age = kCreepAgeFloor;
    --cap;
  }
  // The smallest count whose pieces each stay within a doubling (a ratio of exactly 2 is one).
  const double from = std::log2(from_age);
  const double doublings = std::log2(t_new) - from;
  const double count = std::ceil(doublings * (1.0 - 1e-12));
  const std::size_t m =
      static_cast<std::size_t>(std::clamp(count, 1.0, static_cast<double>(cap)));
  ends.reserve(ends.size() + m);
  for (std::size_t i = 1; i < m; ++i) {
    ends.push_back(
        std::exp2(from + doublings * static_cast<double>(i) / static_cast<double>(m)));
  }
  ends.push_back(t_new);
  return ends;
}

double window_loading_date(double t_old, double t_new) {
  return t_old > 0.0 ? std::sqrt(t_old * t_new) : 0.5 * (t_old + t_new);
}

}  // namespace welv_analysis::phasing
