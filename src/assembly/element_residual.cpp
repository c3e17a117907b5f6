#include "assembly/element_residual.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/two_term.hpp"
#include "elements/beam.hpp"
#include "elements/foundation.hpp"
#include "elements/frame.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

namespace {

using welv_common::TwoTerm;
using Vec6 = std::array<double, 6>;

// a x b.
std::array<double, 3> cross(const double* a, const double* b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The six displacements of a node in global axes: its free values (locked ones are 0) turned
// by its support frame.
Vec6 node_displacement(const Structure& s, std::size_t pos, std::span<const double> u) {
  Vec6 v{};
  for (std::size_t c = 0; c < 6; ++c) {
    const auto& e = s.dofs.eq[pos * 6 + c];
    if (e) v[c] = u[*e];
  }
  const NodeRotation& r = s.rotations[pos];
  if (!r) return v;
  const auto t = as_mat6(*r);
  Vec6 g{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) g[i] += t(i, j) * v[j];
  }
  return g;
}

// Subtracts a node's six forces (global axes) from the sums of its free equations, turned to
// its support frame first (T^T).
void subtract_node_forces(const Structure& s, std::size_t pos, const Vec6& f,
                          std::span<TwoTerm> sum) {
  Vec6 v = f;
  if (const NodeRotation& r = s.rotations[pos]) {
    const auto t = as_mat6(*r);
    for (int j = 0; j < 6; ++j) {
      v[j] = 0.0;
      for (int i = 0; i < 6; ++i) v[j] += t(i, j) * f[i];
    }
  }
  for (std::size_t c = 0; c < 6; ++c) {
    const auto& e = s.dofs.eq[pos * 6 + c];
    if (e) sum[*e].add(-v[c]);
  }
}

// The end forces of one bar (global axes, at its nodes) subtracted from the sums: the beam's
// from the deformation of its second node against the rigid motion of its first, its
// foundation's from the displacements themselves.
void subtract_bar_forces(const Structure& s, const welv_model::Model& model,
                         const BarKinematics& b, std::span<const double> u,
                         std::span<TwoTerm> sum) {
  const Vec6 u1 = node_displacement(s, b.n1_pos, u);
  const Vec6 u2 = node_displacement(s, b.n2_pos, u);
  const welv_model::Vec3& p1 = model.nodes[b.n1_pos].pos;
  const welv_model::Vec3& p2 = model.nodes[b.n2_pos].pos;
  const double r[3] = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  // d: the second node's motion less the rigid motion of the first carried to it.
  const auto wr = cross(&u1[3], r);
  double d[6];
  for (int c = 0; c < 3; ++c) {
    d[c] = (u2[c] - u1[c]) - wr[c];
    d[3 + c] = u2[3 + c] - u1[3 + c];
  }
  const welv_elements::Beam& beam = b.beam;
  // To the bar's second end, through its rigid offset: a translation gains w x e.
  const std::optional<welv_model::Vec3> e1 = beam.exc ? beam.exc->origin : std::nullopt;
  const std::optional<welv_model::Vec3> e2 = beam.exc ? beam.exc->extremity : std::nullopt;
  if (e2) {
    const double e[3] = {e2->x, e2->y, e2->z};
    const auto we = cross(&d[3], e);
    for (int c = 0; c < 3; ++c) d[c] += we[c];
  }
  // Local axes, then the end forces of the bar, k_local [0; d].
  const auto& frame = beam.frame;
  double dl[6];
  for (int blk = 0; blk < 2; ++blk) {
    for (int i = 0; i < 3; ++i) {
      dl[3 * blk + i] = frame(i, 0) * d[3 * blk] + frame(i, 1) * d[3 * blk + 1] +
                        frame(i, 2) * d[3 * blk + 2];
    }
  }
  double fl[12] = {};
  for (int j = 0; j < 6; ++j) {
    const double v = dl[j];
    for (int i = 0; i < 12; ++i) fl[i] += beam.k_local(i, 6 + j) * v;
  }
  // Back to global axes, and to the nodes through the offsets: a moment gains e x F.
  double fg[12];
  for (int blk = 0; blk < 4; ++blk) {
    for (int i = 0; i < 3; ++i) {
      fg[3 * blk + i] = frame(0, i) * fl[3 * blk] + frame(1, i) * fl[3 * blk + 1] +
                        frame(2, i) * fl[3 * blk + 2];
    }
  }
  Vec6 f1;
  Vec6 f2;
  std::copy_n(fg, 6, f1.begin());
  std::copy_n(fg + 6, 6, f2.begin());
  const auto carry = [](Vec6& f, const std::optional<welv_model::Vec3>& offset) {
    if (!offset) return;
    const double e[3] = {offset->x, offset->y, offset->z};
    const auto m = cross(e, f.data());
    for (int c = 0; c < 3; ++c) f[3 + c] += m[c];
  };
  carry(f1, e1);
  carry(f2, e2);
  const welv_model::Bar& bar = model.bars[b.bar_pos];
  if (!bar.soil_zones.empty() || bar.soil) {
    const welv_elements::Mat12 k = welv_elements::transform_to_global(
        !bar.soil_zones.empty()
            ? welv_elements::foundation_stiffness_zones(bar.soil_zones, beam.length)
            : welv_elements::foundation_stiffness_uniform(*bar.soil, beam.length),
        beam.frame);
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        f1[i] += k(i, j) * u1[j] + k(i, 6 + j) * u2[j];
        f2[i] += k(6 + i, j) * u1[j] + k(6 + i, 6 + j) * u2[j];
      }
    }
  }
  subtract_node_forces(s, b.n1_pos, f1, sum);
  subtract_node_forces(s, b.n2_pos, f2, sum);
}

}  // namespace

void element_residual(const Structure& s, const welv_model::ValidatedModel& model,
                      std::span<const double> u, std::span<const double> f, std::span<double> r) {
  const std::size_t n = s.dofs.n_free;
  std::vector<TwoTerm> sum(n);
  for (std::size_t i = 0; i < n; ++i) sum[i].add(i < f.size() ? f[i] : 0.0);
  for (const BarKinematics& b : s.bars) subtract_bar_forces(s, model.model, b, u, sum);
  for (const SpringTerm& t : s.springs) {
    if (t.row >= s.dofs.eq.size() || t.col >= s.dofs.eq.size()) continue;
    const auto& er = s.dofs.eq[t.row];
    const auto& ec = s.dofs.eq[t.col];
    if (er && ec) sum[*er].add_product(-t.k, u[*ec]);
  }
  for (std::size_t i = 0; i < n; ++i) r[i] = sum[i].value();
}

}  // namespace welv_assembly
