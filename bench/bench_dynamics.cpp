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
//   bench_dynamics lumped     the viaduct stick model below, one child process per size
//   bench_dynamics lumped S   one viaduct of S spans
//   bench_dynamics inertias   the same viaduct with rotational inertias, one child per size
//   bench_dynamics inertias S one viaduct of S spans
//
// The lumped configurations time the path of a mass matrix that is only semi-definite: a
// viaduct stick model (30 m spans of ten deck bars, piers of three bars under a 0.5 m bearing
// bar) whose deck nodes carry translational masses and whose bars have no density, so that the
// rotations and the piers are massless and condensed away. Before that path existed such a model
// could not run; the same viaduct with the density on every bar is the dense path it replaces
// (every free DOF in the pencil). The deck with density and massless piers ("mixed") times the
// frequencies-only path as well. Run it on one core: taskset -c 0 bench_dynamics lumped.
//
// The truss configurations time a model whose every member is one bar pinned at both ends: a
// plane Pratt truss of 500 panels (2 001 members, 1 002 joints) under loads at its top chord,
// drawn with the members' ends released and the joints' rotations held (each released end an
// unknown of the pencils of its own, two per member), against the same truss with its joints'
// rotations free and no releases (a rigid-jointed frame: one rotation per joint). The order of
// the pencils, and with it the dense work (as its cube), is what the releases cost:
//   bench_dynamics truss           both drawings, one child process each
//   bench_dynamics truss pinned P  the released drawing of P panels, alone (or "frame")
//
// The inertias configurations give the deck nodes of the lumped viaduct rotational inertias as
// well: the deck's own (a 3 m slice of the 6 m^2 deck about each axis), or tiny ones (1e-12)
// whose rotational modes lie some 1e20 above the others in omega^2, so that the modal analysis
// computes half its modes a second time in their own scale: the cost of that computation.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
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

// ------------------------------------------------------------------ the lumped viaduct

constexpr double kDeckArea = 6.0;
constexpr double kConcreteDensity = 2500.0;

// The viaduct stick model of `spans` spans: density `rho_deck` on the deck bars and `rho_piers`
// on the pier and bearing bars; `deck` receives the deck node ids with their tributary masses.
welv_model::Model viaduct(int spans, double rho_deck, double rho_piers,
                          std::vector<std::pair<welv_model::Id, double>>* deck = nullptr) {
  namespace wm = welv_model;
  constexpr int kBarsPerSpan = 10;
  constexpr double kBar = 3.0, kDeckZ = 10.0, kBearing = 0.5, kPierBar = 3.0;
  wm::Model m;
  auto props = [](double sx, double ix, double iy, double iz) {
    wm::Props p;
    p.sx = sx;
    p.ix = ix;
    p.iy = iy;
    p.iz = iz;
    return p;
  };
  m.sections.push_back({1, std::string("deck"), wm::ConstantSection{props(kDeckArea, 5, 3, 40)}});
  m.sections.push_back({2, std::string("pier"), wm::ConstantSection{props(3, 1.4, 0.9, 0.6)}});
  m.sections.push_back(
      {3, std::string("bearing"), wm::ConstantSection{props(0.25, 2e-3, 5e-3, 5e-3)}});
  m.materials.push_back({1, std::string("deck"), 3.5e10, 0.2, rho_deck, 9.81, std::nullopt});
  m.materials.push_back({2, std::string("pier"), 3.5e10, 0.2, rho_piers, 9.81, std::nullopt});
  m.materials.push_back({3, std::string("bearing"), 1.2e9, 0.45, rho_piers, 9.81, std::nullopt});
  wm::Id node = 0;
  wm::Id bar = 0;
  auto add_node = [&](double x, double z) {
    m.nodes.push_back({++node, {x, 0.0, z}});
    return node;
  };
  auto add_bar = [&](wm::Id a, wm::Id b, wm::Id kind) {
    wm::Bar out;
    out.id = ++bar;
    out.n1 = a;
    out.n2 = b;
    out.section = kind;
    out.material = kind;
    m.bars.push_back(out);
  };
  const int stations = spans * kBarsPerSpan + 1;
  std::vector<wm::Id> deck_nodes;
  for (int s = 0; s < stations; ++s) deck_nodes.push_back(add_node(s * kBar, kDeckZ));
  for (int s = 0; s + 1 < stations; ++s) add_bar(deck_nodes[s], deck_nodes[s + 1], 1);
  for (int p = 1; p < spans; ++p) {
    const double x = p * kBarsPerSpan * kBar;
    wm::Id below = add_node(x, kDeckZ - kBearing - 3 * kPierBar);
    m.supports.push_back({below, {true, true, true, true, true, true}, wm::RigidSupport{},
                          std::nullopt});
    for (int k = 2; k >= 0; --k) {
      const wm::Id above = add_node(x, kDeckZ - kBearing - k * kPierBar);
      add_bar(below, above, 2);
      below = above;
    }
    add_bar(below, deck_nodes[static_cast<std::size_t>(p * kBarsPerSpan)], 3);
  }
  for (const wm::Id end : {deck_nodes.front(), deck_nodes.back()}) {
    m.supports.push_back({end, {false, true, true, true, false, false}, wm::RigidSupport{},
                          std::nullopt});
  }
  if (deck != nullptr) {
    for (int s = 0; s < stations; ++s) {
      const double tributary = (s == 0 || s + 1 == stations) ? kBar / 2 : kBar;
      deck->emplace_back(deck_nodes[static_cast<std::size_t>(s)],
                         kConcreteDensity * kDeckArea * tributary);
    }
  }
  return m;
}

