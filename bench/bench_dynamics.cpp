// Modal analysis and modal frequencies of generated bridge decks: wall time and peak memory.
//
// The decks are the shared grillage (grillage_deck.hpp) with four girders, sized for about 1 000,
// 2 000 and 4 000 free DOFs; the dense work grows as n^3. The last deck has about 100 000 free
// DOFs: the memory guard must refuse it at once, before any dense matrix exists. Each
// configuration runs in its own process so that its peak resident memory is its own.
//
//   bench_dynamics            every configuration, one child process each
//   bench_dynamics G S        one deck of G girders and S stations
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "grillage_deck.hpp"
#include "model_size.hpp"

#include "analysis/dynamics/modal.hpp"
#include "assembly/dof_map.hpp"
#include "model/validated.hpp"

namespace {

namespace dyn = welv_analysis::dynamics;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(int girders, int stations) {
  const bench::Deck deck{girders, stations};
  welv_model::Model m = bench::grillage(deck);
  std::size_t n_free = 0;
  {
    const auto vm = welv_model::validate(m);
    n_free = welv_assembly::DofMap::build(*vm)->n_free;
  }
  std::string freq_text = "ok";
  const double t_freq = seconds([&] {
    const auto f = dyn::modal_frequencies(m);
    if (!f) freq_text = welv_analysis::to_string(f.error());
  });
  const double peak_freq = peak_mb();
  std::string modal_text = "ok";
  const double t_modal = seconds([&] {
    const auto r = dyn::modal_analysis(m, {});
    if (!r) modal_text = welv_analysis::to_string(r.error());
  });
  const bench::ModelSize size = bench::size_of(m);
  std::printf("%7zu %7zu %7zu | %9.3f %9.3f | %9.1f %9.1f | %s%s%s\n", size.nodes,
              size.bars, n_free, t_freq, t_modal, peak_freq, peak_mb(), freq_text.c_str(),
              freq_text == modal_text ? "" : " / ", freq_text == modal_text ? ""
                                                                           : modal_text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "  nodes    bars  n_free |  freq (s) modal (s) | freq peak modal peak (MB) | result\n");
  std::fflush(stdout);
  if (argc == 3) {
    run(std::atoi(argv[1]), std::atoi(argv[2]));
    return 0;
  }
  // (girders, stations): about 1 000, 2 000, 4 000 and 100 000 free DOFs.
  const std::vector<std::pair<int, int>> configs{{4, 42}, {4, 84}, {4, 168}, {10, 1680}};
  for (const auto& [g, s] : configs) {
    const pid_t pid = fork();
    if (pid == 0) {
      run(g, s);
      std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
