#include "analysis/static/force_rounding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "analysis/static/static_pipeline.hpp"
#include "common/accuracy_notes.hpp"
#include "common/number_text.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/element_residual.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "elements/beam.hpp"
#include "elements/foundation.hpp"
#include "elements/frame.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/factor.hpp"

namespace welv_analysis {

namespace {

using welv_assembly::kDofsPerNode;
using welv_elements::Mat12;
using welv_elements::Vec12;
using welv_elements::Vec3d;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// The unit roundoff: a rounded operation is off by at most this much of its exact result.
constexpr double kUnit = kEps / 2.0;

// The bound of the rounding of a sum of n rounded products, relative to the sum of their sizes.
constexpr double gamma(int n) { return n * kUnit; }

// The rounding of the end values a bar's end forces are summed with (its fixed-end loads, which
// are computed values themselves), in eps of their size.
constexpr double kEndValueRoundings = 8.0;

// The rounding of the forces the residual finds from a bar's deformation, less that of the
// deformation itself, in eps of the sizes of their products: a few for the products and their
// sums, and for turning them back to global axes and to the nodes.
constexpr double kResidualRoundings = 8.0;

Vec3d to_vec3d(const welv_model::Vec3& v) { return {v.x, v.y, v.z}; }

// The sizes of the terms of a x b, component by component.
Vec3d abs_cross(const Vec3d& a, const Vec3d& b) {
  const Vec3d x = a.cwiseAbs();
  const Vec3d y = b.cwiseAbs();
  return {x[1] * y[2] + x[2] * y[1], x[2] * y[0] + x[0] * y[2], x[0] * y[1] + x[1] * y[0]};
}

// The rounding of the product of a local frame's rows with a vector, relative to the sizes of its
// terms: none for a row along a global axis (one exact product), else that of its products.
Vec3d frame_gammas(const welv_elements::Frame& r) {
  Vec3d g;
  for (int j = 0; j < 3; ++j) {
    int terms = 0;
    bool unit = false;
    for (int k = 0; k < 3; ++k) {
      if (r(j, k) != 0.0) {
        ++terms;
        unit = std::abs(r(j, k)) == 1.0;
      }
    }
    g[j] = terms == 1 && unit ? 0.0 : gamma(terms);
  }
  return g;
}

// The number of terms of each row of a bar's local stiffness.
std::array<int, 12> row_terms(const Mat12& k) {
  std::array<int, 12> terms{};
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) terms[static_cast<std::size_t>(r)] += k(r, c) != 0.0 ? 1 : 0;
  }
  return terms;
}

// A vector turned to local axes: the sizes of its components there, and the rounding of turning
// the given sizes and roundings.
void to_local(const welv_elements::Frame& r, const Vec3d& g, const Vec3d& size,
              const Vec3d& rounding, Eigen::Ref<Vec3d> size_out, Eigen::Ref<Vec3d> rounding_out) {
  const welv_elements::Mat3 a = r.cwiseAbs();
  size_out = a * size;
  rounding_out = a * rounding + g.cwiseProduct(size_out);
}

// What one bar's end forces carry, in the case's answer u12 (its nodes' twelve motions, global
// axes): the rounding of its recovered local end forces (beam_end_values, less its fixed-end
// loads `terms`) and of the same forces as the residual the answer was refined against computes
// them from the bar's deformation (beam_forces_of_motion), which the refined answer balances;
// and, at its nodes in global axes, the part of the latter that is not a deformation of the bar
// itself: loads on the structure, which the other bars carry.
struct BarRounding {
  Vec12 own;
  Vec12 loads;
};

