#include "assembly/released.hpp"

#include <array>
#include <optional>

#include "assembly/bar_sum.hpp"
#include "assembly/geometric.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/mass.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "elements/released_ends.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"

namespace welv_assembly {

using welv_elements::Mat12;

namespace {

// The equations of a bar's twelve DOFs (absent where locked).
std::array<std::optional<std::size_t>, 12> bar_equations(const DofMap& dofs,
                                                         const BarKinematics& b) {
  std::array<std::optional<std::size_t>, 12> eq;
  for (std::size_t i = 0; i < 12; ++i) {
    eq[i] = dofs.eq[(i < 6 ? b.n1_pos : b.n2_pos) * kDofsPerNode + i % 6];
  }
  return eq;
}

// The rotation of a bar's two end nodes as a 12 x 12 block transform (identity where a node has
// none): a bar's matrix on its nodes in global axes, N^T K N, is on their equations' frames.
Mat12 node_turn(const Structure& s, const BarKinematics& b) {
  Mat12 t = Mat12::Identity();
  const std::size_t nodes[2] = {b.n1_pos, b.n2_pos};
  for (int end = 0; end < 2; ++end) {
    if (const NodeRotation& r = s.rotations[nodes[end]]) {
      t.block<6, 6>(6 * end, 6 * end) = as_mat6(*r);
    }
  }
  return t;
}

// Adds a released bar's augmented block to `a` (over the free equations and the unknowns), its
// nodes' part less `condensed` (the bar's block that `a` already holds there, or zero).
void add_block(const Structure& s, const ReleasedUnknowns::Bar& rb,
               const welv_elements::AugmentedBlock& blk, const Mat12* condensed,
               Eigen::MatrixXd& a) {
  const BarKinematics& b = s.bars[rb.index];
  const auto eq = bar_equations(s.dofs, b);
  const Mat12 turn = node_turn(s, b);
  Mat12 nodes = turn.transpose() * blk.nodes * turn;
  if (condensed) nodes -= *condensed;
  const Eigen::MatrixXd coupling = turn.transpose() * blk.coupling;
  const auto r = static_cast<Eigen::Index>(rb.count);
  const auto first = static_cast<Eigen::Index>(rb.first);
  for (std::size_t j = 0; j < 12; ++j) {
    if (!eq[j]) continue;
    const auto cj = static_cast<Eigen::Index>(*eq[j]);
    for (std::size_t i = 0; i < 12; ++i) {
      if (eq[i]) a(static_cast<Eigen::Index>(*eq[i]), cj) += nodes(i, j);
    }
    for (Eigen::Index k = 0; k < r; ++k) {
      a(first + k, cj) += coupling(static_cast<Eigen::Index>(j), k);
      a(cj, first + k) += coupling(static_cast<Eigen::Index>(j), k);
    }
  }
  a.block(first, first, r, r) += blk.own;
}

// A dense matrix over the free equations and the released unknowns: the sum of `block(i)` over
// the bars without released ends (as a sparse assembly sums them), then each released bar's
// augmented block of `local(bar)`, with `extra(bar, nodes)` added on its nodes (global axes,
// before the node frames).
template <class Block, class Local, class Extra>
std::expected<Eigen::MatrixXd, AssemblyError> augmented(const ReleasedUnknowns& ru,
                                                        const Structure& s, Block&& block,
                                                        Local&& local, Extra&& extra) {
  std::vector<bool> released(s.bars.size(), false);
  for (const ReleasedUnknowns::Bar& rb : ru.bars) released[rb.index] = true;
  const Mat12 zero = Mat12::Zero();
  const std::vector<Mat12> blocks = welv_common::parallel_map(
      s.bars.size(),
      [&](std::size_t i) { return released[i] ? zero : Mat12(block(s.bars[i])); }, 64);
  auto sparse = sum_bar_matrices(
      s.bars, s.dofs, [&](std::size_t i) -> const Mat12& { return blocks[i]; }, {});
  if (!sparse) return std::unexpected(std::move(sparse.error()));
  auto a = to_dense(*sparse, ru.size());
  if (!a) return std::unexpected(std::move(a.error()));
  for (const ReleasedUnknowns::Bar& rb : ru.bars) {
    const BarKinematics& b = s.bars[rb.index];
    welv_elements::AugmentedBlock blk = welv_elements::augmented_block(b.beam, local(b));
    extra(b, blk.nodes);
    add_block(s, rb, blk, nullptr, *a);
  }
  return a;
}

}  // namespace

ReleasedUnknowns released_unknowns(const Structure& s,
                                   const std::function<bool(const BarKinematics&)>& keep) {
  ReleasedUnknowns out;
  out.n_free = s.dofs.n_free;
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const std::size_t r = s.bars[i].beam.release_ops.size();
    if (r == 0 || (keep && !keep(s.bars[i]))) continue;
    out.bars.push_back({i, out.n_free + out.count, r});
    out.count += r;
  }
  return out;
}

