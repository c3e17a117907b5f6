#include "analysis/recovery.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <tbb/task_arena.h>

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
  const welv_assembly::DofMap& dofs = s.dofs;
  for (std::size_t d = 0; d < u.size(); ++d) {
    const auto& e = dofs.eq[d];
    u[d] = e && *e < free_solution.size() ? free_solution[*e] : 0.0;
  }
  for (const auto& [d, v] : prescribed) {
    if (d < u.size()) u[d] = v;
  }
  for (std::size_t p = 0; p < s.rotations.size(); ++p) {
    if (!s.rotations[p]) continue;
    Eigen::Map<Eigen::Matrix<double, 6, 1>> node(u.data() + p * kDofsPerNode);
    const Eigen::Matrix<double, 6, 1> support_frame = node;
    node = *s.rotations[p] * support_frame;
  }
}

// What the recovery of the cases of one `recover_cases` call reads.
struct RecoveryContext {
  const StaticPipeline& pipeline;
  std::span<const std::int64_t> ids;
  const Eigen::MatrixXd& solution_block;  // column j = free solution of case j
  const CaseLoads& loads;
};

// The recovery of one case, bar by bar. Each case's sums run over the bars in model order
// whatever else runs between two bars, so the blocked loop of `recover_cases` gives every case
// the bits it would have alone.
class CaseRecovery {
 public:
  // Writes over `reuse` when it is given and has this pipeline's shapes (blank_results gives
  // such records; every value is overwritten), into a new record otherwise.
  CaseRecovery(const RecoveryContext& context, std::size_t j, CaseResult* reuse)
      : context_(context), j_(j), bar_loads_(context.loads.bar_loads[j]) {
    const welv_assembly::Structure& s = context.pipeline.structure;
    const std::size_t n = s.dofs.n_nodes * kDofsPerNode;
    in_place_ = reuse != nullptr && reuse->u_full.size() == n && reuse->reactions.size() == n &&
                reuse->bar_forces.size() == s.bars.size();
    // The reactions start at zero and sum the bars' end forces.
    if (in_place_) {
      out_ = std::move(*reuse);
      std::fill(out_.reactions.begin(), out_.reactions.end(), 0.0);
    } else {
      out_.u_full.resize(n);
      out_.reactions.resize(n);
      out_.bar_forces.reserve(s.bars.size());
    }
    const Eigen::MatrixXd& block = context.solution_block;
    const auto rows = static_cast<std::size_t>(block.rows());
    fill_full_displacements(s, std::span<const double>(block.data() + rows * j, rows),
                            context.loads.prescribed[j], out_.u_full);
  }

  // Bars come in model order; `exc` is the bar's offset transform or null.
  void add_bar(const welv_assembly::BarKinematics& b, const welv_elements::Mat12* exc) {
    const double* u1 = out_.u_full.data() + b.n1_pos * kDofsPerNode;
    const double* u2 = out_.u_full.data() + b.n2_pos * kDofsPerNode;
    Vec12 u12;
    for (std::size_t c = 0; c < 6; ++c) {
      u12[static_cast<int>(c)] = u1[c];
      u12[static_cast<int>(6 + c)] = u2[c];
    }
    const welv_elements::BeamEndValues v = welv_elements::beam_end_values(b.beam, exc, u12);
    double* a1 = out_.reactions.data() + b.n1_pos * kDofsPerNode;
    double* a2 = out_.reactions.data() + b.n2_pos * kDofsPerNode;
    for (std::size_t c = 0; c < 6; ++c) {
      a1[c] += v.global_forces[static_cast<int>(c)];
      a2[c] += v.global_forces[static_cast<int>(6 + c)];
    }

    // The bar-load list is in bar order: one cursor walks it along with the bars.
    while (next_load_ < bar_loads_.size() && bar_loads_[next_load_].bar_pos < b.bar_pos) {
      ++next_load_;
    }
    const welv_elements::BeamLoads* loads =
        next_load_ < bar_loads_.size() && bar_loads_[next_load_].bar_pos == b.bar_pos
            ? &bar_loads_[next_load_].loads
            : nullptr;
    fill_bar_record(record(b.bar_pos), context_.pipeline.model.model.bars[b.bar_pos].id, b.beam,
                    v, loads);
  }

  CaseResult finish() && {
    // The bars' end forces (fixed-end parts included, through `full`) minus the nodal loads.
    const std::vector<double>& full = context_.loads.full[j_];
    const std::size_t n = std::min(out_.reactions.size(), full.size());
    for (std::size_t i = 0; i < n; ++i) out_.reactions[i] -= full[i];

    out_.case_id = context_.ids[j_];
    out_.non_superposable = false;
    return std::move(out_);
  }

