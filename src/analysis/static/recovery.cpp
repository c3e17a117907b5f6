#include "analysis/static/recovery.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/static/case_state.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "elements/beam_loads.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"

namespace welv_analysis {

using welv_assembly::kDofsPerNode;
using welv_elements::Vec12;

namespace {

// The bits of a double's exponent: all set for infinities and NaNs alone.
constexpr std::uint64_t kExponentBits = 0x7ff0000000000000ULL;

// Whether every value is finite: one pass without a branch per value.
bool all_finite(std::span<const double> v) {
  std::uint64_t not_finite = 0;
  for (double x : v) {
    not_finite |= static_cast<std::uint64_t>(
        (std::bit_cast<std::uint64_t>(x) & kExponentBits) == kExponentBits);
  }
  return not_finite == 0;
}

// Whether every value is +0.0 (every bit clear): one pass without a branch per value.
bool all_positive_zero(std::span<const double> v) {
  std::uint64_t bits = 0;
  for (double x : v) bits |= std::bit_cast<std::uint64_t>(x);
  return bits == 0;
}

}  // namespace

void fill_bar_record(BarForces& bf, std::int64_t bar_id, const welv_elements::Beam& beam,
                     const welv_elements::BeamEndValues& v, const welv_elements::BeamLoads* loads) {
  bf.bar = bar_id;
  bf.length = beam.length;
  // A bar without span actions has a zero fixed-end vector: subtracting it would change no bit.
  const Vec12 f = loads ? Vec12(v.local_forces - loads->fixed_end) : v.local_forces;
  // A released end turns on its own: its rotation is the bar's, not the node's.
  Vec12 d = v.local_disp;
  if (!beam.release_ops.empty()) {
    welv_elements::ReleaseOp::restore_released(
        beam.release_ops, loads ? loads->fixed_end_unreleased : Vec12::Zero(), d);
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

std::vector<double> scatter_full_displacements(const welv_assembly::Structure& structure,
                                               std::span<const double> free_solution,
                                               std::span<const Prescribed> prescribed) {
  std::vector<double> u(structure.dofs.n_nodes * kDofsPerNode);
  welv_assembly::scatter_equations(structure, free_solution, prescribed, u);
  return u;
}

std::array<double, 6> node_displacements(const welv_assembly::DofMap& dofs,
                                         std::span<const welv_assembly::NodeRotation> rotations,
                                         std::span<const double> free_solution,
                                         std::span<const Prescribed> prescribed,
                                         std::size_t node_pos) {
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
  return basis;
}

std::shared_ptr<const RecoveryBasis> recovery_basis(const welv_model::Model& model,
                                                    const welv_assembly::Structure& structure) {
  std::shared_ptr<RecoveryBasis> basis = recovery_basis_without_elements(model, structure);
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
}

namespace {

// The result of case j from its displacements `u`: the case keeps them and its loads; its
// reactions and bar records are recovered from them and the shared bar elements when read.
// Returns whether its displacements (`u_finite` says) and its loads are finite.
bool case_result(const StaticPipeline& pipeline, std::int64_t id,
                 welv_common::CowVector<double> u, bool u_finite, CaseLoads& loads,
                 std::size_t j, CaseResult& c) {
  auto state = std::make_shared<CaseState>();
  state->basis = pipeline.basis;
  state->loads = std::move(loads.full[j]);
  const bool loads_finite =
      std::ranges::all_of(state->loads, [](const auto& e) { return std::isfinite(e.second); });
  state->bar_loads = std::move(loads.bar_loads[j]);
  const bool finite = u_finite && loads_finite;
  c.u_full = std::move(u);
  state->u_full = c.u_full;
  std::shared_ptr<const CaseState> shared = std::move(state);
  c.reactions = ReactionList::of_case(shared);
  c.bar_forces = BarRecordList::of_case(std::move(shared));
  c.case_id = id;
  c.non_superposable = false;
  return finite;
}

// The first case, in case order, whose displacements or loads are not finite.
std::expected<std::vector<CaseResult>, AnalysisError> checked(
    std::vector<CaseResult> results, std::span<const unsigned char> finite) {
  for (std::size_t j = 0; j < results.size(); ++j) {
    if (!finite[j]) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{
          welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite,
                                  fmt::format("load case {}", results[j].case_id)}}});
    }
  }
  return results;
}