bool carries_mass(const BarKinematics& bar) { return bar.beam.rho != 0.0; }

std::size_t declared_releases(const welv_model::Model& model) {
  std::size_t n = 0;
  for (const welv_model::Bar& b : model.bars) {
    const welv_model::EndReleases& r = b.releases;
    n += static_cast<std::size_t>(r.ry_or) + static_cast<std::size_t>(r.rz_or) +
         static_cast<std::size_t>(r.ry_ex) + static_cast<std::size_t>(r.rz_ex);
  }
  return n;
}

void augment_stiffness(const ReleasedUnknowns& ru, const Structure& s, Eigen::MatrixXd& k) {
  for (const ReleasedUnknowns::Bar& rb : ru.bars) {
    const BarKinematics& b = s.bars[rb.index];
    const welv_elements::AugmentedBlock blk =
        welv_elements::augmented_block(b.beam, welv_elements::whole_local(b.beam, {}));
    add_block(s, rb, blk, &b.k_global, k);
  }
}

void add_released_stiffness(const ReleasedUnknowns& ru, const Structure& s,
                            const std::vector<bool>& skip, Eigen::MatrixXd& k) {
  for (const ReleasedUnknowns::Bar& rb : ru.bars) {
    if (rb.index < skip.size() && skip[rb.index]) continue;
    const BarKinematics& b = s.bars[rb.index];
    const welv_elements::AugmentedBlock blk =
        welv_elements::augmented_block(b.beam, welv_elements::whole_local(b.beam, {}));
    add_block(s, rb, blk, nullptr, k);
  }
}

std::expected<Eigen::MatrixXd, AssemblyError> augmented_mass(const ReleasedUnknowns& ru,
                                                             const Structure& s) {
  return augmented(
      ru, s, [&](const BarKinematics& b) { return bar_mass(b, s.rotations); },
      [](const BarKinematics& b) { return welv_elements::local_mass(b.beam); },
      [](const BarKinematics&, Mat12&) {});
}

std::expected<Eigen::MatrixXd, AssemblyError> augmented_geometric(
    const ReleasedUnknowns& ru, const Structure& s,
    std::span<const welv_elements::GeometricForces> field) {
  // The forces -g: a compressed bar gives positive diagonal terms (assemble_geometric).
  const auto g = [&](const BarKinematics& b) { return -field[b.bar_pos]; };
  return augmented(
      ru, s,
      [&](const BarKinematics& b) { return bar_geometric(b, field[b.bar_pos], s.rotations); },
      [&](const BarKinematics& b) {
        const welv_elements::GeometricForces f = g(b);
        return welv_elements::geometric_stiffness(f.axial_origin, f.axial_extremity,
                                                  b.beam.length);
      },
      [&](const BarKinematics& b, Mat12& nodes) {
        if (!b.beam.exc) return;
        const welv_elements::GeometricForces f = g(b);
        if (b.beam.exc->origin) {
          nodes.block<3, 3>(3, 3) +=
              welv_elements::link_geometric(f.origin_link, *b.beam.exc->origin);
        }
        if (b.beam.exc->extremity) {
          nodes.block<3, 3>(9, 9) +=
              welv_elements::link_geometric(f.extremity_link, *b.beam.exc->extremity);
        }
      });
}

}  // namespace welv_assembly
