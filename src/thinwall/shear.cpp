// Reduced shear areas from the energy of the shear flow of a unit shear force: A = I_d²/E with
// E = ∫ q²/t ds, q the flow per V/I_d. Along a wall from a (ξ = 0) to b (ξ = 1) the flow grows
// by t ∫ c' ds with c' linear: q(ξ) = q_a + t L (c'_a ξ + (c'_b − c'_a) ξ²/2), so q²/t is a
// quartic and Boole's rule integrates it exactly.
//
// An open section takes its flow from the first moments cut along a depth-first tree from node
// 0. A section with cells solves for the flow at the start of every wall: conservation at every
// node but the last, and per cell ∮ q/t ds = 0, which over a wall is
// (L/t) q_a + L² (2 c'_a + c'_b)/6.
#include <cmath>
#include <limits>

#include "thinwall/wall_graph.hpp"

namespace welv_thinwall {

namespace {

using E = ThinWallError;

std::unexpected<ThinWallError> fail(auto kind) { return std::unexpected(ThinWallError{kind}); }

double length(const WallGraph& g, const Branch& w) {
  const auto [ya, za] = g.nodes[w.a];
  const auto [yb, zb] = g.nodes[w.b];
  return std::hypot(yb - ya, zb - za);
}

// ∫ q²/t ds along a wall of length l and thickness t, the flow starting at q0 and growing with
// the levers c0 (start) and c1 (end).
double boole_energy(double l, double t, double q0, double c0, double c1) {
  static constexpr double w[5] = {7.0, 32.0, 12.0, 32.0, 7.0};
  double sum = 0.0;
  for (int i = 0; i < 5; ++i) {
    const double xi = i / 4.0;
    const double q = q0 + t * l * (c0 * xi + (c1 - c0) * xi * xi / 2.0);
    sum += w[i] * q * q / t;
  }
  return 2.0 / 45.0 * (l / 4.0) * sum;
}

struct Tree {
  std::vector<std::size_t> order;         // visit order, node 0 first
  std::vector<std::size_t> parent;        // parent node
  std::vector<std::size_t> parent_wall;   // wall to the parent
  bool connected = true;
};

// Depth-first search from node 0 with an explicit stack.
Tree search(const WallGraph& g) {
  const std::size_t n = g.nodes.size();
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> adj(n);
  for (std::size_t k = 0; k < g.branches.size(); ++k) {
    adj[g.branches[k].a].emplace_back(k, g.branches[k].b);
    adj[g.branches[k].b].emplace_back(k, g.branches[k].a);
  }
  Tree t{{}, std::vector<std::size_t>(n, 0), std::vector<std::size_t>(n, 0), true};
  std::vector<char> marked(n, 0);
  std::vector<std::size_t> stack{0};
  marked[0] = 1;
  while (!stack.empty()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    t.order.push_back(v);
    for (const auto& [k, u] : adj[v]) {
      if (marked[u]) continue;
      marked[u] = 1;
      t.parent[u] = v;
      t.parent_wall[u] = k;
      stack.push_back(u);
    }
  }
  for (char m : marked) t.connected = t.connected && m;
  return t;
}

std::expected<double, ThinWallError> open_energy(const WallGraph& g, const Tree& tree,
                                                 const std::vector<double>& c) {
  std::vector<double> s(g.nodes.size(), 0.0);
  for (std::size_t i = tree.order.size(); i-- > 1;) {
    const std::size_t n = tree.order[i];
    const std::size_t p = tree.parent[n];
    const Branch& w = g.branches[tree.parent_wall[n]];
    s[p] += s[n] + length(g, w) * w.t * (c[p] + c[n]) / 2.0;
  }
  double energy = 0.0;
  for (std::size_t i = 1; i < tree.order.size(); ++i) {
    const std::size_t n = tree.order[i];
    const Branch& w = g.branches[tree.parent_wall[n]];
    energy += boole_energy(length(g, w), w.t, s[n], c[n], c[tree.parent[n]]);
  }
  return energy;
}

std::expected<double, ThinWallError> closed_energy(const WallGraph& g,
                                                   const std::vector<double>& c) {
  const std::size_t nw = g.branches.size();
  const std::size_t nn = g.nodes.size();
  if (nn + g.cells.size() != nw + 1) return fail(E::SingularTorsion{});
  std::vector<std::vector<double>> m(nw, std::vector<double>(nw, 0.0));
  std::vector<double> x(nw, 0.0);
  for (std::size_t k = 0; k < nw; ++k) {
    const Branch& w = g.branches[k];
    const double q = length(g, w) * w.t * (c[w.a] + c[w.b]) / 2.0;
    if (w.a + 1 < nn) m[w.a][k] += 1.0;
    if (w.b + 1 < nn) {
      m[w.b][k] -= 1.0;
      x[w.b] += q;
    }
  }
  for (std::size_t ci = 0; ci < g.cells.size(); ++ci) {
    const std::size_t row = nn - 1 + ci;
    for (const CellEntry& e : g.cells[ci]) {
      const Branch& w = g.branches[e.branch];
      const double l = length(g, w);
      const double s = direction(e);
      m[row][e.branch] += s * l / w.t;
      x[row] -= s * l * l * (2.0 * c[w.a] + c[w.b]) / 6.0;
    }
  }
  // Gaussian elimination with partial pivoting (the first row of largest magnitude on ties).
  auto singular = [](double p) { return !std::isfinite(p) || std::fabs(p) < 1e-300; };
  for (std::size_t col = 0; col < nw; ++col) {
    std::size_t piv = col;
    for (std::size_t r = col + 1; r < nw; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
    }
    if (singular(m[piv][col])) return fail(E::SingularTorsion{});
    std::swap(m[piv], m[col]);
    std::swap(x[piv], x[col]);
    for (std::size_t r = col + 1; r < nw; ++r) {
      const double f = m[r][col] / m[col][col];
      if (f == 0.0) continue;
      for (std::size_t j = col; j < nw; ++j) m[r][j] -= f * m[col][j];
      x[r] -= f * x[col];
    }
  }
  for (std::size_t r = nw; r-- > 0;) {
    if (singular(m[r][r])) return fail(E::SingularTorsion{});
    double s = x[r];
    for (std::size_t j = r + 1; j < nw; ++j) s -= m[r][j] * x[j];
    x[r] = s / m[r][r];
  }
  double energy = 0.0;
  for (std::size_t k = 0; k < nw; ++k) {
    const Branch& w = g.branches[k];
    energy += boole_energy(length(g, w), w.t, x[k], c[w.a], c[w.b]);
  }
  return energy;
}

}  // namespace

std::expected<std::optional<double>, ThinWallError> reduced_shear(const WallGraph& g,
                                                                  const SectionMoments& s,
                                                                  ShearDirection d) {
  const bool along_z = d == ShearDirection::AlongZ;
  const double inertia = along_z ? s.iy : s.iz;
  if (!std::isfinite(inertia)) return fail(E::NonFinite{"shear inertia"});
  if (inertia <= 1e-12 * (s.iy + s.iz)) return std::optional<double>{};
  std::vector<double> c(g.nodes.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    c[i] = along_z ? g.nodes[i].second - s.zc : g.nodes[i].first - s.yc;
  }
  const Tree tree = search(g);
  if (!tree.connected) return fail(E::NonFinite{"shear first-moment (disconnected graph)"});
  auto energy = g.cells.empty() ? open_energy(g, tree, c) : closed_energy(g, c);
  if (!energy) return std::unexpected(energy.error());
  if (!(*energy > 0.0 && std::isfinite(*energy))) return fail(E::NonFinite{"shear energy"});
  return std::optional<double>{inertia * inertia / *energy};
}

}  // namespace welv_thinwall
