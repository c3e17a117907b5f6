#include "analysis/static/kinematic_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <fmt/format.h>

#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/number_text.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "elements/end_links.hpp"
#include "model/bar.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis {

namespace {

using welv_assembly::kDofsPerNode;
using welv_elements::Mat12;
using welv_elements::to_vec3d;
using Vec3d = Eigen::Vector3d;
using Mat3d = Eigen::Matrix3d;
using Row12 = Eigen::Matrix<double, 1, 12>;

using welv_elements::skew;

// The length that turns a rotation at each node into a length: the longest bar there, else the
// mean length of the bars (1 without bars).
std::vector<double> node_lengths(const welv_assembly::Structure& s) {
  std::vector<double> out(s.dofs.n_nodes, 0.0);
  double sum = 0.0;
  for (const welv_assembly::BarKinematics& b : s.bars) {
    const double l = b.beam.length;
    out[b.n1_pos] = std::max(out[b.n1_pos], l);
    out[b.n2_pos] = std::max(out[b.n2_pos], l);
    sum += l;
  }
  const double mean = s.bars.empty() ? 1.0 : sum / static_cast<double>(s.bars.size());
  for (double& l : out) {
    if (!(l > 0.0)) l = mean;
  }
  return out;
}

// The Winkler moduli a bar's bed has anywhere along it (uniform or by zones), none without one.
std::optional<welv_model::SoilProps> bed_of(const welv_model::Bar& bar) {
  if (!bar.soil_zones.empty()) {
    welv_model::SoilProps any;
    for (const welv_model::SoilZone& z : bar.soil_zones) {
      any.kfx = std::max(any.kfx, z.props.kfx);
      any.kfy = std::max(any.kfy, z.props.kfy);
      any.kfz = std::max(any.kfz, z.props.kfz);
      any.kmx = std::max(any.kmx, z.props.kmx);
    }
    return any;
  }
  return bar.soil;
}

// The deformation measures of a bar, each a row over the twelve global motions of its nodes
// (u1, w1, u2, w2), each a length, in its axes x, y, z (the rows of `frame`) and over its length
// l between its ends: with its ends at the nodes carried by the offsets e1, e2 (t_k = u_k +
// w_k x e_k) and rel = t2 - t1, the elongation x.rel; the twist l x.(w2 - w1); and the second
// end's motion across the bar less the first end's rigid rotation carried there (the chord's
// rotation against the first end's, times l), y.rel - l z.w1 and z.rel + l y.w1; and the same
// against the second end's, l z.w2 - y.rel and l y.w2 + z.rel. Each row is written from the
// terms it holds: a node rotation that a measure does not involve (the first end's in the
// second end's rotation against the chord) gets an exact zero, where the difference of a rigid
// motion taken whole (welv_elements::bar_deformation) leaves the rounding of terms that cancel,
// a hold where there is none.
struct DeformationRows {
  Row12 elongation, twist, across_y_or, across_z_or, rotation_z_ex, rotation_y_ex;
};
DeformationRows deformation_rows(const Mat3d& frame, double l,
                                 const std::optional<welv_elements::EndOffsets>& links) {
  const Vec3d e1 = links && links->origin ? to_vec3d(*links->origin) : Vec3d::Zero();
  const Vec3d e2 = links && links->extremity ? to_vec3d(*links->extremity) : Vec3d::Zero();
  // rel = t2 - t1 over (u1, w1, u2, w2): w x e = -skew(e) w.
  Eigen::Matrix<double, 3, 12> rel = Eigen::Matrix<double, 3, 12>::Zero();
  rel.block<3, 3>(0, 0) = -Mat3d::Identity();
  rel.block<3, 3>(0, 3) = skew(e1);
  rel.block<3, 3>(0, 6) = Mat3d::Identity();
  rel.block<3, 3>(0, 9) = -skew(e2);
  const auto x = frame.row(0);
  const auto y = frame.row(1);
  const auto z = frame.row(2);
  DeformationRows r;
  r.elongation = x * rel;
  r.twist.setZero();
  r.twist.segment<3>(3) = -l * x;
  r.twist.segment<3>(9) = l * x;
  r.across_y_or = y * rel;
  r.across_y_or.segment<3>(3) -= l * z;
  r.across_z_or = z * rel;
  r.across_z_or.segment<3>(3) += l * y;
  r.rotation_z_ex = -(y * rel);
  r.rotation_z_ex.segment<3>(9) += l * z;
  r.rotation_y_ex = z * rel;
  r.rotation_y_ex.segment<3>(9) += l * y;
  return r;
}

// One stiffness per unit length: the rows of a part's measures, each a length, weighted by one
// over the length `scale` the part acts over.
void add_rows(Mat12& k, const Row12& row, double scale) { k += row.transpose() * row / scale; }

// The kinematic matrix of one bar in global axes at its nodes: its elongation, its twist and the
// rotations of its ends against its chord (a released end's left out), rotations times `scale`,
// the length of the chain of bars it belongs to (its own, alone); then its bed's holds along the
// axes it has a modulus in, at each node. Which motions strain nothing does not depend on the
// scale; that a short bar in a long chain is weighted as the chain is keeps the matrix of the
// chain as well conditioned as that of one bar.
Mat12 bar_matrix(const welv_assembly::BarKinematics& b, const welv_model::Bar& bar,
                 double scale) {
  const Mat3d frame = b.beam.frame;
  const double l = b.beam.length;
  const double f = scale / l;
  const DeformationRows g = deformation_rows(frame, l, b.beam.exc);
  Mat12 k = Mat12::Zero();
  const welv_model::EndReleases& rel = bar.releases;
  add_rows(k, g.elongation, scale);
  add_rows(k, f * g.twist, scale);
  // The chord's rotation against each end's, times the scale.
  if (!rel.rz_or) add_rows(k, f * g.across_y_or, scale);
  if (!rel.rz_ex) add_rows(k, f * g.rotation_z_ex, scale);
  if (!rel.ry_or) add_rows(k, f * g.across_z_or, scale);
  if (!rel.ry_ex) add_rows(k, f * g.rotation_y_ex, scale);
  if (const auto bed = bed_of(bar)) {
    const bool holds[3] = {bed->kfx > 0.0, bed->kfy > 0.0, bed->kfz > 0.0};
    for (int node = 0; node < 2; ++node) {
      for (int a = 0; a < 3; ++a) {
        if (!holds[a]) continue;
        Row12 row = Row12::Zero();
        row.segment<3>(6 * node) = frame.row(a);
        add_rows(k, row, scale);
      }
      if (bed->kmx > 0.0) {
        Row12 row = Row12::Zero();
        row.segment<3>(6 * node + 3) = scale * frame.row(0);
        add_rows(k, row, scale);
      }
    }
  }
  return k;
}

// The kinematic matrix of the joint between a chain's end node and the rigid body its inner bars
// make (their motions its first inner node's), by the chain's end bar: the end of the bar (the
// node carried by the bar's rigid end offset there) moves with the body, and the node turns with
// it but about the axes the bar is released about at that end. Rows over the twelve global
// motions (end node, body node); rotations times the chain's length `scale`.
Mat12 joint_matrix(const Vec3d& end_node, const Vec3d& body_node, const Vec3d& offset,
                   const Mat3d& frame, bool free_y, bool free_z, double scale) {
  // t_end + w_end x e - t_body - w_body x (end_node + e - body_node) = 0.
  Eigen::Matrix<double, 3, 12> t = Eigen::Matrix<double, 3, 12>::Zero();
  t.block<3, 3>(0, 0) = Mat3d::Identity();
  t.block<3, 3>(0, 3) = -skew(offset);
  t.block<3, 3>(0, 6) = -Mat3d::Identity();
  t.block<3, 3>(0, 9) = skew(end_node + offset - body_node);
  Mat12 k = Mat12::Zero();
  for (int r = 0; r < 3; ++r) add_rows(k, t.row(r), scale);
  const bool free[3] = {false, free_y, free_z};
  for (int a = 0; a < 3; ++a) {
    if (free[a]) continue;
    Row12 row = Row12::Zero();
    row.segment<3>(3) = scale * frame.row(a);
    row.segment<3>(9) = -scale * frame.row(a);
    add_rows(k, row, scale);
  }
  return k;
}

// A part of the kinematic matrix between two node positions, in global axes, and the length it
// acts over.
struct Part {
  std::size_t n1 = 0;
  std::size_t n2 = 0;
  Mat12 k;
  double scale = 1.0;
  std::optional<std::size_t> bar;  // a bar's part: its position, its matrix made last
};

// The parts of the structure, each turned into its nodes' frames: its bars, every chain of bars
// through nodes that only join two of them taken as the rigid body it is while it strains
// nothing, joined to its end nodes by its end bars' releases, and which nodes those chains leave
// out. A node joins a chain when it has
// exactly two bars, neither released nor bedded there, and no support, spring or held DOF; in a
// grillage model (which keeps no motion in its plane) only where its neighbours lie at its
// level, so that the rigid body keeps none either.
struct Parts {
  std::vector<Part> parts;
  std::vector<bool> dropped;  // per node position: inside a chain, its motion the body's
};

Parts parts_of(const welv_model::Model& model, const welv_assembly::Structure& s) {
  const std::size_t nodes = s.dofs.n_nodes;
  std::unordered_map<welv_model::Id, std::size_t> position;
  for (std::size_t p = 0; p < model.nodes.size(); ++p) position.emplace(model.nodes[p].id, p);
  // The bars at each node, and whether a node may lie inside a chain.
  std::vector<std::vector<std::size_t>> at(nodes);
  std::vector<bool> inner(nodes, true);
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    const welv_model::Bar& bar = model.bars[b.bar_pos];
    at[b.n1_pos].push_back(i);
    at[b.n2_pos].push_back(i);
    const bool bedded = bed_of(bar).has_value();
    if (bedded || bar.releases.ry_or || bar.releases.rz_or) inner[b.n1_pos] = false;
    if (bedded || bar.releases.ry_ex || bar.releases.rz_ex) inner[b.n2_pos] = false;
  }
  for (const welv_model::Support& sup : model.supports) {
    if (const auto it = position.find(sup.node); it != position.end()) inner[it->second] = false;
  }
  for (const welv_assembly::SpringTerm& t : s.springs) inner[t.row / kDofsPerNode] = false;
  for (std::size_t d = 0; d < s.dofs.held.size(); ++d) {
    if (s.dofs.held[d]) inner[d / kDofsPerNode] = false;
  }
  const bool grill = welv_model::option_locks_dof(model.option, 0) &&
                     !welv_model::option_locks_dof(model.option, 2);
  const auto other = [&](std::size_t bar, std::size_t node) {
    const welv_assembly::BarKinematics& b = s.bars[bar];
    return b.n1_pos == node ? b.n2_pos : b.n1_pos;
  };
  for (std::size_t p = 0; p < nodes; ++p) {
    if (at[p].size() != 2 || at[p][0] == at[p][1]) {
      inner[p] = false;
    } else if (grill) {
      const double z = model.nodes[p].pos.z;
      if (model.nodes[other(at[p][0], p)].pos.z != z ||
          model.nodes[other(at[p][1], p)].pos.z != z) {
        inner[p] = false;
      }
    }
  }
  Parts out;
  out.dropped.assign(nodes, false);
  out.parts.reserve(s.bars.size());
  std::vector<bool> taken(s.bars.size(), false);
  const auto add_bar = [&](std::size_t i, double scale) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    Part part;
    part.n1 = b.n1_pos;
    part.n2 = b.n2_pos;
    part.scale = scale;
    part.bar = i;
    out.parts.push_back(std::move(part));
  };
  // Every chain from a node that ends chains, walked bar by bar through inner nodes.
  for (std::size_t start = 0; start < nodes; ++start) {
    if (inner[start]) continue;
    for (std::size_t first : at[start]) {
      if (taken[first]) continue;
      std::vector<std::size_t> chain_nodes{start};
      std::vector<std::size_t> chain_bars;
      std::size_t bar = first;
      for (;;) {
        taken[bar] = true;
        chain_bars.push_back(bar);
        const std::size_t next = other(bar, chain_nodes.back());
        chain_nodes.push_back(next);
        if (!inner[next]) break;
        bar = at[next][0] == bar ? at[next][1] : at[next][0];
      }
      const std::size_t m = chain_bars.size();
      double length = 0.0;
      for (std::size_t i : chain_bars) length += s.bars[i].beam.length;
      if (m == 1) {
        add_bar(chain_bars.front(), length);
        continue;
      }
      // A rigid body, its motions its first inner node's, joined to each end node by the
      // chain's end bar.
      const std::size_t body = chain_nodes[1];
      for (const auto& [end, bar] : {std::pair{chain_nodes.front(), chain_bars.front()},
                                     std::pair{chain_nodes.back(), chain_bars.back()}}) {
        const welv_assembly::BarKinematics& b = s.bars[bar];
        const welv_model::Bar& record = model.bars[b.bar_pos];
        const bool origin = b.n1_pos == end;
        const std::optional<welv_model::Vec3>& e = origin ? record.ecc_or : record.ecc_ex;
        const welv_model::EndReleases& rel = record.releases;
        out.parts.push_back(
            {end, body,
             joint_matrix(to_vec3d(model.nodes[end].pos), to_vec3d(model.nodes[body].pos),
                          e ? to_vec3d(*e) : Vec3d::Zero(), b.beam.frame,
                          origin ? rel.ry_or : rel.ry_ex, origin ? rel.rz_or : rel.rz_ex, length),
             length, std::nullopt});
      }
      for (std::size_t j = 2; j < m; ++j) out.dropped[chain_nodes[j]] = true;
    }
  }
  // Rings of inner nodes alone are no chain: their bars as they are.
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    if (!taken[i]) add_bar(i, s.bars[i].beam.length);
  }
  // The bars' matrices, side by side, and every part's turned into its nodes' frames.
  welv_common::parallel_for_index(out.parts.size(), [&](std::size_t p) {
    Part& part = out.parts[p];
    if (part.bar) {
      const welv_assembly::BarKinematics& b = s.bars[*part.bar];
      part.k = bar_matrix(b, model.bars[b.bar_pos], part.scale);
    }
    part.k = welv_assembly::apply_nodal_rot(part.k, s.rotations, part.n1, part.n2);
  });
  return out;
}

