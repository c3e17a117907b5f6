// Staged runs over time: regime gates on states that the Python timeline cannot build yet, the
// second-order gate on imposed displacements, the Kelvin rate bank, and creep dates that give the
// same bits on one thread and on all.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/phasing/creep_loads.hpp"
#include "analysis/phasing/prestress.hpp"
#include "analysis/phasing/run.hpp"
#include "fixtures.hpp"
#include "model/loads.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis::phasing;
using welv_analysis::AnalysisError;
using welv_analysis::BarEnd;
using welv_analysis::CaseResult;
using welv_elements::BarForces;

// A run keeps a reference to its concrete law: the law lives as long as the test program.
const welv_model::creep::TimeDependentConcrete& concrete() {
  static const welv_model::creep::TimeDependentConcrete c = [] {
    welv_model::creep::TimeDependentConcrete law;
    law.fck = 30.0;
    return law;
  }();
  return c;
}

CreepKernel kelvin() {
  welv_model::hereditary::KelvinChain chain;
  chain.taus = {10.0, 1000.0};
  chain.ages = {1.0, 100.0};
  chain.coeffs = {{0.5, 1.5}, {0.3, 1.0}};
  return CreepKernel{CreepKernel::Kelvin{chain}};
}

std::string text_of(const std::expected<void, AnalysisError>& r) {
  return r ? std::string("ok") : welv_analysis::to_string(r.error());
}

bool starts_with(const std::string& s, const std::string& head) { return s.starts_with(head); }

PhaseEvent set_regime(AnalysisRegime r) { return {PhaseEvent::SetRegime{r}}; }

TEST(SetRegime, GatesInOrder) {
  Model m = plane_beam(2, 5.0, 3e10, 1e-3);
  m.supports = {fixed(1)};
  const auto law = concrete();
  const std::string guard = "phasage analysis-regime guard: ";
  LiveTendon loss_tendon;
  loss_tendon.bar = 1;
  loss_tendon.losses.ap = 1e-4;
  loss_tendon.losses.ep = 1.95e11;

  // Every blocker at once: the first in the order wins.
  const auto loaded = [&](CreepKernel k) {
    PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, std::move(k), 28.0));
    run.state.hinges[{1, BarEnd::Origin}] = HingeEntry{false, true, false};
    run.state.active_cables[1] = 10.0;
    run.state.live_tendons.push_back(loss_tendon);
    return run;
  };
  PhasageRun volterra = loaded(CreepKernel{CreepKernel::Volterra{}});
  EXPECT_TRUE(starts_with(text_of(volterra.apply(set_regime(AnalysisRegime::SecondOrder))),
                          guard + "SetRegime(second_order) on a volterra-kernel run"));
  PhasageRun chain = loaded(kelvin());
  EXPECT_TRUE(starts_with(text_of(chain.apply(set_regime(AnalysisRegime::Corotational))),
                          guard + "SetRegime(corotational) on a kelvin_chain-kernel run"));
  EXPECT_TRUE(starts_with(text_of(chain.apply(set_regime(AnalysisRegime::SecondOrder))),
                          guard + "SetRegime(second_order) with OPEN phase hinges"));
  chain.state.hinges.begin()->second.closed = true;  // a closed hinge does not block
  EXPECT_TRUE(starts_with(text_of(chain.apply(set_regime(AnalysisRegime::SecondOrder))),
                          guard + "SetRegime(second_order) with ACTIVE cable elements"));
  chain.state.active_cables.clear();
  EXPECT_TRUE(starts_with(text_of(chain.apply(set_regime(AnalysisRegime::SecondOrder))),
                          guard + "SetRegime(second_order) with live loss-tracked tendons"));
  EXPECT_EQ(chain.state.regime, AnalysisRegime::Linear);
  // A relaxation-only tendon takes deferred losses too; a constant-force one does not.
  chain.state.live_tendons[0].losses.ep = 0.0;
  chain.state.live_tendons[0].losses.relaxation = RelaxationClass::Class2LowRelaxation;
  EXPECT_FALSE(chain.apply(set_regime(AnalysisRegime::SecondOrder)));
  chain.state.live_tendons[0].losses.ap = 0.0;
  EXPECT_EQ(text_of(chain.apply(set_regime(AnalysisRegime::SecondOrder))), "ok");
  EXPECT_EQ(chain.state.regime, AnalysisRegime::SecondOrder);
  EXPECT_EQ(text_of(chain.apply(set_regime(AnalysisRegime::Linear))), "ok");
  EXPECT_TRUE(chain.state.regime_stamps.empty());

  // A Date with an active cable is refused even at the clock's own date.
  PhasageRun cables = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  cables.state.active_cables[1] = 10.0;
  EXPECT_TRUE(starts_with(text_of(cables.apply({PhaseEvent::Date{28.0}})),
                          "phasage cable event rejected: Date(28) with ACTIVE cable elements"));
}

