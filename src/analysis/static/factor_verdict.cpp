#include "analysis/static/factor_verdict.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/base/mechanism.hpp"
#include "analysis/static/kinematic_check.hpp"
#include "analysis/static/negative_stiffness.hpp"
#include "assembly/element_residual.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/model.hpp"
#include "solver/cholesky.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

namespace {

using welv_common::Num;
using welv_solver::SolveError;

// At least this many times stiffer or softer than the structure's typical bar, a part is the
// cause of a spread that doubles do not resolve; below, the spread is the mesh's (many short
// bars).
constexpr double kPartSpread = 1e6;

// Whether the elastic supports of `structure` store at least half of the energy of `x` (a
// displacement of its free DOFs, in their numbering), which then holds the structure along x by
// those springs alone.
bool held_by_springs(const welv_assembly::Structure& structure, const welv_solver::CscMatrix& k,
                     std::span<const double> x) {
  if (structure.springs.empty()) return false;
  std::vector<double> y;
  welv_solver::sparse_matvec(k, x, y);
  double total = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) total += x[i] * y[i];
  double springs = 0.0;
  const auto& eq = structure.dofs.eq;
  for (const welv_assembly::SpringTerm& t : structure.springs) {
    if (t.row >= eq.size() || t.col >= eq.size() || !eq[t.row] || !eq[t.col]) continue;
    springs += t.k * x[*eq[t.row]] * x[*eq[t.col]];
  }
  return springs >= 0.5 * total;
}

// Whether a free DOF's diagonal stiffness is the rounding of the bars that meet at its node: at
// most kRoundingOfTrace of the trace of their diagonal terms of its kind there (translations or
// rotations, held DOFs included), which no turn of the node's frame changes.
bool dof_held_by_rounding(const welv_assembly::Structure& structure,
                          const welv_solver::CscMatrix& k) {
  std::vector<std::array<double, 2>> trace(structure.dofs.n_nodes, {0.0, 0.0});
  for (const welv_assembly::BarKinematics& b : structure.bars) {
    for (int i = 0; i < 12; ++i) {
      const std::size_t node = i < 6 ? b.n1_pos : b.n2_pos;
      trace[node][i % 6 < 3 ? 0 : 1] += std::abs(b.k_global(i, i));
    }
  }
  const std::vector<double> diagonal = welv_solver::csc_diagonal(k);
  const auto& eq = structure.dofs.eq;
  for (std::size_t full = 0; full < eq.size(); ++full) {
    if (!eq[full] || *eq[full] >= diagonal.size()) continue;
    const double bars = trace[full / welv_assembly::kDofsPerNode]
                             [full % welv_assembly::kDofsPerNode < 3 ? 0 : 1];
    if (bars > 0.0 && std::abs(diagonal[*eq[full]]) <= kRoundingOfTrace * bars) return true;
  }
  return false;
}

AnalysisError named(SolveError e, const welv_model::Model& model,
                    const welv_assembly::Structure& structure) {
  AnalysisError out{AnalysisError::Solve{std::move(e)}};
  name_failing_dof(out, model, structure.dofs);
  return out;
}

// The refusal of a structure that does not stay stable against a spring or bed of negative
// stiffness (negative_part), which it names first: none when it has none.
std::optional<AnalysisError> negative_refusal(const welv_model::Model& model,
                                              const welv_assembly::Structure& structure) {
  const std::optional<NegativePart> negative = negative_part(model, structure);
  if (!negative) return std::nullopt;
  const std::string others =
      negative->others == 0 ? std::string()
                            : fmt::format(" (and {} other negative spring{} or bed{})",
                                          negative->others, negative->others == 1 ? "" : "s",
                                          negative->others == 1 ? "" : "s");
  return named(
      SolveError{SolveError::Kind::Mechanism,
                 fmt::format("{}{} is not positive, and the structure does not stay stable "
                             "against it; a negative stiffness is answered only while the "
                             "structure holds against it: give it a smaller size or a positive "
                             "stiffness",
                             negative->part, others)},
      model, structure);
}