// The spring terms of each elastic support in the lower triangle, in its node's frame, scaled
// to a unit diagonal (a diagonal support holds each component it has a stiffness in alike, a full
// one the directions its matrix holds), rotations times the node's length, weighted by one
// stiffness per unit length.
void add_springs(const welv_assembly::Structure& s, std::span<const double> lengths,
                 const std::vector<std::optional<std::size_t>>& kin,
                 std::vector<welv_solver::Triplet>& out) {
  // Each support's terms at its node, supports in model order.
  std::map<std::size_t, std::pair<std::size_t, welv_elements::Mat6>> by_support;
  for (const welv_assembly::SpringTerm& t : s.springs) {
    const std::size_t node = t.row / kDofsPerNode;
    if (t.col / kDofsPerNode != node) continue;
    auto& [at, m] = by_support.try_emplace(t.support, node, welv_elements::Mat6::Zero())
                        .first->second;
    m(static_cast<int>(t.row % kDofsPerNode), static_cast<int>(t.col % kDofsPerNode)) += t.k;
  }
  for (const auto& [support, held] : by_support) {
    const auto& [node, m] = held;
    const double l = lengths[node];
    for (int j = 0; j < 6; ++j) {
      for (int i = 0; i < 6; ++i) {
        if (!(m(i, i) > 0.0) || !(m(j, j) > 0.0)) continue;
        const auto& ei = s.dofs.eq[node * kDofsPerNode + static_cast<std::size_t>(i)];
        const auto& ej = s.dofs.eq[node * kDofsPerNode + static_cast<std::size_t>(j)];
        if (!ei || !ej || !kin[*ei] || !kin[*ej] || *kin[*ei] < *kin[*ej]) continue;
        const double li = i < 3 ? 1.0 : l;
        const double lj = j < 3 ? 1.0 : l;
        out.push_back({*kin[*ei], *kin[*ej], m(i, j) / std::sqrt(m(i, i) * m(j, j)) * li * lj / l});
      }
    }
  }
}

