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
#include "assembly/released.hpp"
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

<<<<<<< HEAD
// The clusters the bars given make (union by the smaller position), each its nodes ascending.
std::vector<std::vector<std::size_t>> clusters_of(const welv_assembly::Structure& s,
                                                  std::span<const std::size_t> bars) {
=======
// ----------------------------------------------------------------- released stiff bars

// The released unknowns of a bar at one of its ends (0 origin, 1 extremity), the unit vectors of
// their axes (global, columns) and the point the end turns about.
struct EndRelease {
  std::vector<Eigen::Index> unknowns;
  Eigen::Matrix3Xd axes;
  Vec3d point;
};

EndRelease end_release(const welv_model::Model& model, const welv_assembly::Structure& s,
                       const welv_assembly::ReleasedUnknowns::Bar& rb, int end) {
  const welv_assembly::BarKinematics& b = s.bars[rb.index];
  EndRelease out;
  out.axes.resize(3, 0);
  const auto& ops = b.beam.release_ops;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if ((ops[k].dof >= 6) != (end == 1)) continue;
    out.unknowns.push_back(static_cast<Eigen::Index>(rb.first + k));
    out.axes.conservativeResize(3, out.axes.cols() + 1);
    // DOFs 4 and 10 turn about local y, 5 and 11 about local z.
    out.axes.col(out.axes.cols() - 1) = b.beam.frame.row(ops[k].dof % 6 == 4 ? 1 : 2).transpose();
  }
  const std::size_t node = end == 0 ? b.n1_pos : b.n2_pos;
  out.point = position(model, node);
  if (b.beam.exc) {
    const auto& e = end == 0 ? b.beam.exc->origin : b.beam.exc->extremity;
    if (e) out.point += welv_elements::to_vec3d(*e);
  }
  return out;
}

// The rotation components (3..5) of a node's free equations.
NodeEquations rotation_equations(const welv_assembly::Structure& s, std::size_t node) {
  const NodeEquations all = node_equations(s, node);
  NodeEquations out;
  for (std::size_t a = 0; a < all.component.size(); ++a) {
    if (all.component[a] < 3) continue;
    out.equation.push_back(all.equation[a]);
    out.component.push_back(all.component[a]);
  }
  return out;
}

// Whether an entry x[node] += r x'[root] keeps the split of M: no root coordinate without mass
// is carried into a node coordinate with mass (the rule keeps_mass_split applies to roots).
bool entry_keeps_mass_split(const RelativeNode& e, const std::vector<bool>& mass) {
  if (mass.empty()) return true;
  for (std::size_t b = 0; b < e.root.size(); ++b) {
    if (mass[static_cast<std::size_t>(e.root[b])]) continue;
    for (std::size_t a = 0; a < e.node.size(); ++a) {
      if (e.r(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) != 0.0 &&
          mass[static_cast<std::size_t>(e.node[a])]) {
        return false;
      }
    }
  }
  return true;
}

