#include "analysis/influence/influence_sweep.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/static/inactive_component.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "common/interrupt.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "model/active_dofs.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/support.hpp"

namespace welv_analysis {

namespace {

using welv_elements::Vec12;

// The effect in positions of the swept model.
struct ReactionAt {
  std::size_t dof = 0;            // node position x 6 + component
  std::vector<std::size_t> bars;  // positions of the bars attached to the node, in bar order
};
struct DisplacementAt {
  std::size_t node_pos = 0;
  std::size_t comp = 0;
};
struct BarForceAt {
  std::size_t bar_pos = 0;
  double xi = 0.0;
  std::size_t comp = 0;
};
using Resolved = std::variant<ReactionAt, DisplacementAt, BarForceAt>;

// A reaction or displacement on a DOF that the structure option locks: 0 by construction.
AnalysisError inactive_dof(std::string_view what, std::int64_t node, std::uint64_t comp,
                           welv_model::AnalysisOption option) {
  return unsupported(fmt::format(
      "influence_line {} at node={} comp={}: {}, so the {} is 0", what, node, comp,
      welv_model::inactive_dof_text(option, comp).value_or("inactive"), what));
}

// Whether a support of `node` blocks or springs global DOF `comp`. Elsewhere the reaction is 0
// by construction and a sweep would only return its rounding. A support turned about z mixes its
// x and y directions, so either of them restrains both.
bool restrained(const welv_model::Model& work, std::int64_t node, std::uint64_t comp) {
  std::array<bool, 6> held{};
  for (const welv_model::Support& s : work.supports) {
    if (s.node != node) continue;
    std::array<bool, 6> local = s.blocked;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, welv_model::ElasticDiagSupport>) {
            for (std::size_t c = 0; c < 6; ++c) local[c] = local[c] || (k.k[c] && *k.k[c] != 0.0);
          } else if constexpr (std::is_same_v<K, welv_model::UnilateralSupport>) {
            for (std::size_t c = 0; c < 6; ++c) local[c] = local[c] || k.sign[c].has_value();
          } else if constexpr (std::is_same_v<K, welv_model::ElasticFullSupport>) {
            // Lower triangle packed column by column: a term couples its row and its column.
            std::size_t t = 0;
            for (std::size_t col = 0; col < 6; ++col) {
              for (std::size_t row = col; row < 6; ++row, ++t) {
                if (k.k[t] != 0.0) local[row] = local[col] = true;
              }
            }
          }
        },
        s.kind);
    if (s.rot_alpha && *s.rot_alpha != 0.0) {
      for (const std::size_t c : {std::size_t{0}, std::size_t{3}}) {
        local[c] = local[c + 1] = local[c] || local[c + 1];
      }
    }
    for (std::size_t c = 0; c < 6; ++c) held[c] = held[c] || local[c];
  }
  return comp < 6 && held[comp];
}

