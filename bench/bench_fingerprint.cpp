// The model fingerprint of a large deck (20,000 nodes, 25,000 bars): its time, and the heap it
// takes at its peak against the sizes of its largest piece and of the whole text it hashes.
//
// The fingerprint renders one piece of the text at a time, so its peak should be about the
// largest piece (the bar list) and never the whole text. Heap use is counted by this program's
// own operator new/delete (bytes the allocator actually hands out), from the moment the model
// is built: the "peak" is the largest excess over that baseline during one call.
//
// Usage: bench_fingerprint            (the deck of 20,000 nodes and 25,000 bars, 10 timed runs)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "analysis/base/fingerprint.hpp"
#include "model/canonical_text.hpp"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_alloc(void* p) {
  const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace wm = welv_model;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 20000;
constexpr int kBars = 25000;

// A grid deck of 20 lines of 1,000 nodes: a bar from each node to the next and 5,000 more
// between lines, two materials, a constant and a linearly varying section, releases and a rigid
// end offset on every 50th bar, 100 rotated rigid supports and 100 rotated springs.
wm::Model deck() {
  wm::Model m;
  m.materials = {{1, std::string("S355"), 2.1e8, 0.3, 7.85, 9.81, std::nullopt},
                 {2, std::string("C35/45"), 3.4e7, 0.2, 2.5, 9.81, 1.0e-5}};
  wm::Props p;
  p.sx = 0.12, p.sy = 0.05, p.sz = 0.05, p.ix = 0.02, p.iy = 0.08, p.iz = 0.6;
  wm::Props p_or;
  p_or.sx = 4.0, p_or.ix = 1.5, p_or.iy = 1.2, p_or.iz = 1.2;
  wm::Props p_ex;
  p_ex.sx = 3.0, p_ex.ix = 1.0, p_ex.iy = 0.8, p_ex.iz = 0.8;
  m.sections = {{1, std::string("girder"), wm::ConstantSection{p}},
                {2, std::string("pier head"), wm::VarLinSection{p_or, p_ex, 'z'}}};
  m.nodes.reserve(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    m.nodes.push_back({i + 1, {2.5 * (i % 1000), 3.0 * (i / 1000), 0.001 * (i % 37)}});
  }
  m.bars.reserve(kBars);
  for (int b = 0; b < kBars; ++b) {
    wm::Bar bar;
    bar.id = b + 1;
    bar.n1 = b % kNodes + 1;
    bar.n2 = b < kNodes - 1 ? bar.n1 + 1 : (b % (kNodes - 1000)) + 1001;
    bar.section = b % 2 + 1;
    bar.material = b % 2 + 1;
    if (b % 50 == 0) {
      bar.releases.ry_ex = bar.releases.rz_ex = true;
      bar.ecc_or = wm::Vec3{0, 0, -0.4};
    }
    m.bars.push_back(bar);
  }
  for (int i = 0; i < 1000; i += 10) {
    m.supports.push_back({i + 1, {true, true, true, false, false, false}, wm::RigidSupport{}, 0.1});
    wm::ElasticDiagSupport spring;
    spring.k = {0.0, 0.0, 0.0, 1.0e6, 1.0e6, 0.0};
    m.supports.push_back({i + 1, {}, spring, 0.1});
  }
  return m;
}

double mb(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main() {
  const wm::Model m = deck();

  // The first call in the process: its peak heap above the model's.
  const long long baseline = g_live.load();
  g_peak = baseline;
  auto t0 = Clock::now();
  const std::uint64_t first = welv_analysis::model_fingerprint(m);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long long peak = g_peak.load() - baseline;

  double best_ms = first_ms;
  for (int run = 0; run < 10; ++run) {
    t0 = Clock::now();
    const std::uint64_t again = welv_analysis::model_fingerprint(m);
    best_ms = std::min(best_ms,
                       std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (again != first) {
      std::fprintf(stderr, "bench_fingerprint: the fingerprint changed between runs\n");
      return 1;
    }
  }

  // The reference sizes, measured after the timed runs: each piece alone and the whole text.
  std::size_t largest = 0, whole = 0;
  const auto piece = [&](const auto& v) {
    const std::size_t n = wm::canonical_text(v).size() + 1;
    largest = std::max(largest, n);
    whole += n;
  };
  piece(m.option), piece(m.nodes), piece(m.bars), piece(m.sections), piece(m.materials);
  piece(m.supports), piece(m.cable_elements);

  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("model_fingerprint of a deck of %zu nodes and %zu bars: %#018llx\n",
              m.nodes.size(), m.bars.size(), static_cast<unsigned long long>(first));
  std::printf("  time: first call %.1f ms, best of 10 %.1f ms (%.0f MB/s of text)\n", first_ms,
              best_ms, mb(static_cast<long long>(whole)) / (best_ms / 1000.0));
  std::printf("  heap peak of the call above the model: %.2f MB\n", mb(peak));
  std::printf("  largest piece (bars): %.2f MB; whole text: %.2f MB\n",
              mb(static_cast<long long>(largest)), mb(static_cast<long long>(whole)));
  std::printf("  process peak resident memory: %.1f MB\n", static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}
