// Model validation time against model size: validation must stay linear.
//
// Builds grid models of n nodes and n bars (a chain through the grid, bar
// ends resolved through the id index), one support per grid row, 100
// sections and 10 materials, and one load case with a nodal force on every
// node, then times `Model::validate` for n = 250 000, 500 000 and 1 000 000.
// Ids are scattered (not equal to positions) so the index does real work.
//
// Usage: bench_validate [n_max]   (default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

using namespace welv_model;

namespace {

Id node_id(std::size_t i) { return static_cast<Id>(i) * 7 + 3; }

Model grid_model(std::size_t n) {
  constexpr std::size_t kRow = 1000;
  Model m;
  m.nodes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    m.nodes.push_back({node_id(i), {double(i % kRow), double(i / kRow), 0.0}});
  }
  for (Id s = 1; s <= 100; ++s) {
    Props p;
    p.sx = 0.5 + 0.01 * double(s);
    p.ix = p.iy = p.iz = 0.1;
    p.sy = p.sz = 0.4;
    m.sections.push_back({s, std::nullopt, ConstantSection{p}});
  }
  for (Id k = 1; k <= 10; ++k) {
    m.materials.push_back({k, std::nullopt, 3e10, 0.2, 2500.0, 9.81, 1e-5});
  }
  m.bars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Bar b;
    b.id = static_cast<Id>(n - i);  // descending ids
    b.n1 = node_id(i);
    b.n2 = node_id((i + 1) % n);
    b.section = static_cast<Id>(i % 100) + 1;
    b.material = static_cast<Id>(i % 10) + 1;
    m.bars.push_back(b);
  }
  for (std::size_t i = 0; i < n; i += kRow) {
    m.supports.push_back({node_id(i), {true, true, true, true, true, true}, RigidSupport{}, {}});
  }
  LoadCase lc;
  lc.id = 1;
  lc.loads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) lc.loads.push_back(NodalForce{node_id(i), 0, 0, -1e3});
  m.load_cases.push_back(std::move(lc));
  return m;
}

double seconds_to_validate(const Model& m, int repeats) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto index = m.validate();
    const auto t1 = std::chrono::steady_clock::now();
    if (!index) {
      std::fprintf(stderr, "validation failed: %s\n", to_string(index.error()).c_str());
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n_max = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::printf("%10s %10s %12s %14s\n", "nodes", "bars", "validate s", "ns per node");
  double base_per_node = 0.0;
  for (std::size_t n : {n_max / 4, n_max / 2, n_max}) {
    const Model m = grid_model(n);
    const double s = seconds_to_validate(m, 3);
    const double per_node = 1e9 * s / double(n);
    if (base_per_node == 0.0) base_per_node = per_node;
    std::printf("%10zu %10zu %12.3f %14.1f   (per-node time x%.2f the smallest run)\n", m.nodes.size(),
                m.bars.size(), s, per_node, per_node / base_per_node);
  }
  return 0;
}
