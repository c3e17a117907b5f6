#include "analysis/static/static_pipeline.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/base/mechanism.hpp"
#include "analysis/static/case_state.hpp"
#include "analysis/static/recovery.hpp"
#include "assembly/bar_load.hpp"
#include "common/interrupt.hpp"
#include "common/out_of_memory.hpp"
#include "common/page_block.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/geometry.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/validate.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

CaseLoads::CaseLoads() = default;
CaseLoads::CaseLoads(const CaseLoads&) = default;
CaseLoads::CaseLoads(CaseLoads&&) noexcept = default;
CaseLoads& CaseLoads::operator=(const CaseLoads&) = default;
CaseLoads& CaseLoads::operator=(CaseLoads&&) noexcept = default;
CaseLoads::~CaseLoads() = default;

namespace {

AnalysisError assembly_error(welv_assembly::AssemblyError e) {
  return AnalysisError{AnalysisError::Assembly{std::move(e)}};
}

// Sets a column of n_free rows to a right-hand side: its entries (extra ones are ignored), then
// zeros.
void fill_column(std::span<const double> rhs, Eigen::Ref<Eigen::VectorXd> column) {
  const std::size_t rows = static_cast<std::size_t>(column.size());
  const std::size_t n = std::min(rhs.size(), rows);
  std::copy_n(rhs.begin(), n, column.data());
  std::fill(column.data() + n, column.data() + rows, 0.0);
}

// The range of loads solved as they are (solve_exponent, static_pipeline.hpp): 2^-500 to 2^500.
constexpr int kUnscaledRange = 500;

// The power of two of a right-hand side whose largest magnitude is `largest`.
int exponent_for(double largest) {
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
  int e = 0;
  (void)std::frexp(largest, &e);
  return e > kUnscaledRange || e < -kUnscaledRange ? -e : 0;
}

}  // namespace

int solve_exponent(std::span<const double> rhs) {
  return exponent_for(largest_magnitude(rhs));
}

namespace {

// v times 2^e.
void scale_by(std::span<double> v, int e) {
  if (e == 0) return;
  for (double& x : v) x = std::ldexp(x, e);
}

// The first entry of a right-hand side that is not finite: loads within the range of doubles
// whose coupling into the free DOFs (an imposed displacement times the stiffness) leaves it.
std::optional<std::size_t> first_non_finite(std::span<const double> rhs) {
  for (std::size_t i = 0; i < rhs.size(); ++i) {
    if (!std::isfinite(rhs[i])) return i;
  }
  return std::nullopt;
}


}  // namespace

namespace {

// A pipeline without its recovery basis, which the caller makes.
std::expected<StaticPipeline, AnalysisError> structure_only(
    welv_model::ValidatedModel validated, std::span<const std::size_t> held) {
  if (!validated.model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the linear static pipeline (solve_static and everything composed on it)",
        "solve_cable_static is the cable-aware driver; a linear use of the combined cable "
        "stiffness K_comb is not available"}});
  }
  auto structure = welv_assembly::build_structure(validated, held);
  if (!structure) return std::unexpected(assembly_error(std::move(structure.error())));
  return StaticPipeline{std::move(validated), std::move(*structure), {}, {}, {}};
}

std::expected<StaticPipeline, AnalysisError> assemble_structure(
    welv_model::ValidatedModel validated, std::span<const std::size_t> held) {
  auto p = structure_only(std::move(validated), held);
  if (!p) return p;
  auto k_free = welv_assembly::linear_stiffness(p->structure);
  if (!k_free) return std::unexpected(assembly_error(std::move(k_free.error())));
  p->k_free = std::move(*k_free);
  return p;
}

}  // namespace

std::expected<StaticPipeline, AnalysisError> assemble_pipeline(
    welv_model::ValidatedModel model, std::span<const std::size_t> held) {
  auto p = assemble_structure(std::move(model), held);
  if (p) p->basis = recovery_basis(p->model.model, p->structure);
  return p;
}


