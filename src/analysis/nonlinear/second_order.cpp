#include "analysis/nonlinear/second_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/released_recovery.hpp"
#include "analysis/static/force_rounding.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/bar_sum.hpp"
#include "assembly/element_residual.hpp"
#include "assembly/geometric.hpp"
#include "assembly/pattern.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/tolerance.hpp"
#include "common/parallel.hpp"
#include "elements/frame.hpp"
#include "elements/geometric.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/support.hpp"

namespace welv_analysis::nonlinear {

namespace {

using welv_assembly::kDofsPerNode;
using welv_common::Num;
using welv_common::kTiny;
using welv_common::nan_max;
using E = SecondOrderError;

std::unexpected<SecondOrderError> fail(E::Kind kind) {
  return std::unexpected(SecondOrderError{std::move(kind)});
}

std::unexpected<SecondOrderError> analysis_failure(AnalysisError e) {
  return fail(E::Analysis{std::move(e)});
}

std::unexpected<SecondOrderError> assembly_failure(welv_assembly::AssemblyError e) {
  return analysis_failure(AnalysisError{AnalysisError::Assembly{std::move(e)}});
}

std::unexpected<SecondOrderError> solve_failure(welv_solver::SolveError e) {
  return analysis_failure(AnalysisError{AnalysisError::Solve{std::move(e)}});
}

std::unexpected<SecondOrderError> non_finite(std::string detail) {
  return solve_failure(
      welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite, std::move(detail)});
}

// A stop request (Ctrl-C) seen between two steps: nothing of the call is kept.
std::unexpected<SecondOrderError> interrupted() {
  return analysis_failure(AnalysisError{AnalysisError::Interrupted{}});
}

std::unexpected<SecondOrderError> cable_reject(const char* driver, const char* lifted_by) {
  return analysis_failure(AnalysisError{AnalysisError::CableRegimeReject{driver, lifted_by}});
}

// The entries of column j of a compressed-column matrix: [first, last).
std::pair<std::uint64_t, std::uint64_t> column(const welv_solver::CscMatrix& m, std::uint64_t j) {
  const std::uint64_t first = m.col_ptr[j];
  return {first, m.col_count ? first + (*m.col_count)[j] : m.col_ptr[j + 1]};
}


// KG of a geometric field on the pipeline's structure, summed from its bar blocks
// (geometric_blocks): the matrix assemble_geometric makes of that field.
std::expected<welv_solver::CscMatrix, SecondOrderError> geometric(
    const StaticPipeline& p, std::span<const welv_elements::Mat12> blocks) {
  auto kg = welv_assembly::sum_bar_matrices(
      p.structure.bars, p.structure.dofs,
      [&](std::size_t i) -> const welv_elements::Mat12& { return blocks[i]; }, {});
  if (!kg) return assembly_failure(std::move(kg.error()));
  return std::move(*kg);
}

// The tangents of a run on the structure's element pattern: its slots, the matrix the values are
// written into, the factor on the structure's one analysis of the pattern, and the per-bar
// blocks of the tangent being written.
struct ElementTangent {
  const welv_assembly::ElementPattern* pattern = nullptr;
  welv_solver::CscMatrix k;
  PatternFactor factor;
  std::vector<welv_elements::Mat12> blocks;
};

std::expected<ElementTangent, SecondOrderError> element_tangent(const StaticPipeline& p) {
  auto pattern = welv_assembly::element_pattern(p.structure);
  if (!pattern) return assembly_failure(std::move(pattern.error()));
  auto analysis = welv_assembly::element_analysis(p.structure);
  if (!analysis) return solve_failure(std::move(analysis.error()));
  ElementTangent t;
  t.pattern = *pattern;
  t.k = t.pattern->map.pattern;
  t.factor.analysis = std::move(*analysis);
  // The pipeline's factorisation probed this structure for a mechanism (factored_pipeline).
  t.factor.probed = true;
  t.blocks.resize(p.structure.bars.size());
  return t;
}

// The geometric block of every bar under a geometric field, in bar order, computed in parallel.
std::vector<welv_elements::Mat12> geometric_blocks(
    const StaticPipeline& p, std::span<const welv_elements::GeometricForces> field) {
  const auto& bars = p.structure.bars;
  return welv_common::parallel_map(
      bars.size(),
      [&](std::size_t i) {
        return welv_assembly::bar_geometric(bars[i], field[bars[i].bar_pos],
                                            p.structure.rotations);
      },
      64);
}

// k := the tangent whose bar blocks are t.blocks, with the structure's springs, then factored.
std::expected<void, welv_solver::SolveError> factor_blocks(const StaticPipeline& p,
                                                           ElementTangent& t) {
  welv_assembly::write_element_values(
      *t.pattern, [&](std::size_t i) -> const welv_elements::Mat12& { return t.blocks[i]; },
      p.structure.springs, {}, t.k);
  auto done = factorise(t.factor, t.k);
  if (!done) name_failing_dof(done.error(), p.model.model, p.structure.dofs);
  return done;
}

// Options and refusals of the model's features, before anything is assembled.
std::expected<void, SecondOrderError> check_second_order_scope(const welv_model::Model& model,
                                                               std::size_t case_index) {
  if (!model.cable_elements.empty()) {
    return cable_reject("the second-order (P-Delta) machinery",
                        "a cable-aware geometric stiffness is not available");
  }
  for (const welv_model::Support& s : model.supports) {
    if (std::holds_alternative<welv_model::UnilateralSupport>(s.kind)) {
      return fail(E::Unsupported{"DECOL unilateral (compression-only) supports",
                                 "a dedicated active-set x geometric-stiffness driver (the "
                                 "solve_static_uplift interplay is not represented in K_T)"});
    }
  }
  if (case_index >= model.load_cases.size()) {
    return fail(E::CaseOutOfRange{case_index, model.load_cases.size(), "solved"});
  }
  for (const welv_model::Load& load : model.load_cases[case_index].loads) {
    if (std::holds_alternative<welv_model::SupportDisp>(load)) {
      return fail(E::Unsupported{"imposed support displacements in the solved case",
                                 "the geometric K_fp.u_p fold (the elastic fold exists; without "
                                 "the geometric one a settlement would be inconsistently split)"});
    }
  }
  return {};
}

std::expected<StaticPipeline, SecondOrderError> factored_pipeline(
    welv_model::ValidatedModel validated) {
  auto p = StaticPipeline::build_prevalidated(std::move(validated));
  if (!p) return analysis_failure(std::move(p.error()));
  return std::move(*p);
}

// Takes the geometric end forces KG_b u_b of every bar that carries a geometric force out of the
// linear recovery's reactions: the second-order internal forces are (K_e - KG) u.
void subtract_geometric_end_forces(const StaticPipeline& p,
                                   std::span<const welv_elements::GeometricForces> field,
                                   CaseResult& result) {
  const auto& bars = p.structure.bars;
  for (std::size_t i = 0; i < bars.size() && i < field.size(); ++i) {
    if (!welv_elements::carries_force(field[i])) continue;  // a NaN force is applied
    const welv_assembly::BarKinematics& b = bars[i];
    if (b.beam.released) continue;  // recover_released_bars
    const welv_elements::Mat12 kg = welv_elements::beam_geometric(b.beam, -field[i]);
    const welv_elements::Vec12 u12 = welv_assembly::bar_values(b, result.u_full);
    const welv_elements::Vec12 f = welv_elements::matvec12(kg, u12);
    welv_assembly::add_at_nodes(b, -f, result.reactions);
  }
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const SecondOrderError& error) {
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& e) {
            return fmt::format("bad second-order options: {}", e.reason);
          },
          [](const E::CaseOutOfRange& e) {
            return fmt::format("second-order: {} load case {} out of range (model has {})", e.role,
                               e.case_index, e.cases);
          },
          [](const E::Unsupported& e) {
            return fmt::format(
                "second-order: {} cannot be represented by the geometric assembly (hard reject); "
                "it would need {}",
                e.what, e.lifted_by);
          },
          [](const E::NoGeometricForce& e) {
            return fmt::format(
                "lambda-bisection: variable load case {} produces zero axial force in every bar "
                "\u2014 there is no geometric stiffness to scale (no uniform unit compression is "
                "substituted) \u2014 pass an explicit non-zero reference case",
                e.var_case);
          },
          [](const E::ConstantUnstable& e) {
            if (!e.cte_case) {
              return std::string(
                  "lambda-bisection: stiffness matrix not positive-definite at lambda = 0");
            }
            return fmt::format(
                "lambda-bisection: K \u2212 KG(constant case {}) is not positive-definite \u2014 "
                "the structure is already unstable under the constant state alone",
                *e.cte_case);
          },
          [](const E::NoFlip& e) {
            return fmt::format(
                "lambda-bisection: no inertia flip below lambda_max = {:.3e} \u2014 this load "
                "direction does not buckle (e.g. an all-tension variable state)",
                Num{e.lambda_max});
          },
          [](const E::Indefinite& e) {
            return fmt::format(
                "second-order: tangent K_e \u2212 KG(N) went indefinite at iteration {} ({} "
                "negative pivots) \u2014 the load exceeds the critical load of the current axial "
                "state; reduce the load or run a buckling analysis for the critical multiplier",
                e.iteration, e.negative_pivots);
          },
          [](const E::NotConverged& e) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            const double du = e.trace.empty() ? nan : e.trace.back().first;
            const double res = e.trace.empty() ? nan : e.trace.back().second;
            return fmt::format(
                "second-order P-Delta iteration: no convergence after {} iterations (last rel_du "
                "{:.3e} vs tol {:.3e}, last rel_res {:.3e} vs tol {:.3e}): the iteration "
                "converges linearly, the slower the nearer the load is to the critical load — "
                "raise max_iterations, or run a buckling analysis (buckling_loads) to see how "
                "close the load is",
                e.iterations, Num{du}, Num{e.tol_rel_du}, Num{res}, Num{e.tol_rel_res});
          },
          [](const E::Analysis& e) {
            return fmt::format("analysis layer failed: {}", to_string(e.error));
          },
      },
      error.kind);
}

