/*
 * Turns a load case into nodal loads, loads inside the bars and prescribed displacements, then
 * into a right-hand side on the free equations. assemble_actions walks the loads in order, sums
 * them into a dense scratch vector kept per thread, and hands back sparse lists sorted by
 * position. write_rhs then turns the loads of rotated nodes into their frames and subtracts what
 * prescribed displacements cause through the bars' stiffness. The lookups are binary searches, so
 * they depend on that sorting. An overflow, or a displacement imposed on a free DOF, ends the case
 * with an error.
 */
#include "assembly/loads.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "assembly/bar_load.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "common/number_text.hpp"
#include "elements/beam_loads.hpp"
#include "elements/load_actions.hpp"
#include "model/geometry.hpp"
#include "model/loads.hpp"
#include "model/validate.hpp"

namespace welv_assembly {

using welv_elements::Vec12;

// Defaulted out of line, so that copying and destroying the list of BarLoad is compiled here,
// where bar_load.hpp is included.
CaseActions::CaseActions() = default;
CaseActions::CaseActions(const CaseActions&) = default;
CaseActions::CaseActions(CaseActions&&) noexcept = default;
CaseActions& CaseActions::operator=(const CaseActions&) = default;
CaseActions& CaseActions::operator=(CaseActions&&) noexcept = default;
CaseActions::~CaseActions() = default;

LoadVectors::LoadVectors() = default;
LoadVectors::LoadVectors(const LoadVectors&) = default;
LoadVectors::LoadVectors(LoadVectors&&) noexcept = default;
LoadVectors& LoadVectors::operator=(const LoadVectors&) = default;
LoadVectors& LoadVectors::operator=(LoadVectors&&) noexcept = default;
LoadVectors::~LoadVectors() = default;

// Gathers all actions on one bar in a single entry. The slot holds the index plus one, so 0 can
// mean none: the third bar to be loaded gets slot 3 and lives at bar_loads[2]. The slots stay
// valid only while bar_loads keeps its order, so sorting has to wait until the last action is in.
Vec12 add_bar_action(std::vector<BarLoad>& bar_loads, std::vector<std::uint32_t>& slot,
                     const BarKinematics& bar, const welv_elements::SpanAction& action) {
  std::uint32_t& s = slot[bar.bar_pos];
  if (s == 0) {
    bar_loads.push_back(BarLoad{bar.bar_pos, {}});
    s = static_cast<std::uint32_t>(bar_loads.size());
  }
  return welv_elements::add_span_action(bar_loads[s - 1].loads, bar.beam, action);
}

// The list must be sorted by bar_pos, as assemble_actions leaves it. The pointer refers into the
// list and lasts only as long as its storage; a bar without loads gives null.
const welv_elements::BeamLoads* loads_of(std::span<const BarLoad> list, std::size_t bar_pos) {
  const auto it = std::ranges::lower_bound(list, bar_pos, {}, &BarLoad::bar_pos);
  return it != list.end() && it->bar_pos == bar_pos ? &it->loads : nullptr;
}

std::optional<std::vector<std::size_t>> rhs_equations(const CaseActions& actions,
                                                      const DofMap& dofs,
                                                      std::span<const std::size_t> rotated) {
  // A prescribed displacement reaches the other DOFs of its bars through their stiffness, and
  // these are not listed in the actions, so no short list of equations can be given.
  if (!actions.prescribed.empty()) return std::nullopt;
  std::vector<std::size_t> eqs;
  eqs.reserve(actions.full.size() + rotated.size() * kDofsPerNode);
  for (const auto& [d, v] : actions.full) {
    if (dofs.eq[d]) eqs.push_back(*dofs.eq[d]);
  }
  // All free equations of a rotated node are listed, even when only one global component is
  // loaded, because the rotation can spread it over the others.
  for (std::size_t p : rotated) {
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      if (const auto& e = dofs.eq[p * kDofsPerNode + c]) eqs.push_back(*e);
    }
  }
  // A loaded node that is also rotated enters its equations twice: with node 2 rotated, a load on
  // DOF 13 is met in both loops. Sorting brings the copies together for unique.
  std::ranges::sort(eqs);
  eqs.erase(std::unique(eqs.begin(), eqs.end()), eqs.end());
  return eqs;
}

std::expected<LoadVectors, AssemblyError> assemble_loads(const welv_model::LoadCase& load_case,
                                                         const welv_model::Index& index,
                                                         std::span<const BarKinematics> bars,
                                                         const DofMap& dofs,
                                                         std::span<const NodeRotation> rotations) {
  // Finds the rotated nodes anew on each call; a caller with many cases can compute the list once
  // and use the overload that takes it.
  return assemble_loads(load_case, index, bars, dofs, rotations, rotated_nodes(rotations));
}

