#include "analysis/static/recovery.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "analysis/static/case_state.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "elements/beam_loads.hpp"
#include "elements/frame.hpp"
#include "model/bar.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis {

using welv_assembly::kDofsPerNode;
using welv_elements::Vec12;

namespace {

// The bits of a double's exponent: all set for infinities and NaNs alone.
constexpr std::uint64_t kExponentBits = 0x7ff0000000000000ULL;

}  // namespace

bool all_finite(std::span<const double> v) {
  std::uint64_t not_finite = 0;
  for (double x : v) {
    not_finite |= static_cast<std::uint64_t>(
        (std::bit_cast<std::uint64_t>(x) & kExponentBits) == kExponentBits);
  }
  return not_finite == 0;
}

double largest_magnitude(std::span<const double> v) {
  if (v.empty()) return 0.0;
  // Vectorised; a NaN is carried to the maximum, and an infinity is one.
  const double largest =
      Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()))
          .cwiseAbs()
          .maxCoeff<Eigen::PropagateNaN>();
  return std::isfinite(largest) ? largest : std::numeric_limits<double>::infinity();
}

bool all_positive_zero(std::span<const double> v) {
  std::uint64_t bits = 0;
  for (double x : v) bits |= std::bit_cast<std::uint64_t>(x);
  return bits == 0;
}

void fill_bar_record(BarForces& bf, std::int64_t bar_id, const welv_elements::Beam& beam,
                     const welv_elements::BeamEndValues& v, const welv_elements::BeamLoads* loads) {
  bf.bar = bar_id;
  bf.length = beam.length;
  // A bar without span actions has a zero fixed-end vector: subtracting it would change no bit.
  Vec12 f = loads ? Vec12(v.local_forces - loads->fixed_end) : v.local_forces;
  // A released end turns on its own: its rotation is the bar's, not the node's.
  Vec12 d = v.local_disp;
  if (!beam.release_ops.empty()) {
    const Vec12 q = loads ? loads->fixed_end_unreleased : Vec12::Zero();
    d = welv_elements::own_end_motion(beam, d, q);
    // On a bed the released ends turn as stiffness and bed leave them: the bar's own end forces
    // are those of its stiffness on that motion, as on the same bar whose nodes turn free.
    if (beam.released->with_bed) f = welv_elements::matvec12(beam.released->k_unreleased, d) - q;
  }
  for (int k = 0; k < 12; ++k) {
    bf.f_local[static_cast<std::size_t>(k)] = f[k];
    bf.d_local[static_cast<std::size_t>(k)] = d[k];
  }
  bf.eiy = beam.e * beam.iy;
  bf.eiz = beam.e * beam.iz;
  bf.gasy = beam.sy ? beam.g * *beam.sy : 0.0;
  bf.gasz = beam.sz ? beam.g * *beam.sz : 0.0;
  if (loads) {
    bf.span_load = loads->span_load;
    bf.point_loads = loads->point_loads;
  } else {
    bf.span_load = {};
    bf.point_loads.clear();
  }
}

std::vector<double> scatter_full_displacements(
    const welv_assembly::Structure& structure, std::span<const double> free_solution,
    std::span<const std::pair<std::size_t, double>> prescribed) {
  std::vector<double> u(structure.dofs.n_nodes * kDofsPerNode);
  welv_assembly::scatter_equations(structure, free_solution, prescribed, u);
  return u;
}

std::array<double, 6> node_displacements(
    const welv_assembly::DofMap& dofs, std::span<const welv_assembly::NodeRotation> rotations,
    std::span<const double> free_solution,
    std::span<const std::pair<std::size_t, double>> prescribed, std::size_t node_pos) {
  const welv_assembly::NodeTransform* t = node_pos < rotations.size() && rotations[node_pos]
                                              ? &*rotations[node_pos]
                                              : nullptr;
  const welv_assembly::NodeValues u =
      welv_assembly::scatter_node(dofs, t, node_pos, free_solution, prescribed);
  return {u[0], u[1], u[2], u[3], u[4], u[5]};
}