// The hinges of the clusters' stiff bars released at an end (`root` the root of each node in a
// cluster): along a tree of each cluster's bars from its root, a bar released at the end towards
// the root carries its opening into the nodes beyond (their motion gains its turn about the
// end), and one released at the end away from it takes its opening relative to its node's
// rotation (x[opening] = x'[opening] - axis . x'[node's rotation]): either way the bar strains
// with its own coordinates alone. The entries are appended to out.nodes after the roots': those
// that take an opening relative to its node last, as carry_over and back_to_structure read them
// (each pass of carry_over reads columns no earlier pass wrote; back_to_structure runs the list
// backwards).
void add_hinges(const welv_model::Model& model, const welv_assembly::Structure& s,
                const welv_assembly::ReleasedUnknowns& ru, std::span<const std::size_t> stiff,
                const std::vector<std::optional<std::size_t>>& root,
                const std::vector<bool>& mass, RelativeCoordinates& out) {
  std::vector<const welv_assembly::ReleasedUnknowns::Bar*> released(s.bars.size(), nullptr);
  for (const welv_assembly::ReleasedUnknowns::Bar& rb : ru.bars) released[rb.index] = &rb;
  // The clusters' bars by node; nothing to do where none of them is released.
  const std::size_t nodes = s.dofs.n_nodes;
  std::vector<std::vector<std::size_t>> bars_at(nodes);
  bool any_released = false;
  for (const std::size_t i : stiff) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    if (!root[b.n1_pos] || b.n1_pos == b.n2_pos) continue;
    bars_at[b.n1_pos].push_back(i);
    bars_at[b.n2_pos].push_back(i);
    any_released = any_released || released[i] != nullptr;
  }
  if (!any_released) return;
  // A tree from each root: each node's parent bar, nodes in the order they are reached.
  std::vector<std::optional<std::size_t>> parent_bar(nodes);
  std::vector<bool> reached(nodes, false);
  std::vector<std::size_t> order;
  for (std::size_t r = 0; r < nodes; ++r) {
    if (!root[r] || *root[r] != r) continue;
    reached[r] = true;
    const std::size_t first = order.size();
    order.push_back(r);
    for (std::size_t k = first; k < order.size(); ++k) {
      const std::size_t v = order[k];
      for (const std::size_t i : bars_at[v]) {
        const welv_assembly::BarKinematics& b = s.bars[i];
        const std::size_t w = b.n1_pos == v ? b.n2_pos : b.n1_pos;
        if (reached[w]) continue;
        reached[w] = true;
        parent_bar[w] = i;
        order.push_back(w);
      }
    }
  }
  // The nodes beyond a node: its subtree, ascending.
  std::vector<std::vector<std::size_t>> children(nodes);
  for (const std::size_t v : order) {
    if (!parent_bar[v]) continue;
    const welv_assembly::BarKinematics& b = s.bars[*parent_bar[v]];
    children[b.n1_pos == v ? b.n2_pos : b.n1_pos].push_back(v);
  }
  const auto beyond = [&](std::size_t c) {
    std::vector<std::size_t> part{c};
    for (std::size_t k = 0; k < part.size(); ++k) {
      part.insert(part.end(), children[part[k]].begin(), children[part[k]].end());
    }
    std::sort(part.begin(), part.end());
    return part;
  };
  std::vector<RelativeNode> turned;
  for (const std::size_t c : order) {
    if (!parent_bar[c] || !released[*parent_bar[c]]) continue;
    const std::size_t i = *parent_bar[c];
    const welv_assembly::BarKinematics& b = s.bars[i];
    const int end_c = b.n2_pos == c ? 1 : 0;
    // Towards the root: the part beyond turns about the end.
    const EndRelease toward = end_release(model, s, *released[i], 1 - end_c);
    if (!toward.unknowns.empty()) {
      std::vector<std::size_t> part = beyond(c);
      std::vector<RelativeNode> entries;
      bool keeps = true;
      for (const std::size_t v : part) {
        const NodeEquations e = node_equations(s, v);
        Eigen::MatrixXd h(static_cast<Eigen::Index>(e.component.size()), toward.axes.cols());
        for (std::size_t a = 0; a < e.component.size(); ++a) {
          const int comp = e.component[a];
          for (Eigen::Index j = 0; j < toward.axes.cols(); ++j) {
            const Vec3d axis = toward.axes.col(j);
            // The turn about the end carries v by axis x (x_v - point) and turns it by axis.
            const Vec3d t = skew(axis) * (position(model, v) - toward.point);
            h(static_cast<Eigen::Index>(a), j) = comp < 3 ? t(comp) : axis(comp - 3);
          }
        }
        entries.push_back({e.equation, toward.unknowns, std::move(h)});
        keeps = keeps && entry_keeps_mass_split(entries.back(), mass);
      }
      if (keeps) {
        out.nodes.insert(out.nodes.end(), entries.begin(), entries.end());
        out.hinges.push_back({i, toward.unknowns, toward.axes, toward.point, std::move(part)});
      }
    }
    // Away from the root: the opening relative to the node's rotation.
    const EndRelease away = end_release(model, s, *released[i], end_c);
    if (!away.unknowns.empty()) {
      const NodeEquations rot = rotation_equations(s, c);
      Eigen::MatrixXd r(away.axes.cols(), static_cast<Eigen::Index>(rot.component.size()));
      for (Eigen::Index j = 0; j < away.axes.cols(); ++j) {
        for (std::size_t a = 0; a < rot.component.size(); ++a) {
          r(j, static_cast<Eigen::Index>(a)) = -away.axes(rot.component[a] - 3, j);
        }
      }
      RelativeNode entry{away.unknowns, rot.equation, std::move(r)};
      if (!rot.equation.empty() && entry_keeps_mass_split(entry, mass)) {
        turned.push_back(std::move(entry));
        out.turned.insert(out.turned.end(), away.unknowns.begin(), away.unknowns.end());
      }
    }
  }
  out.nodes.insert(out.nodes.end(), turned.begin(), turned.end());
}