NodalLoads nodal_loads_of(std::span<const double> full) {
  NodalLoads out;
  for (std::size_t d = 0; d < full.size(); ++d) {
    // Negative zero compares equal to 0.0 but is kept, so that writing the entries back into a
    // zeroed vector restores the same bits. A NaN is kept too.
    if (full[d] == 0.0 && !std::signbit(full[d])) continue;
    out.emplace_back(d, full[d]);
  }
  return out;
}

double nodal_load_at(const NodalLoads& loads, std::size_t d) {
  // Needs the entries in ascending DOF order; an absent DOF reads as 0.
  const auto it = std::ranges::lower_bound(loads, d, {}, &NodalLoads::value_type::first);
  return it != loads.end() && it->first == d ? it->second : 0.0;
}

void add_nodal_load(NodalLoads& loads, std::size_t d, double v) {
  const auto it = std::ranges::lower_bound(loads, d, {}, &NodalLoads::value_type::first);
  if (it != loads.end() && it->first == d) {
    it->second += v;
  } else {
    // Inserting at the lower bound keeps the list sorted. Adding 0.0 turns a negative zero into a
    // positive one, as adding into a zeroed dense vector would.
    loads.emplace(it, d, 0.0 + v);
  }
}

namespace {

// A dense full load vector per worker thread, reused from case to case: a case adds into it,
// its entries are taken out, and the nodes it touched are cleared for the next case. Sums are
// the ones a fresh zeroed vector would give, in the same order.
struct FullScratch {
  // Six values per node position. Between cases every entry is zero and every touched flag is
  // clear, which lets prepare skip the refill when the size is unchanged.
  std::vector<double> full;
  std::vector<unsigned char> touched;  // per node position
  std::vector<std::size_t> nodes;      // the touched nodes, in the order met

  void prepare(std::size_t n_nodes) {
    // This must come before the size test: the leftover node positions belong to the old size, and
    // the entries they mark would otherwise leak into the new case.
    if (!nodes.empty()) take();  // left by a case that an exception ended
    if (touched.size() != n_nodes) {
      full.assign(n_nodes * kDofsPerNode, 0.0);
      touched.assign(n_nodes, 0);
      nodes.clear();
    }
  }
  // Marks the node even if the caller only reads, which costs take a few zeros to skip. Writing to
  // full without passing here would leave values that take never clears. The pointer holds until
  // prepare resizes the vector.
  double* at(std::size_t p) {
    if (!touched[p]) {
      touched[p] = 1;
      nodes.push_back(p);
    }
    return full.data() + p * kDofsPerNode;
  }
  NodalLoads take() {
    // Sorting the nodes is enough to put the DOFs in ascending order: nodes touched as 7, 2 give
    // DOFs 12 to 17, then 42 to 47.
    std::sort(nodes.begin(), nodes.end());
    NodalLoads out;
    out.reserve(nodes.size() * kDofsPerNode);
    for (std::size_t p : nodes) {
      for (std::size_t c = 0; c < kDofsPerNode; ++c) {
        double& v = full[p * kDofsPerNode + c];
        if (!(v == 0.0 && !std::signbit(v))) out.emplace_back(p * kDofsPerNode + c, v);
        v = 0.0;
      }
      touched[p] = 0;
    }
    nodes.clear();
    return out;
  }
};

}  // namespace

std::expected<CaseActions, AssemblyError> assemble_actions(const welv_model::LoadCase& load_case,
                                                           const welv_model::Index& index,
                                                           std::span<const BarKinematics> bars,
                                                           const DofMap& dofs) {
  return assemble_actions(load_case, welv_model::resolve_load_targets(index, load_case), bars,
                          dofs);
}

