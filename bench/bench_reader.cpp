// Times the reading of a large model file (20,000 nodes, 25,000 bars) into
// records, written once in block YAML and once as JSON. The text is generated
// in memory; the lowering is not part of this figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "io/model_dto.hpp"

namespace {

// Must stay above 1000: the bar loop of yaml_model takes a remainder by kNodes - 1000, which would
// divide by zero at exactly 1000.
constexpr int kNodes = 20000;
// The load loop of yaml_model names bars up to 999 * 25 + 1 = 24976, so a smaller count here would
// leave loads on bars that the text doesn't define.
constexpr int kBars = 25000;

// A deck of nodes on a grid with bars along and across it, supports at the
// ends, two load cases and a few result stations.
std::string yaml_model() {
  std::string t = "option: spatiale\nunits: {length: m, force: N}\nmaterials:\n";
  t += "  - {id: 1, name: S355, E: 2.1e11, nu: 0.3, rho: 7850}\n";
  t += "  - {id: 2, name: C35/45, E: 3.4e10, rho: 2500, alpha_temp: 1.0e-5}\n";
  t += "sections:\n";
  t += "  - id: 1\n    kind: constant\n    props: {sx: 0.12, sy: 0.05, sz: 0.05, ix: 0.02, iy: 0.08, iz: 0.6}\n";
  t += "  - id: 2\n    kind: var_lin\n    axis: z\n    props_or: {sx: 4.0, ix: 1.5, iy: 1.2, iz: 1.2}\n"
       "    props_ex: {sx: 3.0, ix: 1.0, iy: 0.8, iz: 0.8}\n";
  t += "nodes:\n";
  for (int i = 0; i < kNodes; ++i) {
    // Each row holds 1000 nodes: i = 1000 gives id 1001 at x = 0, y = 3.
    t += fmt::format("  - id: {}\n    x: {}\n    y: {}\n    z: {}\n", i + 1, 2.5 * (i % 1000), 3.0 * (i / 1000),
                     0.001 * (i % 37));
  }
  t += "bars:\n";
  for (int b = 0; b < kBars; ++b) {
    const int n1 = b % kNodes + 1;
    // The first 19,999 bars chain consecutive nodes. After them, b = 19999 joins node 20000 to
    // 2000, and b = 20000 joins node 1 to 2001, two rows away.
    const int n2 = (b < kNodes - 1) ? n1 + 1 : (b % (kNodes - 1000)) + 1001;
    // Doubled braces print as single ones in fmt. Every 50th bar carries the optional releases and
    // offset, so the reader meets records of both lengths.
    t += fmt::format("  - {{id: {}, n1: {}, n2: {}, section: {}, material: {}{}}}\n", b + 1, n1, n2, b % 2 + 1,
                     b % 2 + 1, b % 50 == 0 ? ", releases: [ry_ex, rz_ex], ecc_or: [0, 0, -0.4]" : "");
  }
  t += "supports:\n  - {node: 1, fixed: [dx, dy, dz, rx, ry, rz]}\n";
  t += fmt::format("  - {{node: {}, fixed: [dy, dz]}}\n", kNodes);
  t += "load_cases:\n  - id: 1\n    name: G\n    loads:\n      - {type: self_weight, gz: -9.81}\n";
  t += "  - id: 2\n    name: Q\n    loads:\n";
  for (int i = 0; i < 1000; ++i) {
    t += fmt::format("      - {{type: bar_uniform, bar: {}, fz: -5000, frame: local}}\n", i * 25 + 1);
  }
  t += "study:\n  - {bar: 1, divisions: 10}\n";
  return t;
}

// Bars carry fewer fields here than in the YAML text, and there are no loads or supports, so the
// two timings are not for equal content.
std::string json_model() {
  std::string t = "{\n\t\"option\": \"spatiale\",\n\t\"materials\": [{\"id\": 1, \"E\": 2.1e11}],\n\t\"nodes\": [\n";
  for (int i = 0; i < kNodes; ++i) {
    // JSON allows no comma after the last element, hence the test on i + 1.
    t += fmt::format("\t\t{{\"id\": {}, \"x\": {}, \"y\": {}, \"z\": {}}}{}\n", i + 1, 2.5 * (i % 1000),
                     3.0 * (i / 1000), 0.001 * (i % 37), i + 1 < kNodes ? "," : "");
  }
  t += "\t],\n\t\"bars\": [\n";
  for (int b = 0; b < kBars; ++b) {
    const int n1 = b % kNodes + 1;
    // The modulo wraps node 20000 back to node 1. From b = 20000 on, the node pairs repeat under
    // new ids.
    t += fmt::format("\t\t{{\"id\": {}, \"n1\": {}, \"n2\": {}, \"section\": 1, \"material\": 1}}{}\n", b + 1, n1,
                     n1 % kNodes + 1, b + 1 < kBars ? "," : "");
  }
  t += "\t]\n}\n";
  return t;
}

void time_read(const char* label, const std::string& text) {
  double best = 1e300;
  std::size_t nodes = 0, bars = 0;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    // The result outlives the second clock reading, so freeing the records is not timed.
    auto m = welv_io::ModelDto::deserialize(text);
    const auto t1 = std::chrono::steady_clock::now();
    if (!m) {
      std::printf("%s: read failed: %s\n", label, welv_io::to_string(m.error()).c_str());
      return;
    }
    nodes = m->nodes.size();
    bars = m->bars.size();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // Megabytes are decimal and best is in milliseconds: 5 MB in 50 ms prints as 100 MB/s.
  std::printf("%-5s %6zu nodes %6zu bars  %8.2f MB text  read %8.1f ms (best of 5)  %6.1f MB/s\n", label, nodes,
              bars, text.size() / 1e6, best, text.size() / 1e6 / (best / 1e3));
}

}  // namespace

int main() {
  // The text is complete before time_read starts its clock, and it is freed before the JSON text
  // is built.
  time_read("YAML", yaml_model());
  time_read("JSON", json_model());
  return 0;
}
