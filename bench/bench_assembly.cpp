// Assembly of a generated bridge deck next to the factorisation of its stiffness.
//
// The deck: a few longitudinal girders with cross-beams and pier columns, about 20,000 nodes in
// space. Each assembly stage is timed with one thread and with all threads; the sparse Cholesky
// factorisation of the stiffness (sequential by design) is the reference.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "assembly/dof_map.hpp"
#include "assembly/geometric.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "assembly/mass.hpp"
#include "assembly/stiffness.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/cholesky.hpp"

using namespace welv_model;
namespace wa = welv_assembly;

namespace {

Props props(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

// Builds the whole model in an order that later steps depend on: grid nodes girder by girder, then
// girder bars, cross-beams, piers with their foot nodes, end supports and loads. The load loop
// reaches bars by their number, so adding bars in another order would move the loads to other
// members.
Model deck(int girders, int stations, int cross_every, int pier_every) {
  Model m;
  m.sections = {{1, "girder", ConstantSection{props(0.6, 0.05, 0.4, 0.08)}},
                {2, "cross beam", ConstantSection{props(0.2, 0.01, 0.05, 0.01)}},
                {3, "pier", ConstantSection{props(4.0, 1.0, 1.3, 1.3)}},
                {4, "haunch", VarParaSection{props(0.9, 0.08, 0.9, 0.1),
                                             props(0.6, 0.05, 0.4, 0.08),
                                             props(0.9, 0.08, 0.9, 0.1)}}};
  m.materials = {{1, "C40", 3.5e10, 0.2, 2500.0, 9.81, 1e-5}};
  // Ids run from 1 without gaps in the order the nodes are pushed, so node id(j, i) sits at index
  // id - 1. With 3900 stations, id(1, 0) is 3901.
  auto id = [&](int j, int i) { return static_cast<Id>(j * stations + i + 1); };
  for (int j = 0; j < girders; ++j) {
    for (int i = 0; i < stations; ++i) {
      m.nodes.push_back({id(j, i), {2.5 * i, 2.8 * j, 0.0}});
    }
  }
  Id bar_id = 1;
  // The returned pointer is valid only until the next push into m.bars, which may reallocate;
  // finish editing the bar before adding another.
  auto add_bar = [&](Id n1, Id n2, Id section) {
    Bar b;
    b.id = bar_id++;
    b.n1 = n1;
    b.n2 = n2;
    b.section = section;
    b.material = 1;
    m.bars.push_back(b);
    return &m.bars.back();
  };
  for (int j = 0; j < girders; ++j) {
    for (int i = 0; i + 1 < stations; ++i) {
      // With pier_every = 60, bars 58, 59, 60 and 61 of a girder get the haunch section: two on
      // each side of station 60. The test also matches bars 0 and 1 at the start of the deck,
      // where there is no pier.
      const bool near_pier = (i % pier_every) < 2 || (i % pier_every) >= pier_every - 2;
      add_bar(id(j, i), id(j, i + 1), near_pier ? 4 : 1);
    }
  }
  for (int i = 0; i < stations; i += cross_every) {
    for (int j = 0; j + 1 < girders; ++j) {
      Bar* b = add_bar(id(j, i), id(j + 1, i), 2);
      b->releases.ry_or = b->releases.ry_ex = true;
    }
  }
  // Pier feet are numbered straight after the grid, so the ids stay gapless.
  Id next_node = static_cast<Id>(girders) * stations + 1;
  // Starts at pier_every and stops before the last station, because both deck ends get supports of
  // their own below.
  for (int i = pier_every; i < stations - 1; i += pier_every) {
    for (int j = 0; j < girders; ++j) {
      const Vec3 top = m.nodes[static_cast<std::size_t>(id(j, i) - 1)].pos;
      m.nodes.push_back({next_node, {top.x, top.y, -12.0}});
      add_bar(next_node, id(j, i), 3);
      Support s{next_node, {true, true, true, true, true, true}, RigidSupport{}, std::nullopt};
      m.supports.push_back(s);
      ++next_node;
    }
  }
  // The start of each girder is left free along X and the far end is held, so the end supports do
  // not restrain a change of length between them.
  for (int j = 0; j < girders; ++j) {
    m.supports.push_back(Support{id(j, 0), {false, true, true, false, false, false},
                                 RigidSupport{}, 0.1});
    m.supports.push_back(Support{id(j, stations - 1), {true, true, true, false, false, false},
                                 RigidSupport{}, std::nullopt});
  }
  LoadCase c{{SelfWeight{0, 0, -9.81}}, "G", 1};
  // Girder 0 was added first, so its bars have ids 1 to stations - 1 and i + 1 names one of them:
  // bars 1, 8, 15 and so on. The other girders carry no uniform load.
  for (int i = 0; i < stations - 1; i += 7) {
    c.loads.push_back(BarUniform{LoadFrame::Global, i + 1, 0, 0, -2.0e4});
  }
  c.loads.push_back(Thermal{static_cast<Id>(stations / 2), 0, 0, 15});
  m.load_cases = {c};
  return m;
}

// Unwraps a result or ends the program. This overload is more specialised than the plain one
// below, so it is chosen whenever the argument is an expected value.
template <class T, class E>
T must(std::expected<T, E> r) {
  if (!r) {
    std::fprintf(stderr, "unexpected failure\n");
    std::exit(1);
  }
  // *r is not a plain local name, so without the move the large result would be copied.
  return std::move(*r);
}

// A stage that cannot fail.
template <class T>
T must(T r) {
  return r;
}

// Best time of `make` over a few runs; `make` returns a result, or an expected value, which must
// hold a result. Each result is released after its run, outside the timed part: freeing a previous
// result is not part of building the next.
template <class Make>
double seconds(Make&& make, int repeats = 3) {
  // Start value above any real timing; it is returned unchanged if repeats is 0.
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = make();
    const auto t1 = std::chrono::steady_clock::now();
    (void)must(std::move(result));
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Times are in seconds. total() leaves out mass and geometric, which are reported in their own
// rows.
struct StageTimes {
  double kinematics = 0, stiffness = 0, loads = 0, mass = 0, geometric = 0;
  double total() const { return kinematics + stiffness + loads; }
};

// Runs each stage in the caller's task arena, which is what sets the thread count.
StageTimes time_stages(const Model& m, const welv_model::ValidatedModel& v, const Index& index,
                       const wa::DofMap& dofs, const std::vector<wa::NodeRotation>& rot,
                       const std::vector<wa::SpringTerm>& springs) {
  StageTimes t;
  t.kinematics = seconds([&] { return wa::bar_kinematics(v, rot); });
  // seconds() discards what it times, so the bars are built once more as input to the later
  // stages.
  const std::vector<wa::BarKinematics> bars = wa::bar_kinematics(v, rot);
  t.stiffness = seconds([&] { return wa::assemble_stiffness(bars, dofs, springs); });
  t.loads = seconds([&] { return wa::assemble_loads(m.load_cases[0], index, bars, dofs, rot); });
  t.mass = seconds([&] { return wa::assemble_mass(bars, dofs, rot); });
  // One pair of equal values per bar; the field must match bars in length.
  const wa::GeometricField axial(bars.size(), {-1.0e6, -1.0e6});
  t.geometric = seconds([&] { return wa::assemble_geometric(bars, dofs, axial, rot); });
  return t;
}

void run(int girders, int stations) {
  const Model m = deck(girders, stations, 2, 60);
  const welv_model::ValidatedModel v = must(welv_model::validate(m));
  const Index& index = v.index;
  const wa::DofMap dofs = must(wa::DofMap::build(v));
  const auto rot = wa::node_rotations(v);
  const auto springs = wa::elastic_springs(v);
  const auto bars = wa::bar_kinematics(v, rot);
  // Built outside the timings, for the entry count and as input to the factorisation.
  const auto k = must(wa::assemble_stiffness(bars, dofs, springs));
  std::printf("\ndeck of %d girders x %d stations: %zu nodes, %zu bars, %zu free equations, "
              "%llu stored stiffness entries\n",
              girders, stations, m.nodes.size(), m.bars.size(), dofs.n_free,
              static_cast<unsigned long long>(k.nnz()));

  const welv_solver::SparseCholesky chol;
  const double factor = seconds([&] { return chol.factor(k); }, 2);

  const int threads = tbb::info::default_concurrency();
  StageTimes one;
  StageTimes all;
  // An arena of one slot is filled by the calling thread, so parallel loops inside get no workers.
  // execute() returns after the lambda ends, so the two measurements never overlap.
  tbb::task_arena(1).execute([&] { one = time_stages(m, v, index, dofs, rot, springs); });
  tbb::task_arena(threads).execute([&] { all = time_stages(m, v, index, dofs, rot, springs); });

  std::printf("factorisation (sparse Cholesky): %8.1f ms\n", 1e3 * factor);
  std::printf("%-28s %10s %13s\n", "stage", "1 thread", "all threads");
  auto row = [&](const char* name, double a, double b) {
    std::printf("%-28s %8.1f ms %8.1f ms\n", name, 1e3 * a, 1e3 * b);
  };
  row("bar kinematics", one.kinematics, all.kinematics);
  row("stiffness", one.stiffness, all.stiffness);
  row("loads (one case)", one.loads, all.loads);
  row("assembly total", one.total(), all.total());
  row("mass", one.mass, all.mass);
  row("geometric stiffness", one.geometric, all.geometric);
  // A ratio below 1 means assembly is cheaper than factorisation: 50 ms against 200 ms prints
  // 0.25.
  std::printf("threads: %d; assembly / factorisation: %.2f (1 thread), %.2f (all threads)\n",
              threads, one.total() / factor, all.total() / factor);
}

}  // namespace

// Two decks of about 20,000 nodes: a long one of five girders (nearly banded, its factorisation
// is cheap) and a wide one of twelve girders.
int main() {
  // 19,500 grid nodes plus 64 pier lines of 5 feet make 19,820; the second deck has 19,440 + 26 *
  // 12 = 19,752.
  run(5, 3900);
  run(12, 1620);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is in KiB on Linux. It is the high-water mark of the process, so it covers both
  // decks together.
  std::printf("\npeak memory: %.0f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
