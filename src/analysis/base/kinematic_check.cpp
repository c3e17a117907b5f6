#include "analysis/base/kinematic_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>  // the cross product
#include <fmt/format.h>

#include "assembly/kinematics.hpp"
#include "assembly/structure.hpp"
#include "elements/beam.hpp"
#include "model/bar.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_analysis {

namespace {

using welv_assembly::kDofsPerNode;
using Vec3d = Eigen::Vector3d;

Vec3d vec(const welv_model::Vec3& v) { return {v.x, v.y, v.z}; }

// The length that turns a rotation at each node into a length: the longest bar there, else the
// mean length of the bars (1 without bars).
std::vector<double> node_lengths(const welv_assembly::Structure& s, std::size_t nodes) {
  std::vector<double> out(nodes, 0.0);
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

// The deformations of one bar under its nodes' global motions u1, u2 (six each), all lengths:
// the bar's deformation (welv_elements::bar_deformation, as the beam's forces of a motion take
// it) in the bar's axes; then its elongation, twist and four end rotations against the chord,
// each rotation times the bar's length, those at a released end left out. Their sum of squares.
double bar_strain2(const welv_assembly::BarKinematics& b, const welv_model::Bar& bar,
                   const welv_model::Vec3& p1, const welv_model::Vec3& p2, const double* u1,
                   const double* u2) {
  welv_elements::Vec12 u;
  for (int c = 0; c < 6; ++c) {
    u[c] = u1[c];
    u[6 + c] = u2[c];
  }
  const welv_model::Vec3 chord{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const welv_elements::BarDeformation d = welv_elements::bar_deformation(b.beam.exc, chord, u);
  const Vec3d t = b.beam.frame * d.dt;
  const Vec3d r = b.beam.frame * d.dr;
  const double l = b.beam.length;
  const welv_model::EndReleases& rel = bar.releases;
  double sum = t.x() * t.x() + (r.x() * l) * (r.x() * l);
  const auto add = [&](bool released, double v) {
    if (!released) sum += v * v;
  };
  add(rel.rz_or, t.y());
  add(rel.rz_ex, r.z() * l - t.y());
  add(rel.ry_or, t.z());
  add(rel.ry_ex, r.y() * l + t.z());
  return sum;
}

bool has_soil(const welv_model::Bar& bar) { return bar.soil || !bar.soil_zones.empty(); }

// The largest diagonal stiffness of a bar's translations (kind 0) or rotations (kind 1).
double bar_scale(const welv_assembly::BarKinematics& b, int kind) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s = std::max(s, std::abs(b.beam.k_local(3 * kind + i, 3 * kind + i)));
  return s;
}

std::string spring_name(const welv_model::Model& model, std::size_t support,
                        std::size_t component) {
  return fmt::format("the spring {} at node {}", welv_model::kDofNames[component],
                     model.supports[support].node);
}

}  // namespace

double strain_share(const welv_model::Model& model, const welv_assembly::Structure& s,
                    std::span<const double> x) {
  const std::size_t nodes = s.dofs.n_nodes;
  std::vector<double> full(nodes * kDofsPerNode, 0.0);
  welv_assembly::scatter_equations(s, x, {}, full);
  const std::vector<double> len = node_lengths(s, nodes);
  double motion = 0.0;
  for (std::size_t p = 0; p < nodes; ++p) {
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      const double v = full[p * kDofsPerNode + c] * (c < 3 ? 1.0 : len[p]);
      motion += v * v;
    }
  }
  double strain = 0.0;
  for (const welv_assembly::BarKinematics& b : s.bars) {
    const welv_model::Bar& bar = model.bars[b.bar_pos];
    const double* u1 = full.data() + b.n1_pos * kDofsPerNode;
    const double* u2 = full.data() + b.n2_pos * kDofsPerNode;
    strain += bar_strain2(b, bar, model.nodes[b.n1_pos].pos, model.nodes[b.n2_pos].pos, u1, u2);
    if (has_soil(bar)) {
      // A Winkler foundation restrains the bar's nodes wherever it acts.
      for (int c = 0; c < 3; ++c) strain += u1[c] * u1[c] + u2[c] * u2[c];
    }
  }
  // A spring restrains the motion of its DOF (in the node's frame), whatever its stiffness.
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.row != t.col || t.k == 0.0 || t.row >= s.dofs.eq.size()) continue;
    const auto& e = s.dofs.eq[t.row];
    if (!e) continue;
    const std::size_t c = t.row % kDofsPerNode;
    const double v = x[*e] * (c < 3 ? 1.0 : len[t.row / kDofsPerNode]);
    strain += v * v;
  }
  if (!(motion > 0.0)) return 1.0;
  const double share = std::sqrt(strain / motion);
  return std::isfinite(share) ? share : 1.0;
}