// The lower triangle of the kinematic matrix over the equations `kin` numbers (the structure's
// free equations of the nodes the chains keep, node by node): every entry of every part's block
// between two nodes, zero or not, so that the pattern, and so the order of elimination, is the
// structure's whatever the values (an entry that is 0 in one system of units may round to 1e-17
// in another), and the diagonal block of every node; then the springs' entries, on the
// diagonal blocks. Built column by column from each node's neighbours, with no list of triplets.
std::optional<welv_solver::CscMatrix> kinematic_matrix(
    const welv_assembly::Structure& s, const std::vector<std::optional<std::size_t>>& kin,
    const std::vector<Part>& parts, const std::vector<welv_solver::Triplet>& springs) {
  const std::size_t nodes = s.dofs.n_nodes;
  // Each node's equations: the first and their count, consecutive in the numbering.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> first(nodes, kNone);
  std::vector<std::size_t> count(nodes, 0);
  std::size_t n = 0;
  for (std::size_t node = 0; node < nodes; ++node) {
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      const auto& e = s.dofs.eq[node * kDofsPerNode + c];
      if (!e || !kin[*e]) continue;
      if (first[node] == kNone) first[node] = *kin[*e];
      ++count[node];
      n = std::max(n, *kin[*e] + 1);
    }
  }
  // The later neighbours of each node (by numbering), ascending.
  std::vector<std::vector<std::size_t>> later(nodes);
  for (const Part& part : parts) {
    if (count[part.n1] == 0 || count[part.n2] == 0 || part.n1 == part.n2) continue;
    const std::size_t a = std::min(part.n1, part.n2);
    later[a].push_back(std::max(part.n1, part.n2));
  }
  for (std::vector<std::size_t>& l : later) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  // Column j of node a, local c: its own node's rows from c on, then every later neighbour's.
  welv_solver::CscMatrix a;
  a.nrows = n;
  a.ncols = n;
  a.col_ptr.assign(n + 1, 0);
  std::vector<std::vector<std::size_t>> offset(nodes);  // per later neighbour, its rows' start
  for (std::size_t node = 0; node < nodes; ++node) {
    if (count[node] == 0) continue;
    std::size_t rest = 0;
    offset[node].reserve(later[node].size());
    for (const std::size_t b : later[node]) {
      offset[node].push_back(rest);
      rest += count[b];
    }
    for (std::size_t c = 0; c < count[node]; ++c) {
      a.col_ptr[first[node] + c + 1] = (count[node] - c) + rest;
    }
  }
  for (std::size_t j = 0; j < n; ++j) a.col_ptr[j + 1] += a.col_ptr[j];
  a.row_idx.resize(a.col_ptr[n]);
  a.values.assign(a.col_ptr[n], 0.0);
  for (std::size_t node = 0; node < nodes; ++node) {
    for (std::size_t c = 0; c < count[node]; ++c) {
      std::uint64_t p = a.col_ptr[first[node] + c];
      for (std::size_t r = c; r < count[node]; ++r) a.row_idx[p++] = first[node] + r;
      for (const std::size_t b : later[node]) {
        for (std::size_t r = 0; r < count[b]; ++r) a.row_idx[p++] = first[b] + r;
      }
    }
  }
  // The position of row `row` (of node `rb`) in column `col` (of node `ca`), rb at or after ca.
  const auto position = [&](std::size_t col, std::size_t ca, std::size_t row, std::size_t rb) {
    const std::size_t c = col - first[ca];
    if (rb == ca) return a.col_ptr[col] + (row - col);
    const auto it = std::lower_bound(later[ca].begin(), later[ca].end(), rb);
    const auto t = static_cast<std::size_t>(it - later[ca].begin());
    return a.col_ptr[col] + (count[ca] - c) + offset[ca][t] + (row - first[rb]);
  };
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const Part& part = parts[p];
    std::size_t rows[12];
    bool free[12];
    for (int i = 0; i < 12; ++i) {
      const std::size_t node = i < 6 ? part.n1 : part.n2;
      const auto& e = s.dofs.eq[node * kDofsPerNode + static_cast<std::size_t>(i % 6)];
      free[i] = e && kin[*e];
      if (free[i]) rows[i] = *kin[*e];
    }
    for (int j = 0; j < 12; ++j) {
      if (!free[j]) continue;
      const std::size_t cj = j < 6 ? part.n1 : part.n2;
      for (int i = 0; i < 12; ++i) {
        if (!free[i] || rows[i] < rows[j]) continue;
        const std::size_t ri = i < 6 ? part.n1 : part.n2;
        a.values[position(rows[j], cj, rows[i], ri)] += part.k(i, j);
      }
    }
  }
  // The springs' entries, at their node's own block (their row at or below their column).
  std::vector<std::size_t> node_of(n, 0);
  for (std::size_t node = 0; node < nodes; ++node) {
    for (std::size_t c = 0; c < count[node]; ++c) node_of[first[node] + c] = node;
  }
  for (const welv_solver::Triplet& t : springs) {
    const std::size_t node = node_of[t.col];
    if (node_of[t.row] != node || t.row < t.col) return std::nullopt;
    a.values[position(t.col, node, t.row, node)] += t.value;
  }
  return a;
}