AnalysisError mechanism_refusal(const welv_model::Model& model,
                                const welv_assembly::Structure& structure,
                                std::uint64_t equation) {
  // A mechanism that negative springs or beds would hold were they positive is held by nothing
  // positive: they are what to change.
  if (negative_parts_hold(model, structure)) {
    if (auto negative = negative_refusal(model, structure)) return std::move(*negative);
  }
  const std::string dof = dof_of_equation(model, structure.dofs, equation);
  SolveError e{SolveError::Kind::Mechanism,
               fmt::format("{} moves without straining any bar, support or spring: a mechanism; "
                           "hold {} with a support or connect it to the structure",
                           dof, dof)};
  e.equation = equation;
  return named(std::move(e), model, structure);
}

AnalysisError spread(std::string detail, const welv_model::Model& model,
                     const welv_assembly::Structure& structure) {
  return named(SolveError{SolveError::Kind::Unresolvable,
                          fmt::format("no mechanism: {}", std::move(detail))},
               model, structure);
}

}  // namespace

AnalysisError spread_refusal(const welv_model::Model& model,
                             const welv_assembly::Structure& structure) {
  if (auto negative = negative_refusal(model, structure)) return std::move(*negative);
  if (const std::optional<HugeOffset> offset = huge_offset(model, structure)) {
    return spread(fmt::format("the rigid end offset {} of bar {} is {:.1e} times the "
                              "structure's extent, beyond what doubles resolve beside it; give "
                              "the offset its real length",
                              offset->end, offset->bar, Num{offset->ratio}),
                  model, structure);
  }
  if (const std::optional<OutOfLine> part = out_of_line(model, structure);
      part && !(part->ratio < kPartSpread && part->ratio > 1.0 / kPartSpread)) {
    const bool stiff = !(part->ratio < 1.0);
    const std::string against =
        fmt::format("{:.1e} times {} the structure's typical bar (bar {})",
                    Num{stiff ? part->ratio : 1.0 / part->ratio},
                    stiff ? "as stiff as" : "softer than", part->typical);
    using Kind = OutOfLine::Kind;
    const char* advice = part->kind == Kind::Bed ? "give the bed a realistic modulus"
                         : !stiff                ? "give it a realistic stiffness"
                         : part->kind == Kind::Bar
                             ? "give a rigid end offset instead of a very stiff bar, or the bar a "
                               "stiffness nearer to the others'"
                             : "give it a realistic stiffness, or hold its DOF with a support";
    return spread(fmt::format("{} is {}; {}", part->part, against, advice), model, structure);
  }
  const MeshFineness mesh = mesh_fineness(model, structure);
  return spread(fmt::format("{} bars, the shortest (bar {}) {:.1e} of the structure's extent, "
                            "bend too finely for doubles; mesh slender members with fewer, "
                            "longer elements",
                            mesh.bars, mesh.shortest_bar, Num{mesh.shortest_share}),
                model, structure);
}

namespace {

// The verdict of the structure's kinematics, whatever its stiffness values: a mechanism (refused,
// its DOF named). None where the kinematics hold (a spring holds whatever it holds, however
// soft: along a motion no bar resists it is all the structure offers, and whether a solve keeps
// its digits there is the probe's to tell), and where an offset far beyond the structure's
// extent leaves its geometry beyond what doubles carry (a spread).
std::optional<AnalysisError> kinematic_refusal(const welv_model::Model& model,
                                               const welv_assembly::Structure& structure) {
  if (huge_offset(model, structure)) return std::nullopt;
  if (const std::optional<std::uint64_t> equation = mechanism_equation(model, structure)) {
    return mechanism_refusal(model, structure, *equation);
  }
  return std::nullopt;
}

// Whether the stiffness may hide a mechanism from the probe, so that the kinematics must decide
// even where the probe met a stiffness: a free DOF whose diagonal is the rounding of the bars
// that meet at its node (a pendulum's head held along the bar in a turned support frame, its
// free direction across the bar holding only what the turn rounds off: the probe, measuring the
// stiffness met against the diagonal it moves, sees a whole stiffness there). Elsewhere a
// mechanism's stiffness is the rounding of the parts it moves, a few eps of the diagonal
// stiffness it moves however stiff they are (released directions are exact zeros,
// elements/stiffness.hpp), which the probe's share measures; a spring, however soft, is a
// stiffness the probe meets as it is.
bool kinematics_in_doubt(const welv_assembly::Structure& structure,
                         const welv_solver::CscMatrix& k) {
  return dof_held_by_rounding(structure, k);
}

}  // namespace

AnalysisError unsettled_refusal(const welv_model::Model& model,
                                const welv_assembly::Structure& structure) {
  if (std::optional<AnalysisError> refused = kinematic_refusal(model, structure)) {
    return std::move(*refused);
  }
  return spread_refusal(model, structure);
}

