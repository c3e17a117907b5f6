// Modal frequencies, modal analysis and linear buckling of generated bridge decks: wall time and
// peak memory, beside the limit: the same (K, M) pencil solved by the engine's LAPACK alone
// (dsygvd, eigenvalues only and with vectors, in one call), in the same run.
//
// The decks are the shared grillage (grillage_deck.hpp) with four girders, sized for about 1 000,
// 2 000 and 4 000 free DOFs, with one load case pushing the free ends of the girders along X
// (axial force for the buckling pencil); the dense work grows as n^3. The last deck has about
// 100 000 free DOFs: the memory guard must refuse it at once, before any dense matrix exists.
// Each configuration runs in its own process so that its peak resident memory is its own.
//
// The engine and the limit both run on the engine's BLAS at one thread per call.
//
//   bench_dynamics            every configuration, one child process each
//   bench_dynamics G S        one deck of G girders and S stations
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "grillage_deck.hpp"
#include "model/model_error.hpp"
#include "model_size.hpp"

#include "machine.hpp"

#include "analysis/base/analysis_error.hpp"
#include "analysis/dynamics/modal.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/mass.hpp"
#include "assembly/structure.hpp"
#include "model/loads.hpp"
#include "model/validated.hpp"

#include "solver/blas_use.hpp"

using Dsygvd = void (*)(const int* itype, const char* jobz, const char* uplo, const int* n,
                        double* a, const int* lda, double* b, const int* ldb, double* w,
                        double* work, const int* lwork, int* iwork, const int* liwork, int* info,
                        std::size_t, std::size_t);

namespace {

namespace dyn = welv_analysis::dynamics;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The deck with its girders' free ends pushed along X.
welv_model::Model loaded_deck(int girders, int stations) {
  const bench::Deck deck{girders, stations};
  welv_model::Model m = bench::grillage(deck);
  welv_model::LoadCase lc;
  lc.id = 1;
  for (int g = 0; g < girders; ++g) {
    welv_model::NodalForce f;
    f.node = bench::node_id(deck, g, stations - 1);
    f.fx = -1e6;
    lc.loads.emplace_back(f);
  }
  m.load_cases.push_back(std::move(lc));
  return m;
}

// Seconds of dsygvd on the model's dense (K, M), with vectors (jobz "V") or without ("N");
// negative when the pencil cannot be formed or LAPACK refuses it.
double lapack_limit(const welv_model::Model& m, const char* jobz) {
  const auto vm = welv_model::validate(m);
  if (!vm) return -1.0;
  const auto s = welv_assembly::build_structure(*vm);
  if (!s) return -1.0;
  auto k = welv_assembly::to_dense(*welv_assembly::linear_stiffness(*s));
  auto mass = welv_assembly::to_dense(*welv_assembly::assemble_mass(s->bars, s->dofs, s->rotations));
  if (!k || !mass) return -1.0;
  const int n = static_cast<int>(k->rows());
  const int one = 1;
  int info = 0;
  std::vector<double> w(static_cast<std::size_t>(n));
  const welv_solver::BlasUse blas;
  const auto dsygvd = reinterpret_cast<Dsygvd>(welv_solver::blas_symbol("dsygvd_"));
  if (dsygvd == nullptr) return -1.0;
  return bench::seconds([&] {
    int lwork = -1;
    int liwork = -1;
    double work_size = 0.0;
    int iwork_size = 0;
    dsygvd(&one, jobz, "L", &n, k->data(), &n, mass->data(), &n, w.data(), &work_size, &lwork,
           &iwork_size, &liwork, &info, 1, 1);
    lwork = static_cast<int>(work_size);
    liwork = iwork_size;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    dsygvd(&one, jobz, "L", &n, k->data(), &n, mass->data(), &n, w.data(), work.data(), &lwork,
           iwork.data(), &liwork, &info, 1, 1);
  }) * (info == 0 ? 1.0 : -1.0);
}

void run(int girders, int stations) {
  const welv_model::Model m = loaded_deck(girders, stations);
  const auto vm = welv_model::validate(m);
  if (!vm) {
    std::fprintf(stderr, "bench_dynamics: the generated deck fails validation\n");
    std::exit(1);
  }
  const std::size_t n_free = welv_assembly::DofMap::build(*vm)->n_free;
  std::string freq_text = "ok";
  const double t_freq = bench::seconds([&] {
    const auto f = dyn::modal_frequencies(*vm);
    if (!f) freq_text = welv_analysis::to_string(f.error());
  });
  const double peak_freq = peak_mb();
  std::string modal_text = "ok";
  const double t_modal = bench::seconds([&] {
    const auto r = dyn::modal_analysis(*vm, {});
    if (!r) modal_text = welv_analysis::to_string(r.error());
  });
  const double peak_modal = peak_mb();
  std::string buckling_text = "ok";
  const double t_buckling = bench::seconds([&] {
    const auto b = dyn::buckling_loads(*vm, 0);
    if (!b) buckling_text = welv_analysis::to_string(b.error());
  });
  const bool solved = freq_text == "ok" && modal_text == "ok" && buckling_text == "ok";
  const double limit_values = solved ? lapack_limit(m, "N") : 0.0;
  const double limit_pairs = solved ? lapack_limit(m, "V") : 0.0;
  const bench::ModelSize size = bench::size_of(m);
  std::printf("%7zu %7zu %7zu | %8.3f %8.3f %8.3f | %8.3f %8.3f | %5.2f %5.2f | %8.1f %8.1f |",
              size.nodes, size.bars, n_free, t_freq, t_modal, t_buckling, limit_values,
              limit_pairs, limit_values > 0.0 ? t_freq / limit_values : 0.0,
              limit_pairs > 0.0 ? t_modal / limit_pairs : 0.0, peak_freq, peak_modal);
  if (solved) {
    std::printf(" ok\n");
  } else {
    std::printf(" %s / %s / %s\n", freq_text.c_str(), modal_text.c_str(), buckling_text.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::print_load("start");
  std::printf(
      "                        |   engine (s)                 | LAPACK limit (s)  | ratio       "
      "| peak (MB)         |\n"
      "  nodes    bars  n_free |     freq    modal buckling |   values    pairs | freq modal "
      "|     freq    modal | result\n");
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
  bench::print_load("end");
  return 0;
}