TEST(SecondOrderIncrement, RefusesImposedSupportDisplacements) {
  Model m = plane_beam(2, 5.0, 3e10, 1e-3);
  m.supports = {blocked(1, {true, true, false, false, false, false}),
                blocked(3, {false, true, false, false, false, false})};
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), concrete(), CreepKernel{}, 28.0));
  ASSERT_TRUE(run.run(std::vector<PhaseEvent>{
      {PhaseEvent::Activate{{1, 2}, {1, 3}}}, set_regime(AnalysisRegime::SecondOrder)}));
  SupportDisp settle;
  settle.node = 3;
  settle.values[1] = -0.01;
  const auto r = run.apply({PhaseEvent::Charg{{settle}}});
  EXPECT_TRUE(starts_with(text_of(r),
                          "phasage SecondOrder stage increment [unsupported]: imposed support "
                          "displacements in the increment loads"));
  // An empty Charg solves nothing but still notes the regime.
  PhasageRun empty =
      must(PhasageRun::new_with_kernel(resolved(m), concrete(), CreepKernel{}, 28.0));
  ASSERT_TRUE(empty.run(std::vector<PhaseEvent>{set_regime(AnalysisRegime::SecondOrder),
                                                {PhaseEvent::Charg{}}}));
  EXPECT_TRUE(empty.state.ledgers.invalidated_by.has_value());
  EXPECT_TRUE(empty.state.regime_stamps.empty());
}

// The hereditary state of one bar with a bank, and that bar's end forces (origin N -100 and
// Mz 40), which a record at the date `t` writes into its history.
struct OneBar {
  HereditaryState h;
  CaseResult acc;
  OneBar(const welv_model::hereditary::KelvinChain& chain, double t)
      : h(HereditaryState::make(1, true, chain.taus.size())) {
    BarForces bf;
    bf.f_local[0] = -100.0;
    bf.f_local[5] = 40.0;
    acc.bar_forces = std::vector<BarForces>{bf};
    hereditary_record_diffs(h, acc, t);
  }
};

TEST(KelvinBank, FirstAdvanceOfAnEntryAtTheWindowStartIsTheSeriesCreep) {
  const CreepKernel k = kelvin();
  const auto& chain = std::get<CreepKernel::Kelvin>(k.kind).chain;
  OneBar bar(chain, 30.0);
  HereditaryState& h = bar.h;
  hereditary_record_diffs(h, bar.acc, 35.0);  // nothing changed: nothing recorded
  ASSERT_EQ(h.histories[0].size(), 1u);
  const auto out = advance_window(*h.bank, chain, h.histories, 30.0, 130.0);
  const double phi = chain.phi(130.0, 30.0);
  EXPECT_NEAR(out[0][0], -100.0 * phi, 1e-12);
  EXPECT_NEAR(out[0][5], 40.0 * phi, 1e-12);
  EXPECT_EQ(h.bank->cursor[0], 1u);
  // The next window relaxes on toward the same targets: the two windows sum to phi(t2).
  const auto next = advance_window(*h.bank, chain, h.histories, 130.0, 400.0);
  EXPECT_NEAR(out[0][0] + next[0][0], -100.0 * chain.phi(400.0, 30.0), 1e-11);
}

// A change dated inside an earlier window (a hereditary window's own change, dated at its
// loading date) folds in already crept from its date: each window then gives the series' step
// since that date, and the windows add up to the series from it.
TEST(KelvinBank, AnEntryDatedBeforeTheWindowCreepsOnFromItsDate) {
  const CreepKernel k = kelvin();
  const auto& chain = std::get<CreepKernel::Kelvin>(k.kind).chain;
  OneBar bar(chain, 30.0);
  double sum = 0.0;
  for (const auto& [from, to] : {std::pair{45.0, 60.0}, {60.0, 400.0}}) {
    const auto out = advance_window(*bar.h.bank, chain, bar.h.histories, from, to);
    EXPECT_NEAR(out[0][5], 40.0 * (chain.phi(to, 30.0) - chain.phi(from, 30.0)), 1e-12) << to;
    sum += out[0][5];
  }
  EXPECT_NEAR(sum, 40.0 * (chain.phi(400.0, 30.0) - chain.phi(45.0, 30.0)), 1e-12);
}

