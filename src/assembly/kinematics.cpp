#include "assembly/kinematics.hpp"

#include <algorithm>

#include "assembly/node_frames.hpp"
#include "common/fresh_pages.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"

namespace welv_assembly {

namespace {

// About 2 MB of records: what a core's cache holds between the zeroing of their pages and
// their computation.
constexpr std::size_t kBarsPerBlockAlone = 800;
constexpr std::size_t kBarsPerTask = 64;

}  // namespace

std::vector<BarKinematics> bar_kinematics(const welv_model::ValidatedModel& validated,
                                          std::span<const NodeRotation> rotations) {
  const welv_model::Model& model = validated.model;
  const std::size_t n = model.bars.size();
  // Whether each node is rotated, packed: the rotations are large records, and reading their
  // flags at random across the bars would miss the cache twice per bar.
  std::vector<unsigned char> rotated(rotations.size());
  for (std::size_t p = 0; p < rotations.size(); ++p) rotated[p] = rotations[p].has_value();

  // A new list of records runs to tens of megabytes: its pages are mapped before the records
  // are written (map_fresh_pages), block by block. A block's pages are zeroed by the kernel,
  // its records constructed, then computed, while the block is still in cache; alone, a thread
  // gains a memory round trip per record that way. With several threads the construction of
  // each block (sequential, as resizing is) would hold the others up: one block then.
  std::vector<BarKinematics> out;
  out.reserve(n);
  const std::size_t block = welv_common::worker_count() > 1 ? n : kBarsPerBlockAlone;
  for (std::size_t begin = 0; begin < n; begin += block) {
    const std::size_t end = std::min(n, begin + block);
    welv_common::map_fresh_pages(out.data() + begin, (end - begin) * sizeof(BarKinematics));
    out.resize(end);
    // Each record is computed on its own, in place at its bar's position: the list does not
    // depend on the scheduling.
    welv_common::parallel_for_index(
        end - begin,
        [&](std::size_t k) {
          const std::size_t i = begin + k;
          const welv_model::Bar& bar = model.bars[i];
          const welv_model::BarRefs& r = validated.bars[i];
          BarKinematics& kin = out[i];
          kin.bar_pos = i;
          kin.bar_id = bar.id;
          kin.n1_pos = r.n1;
          kin.n2_pos = r.n2;
          welv_elements::make_beam(bar, model.nodes[r.n1].pos, model.nodes[r.n2].pos,
                                   model.sections[r.section].kind, model.materials[r.material],
                                   kin.beam);
          welv_elements::beam_global_stiffness(kin.beam, bar, kin.k_global);
          if (rotated[r.n1] || rotated[r.n2]) {
            kin.k_global = apply_nodal_rot(kin.k_global, rotations, r.n1, r.n2);
          }
        },
        kBarsPerTask);
  }
  return out;
}

welv_elements::Vec12 bar_values(const BarKinematics& b, std::span<const double> full) {
  welv_elements::Vec12 v;
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    v[static_cast<Eigen::Index>(c)] = full[b.n1_pos * kDofsPerNode + c];
    v[static_cast<Eigen::Index>(kDofsPerNode + c)] = full[b.n2_pos * kDofsPerNode + c];
  }
  return v;
}

void add_at_nodes(const BarKinematics& b, const welv_elements::Vec12& values,
                  std::span<double> full) {
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    full[b.n1_pos * kDofsPerNode + c] += values[static_cast<Eigen::Index>(c)];
    full[b.n2_pos * kDofsPerNode + c] += values[static_cast<Eigen::Index>(kDofsPerNode + c)];
  }
}

welv_model::Vec3 bar_chord(const welv_model::Model& model, const BarKinematics& b) {
  const welv_model::Vec3& p1 = model.nodes[b.n1_pos].pos;
  const welv_model::Vec3& p2 = model.nodes[b.n2_pos].pos;
  return {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
}

}  // namespace welv_assembly
