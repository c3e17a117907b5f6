#include "analysis/influence_sweep.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "analysis/recovery.hpp"
#include "analysis/static_pipeline.hpp"
#include "assembly/loads.hpp"
#include "common/interrupt.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/support.hpp"

namespace welv_analysis {

namespace {

using welv_elements::Vec12;

// Chunks of unit cases solved side by side, at most: as many as the worker pool has threads, up
// to this. Each chunk in flight holds its columns twice (the block the right-hand sides are
// assembled into and solved over, and its solve's scratch), 8 n_free bytes a column each: with 8
// chunks of 32 columns, about 490 MB on a 120 000-equation deck, however many load nodes; one
// thread holds one chunk.
constexpr std::size_t kChunksInFlight = 8;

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

AnalysisError effect_refused(std::string what) {
  return AnalysisError{AnalysisError::Assembly{
      welv_assembly::AssemblyError{welv_assembly::AssemblyError::Unsupported{std::move(what)}}}};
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

// The effect in positions of the swept model, or its refusal: an effect the model does not have
// would give a line of zeros that reads like a result.
std::expected<Resolved, AnalysisError> resolve(const StaticPipeline& p,
                                               const welv_model::Model& work,
                                               const IlEffect& effect) {
  constexpr std::size_t dpn = welv_assembly::kDofsPerNode;
  auto node_pos = [&](std::int64_t id, std::uint64_t comp)
      -> std::expected<std::size_t, AnalysisError> {
    const auto pos = welv_model::lookup(p.model.index.nodes, id);
    if (!pos) {
      return std::unexpected(effect_refused(
          fmt::format("influence_line effect node={} is not a node of the model", id)));
    }
    if (comp >= dpn) {
      return std::unexpected(effect_refused(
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
          if (!restrained(work, e.node, e.comp)) {
            return std::unexpected(effect_refused(fmt::format(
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
          return DisplacementAt{*pos, e.comp};
        } else {
          const auto pos = welv_model::lookup(p.model.index.bars, e.bar);
          if (!pos || *pos >= work.bars.size()) {
            return std::unexpected(effect_refused(
                fmt::format("influence_line effect bar={} is not a bar of the model", e.bar)));
          }
          if (e.comp >= 6) {
            return std::unexpected(effect_refused(fmt::format(
                "influence_line effect comp={} must be a force component in 0..5",
                static_cast<unsigned>(e.comp))));
          }
          return BarForceAt{*pos, e.xi, e.comp};
        }
      },
      effect.kind);
}

// What a sweep keeps of one assembled unit case until its chunk is read.
struct UnitLoads {
  std::vector<double> rhs;
  std::vector<Prescribed> prescribed;
  double full_at_dof = 0.0;         // the nodal load at the reaction DOF
  std::optional<welv_elements::BeamLoads> bar_loads;  // what the studied bar's span carries
};

std::expected<UnitLoads, welv_assembly::AssemblyError> assemble_unit(
    const StaticPipeline& p, const welv_model::LoadCase& unit_case, const Resolved& effect) {
  const welv_assembly::Structure& s = p.structure;
  auto a = welv_assembly::assemble_loads(unit_case, p.model.index, s.bars, s.dofs, s.rotations,
                                         s.rotated_nodes);
  if (!a) return std::unexpected(std::move(a.error()));
  UnitLoads out{std::move(a->rhs), std::move(a->prescribed), 0.0, std::nullopt};
  if (const auto* r = std::get_if<ReactionAt>(&effect); r && r->dof < a->full.size()) {
    out.full_at_dof = a->full[r->dof];
  }
  if (const auto* b = std::get_if<BarForceAt>(&effect)) {
    if (const auto* loads = welv_assembly::loads_of(a->bar_loads, b->bar_pos)) {
      out.bar_loads = *loads;
    }
  }
  // Unit cases carry no support displacement; the fold is the pipeline's, applied all the same.
  if (!s.springs.empty() && !out.prescribed.empty()) {
    fold_spring_kfp_into(s.springs, s.dofs.eq, out.prescribed, out.rhs);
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

// Sets a column of n_free rows to a right-hand side of at most n_free entries, then zeros.
void fill_column(std::span<const double> rhs, Eigen::Ref<Eigen::VectorXd> column) {
  const std::size_t rows = static_cast<std::size_t>(column.size());
  const std::size_t n = std::min(rhs.size(), rows);
  std::copy_n(rhs.begin(), n, column.data());
  std::fill(column.data() + n, column.data() + rows, 0.0);
}

welv_model::LoadCase unit_case(std::int64_t node, std::uint64_t load_comp, std::int64_t id) {
  std::array<double, 6> f{};
  f[load_comp] = 1.0;
  return {{welv_model::NodalForce{node, f[0], f[1], f[2], f[3], f[4], f[5]}}, std::nullopt, id};
}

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
  // Chunks are taken a group at a time: assembled, solved side by side (each chunk one solve of
  // its own width, so a column's bits do not depend on the group), gated and read. A group holds
  // one chunk per thread, so a stop is seen within about one chunk's time.
  const std::size_t group =
      chunk * std::clamp<std::size_t>(welv_common::worker_count(), 1, kChunksInFlight);

  std::vector<double> values(n, 0.0);
  std::optional<AnalysisError> gate_failure;
  std::optional<std::size_t> first_non_finite;
  welv_solver::SolveScratches scratches;  // kept from group to group
  for (std::size_t first = 0; first < n; first += group) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    const std::size_t count = std::min(group, n - first);
    const auto group_cases = cases.subspan(first, count);
    // Each case's right-hand side goes into its column as soon as it is assembled.
    Eigen::MatrixXd block(static_cast<Eigen::Index>(p.structure.dofs.n_free),
                          static_cast<Eigen::Index>(count));
    auto assembled = welv_common::parallel_map(count, [&](std::size_t j) {
      auto a = assemble_unit(p, group_cases[j], resolved);
      if (a) {
        fill_column(a->rhs, block.col(static_cast<Eigen::Index>(j)));
        a->rhs = {};
      }
      return a;
    });
    std::vector<UnitLoads> loads;
    loads.reserve(count);
    for (auto& a : assembled) {
      if (!a) return std::unexpected(AnalysisError{AnalysisError::Assembly{std::move(a.error())}});
      loads.push_back(std::move(*a));
    }
    assembled.clear();
    // After a gate failure only a later assembly failure can still take precedence.
    if (gate_failure) continue;

    const std::vector<std::int64_t> ids = case_ids(group_cases);
    if (auto gated = solve_gated_over(p, ids, block, chunk, scratches); !gated) {
      gate_failure = std::move(gated.error());
      continue;
    }
    if (first_non_finite) continue;  // only gate failures are still to be looked for

    const auto rows = static_cast<std::size_t>(block.rows());
    for (std::size_t j = 0; j < count; ++j) {
      const std::span<const double> u(block.data() + rows * j, rows);
      const double v = ordinate(p, work, resolved, u, loads[j]);
      values[first + j] = v;
      if (!std::isfinite(v)) {
        first_non_finite = first + j;
        break;
      }
    }
  }
  if (gate_failure) return std::unexpected(std::move(*gate_failure));
  if (first_non_finite) return std::unexpected(non_finite(cases[*first_non_finite].id));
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