// A column of free values that is all +0.0: with nothing imposed, its case does not move.
bool at_rest(std::span<const double> column) { return all_positive_zero(column); }

}  // namespace

std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    Eigen::Ref<const Eigen::MatrixXd> solution_block, CaseLoads loads) {
  const std::size_t n = ids.size();
  const auto rows = static_cast<std::size_t>(solution_block.rows());
  std::vector<CaseResult> results(n);
  std::vector<unsigned char> finite(n, 0);
  // Cases that do not move at all (no load, nothing imposed) share one vector of +0.0: a batch
  // of such cases costs nothing per case.
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * kDofsPerNode;
  const welv_common::CowVector<double> rest(std::vector<double>(n_full, 0.0));
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    const std::span<const double> column(solution_block.col(static_cast<Eigen::Index>(j)).data(),
                                         rows);
    const bool still = loads.prescribed[j].empty() && at_rest(column);
    welv_common::CowVector<double> u =
        still ? rest
              : welv_common::CowVector<double>(
                    scatter_full_displacements(pipeline.structure, column, loads.prescribed[j]));
    const bool u_finite = all_finite(u.values());
    finite[j] = case_result(pipeline, ids[j], std::move(u), u_finite, loads, j, results[j]);
  });
  return checked(std::move(results), finite);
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

InPlaceLayout::Outcome InPlaceLayout::lay_out(const welv_assembly::Structure& s,
                                              std::span<const Prescribed> prescribed,
                                              std::span<double> u) const {
  Outcome out;
  out.still = prescribed.empty() && at_rest(u.first(s.dofs.n_free));
  // Every value moves up, so the runs are moved from the last, each after the runs whose
  // sources its place overlaps.
  for (auto r = runs_.rbegin(); r != runs_.rend(); ++r) {
    std::memmove(u.data() + r->dof, u.data() + r->equation, r->count * sizeof(double));
  }
  for (std::size_t d : locked_) u[d] = 0.0;
  welv_assembly::impose_and_turn(s, prescribed, u);
  out.finite = all_finite(u);  // while the column is in cache
  return out;
}

std::expected<std::vector<CaseResult>, AnalysisError> block_results(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::shared_ptr<welv_common::PageBlock> block, CaseLoads loads,
    std::span<const InPlaceLayout::Outcome> laid) {
  const std::size_t n = ids.size();
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * kDofsPerNode;
  assert(block->size() >= n * n_full && laid.size() == n);
  const double* const values = block->data();
  // The block is kept when at least half of its cases move; otherwise the cases that move copy
  // their displacements and the block goes, so that a batch of mostly empty cases costs what
  // its moving cases hold. Cases that do not move share one vector of +0.0.
  const auto moving = static_cast<std::size_t>(
      std::ranges::count_if(laid, [](const InPlaceLayout::Outcome& o) { return !o.still; }));
  const bool keep = 2 * moving >= n;
  const welv_common::CowVector<double> rest(std::vector<double>(n_full, 0.0));
  std::vector<CaseResult> results(n);
  std::vector<unsigned char> finite(n, 0);
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    const double* first = values + j * n_full;
    welv_common::CowVector<double> u =
        laid[j].still ? rest
        : keep        ? welv_common::CowVector<double>::view_of(block, first, n_full)
                      : welv_common::CowVector<double>(std::vector<double>(first, first + n_full));
    finite[j] = case_result(pipeline, ids[j], std::move(u), laid[j].finite, loads, j, results[j]);
  });
  return checked(std::move(results), finite);
}

std::expected<CaseResult, AnalysisError> StaticPipeline::recover_case_result(
    const SolvedCase& solved, std::int64_t case_id) const {
  CaseLoads loads;  // recovery reads every list but the right-hand sides
  loads.full.push_back(nodal_loads_of(solved.loads.full));
  loads.bar_loads.push_back(solved.loads.bar_loads);
  loads.prescribed.push_back(solved.loads.prescribed);
  auto results = recover_cases(*this, std::span(&case_id, 1), solved.u_free, std::move(loads));
  if (!results) return std::unexpected(std::move(results.error()));
  return std::move(results->front());
}

}  // namespace welv_analysis