// Seconds of `f`, whose failure text replaces "ok" in `text`.
template <class F>
double timed(std::string& text, F&& f) {
  return bench::seconds([&] {
    auto r = f();
    if (!r) text = welv_analysis::to_string(r.error());
  });
}

void run_lumped(int spans) {
  std::vector<std::pair<welv_model::Id, double>> deck;
  const welv_model::Model lumped = viaduct(spans, 0.0, 0.0, &deck);
  const welv_model::Model mixed = viaduct(spans, kConcreteDensity, 0.0);
  const welv_model::Model full = viaduct(spans, kConcreteDensity, kConcreteDensity);
  std::vector<dyn::NodalMass> masses;
  for (const auto& [id, w] : deck) masses.push_back({id, {w, w, w, 0.0, 0.0, 0.0}});
  const auto vl = welv_model::validate(lumped);
  const auto vx = welv_model::validate(mixed);
  const auto vf = welv_model::validate(full);
  if (!vl || !vx || !vf) {
    std::fprintf(stderr, "bench_dynamics: the generated viaduct fails validation\n");
    std::exit(1);
  }
  const std::size_t n_free = welv_assembly::DofMap::build(*vf)->n_free;
  std::string text = "ok";
  std::size_t n_massive = 0;
  const double t_lumped = timed(text, [&] {
    auto r = dyn::modal_analysis(*vl, masses);
    if (r) n_massive = r->modes.size();
    return r;
  });
  const double peak_lumped = peak_mb();
  const double t_mixed_freq = timed(text, [&] { return dyn::modal_frequencies(*vx); });
  std::size_t n_mixed = 0;
  const double t_mixed = timed(text, [&] {
    auto r = dyn::modal_analysis(*vx, {});
    if (r) n_mixed = r->modes.size();
    return r;
  });
  const double peak_mixed = peak_mb();
  const double t_full_freq = timed(text, [&] { return dyn::modal_frequencies(*vf); });
  const double t_full = timed(text, [&] { return dyn::modal_analysis(*vf, {}); });
  const double peak_full = peak_mb();
  std::printf("%6d %7zu %7zu %7zu | %8.3f %8.3f | %8.3f %8.3f | %8.3f | %6.2f | %8.1f %8.1f "
              "%8.1f | %s\n",
              spans, n_free, n_massive, n_mixed, t_full_freq, t_full, t_mixed_freq, t_mixed,
              t_lumped, t_lumped > 0.0 ? t_full / t_lumped : 0.0, peak_lumped, peak_mixed,
              peak_full, text.c_str());
  std::fflush(stdout);
}

