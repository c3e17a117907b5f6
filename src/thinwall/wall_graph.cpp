// The checks of a wall graph, its area, centroid and second moments, and the order in which the
// torsion, sectorial and shear quantities are computed.
#include "thinwall/wall_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_thinwall {

namespace {

using E = ThinWallError;

std::unexpected<ThinWallError> fail(auto kind) { return std::unexpected(ThinWallError{kind}); }

double wall_length(const WallGraph& g, const Branch& w) {
  const auto [ya, za] = g.nodes[w.a];
  const auto [yb, zb] = g.nodes[w.b];
  return std::hypot(yb - ya, zb - za);
}

// The larger side of the box around the walls' ends: the section's size, which no wall's
// thickness exceeds. A wall of a real section is a small part of it; the same thickness in mm
// beside coordinates in m is a thousand times larger and passes the whole section.
double section_size(const WallGraph& g) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double y_min = kInf;
  double y_max = -kInf;
  double z_min = kInf;
  double z_max = -kInf;
  for (const Branch& w : g.branches) {
    for (const std::uint64_t p : {w.a, w.b}) {
      const auto [y, z] = g.nodes[p];
      y_min = std::min(y_min, y);
      y_max = std::max(y_max, y);
      z_min = std::min(z_min, z);
      z_max = std::max(z_max, z);
    }
  }
  return std::max(y_max - y_min, z_max - z_min);
}

// Checks 1 to 5: walls, node coordinates, wall ends, thickness and length, each thickness
// against the section's size, cells.
std::expected<void, ThinWallError> check(const WallGraph& g) {
  if (g.branches.empty()) return fail(E::NoBranches{});
  for (const auto& [y, z] : g.nodes) {
    if (!std::isfinite(y)) return fail(E::NonFinite{"node.y"});
    if (!std::isfinite(z)) return fail(E::NonFinite{"node.z"});
  }
  const std::uint64_t n = g.nodes.size();
  for (std::size_t k = 0; k < g.branches.size(); ++k) {
    const Branch& w = g.branches[k];
    if (w.a >= n) return fail(E::BranchMissingNode{k, w.a});
    if (w.b >= n) return fail(E::BranchMissingNode{k, w.b});
    if (!std::isfinite(w.t)) return fail(E::NonFinite{"branch.thickness"});
    if (w.t <= 0.0) return fail(E::NonPositiveThickness{k, w.t});
    const double dy = g.nodes[w.b].first - g.nodes[w.a].first;
    const double dz = g.nodes[w.b].second - g.nodes[w.a].second;
    if (dy * dy + dz * dz == 0.0) return fail(E::ZeroLength{k});
  }
  const double size = section_size(g);
  for (std::size_t k = 0; k < g.branches.size(); ++k) {
    const double t = g.branches[k].t;
    if (t > size) return fail(E::ThickerThanSection{k, t, size});
  }
  for (std::size_t c = 0; c < g.cells.size(); ++c) {
    for (const CellEntry& e : g.cells[c]) {
      if (e.branch >= g.branches.size()) return fail(E::CellMissingBranch{c, e.branch});
    }
    if (auto a = g.cell_area(c); !a) return std::unexpected(a.error());
  }
  return {};
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ThinWallError& e) {
  using welv_common::Num;
  return std::visit(
      welv_common::Overloaded{
          [](const E::NonFinite& v) { return fmt::format("non-finite input: {}", v.label); },
          [](const E::BranchMissingNode& v) {
            return fmt::format("branch {} references missing node {}", v.branch, v.node);
          },
          [](const E::CellMissingBranch& v) {
            return fmt::format("cell {} references missing branch {}", v.cell, v.branch);
          },
          [](const E::NonPositiveThickness& v) {
            return fmt::format("branch {} has non-positive thickness {}", v.branch, Num{v.t});
          },
          [](const E::ZeroLength& v) { return fmt::format("branch {} has zero length", v.branch); },
          [](const E::NoBranches&) { return std::string("wall graph has no branches"); },
          [](const E::CellNotClosed& v) { return fmt::format("cell {} does not close", v.cell); },
          [](const E::NonPositiveCellArea& v) {
            return fmt::format("cell {} has non-positive enclosed area {}", v.cell, Num{v.area});
          },
          [](const E::SingularTorsion&) {
            return std::string("multi-cell torsion system is singular");
          },
          [](const E::NonFiniteResal& v) {
            return fmt::format("non-finite Resal quantity: {}", v.label);
          },
          [](const E::ThickerThanSection& v) {
            return fmt::format(
                "branch {} thickness must be at most the section's size {}, the larger side of "
                "the box around its walls (got {}): no wall is thicker than the whole section; "
                "thickness and coordinates share one unit",
                v.branch, Num{v.size}, Num{v.t});
          },
      },
      e.kind);
}