std::expected<welv_solver::SparseFactor, AnalysisError> factor_unprobed(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis) {
  const welv_solver::SparseCholesky cholesky;
  auto factor = [&]() -> std::expected<welv_solver::SparseFactor, welv_solver::SolveError> {
    if (own_analysis) return cholesky.factor(k);
    auto analysis = welv_assembly::linear_analysis(structure, k);
    if (!analysis) return std::unexpected(std::move(analysis.error()));
    return cholesky.factor_with_symbolic(*analysis, k);
  }();
  if (factor) return std::move(*factor);
  // A pivot refused on the structure's own stiffness: a mechanism, or a spread that rounding
  // left without a positive pivot. The kinematics of the direction it barely resists tell them.
  if (!own_analysis && factor.error().kind == SolveError::Kind::NotPositiveDefinite) {
    return std::unexpected(unsettled_refusal(model, structure));
  }
  return std::unexpected(named(std::move(factor.error()), model, structure));
}

std::expected<ProbedFactor, AnalysisError> probe_accuracy(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& k, bool kinematics) {
  // On the structure's own stiffness the probe refines against the bar-by-bar residual, so that
  // its share is the structure's in every system of units.
  welv_analysis::ProbeResidual residual;
  if (kinematics) {
    residual = [&](std::span<const double> u, std::span<const double> f, std::span<double> r) {
      welv_assembly::element_residual(structure, model, u, f, r);
    };
  }
  FactorProbe probe = probe_factor(factor, k, residual);
  const ProbedFactor out{probe.accuracy, probe.share};
  if (!(probe.share < kMechanismStiffnessShare)) {
    // The probe met a stiffness; where that stiffness may be rounding, the kinematics decide.
    if (kinematics && kinematics_in_doubt(structure, k)) {
      if (std::optional<AnalysisError> refused = kinematic_refusal(model, structure)) {
        return std::unexpected(std::move(*refused));
      }
    }
    return out;
  }
  if (!kinematics) {
    const bool springs =
        !probe.displacement.empty() && held_by_springs(structure, k, probe.displacement);
    if (auto ok = refusal_of(probe, springs); !ok) {
      return std::unexpected(named(std::move(ok.error()), model, structure));
    }
    return out;
  }
  // The kinematics first: a mechanism is refused as one, whatever its share.
  if (std::optional<AnalysisError> refused = kinematic_refusal(model, structure)) {
    return std::unexpected(std::move(*refused));
  }
  // A structure, its share refined against its own residual: one whose share bounds the error
  // of a plain solve at kNoDigitBound or more keeps no digit of it, and is refused, whatever a
  // refinement would do, so that the verdict rests on the share, the same in every system of
  // units, rather than on the rounding one system realises (the factorisation refuses a pivot
  // only below it).
  refine_probe(factor, k, residual, probe);
  if (!(plain_solve_error_bound(probe.share) < kNoDigitBound) ||
      !(probe.contraction < kNoConvergence)) {
    return std::unexpected(spread_refusal(model, structure));
  }
  return ProbedFactor{probe.accuracy, probe.share};
}

void record_probe(welv_solver::SparseFactor& factor, const ProbedFactor& probed) {
  factor.probed_accuracy = probed.accuracy;
  factor.probed_share = probed.share;
}

std::expected<void, AnalysisError> probe_mechanism(const welv_model::Model& model,
                                                   const welv_assembly::Structure& structure,
                                                   welv_solver::SparseFactor& factor,
                                                   const welv_solver::CscMatrix& k) {
  auto probed = probe_accuracy(model, structure, factor, k, false);
  if (!probed) return std::unexpected(std::move(probed.error()));
  record_probe(factor, *probed);
  return {};
}

std::expected<welv_solver::SparseFactor, AnalysisError> factor_free_stiffness(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis) {
  auto factor = factor_unprobed(model, structure, k, own_analysis);
  if (!factor) return factor;
  // A stop request seen while the factorisation ran: the probe is not started.
  if (welv_common::interrupt_requested()) {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  }
  // A mechanism that rounding lets factor is refused here, whatever the loads solved later.
  auto probed = probe_accuracy(model, structure, *factor, k, !own_analysis);
  if (!probed) return std::unexpected(std::move(probed.error()));
  record_probe(*factor, *probed);
  return factor;
}

}  // namespace welv_analysis
