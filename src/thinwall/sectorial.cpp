// The sectorial coordinate of the nodes, spread from node 0 over the walls in sweeps.
//
// Along a straight wall the perpendicular distance r from the pole is constant, so the swept
// increment r ds over the wall is (y_a − p_y)(z_b − z_a) − (z_a − p_z)(y_b − y_a). An open
// section takes that alone; a wall closing a loop is then skipped (the first value of a node
// stands), which is the coordinate of the section cut open there. A section with cells takes
// dω = r ds − ψ ds/t, ψ the St-Venant flow per unit twist along the wall: around every cell the
// increments then sum to 2 A_i − (K q)_i = 0, so the coordinate is the same whichever wall
// of a cell the sweep meets last.
#include <cmath>
#include <limits>

#include "thinwall/wall_graph.hpp"

namespace welv_thinwall {

namespace {

std::vector<double> sweep(const WallGraph& g, double py, double pz, const double* wall_flow) {
  const std::size_t n = g.nodes.size();
  std::vector<double> omega(n, std::numeric_limits<double>::quiet_NaN());
  if (n == 0) return omega;
  omega[0] = 0.0;
  for (std::size_t pass = 0; pass < n; ++pass) {
    bool changed = false;
    for (std::size_t k = 0; k < g.branches.size(); ++k) {
      const Branch& w = g.branches[k];
      const auto [ya, za] = g.nodes[w.a];
      const auto [yb, zb] = g.nodes[w.b];
      double d = (ya - py) * (zb - za) - (za - pz) * (yb - ya);
      if (wall_flow != nullptr) d -= wall_flow[k] * std::hypot(yb - ya, zb - za) / w.t;
      if (std::isfinite(omega[w.a]) && std::isnan(omega[w.b])) {
        omega[w.b] = omega[w.a] + d;
        changed = true;
      } else if (std::isnan(omega[w.a]) && std::isfinite(omega[w.b])) {
        omega[w.a] = omega[w.b] - d;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return omega;
}

}  // namespace

std::vector<double> nodal_omega(const WallGraph& g, double pole_y, double pole_z) {
  return sweep(g, pole_y, pole_z, nullptr);
}

std::vector<double> nodal_omega(const WallGraph& g, double pole_y, double pole_z,
                                const std::vector<double>& wall_flow) {
  return sweep(g, pole_y, pole_z, wall_flow.data());
}

}  // namespace welv_thinwall