// The chain a C++ caller fits is the one Model.solve_phasage fits for kernel="kelvin_chain": a
// staged cantilever under a tip load (statically determinate, so creep scales its deflection
// alone) loaded on day 28 and crept to day 10000 deflects by the ratio that the Python run of
// the same law gives, 2.6172553644, within the fit's accuracy, as under the law itself.
TEST(KelvinFit, AStagedRunFromCxxCreepsAsThePythonRun) {
  Model m = plane_beam(1, 10.0, 2.1e11, 1e-4);
  m.supports = {fixed(1)};
  const std::vector<PhaseEvent> events = {
      {PhaseEvent::Activate{{1}, {1}}},
      {PhaseEvent::Charg{std::vector<Load>{NodalForce{2, 0.0, -1000.0}}}},
      {PhaseEvent::Etat{"elastic"}},
      {PhaseEvent::Date{10000.0}}};
  const auto ratio = [&](CreepKernel kernel) {
    PhasageRun run =
        must(PhasageRun::new_with_kernel(resolved(m), concrete(), std::move(kernel), 28.0));
    const auto done = run.run(events);
    EXPECT_TRUE(done) << text_of(done);
    return run.state.acc.u_full.values()[7] / run.state.etats.at(0).second.u_full.values()[7];
  };
  const double fitted = ratio(
      CreepKernel{CreepKernel::Kelvin{must(welv_model::hereditary::fit_kelvin_chain(concrete()))}});
  EXPECT_TRUE(close(fitted, 2.6172553644, 1e-5)) << fitted;
  EXPECT_TRUE(close(fitted, ratio(CreepKernel{CreepKernel::Volterra{}}), 1e-5)) << fitted;
}

// A hereditary Date window is advanced in log-spaced sub-windows, each within a doubling of the
// age; an empty one and one within a doubling stay whole, a very long one is cut in at most
// kMaxSubWindows, and one from an age of zero or less reaches kCreepAgeFloor in one piece first
// (it is that piece alone when it ends there or before), then goes on as from that age.
TEST(CreepSubWindows, EachWithinADoublingOfTheAge) {
  struct Case {
    double from, to;
    std::size_t count;
  };
  for (const Case& c : {Case{28.0, 56.0, 1}, Case{28.0, 56.5, 2}, Case{16.8, 10000.0, 10},
                        Case{0.0, 100.0, 9}, Case{-5.0, 100.0, 9}, Case{0.0, 1.0, 2},
                        Case{-1.0, 0.5, 1}, Case{0.0, 0.3, 1}, Case{40.0, 40.0, 1},
                        Case{0.0, 1e300, kMaxSubWindows}, Case{1e-300, 1e300, kMaxSubWindows}}) {
    const std::vector<double> ends = creep_sub_windows(c.from, c.to);
    ASSERT_EQ(ends.size(), c.count) << c.from << " " << c.to;
    EXPECT_EQ(ends.back(), c.to);
    // The log-spaced pieces start at the floor when the window starts at zero or less.
    const bool floored = !(c.from > 0.0) && c.count > 1;
    if (floored) {
      EXPECT_EQ(ends.front(), kCreepAgeFloor);
    }
    const std::size_t spaced = floored ? c.count - 1 : c.count;
    double at = floored ? kCreepAgeFloor : c.from;
    for (std::size_t i = floored ? 1 : 0; i < ends.size(); ++i) {
      EXPECT_GE(ends[i], at);
      if (spaced > 1 && c.count < kMaxSubWindows) {
        EXPECT_LE(ends[i] / at, 2.0 * (1.0 + 1e-12));
        EXPECT_NEAR(std::log(ends[i] / at),
                    std::log(c.to / (floored ? kCreepAgeFloor : c.from)) / spaced, 1e-12);
      }
      at = ends[i];
    }
  }
  EXPECT_EQ(window_loading_date(25.0, 100.0), 50.0);
  EXPECT_EQ(window_loading_date(0.0, 0.5), 0.25);
}