std::expected<void, SecondOrderError> check_options(const SecondOrderOptions& o) {
  const auto bad = [](std::string reason) { return fail(E::BadOptions{std::move(reason)}); };
  // Written so that a NaN fails every test.
  if (o.max_iterations == 0) return bad("max_iterations must be >= 1");
  if (!(std::isfinite(o.tol_rel_du) && o.tol_rel_du > 0.0)) {
    return bad("tol_rel_du must be finite and > 0");
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_rel_du", o.tol_rel_du)) return bad(*fine);
  if (!(std::isfinite(o.tol_rel_res) && o.tol_rel_res > 0.0)) {
    return bad("tol_rel_res must be finite and > 0");
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_rel_res", o.tol_rel_res)) return bad(*fine);
  if (!(std::isfinite(o.lambda_tol_rel) && o.lambda_tol_rel > 0.0 && o.lambda_tol_rel < 1.0)) {
    return bad("lambda_tol_rel must be finite, > 0 and < 1");
  }
  if (auto fine = welv_common::too_fine_tolerance("lambda_tol_rel", o.lambda_tol_rel)) {
    return bad(*fine);
  }
  if (!(std::isfinite(o.lambda_max) && o.lambda_max > 0.0)) {
    return bad("lambda_max must be finite and > 0");
  }
  return {};
}

std::vector<welv_solver::Triplet> csc_triplets(const welv_solver::CscMatrix& m, double sign) {
  std::vector<welv_solver::Triplet> out;
  out.reserve(m.row_idx.size());
  for (std::uint64_t j = 0; j < m.ncols; ++j) {
    const auto [first, last] = column(m, j);
    for (std::uint64_t k = first; k < last; ++k) out.push_back({m.row_idx[k], j, m.values[k] * sign});
  }
  return out;
}

std::expected<void, SecondOrderError> write_kg_slots(const welv_solver::CscMatrix& tmpl,
                                                     const welv_solver::CscMatrix& kg,
                                                     std::span<welv_solver::Triplet> slots) {
  std::size_t slot = 0;
  for (std::uint64_t j = 0; j < tmpl.ncols; ++j) {
    const auto [t_first, t_last] = column(tmpl, j);
    auto [k, k_last] = j < kg.ncols ? column(kg, j) : std::pair<std::uint64_t, std::uint64_t>{0, 0};
    for (std::uint64_t t = t_first; t < t_last; ++t, ++slot) {
      if (k < k_last && kg.row_idx[k] == tmpl.row_idx[t]) {
        slots[slot].value = -kg.values[k++];
      } else {
        slots[slot].value = -0.0;
      }
    }
    if (k < k_last) {
      return assembly_failure(welv_assembly::AssemblyError{welv_assembly::AssemblyError::SparseBuild{
          "geometric pattern escaped the structural template (KG subset invariant violated)"}});
    }
  }
  return {};
}

FixedPointMeasure fixed_point_measure(const DofScale& scale, const welv_solver::CscMatrix& k_e,
                                      const welv_solver::CscMatrix& kg, std::span<const double> f,
                                      std::span<const double> u_prev,
                                      std::span<const double> u, std::span<const double> r) {
  const std::size_t n = u.size();
  std::vector<double> ke_u;
  std::vector<double> kg_u;
  sparse_matvec(k_e, u, ke_u);
  sparse_matvec(kg, u, kg_u);
  // The magnitude of each row's terms, |F| + |K_e| |u| + |KG| |u|: the residual that rounding u
  // itself to doubles leaves is a few roundings of it.
  std::vector<double> magnitude(n, 0.0);
  for (const welv_solver::CscMatrix* m : {&k_e, &kg}) {
    for (std::uint64_t j = 0; j < m->ncols && j < n; ++j) {
      const double uj = std::fabs(u[j]);
      const auto [first, last] = column(*m, j);
      for (std::uint64_t k = first; k < last; ++k) {
        magnitude[m->row_idx[k]] += std::fabs(m->values[k]) * uj;
      }
    }
  }
  const std::span<const double> w = scale.force;
  double change = 0.0;
  double size = 0.0;
  double residual = 0.0;
  double reference = 0.0;
  double rounding = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double fi = i < f.size() ? f[i] : 0.0;
    change = nan_max(change, std::fabs(u[i] - u_prev[i]) * scale.motion[i]);
    size = nan_max(size, std::fabs(u[i]) * scale.motion[i]);
    residual = nan_max(residual, std::fabs(r[i]) * w[i]);
    reference = nan_max(reference, nan_max(std::fabs(fi), nan_max(std::fabs(ke_u[i]),
                                                                  std::fabs(kg_u[i]))) *
                                       w[i]);
    rounding = nan_max(rounding, (std::fabs(fi) + magnitude[i]) * w[i]);
  }
  // Roundings of one product per term, summed over the terms of a row.
  constexpr double kFloorFactor = 16.0;
  reference = std::max(reference, kTiny);
  return {change / std::max(size, kTiny), residual / reference,
          kFloorFactor * std::numeric_limits<double>::epsilon() * rounding / reference};
}

void second_order_residual(const StaticPipeline& p,
                           std::span<const welv_elements::GeometricForces> field,
                           std::span<const double> f, std::span<const double> u,
                           std::vector<double>& r,
                           std::span<const welv_assembly::BarLoad> bar_loads) {
  r.assign(p.structure.dofs.n_free, 0.0);
  welv_assembly::element_residual(p.structure, p.model, u, f, r, field, bar_loads);
}

bool fixed_point_converged(const FixedPointMeasure& m, double previous_rel_du, double tol_du,
                           double tol_res) {
  if (m.rel_du <= kSettledCorrection) return true;
  if (!(m.rel_res <= std::max(tol_res, m.res_floor))) return false;
  return m.rel_du <= tol_du || m.rel_du >= previous_rel_du;
}

std::vector<welv_elements::Vec12> fixed_end_forces(
    std::span<const welv_assembly::BarKinematics> bars,
    std::span<const welv_assembly::BarLoad> bar_loads) {
  std::vector<welv_elements::Vec12> q(bars.size(), welv_elements::Vec12::Zero());
  for (const welv_assembly::BarLoad& l : bar_loads) {
    if (l.bar_pos < q.size()) q[l.bar_pos] = l.loads.fixed_end;
  }
  return q;
}

welv_assembly::GeometricField geometric_field(
    std::span<const welv_assembly::BarKinematics> bars,
    std::span<const welv_elements::Vec12> fixed_end, std::span<const double> u_full,
    std::span<const welv_elements::GeometricForces> carried) {
  welv_assembly::GeometricField field(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = bars[i];
    const welv_elements::Vec12 u12 = welv_assembly::bar_values(b, u_full);
    // The end forces recovery writes: the beam's at the displacements less the fixed-end ones.
    const welv_elements::BeamEndValues ends = welv_elements::beam_end_values(b.beam, u12);
    welv_elements::Vec12 f = ends.local_forces;
    if (i < fixed_end.size()) f -= fixed_end[i];
    // A link takes the whole force at its bar's end: the segment's geometric end forces too
    // (the tangent K - KG(-g) gives a bar the forces of its geometric stiffness under +g). They
    // have no axial part, so only the links' forces change.
    if (b.beam.exc && i < carried.size() && welv_elements::carries_force(carried[i])) {
      f += welv_elements::matvec12(welv_elements::segment_geometric(b.beam, carried[i]),
                                   ends.local_disp);
    }
    field[i] = welv_elements::geometric_forces(b.beam, f);
  }
  return field;
}

std::expected<void, SecondOrderError> check_second_order_arguments(
    const welv_model::Model& model, std::size_t case_index, const SecondOrderOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  return check_second_order_scope(model, case_index);
}

namespace {

std::expected<SecondOrderResults, SecondOrderError> second_order_now(
    welv_model::ValidatedModel validated, std::size_t case_index, const SecondOrderOptions& o) {
  const welv_model::Model& model = validated.model;
  // A stop request is looked at between the steps that take long on a large structure (each
  // factorisation, which runs to its end once started, and the solves and residuals between
  // them), so that Ctrl-C ends the call within one factorisation's time.
  if (welv_common::interrupt_requested()) return interrupted();
  auto pipeline = factored_pipeline(std::move(validated));
  if (welv_common::interrupt_requested()) return interrupted();
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  const StaticPipeline& p = *pipeline;
  const welv_model::LoadCase& load_case = model.load_cases[case_index];

  // The first-order solution u0 and its geometric field.
  auto solved_case = p.solve_case(load_case);
  if (welv_common::interrupt_requested()) return interrupted();
  if (!solved_case) return analysis_failure(std::move(solved_case.error()));
  SolvedCase& solved = *solved_case;
  const auto& bars = p.structure.bars;
  const std::size_t n = p.structure.dofs.n_free;
  const std::vector<welv_elements::Vec12> q = fixed_end_forces(bars, solved.loads.bar_loads);
  welv_assembly::GeometricField field = geometric_field(bars, q, solved.u_full);
  std::vector<double> u(solved.u_free.data(), solved.u_free.data() + n);
  std::vector<std::pair<double, double>> trace;

  // Without any geometric force KG is zero and u0 is the answer, as the linear solve gives it.
  if (welv_assembly::carries_force(field)) {
    // K_T = K_e - KG(N) of the previous iterate, bar by bar on the structure's element
    // pattern, factored on its one analysis.
    auto tangent = element_tangent(p);
    if (welv_common::interrupt_requested()) return interrupted();
    if (!tangent) return std::unexpected(std::move(tangent.error()));
    ElementTangent& t = *tangent;
    std::expected<welv_solver::CscMatrix, SecondOrderError> kg;  // KG of each new iterate
    PatternFactor& factor = t.factor;
    const std::span<const double> f(solved.loads.rhs.data(), std::min(solved.loads.rhs.size(), n));
    // The measures are weighted by the elastic stiffness's diagonal: the same in any units.
    const DofScale scale = dof_scale(p.k_free, p.structure.dofs);
    // The bar blocks of KG of the current field: the next tangent's and the residual's.
    std::vector<welv_elements::Mat12> kg_bars = geometric_blocks(p, field);
    // Each iterate corrects the previous one by the tangent's solve of its residual, computed
    // bar by bar: in exact arithmetic the same iterate as solving K_T u = F afresh, but the
    // rounding of the solve then touches only the correction, which shrinks, and the answer
    // keeps what the residual resolves (the refinement of the linear solves, on the tangent).
    std::vector<double> r;
    second_order_residual(p, field, f, u, r, solved.loads.bar_loads);
    std::vector<double> u_prev;
    for (std::uint64_t iteration = 1;; ++iteration) {
      // Before each factorisation of the tangent, and after it.
      if (welv_common::interrupt_requested()) return interrupted();
      for (std::size_t i = 0; i < bars.size(); ++i) t.blocks[i] = bars[i].k_global - kg_bars[i];
      auto factored = factor_blocks(p, t);
      if (welv_common::interrupt_requested()) return interrupted();
      if (!factored) return solve_failure(std::move(factored.error()));
      const std::uint64_t negative = factor.factor->inertia().negative +
                                     welv_assembly::released_negative_pivots(bars, field);
      if (negative > 0) return fail(E::Indefinite{iteration, negative});

      Eigen::Map<Eigen::MatrixXd> du(r.data(), static_cast<Eigen::Index>(n), 1);
      welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, du);
      u_prev = u;
      for (std::size_t i = 0; i < n; ++i) u[i] += r[i];
      if (!std::ranges::all_of(u, [](double v) { return std::isfinite(v); })) {
        return non_finite("second-order iterate");
      }

      // The field of the new iterate; its KG serves the residual and the next tangent.
      solved.u_full = scatter_full_displacements(p.structure, u, solved.loads.prescribed);
      field = geometric_field(bars, q, solved.u_full, field);
      kg_bars = geometric_blocks(p, field);
      kg = geometric(p, kg_bars);
      if (!kg) return std::unexpected(std::move(kg.error()));
      second_order_residual(p, field, f, u, r, solved.loads.bar_loads);
      const FixedPointMeasure m = fixed_point_measure(scale, p.k_free, *kg, f, u_prev, u, r);
      const double previous_rel_du =
          trace.empty() ? std::numeric_limits<double>::infinity() : trace.back().first;
      trace.emplace_back(m.rel_du, m.rel_res);
      if (fixed_point_converged(m, previous_rel_du, o.tol_rel_du, o.tol_rel_res)) break;
      if (trace.size() == o.max_iterations) {
        return fail(E::NotConverged{trace.size(), o.tol_rel_du, o.tol_rel_res, trace});
      }
    }
  }

  // Recovery at the converged displacements, then the reactions of (K_e - KG) u.
  if (welv_common::interrupt_requested()) return interrupted();
  solved.u_free = Eigen::Map<const Eigen::MatrixXd>(u.data(), static_cast<Eigen::Index>(n), 1);
  auto recovered = p.recover_case_result(solved, load_case.id);
  if (!recovered) return analysis_failure(std::move(recovered.error()));
  CaseResult& result = *recovered;
  subtract_geometric_end_forces(p, field, result);
  recover_released_bars(p, field, solved.loads.bar_loads, result);
  result.non_superposable = true;
  if (!std::ranges::all_of(result.reactions, [](double v) { return std::isfinite(v); })) {
    return non_finite("second-order corrected reactions");
  }
  std::vector<CaseResult> cases;
  cases.push_back(std::move(result));
  const std::uint64_t iterations = trace.size();
  return SecondOrderResults{result_set(p, std::move(cases)), std::move(trace), iterations};
}

}  // namespace