std::expected<double, ThinWallError> WallGraph::cell_area(std::size_t c) const {
  const auto& cell = cells[c];
  if (cell.size() < 2) return fail(E::CellNotClosed{c});
  // The loop start0, end0, end1, ..., end_last, each entry starting where the last one ended.
  std::vector<std::uint64_t> loop;
  loop.reserve(cell.size() + 1);
  for (const CellEntry& e : cell) {
    const Branch& w = branches[e.branch];
    const bool forward = e.sign >= 0;
    const std::uint64_t start = forward ? w.a : w.b;
    const std::uint64_t end = forward ? w.b : w.a;
    if (loop.empty()) {
      loop.push_back(start);
    } else if (loop.back() != start) {
      return fail(E::CellNotClosed{c});
    }
    loop.push_back(end);
  }
  if (loop.back() != loop.front()) return fail(E::CellNotClosed{c});
  double twice = 0.0;
  for (std::size_t i = 0; i + 1 < loop.size(); ++i) {
    const auto [y0, z0] = nodes[loop[i]];
    const auto [y1, z1] = nodes[loop[i + 1]];
    twice += y0 * z1 - y1 * z0;
  }
  const double area = 0.5 * twice;
  if (!(area > 0.0 && std::isfinite(area))) return fail(E::NonPositiveCellArea{c, area});
  return area;
}