// A cluster's nodes in the order they are preferred as its root where some of its bars have
// released ends that are unknowns of the pencil: first those at such an end whose opening carries
// mass (it can turn the part beyond it, which gains its mass: add_hinges), last those at such an
// end whose opening carries none (the part beyond would give it mass: it is better taken
// relative to its node, from the other end). Empty where no such bar is.
std::vector<std::size_t> hinge_roots(const welv_assembly::Structure& s,
                                     const welv_assembly::ReleasedUnknowns& ru,
                                     std::span<const std::size_t> stiff,
                                     std::span<const std::size_t> cluster,
                                     const std::vector<bool>& mass) {
  std::vector<int> score(s.dofs.n_nodes, 0);
  bool any = false;
  for (const welv_assembly::ReleasedUnknowns::Bar& rb : ru.bars) {
    if (std::find(stiff.begin(), stiff.end(), rb.index) == stiff.end()) continue;
    const welv_assembly::BarKinematics& b = s.bars[rb.index];
    if (!std::binary_search(cluster.begin(), cluster.end(), b.n1_pos)) continue;
    any = true;
    for (std::size_t k = 0; k < rb.count; ++k) {
      const std::size_t at = b.beam.release_ops[k].dof < 6 ? b.n1_pos : b.n2_pos;
      const bool heavy = mass.empty() || mass[rb.first + k];
      score[at] += heavy ? 1 : -1;
    }
  }
  if (!any) return {};
  std::vector<std::size_t> out(cluster.begin(), cluster.end());
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
  return out;
}

}  // namespace

std::vector<bool> stiff_bars(const welv_model::Model& model, const welv_assembly::Structure& s) {
  std::vector<bool> out(s.bars.size(), false);
  if (s.bars.empty()) return out;
  const std::vector<double> ratio = stiffness_over_typical(model, s);
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_model::Bar& bar = model.bars[s.bars[i].bar_pos];
    out[i] = ratio[i] >= kStiffBar && !bar.soil && bar.soil_zones.empty();
  }
  return out;
}

