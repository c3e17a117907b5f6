#include "analysis/static/force_rounding.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <Eigen/Core>

#include "analysis/static/static_pipeline.hpp"
#include "assembly/element_residual.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "elements/beam.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/factor.hpp"

namespace welv_analysis {

namespace {

using welv_assembly::kDofsPerNode;
using welv_elements::Vec12;

// The rounding of a bar's own sum of twelve products and an end value, in eps of the sum of
// their sizes: a few for the sum, more for the end values it is made of.
constexpr double kOwnRoundings = 8.0;

Vec12 bar_values(std::span<const double> full, std::size_t n1, std::size_t n2) {
  Vec12 v;
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    v[static_cast<Eigen::Index>(c)] = full[n1 * kDofsPerNode + c];
    v[static_cast<Eigen::Index>(6 + c)] = full[n2 * kDofsPerNode + c];
  }
  return v;
}

}  // namespace

std::vector<welv_elements::GeometricForces> force_rounding(
    const StaticPipeline& p, std::span<const double> rhs, std::span<const double> u_full,
    std::span<const std::array<double, 12>> end_terms) {
  const welv_assembly::Structure& s = p.structure;
  const std::size_t n = s.dofs.n_free;
  // Measured at the size the case was solved at (solve_exponent): a huge load's residual stays
  // within the range of doubles; a subnormal load's answer, whose displacements have underflowed
  // but whose reactions and bar records are recovered at that size, is solved there once more.
  const int e = solve_exponent(rhs);
  std::vector<double> f(n, 0.0);
  for (std::size_t i = 0; i < n && i < rhs.size(); ++i) f[i] = std::ldexp(rhs[i], e);
  std::vector<double> u(n);
  std::vector<double> full(u_full.size());
  if (e > 0) {
    Eigen::MatrixXd solved = Eigen::Map<const Eigen::VectorXd>(f.data(), static_cast<Eigen::Index>(n));
    welv_solver::solve_in_place(p.factor, solved);
    std::copy_n(solved.data(), n, u.begin());
    welv_assembly::scatter_equations(s, u, {}, full);
  } else {
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = std::ldexp(u_full[i], e);
    welv_assembly::gather_equations(s, full, u);
  }

  // Column 0: one step of refinement, whose change of the displacements is their error.
  // Column 1: the rounding of every bar's own sums (kOwnRoundings eps of the sizes of its
  // terms, row by row) as loads on its nodes: what it brings to the other bars through the
  // equilibrium of their nodes (a very stiff bar's force, resolved only to eps of its stiffness
  // times its motion, leaves that much in the bars that balance it).
  const double eps = std::numeric_limits<double>::epsilon();
  Eigen::MatrixXd d(static_cast<Eigen::Index>(n), 2);
  const std::span<double> r(d.col(0).data(), n);
  if (p.stiffness_of_structure) {
    welv_assembly::element_residual(s, p.model, u, f, r);
  } else {
    welv_solver::compensated_residual(p.k_free, u, f, r);
  }
  std::vector<std::array<double, 12>> own(end_terms.size());
  std::vector<double> rounding_loads(full.size(), 0.0);
  for (const welv_assembly::BarKinematics& b : s.bars) {
    if (b.bar_pos >= own.size()) continue;
    const Vec12 ub = bar_values(full, b.n1_pos, b.n2_pos).cwiseAbs();
    const std::array<double, 12>& t = end_terms[b.bar_pos];
    for (int row = 0; row < 12; ++row) {
      const double size = b.k_global.row(row).cwiseAbs().dot(ub) +
                          std::abs(std::ldexp(t[static_cast<std::size_t>(row)], e));
      own[b.bar_pos][static_cast<std::size_t>(row)] = kOwnRoundings * eps * size;
      const std::size_t node = row < 6 ? b.n1_pos : b.n2_pos;
      rounding_loads[node * kDofsPerNode + static_cast<std::size_t>(row % 6)] +=
          kOwnRoundings * eps * size;
    }
  }
  welv_assembly::gather_framed(s.dofs, rounding_loads, std::span<double>(d.col(1).data(), n));
  welv_solver::solve_in_place(p.factor, d);
  std::vector<double> error(full.size(), 0.0);
  std::vector<double> carried(full.size(), 0.0);
  welv_assembly::scatter_equations(s, std::span<const double>(d.col(0).data(), n), {}, error);
  welv_assembly::scatter_equations(s, std::span<const double>(d.col(1).data(), n), {}, carried);

  std::vector<welv_elements::GeometricForces> out(end_terms.size());
  for (const welv_assembly::BarKinematics& b : s.bars) {
    if (b.bar_pos >= out.size()) continue;
    const Vec12 de = welv_elements::beam_end_values(b.beam, bar_values(error, b.n1_pos, b.n2_pos))
                         .local_forces;
    const Vec12 dc =
        welv_elements::beam_end_values(b.beam, bar_values(carried, b.n1_pos, b.n2_pos))
            .local_forces;
    const std::array<double, 12>& o = own[b.bar_pos];
    // The rounding of end force row `row`, and the largest of an end's three force rows.
    const auto row_rounding = [&](int row) {
      return std::ldexp(std::abs(de[row]) + std::abs(dc[row]) + o[static_cast<std::size_t>(row)],
                        -e);
    };
    const auto end_rounding = [&](int first) {
      return std::max({row_rounding(first), row_rounding(first + 1), row_rounding(first + 2)});
    };
    out[b.bar_pos] = {row_rounding(0), row_rounding(6), end_rounding(0), end_rounding(6)};
  }
  return out;
}

bool drop_rounding(std::span<welv_elements::GeometricForces> field,
                   std::span<const welv_elements::GeometricForces> rounding) {
  bool left = false;
  for (std::size_t k = 0; k < field.size(); ++k) {
    welv_elements::GeometricForces& g = field[k];
    if (k < rounding.size()) {
      const welv_elements::GeometricForces& r = rounding[k];
      const auto drop = [](double& f, double floor) {
        if (std::abs(f) <= kRoundingFactor * floor) f = 0.0;
      };
      drop(g.axial_origin, r.axial_origin);
      drop(g.axial_extremity, r.axial_extremity);
      drop(g.origin_link, r.origin_link);
      drop(g.extremity_link, r.extremity_link);
    }
    left = left || welv_elements::carries_force(g);
  }
  return left;
}

}  // namespace welv_analysis