// y = a x for a symmetric `a` of which the lower triangle is stored (the kinematic matrix).
Eigen::MatrixXd lower_symmetric_product(const welv_solver::CscMatrix& a, const Eigen::MatrixXd& x) {
  Eigen::MatrixXd y = Eigen::MatrixXd::Zero(x.rows(), x.cols());
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    const auto jj = static_cast<Eigen::Index>(j);
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      const auto i = static_cast<Eigen::Index>(a.row_idx[p]);
      y.row(i) += a.values[p] * x.row(jj);
      if (i != jj) y.row(jj) += a.values[p] * x.row(i);
    }
  }
  return y;
}

// Entry (i, c) of the block of motions inverse iteration starts from: a value in [1, 2) drawn
// from the bits of (i, c) (the splitmix64 mix), the same on every machine. Entries alike in no
// pattern give each column a share of every mechanism and the columns independent shares, so
// that a block as wide as the mechanisms brings them all forth.
double start_entry(Eigen::Index i, Eigen::Index c) {
  std::uint64_t z = static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ULL +
                    static_cast<std::uint64_t>(c) * 0xd1b54a32d192ed03ULL + 0x632be59bd9b4e019ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return 1.0 + static_cast<double>(z >> 11) * 0x1.0p-53;
}

// The motions of the unit-diagonal kinematic matrix `a` (lower triangle stored) that strain
// nothing, told by how far each DOF moves with them: per DOF, the largest motion there of a
// unit motion that strains nothing (the square root of the diagonal of the projector onto them,
// which does not depend on how they are combined). None when every motion strains something.
//
// `a` shifted by kShift is factored without pivoting and a block of motions of every DOF
// (start_entry) is brought forth
// by inverse iteration: along a mechanism the shifted matrix holds kShift and its rounding,
// along any structure's motion at least its smallest eigenvalue (6e-10 on the least held
// structure measured) besides, so that a few steps leave the mechanisms and the softest motions
// of the structure, which the Rayleigh-Ritz values on the block tell apart: rounding (a
// mechanism) or at least the smallest eigenvalue (a structure). The shift keeps an exact zero
// pivot (a mechanism met where rounding leaves none) from stopping the factor, and keeps the
// steps from taking one mechanism for all: a structure with several (a girder free to slide,
// turn and twist) is named by the DOF that any of them moves most, in any system of units,
// where the one mechanism a single motion settles on is the one its rounding favours. A block as
// wide as the mechanisms it finds is widened until one of its motions strains something, up to
// kWidestBlock.
std::optional<std::vector<double>> mechanism_reach(const welv_solver::CscMatrix& a) {
  const std::size_t n = a.ncols;
  constexpr double kShift = 1e-12;
  welv_solver::CscMatrix shifted = a;
  for (std::uint64_t j = 0; j < shifted.ncols; ++j) {
    for (std::uint64_t p = shifted.col_ptr[j]; p < shifted.col_ptr[j + 1]; ++p) {
      if (shifted.row_idx[p] == j) shifted.values[p] += kShift;
    }
  }
  auto factor = welv_solver::SparseLdlt{}.factor(shifted);
  if (!factor) return std::nullopt;
  const auto rows = static_cast<Eigen::Index>(n);
  for (std::size_t width = std::min<std::size_t>(kFirstBlock, n);;
       width = std::min({kBlockGrowth * width, n, kWidestBlock})) {
    const auto cols = static_cast<Eigen::Index>(width);
    Eigen::MatrixXd q(rows, cols);
    for (Eigen::Index c = 0; c < cols; ++c) {
      for (Eigen::Index i = 0; i < rows; ++i) q(i, c) = start_entry(i, c);
    }
    for (int step = 0; step < kInverseSteps; ++step) {
      welv_solver::solve_in_place(*factor, q);
      if (!q.allFinite()) return std::nullopt;
      // Orthonormal columns: their span is what the steps bring forth.
      const Eigen::HouseholderQR<Eigen::MatrixXd> qr(q);
      q = qr.householderQ() * Eigen::MatrixXd::Identity(rows, cols);
    }
    Eigen::MatrixXd h = q.transpose() * lower_symmetric_product(a, q);
    h = 0.5 * (h + h.transpose()).eval();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> ritz(h);
    if (ritz.info() != Eigen::Success) return std::nullopt;
    // Ascending Ritz values: the first `null` strain nothing.
    Eigen::Index null = 0;
    while (null < cols && std::abs(ritz.eigenvalues()[null]) <= kMechanismEnergy) ++null;
    if (null == 0) return std::nullopt;
    if (null == cols && width < n && width < kWidestBlock) continue;
    const Eigen::MatrixXd basis = q * ritz.eigenvectors().leftCols(null);
    std::vector<double> reach(n);
    for (Eigen::Index i = 0; i < rows; ++i) {
      reach[static_cast<std::size_t>(i)] = basis.row(i).norm();
    }
    return reach;
  }
}