void run_inertias(int spans) {
  std::vector<std::pair<welv_model::Id, double>> deck;
  const welv_model::Model lumped = viaduct(spans, 0.0, 0.0, &deck);
  const auto vl = welv_model::validate(lumped);
  if (!vl) {
    std::fprintf(stderr, "bench_dynamics: the generated viaduct fails validation\n");
    std::exit(1);
  }
  // The slice of deck a node carries, as a block 9 m wide, 1.5 m deep and 3 m long.
  const auto with_inertias = [&](bool tiny) {
    std::vector<dyn::NodalMass> masses;
    for (const auto& [id, w] : deck) {
      const double ix = w * (9.0 * 9.0 + 1.5 * 1.5) / 12.0;
      const double iy = w * (3.0 * 3.0 + 1.5 * 1.5) / 12.0;
      const double iz = w * (3.0 * 3.0 + 9.0 * 9.0) / 12.0;
      masses.push_back(
          {id, tiny ? dyn::Dir6{w, w, w, 1e-12, 1e-12, 1e-12} : dyn::Dir6{w, w, w, ix, iy, iz}});
    }
    return masses;
  };
  std::string text = "ok";
  std::size_t modes = 0;
  const auto real = with_inertias(false);
  const auto tiny = with_inertias(true);
  const double t_real = timed(text, [&] {
    auto r = dyn::modal_analysis(*vl, real);
    if (r) modes = r->modes.size();
    return r;
  });
  const double t_tiny = timed(text, [&] { return dyn::modal_analysis(*vl, tiny); });
  std::printf("%6d %7zu | %8.3f %8.3f | %6.2f | %8.1f | %s\n", spans, modes, t_real, t_tiny,
              t_real > 0.0 ? t_tiny / t_real : 0.0, peak_mb(), text.c_str());
  std::fflush(stdout);
}

// ------------------------------------------------------------------ the pinned truss

// A plane Pratt truss of `panels` panels 3 m wide and 4 m deep, simply supported, every joint of
// its top chord loaded down; its members pinned at both ends by releases (the joints' rotations
// held), or not released with the joints free to turn.
welv_model::Model pratt_truss(int panels, bool pinned) {
  namespace wm = welv_model;
  constexpr double kPanel = 3.0, kDepth = 4.0;
  wm::Model m;
  m.option = wm::AnalysisOption::Plane;
  wm::Props chord;
  chord.sx = 8e-3;
  chord.ix = 1e-6;
  chord.iy = 2e-5;
  chord.iz = 6e-5;
  wm::Props web = chord;
  web.sx = 3e-3;
  web.iz = 1.5e-5;
  m.sections.push_back({1, std::string("chord"), wm::ConstantSection{chord}});
  m.sections.push_back({2, std::string("web"), wm::ConstantSection{web}});
  m.materials.push_back({1, std::string("steel"), 2.1e11, 0.3, 7850.0, 9.81, std::nullopt});
  wm::Id bar = 0;
  auto add_bar = [&](wm::Id a, wm::Id b, wm::Id section) {
    wm::Bar out;
    out.id = ++bar;
    out.n1 = a;
    out.n2 = b;
    out.section = section;
    out.material = 1;
    if (pinned) out.releases = {false, true, false, true};  // rz at both ends
    m.bars.push_back(out);
  };
  // Joint ids: bottom chord 1 .. panels + 1, top chord after them.
  const auto bottom = [](int i) { return wm::Id{i + 1}; };
  const auto top = [&](int i) { return wm::Id{panels + 2 + i}; };
  for (int i = 0; i <= panels; ++i) m.nodes.push_back({bottom(i), {i * kPanel, 0.0, 0.0}});
  for (int i = 0; i <= panels; ++i) m.nodes.push_back({top(i), {i * kPanel, kDepth, 0.0}});
  for (int i = 0; i < panels; ++i) {
    add_bar(bottom(i), bottom(i + 1), 1);
    add_bar(top(i), top(i + 1), 1);
    // Diagonals falling towards mid-span, in tension under the load.
    if (2 * i < panels) {
      add_bar(top(i), bottom(i + 1), 2);
    } else {
      add_bar(bottom(i), top(i + 1), 2);
    }
  }
  for (int i = 0; i <= panels; ++i) add_bar(bottom(i), top(i), 2);
  // The joints' rotations held where the members are pinned: nothing else holds them.
  for (int i = 0; i <= panels; ++i) {
    for (const wm::Id joint : {bottom(i), top(i)}) {
      const bool end = i == 0 || i == panels;
      const bool left = i == 0 && joint == bottom(0);
      std::array<bool, 6> held{false, false, false, false, false, pinned};
      if (joint == bottom(0) || joint == bottom(panels)) held[1] = true;
      if (left) held[0] = true;
      if (pinned || (end && joint == bottom(i))) {
        m.supports.push_back({joint, held, wm::RigidSupport{}, std::nullopt});
      }
    }
  }
  wm::LoadCase lc;
  lc.id = 1;
  for (int i = 0; i <= panels; ++i) {
    wm::NodalForce f;
    f.node = top(i);
    f.fy = -1e5;
    lc.loads.emplace_back(f);
  }
  m.load_cases.push_back(std::move(lc));
  return m;
}