std::expected<SecondOrderResults, SecondOrderError> solve_second_order(
    const welv_model::ValidatedModel& model, std::size_t case_index,
    const SecondOrderOptions& o) {
  if (auto ok = check_second_order_arguments(model.model, case_index, o); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return second_order_now(model, case_index, o);
}

std::expected<void, SecondOrderError> check_bisection_arguments(const welv_model::Model& model,
                                                                const SecondOrderOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  if (!model.cable_elements.empty()) {
    return cable_reject("the FLAMBEMENT lambda-bisection (K, KG pencil)",
                        "a cable-aware geometric stiffness is not available");
  }
  return {};
}

namespace {

std::expected<double, SecondOrderError> bisection_now(welv_model::ValidatedModel validated,
                                                      std::optional<std::size_t> cte_case,
                                                      std::size_t var_case,
                                                      const SecondOrderOptions& o) {
  const welv_model::Model& model = validated.model;
  auto pipeline = factored_pipeline(std::move(validated));
  if (welv_common::interrupt_requested()) return interrupted();
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));
  const StaticPipeline& p = *pipeline;
  const auto& bars = p.structure.bars;
  const std::size_t n = p.structure.dofs.n_free;

  // Every load case is solved, as a static solve would: a failing case fails the analysis.
  const std::span<const welv_model::LoadCase> cases = model.load_cases;
  auto loads = assemble_case_loads(p, cases);
  if (!loads) return analysis_failure(std::move(loads.error()));
  const std::vector<std::int64_t> ids = case_ids(cases);
  auto block = solve_gated_ids(p, ids, loads->rhs);
  if (welv_common::interrupt_requested()) return interrupted();
  if (!block) return analysis_failure(std::move(block.error()));
  std::vector<std::vector<double>> u_full(cases.size());
  for (std::size_t j = 0; j < cases.size(); ++j) {
    u_full[j] = scatter_full_displacements(
        p.structure, std::span<const double>(block->col(static_cast<Eigen::Index>(j)).data(), n),
        loads->prescribed[j]);
    if (auto ok = check_result_range(p, cases[j], u_full[j], loads->full[j], loads->bar_loads[j]);
        !ok) {
      return analysis_failure(std::move(ok.error()));
    }
  }
  // The field of case j, its forces that are the rounding of the solve made exact zeros
  // (force_rounding.hpp): a case whose forces are all rounding has no geometric force.
  const auto field_of = [&](std::size_t j) {
    welv_assembly::GeometricField field =
        geometric_field(bars, fixed_end_forces(bars, loads->bar_loads[j]), u_full[j]);
    drop_rounding(field, force_rounding(p, loads->rhs[j], u_full[j], loads->bar_loads[j]));
    return field;
  };

  if (var_case >= cases.size()) return fail(E::CaseOutOfRange{var_case, cases.size(), "variable"});
  const welv_assembly::GeometricField n_var = field_of(var_case);
  if (!welv_assembly::carries_force(n_var)) return fail(E::NoGeometricForce{var_case});

  // The pencil bar by bar on the structure's element pattern: K_e - KG of the constant state
  // once, then -lambda KG of the variable state at every probe.
  std::vector<welv_elements::Mat12> base(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) base[i] = bars[i].k_global;
  if (cte_case) {
    if (*cte_case >= cases.size()) {
      return fail(E::CaseOutOfRange{*cte_case, cases.size(), "constant"});
    }
    const std::vector<welv_elements::Mat12> kg_cte = geometric_blocks(p, field_of(*cte_case));
    for (std::size_t i = 0; i < bars.size(); ++i) base[i] -= kg_cte[i];
  }
  const std::vector<welv_elements::Mat12> kg_var = geometric_blocks(p, n_var);
  auto tangent = element_tangent(p);
  if (!tangent) return std::unexpected(std::move(tangent.error()));
  ElementTangent& t = *tangent;
  PatternFactor& factor = t.factor;
  // A bar with released ends: its released rotations follow the whole pencil, condensed bar by
  // bar at each probe, and the negative pivots of its released block join the count.
  const welv_assembly::GeometricField n_cte =
      cte_case ? field_of(*cte_case) : welv_assembly::GeometricField(bars.size());
  std::vector<std::size_t> released;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (bars[i].beam.released) released.push_back(i);
  }

  // Whether K_e - KG(N_cte) - lambda KG(N_var) is not positive definite: a negative pivot, or a
  // pivot exactly zero, which stops the factorisation.
  const auto unstable_at = [&](double lambda) -> std::expected<bool, SecondOrderError> {
    if (welv_common::interrupt_requested()) return interrupted();
    for (std::size_t i = 0; i < bars.size(); ++i) t.blocks[i] = base[i] - lambda * kg_var[i];
    for (const std::size_t i : released) {
      const std::size_t pos = bars[i].bar_pos;
      welv_assembly::ReleasedBlock r = welv_assembly::released_block(
          bars[i], n_cte[pos] + lambda * n_var[pos], p.structure.rotations);
      if (r.singular || r.negative > 0) return true;
      t.blocks[i] = r.k;
    }
    if (auto ok = factor_blocks(p, t); !ok) {
      if (ok.error().kind == welv_solver::SolveError::Kind::Singular) return true;
      return solve_failure(std::move(ok.error()));
    }
    return factor.factor->inertia().negative > 0;
  };

  auto unstable = unstable_at(0.0);
  if (!unstable) return std::unexpected(std::move(unstable.error()));
  if (*unstable) {
    return fail(E::ConstantUnstable{cte_case ? std::optional<std::uint64_t>(*cte_case)
                                             : std::nullopt});
  }

  // Bracket [lo, hi] with lo stable and hi not: hi = 1, then doubled while stable. When the next
  // doubling would pass lambda_max, lambda_max itself is probed: a critical multiplier between
  // the last doubling and the cap is there to be found. Only a stable cap means no flip (every
  // multiplier below a stable one is stable: the stable set of the pencil is convex).
  double lo = 0.0;
  double hi = 1.0;
  unstable = unstable_at(hi);
  if (!unstable) return std::unexpected(std::move(unstable.error()));
  while (!*unstable) {
    lo = hi;
    if (2.0 * hi > o.lambda_max) {
      if (!(o.lambda_max > lo)) return fail(E::NoFlip{o.lambda_max});
      unstable = unstable_at(o.lambda_max);
      if (!unstable) return std::unexpected(std::move(unstable.error()));
      if (!*unstable) return fail(E::NoFlip{o.lambda_max});
      hi = o.lambda_max;
      break;
    }
    hi *= 2.0;
    unstable = unstable_at(hi);
    if (!unstable) return std::unexpected(std::move(unstable.error()));
  }

  // Bisection to a width of lambda_tol_rel relative to the upper bound, or until no double lies
  // strictly inside.
  while (hi - lo > o.lambda_tol_rel * hi) {
    const double mid = (lo + hi) * 0.5;
    if (mid <= lo || mid >= hi) break;
    unstable = unstable_at(mid);
    if (!unstable) return std::unexpected(std::move(unstable.error()));
    (*unstable ? hi : lo) = mid;
  }
  return (lo + hi) * 0.5;
}

}  // namespace

std::expected<double, SecondOrderError> buckling_lambda_bisection(
    const welv_model::ValidatedModel& model, std::optional<std::size_t> cte_case,
    std::size_t var_case, const SecondOrderOptions& o) {
  if (auto ok = check_bisection_arguments(model.model, o); !ok) {
    return std::unexpected(ok.error());
  }
  return bisection_now(model, cte_case, var_case, o);
}

}  // namespace welv_analysis::nonlinear
