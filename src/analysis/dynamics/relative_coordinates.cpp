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

// Whether a term x[node] += r x'[from] keeps the split of M: no coordinate without mass is
// carried into a node coordinate with mass (the rule keeps_mass_split applies to roots).
bool term_keeps_mass_split(const OpeningTerm& e, const std::vector<bool>& mass) {
  if (mass.empty()) return true;
  for (std::size_t b = 0; b < e.from.size(); ++b) {
    if (mass[static_cast<std::size_t>(e.from[b])]) continue;
    for (std::size_t a = 0; a < e.node.size(); ++a) {
      if (e.r(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) != 0.0 &&
          mass[static_cast<std::size_t>(e.node[a])]) {
        return false;
      }
    }
  }
  return true;
}

// A cluster's nodes in the order they are preferred as its root where some of its bars (`in`
// marks the bars taken) have released ends that are unknowns of the pencil: first those at such
// an end whose opening carries mass (it can turn the part beyond it, which gains its mass:
// add_hinges), last those at such an end whose opening carries none (the part beyond would give
// it mass: it is better taken relative to its node, from the other end). Empty where no such bar
// is.
std::vector<std::size_t> hinge_roots(const welv_assembly::Structure& s,
                                     const welv_assembly::ReleasedUnknowns& ru,
                                     const std::vector<bool>& in,
                                     std::span<const std::size_t> cluster,
                                     const std::vector<bool>* mass) {
  std::vector<int> score(cluster.size(), 0);
  const auto at_of = [&](std::size_t v) {
    return static_cast<std::size_t>(std::lower_bound(cluster.begin(), cluster.end(), v) -
                                    cluster.begin());
  };
  bool any = false;
  for (const welv_assembly::ReleasedUnknowns::Bar& rb : ru.bars) {
    if (!in[rb.index]) continue;
    const welv_assembly::BarKinematics& b = s.bars[rb.index];
    if (!std::binary_search(cluster.begin(), cluster.end(), b.n1_pos)) continue;
    any = true;
    for (std::size_t k = 0; k < rb.count; ++k) {
      const std::size_t at = b.beam.release_ops[k].dof < 6 ? b.n1_pos : b.n2_pos;
      const bool heavy = mass == nullptr || (*mass)[rb.first + k];
      score[at_of(at)] += heavy ? 1 : -1;
    }
  }
  if (!any) return {};
  std::vector<std::size_t> out(cluster.begin(), cluster.end());
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return score[at_of(a)] > score[at_of(b)];
  });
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
// node that keeps the split, among the nodes hinge_roots prefers first where its bars have
// released ends that are unknowns of the pencil. None where two nodes are kept or no node serves.
std::expected<Choice, NoChoice> choose(const welv_model::Model& model,
                                       const welv_assembly::Structure& s,
                                       std::span<const std::size_t> cluster,
                                       const std::vector<bool>* mass,
                                       const welv_assembly::ReleasedUnknowns* released,
                                       const std::vector<bool>& in) {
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
  std::vector<std::size_t> preferred;
  if (released != nullptr) {
    preferred = hinge_roots(s, *released, in, cluster, mass);
  }
  for (const std::size_t r : preferred.empty() ? cluster : std::span(preferred)) {
    if (mass == nullptr || keeps_mass_split(model, s, r, cluster, *mass)) return Choice{r, {}};
  }
  return std::unexpected(NoChoice::Mass);
}

