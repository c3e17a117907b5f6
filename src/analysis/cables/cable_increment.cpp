#include "analysis/cables/cable_increment.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <Eigen/Core>

#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_rounding_floor.hpp"
#include "analysis/cables/cable_tangent_block.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "elements/catenary_element.hpp"
#include "model/loads.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::cables {

namespace {

using welv_analysis::nonlinear::all_entries_finite;
using welv_assembly::kDofsPerNode;
using welv_common::kTiny;

constexpr std::uint64_t kMaxIterations = 60;
constexpr std::uint64_t kMaxTrials = 40;
constexpr double kTolRel = 1e-10;

std::unexpected<AnalysisError> assembly_failure(welv_assembly::AssemblyError e) {
  return std::unexpected(AnalysisError{AnalysisError::Assembly{std::move(e)}});
}

std::unexpected<AnalysisError> solve_failure(welv_solver::SolveError e) {
  return std::unexpected(AnalysisError{AnalysisError::Solve{std::move(e)}});
}

std::unexpected<AnalysisError> not_finite(const char* detail) {
  return solve_failure(welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite, detail});
}

double max_or_nan(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return std::max(a, b);
}

std::vector<welv_model::Vec3> coordinates(const welv_model::Model& model) {
  std::vector<welv_model::Vec3> coords;
  coords.reserve(model.nodes.size());
  for (const welv_model::Node& node : model.nodes) coords.push_back(node.pos);
  return coords;
}

std::expected<CableElementForces, AnalysisError> eval_one(
    std::span<const welv_model::Vec3> coords, const CableSpec& spec, double l0,
    std::span<const double> u_full, const welv_cable::CatenaryOptions& options) {
  welv_elements::CatenaryElement element;
  element.node_i = spec.n1;
  element.node_j = spec.n2;
  element.cable_id = spec.cable;
  element.x_i = welv_elements::Vec3d(coords[spec.n1].x, coords[spec.n1].y, coords[spec.n1].z);
  element.x_j = welv_elements::Vec3d(coords[spec.n2].x, coords[spec.n2].y, coords[spec.n2].z);
  element.l0 = l0;
  element.ea = spec.ea;
  element.w = spec.w;
  element.options = options;
  welv_elements::Vec6 u;
  for (int k = 0; k < 6; ++k) u[k] = u_full[welv_elements::element_dof(element, k)];
  auto evaluated = welv_elements::eval(element, u);
  if (!evaluated) {
    return std::unexpected(AnalysisError{
        AnalysisError::CoupledCableElement{spec.cable, std::move(evaluated.error())}});
  }
  return std::move(evaluated->forces);
}

// The buffers of the residual, allocated once.
struct ResidualWork {
  std::vector<double> ku_base;  // K u_base, free DOFs
  std::vector<double> ku;       // K du, free DOFs
  std::vector<double> dc;       // c - b, full layout
  std::vector<double> magnitude;  // |u_base| + |du|, free DOFs
  std::vector<double> frame;      // the magnitude of the frame's forces at each equation
  std::vector<double> blur;       // the rounding of the cables' forces at each DOF, full layout
};

// The residual that rounding alone leaves at the incremented state: no residual test may ask
// for less. The increment's residual is a small difference of large forces: the frame carries
// its whole internal forces, K (u_base + du), good to one rounding of every product, and the
// cables pull at their whole tension, following from their anchors' positions (coordinates plus
// displacements, each good to one rounding of its magnitude) through their tangents.
double rounding_floor(const StaticPipeline& p, std::span<const double> u_base,
                      std::span<const double> du, std::span<const double> full,
                      std::span<const EvaluatedCable> cables,
                      std::span<const welv_model::Vec3> coords,
                      std::span<const double> force_scale, ResidualWork& w) {
  std::vector<double>& magnitude = w.magnitude;
  for (std::size_t j = 0; j < magnitude.size(); ++j) {
    magnitude[j] = std::fabs(u_base[j]) + std::fabs(du[j]);
  }
  return cable_rounding_floor(
      p, magnitude,
      [&](std::size_t node, std::size_t c) { return std::fabs(full[node * kDofsPerNode + c]); },
      cables, coords, force_scale, w.frame, w.blur);
}

