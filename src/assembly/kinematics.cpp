#include "assembly/kinematics.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>

#include "common/parallel.hpp"

namespace welv_assembly {

namespace {

// Asks the kernel for the pages of a fresh allocation, in parallel. A new list of records runs
// to tens of megabytes and is faulted in page by page on first touch; left to the sequential
// construction of the records, that is most of the time of the whole step. No byte of the
// storage is written here: the pages are mapped, zeroed, by the kernel.
void map_pages_in_parallel(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t last = (address + bytes) / page * page;
  if (page == 0 || last <= first) return;
  constexpr std::uintptr_t kChunk = std::uintptr_t{1} << 20;
  welv_common::parallel_for_index((last - first + kChunk - 1) / kChunk, [&](std::size_t t) {
    const std::uintptr_t begin = first + t * kChunk;
    const std::uintptr_t end = std::min(last, begin + kChunk);
    // A refusal (an older kernel, no memory to spare now) leaves the pages to the first touch.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

std::vector<BarKinematics> bar_kinematics(const welv_model::ValidatedModel& validated,
                                          std::span<const NodeRotation> rotations) {
  const welv_model::Model& model = validated.model;
  const std::size_t n = model.bars.size();
  std::vector<BarKinematics> out;
  out.reserve(n);
  map_pages_in_parallel(out.data(), n * sizeof(BarKinematics));
  out.resize(n);
  // Each record is computed on its own, in place at its bar's position: the list does not
  // depend on the scheduling.
  constexpr std::size_t kBarsPerTask = 64;
  welv_common::parallel_for_index(
      n,
      [&](std::size_t i) {
        const welv_model::Bar& bar = model.bars[i];
        const welv_model::BarRefs& r = validated.bars[i];
        BarKinematics& kin = out[i];
        kin.bar_pos = i;
        kin.n1_pos = r.n1;
        kin.n2_pos = r.n2;
        welv_elements::make_beam(bar, model.nodes[r.n1].pos, model.nodes[r.n2].pos,
                                 model.sections[r.section].kind, model.materials[r.material],
                                 kin.beam);
        kin.k_global = welv_elements::beam_global_stiffness(kin.beam, bar);
        if (rotations[r.n1] || rotations[r.n2]) {
          kin.k_global = apply_nodal_rot(kin.k_global, rotations, r.n1, r.n2);
        }
      },
      kBarsPerTask);
  return out;
}

}  // namespace welv_assembly
