// A cable-stayed erection as a staged run: the whole deck and its towers activated at once, then
// one ActivateCables event per stay, each solved as a coupled cable+frame increment about the
// accumulated state.
//
// Reported: the time per coupled increment (the event's whole cost), the numeric factorisations
// per increment, the symbolic analyses of the run (target: one, the frame never changing), and
// the split of the increments' time between the cable evaluations (forces and tangents of the
// cable elements; target: under a tenth of the refactorisation time), the refactorisations, the
// rest of the Newton loop and the set-up. Wall and CPU time and the load average are printed so
// that a figure taken on a busy machine says so.
//
// The deck is the one of bench_cable_static (cable_stayed_deck.hpp), its load case unused.
//
// Usage: bench_phasing_cables [stations] [cables]   (defaults 490 100: 4 940 deck nodes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/phasing/run.hpp"
#include "cable_stayed_deck.hpp"
#include "machine.hpp"
#include "model/loads.hpp"
#include "model/support.hpp"
#include "model_size.hpp"
#include "model/bar.hpp"
#include "solver/symbolic.hpp"

namespace ph = welv_analysis::phasing;

namespace {


double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 490;
  const int cables = argc > 2 ? std::atoi(argv[2]) : 100;
  welv_model::Model m = bench::cable_stayed(stations, cables);
  m.load_cases.clear();
  welv_model::creep::TimeDependentConcrete law;
  law.fck = 30.0;
  std::printf("load average before: %s\n", bench::load_average().c_str());
  const auto validated = welv_analysis::validate_model(m);
  if (!validated) {
    std::fprintf(stderr, "run: %s\n", welv_analysis::to_string(validated.error()).c_str());
    return 1;
  }
  auto run = ph::PhasageRun::new_with_cables(*validated, law, ph::CreepKernel{}, 28.0);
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
  const std::uint64_t analyses_before = welv_solver::symbolic_analyses_made();
  const double cpu_start = cpu_seconds();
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
  const double cpu = cpu_seconds() - cpu_start;
  const std::uint64_t analyses = welv_solver::symbolic_analyses_made() - analyses_before;
  double total = 0.0;
  double worst = 0.0;
  for (double s : seconds) {
    total += s;
    worst = std::max(worst, s);
  }
  const auto& cost = run->ctx.cost;
  const auto& c = cost.cable;
  const double increments = static_cast<double>(std::max<std::size_t>(cost.cable_increments, 1));
  const bench::ModelSize size = bench::size_of(m);
  std::printf("nodes %zu, bars %zu, cable events %zu, coupled increments %zu\n", size.nodes,
              size.bars, seconds.size(), cost.cable_increments);
  std::printf("cable events: wall %.2f s, CPU %.2f s (whole process)\n", total, cpu);
  std::printf("coupled increment (whole event): mean %.4f s, max %.4f s\n",
              total / static_cast<double>(seconds.size()), worst);
  std::printf("factorisations per coupled increment: %.2f\n",
              static_cast<double>(c.iterations) / increments);
  std::printf("symbolic analyses in the cable events: %llu (coupled increments: %llu)\n",
              static_cast<unsigned long long>(analyses),
              static_cast<unsigned long long>(c.analyses));
  const double newton = c.eval_seconds + c.tangent_seconds + c.analysis_seconds +
                        c.factor_seconds + c.solve_seconds;
  std::printf("per coupled increment (ms):\n");
  const auto line = [&](const char* what, double s) {
    std::printf("  %-46s %8.2f\n", what, 1e3 * s / increments);
  };
  line("cable evaluations (forces and tangents)", c.eval_seconds);
  line("tangent writing (frame values, cable blocks)", c.tangent_seconds);
  line("symbolic analysis", c.analysis_seconds);
  line("numeric refactorisation", c.factor_seconds);
  line("triangular solves", c.solve_seconds);
  line("set-up, residuals and recovery", cost.cable_seconds - newton);
  line("coupled solve in all", cost.cable_seconds);
  line("event outside the coupled solve", total - cost.cable_seconds);
  std::printf("cable evaluations / refactorisation time: %.3f (target < 0.1)\n",
              c.factor_seconds > 0.0 ? c.eval_seconds / c.factor_seconds : 0.0);
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