BarRounding bar_rounding(const welv_elements::Beam& beam, const welv_model::Bar& bar,
                         const welv_model::Vec3& chord, const Vec12& u, const Vec12& terms) {
  const welv_elements::Frame& r = beam.frame;
  const Vec3d g = frame_gammas(r);
  const std::array<int, 12> n = row_terms(beam.k_local);
  const Mat12 k_abs = beam.k_local.cwiseAbs();
  const std::optional<welv_model::Vec3>* links[2] = {nullptr, nullptr};
  if (beam.exc) {
    links[0] = &beam.exc->origin;
    links[1] = &beam.exc->extremity;
  }

  // The recovered forces: the ends' motions (the nodes' carried by the links), turned to local
  // axes, times the local stiffness, less the end values.
  Vec12 size = Vec12::Zero();
  Vec12 rounding = Vec12::Zero();
  for (int end = 0; end < 2; ++end) {
    Vec3d t = u.segment<3>(6 * end).cwiseAbs();
    const Vec3d w = u.segment<3>(6 * end + 3).cwiseAbs();
    Vec3d t_rounding = Vec3d::Zero();
    if (links[end] && *links[end]) {
      const Vec3d carried = abs_cross(w, to_vec3d(**links[end]));
      t_rounding = gamma(3) * (t + carried);
      t += carried;
    }
    to_local(r, g, t, t_rounding, size.segment<3>(6 * end), rounding.segment<3>(6 * end));
    to_local(r, g, w, Vec3d::Zero(), size.segment<3>(6 * end + 3),
             rounding.segment<3>(6 * end + 3));
  }
  Vec12 own = k_abs * rounding;
  const Vec12 products = k_abs * size;
  for (int row = 0; row < 12; ++row) {
    const double t = std::abs(terms[row]);
    own[row] += gamma(n[static_cast<std::size_t>(row)]) * products[row] +
                kUnit * (products[row] + t) + kEndValueRoundings * kEps * t;
  }

  // The residual's: the deformation at the second end, dt = u2 - u1 - w1 x chord (+ dr x e2),
  // dr = w2 - w1, found from differences of the stored motions (a released origin's bending
  // rotations taken from the second end: both ends' rotations bound it), in local axes, times
  // the local stiffness's columns of the second end. The rounding of the deformation is a
  // deformation of the bar, which it takes itself; that of the products, and of turning them
  // back to the nodes, are loads.
  const Vec3d w1 = u.segment<3>(3);
  const Vec3d dr = u.segment<3>(9) - w1;
  Vec3d w_size = w1.cwiseAbs();
  if (!beam.release_ops.empty()) w_size += u.segment<3>(9).cwiseAbs();
  const Vec3d du = u.segment<3>(6) - u.segment<3>(0);
  const Vec3d c = to_vec3d(chord);
  Vec3d dt = du - w1.cross(c);
  Vec3d dt_rounding = gamma(3) * (du.cwiseAbs() + abs_cross(w_size, c));
  if (links[1] && *links[1]) {
    const Vec3d e2 = to_vec3d(**links[1]);
    dt += dr.cross(e2);
    dt_rounding += gamma(3) * (dt.cwiseAbs() + abs_cross(dr, e2));
  }
  Eigen::Matrix<double, 6, 1> d_size;
  Eigen::Matrix<double, 6, 1> d_rounding;
  to_local(r, g, dt.cwiseAbs(), dt_rounding, d_size.head<3>(), d_rounding.head<3>());
  to_local(r, g, dr.cwiseAbs(), kUnit * dr.cwiseAbs(), d_size.tail<3>(), d_rounding.tail<3>());
  own += k_abs.rightCols<6>() * d_rounding;
  const Vec12 d_products = k_abs.rightCols<6>() * d_size;
  Vec12 local_loads;
  for (int row = 0; row < 12; ++row) {
    local_loads[row] = kResidualRoundings * kEps * d_products[row];
  }
  own += local_loads;
  // Back to global axes, and to the nodes through the links.
  BarRounding out{own, Vec12::Zero()};
  const welv_elements::Mat3 back = r.transpose().cwiseAbs();
  for (int k = 0; k < 4; ++k) out.loads.segment<3>(3 * k) = back * local_loads.segment<3>(3 * k);
  for (int end = 0; end < 2; ++end) {
    if (!(links[end] && *links[end])) continue;
    const Vec3d e = to_vec3d(**links[end]);
    const Vec3d f = back * d_products.segment<3>(6 * end);
    out.loads.segment<3>(6 * end + 3) +=
        abs_cross(e, out.loads.segment<3>(6 * end)) + gamma(2) * abs_cross(e, f);
  }
  // A foundation's forces are its stiffness times the whole motion of the nodes.
  std::optional<Mat12> foundation;
  if (!bar.soil_zones.empty()) {
    foundation = welv_elements::foundation_stiffness_zones(bar.soil_zones, beam.length);
  } else if (bar.soil) {
    foundation = welv_elements::foundation_stiffness_uniform(*bar.soil, beam.length);
  }
  if (foundation) {
    out.loads += gamma(13) *
                 (welv_elements::transform_to_global(*foundation, r).cwiseAbs() * u.cwiseAbs());
  }
  return out;
}

}  // namespace