// The residual, its tolerance and their reference, in the measure of base/dof_scale.hpp:
// each entry weighted by the inverse square root of its DOF's diagonal stiffness, the same in
// any units.
struct ResidualNorm {
  double res = 0.0;  // the largest entry
  double tol = 0.0;
  double ref = 0.0;
};

// r := F - K du - (c - b) on the free DOFs. The tolerance is relative to the largest of the
// increment's forces and of the forces the state carries whole: the cables' pulls c, good only
// to their element solves and their anchors' rounding, and the frame's internal forces
// K (u_base + du). An increment far smaller than the state (a stay shortened by a part in ten
// million, a tension order repeated near its target) asks no more of the state than a whole
// solve would. The rounding floor of the state bounds it from below.
ResidualNorm residual(const StaticPipeline& p, std::span<const double> f,
                      std::span<const double> u_base, std::span<const double> du,
                      std::span<const double> full, std::span<const EvaluatedCable> cables,
                      std::span<const welv_model::Vec3> coords, std::span<const double> b,
                      std::span<const double> force_scale, ResidualWork& w,
                      std::span<double> r) {
  const welv_assembly::DofMap& dofs = p.structure.dofs;
  std::vector<double>& ku = w.ku;
  std::vector<double>& dc = w.dc;
  sparse_matvec(p.k_free, du, ku);
  cable_resisting_full(cables, p.structure.rotations, dc);
  // max |c| w and max |c - b| w over the free DOFs, NaN as soon as a term is.
  double pulls = 0.0;
  double changes = 0.0;
  for (std::size_t d = 0; d < dc.size(); ++d) {
    const auto& e = dofs.eq[d];
    const double weight = e ? force_scale[*e] : 0.0;
    if (e) pulls = max_or_nan(pulls, std::fabs(dc[d]) * weight);
    dc[d] -= b[d];
    if (e) changes = max_or_nan(changes, std::fabs(dc[d]) * weight);
  }
  double frame = 0.0;  // max |K (u_base + du)| w
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = f[i] - ku[i];
    frame = max_or_nan(frame, std::fabs(w.ku_base[i] + ku[i]) * force_scale[i]);
  }
  for (std::size_t d = 0; d < dc.size(); ++d) {
    if (dc[d] != 0.0 && dofs.eq[d]) r[*dofs.eq[d]] -= dc[d];
  }
  const double ref = max_or_nan(
      max_or_nan(max_or_nan(scaled_max(f, force_scale), scaled_max(ku, force_scale)),
                 max_or_nan(changes, kTiny)),
      max_or_nan(pulls, frame));
  const double res = scaled_max(r, force_scale);
  double tol = kTolRel * ref;
  // Only a residual above the relative tolerance asks what rounding allows.
  if (res > tol) {
    tol = max_or_nan(tol, rounding_floor(p, u_base, du, full, cables, coords, force_scale, w));
  }
  return {res, tol, ref};
}

// Adds the seconds since it was made to a counter when it goes out of scope.
class Timer {
 public:
  explicit Timer(double* seconds)
      : seconds_(seconds), start_(std::chrono::steady_clock::now()) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() {
    if (seconds_ != nullptr) {
      *seconds_ +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
  }

 private:
  double* seconds_;
  std::chrono::steady_clock::time_point start_;
};

// `stalled`: the line search found no lowering step (else the iteration cap was reached). The
// residual and its tolerance are given relative to their reference: the same in any units.
std::unexpected<AnalysisError> no_convergence(std::uint64_t it, const ResidualNorm& norm,
                                              bool stalled) {
  return std::unexpected(AnalysisError{AnalysisError::CoupledIncrementNotConverged{
      it, norm.res / norm.ref, norm.tol / norm.ref, stalled}});
}

}  // namespace

welv_cable::CatenaryOptions increment_catenary_options() { return {}; }

std::expected<std::vector<EvaluatedCable>, AnalysisError> eval_cables(
    std::span<const welv_model::Vec3> coords, std::span<const CableSpec> specs,
    std::span<const double> u_full, const welv_cable::CatenaryOptions& options) {
  std::vector<EvaluatedCable> out;
  out.reserve(specs.size());
  for (const CableSpec& spec : specs) {
    auto forces = eval_one(coords, spec, spec.l0, u_full, options);
    if (!forces) return std::unexpected(std::move(forces.error()));
    out.push_back(EvaluatedCable{spec.n1, spec.n2, std::move(*forces)});
  }
  return out;
}