std::shared_ptr<RecoveryBasis> recovery_basis_without_elements(
    const welv_model::Model& model, const welv_assembly::Structure& structure) {
  auto basis = std::make_shared<RecoveryBasis>();
  const auto& bars = structure.bars;
  const std::size_t n = bars.size();
  basis->bar_ids.resize(n);
  basis->n1.resize(n);
  basis->n2.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    basis->bar_ids[k] = model.bars[k].id;
    basis->n1[k] = bars[k].n1_pos;
    basis->n2[k] = bars[k].n2_pos;
  }
  // The bars of each node, in model order, counted then placed.
  std::vector<std::size_t>& start = basis->node_bars_start;
  start.assign(structure.dofs.n_nodes + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    ++start[bars[k].n1_pos + 1];
    if (bars[k].n2_pos != bars[k].n1_pos) ++start[bars[k].n2_pos + 1];
  }
  for (std::size_t p = 0; p < structure.dofs.n_nodes; ++p) start[p + 1] += start[p];
  basis->node_bars.resize(start.back());
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    basis->node_bars[next[bars[k].n1_pos]++] = k;
    if (bars[k].n2_pos != bars[k].n1_pos) basis->node_bars[next[bars[k].n2_pos]++] = k;
  }
  std::size_t degree = 1;
  for (std::size_t p = 0; p < structure.dofs.n_nodes; ++p) {
    degree = std::max(degree, start[p + 1] - start[p]);
  }
  double gain = 0.0;
  for (const welv_assembly::BarKinematics& b : bars) {
    const welv_elements::Beam& beam = b.beam;
    double reach = 1.0 + beam.length;
    if (beam.exc) {
      for (const auto& e : {beam.exc->origin, beam.exc->extremity}) {
        if (e) reach += std::sqrt(e->x * e->x + e->y * e->y + e->z * e->z);
      }
    }
    gain = std::max(gain, beam.k_local.cwiseAbs().maxCoeff() * reach * reach);
  }
  basis->response_gain = 12.0 * static_cast<double>(degree) * gain;
  basis->solving = &structure.bars;
  return basis;
}

std::shared_ptr<const RecoveryBasis> recovery_basis(const welv_model::Model& model,
                                                    const welv_assembly::Structure& structure) {
  std::shared_ptr<RecoveryBasis> basis = recovery_basis_without_elements(model, structure);
  basis->solving = nullptr;
  const auto& bars = structure.bars;
  basis->beams.resize(bars.size());
  welv_common::parallel_for_index(
      bars.size(),
      [&](std::size_t k) {
        basis->beams[k] = bars[k].beam;
        // Recovery never reads the section law; the model it points into may not outlive the
        // results.
        basis->beams[k].section_kind = nullptr;
      },
      64);
  return basis;
}

void take_elements(RecoveryBasis& basis, std::vector<welv_assembly::BarKinematics> bars) {
  for (welv_assembly::BarKinematics& b : bars) b.beam.section_kind = nullptr;
  basis.taken = std::move(bars);
  basis.solving = nullptr;
}

InPlaceLayout::InPlaceLayout(const welv_assembly::Structure& s) {
  const std::vector<std::size_t>& f = s.free_dofs;
  for (std::size_t e = 0; e < f.size(); ++e) {
    if (!runs_.empty() && runs_.back().equation + runs_.back().count == e &&
        runs_.back().dof + runs_.back().count == f[e]) {
      ++runs_.back().count;
    } else {
      runs_.push_back({e, f[e], 1});
    }
  }
  for (std::size_t d = 0; d < s.dofs.eq.size(); ++d) {
    if (!s.dofs.eq[d]) locked_.push_back(d);
  }
}