namespace {

// The refusal of case `id` (`load_case`, when the caller has it) whose results leave the range
// of doubles at `where`, naming the load they are laid to (defined below).
AnalysisError range_refusal(const StaticPipeline& p, const welv_model::LoadCase* load_case,
                            std::int64_t id, std::string where);

// The result of case j from its displacements `u`: the case keeps them and its loads; its
// reactions and bar records are recovered from them and the shared bar elements when read.
// Returns where its results leave the range of doubles, if they do (CaseState::beyond_range:
// at once where its displacements and loads keep it far inside).
// A case solved brought up from a subnormal size by 2^e keeps its free solution at that size
// (`brought`, n_free values) for its recovery (CaseState::bring_up).
std::optional<ResultOverflow> case_result(const StaticPipeline& pipeline, std::int64_t id,
                                          welv_common::CowVector<double> u, CaseLoads& loads,
                                          std::size_t j, CaseResult& c, int e = 0,
                                          std::span<const double> brought = {},
                                          double u_largest = -1.0) {
  auto state = std::make_shared<CaseState>();
  state->basis = pipeline.basis;
  state->loads = std::move(loads.full[j]);
  state->bar_loads = std::move(loads.bar_loads[j]);
  if (e > 0 && !brought.empty()) {
    std::vector<Prescribed> prescribed = loads.prescribed[j];
    for (Prescribed& v : prescribed) v.second = std::ldexp(v.second, e);
    state->bring_up(e, scatter_full_displacements(pipeline.structure, brought, prescribed));
  }
  c.u_full = std::move(u);
  state->u_full = c.u_full;
  state->u_largest = u_largest;
  const std::optional<ResultOverflow> beyond = state->beyond_range();
  std::shared_ptr<const CaseState> shared = std::move(state);
  c.reactions = ReactionList::of_case(shared);
  c.bar_forces = BarRecordList::of_case(std::move(shared));
  c.case_id = id;
  c.non_superposable = false;
  return beyond;
}

// What of a case's results leaves the range of doubles, in the words of a load's refusal: the
// displacement or the reaction at a node along a DOF, or a bar's forces.
std::string overflow_place(const StaticPipeline& p, const ResultOverflow& o) {
  using K = ResultOverflow::Kind;
  if (o.kind == K::Bar) {
    return fmt::format("the forces it makes in bar {}", p.basis->bar_ids[o.at]);
  }
  const welv_model::Id node = p.model.model.nodes[o.at / welv_assembly::kDofsPerNode].id;
  const std::string_view dof = welv_model::kDofNames[o.at % welv_assembly::kDofsPerNode];
  return o.kind == K::Displacement
             ? fmt::format("the displacement it makes at node {} along {}", node, dof)
             : fmt::format("the reaction it makes at node {} along {}", node, dof);
}

// The free DOF of equation `eq`, in the words of a load's refusal.
std::string rhs_place(const StaticPipeline& p, std::size_t eq) {
  const std::size_t d = p.structure.free_dofs[eq];
  return fmt::format("the loads it makes at node {} along {}",
                     p.model.model.nodes[d / welv_assembly::kDofsPerNode].id,
                     welv_model::kDofNames[d % welv_assembly::kDofsPerNode]);
}

// The first case, in case order, whose results leave the range of doubles, refused naming its
// load (range_refusal); `cases` lists the cases solved, when the caller has them.
std::expected<std::vector<CaseResult>, AnalysisError> checked(
    const StaticPipeline& p, std::span<const welv_model::LoadCase> cases,
    std::vector<CaseResult> results, std::span<const std::optional<ResultOverflow>> beyond) {
  for (std::size_t j = 0; j < results.size(); ++j) {
    if (beyond[j]) {
      const welv_model::LoadCase* c = j < cases.size() ? &cases[j] : nullptr;
      return std::unexpected(
          range_refusal(p, c, results[j].case_id, overflow_place(p, *beyond[j])));
    }
  }
  return results;
}

// The results of a batch whose block holds case j's full displacements from j n_full, laid out
// by InPlaceLayout, which found `laid[j]`; the cases then read them from the block they keep
// alive. Fails on the first case, in case order, whose results leave the range of doubles.
std::expected<std::vector<CaseResult>, AnalysisError> block_results(
    const StaticPipeline& pipeline, std::span<const welv_model::LoadCase> cases,
    std::span<const std::int64_t> ids, std::shared_ptr<welv_common::PageBlock> block,
    CaseLoads loads, std::span<const InPlaceLayout::Outcome> laid,
    std::span<const int> exponents, std::span<const std::vector<double>> brought) {
  const std::size_t n = ids.size();
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * welv_assembly::kDofsPerNode;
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
  std::vector<std::optional<ResultOverflow>> beyond(n);
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    const double* first = values + j * n_full;
    welv_common::CowVector<double> u =
        laid[j].still ? rest
        : keep        ? welv_common::CowVector<double>::view_of(block, first, n_full)
                      : welv_common::CowVector<double>(std::vector<double>(first, first + n_full));
    beyond[j] = case_result(pipeline, ids[j], std::move(u), loads, j, results[j], exponents[j],
                            brought[j], laid[j].largest);
  });
  return checked(pipeline, cases, std::move(results), beyond);
}

}  // namespace