// The effect in positions of the swept model, or its refusal: an effect the model does not have,
// or that the structure option makes inactive, would give a line of zeros that reads like a
// result.
std::expected<Resolved, AnalysisError> resolve(const StaticPipeline& p,
                                               const welv_model::Model& work,
                                               const IlEffect& effect) {
  constexpr std::size_t dpn = welv_assembly::kDofsPerNode;
  auto node_pos = [&](std::int64_t id, std::uint64_t comp)
      -> std::expected<std::size_t, AnalysisError> {
    const auto pos = welv_model::lookup(p.model.index.nodes, id);
    if (!pos) {
      return std::unexpected(unsupported(
          fmt::format("influence_line effect node={} is not a node of the model", id)));
    }
    if (comp >= dpn) {
      return std::unexpected(unsupported(
          fmt::format("influence_line effect comp={} must be a DOF index in 0..5", comp)));
    }
    return *pos;
  };
  return std::visit(
      [&](const auto& e) -> std::expected<Resolved, AnalysisError> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, IlEffect::Reaction>) {
          const auto pos = node_pos(e.node, e.comp);
          if (!pos) return std::unexpected(pos.error());
          if (welv_model::option_locks_dof(work.option, e.comp)) {
            return std::unexpected(inactive_dof("reaction", e.node, e.comp, work.option));
          }
          if (!restrained(work, e.node, e.comp)) {
            return std::unexpected(unsupported(fmt::format(
                "influence_line reaction at node={} comp={}: no support blocks or springs that "
                "DOF, so its reaction is 0",
                e.node, e.comp)));
          }
          ReactionAt r{*pos * dpn + e.comp, {}};
          // A bar with both ends on the node is listed once and adds both ends.
          for (const welv_assembly::BarKinematics& b : p.structure.bars) {
            if (b.n1_pos == *pos || b.n2_pos == *pos) r.bars.push_back(b.bar_pos);
          }
          return r;
        } else if constexpr (std::is_same_v<E, IlEffect::Displacement>) {
          const auto pos = node_pos(e.node, e.comp);
          if (!pos) return std::unexpected(pos.error());
          if (welv_model::option_locks_dof(work.option, e.comp)) {
            return std::unexpected(inactive_dof("displacement", e.node, e.comp, work.option));
          }
          return DisplacementAt{*pos, e.comp};
        } else {
          const auto pos = welv_model::lookup(p.model.index.bars, e.bar);
          if (!pos || *pos >= work.bars.size()) {
            return std::unexpected(unsupported(
                fmt::format("influence_line effect bar={} is not a bar of the model", e.bar)));
          }
          if (e.comp >= 6) {
            return std::unexpected(unsupported(fmt::format(
                "influence_line effect comp={} must be a force component in 0..5",
                static_cast<unsigned>(e.comp))));
          }
          if (auto why = inactive_bar_component(p.structure.bars[*pos], e.bar, work.option, e.xi,
                                                e.comp)) {
            return std::unexpected(unsupported(fmt::format(
                "influence_line effect bar={} comp={} ({}): {}", e.bar,
                static_cast<unsigned>(e.comp), kBarForceNames[e.comp], *why)));
          }
          return BarForceAt{*pos, e.xi, e.comp};
        }
      },
      effect.kind);
}

// What a sweep keeps of one assembled unit case until its ordinate is read.
struct UnitLoads {
  std::vector<Prescribed> prescribed;
  double full_at_dof = 0.0;         // the nodal load at the reaction DOF
  std::optional<welv_elements::BeamLoads> bar_loads;  // what the studied bar's span carries
};

// The actions of a unit case: its right-hand side into `rhs` (given as zeros), and what reading
// its ordinate needs.
std::expected<UnitLoads, welv_assembly::AssemblyError> assemble_unit(
    const StaticPipeline& p, const welv_model::LoadCase& unit_case, const Resolved& effect,
    std::span<double> rhs) {
  const welv_assembly::Structure& s = p.structure;
  auto a = welv_assembly::assemble_actions(unit_case, p.model.index, s.bars, s.dofs);
  if (!a) return std::unexpected(std::move(a.error()));
  // Unit cases carry no support displacement; the fold is the pipeline's, applied all the same.
  write_case_rhs(p, *a, rhs);
  UnitLoads out{std::move(a->prescribed), 0.0, std::nullopt};
  if (const auto* r = std::get_if<ReactionAt>(&effect)) {
    out.full_at_dof = welv_assembly::nodal_load_at(a->full, r->dof);
  }
  if (const auto* b = std::get_if<BarForceAt>(&effect)) {
    if (const auto* loads = welv_assembly::loads_of(a->bar_loads, b->bar_pos)) {
      out.bar_loads = *loads;
    }
  }
  return out;
}

// The end values of the bar at `bar_pos` under the free solution `u`.
welv_elements::BeamEndValues bar_end_values(const StaticPipeline& p, std::size_t bar_pos,
                                            std::span<const double> u,
                                            std::span<const Prescribed> prescribed) {
  const welv_assembly::Structure& s = p.structure;
  const welv_assembly::BarKinematics& b = s.bars[bar_pos];
  const auto u1 = node_displacements(s.dofs, s.rotations, u, prescribed, b.n1_pos);
  const auto u2 = node_displacements(s.dofs, s.rotations, u, prescribed, b.n2_pos);
  Vec12 u12;
  for (int c = 0; c < 6; ++c) {
    u12[c] = u1[static_cast<std::size_t>(c)];
    u12[6 + c] = u2[static_cast<std::size_t>(c)];
  }
  return welv_elements::beam_end_values(b.beam, u12);
}

