#include "analysis/dynamics/relative_coordinates.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "analysis/static/kinematic_check.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/accuracy_notes.hpp"
#include "common/number_text.hpp"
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

// A node's six values from its support frame to global axes (the identity without one).
Mat6 to_global(const welv_assembly::Structure& s, std::size_t node) {
  if (const auto& turn = s.rotations[node]) return welv_assembly::as_mat6(*turn);
  return Mat6::Identity();
}

// The rigid motion of node `from` carried to node `to`: t + w x lever, w, lever = p_to - p_from,
// from the six values of `from` in its support frame to those of `to` in its own.
Mat6 carried(const welv_model::Model& model, const welv_assembly::Structure& s, std::size_t from,
             std::size_t to) {
  Mat6 r = Mat6::Identity();
  r.block<3, 3>(0, 3) = -skew(position(model, to) - position(model, from));
  return to_global(s, to).transpose() * r * to_global(s, from);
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
  const bool all_mass = std::all_of(r.equation.begin(), r.equation.end(), [&](Eigen::Index e) {
    return mass[static_cast<std::size_t>(e)];
  });
  if (all_mass) return true;
  for (const std::size_t v : cluster) {
    if (v == root) continue;
    const NodeEquations e = node_equations(s, v);
    const Eigen::MatrixXd carry = restricted(carried(model, s, root, v), e, r);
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

// Whether every DOF of a node that has any carries mass.
bool all_massive(const welv_assembly::Structure& s, std::size_t node,
                 const std::vector<bool>& mass) {
  const NodeEquations e = node_equations(s, node);
  return !e.equation.empty() &&
         std::all_of(e.equation.begin(), e.equation.end(),
                     [&](Eigen::Index q) { return mass[static_cast<std::size_t>(q)]; });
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

// The clusters the bars given make (union by the smaller position), each its nodes ascending.
std::vector<std::vector<std::size_t>> clusters_of(const welv_assembly::Structure& s,
                                                  std::span<const std::size_t> bars) {
  const std::size_t nodes = s.dofs.n_nodes;
  std::vector<std::size_t> root_of(nodes);
  std::iota(root_of.begin(), root_of.end(), std::size_t{0});
  const auto find = [&](std::size_t v) {
    while (root_of[v] != v) v = root_of[v] = root_of[root_of[v]];
    return v;
  };
  for (const std::size_t i : bars) {
    const std::size_t a = find(s.bars[i].n1_pos);
    const std::size_t c = find(s.bars[i].n2_pos);
    if (a != c) root_of[std::max(a, c)] = std::min(a, c);
  }
  std::vector<std::vector<std::size_t>> by_root(nodes);
  for (const std::size_t i : bars) {
    for (const std::size_t v : {s.bars[i].n1_pos, s.bars[i].n2_pos}) by_root[find(v)].push_back(v);
  }
  std::vector<std::vector<std::size_t>> out;
  for (std::vector<std::size_t>& cluster : by_root) {
    if (cluster.empty()) continue;
    std::sort(cluster.begin(), cluster.end());
    cluster.erase(std::unique(cluster.begin(), cluster.end()), cluster.end());
    out.push_back(std::move(cluster));
  }
  return out;
}

// How a cluster is taken: the node whose equations hold its rigid motion, and the node a support
// or a frame keeps when that is another one (the root then a pivot).
struct Choice {
  std::size_t root = 0;
  std::optional<std::size_t> kept;
};

// Why a cluster has no choice.
enum class NoChoice { TwoKept, Mass };

// The root of a cluster: the one node a support or a frame keeps, when it keeps the split of M,
// else the first node that carries mass in every DOF as its pivot; without such a node, the first
// node that keeps the split. None where two nodes are kept or no node serves.
std::expected<Choice, NoChoice> choose(const welv_model::Model& model,
                                       const welv_assembly::Structure& s,
                                       std::span<const std::size_t> cluster,
                                       const std::vector<bool>* mass) {
  std::vector<std::size_t> kept;
  for (const std::size_t v : cluster) {
    if (!can_be_relative(model, s, v)) kept.push_back(v);
  }
  if (kept.size() > 1) return std::unexpected(NoChoice::TwoKept);
  if (kept.size() == 1) {
    const std::size_t k = kept.front();
    if (mass == nullptr || keeps_mass_split(model, s, k, cluster, *mass)) return Choice{k, {}};
    for (const std::size_t v : cluster) {
      if (v != k && all_massive(s, v, *mass)) return Choice{v, k};
    }
    return std::unexpected(NoChoice::Mass);
  }
  for (const std::size_t r : cluster) {
    if (mass == nullptr || keeps_mass_split(model, s, r, cluster, *mass)) return Choice{r, {}};
  }
  return std::unexpected(NoChoice::Mass);
}

}  // namespace

RelativeCoordinates relative_coordinates(const welv_model::Model& model,
                                         const welv_assembly::Structure& s,
                                         const Eigen::MatrixXd* mass) {
  RelativeCoordinates out;
  if (s.bars.empty()) return out;
  const StiffnessRatios ratio = stiffness_over_typical(model, s, kStiffContrast);
  // The stiff bars against the body and against the typical bar, leaving out the bars a bed holds
  // (a bed acts on the nodes' motions, not on the bar's deformation). The latter lie among the
  // former: the body is at most the typical bar.
  std::vector<std::size_t> stiff;
  std::vector<bool> stiff_typical(s.bars.size(), false);
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_model::Bar& bar = model.bars[s.bars[i].bar_pos];
    if (!(ratio.body[i] >= kStiffBar) || bar.soil || !bar.soil_zones.empty()) continue;
    stiff.push_back(i);
    stiff_typical[i] = ratio.typical[i] >= kStiffBar;
  }
  if (stiff.empty()) return out;
  std::vector<bool> mass_of;
  if (mass != nullptr) mass_of = carries_mass(*mass);
  const std::vector<bool>* mass_split = mass != nullptr ? &mass_of : nullptr;
  // Each cluster its choice; the clusters that have none give way to those of their bars stiff
  // against the typical bar. A bar's stiffness is taken on the new coordinates where its cluster
  // is taken.
  std::vector<std::pair<std::vector<std::size_t>, Choice>> taken;
  std::vector<bool> in_failed(s.dofs.n_nodes, false);
  std::vector<bool> in_taken(s.dofs.n_nodes, false);
  std::vector<std::optional<NoChoice>> why(s.dofs.n_nodes);
  const auto take = [&](std::span<const std::size_t> bars) {
    for (std::vector<std::size_t>& cluster : clusters_of(s, bars)) {
      const std::expected<Choice, NoChoice> c = choose(model, s, cluster, mass_split);
      for (const std::size_t v : cluster) {
        (c ? in_taken : in_failed)[v] = true;
        why[v] = c ? std::nullopt : std::optional<NoChoice>(c.error());
      }
      if (c) taken.emplace_back(std::move(cluster), *c);
    }
    for (const std::size_t i : bars) {
      if (in_taken[s.bars[i].n1_pos]) out.bars.push_back(i);
    }
  };
  take(stiff);
  std::vector<std::size_t> second;
  for (const std::size_t i : stiff) {
    if (stiff_typical[i] && in_failed[s.bars[i].n1_pos]) second.push_back(i);
  }
  take(second);
  // The stiffest bar left out: one stiff against the typical bar, or one stiff against the body
  // alone (a stiff majority) whose cluster would give mass to DOFs without. A cluster of the
  // latter kept at two places is the structure held where it stands above a far softer bar,
  // which keeps fewer digits itself: not the modes beside a stiff bar.
  for (const std::size_t i : stiff) {
    if (in_taken[s.bars[i].n1_pos]) continue;
    const std::optional<NoChoice>& w = why[s.bars[i].n1_pos];
    const bool two_kept = w && *w == NoChoice::TwoKept;
    if (!stiff_typical[i] && two_kept) continue;
    const double r = stiff_typical[i] ? ratio.typical[i] : ratio.body[i];
    if (out.untaken && !(r > out.untaken->ratio)) continue;
    out.untaken = UntakenBar{i, r, two_kept};
  }
  if (out.bars.empty()) return out;
  // The coordinates of each cluster taken.
  for (const auto& [cluster, c] : taken) {
    const NodeEquations r = node_equations(s, c.root);
    ClusterRoot root{c.root, r.equation, Eigen::MatrixXd(),
                     std::vector<bool>(r.equation.size(), true)};
    if (c.kept) {
      // The pivot's motion from w, the kept node's six values in its frame on the pivot's
      // components (the structure option's): u_v = R_vk w.
      root.turn = restricted(carried(model, s, *c.kept, c.root), r, r);
      const NodeEquations k = node_equations(s, *c.kept);
      for (std::size_t a = 0; a < r.component.size(); ++a) {
        root.rigid[a] = std::find(k.component.begin(), k.component.end(), r.component[a]) !=
                        k.component.end();
      }
    }
    const std::size_t at = out.roots.size();
    out.roots.push_back(std::move(root));
    for (const std::size_t v : cluster) {
      if (v == c.root) continue;
      const NodeEquations e = node_equations(s, v);
      out.nodes.push_back({v, at, e.equation, restricted(carried(model, s, c.root, v), e, r)});
    }
  }
  std::sort(out.bars.begin(), out.bars.end());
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
  // Each cluster bar on its nodes' new coordinates. Its deformation, its extremity's motion less
  // the rigid motion of its origin (bar_deformation, e the extremity's offset), is
  // D_1 u_1 + D_2 u_2 with
  //   D_1 = [-I, skew(chord + e); 0, -I],   D_2 = [I, -skew(e); 0, I],
  // and its stiffness D^T G^T k_22 G D, G turning global axes into the bar's, k_22 the stiffness
  // of its extremity with its origin held. A node's global motion is, over its own new
  // coordinates and its root's, u = Q (x' + r y'), y' = turn x'[root] (Q its frame's turn to
  // global axes; the root's own, Q turn x'[root]); the part of the deformation on the root's
  // rigid coordinates vanishes and is taken as exactly zero.
  std::vector<std::optional<std::size_t>> relative_at(s.dofs.n_nodes);
  for (std::size_t j = 0; j < rc.nodes.size(); ++j) relative_at[rc.nodes[j].pos] = j;
  std::vector<std::optional<std::size_t>> root_at(s.dofs.n_nodes);
  for (std::size_t j = 0; j < rc.roots.size(); ++j) root_at[rc.roots[j].pos] = j;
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
    // The cluster's root, by either node.
    const std::size_t at = relative_at[b.n1_pos] ? rc.nodes[*relative_at[b.n1_pos]].root
                                                 : *root_at[b.n1_pos];
    const ClusterRoot& root = rc.roots[at];
    const auto nr = static_cast<Eigen::Index>(root.eqs.size());
    // The deformation over the new coordinates: the root's first, then each node's own.
    std::vector<Eigen::Index> eqs = root.eqs;
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(6, nr);
    for (const auto& [node, dn] : {std::pair{b.n1_pos, d1}, std::pair{b.n2_pos, d2}}) {
      const NodeEquations ne = node_equations(s, node);
      Eigen::MatrixXd q(6, static_cast<Eigen::Index>(ne.component.size()));
      const Mat6 global = to_global(s, node);
      for (std::size_t a = 0; a < ne.component.size(); ++a) {
        q.col(static_cast<Eigen::Index>(a)) = global.col(ne.component[a]);
      }
      const Eigen::MatrixXd own = dn * q;
      Eigen::MatrixXd on_root;
      if (relative_at[node]) {
        on_root = own * rc.nodes[*relative_at[node]].r;
        const auto cols = own.cols();
        d.conservativeResize(6, d.cols() + cols);
        d.rightCols(cols) = own;
        eqs.insert(eqs.end(), ne.equation.begin(), ne.equation.end());
      } else {
        on_root = own;
      }
      if (root.turn.size() > 0) on_root = on_root * root.turn;
      d.leftCols(nr) += on_root;
    }
    for (Eigen::Index a = 0; a < nr; ++a) {
      if (root.rigid[static_cast<std::size_t>(a)]) d.col(a).setZero();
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
  // T = (I + the sum of E_v, each E_v with rows at node v and columns at its root) times the
  // turns of the roots that have one: T^T a T, the columns first (a T), then the rows; the
  // carries, then the turns. A pass of carries writes the roots' columns (rows) and reads the
  // nodes', which no pass writes.
  for (const RelativeNode& v : rc.nodes) {
    a(Eigen::all, rc.roots[v.root].eqs) += a(Eigen::all, v.node) * v.r;
  }
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) a(Eigen::all, r.eqs) = (a(Eigen::all, r.eqs) * r.turn).eval();
  }
  for (const RelativeNode& v : rc.nodes) {
    a(rc.roots[v.root].eqs, Eigen::all) += v.r.transpose() * a(v.node, Eigen::all);
  }
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) {
      a(r.eqs, Eigen::all) = (r.turn.transpose() * a(r.eqs, Eigen::all)).eval();
    }
  }
}