// The kinematic check of the structure: the equation the mechanisms move most, none without one.
std::optional<std::uint64_t> find_mechanism(const welv_model::Model& model,
                                            const welv_assembly::Structure& s) {
  const Parts parts = parts_of(model, s);
  // The equations of the nodes the chains keep, in the structure's order.
  const std::size_t n_free = s.dofs.n_free;
  std::vector<std::optional<std::size_t>> kin(n_free);
  std::vector<std::uint64_t> equation_of;
  std::vector<std::size_t> full_of;
  for (std::size_t d = 0; d < s.dofs.eq.size(); ++d) {
    const auto& e = s.dofs.eq[d];
    if (!e || parts.dropped[d / kDofsPerNode]) continue;
    kin[*e] = equation_of.size();
    equation_of.push_back(*e);
    full_of.push_back(d);
  }
  const std::size_t n = equation_of.size();
  if (n == 0) return std::nullopt;
  // Per node position, the sum of the parts' diagonal terms over its translations [0] and over
  // its rotations [1], held DOFs included: the trace of each block, which no rotation of the
  // node's frame changes.
  std::vector<std::array<double, 2>> trace(s.dofs.n_nodes, {0.0, 0.0});
  for (const Part& part : parts.parts) {
    for (int i = 0; i < 12; ++i) {
      const std::size_t node = i < 6 ? part.n1 : part.n2;
      trace[node][i % 6 < 3 ? 0 : 1] += std::abs(part.k(i, i));
    }
  }
  // A spring's rotations are taken times the longest length the parts at its node act over.
  std::vector<double> scale_at = node_lengths(s);
  for (const Part& part : parts.parts) {
    for (const std::size_t node : {part.n1, part.n2}) {
      scale_at[node] = std::max(scale_at[node], part.scale);
    }
  }
  std::vector<welv_solver::Triplet> spring_entries;
  add_springs(s, scale_at, kin, spring_entries);
  auto matrix = kinematic_matrix(s, kin, parts.parts, spring_entries);
  if (!matrix) return std::nullopt;
  // A DOF that no part holds, or holds only by the rounding of a turn of its node's frame (a
  // diagonal at the rounding of its node's trace), is a mechanism as it stands: the first of
  // them in the structure's order. Scaled to a unit diagonal, the rounding would pass for a hold.
  // Geometry beyond doubles gives no verdict.
  std::vector<double> d = welv_solver::csc_diagonal(*matrix);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(d[i])) return std::nullopt;
    const std::size_t full = full_of[i];
    const double node_trace = trace[full / kDofsPerNode][full % kDofsPerNode < 3 ? 0 : 1];
    if (!(d[i] > kRoundingOfTrace * node_trace)) return equation_of[i];
  }
  for (double& v : d) v = 1.0 / std::sqrt(v);
  welv_solver::CscMatrix& a = *matrix;
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      a.values[p] *= d[a.row_idx[p]] * d[j];
      if (!std::isfinite(a.values[p])) return std::nullopt;
    }
  }
  const std::optional<std::vector<double>> moved = mechanism_reach(a);
  if (!moved) return std::nullopt;
  // The DOF the mechanisms move most, in the matrix's unit-diagonal scale (translations and
  // rotations alike by what holds them); of those that move as much to within rounding, the
  // first, so that the DOF named does not depend on the rounding of a system of units.
  const double most = *std::max_element(moved->begin(), moved->end());
  for (std::size_t i = 0; i < n; ++i) {
    if ((*moved)[i] >= (1.0 - 1e-6) * most) return equation_of[i];
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> mechanism_equation(const welv_model::Model& model,
                                                const welv_assembly::Structure& s) {
  return find_mechanism(model, s);
}

std::optional<HugeOffset> huge_offset(const welv_model::Model& model,
                                      const welv_assembly::Structure& s) {
  const double extent = welv_model::node_box(model).diagonal();
  if (!(extent > 0.0)) return std::nullopt;
  std::optional<HugeOffset> out;
  double longest = 0.0;
  for (const welv_assembly::BarKinematics& b : s.bars) {
    const welv_model::Bar& bar = model.bars[b.bar_pos];
    const auto consider = [&](const std::optional<welv_model::Vec3>& e, const char* end) {
      if (!e) return;
      const double l = std::hypot(e->x, e->y, e->z);
      if (!(l > longest)) return;
      longest = l;
      out = HugeOffset{bar.id, end, l / extent};
    };
    consider(bar.ecc_or, "ecc_or");
    consider(bar.ecc_ex, "ecc_ex");
  }
  if (out && out->ratio >= kHugeOffset) return out;
  return std::nullopt;
}

namespace {

// Each bar's stiffness against the kinematic matrix's, mode by mode at its second end (its first
// held): axially EA, across 6 EI / L^2 (3 EI / L^2 with one end released), in torsion GJ / L^2,
// in bending 4 EI / L^2: forces whose ratios no change of units moves. 0 where a release leaves
// no stiffness, or where the mode lies out of a plane or grillage model (whose bars lie in its
// plane, their local z across it). And the structure's typical bar in each mode: the median of
// the bars that have it.
constexpr int kModes = 6;
struct BarLevels {
  std::vector<std::array<double, kModes>> level;  // per structure bar
  std::array<double, kModes> median{};
};

BarLevels bar_levels(const welv_model::Model& model, const welv_assembly::Structure& s) {
  const std::size_t bars = s.bars.size();
  BarLevels out;
  out.level.resize(bars);
  for (std::size_t i = 0; i < bars; ++i) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    const welv_model::EndReleases& rel = model.bars[b.bar_pos].releases;
    const double l = b.beam.length;
    const double kin[kModes] = {1.0 / l,
                                ((rel.rz_or ? 0.0 : 1.0) + (rel.rz_ex ? 0.0 : 1.0)) / l,
                                ((rel.ry_or ? 0.0 : 1.0) + (rel.ry_ex ? 0.0 : 1.0)) / l,
                                l,
                                rel.ry_ex ? 0.0 : l,
                                rel.rz_ex ? 0.0 : l};
    for (int c = 0; c < kModes; ++c) {
      const double k = std::abs(b.beam.k_local(6 + c, 6 + c));
      const bool kept = !welv_model::option_locks_dof(model.option, static_cast<std::size_t>(c));
      out.level[i][static_cast<std::size_t>(c)] =
          kin[c] > 0.0 && k > 0.0 && kept ? k / kin[c] : 0.0;
    }
  }
  for (std::size_t c = 0; c < kModes; ++c) {
    std::vector<double> v;
    for (const auto& l : out.level) {
      if (l[c] > 0.0 && std::isfinite(l[c])) v.push_back(l[c]);
    }
    if (v.empty()) continue;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>((v.size() - 1) / 2),
                     v.end());
    out.median[c] = v[(v.size() - 1) / 2];
  }
  return out;
}

}  // namespace