// One ordinate, by the rules of static recovery.
double ordinate(const StaticPipeline& p, const welv_model::Model& work, const Resolved& effect,
                std::span<const double> u, const UnitLoads& loads) {
  constexpr std::size_t dpn = welv_assembly::kDofsPerNode;
  const welv_assembly::Structure& s = p.structure;
  return std::visit(
      [&](const auto& e) -> double {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, DisplacementAt>) {
          return node_displacements(s.dofs, s.rotations, u, loads.prescribed, e.node_pos)[e.comp];
        } else if constexpr (std::is_same_v<E, ReactionAt>) {
          // Static recovery sums every bar's global end forces at the nodes in bar order, then
          // takes away the nodal loads: the same sums, restricted to the one DOF.
          double r = 0.0;
          for (const std::size_t bar_pos : e.bars) {
            const welv_assembly::BarKinematics& b = s.bars[bar_pos];
            const welv_elements::BeamEndValues v = bar_end_values(p, bar_pos, u, loads.prescribed);
            for (std::size_t c = 0; c < 6; ++c) {
              if (b.n1_pos * dpn + c == e.dof) r += v.global_forces[static_cast<int>(c)];
            }
            for (std::size_t c = 0; c < 6; ++c) {
              if (b.n2_pos * dpn + c == e.dof) r += v.global_forces[static_cast<int>(6 + c)];
            }
          }
          return r - loads.full_at_dof;
        } else {
          // The record static recovery builds.
          const welv_elements::BeamEndValues v = bar_end_values(p, e.bar_pos, u, loads.prescribed);
          BarForces bf;
          fill_bar_record(bf, work.bars[e.bar_pos].id, s.bars[e.bar_pos].beam, v,
                          loads.bar_loads ? &*loads.bar_loads : nullptr);
          return bf.force_at(e.comp, e.xi);
        }
      },
      effect);
}

AnalysisError non_finite(std::int64_t case_id) {
  return AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
      welv_solver::SolveError::Kind::NonFinite, fmt::format("load case {}", case_id)}}};
}

welv_model::LoadCase unit_case(std::int64_t node, std::uint64_t load_comp, std::int64_t id) {
  std::array<double, 6> f{};
  f[load_comp] = 1.0;
  return {{welv_model::NodalForce{node, f[0], f[1], f[2], f[3], f[4], f[5]}}, std::nullopt, id};
}

// The storage a chunk of unit cases is solved in, kept from chunk to chunk: a thread works in
// one at a time, so there are never more of them than chunks solved at once.
struct ChunkStorage {
  Eigen::MatrixXd block;  // n_free x the chunk width: right-hand sides, then solutions
  welv_solver::SolveScratch scratch;
};

