#include "analysis/dynamics/relative_coordinates.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "analysis/static/kinematic_check.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "elements/end_links.hpp"
#include "model/bar.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis::dynamics {

namespace {

using welv_assembly::kDofsPerNode;
using Mat6 = Eigen::Matrix<double, 6, 6>;
using Vec3d = Eigen::Vector3d;

using welv_elements::skew;

Vec3d position(const welv_model::Model& model, std::size_t node) {
  return welv_elements::to_vec3d(model.nodes[node].pos);
}

// The free equations of a node's DOFs, and which of its six components they are.
struct NodeEquations {
  std::vector<Eigen::Index> equation;
  std::vector<int> component;
};

NodeEquations node_equations(const welv_assembly::Structure& s, std::size_t node) {
  NodeEquations out;
  for (int c = 0; c < 6; ++c) {
    if (const auto& e = s.dofs.eq[node * kDofsPerNode + static_cast<std::size_t>(c)]) {
      out.equation.push_back(static_cast<Eigen::Index>(*e));
      out.component.push_back(c);
    }
  }
  return out;
}

// Whether a node's coordinates can be taken relative to a root: its motion in global axes is
// its equations' (no turned frame), and its only locked DOFs are the structure option's (no
// support holds it, so that the root's rigid motion carried to it moves none of its locked DOFs:
// a plane's rigid motion stays in the plane, a grillage's across it).
bool can_be_relative(const welv_model::Model& model, const welv_assembly::Structure& s,
                     std::size_t node) {
  if (s.rotations[node]) return false;
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    const std::size_t full = node * kDofsPerNode + c;
    if (s.dofs.eq[full].has_value() == welv_model::option_locks_dof(model.option, c)) return false;
    if (std::find(s.held.begin(), s.held.end(), full) != s.held.end()) return false;
  }
  return true;
}

// The root's rigid motion carried to a node `lever` away from it: t + w x lever, w, the root's
// six values turned first from its support frame to global axes where it has one.
Mat6 carried(const welv_assembly::Structure& s, std::size_t root, const Vec3d& lever) {
  Mat6 r = Mat6::Identity();
  r.block<3, 3>(0, 3) = -skew(lever);
  if (const auto& turn = s.rotations[root]) r = r * welv_assembly::as_mat6(*turn);
  return r;
}

// The rows of `r` (6 x 6, components) at a node's free components, its columns at the root's.
Eigen::MatrixXd restricted(const Mat6& r, const NodeEquations& rows, const NodeEquations& cols) {
  Eigen::MatrixXd out(static_cast<Eigen::Index>(rows.component.size()),
                      static_cast<Eigen::Index>(cols.component.size()));
  for (std::size_t a = 0; a < rows.component.size(); ++a) {
    for (std::size_t b = 0; b < cols.component.size(); ++b) {
      out(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) =
          r(rows.component[a], cols.component[b]);
    }
  }
  return out;
}

// Per free equation, whether it carries mass: its row or its column of M holds a value that is
// not zero (the split the modal pencil makes).
std::vector<bool> carries_mass(const Eigen::MatrixXd& m) {
  std::vector<bool> out(static_cast<std::size_t>(m.rows()), false);
  for (Eigen::Index j = 0; j < m.cols(); ++j) {
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      if (m(i, j) != 0.0) {
        out[static_cast<std::size_t>(i)] = true;
        out[static_cast<std::size_t>(j)] = true;
      }
    }
  }
  return out;
}

// Whether `root` keeps the split of M: no DOF of it without mass is carried by its rigid motion
// into a DOF of another node of the cluster that has mass.
bool keeps_mass_split(const welv_model::Model& model, const welv_assembly::Structure& s,
                      std::size_t root, std::span<const std::size_t> cluster,
                      const std::vector<bool>& mass) {
  const NodeEquations r = node_equations(s, root);
  for (const std::size_t v : cluster) {
    if (v == root) continue;
    const NodeEquations e = node_equations(s, v);
    const Eigen::MatrixXd carry =
        restricted(carried(s, root, position(model, v) - position(model, root)), e, r);
    for (std::size_t b = 0; b < r.equation.size(); ++b) {
      if (mass[static_cast<std::size_t>(r.equation[b])]) continue;
      for (std::size_t a = 0; a < e.equation.size(); ++a) {
        if (carry(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) != 0.0 &&
            mass[static_cast<std::size_t>(e.equation[a])]) {
          return false;
        }
      }
    }
  }
  return true;
}