InPlaceLayout::Outcome InPlaceLayout::lay_out(
    const welv_assembly::Structure& s, std::span<const std::pair<std::size_t, double>> prescribed,
    std::span<double> u) const {
  Outcome out;
  out.still = prescribed.empty() && all_positive_zero(u.first(s.dofs.n_free));
  // Every value moves up, so the runs are moved from the last, each after the runs whose
  // sources its place overlaps.
  for (auto r = runs_.rbegin(); r != runs_.rend(); ++r) {
    std::memmove(u.data() + r->dof, u.data() + r->equation, r->count * sizeof(double));
  }
  for (std::size_t d : locked_) u[d] = 0.0;
  welv_assembly::impose_and_turn(s, prescribed, u);
  out.largest = largest_magnitude(u);  // while the column is in cache
  return out;
}

RecoveredEquilibrium recovered_equilibrium(const welv_model::Model& model,
                                           const welv_assembly::Structure& s,
                                           std::span<const double> u, std::span<const double> f) {
  const std::size_t n = s.dofs.n_free;
  const std::size_t n_nodes = s.dofs.n_nodes;
  // Per free equation: the signed sum of the forces that meet there less its load, the sum of
  // their sizes, and whether a bed acts there.
  std::vector<double> sum(n, 0.0);
  std::vector<double> size(n, 0.0);
  std::vector<unsigned char> bedded(n, 0);
  const auto transform = [&](std::size_t pos) -> const welv_assembly::NodeTransform* {
    const welv_assembly::NodeRotation& r = s.rotations[pos];
    return r ? &*r : nullptr;
  };
  // The nodes whose reactions a reader sums against the loads: those where a support locks a
  // DOF (the option's own locks aside) or a driver holds one, a spring acts or a bed ends.
  std::vector<unsigned char> supported(n_nodes, 0);
  for (std::size_t d = 0; d < s.dofs.eq.size(); ++d) {
    const bool locked =
        !s.dofs.eq[d] && !welv_model::option_locks_dof(model.option, d % kDofsPerNode);
    if (locked || s.dofs.is_held(d)) supported[d / kDofsPerNode] = 1;
  }
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.row < s.dofs.eq.size()) supported[t.row / kDofsPerNode] = 1;
  }
  // The global end forces of the bars at each node, summed as the results' reactions sum them.
  std::vector<welv_assembly::NodeValues> bar_sum(n_nodes, welv_assembly::NodeValues::Zero());
  const auto add_node = [&](std::size_t pos, const welv_assembly::NodeValues& global,
                            bool bed) {
    bar_sum[pos] += global;
    const welv_assembly::NodeValues v = welv_assembly::to_node_frame(transform(pos), global);
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      const auto& e = s.dofs.eq[pos * kDofsPerNode + c];
      if (!e) continue;
      sum[*e] += v[static_cast<Eigen::Index>(c)];
      size[*e] += std::abs(v[static_cast<Eigen::Index>(c)]);
      if (bed) bedded[*e] = 1;
    }
  };
  for (const welv_assembly::BarKinematics& b : s.bars) {
    const welv_model::Bar& bar = model.bars[b.bar_pos];
    Vec12 u12;
    u12 << welv_assembly::scatter_node(s.dofs, transform(b.n1_pos), b.n1_pos, u, {}),
        welv_assembly::scatter_node(s.dofs, transform(b.n2_pos), b.n2_pos, u, {});
    const Vec12 g = welv_elements::beam_end_values(b.beam, u12).global_forces;
    const bool bed = bar.soil || !bar.soil_zones.empty();
    add_node(b.n1_pos, g.segment<6>(0), bed);
    add_node(b.n2_pos, g.segment<6>(6), bed);
    if (bed) supported[b.n1_pos] = supported[b.n2_pos] = 1;
  }
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.row >= s.dofs.eq.size() || t.col >= s.dofs.eq.size()) continue;
    const auto& er = s.dofs.eq[t.row];
    const auto& ec = s.dofs.eq[t.col];
    if (!er || !ec) continue;
    sum[*er] += t.k * u[*ec];
    size[*er] += std::abs(t.k * u[*ec]);
  }
  for (std::size_t i = 0; i < n && i < f.size(); ++i) {
    sum[i] -= f[i];
    size[i] += std::abs(f[i]);
  }
  // The largest force of each kind, translations' and rotations'.
  std::vector<std::size_t> dof_of(n, 0);
  for (std::size_t d = 0; d < s.dofs.eq.size(); ++d) {
    if (const auto& e = s.dofs.eq[d]) dof_of[*e] = d;
  }
  const auto kind = [&](std::size_t i) { return dof_of[i] % kDofsPerNode < 3 ? 0 : 1; };
  double largest[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    if (!bedded[i]) largest[kind(i)] = std::max(largest[kind(i)], size[i]);
  }
  RecoveredEquilibrium out;
  for (std::size_t i = 0; i < n; ++i) {
    if (bedded[i] || !(largest[kind(i)] > 0.0)) continue;
    const double share = std::abs(sum[i]) / largest[kind(i)];
    if (!(share <= out.node_miss)) {
      out.node_miss = share;
      out.equation = i;
    }
  }

  // The reactions as the results give them: at each supported node the sum of its bars' end
  // forces less its loads. Summed over those nodes and added to the resultant of every load, the
  // loads of the supported nodes cancel, which leaves their bars' end forces and the loads of the
  // other nodes. The loads are the free equations' (a load on a locked DOF goes whole into its
  // reaction and cancels alike); a displacement imposed on a support, left out of `u`, is in the
  // loads of the free DOFs it moves as their stiffness times it, and every bar's end forces of
  // it balance, so the sum is the same with it or without it.
  const welv_model::NodeBox box = welv_model::node_box(model);
  const welv_model::Vec3 centre = box.centre();
  const double extent = box.diagonal();
  // The resultant force and moment about the centre of the box of a node's six values (global).
  using Resultant = Eigen::Matrix<double, 6, 1>;
  const auto resultant_of = [&](std::size_t pos, const welv_assembly::NodeValues& v) {
    const welv_model::Vec3& p = model.nodes[pos].pos;
    const Eigen::Vector3d arm(p.x - centre.x, p.y - centre.y, p.z - centre.z);
    Resultant r;
    r << v.head<3>(), arm.cross(Eigen::Vector3d(v.head<3>())) + v.tail<3>();
    return r;
  };
  Resultant resultant = Resultant::Zero();
  double largest_load = 0.0;
  double largest_reaction = 0.0;
  for (std::size_t pos = 0; pos < n_nodes; ++pos) {
    welv_assembly::NodeValues load = welv_assembly::NodeValues::Zero();
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      const auto& e = s.dofs.eq[pos * kDofsPerNode + c];
      if (e && *e < f.size()) load[static_cast<Eigen::Index>(c)] = f[*e];
    }
    // Back to global axes (T).
    const welv_assembly::NodeTransform* t = transform(pos);
    if (t) load = welv_assembly::as_mat6(*t) * load;
    largest_load = std::max(largest_load, load.head<3>().norm());
    if (supported[pos]) {
      resultant += resultant_of(pos, bar_sum[pos]);
      largest_reaction =
          std::max(largest_reaction, (bar_sum[pos] - load).head<3>().norm());
    } else {
      resultant += resultant_of(pos, load);
    }
  }
  // Against the largest load, or the largest reaction where no force is loaded (a displacement
  // imposed, moments alone).
  const double against = largest_load > 0.0 ? largest_load : largest_reaction;
  if (against > 0.0) {
    out.reaction_miss = resultant.head<3>().norm() / against;
    if (extent > 0.0) {
      out.reaction_miss =
          std::max(out.reaction_miss, resultant.tail<3>().norm() / (against * extent));
    }
  }
  return out;
}

}  // namespace welv_analysis