 private:
  // The record of the bar at `pos`; bars come in order, so a new record is the next one.
  BarForces& record(std::size_t pos) {
    if (!in_place_) return out_.bar_forces.emplace_back();
    return out_.bar_forces[pos];
  }

  const RecoveryContext& context_;
  std::size_t j_;
  std::span<const welv_assembly::BarLoad> bar_loads_;
  std::size_t next_load_ = 0;
  bool in_place_ = false;
  CaseResult out_;
};

// Cases recovered together by one task: each bar's matrices are read from memory once for all
// of them instead of once per case (the matrices of all bars do not stay in cache from one case
// to the next).
constexpr std::size_t kMaxCasesPerTask = 16;
constexpr std::size_t kTasksPerWorker = 4;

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
  for (int k = 0; k < 12; ++k) {
    bf.f_local[static_cast<std::size_t>(k)] = f[k];
    bf.d_local[static_cast<std::size_t>(k)] = v.local_disp[k];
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
  fill_full_displacements(structure, free_solution, prescribed, u);
  return u;
}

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
    if (d >= first && d < first + 6) u[static_cast<int>(d - first)] = v;
  }
  if (node_pos < rotations.size() && rotations[node_pos]) {
    const Eigen::Matrix<double, 6, 1> support_frame = u;
    u = *rotations[node_pos] * support_frame;
  }
  return {u[0], u[1], u[2], u[3], u[4], u[5]};
}

std::vector<CaseResult> StaticPipeline::blank_results(std::size_t count) const {
  const std::size_t n = structure.dofs.n_nodes * kDofsPerNode;
  std::vector<CaseResult> out(count);
  welv_common::parallel_for_index(count, [&](std::size_t j) {
    out[j].u_full.resize(n);
    out[j].reactions.resize(n);
    out[j].bar_forces.resize(structure.bars.size());
  });
  return out;
}

std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    const Eigen::MatrixXd& solution_block, const CaseLoads& loads, std::vector<CaseResult> blank) {
  const RecoveryContext context{pipeline, ids, solution_block, loads};
  const auto& bars = pipeline.structure.bars;
  const std::size_t n = ids.size();
  const bool reuse = blank.size() == n;
  // Blocks of nearly equal size, a few per worker: every worker stays busy to the end. The
  // grouping changes nothing in the results: every case is computed on its own.
  const auto workers =
      static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
  const std::size_t tasks = std::max(std::min(n, kTasksPerWorker * workers),
                                     (n + kMaxCasesPerTask - 1) / kMaxCasesPerTask);
  std::vector<CaseResult> results(n);
  std::vector<unsigned char> finite(n, 0);
  welv_common::parallel_for_index(tasks, [&](std::size_t t) {
    const std::size_t first = t * n / tasks;
    const std::size_t last = (t + 1) * n / tasks;
    std::vector<CaseRecovery> block;
    block.reserve(last - first);
    for (std::size_t j = first; j < last; ++j) {
      block.emplace_back(context, j, reuse ? &blank[j] : nullptr);
    }
    // Bar by bar, every case of the block: the bar's matrices stay in cache while the cases go
    // through it, and each case still walks its own vectors in bar order.
    for (std::size_t b = 0; b < bars.size(); ++b) {
      if (!bars[b].beam.exc) {
        for (CaseRecovery& r : block) r.add_bar(bars[b], nullptr);
        continue;
      }
      const welv_elements::Mat12 exc = bars[b].beam.exc->transform();
      for (CaseRecovery& r : block) r.add_bar(bars[b], &exc);
    }
    for (std::size_t j = first; j < last; ++j) {
      results[j] = std::move(block[j - first]).finish();
      finite[j] = all_finite(results[j].u_full) && all_finite(results[j].reactions);
    }
  });
  for (std::size_t j = 0; j < n; ++j) {
    if (!finite[j]) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
          welv_solver::SolveError::Kind::NonFinite,
          fmt::format("load case {}", results[j].case_id)}}});
    }
  }
  return results;
}

std::expected<CaseResult, AnalysisError> StaticPipeline::recover_case_result(
    const SolvedCase& solved, std::int64_t case_id) const {
  CaseLoads loads;  // recovery reads every list but the right-hand sides
  loads.full.push_back(solved.loads.full);
  loads.bar_loads.push_back(solved.loads.bar_loads);
  loads.prescribed.push_back(solved.loads.prescribed);
  auto results = recover_cases(*this, std::span(&case_id, 1), solved.u_free, loads);
  if (!results) return std::unexpected(std::move(results.error()));
  return std::move(results->front());
}

}  // namespace welv_analysis