RelativeCoordinates relative_coordinates(const welv_model::Model& model,
                                         const welv_assembly::Structure& s,
                                         const Eigen::MatrixXd* mass,
                                         const welv_assembly::ReleasedUnknowns* released) {
  RelativeCoordinates out;
  if (s.bars.empty()) return out;
  // The clusters the stiff bars make (union by the smaller position).
>>>>>>> wb
  const std::size_t nodes = s.dofs.n_nodes;
  std::vector<std::size_t> root_of(nodes);
  std::iota(root_of.begin(), root_of.end(), std::size_t{0});
  const auto find = [&](std::size_t v) {
    while (root_of[v] != v) v = root_of[v] = root_of[root_of[v]];
    return v;
  };
<<<<<<< HEAD
  for (const std::size_t i : bars) {
    const std::size_t a = find(s.bars[i].n1_pos);
    const std::size_t c = find(s.bars[i].n2_pos);
=======
  std::vector<std::size_t> stiff;
  const std::vector<bool> is_stiff = stiff_bars(model, s);
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    if (!is_stiff[i]) continue;
    stiff.push_back(i);
    const std::size_t a = find(b.n1_pos);
    const std::size_t c = find(b.n2_pos);
>>>>>>> wb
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
<<<<<<< HEAD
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
=======
    if (kept.size() > 1) continue;
    // Among free nodes, first those where a stiff bar's released end can turn the part beyond.
    std::vector<std::size_t> preferred;
    if (kept.empty() && released && !released->empty()) {
      preferred = hinge_roots(s, *released, stiff, cluster, mass_of);
    }
    const std::span<const std::size_t> candidates =
        !kept.empty() ? std::span(kept) : !preferred.empty() ? std::span(preferred)
                                                               : std::span(cluster);
    for (const std::size_t r : candidates) {
      if (mass == nullptr || keeps_mass_split(model, s, r, cluster, mass_of)) {
        for (const std::size_t v : cluster) root[v] = r;
        break;
>>>>>>> wb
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
<<<<<<< HEAD
  std::sort(out.bars.begin(), out.bars.end());
=======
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
  if (released && !released->empty() && !out.nodes.empty()) {
    add_hinges(model, s, *released, stiff, root, mass_of, out);
  }
>>>>>>> wb
  return out;
}

Eigen::MatrixXd relative_stiffness(const welv_model::Model& model,
                                   const welv_assembly::Structure& s,
                                   const RelativeCoordinates& rc,
                                   const welv_assembly::ReleasedUnknowns* released) {
  const bool with_released = released != nullptr && !released->empty();
  const auto n = static_cast<Eigen::Index>(with_released ? released->size() : s.dofs.n_free);
  Eigen::MatrixXd k = Eigen::MatrixXd::Zero(n, n);
  std::vector<bool> relative(s.bars.size(), false);
  for (const std::size_t i : rc.bars) relative[i] = true;
  // Per bar, its entry among the released ones.
  std::vector<const welv_assembly::ReleasedUnknowns::Bar*> own(s.bars.size(), nullptr);
  if (with_released) {
    for (const welv_assembly::ReleasedUnknowns::Bar& rb : released->bars) own[rb.index] = &rb;
  }
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    if (relative[i] || own[i]) continue;
    const welv_assembly::BarKinematics& b = s.bars[i];
    scatter(b.k_global, s, b.n1_pos, b.n2_pos, k);
  }
  if (with_released) welv_assembly::add_released_stiffness(*released, s, relative, k);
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
<<<<<<< HEAD
  // of its extremity with its origin held. A node's global motion is, over its own new
  // coordinates and its root's, u = Q (x' + r y'), y' = turn x'[root] (Q its frame's turn to
  // global axes; the root's own, Q turn x'[root]); the part of the deformation on the root's
  // rigid coordinates vanishes and is taken as exactly zero.
  std::vector<std::optional<std::size_t>> relative_at(s.dofs.n_nodes);
  for (std::size_t j = 0; j < rc.nodes.size(); ++j) relative_at[rc.nodes[j].pos] = j;
  std::vector<std::optional<std::size_t>> root_at(s.dofs.n_nodes);
  for (std::size_t j = 0; j < rc.roots.size(); ++j) root_at[rc.roots[j].pos] = j;
=======
  // of its extremity with its origin held. A released end's opening a about the unit axis E adds
  // to it, at the origin (the origin end turning by E a more than its node) D_a = [skew(L) E; -E],
  // L = chord + e - e_origin the segment from end to end, at the extremity D_a = [0; E]; k_22 is
  // then that of the bar before its releases.
  std::vector<bool> is_relative(s.dofs.n_nodes, false);
  for (const RelativeNode& v : rc.nodes) {
    // A node's first free equation names it (the entries of a hinge's opening name none).
    const auto first = static_cast<std::size_t>(v.node.front());
    if (first < s.free_dofs.size()) is_relative[s.free_dofs[first] / kDofsPerNode] = true;
  }
  // Per node position, the hinges whose part it belongs to.
  std::vector<std::vector<std::size_t>> hinges_of(s.dofs.n_nodes);
  for (std::size_t h = 0; h < rc.hinges.size(); ++h) {
    for (const std::size_t v : rc.hinges[h].beyond) hinges_of[v].push_back(h);
  }
  const auto turned = [&](Eigen::Index unknown) {
    return std::find(rc.turned.begin(), rc.turned.end(), unknown) != rc.turned.end();
  };
>>>>>>> wb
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
    // Before its releases where they are unknowns of the pencil, condensed where they are not.
    const welv_elements::Mat12& k_bar = own[i] ? b.beam.released->k_unreleased : b.beam.k_local;
    const Mat6 kd = g.transpose() * Mat6(k_bar.bottomRightCorner<6, 6>()) * g;
    // The chord from node to node, for D_1's lever.
    const Vec3d chord = position(model, b.n2_pos) - position(model, b.n1_pos);
    d1.block<3, 3>(0, 3) = skew(chord + e);
<<<<<<< HEAD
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
=======
    // The new coordinates the bar's deformation involves and its columns there.
    std::vector<Eigen::Index> eqs;
    Eigen::MatrixXd d(6, 0);
    const auto column = [&](Eigen::Index eq) -> Eigen::Ref<Eigen::VectorXd> {
      const auto at = std::find(eqs.begin(), eqs.end(), eq);
      if (at != eqs.end()) return d.col(at - eqs.begin());
      eqs.push_back(eq);
      d.conservativeResize(6, d.cols() + 1);
      d.col(d.cols() - 1).setZero();
      return d.col(d.cols() - 1);
    };
    const std::size_t ends[2] = {b.n1_pos, b.n2_pos};
    const Mat6* dn[2] = {&d1, &d2};
    for (int end = 0; end < 2; ++end) {
      if (!is_relative[ends[end]]) continue;
      const NodeEquations ne = node_equations(s, ends[end]);
      for (std::size_t a = 0; a < ne.component.size(); ++a) {
        column(ne.equation[a]) += dn[end]->col(ne.component[a]);
      }
    }
    if (with_released) {
      // The hinges other bars carry into exactly one of this bar's nodes turn it: they strain it.
      for (int end = 0; end < 2; ++end) {
        const std::size_t v = ends[end];
        for (const std::size_t h : hinges_of[v]) {
          const auto& part = rc.hinges[h].beyond;
          if (rc.hinges[h].bar == i ||
              std::binary_search(part.begin(), part.end(), ends[1 - end])) {
            continue;  // a rigid turn of the whole bar
          }
          // The turn about the hinge carries v by axis x (x_v - point) and turns it by axis,
          // on v's free components.
          const RelativeCoordinates::Hinge& hinge = rc.hinges[h];
          const NodeEquations ne = node_equations(s, v);
          for (Eigen::Index j = 0; j < hinge.axes.cols(); ++j) {
            const Vec3d axis = hinge.axes.col(j);
            Eigen::Matrix<double, 6, 1> turn;
            turn << skew(axis) * (position(model, v) - hinge.point), axis;
            Eigen::Matrix<double, 6, 1> free_turn = Eigen::Matrix<double, 6, 1>::Zero();
            for (const int c : ne.component) free_turn(c) = turn(c);
            column(hinge.unknowns[static_cast<std::size_t>(j)]) += *dn[end] * free_turn;
          }
        }
      }
      // The bar's own openings, but one carried into the part beyond it (a rigid turn of the bar).
      if (own[i]) {
        for (int end = 0; end < 2; ++end) {
          const EndRelease rel = end_release(model, s, *own[i], end);
          for (std::size_t j = 0; j < rel.unknowns.size(); ++j) {
            const Eigen::Index unknown = rel.unknowns[j];
            const bool carried_here = std::any_of(
                rc.hinges.begin(), rc.hinges.end(), [&](const RelativeCoordinates::Hinge& h) {
                  return h.bar == i && std::find(h.unknowns.begin(), h.unknowns.end(), unknown) !=
                                           h.unknowns.end();
                });
            if (carried_here) continue;
            const Vec3d axis = rel.axes.col(static_cast<Eigen::Index>(j));
            Eigen::Matrix<double, 6, 1> da;
            if (end == 0) {
              const Vec3d e1 = b.beam.exc && b.beam.exc->origin
                                   ? welv_elements::to_vec3d(*b.beam.exc->origin)
                                   : Vec3d::Zero();
              da << skew(chord + e - e1) * axis, -axis;
            } else {
              da << Vec3d::Zero(), axis;
            }
            column(unknown) += da;
            if (turned(unknown)) {
              // x[a] = x'[a] - axis . x'[rotation of its node]: the node's rotation columns.
              const NodeEquations rot = rotation_equations(s, ends[end]);
              for (std::size_t a = 0; a < rot.component.size(); ++a) {
                column(rot.equation[a]) -= axis(rot.component[a] - 3) * da;
              }
            }
          }
        }
>>>>>>> wb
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
<<<<<<< HEAD
  // The roots' motions from their coordinates, then each node's from its root's.
  Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) v(r.eqs) = (r.turn * v(r.eqs)).eval();
  }
  for (const RelativeNode& node : rc.nodes) v(node.node) += node.r * v(rc.roots[node.root].eqs);
=======
  // The roots keep their coordinates: each node's motion from its root's. Backwards: an opening
  // taken relative to its node's rotation reads that rotation before the node's own entry turns
  // it back.
  Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
  for (auto node = rc.nodes.rbegin(); node != rc.nodes.rend(); ++node) {
    v(node->node) += node->r * v(node->root);
  }
>>>>>>> wb
}

}  // namespace welv_analysis::dynamics