std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    Eigen::Ref<const Eigen::MatrixXd> solution_block, CaseLoads loads) {
  const std::size_t n = ids.size();
  const auto rows = static_cast<std::size_t>(solution_block.rows());
  std::vector<CaseResult> results(n);
  std::vector<std::optional<ResultOverflow>> beyond(n);
  // Cases that do not move at all (no load, nothing imposed) share one vector of +0.0: a batch
  // of such cases costs nothing per case.
  const std::size_t n_full = pipeline.structure.dofs.n_nodes * welv_assembly::kDofsPerNode;
  const welv_common::CowVector<double> rest(std::vector<double>(n_full, 0.0));
  welv_common::parallel_for_index(n, [&](std::size_t j) {
    const std::span<const double> column(solution_block.col(static_cast<Eigen::Index>(j)).data(),
                                         rows);
    // A column of free values that is all +0.0: with nothing imposed, its case does not move.
    const bool still = loads.prescribed[j].empty() && all_positive_zero(column);
    welv_common::CowVector<double> u =
        still ? rest
              : welv_common::CowVector<double>(
                    scatter_full_displacements(pipeline.structure, column, loads.prescribed[j]));
    beyond[j] = case_result(pipeline, ids[j], std::move(u), loads, j, results[j]);
  });
  return checked(pipeline, {}, std::move(results), beyond);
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

namespace {

// Factors the pipeline's k_free and probes it for a mechanism: the structure's stiffness on the
// structure's analysis of its pattern, or a saved operator (`operator_k`) on an analysis of its
// own.
std::expected<void, AnalysisError> factor_stiffness(StaticPipeline& p, bool operator_k = false) {
  auto factor = factor_free_stiffness(p.model.model, p.structure, p.k_free, operator_k);
  if (!factor) return std::unexpected(std::move(factor.error()));
  p.factor = std::move(*factor);
  return {};
}

// The right-hand side of one case into `rhs` (given as zeros), the support-spring fold of its
// prescribed displacements included.
void case_rhs(const StaticPipeline& p, const welv_assembly::CaseActions& a, std::span<double> rhs) {
  const welv_assembly::Structure& s = p.structure;
  welv_assembly::write_rhs(a, s.bars, s.dofs, s.rotations, s.rotated_nodes, rhs);
  if (!s.springs.empty() && !a.prescribed.empty()) {
    fold_spring_kfp_into(s.springs, s.dofs.eq, a.prescribed, rhs);
  }
}

// The load a case's results that leave the range of doubles are laid to: its only load, or of
// several the one whose right-hand side is the largest in the scales of the stiffness's diagonal
// (base/dof_scale.hpp), a measure the same in any units that weighs a force, a moment and an
// imposed displacement (by the loads it makes on the free DOFs) alike. Assembled load by load:
// only a refused case pays for it.
std::size_t largest_load(const StaticPipeline& p, const welv_model::LoadCase& c) {
  if (c.loads.size() <= 1) return 0;
  const DofScale scales = dof_scale(p.k_free, p.structure.dofs);
  std::size_t largest = 0;
  double size = -1.0;
  for (std::size_t i = 0; i < c.loads.size(); ++i) {
    welv_model::LoadCase one;
    one.id = c.id;
    one.name = c.name;
    one.loads.push_back(c.loads[i]);
    welv_model::CaseTargets scratch;
    auto a = welv_assembly::assemble_actions(one, p.model.targets_of(one, scratch),
                                             p.structure.bars, p.structure.dofs);
    if (!a) continue;
    std::vector<double> rhs(p.structure.dofs.n_free, 0.0);
    case_rhs(p, *a, rhs);
    const double s = scaled_max(rhs, scales.force);
    if (s > size) {
      largest = i;
      size = s;
    }
  }
  return largest;
}

AnalysisError range_refusal(const StaticPipeline& p, const welv_model::LoadCase* load_case,
                            std::int64_t id, std::string where) {
  if (load_case == nullptr) {
    const auto& cases = p.model.model.load_cases;
    const auto it = std::ranges::find(cases, id, &welv_model::LoadCase::id);
    if (it != cases.end()) load_case = &*it;
  }
  if (load_case == nullptr || load_case->loads.empty()) {
    // A case the engine makes (a staged increment's, id -1) is no case the user named.
    return unsupported(fmt::format(
        "{} overflow the range of doubles in {}: a load this large is a slip of units or of "
        "typing",
        id >= 0 ? fmt::format("load case {}: its loads", id) : std::string("the increment's loads"),
        where));
  }
  const std::size_t i = largest_load(p, *load_case);
  return assembly_error(welv_assembly::AssemblyError{welv_assembly::AssemblyError::LoadOverflow{
      load_case->id, load_case->name, i, welv_model::load_text(load_case->loads[i]),
      std::move(where)}});
}

// The actions of every case, assembled in parallel; the first failing case in case order is
// reported.
std::expected<std::vector<welv_assembly::CaseActions>, AnalysisError> assemble_all_actions(
    const StaticPipeline& p, std::span<const welv_model::LoadCase> cases) {
  auto assembled = welv_common::parallel_map(cases.size(), [&](std::size_t j) {
    welv_model::CaseTargets scratch;
    return welv_assembly::assemble_actions(cases[j], p.model.targets_of(cases[j], scratch),
                                           p.structure.bars, p.structure.dofs);
  });
  std::vector<welv_assembly::CaseActions> out;
  out.reserve(cases.size());
  for (auto& a : assembled) {
    if (!a) return std::unexpected(assembly_error(std::move(a.error())));
    out.push_back(std::move(*a));
  }
  return out;
}

// Cases solved together: a longer list is solved in batches of this many columns, so that the
// memory of the solve does not grow with the number of cases. A batch is solved in blocks of
// kSolveBlockColumns columns side by side.
constexpr std::size_t kSolveColumns = 256;

// Solves, gates and recovers cases whose actions are assembled, batch by batch. Each case has
// its own slot of the batch's block (6 values per node): its right-hand side is formed at the
// start of the slot, solved there, gated there and laid out over itself into the case's full
// displacements, which its result then reads from the block. Each block of columns goes through
// all of this in one task, blocks side by side: a thread holds one block's scratch and gate
// panel at a time, and no step waits for the whole batch but the last. Gate failures are
// reported before non-finite results, each the first in case order.
// `first_block`, when given, is the first batch's block, made beforehand (n_full x its width).
std::expected<std::vector<CaseResult>, AnalysisError> solve_actions(
    const StaticPipeline& p, std::span<const welv_model::LoadCase> cases,
    std::vector<welv_assembly::CaseActions> actions,
    std::shared_ptr<welv_common::PageBlock> first_block = nullptr) {
  const std::vector<std::int64_t> all_ids = case_ids(cases);
  const std::span<const std::int64_t> ids = all_ids;
  const std::size_t n = ids.size();
  const auto n_free = static_cast<Eigen::Index>(p.structure.dofs.n_free);
  const std::size_t n_full = p.structure.dofs.n_nodes * welv_assembly::kDofsPerNode;
  std::vector<CaseResult> results;
  results.reserve(n);
  std::optional<AnalysisError> non_finite;
  welv_solver::SolveScratches scratches;  // kept from batch to batch
  const InPlaceLayout layout(p.structure);
  const DofScale scales = dof_scale(p.k_free, p.structure.dofs);
  for (std::size_t first = 0; first < n; first += kSolveColumns) {
    const std::size_t w = std::min(kSolveColumns, n - first);
    auto block = first == 0 && first_block && first_block->size() == n_full * w
                     ? std::move(first_block)
                     : std::make_shared<welv_common::PageBlock>(n_full * w);
    Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>> x(
        block->data(), n_free, static_cast<Eigen::Index>(w),
        Eigen::OuterStride<>(static_cast<Eigen::Index>(n_full)));
    const auto batch_ids = ids.subspan(first, w);
    std::vector<InPlaceLayout::Outcome> laid(w);
    // Per case: the power of two it was solved at, and its free solution there when it was
    // brought up from a subnormal size.
    std::vector<int> exponents(w, 0);
    std::vector<std::vector<double>> brought(w);
    // The first gate failure of each block of columns.
    const std::size_t blocks = (w + kSolveBlockColumns - 1) / kSolveBlockColumns;
    std::vector<std::optional<AnalysisError>> failed(blocks);
    welv_common::parallel_for_index(blocks, [&](std::size_t b) {
      const std::size_t c0 = b * kSolveBlockColumns;
      const std::size_t cw = std::min(kSolveBlockColumns, w - c0);
      auto cols = x.middleCols(static_cast<Eigen::Index>(c0), static_cast<Eigen::Index>(cw));
      std::vector<KeptRhs> kept;
      kept.reserve(cw);
      for (std::size_t j = 0; j < cw; ++j) {
        const std::span<double> column(cols.col(static_cast<Eigen::Index>(j)).data(),
                                       static_cast<std::size_t>(n_free));
        const welv_assembly::CaseActions& a = actions[first + c0 + j];
        case_rhs(p, a, column);
        kept.emplace_back(column, welv_assembly::rhs_equations(a, p.structure.dofs,
                                                               p.structure.rotated_nodes));
        // Judged on the entries kept, which hold every one that is not zero.
        KeptRhs& k = kept.back();
        const double largest =
            std::max(largest_magnitude(k.dense), largest_magnitude(k.value));
        if (!std::isfinite(largest)) {
          failed[b] = range_refusal(p, &cases[first + c0 + j], ids[first + c0 + j],
                                    rhs_place(p, first_non_finite(column).value_or(0)));
          return;
        }
        const int e = exponent_for(largest);
        exponents[c0 + j] = e;
        scale_by(column, e);
        scale_by(k.dense, e);
        scale_by(k.value, e);
      }
      std::unique_ptr<welv_solver::SolveScratch> scratch = scratches.take();
      welv_solver::SparseCholesky{}.solve_over(p.factor, cols, scratch.get());
      scratches.give_back(std::move(scratch));
      std::vector<RhsEntries> rhs;
      rhs.reserve(cw);
      for (const KeptRhs& k : kept) rhs.push_back(k.entries());
      auto gated =
          gate_columns_here(gated_system(p), scales, batch_ids.subspan(c0, cw), rhs, cols);
      if (!gated) {
        failed[b] = std::move(gated.error());
        return;
      }
      for (std::size_t j = 0; j < cw; ++j) {
        const std::size_t k = first + c0 + j;
        const std::span<double> column(cols.col(static_cast<Eigen::Index>(j)).data(),
                                       static_cast<std::size_t>(n_free));
        if (exponents[c0 + j] > 0) brought[c0 + j].assign(column.begin(), column.end());
        scale_by(column, -exponents[c0 + j]);
        laid[c0 + j] = layout.lay_out(p.structure, actions[k].prescribed,
                                      std::span<double>(block->data() + (c0 + j) * n_full, n_full));
      }
    });
    for (std::optional<AnalysisError>& f : failed) {
      if (f) return std::unexpected(std::move(*f));
    }
    if (non_finite) continue;  // only gate failures are still to be looked for
    CaseLoads loads;
    for (std::size_t j = 0; j < w; ++j) {
      welv_assembly::CaseActions& a = actions[first + j];
      loads.full.push_back(std::move(a.full));
      loads.bar_loads.push_back(std::move(a.bar_loads));
      loads.prescribed.push_back(std::move(a.prescribed));
    }
    auto recovered = block_results(p, cases.subspan(first, w), batch_ids, std::move(block),
                                   std::move(loads), laid, exponents, brought);
    if (!recovered) {
      non_finite = std::move(recovered.error());
      continue;
    }
    for (CaseResult& c : *recovered) results.push_back(std::move(c));
  }
  if (non_finite) return std::unexpected(std::move(*non_finite));
  return results;
}

// Each case checked against the pipeline's model, in list order.
std::expected<void, AnalysisError> validate_cases(const StaticPipeline& p,
                                                  std::span<const welv_model::LoadCase> cases) {
  for (const welv_model::LoadCase& c : cases) {
    if (auto ok = p.model.model.validate_load_case(p.model.index, c); !ok) {
      return std::unexpected(AnalysisError{AnalysisError::Model{std::move(ok.error())}});
    }
  }
  return {};
}

}  // namespace

std::expected<StaticPipeline, AnalysisError> StaticPipeline::build_prevalidated(
    welv_model::ValidatedModel model) {
  auto p = assemble_pipeline(std::move(model));
  if (!p) return p;
  // A stop request seen while the structure was assembled: its factorisation is not started.
  if (welv_common::interrupt_requested()) {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  }
  if (auto f = factor_stiffness(*p); !f) return std::unexpected(std::move(f.error()));
  p->stiffness_of_structure = true;
  return p;
}

std::expected<StaticPipeline, AnalysisError> pipeline_on_operator(
    welv_model::ValidatedModel model, welv_solver::CscMatrix k) {
  auto p = structure_only(std::move(model), {});
  if (!p) return p;
  const std::uint64_t n = p->structure.dofs.n_free;
  if (k.nrows != n || k.ncols != n) {
    return std::unexpected(unsupported(fmt::format(
        "a saved operator of order {} x {} does not fit the structure's {} free DOFs", k.nrows,
        k.ncols, n)));
  }
  p->k_free = std::move(k);
  p->basis = recovery_basis(p->model.model, p->structure);
  if (auto f = factor_stiffness(*p, true); !f) return std::unexpected(std::move(f.error()));
  return p;
}

GatedSystem gated_system(const StaticPipeline& p) {
  return GatedSystem{p.model.model, p.structure, p.k_free, p.factor, p.stiffness_of_structure};
}

std::vector<std::int64_t> case_ids(std::span<const welv_model::LoadCase> cases) {
  std::vector<std::int64_t> ids;
  ids.reserve(cases.size());
  for (const welv_model::LoadCase& c : cases) ids.push_back(c.id);
  return ids;
}

StaticResults result_set(const StaticPipeline& p, std::vector<CaseResult> cases) {
  StaticResults set;
  set.node_pos = p.model.index.nodes;
  set.cases = std::move(cases);
  set.index_bars();
  return set;
}

std::expected<CaseLoads, AnalysisError> assemble_case_loads(
    const StaticPipeline& p, std::span<const welv_model::LoadCase> cases) {
  auto actions = assemble_all_actions(p, cases);
  if (!actions) return std::unexpected(std::move(actions.error()));
  CaseLoads loads;
  loads.rhs.resize(cases.size());
  welv_common::parallel_for_index(cases.size(), [&](std::size_t j) {
    loads.rhs[j].resize(p.structure.dofs.n_free);
    case_rhs(p, (*actions)[j], loads.rhs[j]);
  });
  loads.full.reserve(cases.size());
  loads.bar_loads.reserve(cases.size());
  loads.prescribed.reserve(cases.size());
  for (welv_assembly::CaseActions& a : *actions) {
    loads.full.push_back(std::move(a.full));
    loads.bar_loads.push_back(std::move(a.bar_loads));
    loads.prescribed.push_back(std::move(a.prescribed));
  }
  return loads;
}

std::expected<StaticResults, AnalysisError> StaticPipeline::solve_cases(
    std::span<const welv_model::LoadCase> cases) const {
  auto results = solve_cases_prepared(cases);
  if (!results) return std::unexpected(std::move(results.error()));
  return result_set(*this, std::move(*results));
}

std::expected<std::vector<CaseResult>, AnalysisError> StaticPipeline::solve_cases_prepared(
    std::span<const welv_model::LoadCase> cases) const {
  if (auto ok = validate_cases(*this, cases); !ok) return std::unexpected(std::move(ok.error()));
  auto actions = assemble_all_actions(*this, cases);
  if (!actions) return std::unexpected(std::move(actions.error()));
  return solve_actions(*this, cases, std::move(*actions));
}

std::expected<Eigen::MatrixXd, AnalysisError> StaticPipeline::solve_gated(
    std::span<const welv_model::LoadCase> cases,
    std::span<const std::vector<double>> rhs_list) const {
  return solve_gated_ids(*this, case_ids(cases), rhs_list);
}

std::expected<Eigen::MatrixXd, AnalysisError> solve_gated_ids(
    const StaticPipeline& p, std::span<const std::int64_t> ids,
    std::span<const std::vector<double>> rhs_list) {
  assert(rhs_list.size() == ids.size());
  Eigen::MatrixXd block = rhs_block(p.structure.dofs.n_free, rhs_list);
  // Right-hand sides far from 1 are solved and gated brought near it.
  std::vector<int> exponents(rhs_list.size(), 0);
  std::vector<std::vector<double>> scaled;
  for (std::size_t j = 0; j < rhs_list.size(); ++j) {
    exponents[j] = solve_exponent(rhs_list[j]);
    if (exponents[j] == 0) continue;
    if (scaled.empty()) scaled.assign(rhs_list.begin(), rhs_list.end());
    scale_by(scaled[j], exponents[j]);
    scale_by(std::span<double>(block.col(static_cast<Eigen::Index>(j)).data(),
                               static_cast<std::size_t>(block.rows())),
             exponents[j]);
  }
  if (!ids.empty()) {
    welv_solver::SolveScratches scratches;
    welv_solver::SparseCholesky{}.solve_over_blocks(p.factor, block, kSolveBlockColumns,
                                                    scratches);
  }
  auto gated = residual_gate(gated_system(p), ids,
                             scaled.empty() ? rhs_list : std::span<const std::vector<double>>(scaled),
                             block);
  if (!gated) return std::unexpected(std::move(gated.error()));
  for (std::size_t j = 0; j < exponents.size(); ++j) {
    scale_by(std::span<double>(block.col(static_cast<Eigen::Index>(j)).data(),
                               static_cast<std::size_t>(block.rows())),
             -exponents[j]);
  }
  return block;
}

std::expected<void, AnalysisError> solve_gated_block(const StaticPipeline& p,
                                                     std::span<const std::int64_t> ids,
                                                     Eigen::Ref<Eigen::MatrixXd> block,
                                                     welv_solver::SolveScratch& scratch) {
  assert(static_cast<std::size_t>(block.cols()) == ids.size());
  const auto rows = static_cast<std::size_t>(block.rows());
  const auto column = [&](std::size_t j) {
    return std::span<double>(block.col(static_cast<Eigen::Index>(j)).data(), rows);
  };
  std::vector<KeptRhs> kept;
  kept.reserve(ids.size());
  std::vector<int> exponents(ids.size(), 0);
  for (std::size_t j = 0; j < ids.size(); ++j) {
    exponents[j] = solve_exponent(column(j));
    scale_by(column(j), exponents[j]);
    kept.emplace_back(column(j), std::nullopt);
  }
  welv_solver::SparseCholesky{}.solve_over(p.factor, block, &scratch);
  const DofScale scales = dof_scale(p.k_free, p.structure.dofs);
  std::vector<RhsEntries> rhs;
  rhs.reserve(kept.size());
  for (const KeptRhs& k : kept) rhs.push_back(k.entries());
  auto gated = gate_columns_here(gated_system(p), scales, ids, rhs, block);
  if (!gated) return gated;
  for (std::size_t j = 0; j < ids.size(); ++j) scale_by(column(j), -exponents[j]);
  return {};
}

void write_case_rhs(const StaticPipeline& p, const welv_assembly::CaseActions& a,
                    std::span<double> rhs) {
  case_rhs(p, a, rhs);
}


std::expected<SolvedCase, AnalysisError> StaticPipeline::solve_case(
    const welv_model::LoadCase& load_case) const {
  if (auto ok = validate_cases(*this, std::span(&load_case, 1)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  welv_model::CaseTargets scratch;
  auto loads = welv_assembly::assemble_loads(load_case, model.targets_of(load_case, scratch),
                                              structure.bars, structure.dofs,
                                              structure.rotations, structure.rotated_nodes);
  if (!loads) return std::unexpected(assembly_error(std::move(loads.error())));
  if (!structure.springs.empty() && !loads->prescribed.empty()) {
    fold_spring_kfp_into(structure.springs, structure.dofs.eq, loads->prescribed, loads->rhs);
  }
  if (!std::isfinite(largest_magnitude(loads->rhs))) {
    return std::unexpected(range_refusal(*this, &load_case, load_case.id,
                                         rhs_place(*this, first_non_finite(loads->rhs).value_or(0))));
  }
  const std::size_t n_free = structure.dofs.n_free;
  Eigen::MatrixXd column(static_cast<Eigen::Index>(n_free), 1);
  fill_column(loads->rhs, column.col(0));
  // A load far from 1 is solved and gated brought near it.
  const int e = solve_exponent(loads->rhs);
  std::vector<double> scaled;
  if (e != 0) {
    scaled = loads->rhs;
    scale_by(scaled, e);
    scale_by(std::span<double>(column.data(), n_free), e);
  }
  welv_solver::SparseCholesky{}.solve_in_place(factor, column);
  const std::int64_t id = load_case.id;
  auto gated = residual_gate(gated_system(*this), std::span(&id, 1),
                             std::span(e != 0 ? &scaled : &loads->rhs, 1), column);
  if (!gated) return std::unexpected(std::move(gated.error()));
  scale_by(std::span<double>(column.data(), n_free), -e);

  std::vector<double> u_full = scatter_full_displacements(
      structure, std::span<const double>(column.data(), n_free), loads->prescribed);
  if (auto ok = check_result_range(*this, load_case, u_full, nodal_loads_of(loads->full),
                                   loads->bar_loads);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return SolvedCase{std::move(*loads), std::move(column), std::move(u_full)};
}

std::expected<void, AnalysisError> check_result_range(
    const StaticPipeline& p, const welv_model::LoadCase& load_case,
    std::span<const double> u_full, NodalLoads full,
    std::span<const welv_assembly::BarLoad> bar_loads) {
  if (!p.basis) return {};
  CaseState state;
  state.basis = p.basis;
  state.u_full = welv_common::CowVector<double>(std::vector<double>(u_full.begin(), u_full.end()));
  state.loads = std::move(full);
  state.bar_loads.assign(bar_loads.begin(), bar_loads.end());
  if (const auto beyond = state.beyond_range()) {
    return std::unexpected(range_refusal(p, &load_case, load_case.id, overflow_place(p, *beyond)));
  }
  return {};
}

namespace {

std::expected<StaticResults, AnalysisError> solve_static_now(
    welv_model::ValidatedModel validated) {
  const welv_model::Model& model = validated.model;
  auto pipeline = assemble_structure(std::move(validated), {});
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  // The pipeline ends with this solve: its bar elements go to the results uncopied, once every
  // case is solved.
  const std::shared_ptr<RecoveryBasis> basis =
      recovery_basis_without_elements(model, pipeline->structure);
  pipeline->basis = basis;
  pipeline->stiffness_of_structure = true;
  // The factorisation runs on this thread alone: meanwhile the workers assemble the loads. A
  // failed factorisation is still reported before any load failure.
  // The pages of the first batch's block are mapped meanwhile too.
  std::expected<std::vector<welv_assembly::CaseActions>, AnalysisError> actions;
  std::shared_ptr<welv_common::PageBlock> first_block;
  welv_common::TaskGroup load_assembly;
  load_assembly.run([&] { actions = assemble_all_actions(*pipeline, model.load_cases); });
  load_assembly.run([&] {
    const std::size_t w = std::min(kSolveColumns, model.load_cases.size());
    if (w > 0) {
      first_block = std::make_shared<welv_common::PageBlock>(
          pipeline->structure.dofs.n_nodes * welv_assembly::kDofsPerNode * w);
    }
  });
  // Factored without the probe, which runs below beside the solves.
  auto factored =
      factor_unprobed(pipeline->model.model, pipeline->structure, pipeline->k_free, false);
  load_assembly.wait();
  if (!factored) return std::unexpected(std::move(factored.error()));
  pipeline->factor = std::move(*factored);
  // The mechanism probe, a solve on the factor, runs beside the cases' solves, which seldom use
  // every worker; a mechanism it finds is reported before anything the cases meet, as a failed
  // factorisation is. The cases are solved as on a factor a plain solve keeps ten digits of
  // (the factor's probed accuracy is 0 until the probe has returned); where the probe finds
  // fewer, they are solved again, refined (a structure that spreads its stiffness so widely is
  // rare, and its cases then cost twice).
  const auto probe = [&] {
    return probe_accuracy(model, pipeline->structure, pipeline->factor, pipeline->k_free, true);
  };
  if (!actions) {
    if (auto sound = probe(); !sound) return std::unexpected(std::move(sound.error()));
    return std::unexpected(std::move(actions.error()));
  }
  std::expected<ProbedFactor, AnalysisError> probed;
  welv_common::TaskGroup probing;
  probing.run([&] { probed = probe(); });
  auto results =
      solve_actions(*pipeline, model.load_cases, std::move(*actions), std::move(first_block));
  probing.wait();
  if (!probed) return std::unexpected(std::move(probed.error()));
  record_probe(pipeline->factor, *probed);
  if (refines_every_answer(pipeline->factor)) {
    // The loads went to the first results: assembled again.
    auto again = assemble_all_actions(*pipeline, model.load_cases);
    if (!again) return std::unexpected(std::move(again.error()));
    results = solve_actions(*pipeline, model.load_cases, std::move(*again));
  }
  if (!results) return std::unexpected(std::move(results.error()));
  take_elements(*basis, std::move(pipeline->structure.bars));
  return result_set(*pipeline, std::move(*results));
}

bool static_worth_workers(const welv_model::Model& model) {
  return welv_common::worth_workers(model.nodes.size(), model.bars.size(),
                                    model.load_cases.size());
}

}  // namespace

std::expected<StaticResults, AnalysisError> solve_static(
    const welv_model::ValidatedModel& model) {
  // The pipeline keeps its own copy of the validated model. Memory that runs out in a step that
  // does not say what it built (the structure, its matrix and its factor do) is said as the
  // solution's, with the model's size.
  const auto solution = [&] {
    const std::size_t cases = model.model.load_cases.size();
    return welv_common::out_of_memory_text(
        fmt::format("the static solution of {} load case{} of a model of {} nodes and {} bars",
                    cases, cases == 1 ? "" : "s", model.model.nodes.size(),
                    model.model.bars.size()),
        0.0);
  };
  return welv_common::run_with_workers(static_worth_workers(model.model), [&] {
    return welv_common::building(solution, [&] { return solve_static_now(model); });
  });
}

Eigen::MatrixXd rhs_block(std::size_t n_free, std::span<const std::vector<double>> rhs_list) {
  const auto cols = std::max<std::size_t>(rhs_list.size(), 1);
  // Filled column by column in parallel: the block is large (n_free x cases) and new, and each
  // task takes the first touch of its own column's pages.
  Eigen::MatrixXd block(static_cast<Eigen::Index>(n_free), static_cast<Eigen::Index>(cols));
  welv_common::parallel_for_index(cols, [&](std::size_t j) {
    fill_column(j < rhs_list.size() ? rhs_list[j] : std::span<const double>{},
                block.col(static_cast<Eigen::Index>(j)));
  });
  return block;
}

void fold_spring_kfp_into(std::span<const welv_assembly::SpringTerm> springs,
                          std::span<const std::optional<std::size_t>> eq,
                          std::span<const Prescribed> prescribed, std::span<double> rhs) {
  for (const welv_assembly::SpringTerm& s : springs) {
    if (s.k == 0.0) continue;  // a NaN stiffness is kept
    if (s.row >= eq.size() || !eq[s.row]) continue;
    if (s.col < eq.size() && eq[s.col]) continue;  // a held DOF: its driver imposes it
    // The last entry for the DOF is the value imposed, as in load assembly.
    const auto it = std::find_if(prescribed.rbegin(), prescribed.rend(),
                                 [&](const Prescribed& e) { return e.first == s.col; });
    if (it == prescribed.rend()) continue;
    rhs[*eq[s.row]] -= s.k * it->second;
  }
}

}  // namespace welv_analysis
