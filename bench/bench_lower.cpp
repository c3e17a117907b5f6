// Times loading a large model file (20,000 nodes, 25,000 bars): reading the
// text into records, lowering the records into the model, and the two
// together. The text is generated in memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "io/lower_model.hpp"
#include "io/model_dto.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace {

// Must stay above 1000 and hold whole grid lines of 1,000 nodes, because the coordinates and the
// bar end numbers below are computed from that line length.
constexpr int kNodes = 20000;
constexpr int kBars = 25000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A grid deck: bars along and across the grid, both section kinds, releases
// and offsets on some bars, supports with frames and springs, and load cases
// that use every span-load frame.
std::string model_text() {
  std::string t = "option: spatiale\nunits: {length: m, force: kN}\nmaterials:\n";
  // The two materials leave out different keys: the first has no alpha_temp, the second no nu.
  t += "  - {id: 1, name: S355, E: 2.1e8, nu: 0.3, rho: 7.85}\n";
  t += "  - {id: 2, name: C35/45, E: 3.4e7, rho: 2.5, alpha_temp: 1.0e-5}\n";
  t += "sections:\n";
  t += "  - id: 1\n    kind: constant\n    props: {sx: 0.12, sy: 0.05, sz: 0.05, ix: 0.02, iy: 0.08, iz: 0.6}\n";
  t += "  - id: 2\n    kind: VAR_LIN\n    axis: z\n    props_or: {sx: 4.0, ix: 1.5, iy: 1.2, iz: 1.2}\n"
       "    props_ex: {sx: 3.0, ix: 1.0, iy: 0.8, iz: 0.8}\n";
  t += "nodes:\n";
  for (int i = 0; i < kNodes; ++i) {
    // Doubled braces print as single ones. For i = 1038 the record is node 1039 at x = 95, y = 3,
    // z = 0.002.
    t += fmt::format("  - {{id: {}, x: {}, y: {}, z: {}}}\n", i + 1, 2.5 * (i % 1000), 3.0 * (i / 1000),
                     0.001 * (i % 37));
  }
  t += "bars:\n";
  for (int b = 0; b < kBars; ++b) {
    const int n1 = b % kNodes + 1;
    // The first 19,999 bars chain consecutive nodes, also from the end of one line to the start of
    // the next. Later bars span two lines: b = 20000 joins node 1 to (20000 % 19000) + 1001 =
    // 2001. The modulus keeps n2 at most 20000, so every bar end names an existing node.
    const int n2 = (b < kNodes - 1) ? n1 + 1 : (b % (kNodes - 1000)) + 1001;
    t += fmt::format("  - {{id: {}, n1: {}, n2: {}, section: {}, material: {}{}}}\n", b + 1, n1, n2, b % 2 + 1,
                     b % 2 + 1, b % 50 == 0 ? ", releases: [RY_EX, rz_ex], ecc_or: [0, 0, -0.4]" : "");
  }
  t += "supports:\n";
  for (int i = 0; i < 1000; i += 10) {
    // Each tenth node of the first line gets two records, a fixed one and a spring one, whose
    // non-zero stiffnesses lie outside the first three places.
    t += fmt::format("  - {{node: {}, fixed: [dx, dy, dz], rot_alpha: 0.1}}\n", i + 1);
    t += fmt::format("  - {{node: {}, elastic_diag: [0, 0, 0, 1.0e6, 1.0e6, 0], rot_alpha: 0.1}}\n", i + 1);
  }
  t += "load_cases:\n  - id: 1\n    name: G\n    loads:\n      - {type: self_weight}\n";
  t += "  - id: 2\n    name: Q\n    loads:\n";
  for (int i = 0; i < 5000; ++i) {
    static constexpr const char* kFrames[] = {"global", "LOC", "pro"};
    // Bar ids run 1, 6, ..., 24996, so raising the load count needs more bars.
    t += fmt::format("      - {{type: bar_uniform, bar: {}, fz: -5, frame: {}}}\n", i * 5 + 1, kFrames[i % 3]);
  }
  t += "  - id: 3\n    name: T\n    loads:\n";
  // Even ids only, 2 to 4000: these bars carry material 2, the one with alpha_temp.
  for (int i = 0; i < 2000; ++i) t += fmt::format("      - {{type: thermal, bar: {}, dt: 15, gz: 2}}\n", 2 * i + 2);
  t += "study:\n  - {bar: 1, divisions: 10}\n";
  return t;
}

}  // namespace

int main() {
  const std::string text = model_text();
  double best_read = 1e300, best_lower = 1e300, best_both = 1e300;
  std::size_t nodes = 0, bars = 0, loads = 0;
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    auto dto = welv_io::ModelDto::deserialize(text);
    best_read = std::min(best_read, ms_since(t0));
    if (!dto) {
      std::printf("read failed: %s\n", welv_io::to_string(dto.error()).c_str());
      return 1;
    }
    t0 = Clock::now();
    // The records are given up to the call, so each run must read the text again.
    auto model = welv_io::lower_model(std::move(*dto));
    best_lower = std::min(best_lower, ms_since(t0));
    if (!model) {
      std::printf("lowering failed: %s\n", welv_io::to_string(model.error()).c_str());
      return 1;
    }

    t0 = Clock::now();
    // Starts again from the text, so its best time need not equal the sum of the other two.
    auto whole = welv_io::load_model_text(text);
    best_both = std::min(best_both, ms_since(t0));
    if (!whole) return 1;
    nodes = whole->nodes.size();
    bars = whole->bars.size();
    // Reset in each run, otherwise the count would add up over the five; one run gives 1 + 5000 +
    // 2000 = 7001.
    loads = 0;
    for (const auto& c : whole->load_cases) loads += c.loads.size();
  }
  std::printf("%zu nodes %zu bars %zu loads, %.2f MB text (best of 5)\n", nodes, bars, loads, text.size() / 1e6);
  std::printf("  read   %8.1f ms\n  lower  %8.1f ms\n  total  %8.1f ms (read + lower in one call)\n", best_read,
              best_lower, best_both);
  return 0;
}