std::optional<SpringHold> spring_hold(const welv_assembly::Structure& s,
                                      std::span<const double> x) {
  // The softest bar of each kind.
  double soft[2] = {std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
  for (const welv_assembly::BarKinematics& b : s.bars) {
    for (int kind = 0; kind < 2; ++kind) {
      const double v = bar_scale(b, kind);
      if (v > 0.0) soft[kind] = std::min(soft[kind], v);
    }
  }
  // Of the spring terms that x moves, the one storing the most energy.
  std::optional<SpringHold> out;
  double most = 0.0;
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.row != t.col || !(t.k > 0.0) || t.row >= s.dofs.eq.size()) continue;
    const auto& e = s.dofs.eq[t.row];
    if (!e) continue;
    const std::size_t c = t.row % kDofsPerNode;
    const double energy = t.k * x[*e] * x[*e];
    if (!(energy > most)) continue;
    const double bars = soft[c < 3 ? 0 : 1];
    if (!std::isfinite(bars)) continue;
    most = energy;
    out = SpringHold{t.k / bars, t.support, c};
  }
  return out;
}

MeetingParts widest_meeting(const welv_model::Model& model, const welv_assembly::Structure& s) {
  // Per node and kind, the stiffest and the softest part there.
  struct Extreme {
    double high = 0.0;
    double low = std::numeric_limits<double>::infinity();
    std::string high_name;
    std::string low_name;
  };
  const std::size_t nodes = s.dofs.n_nodes;
  std::vector<Extreme> at(nodes * 2);
  const auto meet = [&](std::size_t node, int kind, double v, const auto& name) {
    if (!(v > 0.0) || !std::isfinite(v)) return;
    Extreme& e = at[node * 2 + static_cast<std::size_t>(kind)];
    if (v > e.high) {
      e.high = v;
      e.high_name = name();
    }
    if (v < e.low) {
      e.low = v;
      e.low_name = name();
    }
  };
  for (const welv_assembly::BarKinematics& b : s.bars) {
    const auto name = [&] { return fmt::format("bar {}", model.bars[b.bar_pos].id); };
    for (int kind = 0; kind < 2; ++kind) {
      const double v = bar_scale(b, kind);
      meet(b.n1_pos, kind, v, name);
      meet(b.n2_pos, kind, v, name);
    }
  }
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.row != t.col) continue;
    const std::size_t c = t.row % kDofsPerNode;
    meet(t.row / kDofsPerNode, c < 3 ? 0 : 1, t.k,
         [&] { return spring_name(model, t.support, c); });
  }
  // The widest ratio; of the nodes that meet it to within rounding (the bearings of a girder
  // alike), the first, so that the parts named do not depend on the rounding of the units.
  const auto ratio_at = [&](std::size_t i) {
    const Extreme& e = at[i];
    return e.high_name.empty() || e.high_name == e.low_name ? 1.0 : e.high / e.low;
  };
  double widest = 1.0;
  for (std::size_t i = 0; i < at.size(); ++i) widest = std::max(widest, ratio_at(i));
  MeetingParts out;
  for (std::size_t i = 0; i < at.size() && widest > 1.0; ++i) {
    if (ratio_at(i) >= (1.0 - 1e-6) * widest) {
      out.ratio = ratio_at(i);
      out.stiffest = at[i].high_name;
      out.softest = at[i].low_name;
      out.node = model.nodes[i / 2].id;
      break;
    }
  }
  return out;
}

MeshFineness mesh_fineness(const welv_model::Model& model, const welv_assembly::Structure& s) {
  MeshFineness out;
  out.bars = s.bars.size();
  if (model.nodes.empty() || s.bars.empty()) return out;
  Vec3d lo = vec(model.nodes.front().pos);
  Vec3d hi = lo;
  for (const welv_model::Node& n : model.nodes) {
    lo = lo.cwiseMin(vec(n.pos));
    hi = hi.cwiseMax(vec(n.pos));
  }
  const double extent = (hi - lo).norm();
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