// Adds `k`, over full DOFs (of nodes n1 and n2, six each), at the free equations.
void scatter(const welv_elements::Mat12& k, const welv_assembly::Structure& s, std::size_t n1,
             std::size_t n2, Eigen::MatrixXd& out) {
  std::optional<std::size_t> eq[12];
  for (int i = 0; i < 12; ++i) {
    eq[i] = s.dofs.eq[(i < 6 ? n1 : n2) * kDofsPerNode + static_cast<std::size_t>(i % 6)];
  }
  for (int j = 0; j < 12; ++j) {
    if (!eq[j]) continue;
    for (int i = 0; i < 12; ++i) {
      if (eq[i]) {
        out(static_cast<Eigen::Index>(*eq[i]), static_cast<Eigen::Index>(*eq[j])) += k(i, j);
      }
    }
  }
}

}  // namespace

RelativeCoordinates relative_coordinates(const welv_model::Model& model,
                                         const welv_assembly::Structure& s,
                                         const Eigen::MatrixXd* mass) {
  RelativeCoordinates out;
  if (s.bars.empty()) return out;
  const std::vector<double> ratio = stiffness_over_typical(model, s);
  // The clusters the stiff bars make (union by the smaller position), leaving out the bars a
  // bed holds (a bed acts on the nodes' motions, not on the bar's deformation).
  const std::size_t nodes = s.dofs.n_nodes;
  std::vector<std::size_t> root_of(nodes);
  std::iota(root_of.begin(), root_of.end(), std::size_t{0});
  const auto find = [&](std::size_t v) {
    while (root_of[v] != v) v = root_of[v] = root_of[root_of[v]];
    return v;
  };
  std::vector<std::size_t> stiff;
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    const welv_model::Bar& bar = model.bars[b.bar_pos];
    if (!(ratio[i] >= kStiffBar) || bar.soil || !bar.soil_zones.empty()) continue;
    stiff.push_back(i);
    const std::size_t a = find(b.n1_pos);
    const std::size_t c = find(b.n2_pos);
    if (a != c) root_of[std::max(a, c)] = std::min(a, c);
  }
  if (stiff.empty()) return out;
  std::vector<std::vector<std::size_t>> clusters(nodes);
  for (const std::size_t i : stiff) {
    for (const std::size_t v : {s.bars[i].n1_pos, s.bars[i].n2_pos}) clusters[find(v)].push_back(v);
  }
  std::vector<bool> mass_of;
  if (mass != nullptr) mass_of = carries_mass(*mass);
  // Each cluster's root: the one node a support or a frame keeps, else the first node that
  // keeps the split of M.
  std::vector<std::optional<std::size_t>> root(nodes);
  for (std::vector<std::size_t>& cluster : clusters) {
    if (cluster.empty()) continue;
    std::sort(cluster.begin(), cluster.end());
    cluster.erase(std::unique(cluster.begin(), cluster.end()), cluster.end());
    std::vector<std::size_t> kept;
    for (const std::size_t v : cluster) {
      if (!can_be_relative(model, s, v)) kept.push_back(v);
    }
    if (kept.size() > 1) continue;
    const std::span<const std::size_t> candidates =
        kept.empty() ? std::span(cluster) : std::span(kept);
    for (const std::size_t r : candidates) {
      if (mass == nullptr || keeps_mass_split(model, s, r, cluster, mass_of)) {
        for (const std::size_t v : cluster) root[v] = r;
        break;
      }
    }
  }
  for (std::size_t v = 0; v < nodes; ++v) {
    if (!root[v] || *root[v] == v) continue;
    const NodeEquations e = node_equations(s, v);
    const NodeEquations r = node_equations(s, *root[v]);
    out.nodes.push_back(
        {e.equation, r.equation,
         restricted(carried(s, *root[v], position(model, v) - position(model, *root[v])), e, r)});
  }
  for (const std::size_t i : stiff) {
    if (root[s.bars[i].n1_pos]) out.bars.push_back(i);
  }
  return out;
}