FieldRounding force_rounding(
    const StaticPipeline& p, std::span<const double> rhs, std::span<const double> u_full,
    std::span<const welv_assembly::BarLoad> bar_loads) {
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
    Eigen::MatrixXd solved =
        Eigen::Map<const Eigen::VectorXd>(f.data(), static_cast<Eigen::Index>(n));
    welv_solver::solve_in_place(p.factor, solved);
    std::copy_n(solved.data(), n, u.begin());
    welv_assembly::scatter_equations(s, u, {}, full);
  } else {
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = std::ldexp(u_full[i], e);
    welv_assembly::gather_equations(s, full, u);
  }

  // Column 0: one step of refinement, whose change of the displacements is their error.
  // Column 1: the rounding of the residual the answer was refined against, each bar's part that
  // is not a deformation of its own, as loads on its nodes: what it leaves in the other bars
  // through the equilibrium of their nodes. Without that residual (a stiffness not the
  // structure's own), the answer was refined against the product of the stiffness in twice the
  // precision, which leaves none.
  const welv_model::Model& model = p.model.model;
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), 2);
  const std::span<double> r(d.col(0).data(), n);
  if (p.stiffness_of_structure) {
    welv_assembly::element_residual(s, p.model, u, f, r);
  } else {
    welv_solver::compensated_residual(p.k_free, u, f, r);
  }
  const std::size_t count = model.bars.size();
  std::vector<Vec12> own(count, Vec12::Zero());
  std::vector<double> rounding_loads(full.size(), 0.0);
  for (const welv_assembly::BarKinematics& b : s.bars) {
    if (b.bar_pos >= count) continue;
    Vec12 t = Vec12::Zero();
    if (const welv_elements::BeamLoads* l = welv_assembly::loads_of(bar_loads, b.bar_pos)) {
      for (int k = 0; k < 12; ++k) t[k] = std::ldexp(l->fixed_end[k], e);
    }
    const BarRounding br =
        bar_rounding(b.beam, model.bars[b.bar_pos], welv_assembly::bar_chord(model, b),
                     welv_assembly::bar_values(b, full), t);
    own[b.bar_pos] = br.own;
    if (!p.stiffness_of_structure) continue;
    for (int row = 0; row < 12; ++row) {
      const std::size_t node = row < 6 ? b.n1_pos : b.n2_pos;
      rounding_loads[node * kDofsPerNode + static_cast<std::size_t>(row % 6)] += br.loads[row];
    }
  }
  welv_assembly::gather_framed(s.dofs, rounding_loads, std::span<double>(d.col(1).data(), n));
  welv_solver::solve_in_place(p.factor, d);
  std::vector<double> error(full.size(), 0.0);
  std::vector<double> carried(full.size(), 0.0);
  welv_assembly::scatter_equations(s, std::span<const double>(d.col(0).data(), n), {}, error);
  welv_assembly::scatter_equations(s, std::span<const double>(d.col(1).data(), n), {}, carried);

  FieldRounding out;
  out.forces.resize(count);
  out.bar_ids.resize(count);
  for (std::size_t i = 0; i < s.dofs.eq.size(); ++i) {
    const auto& eq = s.dofs.eq[i];
    if (i % kDofsPerNode < 3 && eq && *eq < rhs.size()) {
      out.largest_load = std::max(out.largest_load, std::abs(rhs[*eq]));  // NaN is left out
    }
  }
  for (const welv_assembly::BarKinematics& b : s.bars) {
    if (b.bar_pos >= out.forces.size()) continue;
    out.bar_ids[b.bar_pos] = model.bars[b.bar_pos].id;
    const Vec12 de = welv_elements::beam_end_values(b.beam, welv_assembly::bar_values(b, error))
                         .local_forces;
    const Vec12 dc =
        welv_elements::beam_end_values(b.beam, welv_assembly::bar_values(b, carried))
            .local_forces;
    const Vec12 rounding = de.cwiseAbs() + dc.cwiseAbs() + own[b.bar_pos];
    // An axial force is its end's first row; a link carries the whole force at its end, whose
    // rounding is at most that of the end's three force rows together (an end without a link
    // carries an exact zero).
    const auto link = [&](const std::optional<welv_model::Vec3> welv_elements::EndOffsets::*end,
                          int first) {
      if (!b.beam.exc || !(*b.beam.exc.*end)) return 0.0;
      return std::ldexp(rounding.segment<3>(first).norm(), -e);
    };
    out.forces[b.bar_pos] = {std::ldexp(rounding[0], -e), std::ldexp(rounding[6], -e),
                             link(&welv_elements::EndOffsets::origin, 0),
                             link(&welv_elements::EndOffsets::extremity, 6)};
  }
  return out;
}