StiffnessRatios stiffness_over_typical(const welv_model::Model& model,
                                       const welv_assembly::Structure& s, double contrast) {
  const BarLevels levels = bar_levels(model, s);
  const std::size_t bars = s.bars.size();
  // The body of each mode: the level just below the highest jump by `contrast` or more among the
  // bars' levels, where that is below the typical bar's; the typical bar's otherwise.
  std::array<double, kModes> body = levels.median;
  for (std::size_t c = 0; c < kModes; ++c) {
    std::vector<double> v;
    for (const auto& l : levels.level) {
      if (l[c] > 0.0 && std::isfinite(l[c])) v.push_back(l[c]);
    }
    std::sort(v.begin(), v.end());
    for (std::size_t k = v.size(); k-- > 1;) {
      if (v[k] >= contrast * v[k - 1]) {
        body[c] = std::min(body[c], v[k - 1]);
        break;
      }
    }
  }
  StiffnessRatios out{std::vector<double>(bars, 0.0), std::vector<double>(bars, 0.0)};
  for (std::size_t i = 0; i < bars; ++i) {
    for (std::size_t c = 0; c < kModes; ++c) {
      const double l = levels.level[i][c];
      if (levels.median[c] > 0.0) out.typical[i] = std::max(out.typical[i], l / levels.median[c]);
      if (body[c] > 0.0) out.body[i] = std::max(out.body[i], l / body[c]);
    }
  }
  return out;
}

