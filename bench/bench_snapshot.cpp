// The phasing snapshot text of a large staged state: a 20 000-node, 19 999-bar layout with 20
// ETAT states beside the accumulated state and the three ledgers (24 states, about 24 M
// numbers), every value a full 17-digit double.
//
// Reported: the text size, the write and read times (wall, and the CPU time of the process, user
// and system, all threads, for a loaded machine) with their rates in numbers a second, the
// memory the writer takes beyond the text (its pieces and the pages it maps ahead), and the peak
// resident memory added while reading (the high-water mark is reset after the text is in memory,
// then compared with the text size). Targets: 20 M numbers a second each way, a reading peak
// within three times the text size. The writer writes long lists in pieces on the worker threads:
// run it as it is for the default thread count, pinned to one core (taskset -c N) for one
// thread, several times each.
//
// Usage: bench_snapshot [NODES] [ETATS]     20000 and 20 by default
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "common/parallel.hpp"
#include "elements/node_dofs.hpp"
#include "io/snapshot_json.hpp"

namespace {

namespace ph = welv_analysis::phasing;
using welv_analysis::BarForces;
using welv_analysis::CaseResult;
using welv_elements::kDofsPerNode;

// The resident high-water mark of the process in bytes (VmHWM), and its reset.
double hwm_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  }
  return 0.0;
}
void reset_hwm() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The CPU time of the process so far, user and system, in seconds.
struct Cpu {
  double user = 0.0;
  double sys = 0.0;
};
Cpu cpu_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  return {s(u.ru_utime), s(u.ru_stime)};
}
Cpu operator-(Cpu a, Cpu b) { return {a.user - b.user, a.sys - b.sys}; }

// A value with all its digits: the sine of a scrambled index, scaled.
double value(std::size_t i, double scale) {
  return std::sin(static_cast<double>(i) * 0.7310585786300049 + scale) * scale;
}

CaseResult state(std::size_t nodes, double scale) {
  CaseResult c;
  std::vector<double> u(kDofsPerNode * nodes);
  std::vector<double> r(kDofsPerNode * nodes);
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] = value(i, 1e-3 * scale);
    r[i] = value(i + 7, 1e4 * scale);
  }
  c.u_full = std::move(u);
  c.reactions = std::move(r);
  std::vector<BarForces> bars(nodes - 1);
  for (std::size_t k = 0; k < bars.size(); ++k) {
    BarForces& b = bars[k];
    b.bar = static_cast<std::int64_t>(k + 1);
    b.length = 10.0;
    for (std::size_t j = 0; j < 12; ++j) {
      b.f_local[j] = value(38 * k + j, 1e5 * scale);
      b.d_local[j] = value(38 * k + j + 12, 1e-3 * scale);
    }
    b.eiy = 2.1e7;
    b.eiz = 3.3e7;
    b.span_load[2] = {value(k, -1e4), 0.0, 0.0};
  }
  c.bar_forces = std::move(bars);
  c.non_superposable = true;
  return c;
}

std::size_t numbers(const CaseResult& c) {
  return 2 * c.u_full.size() + 38 * c.bar_forces.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::size_t etats = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
  ph::PhasingSnapshot snap;
  snap.label = "S";
  snap.model_fingerprint = 0xfedcba9876543210ULL;
  snap.date = 400.0;
  for (std::size_t i = 1; i < nodes; ++i) snap.active_bars.push_back(static_cast<ph::Id>(i));
  snap.acc = state(nodes, 1.0);
  for (std::size_t e = 0; e < etats; ++e) {
    snap.etats.emplace_back("E" + std::to_string(e), state(nodes, 1.0 + 0.01 * e));
  }
  snap.ledger_g = state(nodes, 0.7);
  snap.ledger_po = state(nodes, 0.2);
  snap.ledger_dp = state(nodes, 0.1);
  const std::size_t count = numbers(snap.acc) * (etats + 4);

  using clock = std::chrono::steady_clock;
  // The complete records alone (the writer builds them for all but the states, which it writes
  // in place), then the whole writer.
  const auto c0 = clock::now();
  const bool converted = welv_io::snapshot_to_dto(snap, {"welv-py 0.1.2", "S"}).has_value();
  const auto c1 = clock::now();
  reset_hwm();
  const double before_write = hwm_bytes();
  const Cpu u0 = cpu_now();
  const auto t0 = clock::now();
  auto text = welv_io::snapshot_to_json(snap, {"welv-py 0.1.2", "S"});
  const auto t1 = clock::now();
  const Cpu u1 = cpu_now();
  const double writing = hwm_bytes() - before_write - static_cast<double>(text ? text->size() : 0);
  if (!text) {
    std::printf("write failed: %s\n", welv_io::to_string(text.error()).c_str());
    return 1;
  }
  snap = ph::PhasingSnapshot{};  // only the text stays in memory
  text->shrink_to_fit();
  reset_hwm();
  const double before = hwm_bytes();
  const Cpu u2 = cpu_now();
  const auto t2 = clock::now();
  auto back = welv_io::snapshot_from_json(*text);
  const auto t3 = clock::now();
  const Cpu u3 = cpu_now();
  const double peak = hwm_bytes() - before;
  if (!back) {
    std::printf("read failed: %s\n", welv_io::to_string(back.error()).c_str());
    return 1;
  }
  const double w = std::chrono::duration<double>(t1 - t0).count();
  const double r = std::chrono::duration<double>(t3 - t2).count();
  const double mib = static_cast<double>(text->size()) / (1024.0 * 1024.0);
  std::printf("nodes %zu, states %zu, numbers %.1f M, text %.1f MiB, threads %zu\n", nodes,
              etats + 4, static_cast<double>(count) / 1e6, mib, welv_common::worker_count());
  std::printf("write %.3f s (%.1f M numbers/s); the complete records alone %.3f s%s\n",
              w, static_cast<double>(count) / w / 1e6,
              std::chrono::duration<double>(c1 - c0).count(), converted ? "" : " (refused)");
  std::printf("read  %.3f s (%.1f M numbers/s)\n", r, static_cast<double>(count) / r / 1e6);
  const Cpu wc = u1 - u0;
  const Cpu rc = u3 - u2;
  std::printf("cpu   write %.3f s user + %.3f s sys (%.1f M numbers/s), read %.3f s user + "
              "%.3f s sys (%.1f M numbers/s)\n",
              wc.user, wc.sys, static_cast<double>(count) / (wc.user + wc.sys) / 1e6, rc.user,
              rc.sys, static_cast<double>(count) / (rc.user + rc.sys) / 1e6);
  std::printf("added while writing %.1f MiB beyond the text\n", writing / (1024.0 * 1024.0));
  std::printf("peak added while reading %.1f MiB (%.2f x the text)\n", peak / (1024.0 * 1024.0),
              peak / static_cast<double>(text->size()));
  return 0;
}