std::expected<ThinWallProps, ThinWallError> WallGraph::properties() const {
  if (auto ok = check(*this); !ok) return std::unexpected(ok.error());
  ThinWallProps p;

  // Area and first moments; the centroid.
  double area = 0.0;
  double sy = 0.0;
  double sz = 0.0;
  for (const Branch& w : branches) {
    const double lt = wall_length(*this, w) * w.t;
    area += lt;
    sy += lt * (nodes[w.a].first + nodes[w.b].first) / 2.0;
    sz += lt * (nodes[w.a].second + nodes[w.b].second) / 2.0;
  }
  if (!(area > 0.0 && std::isfinite(area))) return fail(E::NonFinite{"area"});
  const double yc = sy / area;
  const double zc = sz / area;
  p.area = area;
  p.centroid = {yc, zc};

  // Second moments about the origin (exact for a linear coordinate along the wall), then central.
  double yy = 0.0;
  double zz = 0.0;
  double yz = 0.0;
  for (const Branch& w : branches) {
    const double lt = wall_length(*this, w) * w.t;
    const auto [ya, za] = nodes[w.a];
    const auto [yb, zb] = nodes[w.b];
    yy += lt * (ya * ya + ya * yb + yb * yb) / 3.0;
    zz += lt * (za * za + za * zb + zb * zb) / 3.0;
    yz += lt * (2.0 * ya * za + ya * zb + yb * za + 2.0 * yb * zb) / 6.0;
  }
  p.iz = yy - area * yc * yc;
  p.iy = zz - area * zc * zc;
  p.iyz = yz - area * yc * zc;
  const double m = (p.iy + p.iz) / 2.0;
  const double r = std::hypot((p.iy - p.iz) / 2.0, p.iyz);
  p.principal = {0.5 * std::atan2(2.0 * p.iyz, p.iz - p.iy), m + r, m - r};

  // St-Venant torsion: the strip sum of an open section, the cell flows of a closed one.
  std::vector<double> wall_flow;
  if (cells.empty()) {
    double j = 0.0;
    for (const Branch& w : branches) j += wall_length(*this, w) * w.t * w.t * w.t / 3.0;
    if (!std::isfinite(j)) return fail(E::NonFinite{"torsion J"});
    p.j = j;
  } else {
    auto q = cell_flows(*this);
    if (!q) return std::unexpected(q.error());
    double j = 0.0;
    for (std::size_t c = 0; c < cells.size(); ++c) j += 2.0 * *cell_area(c) * (*q)[c];
    if (!std::isfinite(j)) return fail(E::NonFinite{"torsion J"});
    p.j = j;
    // The flow along each wall from a to b: the cells that run it forwards add theirs, those
    // that run it backwards subtract it.
    wall_flow.assign(branches.size(), 0.0);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      for (const CellEntry& e : cells[c]) wall_flow[e.branch] += direction(e) * (*q)[c];
    }
  }

  // Sectorial coordinate about the centroid, the shear-centre offset, the warping constant.
  auto omega_about = [&](double py, double pz) {
    return cells.empty() ? nodal_omega(*this, py, pz)
                         : nodal_omega(*this, py, pz, wall_flow);
  };
  auto all_finite = [](const std::vector<double>& v) {
    for (double x : v) {
      if (!std::isfinite(x)) return false;
    }
    return true;
  };
  const std::vector<double> w0 = omega_about(yc, zc);
  if (!all_finite(w0)) return fail(E::NonFinite{"sectorial omega (disconnected graph)"});
  double i_wy = 0.0;
  double i_wz = 0.0;
  for (const Branch& w : branches) {
    const double lt = wall_length(*this, w) * w.t;
    const double ya = nodes[w.a].first - yc;
    const double yb = nodes[w.b].first - yc;
    const double za = nodes[w.a].second - zc;
    const double zb = nodes[w.b].second - zc;
    const double oa = w0[w.a];
    const double ob = w0[w.b];
    i_wy += lt * (2.0 * oa * ya + oa * yb + ob * ya + 2.0 * ob * yb) / 6.0;
    i_wz += lt * (2.0 * oa * za + oa * zb + ob * za + 2.0 * ob * zb) / 6.0;
  }
  const double det = p.iy * p.iz - p.iyz * p.iyz;
  if (!std::isfinite(det)) return fail(E::NonFinite{"sectorial (degenerate inertia)"});
  double ysc = 0.0;
  double zsc = 0.0;
  if (det > 1e-18 * (p.iy + p.iz) * (p.iy + p.iz)) {
    ysc = (i_wz * p.iz - i_wy * p.iyz) / det;
    zsc = (i_wz * p.iyz - i_wy * p.iy) / det;
  }
  p.shear_centre = {ysc, zsc};
  const std::vector<double> ws = omega_about(yc + ysc, zc + zsc);
  if (!all_finite(ws)) return fail(E::NonFinite{"sectorial omega (shear-centre pole)"});
  double mean = 0.0;
  for (const Branch& w : branches) {
    mean += wall_length(*this, w) * w.t * (ws[w.a] + ws[w.b]) / 2.0;
  }
  mean /= area;
  double iw = 0.0;
  for (const Branch& w : branches) {
    const double a = ws[w.a] - mean;
    const double b = ws[w.b] - mean;
    iw += wall_length(*this, w) * w.t * (a * a + a * b + b * b) / 3.0;
  }
  if (!std::isfinite(iw)) return fail(E::NonFinite{"warping I_w"});
  p.warping_constant = iw;

  // Reduced shear areas, along z first.
  const SectionMoments s{area, yc, zc, p.iy, p.iz};
  auto a_sz = reduced_shear(*this, s, ShearDirection::AlongZ);
  if (!a_sz) return std::unexpected(a_sz.error());
  auto a_sy = reduced_shear(*this, s, ShearDirection::AlongY);
  if (!a_sy) return std::unexpected(a_sy.error());
  p.a_sz = *a_sz;
  p.a_sy = *a_sy;
  return p;
}

}  // namespace welv_thinwall