std::optional<OutOfLine> out_of_line(const welv_model::Model& model,
                                     const welv_assembly::Structure& s) {
  const std::size_t bars = s.bars.size();
  const BarLevels levels = bar_levels(model, s);
  const auto& level = levels.level;
  const auto& median = levels.median;
  // The first bar at a mode's median, to within what rounding moves from one system of units to
  // another.
  const auto typical = [&](std::size_t c) -> std::int64_t {
    for (std::size_t i = 0; i < bars; ++i) {
      if (std::abs(level[i][c] / median[c] - 1.0) <= 1e-9) return model.bars[s.bars[i].bar_pos].id;
    }
    return 0;
  };
  // A spring component against the bars' stiffness along their axis (a translation's) or in
  // bending about their z axis (a rotation's).
  const std::vector<double> lengths = node_lengths(s);
  const std::size_t spring_mode[2] = {0, 5};
  // Every part by how far it lies from the typical bar of a mode, either way; of those that lie
  // as far to within rounding, the first (bars in order, then springs).
  const auto far = [](double r) { return std::isfinite(r) ? std::abs(std::log(r)) : HUGE_VAL; };
  std::optional<OutOfLine> out;
  double farthest = -1.0;
  using Kind = OutOfLine::Kind;
  const auto consider = [&](double ratio, std::size_t mode, const auto& name, Kind kind) {
    if (!(far(ratio) > farthest * (1.0 + 1e-9))) return;
    farthest = far(ratio);
    out = OutOfLine{name(), kind, ratio, typical(mode)};
  };
  for (std::size_t i = 0; i < bars; ++i) {
    for (std::size_t c = 0; c < kModes; ++c) {
      if (!(level[i][c] > 0.0) || !(median[c] > 0.0)) continue;
      consider(level[i][c] / median[c], c,
               [&] { return fmt::format("bar {}", model.bars[s.bars[i].bar_pos].id); }, Kind::Bar);
    }
  }
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.row != t.col || !(t.k > 0.0)) continue;
    const std::size_t node = t.row / kDofsPerNode;
    const std::size_t c = t.row % kDofsPerNode;
    const std::size_t mode = spring_mode[c < 3 ? 0 : 1];
    if (!(median[mode] > 0.0)) continue;
    const double kin = c < 3 ? 1.0 / lengths[node] : lengths[node];
    consider(t.k / kin / median[mode], mode,
             [&] {
               return fmt::format("the spring {} at node {}", welv_model::kDofNames[c],
                                  model.supports[t.support].node);
             },
             Kind::Spring);
  }
  // A bed as the springs it spreads over its bar: a modulus k along or across the bar holds it
  // by k L over its length L, against the bars along their axis (k L^2, a force); one in twist,
  // by k L, against the bars in twist (k, a force). Only a bed stiffer than the bars is taken for
  // a part out of line: a soft one spreads over a member whatever its mesh, and over short bars
  // would seem softer than it is.
  for (std::size_t i = 0; i < bars; ++i) {
    const welv_model::Bar& bar = model.bars[s.bars[i].bar_pos];
    const std::optional<welv_model::SoilProps> bed = bed_of(bar);
    if (!bed) continue;
    const double l = s.bars[i].beam.length;
    for (const auto& [name, k] : welv_model::bed_moduli(*bed)) {
      const bool twist = std::string_view(name) == "kmx";
      const std::size_t mode = twist ? 3 : 0;
      if (!(k > 0.0) || !(median[mode] > 0.0)) continue;
      const double ratio = twist ? k / median[mode] : k / median[mode] * l * l;
      if (!(ratio > 1.0)) continue;
      consider(ratio, mode,
               [&] {
                 return fmt::format("the bed {} = {:.1e} of bar {}", name, welv_common::Num{k},
                                    bar.id);
               },
               Kind::Bed);
    }
  }
  return out;
}

MeshFineness mesh_fineness(const welv_model::Model& model, const welv_assembly::Structure& s) {
  MeshFineness out;
  out.bars = s.bars.size();
  if (s.bars.empty()) return out;
  const double extent = welv_model::node_box(model).diagonal();
  double shortest = std::numeric_limits<double>::infinity();
  for (const welv_assembly::BarKinematics& b : s.bars) shortest = std::min(shortest, b.beam.length);
  // The first of the bars that short to within rounding (a uniform mesh's are all alike).
  for (const welv_assembly::BarKinematics& b : s.bars) {
    if (b.beam.length <= (1.0 + 1e-9) * shortest) {
      out.shortest_bar = model.bars[b.bar_pos].id;
      break;
    }
  }
  if (extent > 0.0) out.shortest_share = shortest / extent;
  return out;
}

}  // namespace welv_analysis
