// St-Venant torsion of a section with cells: one flow per cell and unit twist (G = 1), from
// ∮ q/t ds = 2 A_i around every cell. One cell gives Bredt's flow 2A₀/∮ds/t; several cells share
// their common walls, which couple the flows.
#include <cmath>

#include "thinwall/wall_graph.hpp"

namespace welv_thinwall {

namespace {

double length_over_t(const WallGraph& g, std::uint64_t k) {
  const Branch& w = g.branches[k];
  const auto [ya, za] = g.nodes[w.a];
  const auto [yb, zb] = g.nodes[w.b];
  return std::hypot(yb - ya, zb - za) / w.t;
}

}  // namespace

double cell_perimeter_compliance(const WallGraph& g, std::size_t c) {
  double sum = 0.0;
  for (const CellEntry& e : g.cells[c]) sum += length_over_t(g, e.branch);
  return sum;
}

std::expected<std::vector<double>, ThinWallError> cell_flows(const WallGraph& g) {
  const std::size_t n = g.cells.size();
  if (n == 1) {
    const double c = cell_perimeter_compliance(g, 0);
    if (!(c > 0.0 && std::isfinite(c))) {
      return std::unexpected(ThinWallError{ThinWallError::NonFinite{"torsion J"}});
    }
    return std::vector<double>{2.0 * *g.cell_area(0) / c};
  }
  // K q = r with r_i = 2 A_i, K_ii the cell's ∮ds/t and K_ij = −Σ L/t over the walls that cells
  // i and j share (every pair of entries naming the same wall).
  std::vector<std::vector<double>> k(n, std::vector<double>(n, 0.0));
  std::vector<double> q(n);
  for (std::size_t i = 0; i < n; ++i) {
    k[i][i] = cell_perimeter_compliance(g, i);
    q[i] = 2.0 * *g.cell_area(i);
    for (std::size_t j = i + 1; j < n; ++j) {
      double shared = 0.0;
      for (const CellEntry& a : g.cells[i]) {
        for (const CellEntry& b : g.cells[j]) {
          if (a.branch == b.branch) shared += length_over_t(g, a.branch);
        }
      }
      k[i][j] = -shared;
      k[j][i] = -shared;
    }
  }
  // The matrix is symmetric and, for cells that are not degenerate, positive definite: Gaussian
  // elimination in natural order, without pivoting.
  auto singular = [](double p) { return !std::isfinite(p) || std::fabs(p) < 1e-300; };
  const auto fail = std::unexpected(ThinWallError{ThinWallError::SingularTorsion{}});
  for (std::size_t c = 0; c < n; ++c) {
    if (singular(k[c][c])) return fail;
    for (std::size_t r = c + 1; r < n; ++r) {
      const double m = k[r][c] / k[c][c];
      if (m == 0.0) continue;
      for (std::size_t j = c; j < n; ++j) k[r][j] -= m * k[c][j];
      q[r] -= m * q[c];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    if (singular(k[c][c])) return fail;
    double s = q[c];
    for (std::size_t j = c + 1; j < n; ++j) s -= k[c][j] * q[j];
    q[c] = s / k[c][c];
  }
  return q;
}

}  // namespace welv_thinwall