void run_truss(int panels, bool pinned) {
  const welv_model::Model m = pratt_truss(panels, pinned);
  const auto vm = welv_model::validate(m);
  if (!vm) {
    std::fprintf(stderr, "bench_dynamics: the generated truss fails validation: %s\n",
                 welv_model::to_string(vm.error()).c_str());
    std::exit(1);
  }
  const std::size_t n_free = welv_assembly::DofMap::build(*vm)->n_free;
  std::string text = "ok";
  std::size_t modes = 0;
  const double t_freq = timed(text, [&] { return dyn::modal_frequencies(*vm); });
  const double t_modal = timed(text, [&] {
    auto r = dyn::modal_analysis(*vm, {});
    if (r) modes = r->modes.size();
    return r;
  });
  std::size_t multipliers = 0;
  const double t_buckling = timed(text, [&] {
    auto r = dyn::buckling_loads(*vm, 0);
    if (r) multipliers = r->size();
    return r;
  });
  std::printf("%-7s %6zu %7zu %7zu %7zu | %8.3f %8.3f %8.3f | %8.1f | %s\n",
              pinned ? "pinned" : "frame", m.bars.size(), n_free, modes, multipliers, t_freq,
              t_modal, t_buckling, peak_mb(), text.c_str());
  std::fflush(stdout);
}

int truss_main(int argc, char** argv) {
  std::printf(
      "                                        |   engine (s)                 |   peak   |\n"
      "drawing  bars  n_free   modes  multip. |     freq    modal buckling |     (MB) | result\n");
  std::fflush(stdout);
  if (argc == 4) {
    run_truss(std::atoi(argv[3]), std::string(argv[2]) == "pinned");
    return 0;
  }
  for (const bool pinned : {true, false}) {
    const pid_t pid = fork();
    if (pid == 0) {
      run_truss(500, pinned);
      std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}

int inertias_main(int argc, char** argv) {
  std::printf(
      "               | modal (s), inertias |  tiny  |   peak   |\n"
      " spans   modes |     deck's     tiny |  /deck |     (MB) | result\n");
  std::fflush(stdout);
  if (argc == 3) {
    run_inertias(std::atoi(argv[2]));
    return 0;
  }
  for (const int spans : {12, 24, 48}) {
    const pid_t pid = fork();
    if (pid == 0) {
      run_inertias(spans);
      std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}

int lumped_main(int argc, char** argv) {
  std::printf(
      "                              | density everywhere| deck density only |  lumped  |  modal "
      "| peak (MB)                  |\n"
      " spans  n_free lumped   mixed |     freq    modal |     freq    modal |    modal | before "
      "|   lumped    mixed     full | result\n"
      "                 modes   modes |                   |                   |          | /after "
      "|                            |\n");
  std::fflush(stdout);
  if (argc == 3) {
    run_lumped(std::atoi(argv[2]));
    return 0;
  }
  // About 1 000, 2 000 and 4 000 free DOFs.
  for (const int spans : {12, 24, 48}) {
    const pid_t pid = fork();
    if (pid == 0) {
      run_lumped(spans);
      std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::print_load("start");
  if (argc >= 2 && std::string(argv[1]) == "lumped") {
    const int rc = lumped_main(argc, argv);
    bench::print_load("end");
    return rc;
  }
  if (argc >= 2 && std::string(argv[1]) == "truss") {
    const int rc = truss_main(argc, argv);
    bench::print_load("end");
    return rc;
  }
  if (argc >= 2 && std::string(argv[1]) == "inertias") {
    const int rc = inertias_main(argc, argv);
    bench::print_load("end");
    return rc;
  }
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
