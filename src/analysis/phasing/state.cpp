/*
 * Builds the starting state of a staged run, adds bars and supports to it, and supplies the
 * arithmetic that sums and scales results. `make` gives the running total and the three ledgers
 * one zero layout and picks the creep storage from the kernel; `activate` relies on that layout,
 * using a bar's model position to reset its entries. `active_structure` gathers the active sets,
 * overrides and hinges into the view a solve reads. `accumulate` and `scale_case` keep no state,
 * so a solved increment can be scaled first and then added to the total and to a ledger.
 */
#include "analysis/phasing/state.hpp"

#include "model/bar.hpp"
#include "model/support.hpp"

#include <algorithm>

namespace welv_analysis::phasing {

PhasingState::PhasingState() = default;
PhasingState::~PhasingState() = default;
PhasingState::PhasingState(const PhasingState&) = default;
PhasingState::PhasingState(PhasingState&&) noexcept = default;
PhasingState& PhasingState::operator=(const PhasingState&) = default;
PhasingState& PhasingState::operator=(PhasingState&&) noexcept = default;

HereditaryState HereditaryState::make(std::size_t bars, bool with_bank, std::size_t units) {
  HereditaryState h;
  h.histories.resize(bars);
  h.prev.assign(bars, std::array<double, 12>{});
  if (with_bank) {
    KelvinBank bank;
    bank.states.assign(bars, std::vector<std::array<double, 12>>(units));
    bank.targets.assign(bars, std::vector<std::array<double, 12>>(units));
    bank.cursor.assign(bars, 0);
    h.bank = std::move(bank);
  }
  return h;
}

PhasingState PhasingState::make(const PhasingCtx& ctx) {
  PhasingState s;
  s.acc = ctx.zero_increment();
  s.ledgers.s_g = s.acc;
  s.ledgers.s_po = s.acc;
  s.ledgers.s_dp = s.acc;
  const std::size_t bars = ctx.model.bars.size();
  // Volterra needs the force histories alone, Kelvin also a bank with one unit per retardation
  // time. With another kernel `hereditary` stays empty, which is what `activate` tests before it
  // resets any history.
  if (std::holds_alternative<CreepKernel::Volterra>(ctx.kernel.kind)) {
    s.hereditary = HereditaryState::make(bars, false, 0);
  } else if (const auto* k = std::get_if<CreepKernel::Kelvin>(&ctx.kernel.kind)) {
    s.hereditary = HereditaryState::make(bars, true, k->chain.taus.size());
  }
  s.date = ctx.t0;
  s.shr_prev = ctx.concrete.shrinkage(ctx.t0);
  return s;
}

namespace {

void zero_bar(CaseResult& c, std::size_t k) {
  std::vector<BarForces>& bars = c.bar_forces.mutate();
  if (k >= bars.size()) return;
  bars[k].f_local.fill(0.0);
  bars[k].d_local.fill(0.0);
}

}  // namespace

void PhasingState::activate(const PhasingCtx& ctx, std::span<const Id> bars,
                            std::span<const Id> supports) {
  for (const Id bar : bars) {
    // The insert below makes this test catch a repeated id within `bars` too, so the second
    // occurrence resets nothing.
    if (active_bars.contains(bar)) continue;
    active_bars.insert(bar);
    // Set before the position lookup, so an id without a model bar still becomes active and gets a
    // cast date; it has no end values to clear.
    bar_t0[bar] = date;
    const auto pos = ctx.bar_pos.find(bar);
    if (pos == ctx.bar_pos.end()) continue;
    const std::size_t k = pos->second;
    for (CaseResult* c : {&acc, &ledgers.s_g, &ledgers.s_po, &ledgers.s_dp}) zero_bar(*c, k);
    if (hereditary) {
      if (k < hereditary->histories.size()) hereditary->histories[k].clear();
      if (k < hereditary->prev.size()) hereditary->prev[k].fill(0.0);
      if (hereditary->bank) {
        KelvinBank& bank = *hereditary->bank;
        for (auto& unit : bank.states[k]) unit.fill(0.0);
        for (auto& unit : bank.targets[k]) unit.fill(0.0);
        // The cursor returns to 0 together with the emptied history.
        bank.cursor[k] = 0;
      }
    }
  }
  for (const Id node : supports) active_supports.insert(node);
}

std::vector<HingeRecord> PhasingState::hinge_ledger() const {
  std::vector<HingeRecord> out;
  out.reserve(hinges.size());
  // Closed hinges are exported too, with their flag, and the map's key order gives the ledger
  // order.
  for (const auto& [key, h] : hinges) {
    out.push_back(HingeRecord{key.first, key.second, h.ry, h.rz, h.closed});
  }
  return out;
}

ActiveStructure PhasingState::active_structure() const {
  return ActiveStructure{active_bars,     active_supports,   support_overrides,
                         hinge_ledger(),  section_overrides, active_cables};
}

void accumulate(CaseResult& acc, const CaseResult& increment, double factor) {
  // factor * v is v exactly for the factor 1 of a plain sum.
  {
    const std::span<const double> inc = increment.u_full.values();
    std::vector<double>& u = acc.u_full.mutate();
    // Stopping at the shorter length leaves the tail of `acc` as it was. With factor -0.5, an
    // entry of 3.0 and an increment of 2.0 give 2.0.
    for (std::size_t i = 0; i < std::min(u.size(), inc.size()); ++i) u[i] += factor * inc[i];
  }
  {
    const std::vector<double>& inc = increment.reactions.all();
    std::vector<double>& r = acc.reactions.mutate();
    for (std::size_t i = 0; i < std::min(r.size(), inc.size()); ++i) r[i] += factor * inc[i];
  }
  const std::vector<BarForces>& inc = increment.bar_forces.all();
  std::vector<BarForces>& bars = acc.bar_forces.mutate();
  for (std::size_t k = 0; k < std::min(bars.size(), inc.size()); ++k) {
    for (std::size_t j = 0; j < 12; ++j) {
      bars[k].f_local[j] += factor * inc[k].f_local[j];
      bars[k].d_local[j] += factor * inc[k].d_local[j];
    }
  }
}

void scale_case(CaseResult& c, double factor) {
  for (double& v : c.u_full.mutate()) v *= factor;
  for (double& v : c.reactions.mutate()) v *= factor;
  for (BarForces& b : c.bar_forces.mutate()) {
    for (double& v : b.f_local) v *= factor;
    for (double& v : b.d_local) v *= factor;
  }
}

}  // namespace welv_analysis::phasing
