// A cable-stayed erection as a staged run: the whole deck and its towers activated at once, then
// one ActivateCables event per stay, each solved as a coupled cable+frame increment about the
// accumulated state. Reports the time per coupled increment (the event's whole cost) and the
// numeric factorisations per increment.
//
// The deck is the one of bench_cable_static (cable_stayed_deck.hpp), its load case unused.
//
// Usage: bench_phasing_cables [stations] [cables]   (defaults 490 100: 4 940 deck nodes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/phasing/run.hpp"
#include "cable_stayed_deck.hpp"

namespace ph = welv_analysis::phasing;

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 490;
  const int cables = argc > 2 ? std::atoi(argv[2]) : 100;
  welv_model::Model m = bench::cable_stayed(stations, cables);
  m.load_cases.clear();
  welv_model::creep::TimeDependentConcrete law;
  law.fck = 30.0;
  auto run = ph::PhasageRun::new_with_cables(m, law, ph::CreepKernel{}, 28.0);
  if (!run) {
    std::fprintf(stderr, "run: %s\n", welv_analysis::to_string(run.error()).c_str());
    return 1;
  }
  ph::PhaseEvent::Activate all;
  for (const welv_model::Bar& b : m.bars) all.bars.push_back(b.id);
  for (const welv_model::Support& s : m.supports) all.supports.push_back(s.node);
  if (auto ok = run->apply({all}); !ok) {
    std::fprintf(stderr, "activate: %s\n", welv_analysis::to_string(ok.error()).c_str());
    return 1;
  }
  std::vector<double> seconds;
  for (const welv_model::CableElement& c : m.cable_elements) {
    const auto start = std::chrono::steady_clock::now();
    auto ok = run->apply({ph::PhaseEvent::ActivateCables{{c.id}}});
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      std::fprintf(stderr, "cable %lld: %s\n", static_cast<long long>(c.id),
                   welv_analysis::to_string(ok.error()).c_str());
      return 1;
    }
  }
  double total = 0.0;
  double worst = 0.0;
  for (double s : seconds) {
    total += s;
    worst = std::max(worst, s);
  }
  std::printf("nodes %zu, bars %zu, cable events %zu\n", m.nodes.size(), m.bars.size(),
              seconds.size());
  std::printf("coupled increment: mean %.4f s, max %.4f s, total %.2f s\n",
              total / static_cast<double>(seconds.size()), worst, total);
  const auto& cost = run->ctx.cost;
  std::printf("factorisations per coupled increment: %.2f (each increment one symbolic analysis)\n",
              static_cast<double>(cost.cable_factorisations) /
                  static_cast<double>(std::max<std::size_t>(cost.cable_increments, 1)));
  return 0;
}
