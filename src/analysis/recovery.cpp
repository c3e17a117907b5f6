/*
 * Turns solved free-DOF columns into case results. Each column is spread over all node DOFs,
 * prescribed values are laid over it, and nodes with a support frame are turned to global axes
 * last. The result goes into a per-case state together with the loads and the shared bar elements,
 * and the reaction and bar lists of the case both hold that one state. The bar elements and the
 * node-to-bar table are built once per structure. Cases are recovered in parallel, then checked
 * for non-finite values in order.
 */
#include "analysis/recovery.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/parallel.hpp"
#include "elements/beam.hpp"

namespace welv_analysis {

using welv_assembly::kDofsPerNode;
using welv_elements::Vec12;

namespace {

// Writes every entry of `u` (6 per node): the rules of scatter_full_displacements.
void fill_full_displacements(const welv_assembly::Structure& s,
                             std::span<const double> free_solution,
                             std::span<const Prescribed> prescribed, std::span<double> u) {
  // A DOF that is neither free nor prescribed keeps this zero.
  std::fill(u.begin(), u.end(), 0.0);
  const std::size_t n = std::min(free_solution.size(), s.free_dofs.size());
  for (std::size_t e = 0; e < n; ++e) u[s.free_dofs[e]] = free_solution[e];
  for (const auto& [d, v] : prescribed) {
    // Prescribed entries beyond the vector are ignored instead of written out of bounds.
    if (d < u.size()) u[d] = v;
  }
  // Must come after both writes above: at these nodes they hold support-frame components. A node
  // listed twice would be turned twice.
  for (std::size_t p : s.rotated_nodes) {
    Eigen::Map<Eigen::Matrix<double, 6, 1>> node(u.data() + p * kDofsPerNode);
    // `node` maps straight into `u`, so the input is copied before its storage is overwritten.
    const Eigen::Matrix<double, 6, 1> support_frame = node;
    node = *s.rotations[p] * support_frame;
  }
}

bool all_finite(const std::vector<double>& v) {
  return std::ranges::all_of(v, [](double x) { return std::isfinite(x); });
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
  // Works on the copy `d`, with the fixed-end vector taken before releases; a bar without releases
  // keeps its end displacements as given.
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
  // An absent optional is stored as 0.0, so a reader cannot divide by this value unchecked.
  bf.gasy = beam.sy ? beam.g * *beam.sy : 0.0;
  bf.gasz = beam.sz ? beam.g * *beam.sz : 0.0;
  if (loads) {
    bf.span_load = loads->span_load;
    bf.point_loads = loads->point_loads;
  } else {
    // Clearing both lets a record be reused without keeping the loads of an earlier bar.
    bf.span_load = {};
    bf.point_loads.clear();
  }
}

std::vector<double> scatter_full_displacements(const welv_assembly::Structure& structure,
                                               std::span<const double> free_solution,
                                               std::span<const Prescribed> prescribed) {
  std::vector<double> u(structure.dofs.n_nodes * kDofsPerNode);
  fill_full_displacements(structure, free_solution, prescribed, u);
  return u;
}

// Gives one node's values without building the full vector. It goes from DOF to equation through
// `dofs.eq`, where the full version goes from equation to DOF through `free_dofs`; a change to the
// rules of one must be made in the other.
std::array<double, 6> node_displacements(const welv_assembly::DofMap& dofs,
                                         std::span<const welv_assembly::NodeRotation> rotations,
                                         std::span<const double> free_solution,
                                         std::span<const Prescribed> prescribed,
                                         std::size_t node_pos) {
  const std::size_t first = node_pos * kDofsPerNode;
  Eigen::Matrix<double, 6, 1> u = Eigen::Matrix<double, 6, 1>::Zero();
  for (std::size_t c = 0; c < 6; ++c) {
    const auto& e = dofs.eq[first + c];
    if (e && *e < free_solution.size()) u[static_cast<int>(c)] = free_solution[*e];
  }
  for (const auto& [d, v] : prescribed) {
    // For node_pos 2 with 6 DOFs per node, `first` is 12, so a prescribed DOF 15 sets component 3.
    if (d >= first && d < first + 6) u[static_cast<int>(d - first)] = v;
  }
  // `rotations` may be shorter than the node list; nodes past its end stay unturned.
  if (node_pos < rotations.size() && rotations[node_pos]) {
    const Eigen::Matrix<double, 6, 1> support_frame = u;
    u = *rotations[node_pos] * support_frame;
  }
  return {u[0], u[1], u[2], u[3], u[4], u[5]};
}

// Requires `model.bars` and `structure.bars` in the same order, since index k pairs an id from one
// with the element of the other.
std::shared_ptr<const RecoveryBasis> recovery_basis(const welv_model::Model& model,
                                                    const welv_assembly::Structure& structure) {
  auto basis = std::make_shared<RecoveryBasis>();
  const auto& bars = structure.bars;
  const std::size_t n = bars.size();
  basis->bar_ids.resize(n);
  basis->n1.resize(n);
  basis->n2.resize(n);
  basis->beams.resize(n);
  // The arrays are sized beforehand, so each iteration writes only its own slot k and needs no
  // lock.
  welv_common::parallel_for_index(
      n,
      [&](std::size_t k) {
        basis->bar_ids[k] = model.bars[k].id;
        basis->n1[k] = bars[k].n1_pos;
        basis->n2[k] = bars[k].n2_pos;
        basis->beams[k] = bars[k].beam;
        // Recovery never reads the section law; the model it points into may not outlive the
        // results.
        basis->beams[k].section_kind = nullptr;
      },
      64);
  // The bars of each node, in model order, counted then placed.
  std::vector<std::size_t>& start = basis->node_bars_start;
  start.assign(structure.dofs.n_nodes + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    ++start[bars[k].n1_pos + 1];
    // A bar with both ends on one node is counted once; the placing loop below must apply the same
    // test, or entries would run past the node's range.
    if (bars[k].n2_pos != bars[k].n1_pos) ++start[bars[k].n2_pos + 1];
  }
  // Counts sit one slot late so that summing gives start offsets. Bars 0-1 and 1-2 on three nodes
  // give {0, 1, 2, 1}, then {0, 1, 3, 4}: node 1 owns entries 1 and 2 of `node_bars`.
  for (std::size_t p = 0; p < structure.dofs.n_nodes; ++p) start[p + 1] += start[p];
  basis->node_bars.resize(start.back());
  // Write cursors, advanced as bars are placed, while `start` keeps the offsets.
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    basis->node_bars[next[bars[k].n1_pos]++] = k;
    if (bars[k].n2_pos != bars[k].n1_pos) basis->node_bars[next[bars[k].n2_pos]++] = k;
  }
  return basis;
}

// Needs one column and one entry in each load list per id. `loads` is taken by value because its
// entries are moved out.
std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    const Eigen::MatrixXd& solution_block, CaseLoads loads) {
  const std::size_t n = ids.size();
  const auto rows = static_cast<std::size_t>(solution_block.rows());
  std::vector<CaseResult> results(n);
  // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
  // cases a data race.
  std::vector<unsigned char> finite(n, 0);
  // Each case keeps its displacements and its loads; its reactions and bar records are
  // recovered from them and the shared bar elements when read. Cases that do not move at all
  // (no load, nothing imposed) share one vector of +0.0: a batch of such cases costs nothing
  // per case.
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * kDofsPerNode;
  const welv_common::CowVector<double> at_rest(std::vector<double>(n_full, 0.0));
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    // The matrix is column-major, so with 100 rows case 2 starts at value 200.
    const std::span<const double> column(solution_block.data() + rows * j, rows);
    // -0.0 compares equal to 0.0, hence the sign test: such a column takes the full path. So does
    // a NaN, which the finite check then catches.
    const bool still = loads.prescribed[j].empty() &&
                       std::ranges::all_of(column, [](double v) { return v == 0.0 && !std::signbit(v); });
    welv_common::CowVector<double> u =
        still ? at_rest
              : welv_common::CowVector<double>(
                    scatter_full_displacements(pipeline.structure, column, loads.prescribed[j]));
    auto state = std::make_shared<CaseState>();
    state->basis = pipeline.basis;
    state->loads = std::move(loads.full[j]);
    const bool loads_finite = std::ranges::all_of(
        state->loads, [](const auto& e) { return std::isfinite(e.second); });
    state->bar_loads = std::move(loads.bar_loads[j]);
    // Must run before `u` is moved into the result below.
    finite[j] = all_finite(u.get()) && loads_finite;
    CaseResult& c = results[j];
    c.u_full = std::move(u);
    state->u_full = c.u_full.share();
    std::shared_ptr<const CaseState> shared = std::move(state);
    c.reactions = ReactionList::of_case(shared);
    c.bar_forces = BarRecordList::of_case(std::move(shared));
    c.case_id = ids[j];
    c.non_superposable = false;
  });
  // Checked serially after the parallel loop, so the case reported does not depend on thread
  // timing. One failing case discards the whole batch.
  for (std::size_t j = 0; j < n; ++j) {
    if (!finite[j]) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
          welv_solver::SolveError::Kind::NonFinite, fmt::format("load case {}", results[j].case_id)}}});
    }
  }
  return results;
}

// Runs a batch of one through `recover_cases`, so both routes follow the same rules. `solved` is
// const, so its lists are copied in, and one id yields exactly one result to take from the front.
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