// targets[i] must belong to load i, and bars must be indexed by bar position, since both
// target.pos and the slots address it that way.
std::expected<CaseActions, AssemblyError> assemble_actions(
    const welv_model::LoadCase& load_case, std::span<const welv_model::LoadTarget> targets,
    std::span<const BarKinematics> bars, const DofMap& dofs) {
  using On = welv_model::LoadTarget::On;
  thread_local FullScratch scratch;
  scratch.prepare(dofs.n_nodes);
  CaseActions out;
  // The refusal of load i, overflowing in `where`; the scratch is left clear for the next case.
  const auto overflow = [&](std::size_t i, std::string where) {
    // The text in where was built from the scratch values before this call, so clearing them now
    // loses nothing.
    scratch.take();
    return std::unexpected(AssemblyError{AssemblyError::LoadOverflow{
        load_case.id, load_case.name, i, welv_model::load_text(load_case.loads[i]),
        std::move(where)}});
  };
  // The first DOF of node position p whose load in the case, as it stands, leaves the range with
  // the margin a load keeps (welv_elements::kLoadMargin).
  const auto nodal_overflow = [&](std::size_t p) -> std::optional<std::size_t> {
    const double* at = scratch.at(p);
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      // The running sum is tested after each load, so a case is refused even if a later load would
      // have brought the sum back. Were the margin 10, a sum of 1e308 would fail, as 1e309 is not
      // finite. A NaN fails as well.
      if (!std::isfinite(at[c] * welv_elements::kLoadMargin)) return c;
    }
    return std::nullopt;
  };
  const auto nodal_text = [&](std::size_t p, std::size_t c, std::string_view node) {
    return fmt::format("the case's load at {} along {}, which it brings to {}", node,
                       welv_model::kDofNames[c], welv_common::Num{scratch.at(p)[c]});
  };
  std::vector<std::uint32_t> slot;  // per bar position: 1 + its entry in bar_loads, 0 = none yet
  // Adds an action on `bar`; says where it overflows ("" when it does not).
  const auto act = [&](const BarKinematics& bar,
                       const welv_elements::SpanAction& action) -> std::string {
    // Allocated at the first bar action, so a case with nodal loads alone does not pay for it.
    if (slot.empty()) slot.assign(bars.size(), 0);
    const Vec12 g = add_bar_action(out.bar_loads, slot, bar, action);
    // Checked before the nodes are touched. The action is already in out.bar_loads by then, but a
    // refusal drops out as a whole.
    if (!welv_elements::action_in_range(bar.beam, action, g)) {
      return fmt::format("the loads it puts on bar {} or the field they make inside it",
                         bar.bar_id);
    }
    double* f1 = scratch.at(bar.n1_pos);
    // Taking the second pointer does not invalidate the first: at may grow the list of nodes but
    // never the vector of loads.
    double* f2 = scratch.at(bar.n2_pos);
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      f1[c] += g[static_cast<int>(c)];
      f2[c] += g[static_cast<int>(6 + c)];
    }
    if (const auto c = nodal_overflow(bar.n1_pos)) {
      return nodal_text(bar.n1_pos, *c, fmt::format("the origin node of bar {}", bar.bar_id));
    }
    if (const auto c = nodal_overflow(bar.n2_pos)) {
      return nodal_text(bar.n2_pos, *c, fmt::format("the extremity node of bar {}", bar.bar_id));
    }
    return {};
  };

  for (std::size_t i = 0; i < load_case.loads.size(); ++i) {
    const welv_model::Load& load = load_case.loads[i];
    const welv_model::LoadTarget& target = targets[i];
    if (const auto* f = std::get_if<welv_model::NodalForce>(&load)) {
      double* at = scratch.at(target.pos);
      const std::array<double, 6> v{f->fx, f->fy, f->fz, f->mx, f->my, f->mz};
      for (std::size_t c = 0; c < 6; ++c) at[c] += v[c];
      if (const auto c = nodal_overflow(target.pos)) {
        return overflow(i, nodal_text(target.pos, *c, fmt::format("node {}", f->node)));
      }
    } else if (const auto* sd = std::get_if<welv_model::SupportDisp>(&load)) {
      const std::size_t p = target.pos;
      for (std::size_t c = 0; c < 6; ++c) {
        // A component without a value is left alone, which differs from a component imposed as 0.
        if (!sd->values[c]) continue;
        const std::size_t d = p * kDofsPerNode + c;
        // A held DOF's value is imposed by the driver that holds it, on the stiffness pattern.
        if (dofs.eq[d] && !dofs.is_held(d)) {
          scratch.take();  // leaves the scratch clear for the next case
          return std::unexpected(AssemblyError{AssemblyError::Unsupported{fmt::format(
              "imposed displacement on a free DOF (node {} along {}); block it with a support",
              sd->node, welv_model::kDofNames[c])}});
        }
        // Entries follow the order of the loads and may repeat a DOF; write_rhs settles repeats.
        out.prescribed.emplace_back(d, *sd->values[c]);
      }
    } else if (target.on == On::Bar) {
      const BarKinematics& bar = bars[target.pos];
      // An empty result means that the load does nothing on this bar, and no entry is made for it.
      if (auto action = welv_elements::span_action(bar.beam, load)) {
        if (std::string where = act(bar, *action); !where.empty()) {
          return overflow(i, std::move(where));
        }
      }
    } else {
      // Self weight: every bar with a density. Carried through the rigid end offsets like any
      // other bar load: the weight acts on the bar, whose ends are the offset points.
      out.bar_loads.reserve(bars.size());
      for (const BarKinematics& bar : bars) {
        if (auto action = welv_elements::span_action(bar.beam, load)) {
          if (std::string where = act(bar, *action); !where.empty()) {
            return overflow(i, std::move(where));
          }
        }
      }
    }
  }
  // Also clears the scratch for the next case on this thread.
  out.full = scratch.take();
  // Loads on bars 5 and then 2 leave the list out of order, which loads_of could not search. Each
  // bar has one entry, so there are no ties to keep in order.
  if (!std::ranges::is_sorted(out.bar_loads, {}, &BarLoad::bar_pos)) {
    std::ranges::sort(out.bar_loads, {}, &BarLoad::bar_pos);
  }
  return out;
}