// The creep loads of a Date to t_new walked entry by entry, as the Volterra kernel walks them:
// every recorded change of a bar's end forces creeps by phi(t_new) - phi(t_old) of the chain.
std::vector<Load> walked_kelvin_loads(const PhasageRun& run, PhasingState s, double t_new) {
  const auto& chain = std::get<CreepKernel::Kelvin>(run.ctx.kernel.kind).chain;
  hereditary_record_diffs(*s.hereditary, s.acc, s.date);
  const double r = run.ctx.concrete.creep_strain_ratio();
  const double dsh = run.ctx.concrete.shrinkage(t_new) - s.shr_prev;
  std::vector<Load> out;
  const std::vector<BarForces>& bars = s.acc.bar_forces.all();
  for (std::size_t p = 0; p < bars.size(); ++p) {
    if (!creeps(run.ctx, s, p)) continue;
    const std::array<double, 3> rig = effective_rig(run.ctx, s.section_overrides, p);
    std::array<welv_model::V4, 3> sums{};
    BarForces record;
    record.bar = bars[p].bar;
    record.length = bars[p].length;
    for (const HistEntry& e : s.hereditary->histories[p]) {
      record.f_local = e.change;
      const double dphi = chain.phi(t_new, e.t_load) - chain.phi(s.date, e.t_load);
      const auto load = creep_strain_load(record, rig, r, dphi, 0.0);
      if (!load) continue;
      const auto& l = std::get<ImposedStrainParabolic>(*load);
      for (std::size_t k = 0; k < 4; ++k) {
        sums[0][k] += l.e0[k];
        sums[1][k] += l.emid[k];
        sums[2][k] += l.e1[k];
      }
    }
    for (auto& station : sums) station[0] -= dsh;
    out.emplace_back(ImposedStrainParabolic{bars[p].bar, sums[0], sums[1], sums[2]});
  }
  return out;
}

// The Kelvin chain's Dates take each window's creep from the rate bank, at a cost that does not
// grow with the histories: on a beam whose forces move by stages and by creep, every Date's
// loads are the walked creep of the whole history, to rounding.
TEST(KelvinBank, DateLoadsAreTheWalkedCreepOfTheWholeHistory) {
  Model m = plane_beam(4, 5.0, 3e10, 1e-3);
  m.supports = {fixed(1), blocked(5, {false, true, false, false, false, false})};
  const std::vector<Load> weight = {BarUniform{LoadFrame::Global, 2, 0, -1e4, 0},
                                    BarUniform{LoadFrame::Global, 4, 0, -2e4, 0}};
  const std::vector<PhaseEvent> events = {
      {PhaseEvent::Activate{{1, 2, 3, 4}, {1}}}, {PhaseEvent::Charg{weight}},
      {PhaseEvent::Date{60.0}},                  {PhaseEvent::Activate{{}, {5}}},
      {PhaseEvent::Date{100.0}},                 {PhaseEvent::Charg{weight}},
      {PhaseEvent::Date{300.0}},                 {PhaseEvent::Date{1000.0}},
      {PhaseEvent::Date{10000.0}}};
  const auto law = concrete();  // the run keeps a reference to it
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, kelvin(), 28.0));
  const auto& chain = std::get<CreepKernel::Kelvin>(run.ctx.kernel.kind).chain;
  const double r = run.ctx.concrete.creep_strain_ratio();
  int dates = 0;
  for (const PhaseEvent& e : events) {
    if (const auto* date = std::get_if<PhaseEvent::Date>(&e.kind)) {
      const std::vector<Load> expected = walked_kelvin_loads(run, run.state, date->t);
      PhasingState s = run.state;
      hereditary_record_diffs(*s.hereditary, s.acc, s.date);
      const auto window = advance_window(*s.hereditary->bank, chain, s.hereditary->histories,
                                         s.date, date->t);
      const double dsh = run.ctx.concrete.shrinkage(date->t) - s.shr_prev;
      const std::vector<Load> got = kelvin_creep_loads(run.ctx, s, window, r, dsh);
      ASSERT_EQ(got.size(), expected.size());
      double scale = 0.0;
      double worst = 0.0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& a = std::get<ImposedStrainParabolic>(got[i]);
        const auto& b = std::get<ImposedStrainParabolic>(expected[i]);
        ASSERT_EQ(a.bar, b.bar);
        for (const auto& [x, y] : {std::pair{a.e0, b.e0}, {a.emid, b.emid}, {a.e1, b.e1}}) {
          for (std::size_t k = 0; k < 4; ++k) {
            scale = std::max(scale, std::fabs(y[k]));
            worst = std::max(worst, std::fabs(x[k] - y[k]));
          }
        }
      }
      EXPECT_GT(scale, 0.0);
      EXPECT_LE(worst, 1e-13 * scale) << date->t;
      ++dates;
    }
    const auto applied = run.apply(e);
    ASSERT_TRUE(applied) << event_name(e) << ": " << text_of(applied);
  }
  EXPECT_EQ(dates, 5);
}