std::expected<void, AnalysisError> baseline_resisting(
    std::span<const welv_model::Vec3> coords, std::span<const CableSpec> specs,
    std::span<const double> base, const welv_cable::CatenaryOptions& options,
    std::span<const welv_assembly::NodeRotation> rotations, std::span<double> out) {
  std::vector<EvaluatedCable> active;
  for (const CableSpec& spec : specs) {
    if (!spec.active) continue;
    auto forces = eval_one(coords, spec, spec.ledger_l0, base, options);
    if (!forces) return std::unexpected(std::move(forces.error()));
    active.push_back(EvaluatedCable{spec.n1, spec.n2, std::move(*forces)});
  }
  cable_resisting_full(active, rotations, out);
  return {};
}

std::expected<CaseResult, AnalysisError> solve_cable_increment(
    const welv_model::Model& working, welv_model::LoadCase increment,
    std::span<const double> base, std::span<const CableSpec> specs,
    const welv_cable::CatenaryOptions& options, CoupledCache* cache,
    IncrementCost* cost) {
  IncrementCost spent;
  // Set-up: the working model and its increment case.
  auto checked = validate_model(working);
  if (!checked) return std::unexpected(std::move(checked.error()));
  welv_model::ValidatedModel validated = std::move(*checked);
  if (auto ok = working.validate_load_case(validated.index, increment); !ok) {
    return std::unexpected(AnalysisError{AnalysisError::Model{std::move(ok.error())}});
  }
  const std::vector<welv_model::Vec3> coords = coordinates(working);
  const std::size_t n_full = kDofsPerNode * working.nodes.size();
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) {
    const bool blocked =
        std::holds_alternative<welv_assembly::AssemblyError::NoFreeDofs>(structure.error().kind);
    if (!blocked || !increment.loads.empty()) return assembly_failure(std::move(structure.error()));
    // Nothing moves: the change of the cable pulls goes straight into the supports.
    std::vector<double> b(n_full, 0.0);
    if (auto ok = baseline_resisting(coords, specs, base, options, {}, b); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto cables = eval_cables(coords, specs, base, options);
    if (!cables) return std::unexpected(std::move(cables.error()));
    std::vector<double> c(n_full, 0.0);
    cable_resisting_full(*cables, {}, c);
    std::vector<double> dc = nonlinear::vector_difference(c, b);
    if (!all_entries_finite(dc, {})) return not_finite("cable-increment fully-blocked state");
    CaseResult out;
    out.u_full = welv_common::CowVector<double>(std::vector<double>(n_full, 0.0));
    out.reactions = std::move(dc);
    out.case_id = -1;
    out.non_superposable = true;
    return out;
  }
  auto k_free = welv_assembly::linear_stiffness(*structure);
  if (!k_free) return assembly_failure(std::move(k_free.error()));
  auto basis = recovery_basis(working, *structure);
  const StaticPipeline p{std::move(validated), std::move(*structure), std::move(*k_free), {},
                         std::move(basis)};
  const welv_assembly::Structure& s = p.structure;
  std::vector<welv_model::LoadCase> cases;
  cases.push_back(std::move(increment));
  auto assembled = assemble_case_loads(p, cases);
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  CaseLoads& loads = *assembled;
  const std::vector<double> f = loads.rhs[0];
  const std::vector<Prescribed>& prescribed = loads.prescribed[0];

  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  anchors.reserve(specs.size());
  for (const CableSpec& spec : specs) anchors.emplace_back(spec.n1, spec.n2);
  if (auto ok = check_stiffness_sources(working, s, anchors); !ok) {
    const auto& free = std::get<CableStaticError::FreeDofWithoutStiffness>(
        ok.error().kind);
    return std::unexpected(AnalysisError{AnalysisError::CablePhaseReject{
        CablePhaseRejectKind{
            CablePhaseRejectKind::FreeDofNoStiffness{free.node, free.component}}}});
  }
  // The coupled pattern: the kept one when its positions still hold, with its analysis.
  CoupledCache local;
  CoupledCache& kept = cache != nullptr ? *cache : local;
  std::vector<std::size_t> slot_of(specs.size());
  {
    std::unordered_map<std::int64_t, std::size_t> listed;
    for (std::size_t i = 0; i < kept.cables.size(); ++i) listed.emplace(kept.cables[i].id, i);
    for (std::size_t c = 0; c < specs.size(); ++c) {
      const CoupledCache::Cable cable{specs[c].cable, specs[c].n1, specs[c].n2};
      const auto it = listed.find(cable.id);
      if (it != listed.end() && kept.cables[it->second] == cable) {
        slot_of[c] = it->second;
      } else {
        slot_of[c] = kept.cables.size();
        kept.cables.push_back(cable);
      }
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> pattern_anchors;
  pattern_anchors.reserve(kept.cables.size());
  for (const CoupledCache::Cable& c : kept.cables) pattern_anchors.emplace_back(c.n1, c.n2);
  auto made = update_coupled_pattern(kept.pattern, p.k_free,
                                     p.structure.dofs, pattern_anchors);
  if (!made) return assembly_failure(std::move(made.error()));
  if (*made) kept.factor = PatternFactor{};
  const CoupledPattern& pattern = kept.pattern;
  // Whatever way out is taken, the cost of the work done is reported.
  struct Report {
    IncrementCost& spent;
    IncrementCost* cost;
    ~Report() {
      if (cost == nullptr) return;
      cost->iterations += spent.iterations;
      cost->analyses += spent.analyses;
      cost->eval_seconds += spent.eval_seconds;
      cost->tangent_seconds += spent.tangent_seconds;
      cost->analysis_seconds += spent.analysis_seconds;
      cost->factor_seconds += spent.factor_seconds;
      cost->solve_seconds += spent.solve_seconds;
    }
  } report{spent, cost};
  std::vector<double> b(n_full, 0.0);
  {
    Timer timer(&spent.eval_seconds);
    if (auto ok = baseline_resisting(coords, specs, base, options, s.rotations, b); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }

  const std::size_t n = s.dofs.n_free;
  std::vector<double> du(n, 0.0);
  std::vector<double> full(n_full, 0.0);
  const auto evaluate = [&](std::span<const double> du_free) {
    const std::vector<double> inc = scatter_full_displacements(s, du_free, prescribed);
    for (std::size_t d = 0; d < n_full; ++d) full[d] = base[d] + inc[d];
    Timer timer(&spent.eval_seconds);
    return eval_cables(coords, specs, full, options);
  };
  auto cables = evaluate(du);
  if (!cables) return std::unexpected(std::move(cables.error()));
  // The base state on the free equations, in the nodes' DOF frames, and the frame's internal
  // forces there: the scale of the residual's frame terms.
  std::vector<double> u_base(n, 0.0);
  welv_assembly::gather_equations(s, base, u_base);
  ResidualWork work{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                    std::vector<double>(n_full, 0.0), std::vector<double>(n, 0.0),
                    std::vector<double>(n, 0.0), std::vector<double>(n_full, 0.0)};
  sparse_matvec(p.k_free, u_base, work.ku_base);
  std::vector<double>& dc = work.dc;
  std::vector<double> r(n, 0.0);
  std::vector<double> r_trial(n, 0.0);
  std::vector<double> step(n, 0.0);
  std::vector<double> du_trial(n, 0.0);
  std::vector<double> z(n, 0.0);
  welv_solver::CscMatrix k = pattern.base;
  // The measure of every residual and correction of the increment: the diagonal of the coupled
  // tangent of the base state, its cables included.
  write_tangent(pattern, *cables, s.rotations, k, slot_of);
  const DofScale scale = dof_scale(k, s.dofs);
  ResidualNorm norm =
      residual(p, f, u_base, du, full, *cables, coords, b, scale.force, work, r);
  PatternFactor& factor = kept.factor;
  std::uint64_t& iterations = spent.iterations;
  // The answer the corrections move: the whole state, base and increment.
  std::vector<double> answer(n, 0.0);
  bool settled = false;
  while (!(norm.res <= norm.tol) && !settled) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    if (iterations == kMaxIterations) return no_convergence(iterations, norm, false);
    {
      Timer timer(&spent.tangent_seconds);
      write_tangent(pattern, *cables, s.rotations, k, slot_of);
    }
    if (!factor.analysis) {
      Timer timer(&spent.analysis_seconds);
      auto analysis = welv_solver::SparseLdlt{}.symbolic(k);
      if (!analysis) return solve_failure(std::move(analysis.error()));
      factor.analysis = std::move(*analysis);
      ++spent.analyses;
    }
    {
      Timer timer(&spent.factor_seconds);
      if (auto ok = factorise(factor, k); !ok) {
        AnalysisError e{AnalysisError::Solve{std::move(ok.error())}};
        name_failing_dof(e, working, s.dofs);
        return std::unexpected(std::move(e));
      }
    }
    step = r;
    {
      Timer timer(&spent.solve_seconds);
      Eigen::Map<Eigen::MatrixXd> rhs(step.data(), static_cast<Eigen::Index>(n), 1);
      welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, rhs);
    }
    // A mechanism of the staged structure factors with a pivot barely off zero: the gate of the
    // static solve refuses the correction that misses its residual.
    if (auto ok = gate_solution(working, s.dofs, k, *factor.factor, r, step,
                                "cable-coupled increment");
        !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    ++iterations;
    // Line search: the step is halved while a cable cannot be solved at the trial state or the
    // residual there neither has less energy on this tangent than the current one
    // (residual_energy) nor meets its own tolerance.
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) energy += step[i] * r[i];
    energy = std::fabs(energy);
    double t = 1.0;
    bool accepted = false;
    for (std::uint64_t trial = 0; trial < kMaxTrials && !accepted; ++trial, t *= 0.5) {
      for (std::size_t i = 0; i < n; ++i) du_trial[i] = du[i] + t * step[i];
      auto evaluated = evaluate(du_trial);
      if (!evaluated) continue;
      const ResidualNorm next = residual(p, f, u_base, du_trial, full, *evaluated, coords, b,
                                         scale.force, work, r_trial);
      if (next.res <= next.tol || residual_energy(*factor.factor, r_trial, z) < energy) {
        // A full step that changed the state by no more than its rounding has converged as far
        // as doubles allow: the next would repeat it. A shortened one settles nothing.
        for (std::size_t i = 0; i < n; ++i) answer[i] = u_base[i] + du_trial[i];
        settled = t == 1.0 && scaled_max(step, scale.motion) <=
                                  kSettledCorrection *
                                      scaled_max(answer, scale.motion);
        du.swap(du_trial);
        r.swap(r_trial);
        cables = std::move(evaluated);
        norm = next;
        accepted = true;
      }
    }
    // No step along the Newton direction lowers the residual: the failure says so, and advises a
    // smaller increment only at the iteration cap.
    if (!accepted) return no_convergence(iterations, norm, true);
  }

  // The increment's displacements, frame reactions and bar records, then the change of the
  // cable pulls added to the reactions (global axes, as every reaction is reported).
  if (!all_entries_finite(du, {})) return not_finite("cable-increment converged state");
  const Eigen::MatrixXd block =
      Eigen::Map<const Eigen::MatrixXd>(du.data(), static_cast<Eigen::Index>(n), 1);
  loads.rhs.clear();
  const std::int64_t case_id = cases[0].id;
  auto recovered = recover_cases(p, std::span(&case_id, 1), block, std::move(loads));
  if (!recovered) return std::unexpected(std::move(recovered.error()));
  CaseResult result = std::move(recovered->front());
  std::vector<double> b_global(n_full, 0.0);
  {
    Timer timer(&spent.eval_seconds);
    if (auto ok = baseline_resisting(coords, specs, base, options, {}, b_global); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  cable_resisting_full(*cables, {}, dc);
  std::vector<double>& reactions = result.reactions.mutate();
  for (std::size_t d = 0; d < n_full; ++d) reactions[d] += dc[d] - b_global[d];
  result.non_superposable = true;
  if (!all_entries_finite(result.u_full, reactions)) {
    return not_finite("cable-increment converged state");
  }
  return result;
}

}  // namespace welv_analysis::cables