bool drop_rounding(std::span<welv_elements::GeometricForces> field,
                   const FieldRounding& rounding) {
  using welv_elements::GeometricForces;
  constexpr std::array<double GeometricForces::*, 4> kForces = {
      &GeometricForces::axial_origin, &GeometricForces::axial_extremity,
      &GeometricForces::origin_link, &GeometricForces::extremity_link};
  const std::size_t bars = std::min(field.size(), rounding.forces.size());
  const auto within = [](double f, double r) { return std::abs(f) <= kRoundingFactor * r; };
  // What the forces are judged against: the largest force that keeps its digits, or without
  // one the largest load (not with it: a very stiff bar's temperature change is a pair of loads
  // far larger than any force it makes).
  double largest = 0.0;
  for (std::size_t k = 0; k < bars; ++k) {
    for (const auto force : kForces) {
      const double f = field[k].*force;
      if (!within(f, rounding.forces[k].*force)) largest = std::max(largest, std::abs(f));
    }
  }
  if (!(largest > 0.0)) largest = rounding.largest_load;
  // Each force's error against it: its rounding, or, within its rounding, the force itself too
  // (all of it rounding, or a force that keeps no digit). A force within its rounding whose error
  // is not negligible is kept; the first of the largest error is named.
  double worst = 0.0;
  std::optional<std::pair<std::size_t, std::size_t>> kept;  // bar position, force
  double kept_error = 0.0;
  for (std::size_t k = 0; k < bars; ++k) {
    for (std::size_t i = 0; i < kForces.size(); ++i) {
      double& f = field[k].*kForces[i];
      const double r = rounding.forces[k].*kForces[i];
      if (!within(f, r)) {
        worst = std::max(worst, r);
        continue;
      }
      const double error = std::abs(f) + r;
      worst = std::max(worst, error);
      if (largest > 0.0 && error > welv_common::kPoorAccuracy * largest) {
        if (error > kept_error) {
          kept = std::pair{k, i};
          kept_error = error;
        }
      } else {
        f = 0.0;
      }
    }
  }
  if (kept) {
    const auto [k, i] = *kept;
    static constexpr std::array<const char*, 4> kNames = {
        "axial force at the origin", "axial force at the extremity",
        "force of the link at the origin", "force of the link at the extremity"};
    const double estimate = std::min(worst / largest, 1.0);
    welv_common::note_accuracy(
        estimate,
        fmt::format("the buckling multipliers may be off by up to {:.1e}: the {} of bar {}, "
                    "{:.3g}, is within {:g} times the rounding the solve leaves it ({:.1e}), as "
                    "the force of a very stiff bar that moves far can be: it cannot be told from "
                    "rounding, and is taken as the solve gives it. Give a rigid end offset "
                    "instead of a very stiff bar, or the bar a stiffness nearer to the others'",
                    welv_common::Num{estimate}, kNames[i],
                    k < rounding.bar_ids.size() ? rounding.bar_ids[k] : 0,
                    welv_common::Num{field[k].*kForces[i]}, kRoundingFactor,
                    welv_common::Num{rounding.forces[k].*kForces[i]}));
  }
  bool left = false;
  for (const GeometricForces& g : field) left = left || welv_elements::carries_force(g);
  return left;
}

}  // namespace welv_analysis