void note_untaken(const welv_model::Model& model, const welv_assembly::Structure& s,
                  const RelativeCoordinates& rc, const char* what) {
  if (!rc.untaken) return;
  const UntakenBar& u = *rc.untaken;
  const double estimate =
      kUntakenRoundings * std::numeric_limits<double>::epsilon() * u.ratio;
  if (!(estimate > welv_common::kPoorAccuracy)) return;
  welv_common::note_accuracy(
      estimate,
      fmt::format(
          "{} beside bar {}, {:.2g} times stiffer than the rest of the structure, may be off by "
          "up to {:.1e}: its cluster of very stiff bars cannot be taken apart from the rest ({}), "
          "so that the rest's stiffness is summed with its own. Give a rigid end offset instead "
          "of a very stiff bar, or the bar a stiffness nearer to the others'",
          what, model.bars[s.bars[u.bar].bar_pos].id, welv_common::Num{u.ratio},
          welv_common::Num{std::min(estimate, 1.0)},
          u.two_kept ? "two of its nodes are held by supports"
                     : "its DOFs without mass would take mass from its other nodes, and none "
                       "of its nodes carries mass in every DOF"));
}

void back_to_structure(const RelativeCoordinates& rc, std::vector<double>& x) {
  // The roots' motions from their coordinates, then each node's from its root's.
  Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) v(r.eqs) = (r.turn * v(r.eqs)).eval();
  }
  for (const RelativeNode& node : rc.nodes) v(node.node) += node.r * v(rc.roots[node.root].eqs);
}

}  // namespace welv_analysis::dynamics
