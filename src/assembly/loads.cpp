#include "assembly/loads.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace welv_assembly {

using welv_elements::Vec12;

Vec12 add_bar_action(std::vector<BarLoad>& bar_loads, std::vector<std::uint32_t>& slot,
                     const BarKinematics& bar, const welv_elements::SpanAction& action) {
  std::uint32_t& s = slot[bar.bar_pos];
  if (s == 0) {
    bar_loads.push_back(BarLoad{bar.bar_pos, {}});
    s = static_cast<std::uint32_t>(bar_loads.size());
  }
  return welv_elements::add_span_action(bar_loads[s - 1].loads, bar.beam, action);
}

const welv_elements::BeamLoads* loads_of(std::span<const BarLoad> list, std::size_t bar_pos) {
  const auto it = std::ranges::lower_bound(list, bar_pos, {}, &BarLoad::bar_pos);
  return it != list.end() && it->bar_pos == bar_pos ? &it->loads : nullptr;
}

std::expected<LoadVectors, AssemblyError> assemble_loads(const welv_model::LoadCase& load_case,
                                                         const welv_model::Index& index,
                                                         std::span<const BarKinematics> bars,
                                                         const DofMap& dofs,
                                                         std::span<const NodeRotation> rotations) {
  return assemble_loads(load_case, index, bars, dofs, rotations, rotated_nodes(rotations));
}

std::expected<LoadVectors, AssemblyError> assemble_loads(const welv_model::LoadCase& load_case,
                                                         const welv_model::Index& index,
                                                         std::span<const BarKinematics> bars,
                                                         const DofMap& dofs,
                                                         std::span<const NodeRotation> rotations,
                                                         std::span<const std::size_t> rotated) {
  LoadVectors out;
  out.full.assign(dofs.n_nodes * kDofsPerNode, 0.0);
  std::vector<std::uint32_t> slot;  // per bar position: 1 + its entry in bar_loads, 0 = none yet
  std::vector<double> up;           // prescribed value per full DOF, the last given wins
  const auto act = [&](const BarKinematics& bar, const welv_elements::SpanAction& action) {
    if (slot.empty()) slot.assign(bars.size(), 0);
    const Vec12 g = add_bar_action(out.bar_loads, slot, bar, action);
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      out.full[bar.n1_pos * kDofsPerNode + c] += g[static_cast<int>(c)];
      out.full[bar.n2_pos * kDofsPerNode + c] += g[static_cast<int>(6 + c)];
    }
  };

  for (const welv_model::Load& load : load_case.loads) {
    if (const auto* f = std::get_if<welv_model::NodalForce>(&load)) {
      const std::size_t p = index.nodes.at(f->node);
      const std::array<double, 6> v{f->fx, f->fy, f->fz, f->mx, f->my, f->mz};
      for (std::size_t c = 0; c < 6; ++c) out.full[p * kDofsPerNode + c] += v[c];
    } else if (const auto* sd = std::get_if<welv_model::SupportDisp>(&load)) {
      const std::size_t p = index.nodes.at(sd->node);
      for (std::size_t c = 0; c < 6; ++c) {
        if (!sd->values[c]) continue;
        const std::size_t d = p * kDofsPerNode + c;
        // A held DOF's value is imposed by the driver that holds it, on the stiffness pattern.
        if (dofs.is_held(d)) {
          out.prescribed.emplace_back(d, *sd->values[c]);
          continue;
        }
        if (dofs.eq[d]) {
          return std::unexpected(AssemblyError{AssemblyError::Unsupported{fmt::format(
              "imposed displacement on a free DOF (node {} comp {}); block it with a support",
              sd->node, c)}});
        }
        if (up.empty()) up.assign(out.full.size(), 0.0);
        up[d] = *sd->values[c];
        out.prescribed.emplace_back(d, *sd->values[c]);
      }
    } else if (const auto bar_id = welv_elements::loaded_bar(load)) {
      const BarKinematics& bar = bars[index.bars.at(*bar_id)];
      if (auto action = welv_elements::span_action(bar.beam, load)) act(bar, *action);
    } else {
      // Self weight: every bar with a density. Carried through the rigid end offsets like any
      // other bar load: the weight acts on the bar, whose ends are the offset points.
      out.bar_loads.reserve(bars.size());
      for (const BarKinematics& bar : bars) {
        if (auto action = welv_elements::span_action(bar.beam, load)) act(bar, *action);
      }
    }
  }

  // Right-hand side: nodal loads in the node frames, on the free equations.
  out.rhs.assign(dofs.n_free, 0.0);
  for (std::size_t d = 0; d < out.full.size(); ++d) {
    if (dofs.eq[d]) out.rhs[*dofs.eq[d]] = out.full[d];
  }
  for (std::size_t p : rotated) {
    Eigen::Matrix<double, 6, 1> f;
    for (std::size_t c = 0; c < 6; ++c) f[static_cast<Eigen::Index>(c)] = out.full[p * kDofsPerNode + c];
    const Eigen::Matrix<double, 6, 1> framed = rotations[p]->transpose() * f;
    for (std::size_t c = 0; c < 6; ++c) {
      const auto& e = dofs.eq[p * kDofsPerNode + c];
      if (e) out.rhs[*e] = framed[static_cast<Eigen::Index>(c)];
    }
  }

  // Prescribed displacements load the free DOFs of the bars that touch them.
  if (!out.prescribed.empty()) {
    for (const BarKinematics& b : bars) {
      std::array<std::size_t, 12> full_dof;
      for (std::size_t c = 0; c < kDofsPerNode; ++c) {
        full_dof[c] = b.n1_pos * kDofsPerNode + c;
        full_dof[6 + c] = b.n2_pos * kDofsPerNode + c;
      }
      for (int i = 0; i < 12; ++i) {
        const auto& e = dofs.eq[full_dof[i]];
        if (!e) continue;
        double s = 0.0;
        for (int j = 0; j < 12; ++j) {
          const double u = up[full_dof[j]];
          if (u != 0.0) s += b.k_global(i, j) * u;
        }
        out.rhs[*e] -= s;
      }
    }
  }

  if (!std::ranges::is_sorted(out.bar_loads, {}, &BarLoad::bar_pos)) {
    std::ranges::sort(out.bar_loads, {}, &BarLoad::bar_pos);
  }
  return out;
}

}  // namespace welv_assembly