// The hinges of a taken cluster's stiff bars (`bars`) released at an end. Along a tree of its bars
// from `from`, the node that holds its rigid motion (its root, or the kept node of a pivot's
// cluster: the pivot's coordinates are w, the kept node's motion, and the kept node, which a
// support holds, lies beyond no hinge), a bar released at the end towards `from` carries its
// opening into the nodes beyond (their motion gains its turn about the end: hinge_terms), and one
// released at the end away from it takes its opening relative to its node's rotation
// (x[opening] = x'[opening] - axis . x'[node's rotation]: turned_terms), but at the pivot, whose
// rotations are w's, part of the rigid motion. Either way the bar strains with its own
// coordinates alone. A term that would give mass to a coordinate without is left out, the
// opening then the end's own unknown.
void add_hinges(const welv_model::Model& model, const welv_assembly::Structure& s,
                const std::vector<const welv_assembly::ReleasedUnknowns::Bar*>& released,
                std::span<const std::size_t> cluster, std::span<const std::size_t> bars,
                std::size_t from, std::optional<std::size_t> pivot,
                const std::vector<bool>& mass, RelativeCoordinates& out) {
  if (std::none_of(bars.begin(), bars.end(), [&](std::size_t i) { return released[i]; })) return;
  // The cluster's nodes by their place in it, and its bars by node.
  const auto at_of = [&](std::size_t v) {
    return static_cast<std::size_t>(std::lower_bound(cluster.begin(), cluster.end(), v) -
                                    cluster.begin());
  };
  const std::size_t n = cluster.size();
  std::vector<std::vector<std::size_t>> bars_at(n);
  for (const std::size_t i : bars) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    if (b.n1_pos == b.n2_pos) continue;
    bars_at[at_of(b.n1_pos)].push_back(i);
    bars_at[at_of(b.n2_pos)].push_back(i);
  }
  // A tree from `from`: each node's parent bar, nodes in the order they are reached.
  std::vector<std::optional<std::size_t>> parent_bar(n);
  std::vector<bool> reached(n, false);
  std::vector<std::size_t> order{from};
  reached[at_of(from)] = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t v = order[k];
    for (const std::size_t i : bars_at[at_of(v)]) {
      const welv_assembly::BarKinematics& b = s.bars[i];
      const std::size_t w = b.n1_pos == v ? b.n2_pos : b.n1_pos;
      if (reached[at_of(w)]) continue;
      reached[at_of(w)] = true;
      parent_bar[at_of(w)] = i;
      order.push_back(w);
    }
  }
  // The nodes beyond a node: its subtree, ascending.
  std::vector<std::vector<std::size_t>> children(n);
  for (const std::size_t v : order) {
    if (!parent_bar[at_of(v)]) continue;
    const welv_assembly::BarKinematics& b = s.bars[*parent_bar[at_of(v)]];
    children[at_of(b.n1_pos == v ? b.n2_pos : b.n1_pos)].push_back(v);
  }
  const auto beyond = [&](std::size_t c) {
    std::vector<std::size_t> part{c};
    for (std::size_t k = 0; k < part.size(); ++k) {
      const std::vector<std::size_t>& next = children[at_of(part[k])];
      part.insert(part.end(), next.begin(), next.end());
    }
    std::sort(part.begin(), part.end());
    return part;
  };
  for (const std::size_t c : order) {
    const std::optional<std::size_t>& parent = parent_bar[at_of(c)];
    if (!parent || !released[*parent]) continue;
    const std::size_t i = *parent;
    const welv_assembly::BarKinematics& b = s.bars[i];
    const int end_c = b.n2_pos == c ? 1 : 0;
    // Towards `from`: the part beyond turns about the end.
    const EndRelease toward = end_release(model, s, *released[i], 1 - end_c);
    if (!toward.unknowns.empty()) {
      std::vector<std::size_t> part = beyond(c);
      std::vector<OpeningTerm> terms;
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
        terms.push_back({e.equation, toward.unknowns, std::move(h)});
        keeps = keeps && term_keeps_mass_split(terms.back(), mass);
      }
      if (keeps) {
        out.hinge_terms.insert(out.hinge_terms.end(), terms.begin(), terms.end());
        out.hinges.push_back({i, toward.unknowns, toward.axes, toward.point, std::move(part)});
      }
    }
    // Away from `from`: the opening relative to the node's rotation.
    const EndRelease away = end_release(model, s, *released[i], end_c);
    if (!away.unknowns.empty() && c != pivot) {
      const NodeEquations rot = rotation_equations(s, c);
      Eigen::MatrixXd r(away.axes.cols(), static_cast<Eigen::Index>(rot.component.size()));
      for (Eigen::Index j = 0; j < away.axes.cols(); ++j) {
        for (std::size_t a = 0; a < rot.component.size(); ++a) {
          r(j, static_cast<Eigen::Index>(a)) = -away.axes(rot.component[a] - 3, j);
        }
      }
      OpeningTerm term{away.unknowns, rot.equation, std::move(r)};
      if (!rot.equation.empty() && term_keeps_mass_split(term, mass)) {
        out.turned_terms.push_back(std::move(term));
        out.turned.insert(out.turned.end(), away.unknowns.begin(), away.unknowns.end());
      }
    }
  }
}

}  // namespace

std::vector<bool> stiff_bars(const welv_model::Model& model, const welv_assembly::Structure& s) {
  std::vector<bool> out(s.bars.size(), false);
  if (s.bars.empty()) return out;
  const StiffnessRatios ratio = stiffness_over_typical(model, s, kStiffContrast);
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_model::Bar& bar = model.bars[s.bars[i].bar_pos];
    out[i] = ratio.body[i] >= kStiffBar && !bar.soil && bar.soil_zones.empty();
  }
  return out;
}