// Expects rhs zeroed and indexed by free equation. The nodal loads are assigned and the
// displacement terms subtracted, so the displacement part has to come last.
void write_rhs(const CaseActions& actions, std::span<const BarKinematics> bars,
               const DofMap& dofs, std::span<const NodeRotation> rotations,
               std::span<const std::size_t> rotated, std::span<double> rhs) {
  // Nodal loads in the node frames, on the free equations (every other entry stays 0).
  for (const auto& [d, v] : actions.full) {
    if (dofs.eq[d]) rhs[*dofs.eq[d]] = v;
  }
  for (std::size_t p : rotated) {
    NodeValues f;
    for (std::size_t c = 0; c < 6; ++c) {
      // All six components are collected, absent ones as 0, since the rotation needs the whole
      // node at once.
      f[static_cast<Eigen::Index>(c)] = nodal_load_at(actions.full, p * kDofsPerNode + c);
    }
    gather_node(dofs, &*rotations[p], p, f, rhs);
  }

  // Prescribed displacements load the free DOFs of the bars that touch them; the last value
  // given for a DOF counts. A held DOF is imposed by its driver.
  std::vector<double> up;
  for (const auto& [d, v] : actions.prescribed) {
    if (dofs.is_held(d)) continue;
    if (up.empty()) up.assign(dofs.eq.size(), 0.0);
    // Assigning rather than adding makes the last value win: 0.01 followed by 0.02 gives 0.02. The
    // value is used in the axes of k_global, which are those of the node frames.
    up[d] = v;
  }
  // With nothing prescribed, or only held DOFs, the pass over all bars is skipped.
  if (up.empty()) return;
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
      // Moves the known part of the equations to the right: a stiffness term of 200 with an
      // imposed 0.01 takes 2 off the load. A bar without imposed DOFs has s = 0 and changes
      // nothing.
      rhs[*e] -= s;
    }
  }
}

std::expected<LoadVectors, AssemblyError> assemble_loads(const welv_model::LoadCase& load_case,
                                                         const welv_model::Index& index,
                                                         std::span<const BarKinematics> bars,
                                                         const DofMap& dofs,
                                                         std::span<const NodeRotation> rotations,
                                                         std::span<const std::size_t> rotated) {
  return assemble_loads(load_case, welv_model::resolve_load_targets(index, load_case), bars, dofs,
                        rotations, rotated);
}

std::expected<LoadVectors, AssemblyError> assemble_loads(
    const welv_model::LoadCase& load_case, std::span<const welv_model::LoadTarget> targets,
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations, std::span<const std::size_t> rotated) {
  auto actions = assemble_actions(load_case, targets, bars, dofs);
  if (!actions) return std::unexpected(std::move(actions.error()));
  LoadVectors out;
  out.rhs.resize(dofs.n_free);
  // Runs before the moves below, because it reads the prescribed list that they empty.
  write_rhs(*actions, bars, dofs, rotations, rotated, out.rhs);
  out.full.assign(dofs.n_nodes * kDofsPerNode, 0.0);
  // Spreads the sparse loads into the dense layout in global axes; the turn into node frames goes
  // to rhs only.
  for (const auto& [d, v] : actions->full) out.full[d] = v;
  out.bar_loads = std::move(actions->bar_loads);
  out.prescribed = std::move(actions->prescribed);
  return out;
}

}  // namespace welv_assembly