class ChunkStorages {
 public:
  std::unique_ptr<ChunkStorage> take() {
    std::lock_guard guard(lock_);
    if (free_.empty()) return std::make_unique<ChunkStorage>();
    std::unique_ptr<ChunkStorage> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give_back(std::unique_ptr<ChunkStorage> s) {
    std::lock_guard guard(lock_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<ChunkStorage>> free_;
};

// How one chunk came out; its ordinates are written into their places as they are read.
struct ChunkOutcome {
  std::optional<welv_assembly::AssemblyError> assembly;  // the chunk's first failing case's
  std::optional<AnalysisError> gate;                     // the chunk's first failing case's
  std::optional<std::size_t> non_finite;  // the first case whose ordinate is not finite
};

}  // namespace

std::expected<std::vector<double>, AnalysisError> solve_effect_sweep(
    const StaticPipeline& p, const welv_model::Model& work, const IlEffect& effect,
    std::size_t chunk_columns) {
  const std::span<const welv_model::LoadCase> cases = work.load_cases;
  const auto resolved_or = resolve(p, work, effect);
  if (!resolved_or) return std::unexpected(resolved_or.error());
  const Resolved& resolved = *resolved_or;
  const std::size_t n = cases.size();
  const std::size_t chunk = chunk_columns > 0 ? chunk_columns : kSolveBlockColumns;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  const auto n_free = static_cast<Eigen::Index>(p.structure.dofs.n_free);

  // Chunks side by side, each in one task from its assembly to its ordinates: a thread holds one
  // chunk's storage at a time, whatever the number of cases. A chunk after one that has failed
  // is still assembled (an assembly failure comes first) but not solved.
  std::vector<double> values(n, 0.0);
  std::vector<ChunkOutcome> outcomes(chunks);
  std::atomic<std::size_t> first_failed{chunks};
  ChunkStorages storages;
  auto sweep_chunk = [&](std::size_t c) {
    const std::size_t first = c * chunk;
    const std::size_t count = std::min(chunk, n - first);
    const auto chunk_cases = cases.subspan(first, count);
    ChunkOutcome& out = outcomes[c];
    std::unique_ptr<ChunkStorage> storage = storages.take();
    if (storage->block.rows() != n_free ||
        storage->block.cols() < static_cast<Eigen::Index>(count)) {
      storage->block.resize(n_free, static_cast<Eigen::Index>(chunk));
    }
    auto block = storage->block.leftCols(static_cast<Eigen::Index>(count));
    std::vector<UnitLoads> loads;
    loads.reserve(count);
    auto failed = [&] {
      std::size_t seen = first_failed.load();
      while (c < seen && !first_failed.compare_exchange_weak(seen, c)) {
      }
    };
    for (std::size_t j = 0; j < count && !out.assembly; ++j) {
      auto column = block.col(static_cast<Eigen::Index>(j));
      column.setZero();
      auto a = assemble_unit(p, chunk_cases[j], resolved,
                             std::span<double>(column.data(), static_cast<std::size_t>(n_free)));
      if (!a) {
        out.assembly = std::move(a.error());
        failed();
      } else {
        loads.push_back(std::move(*a));
      }
    }
    if (!out.assembly && first_failed.load() > c) {
      const std::vector<std::int64_t> ids = case_ids(chunk_cases);
      if (auto gated = solve_gated_block(p, ids, block, storage->scratch); !gated) {
        out.gate = std::move(gated.error());
        failed();
      } else {
        for (std::size_t j = 0; j < count; ++j) {
          const std::span<const double> u(block.col(static_cast<Eigen::Index>(j)).data(),
                                          static_cast<std::size_t>(n_free));
          const double v = ordinate(p, work, resolved, u, loads[j]);
          values[first + j] = v;
          if (!std::isfinite(v)) {
            out.non_finite = first + j;
            break;
          }
        }
      }
    }
    storages.give_back(std::move(storage));
  };
  auto ranges = [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) sweep_chunk(c);
  };
  welv_common::parallel_for_ranges_stoppable(chunks, ranges, 1);
  if (welv_common::interrupt_requested()) {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  }

  // Errors in the order of a sweep in one block: assembly, gate, non-finite, each the first in
  // case order.
  for (ChunkOutcome& o : outcomes) {
    if (o.assembly) {
      return std::unexpected(AnalysisError{AnalysisError::Assembly{std::move(*o.assembly)}});
    }
  }
  for (ChunkOutcome& o : outcomes) {
    if (o.gate) return std::unexpected(std::move(*o.gate));
  }
  for (const ChunkOutcome& o : outcomes) {
    if (o.non_finite) return std::unexpected(non_finite(cases[*o.non_finite].id));
  }
  return values;
}

std::expected<std::vector<double>, AnalysisError> unit_load_ordinates(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp,
    std::size_t chunk_columns, const welv_solver::CscMatrix* saved) {
  welv_model::Model work = model.clone_without_cases();
  work.load_cases.reserve(load_nodes.size());
  for (std::size_t k = 0; k < load_nodes.size(); ++k) {
    const auto id = static_cast<std::int64_t>(k + 1);
    work.load_cases.push_back(unit_case(load_nodes[k], load_comp, id));
  }
  auto validated = validate_model(work);
  if (!validated) return std::unexpected(std::move(validated.error()));
  auto pipeline = saved ? pipeline_on_operator(std::move(*validated), *saved)
                        : StaticPipeline::build_prevalidated(std::move(*validated));
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  return solve_effect_sweep(*pipeline, work, effect, chunk_columns);
}

}  // namespace welv_analysis