Eigen::MatrixXd relative_stiffness(const welv_model::Model& model,
                                   const welv_assembly::Structure& s,
                                   const RelativeCoordinates& rc) {
  const auto n = static_cast<Eigen::Index>(s.dofs.n_free);
  Eigen::MatrixXd k = Eigen::MatrixXd::Zero(n, n);
  std::vector<bool> relative(s.bars.size(), false);
  for (const std::size_t i : rc.bars) relative[i] = true;
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    if (relative[i]) continue;
    const welv_assembly::BarKinematics& b = s.bars[i];
    scatter(b.k_global, s, b.n1_pos, b.n2_pos, k);
  }
  for (const welv_assembly::SpringTerm& t : s.springs) {
    const auto& er = s.dofs.eq[t.row];
    const auto& ec = s.dofs.eq[t.col];
    if (er && ec) k(static_cast<Eigen::Index>(*er), static_cast<Eigen::Index>(*ec)) += t.k;
  }
  carry_over(rc, k);
  // Each cluster bar on its nodes' new coordinates (a root's are its own, which the bar's
  // deformation does not involve). Its deformation, its extremity's motion less the rigid motion
  // of its origin (bar_deformation, e the extremity's offset), is D_1 u_1 + D_2 u_2 with
  //   D_1 = [-I, skew(chord + e); 0, -I],   D_2 = [I, -skew(e); 0, I],
  // and its stiffness D^T G^T k_22 G D, G turning global axes into the bar's, k_22 the stiffness
  // of its extremity with its origin held.
  std::vector<bool> is_relative(s.dofs.n_nodes, false);
  for (const RelativeNode& v : rc.nodes) {
    // A node's first free equation names it.
    is_relative[s.free_dofs[static_cast<std::size_t>(v.node.front())] / kDofsPerNode] = true;
  }
  for (const std::size_t i : rc.bars) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    const std::optional<welv_model::Vec3> e2 =
        b.beam.exc ? b.beam.exc->extremity : std::optional<welv_model::Vec3>{};
    const Vec3d e = e2 ? welv_elements::to_vec3d(*e2) : Vec3d::Zero();
    Mat6 d1 = -Mat6::Identity();
    Mat6 d2 = Mat6::Identity();
    d2.block<3, 3>(0, 3) = -skew(e);
    Mat6 g = Mat6::Zero();
    g.block<3, 3>(0, 0) = b.beam.frame;
    g.block<3, 3>(3, 3) = b.beam.frame;
    const Mat6 kd = g.transpose() * Mat6(b.beam.k_local.bottomRightCorner<6, 6>()) * g;
    // The chord from node to node, for D_1's lever.
    const Vec3d chord = position(model, b.n2_pos) - position(model, b.n1_pos);
    d1.block<3, 3>(0, 3) = skew(chord + e);
    // The free equations the bar's deformation involves: those of its nodes that are not a root.
    std::vector<Eigen::Index> eqs;
    Eigen::MatrixXd d(6, 0);
    for (const auto& [node, dn] : {std::pair{b.n1_pos, d1}, std::pair{b.n2_pos, d2}}) {
      if (!is_relative[node]) continue;
      const NodeEquations ne = node_equations(s, node);
      for (std::size_t a = 0; a < ne.component.size(); ++a) {
        eqs.push_back(ne.equation[a]);
        d.conservativeResize(6, d.cols() + 1);
        d.col(d.cols() - 1) = dn.col(ne.component[a]);
      }
    }
    const Eigen::MatrixXd kb = d.transpose() * kd * d;
    for (std::size_t a = 0; a < eqs.size(); ++a) {
      for (std::size_t q = 0; q < eqs.size(); ++q) {
        k(eqs[a], eqs[q]) += kb(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(q));
      }
    }
  }
  return k;
}

void carry_over(const RelativeCoordinates& rc, Eigen::MatrixXd& a) {
  // T = I + the sum of E_v, each E_v with rows at node v and columns at its root: T^T a T, the
  // columns first (a T), then the rows. A pass writes the roots' columns (rows) and reads the
  // nodes', which no pass writes.
  for (const RelativeNode& v : rc.nodes) {
    a(Eigen::all, v.root) += a(Eigen::all, v.node) * v.r;
  }
  for (const RelativeNode& v : rc.nodes) {
    a(v.root, Eigen::all) += v.r.transpose() * a(v.node, Eigen::all);
  }
}

void back_to_structure(const RelativeCoordinates& rc, std::vector<double>& x) {
  // The roots keep their coordinates: each node's motion from its root's.
  Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
  for (const RelativeNode& node : rc.nodes) v(node.node) += node.r * v(node.root);
}

}  // namespace welv_analysis::dynamics