RelativeCoordinates relative_coordinates(const welv_model::Model& model,
                                         const welv_assembly::Structure& s,
                                         const Eigen::MatrixXd* mass,
                                         const welv_assembly::ReleasedUnknowns* released) {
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
  const welv_assembly::ReleasedUnknowns* ru =
      released != nullptr && !released->empty() ? released : nullptr;
  // Each cluster its choice; the clusters that have none give way to those of their bars stiff
  // against the typical bar. A bar's stiffness is taken on the new coordinates where its cluster
  // is taken.
  std::vector<std::pair<std::vector<std::size_t>, Choice>> taken;
  std::vector<bool> in_failed(s.dofs.n_nodes, false);
  std::vector<bool> in_taken(s.dofs.n_nodes, false);
  std::vector<std::optional<NoChoice>> why(s.dofs.n_nodes);
  std::vector<bool> in(s.bars.size(), false);
  const auto take = [&](std::span<const std::size_t> bars) {
    std::fill(in.begin(), in.end(), false);
    for (const std::size_t i : bars) in[i] = true;
    for (std::vector<std::size_t>& cluster : clusters_of(s, bars)) {
      const std::expected<Choice, NoChoice> c = choose(model, s, cluster, mass_split, ru, in);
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
  std::sort(out.bars.begin(), out.bars.end());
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
  // The hinges of the released stiff bars, cluster by cluster: the taken clusters' nodes are
  // apart, and each taken bar lies in one of them.
  if (ru != nullptr) {
    std::vector<const welv_assembly::ReleasedUnknowns::Bar*> by_bar(s.bars.size(), nullptr);
    for (const welv_assembly::ReleasedUnknowns::Bar& rb : ru->bars) by_bar[rb.index] = &rb;
    std::vector<std::optional<std::size_t>> cluster_of(s.dofs.n_nodes);
    for (std::size_t t = 0; t < taken.size(); ++t) {
      for (const std::size_t v : taken[t].first) cluster_of[v] = t;
    }
    std::vector<std::vector<std::size_t>> bars_of(taken.size());
    for (const std::size_t i : out.bars) bars_of[*cluster_of[s.bars[i].n1_pos]].push_back(i);
    for (std::size_t t = 0; t < taken.size(); ++t) {
      const auto& [cluster, c] = taken[t];
      add_hinges(model, s, by_bar, cluster, bars_of[t], c.kept.value_or(c.root),
                 c.kept ? std::optional<std::size_t>(c.root) : std::nullopt, mass_of, out);
    }
  }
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
  // of its extremity with its origin held. A node's global motion is, over its own new
  // coordinates and its root's, u = Q (x' + r y'), y' = turn x'[root] (Q its frame's turn to
  // global axes; the root's own, Q turn x'[root]); the part of the deformation on the root's
  // rigid coordinates vanishes and is taken as exactly zero. A released end's opening a about the
  // unit axis E adds to it, at the origin (the origin end turning by E a more than its node)
  // D_a = [skew(L) E; -E], L = chord + e - e_origin the segment from end to end, at the
  // extremity D_a = [0; E]; k_22 is then that of the bar before its releases. A hinge's turn of
  // the part beyond it moves the nodes there, which lie in no frame.
  std::vector<std::optional<std::size_t>> relative_at(s.dofs.n_nodes);
  for (std::size_t j = 0; j < rc.nodes.size(); ++j) relative_at[rc.nodes[j].pos] = j;
  std::vector<std::optional<std::size_t>> root_at(s.dofs.n_nodes);
  for (std::size_t j = 0; j < rc.roots.size(); ++j) root_at[rc.roots[j].pos] = j;
  // Per node position, the hinges whose part it belongs to.
  std::vector<std::vector<std::size_t>> hinges_of(s.dofs.n_nodes);
  for (std::size_t h = 0; h < rc.hinges.size(); ++h) {
    for (const std::size_t v : rc.hinges[h].beyond) hinges_of[v].push_back(h);
  }
  const auto turned = [&](Eigen::Index unknown) {
    return std::find(rc.turned.begin(), rc.turned.end(), unknown) != rc.turned.end();
  };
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
    // The cluster's root, by either node.
    const std::size_t at = relative_at[b.n1_pos] ? rc.nodes[*relative_at[b.n1_pos]].root
                                                 : *root_at[b.n1_pos];
    const ClusterRoot& root = rc.roots[at];
    const auto nr = static_cast<Eigen::Index>(root.eqs.size());
    // The deformation over the new coordinates: the root's first, then each node's own, then
    // the openings'.
    std::vector<Eigen::Index> eqs = root.eqs;
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(6, nr);
    const auto column = [&](Eigen::Index eq) -> Eigen::Ref<Eigen::VectorXd> {
      const auto found = std::find(eqs.begin(), eqs.end(), eq);
      if (found != eqs.end()) return d.col(found - eqs.begin());
      eqs.push_back(eq);
      d.conservativeResize(6, d.cols() + 1);
      d.col(d.cols() - 1).setZero();
      return d.col(d.cols() - 1);
    };
    const std::size_t ends[2] = {b.n1_pos, b.n2_pos};
    const Mat6* dn[2] = {&d1, &d2};
    for (int end = 0; end < 2; ++end) {
      const std::size_t node = ends[end];
      const NodeEquations ne = node_equations(s, node);
      Eigen::MatrixXd q(6, static_cast<Eigen::Index>(ne.component.size()));
      const Mat6 global = to_global(s, node);
      for (std::size_t a = 0; a < ne.component.size(); ++a) {
        q.col(static_cast<Eigen::Index>(a)) = global.col(ne.component[a]);
      }
      const Eigen::MatrixXd own_d = *dn[end] * q;
      Eigen::MatrixXd on_root;
      if (relative_at[node]) {
        on_root = own_d * rc.nodes[*relative_at[node]].r;
        for (std::size_t a = 0; a < ne.equation.size(); ++a) {
          column(ne.equation[a]) += own_d.col(static_cast<Eigen::Index>(a));
        }
      } else {
        on_root = own_d;
      }
      if (root.turn.size() > 0) on_root = on_root * root.turn;
      d.leftCols(nr) += on_root;
    }
    for (Eigen::Index a = 0; a < nr; ++a) {
      if (root.rigid[static_cast<std::size_t>(a)]) d.col(a).setZero();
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
              // x[a] = x'[a] - axis . x'[rotation of its node]: the node's rotation columns (a
              // node taken relative to the root, in no frame).
              const NodeEquations rot = rotation_equations(s, ends[end]);
              for (std::size_t a = 0; a < rot.component.size(); ++a) {
                column(rot.equation[a]) -= axis(rot.component[a] - 3) * da;
              }
            }
          }
        }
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
  // T = (I + H) (I + E) Q (I + U): E the sum of E_v, each with rows at node v and columns at its
  // root; Q the turns of the roots that have one; H the hinges' terms, rows at the nodes beyond
  // and columns at the openings; U the turned openings' terms, rows at the openings and columns
  // at their nodes' rotations. T^T a T, the columns first (a T), then the rows, each factor in
  // turn from the left. Within a factor no term reads a column (row) another one writes.
  for (const OpeningTerm& t : rc.hinge_terms) a(Eigen::all, t.from) += a(Eigen::all, t.node) * t.r;
  for (const RelativeNode& v : rc.nodes) {
    a(Eigen::all, rc.roots[v.root].eqs) += a(Eigen::all, v.node) * v.r;
  }
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) a(Eigen::all, r.eqs) = (a(Eigen::all, r.eqs) * r.turn).eval();
  }
  for (const OpeningTerm& t : rc.turned_terms) {
    a(Eigen::all, t.from) += a(Eigen::all, t.node) * t.r;
  }
  for (const OpeningTerm& t : rc.hinge_terms) {
    a(t.from, Eigen::all) += t.r.transpose() * a(t.node, Eigen::all);
  }
  for (const RelativeNode& v : rc.nodes) {
    a(rc.roots[v.root].eqs, Eigen::all) += v.r.transpose() * a(v.node, Eigen::all);
  }
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) {
      a(r.eqs, Eigen::all) = (r.turn.transpose() * a(r.eqs, Eigen::all)).eval();
    }
  }
  for (const OpeningTerm& t : rc.turned_terms) {
    a(t.from, Eigen::all) += t.r.transpose() * a(t.node, Eigen::all);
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
  // T x' from the right (carry_over): the turned openings from their nodes' rotations in the new
  // coordinates, the roots' motions from their coordinates, each node's from its root's, then
  // the hinges' turns of the parts beyond them.
  Eigen::Map<Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(x.size()));
  for (const OpeningTerm& t : rc.turned_terms) v(t.node) += t.r * v(t.from);
  for (const ClusterRoot& r : rc.roots) {
    if (r.turn.size() > 0) v(r.eqs) = (r.turn * v(r.eqs)).eval();
  }
  for (const RelativeNode& node : rc.nodes) v(node.node) += node.r * v(rc.roots[node.root].eqs);
  for (const OpeningTerm& t : rc.hinge_terms) v(t.node) += t.r * v(t.from);
}

}  // namespace welv_analysis::dynamics