// A grid of bars loaded, crept by one-shot, Volterra and Kelvin-chain dates: the creep loads and
// the final state have the same bits on one thread and on all.
TEST(CreepDates, SameBitsOnOneThreadAndOnAll) {
  constexpr int kBars = 600;
  Model m = plane_beam(kBars, 1.0, 3e10, 1e-3);
  m.supports = {fixed(1)};
  std::vector<Id> bars;
  for (int i = 1; i <= kBars; ++i) bars.push_back(i);
  std::vector<Load> loads;
  for (int i = 1; i <= kBars; ++i) loads.push_back(BarUniform{LoadFrame::Global, i, 0, -1.0, 0});
  const std::vector<PhaseEvent> events = {
      {PhaseEvent::Activate{bars, {1}}}, {PhaseEvent::Charg{loads}}, {PhaseEvent::Date{100.0}},
      {PhaseEvent::Charg{loads}},        {PhaseEvent::Date{1000.0}}};
  const auto law = concrete();
  for (CreepKernel kernel : {CreepKernel{}, CreepKernel{CreepKernel::Volterra{}}, kelvin()}) {
    const auto solve = [&](int threads) {
      CaseResult out;
      std::vector<Load> creep;
      tbb::task_arena(threads).execute([&] {
        PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, kernel, 28.0));
        EXPECT_TRUE(run.run(events));
        creep = one_shot_creep_loads(run.ctx, run.state, 1000.0, 5000.0,
                                     law.creep_strain_ratio(), 1e-5);
        out = run.state.acc;
      });
      return std::pair(out, creep);
    };
    const auto [one, creep_one] = solve(1);
    const auto [all, creep_all] = solve(tbb::info::default_concurrency());
    ASSERT_EQ(creep_one.size(), static_cast<std::size_t>(kBars));
    ASSERT_EQ(creep_one.size(), creep_all.size());
    for (std::size_t i = 0; i < creep_one.size(); ++i) {
      const auto& a = std::get<ImposedStrainParabolic>(creep_one[i]);
      const auto& b = std::get<ImposedStrainParabolic>(creep_all[i]);
      ASSERT_EQ(a.bar, b.bar);
      ASSERT_EQ(std::memcmp(&a.e0, &b.e0, sizeof(double) * 12), 0) << i;
    }
    const auto u1 = one.u_full.values();
    const auto u2 = all.u_full.values();
    ASSERT_EQ(u1.size(), u2.size());
    EXPECT_EQ(std::memcmp(u1.data(), u2.data(), sizeof(double) * u1.size()), 0);
    const auto& b1 = one.bar_forces.all();
    const auto& b2 = all.bar_forces.all();
    for (std::size_t i = 0; i < b1.size(); ++i) {
      ASSERT_EQ(std::memcmp(b1[i].f_local.data(), b2[i].f_local.data(), sizeof(double) * 12), 0)
          << i;
    }
  }
}

}  // namespace

namespace {

TEST(RegimeGate, RefusesTheSuperpositionKindsUnderSecondOrderByName) {
  Model m = plane_beam(2, 5.0, 3e10, 1e-3);
  m.supports = {fixed(1)};
  const std::vector<PhaseEvent> refused = {
      {PhaseEvent::Deactivate{}},    {PhaseEvent::Prestress{}},
      {PhaseEvent::PrestressLosses{}}, {PhaseEvent::Grout{{1}}},
      {PhaseEvent::Date{40.0}},      {PhaseEvent::Jack{}},
      {PhaseEvent::JackToZero{{JackToZeroForm::Displacement{2}}}},
      {PhaseEvent::ReplaceSupport{}}, {PhaseEvent::PlaceHinge{}},
      {PhaseEvent::CloseHinge{}},    {PhaseEvent::ReplaceHinge{}},
      {PhaseEvent::ActivateCables{}}, {PhaseEvent::TensionCables{}},
      {PhaseEvent::CableThermal{}},
  };
  for (const PhaseEvent& e : refused) {
    PhasageRun run =
        must(PhasageRun::new_with_kernel(resolved(m), concrete(), CreepKernel{}, 28.0));
    ASSERT_TRUE(run.apply(set_regime(AnalysisRegime::SecondOrder)));
    EXPECT_TRUE(starts_with(text_of(run.apply(e)),
                            fmt::format("phasage analysis-regime guard: event {} under the "
                                        "second_order regime",
                                        event_name(e))))
        << event_name(e);
  }
}

}  // namespace
