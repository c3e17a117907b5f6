// The material-nonlinear driver. Element states have two copies: the current ones (tangent and
// residual) and the last accepted ones, the starting point of every element's next state
// determination; an accepted trial replaces both, a rejected one neither.
#include "analysis/base/analysis_error.hpp"
#include "analysis/nonlinear/material_nl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/load_stepping.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/tolerance.hpp"
#include "elements/fiber_bar_element.hpp"
#include "fiber/fiber_bar_spec.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "model/validated.hpp"

namespace welv_analysis::nonlinear {

namespace {

using E = MaterialNlError;
using welv_analysis::AnalysisError;
using welv_common::nan_max;
using welv_elements::FiberBarElement;
using welv_elements::FrameBarElement;
using welv_elements::LinearBeamElement;
using System = NonlinearSystem<FrameBarElement>;
using Eval = FrameBarElement::Eval;

std::unexpected<E> fail(auto kind) { return std::unexpected(E{std::move(kind)}); }

std::unexpected<E> analysis_failure(AnalysisError e) { return fail(E::Analysis{std::move(e)}); }

std::expected<void, E> check_options(const MaterialNlOptions& o) {
  if (o.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (o.max_iterations > kMaxIterations) {
    return fail(E::BadOptions{"max_iterations must be <= 10000"});
  }
  if (o.substeps == 0) return fail(E::BadOptions{"substeps must be >= 1"});
  if (o.substeps > kMaxSubsteps) {
    return fail(E::BadOptions{"substeps must be <= 1000000"});
  }
  if (o.max_backtracks == 0) return fail(E::BadOptions{"max_backtracks must be >= 1"});
  if (o.max_backtracks > kMaxBacktracks) {
    return fail(E::BadOptions{"max_backtracks must be <= 2000"});
  }
  if (!(std::isfinite(o.tol_rel) && o.tol_rel > 0.0)) {
    return fail(E::BadOptions{"tol_rel must be finite and > 0"});
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_rel", o.tol_rel)) {
    return fail(E::BadOptions{std::move(*fine)});
  }
  // At 1 or more the unloaded start's residual, as large as the loads, passes at once.
  if (!(o.tol_rel < 1.0)) return fail(E::BadOptions{"tol_rel must be < 1"});
  if (!(std::isfinite(o.tol_abs) && o.tol_abs >= 0.0)) {
    return fail(E::BadOptions{"tol_abs must be finite and >= 0"});
  }
  if (o.corotational) return fail(E::CorotComposition{});
  if (o.staged) return fail(E::StagedComposition{});
  return {};
}

// The refusals that read the records alone, before validation.
std::expected<void, E> check_scope(const welv_model::Model& model) {
  const std::vector<welv_fiber::FiberBarSpec>& specs = model.fiber_bars;
  if (model.load_cases.size() != 1) return fail(E::LoadCaseCount{model.load_cases.size()});
  if (!model.cable_elements.empty()) return fail(E::CableElements{});
  std::unordered_set<std::int64_t> bar_ids;
  for (const welv_model::Bar& b : model.bars) bar_ids.insert(b.id);
  std::unordered_set<std::int64_t> named;
  for (const welv_fiber::FiberBarSpec& s : specs) {
    if (!bar_ids.contains(s.bar)) return fail(E::UnknownBar{s.bar});
    if (!named.insert(s.bar).second) return fail(E::DuplicateSpec{s.bar});
  }
  std::unordered_map<welv_model::Id, const welv_model::Section*> sections;
  for (const welv_model::Section& s : model.sections) sections.emplace(s.id, &s);
  for (const welv_model::Bar& b : model.bars) {
    if (!named.contains(b.id)) continue;
    const welv_model::EndReleases& r = b.releases;
    auto feature = [&](const char* what) { return fail(E::UnsupportedBarFeature{b.id, what}); };
    if (r.ry_or || r.rz_or || r.ry_ex || r.rz_ex) return feature("ART end releases");
    if (b.ecc_or || b.ecc_ex) return feature("EXC eccentric offsets");
    if (b.soil || !b.soil_zones.empty()) return feature("Winkler soil");
    const auto it = sections.find(b.section);
    if (it != sections.end() &&
        !std::holds_alternative<welv_model::ConstantSection>(it->second->kind)) {
      return feature("variable (VAR) section");
    }
  }
  for (const welv_model::Support& s : model.supports) {
    if (s.kind.index() != 0) {
      return fail(E::UnsupportedSupport{s.node, welv_model::support_kind_name(s.kind)});
    }
    // A NaN angle is not 0: refused with the rotated frames.
    if (s.rot_alpha && *s.rot_alpha != 0.0) {
      return fail(E::UnsupportedSupport{s.node, "ROT support frame (rot_alpha)"});
    }
  }
  for (const welv_model::Load& load : model.load_cases.front().loads) {
    if (load.index() != 0) return fail(E::UnsupportedLoad{welv_model::load_kind_name(load)});
  }
  return {};
}

// The residual the element state determinations may leave: each fibre bar's basic forces are
// good to their q_tolerance, which its end forces carry (|A|ᵀ, A the compatibility matrix) into
// global axes, summed at every free DOF. A fibre bar stops on its deformations, its sections on
// their resultants, each to its own tolerance: a residual test that asked for less would wait on
// rounding and on which side of a law's kink (concrete at zero strain) a fibre lands. Measured
// as the system's residual is.
double element_floor(const System& s, std::span<const Eval> evals, std::span<double> full,
                     std::span<double> free) {
  std::fill(full.begin(), full.end(), 0.0);
  bool any = false;
  for (std::size_t i = 0; i < evals.size(); ++i) {
    const auto* f = std::get_if<FiberBarElement>(&s.elements[i].kind);
    if (f == nullptr || !evals[i].frame) continue;
    any = true;
    const welv_elements::Vec12 g = welv_elements::end_force_bounds(*f, evals[i].frame->q_tolerance);
    for (int k = 0; k < 12; ++k) full[element_dof(s.elements[i], k)] += g[k];
  }
  if (!any) return 0.0;
  welv_assembly::gather_framed(s.dofs, full, free);
  double worst = 0.0;
  for (std::size_t e = 0; e < free.size() && e < s.scale.force.size(); ++e) {
    worst = nan_max(worst, free[e] * s.scale.force[e]);
  }
  return worst;
}

// Halvings of a substep down to the smallest increment tried before the load is refused: the
// last equilibrium is then known to 1/1024 of a substep.
constexpr int kMaxCuts = 10;
// Failed tries in one substep, whatever their increments: a bound on the work of a refusal.
constexpr std::uint64_t kMaxFailures = 64;
// Newton iterations over which the residual must at least halve; an increment that does not is
// cut there rather than at max_iterations.
constexpr std::uint64_t kStallWindow = 4;
// Line-search trials of one increment that an element may refuse (a state beyond its capacity)
// before the increment is cut: each costs a failed element state determination, and an
// increment that keeps stepping beyond capacity is too large or beyond collapse.
constexpr std::uint64_t kMaxRefusals = 8;

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const MaterialNlError& error) {
  using welv_common::Num;
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& v) {
            return fmt::format("bad material-NL options: {}", v.detail);
          },
          [](const E::LoadCaseCount& v) {
            return fmt::format(
                "material-NL analysis is nonlinear: exactly one load case is required (got {}; "
                "no superposition)",
                v.cases);
          },
          [](const E::CableElements&) {
            return std::string(
                "model carries cable elements: cables enter ONLY solve_cable_static");
          },
          [](const E::CorotComposition&) {
            return std::string(
                "corot x material-NL composition is not supported: the force-based element here "
                "is small-displacement");
          },
          [](const E::StagedComposition&) {
            return std::string(
                "material NL on a phasing/staged working state is rejected: the holonomic "
                "(deformation-theory) element would discard the accumulated stage history");
          },
          [](const E::UnknownBar& v) {
            return fmt::format("fiber spec references unknown bar {}", v.bar);
          },
          [](const E::DuplicateSpec& v) {
            return fmt::format("bar {} carries two fiber specs (one per bar)", v.bar);
          },
          [](const E::UnsupportedBarFeature& v) {
            return fmt::format(
                "fiber bar {}: {} is not supported by the force-based element (keep the bar "
                "linear)",
                v.bar, v.feature);
          },
          [](const E::UnsupportedSupport& v) {
            return fmt::format(
                "support at node {}: {} — material-NL supports are RIGID only",
                v.node, v.support);
          },
          [](const E::UnsupportedLoad& v) {
            return fmt::format(
                "load class {} is not supported by material-NL (nodal forces only)", v.load);
          },
          [](const E::FreeDofWithoutBar& v) {
            return fmt::format(
                "node {} component {} is free but no bar attaches to it — block it with a "
                "support",
                v.node, v.component);
          },
          [](const E::Element& v) {
            return fmt::format("fiber bar {}: {}", v.bar,
                               welv_elements::fiber_frame::to_string(v.error));
          },
          [](const E::Analysis& v) {
            return fmt::format("analysis layer failed: {}", welv_analysis::to_string(v.error));
          },
          [](const E::NotConverged& v) {
            return fmt::format(
                "material-NL Newton: no convergence in substep {}/{} after {} iterations "
                "(residual {:.3e} > tol {:.3e}): no equilibrium found beyond load factor {:.6g} "
                "(the last one reached; increments down to {:.3e} of the load tried from it) — "
                "the load exceeds the collapse mechanism there",
                v.substep, v.substeps, v.iterations, Num{v.residual}, Num{v.tolerance},
                Num{v.reached}, Num{v.increment});
          },
      },
      error.kind);
}

std::expected<void, MaterialNlError> check_material_nl_arguments(const welv_model::Model& model,
                                                                 const MaterialNlOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  return check_scope(model);
}

namespace {

std::expected<std::unique_ptr<MaterialNlSystem>, MaterialNlError> system_on(
    const welv_model::ValidatedModel& validated, const MaterialNlOptions& o) {
  const welv_model::Model& model = validated.model;
  using NE = NonlinearError;
  // The structure and the case's loads; the scope is this analysis' own, judged before, so the
  // basis refuses only as the assembly does (Analysis).
  auto basis = unscoped_system_basis(validated);
  if (!basis) return analysis_failure(std::get<NE::Analysis>(basis.error().kind).error.get());
  const std::vector<welv_assembly::BarKinematics>& bars = basis->structure.bars;

  // The fibre elements, in model bar order, before the system takes the bars.
  std::unordered_map<std::int64_t, const welv_fiber::FiberBarSpec*> spec_of;
  for (const welv_fiber::FiberBarSpec& s : model.fiber_bars) spec_of.emplace(s.bar, &s);
  std::vector<std::optional<welv_elements::fiber_frame::FiberFrameElement>> fiber_of(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = bars[i];
    const std::int64_t id = model.bars[b.bar_pos].id;
    const auto it = spec_of.find(id);
    if (it == spec_of.end()) continue;
    const welv_elements::Beam& beam = b.beam;
    std::optional<double> gasy;
    std::optional<double> gasz;
    if (beam.sy) gasy = beam.g * *beam.sy;
    if (beam.sz) gasz = beam.g * *beam.sz;
    auto el = welv_elements::fiber_frame::FiberFrameElement::create(
        beam.length, beam.g * beam.ix, gasy, gasz, it->second->rule, it->second->fibers,
        it->second->laws);
    if (!el) return fail(E::Element{id, std::move(el.error())});
    fiber_of[i] = std::move(*el);
  }

  std::size_t next = 0;
  auto built = System::build(
      std::move(*basis), model,
      [&](const welv_assembly::BarKinematics& b, const welv_model::Model& m) {
        const std::size_t i = next++;
        const std::int64_t id = m.bars[b.bar_pos].id;
        if (!fiber_of[i]) {
          return FrameBarElement{LinearBeamElement{b.k_global, b.n1_pos, b.n2_pos, id}};
        }
        return FrameBarElement{FiberBarElement{std::move(*fiber_of[i]), b.beam.frame,
                                               b.beam.length, b.n1_pos, b.n2_pos, id, o.section,
                                               o.element, nullptr}};
      });
  if (!built) {
    if (const auto* f = std::get_if<NE::FreeDofWithoutBar>(&built.error().kind)) {
      return fail(E::FreeDofWithoutBar{f->node, f->component});
    }
    if (const auto* a = std::get_if<NE::Analysis>(&built.error().kind)) {
      return analysis_failure(a->error.get());
    }
    // Over a given basis the build refuses nothing else; should it ever, the text is kept.
    return analysis_failure(AnalysisError{AnalysisError::Assembly{welv_assembly::AssemblyError{
        welv_assembly::AssemblyError::SparseBuild{
            to_string(built.error())}}}});
  }
  auto out = std::make_unique<MaterialNlSystem>(MaterialNlSystem{std::move(*built), {}});
  out->accepted.resize(out->system.elements.size());
  for (std::size_t i = 0; i < out->system.elements.size(); ++i) {
    if (auto* f = std::get_if<FiberBarElement>(&out->system.elements[i].kind)) {
      f->accepted = &out->accepted[i];
    }
  }
  return out;
}

}  // namespace

std::expected<std::unique_ptr<MaterialNlSystem>, MaterialNlError> build_material_nl_system(
    const welv_model::ValidatedModel& model, const MaterialNlOptions& o) {
  if (auto ok = check_material_nl_arguments(model.model, o); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return system_on(model, o);
}

std::expected<void, MaterialNlError> determine_states(const MaterialNlSystem& ms,
                                                      std::span<const double> u,
                                                      std::span<double> full,
                                                      std::vector<Eval>& out) {
  const System& s = ms.system;
  s.scatter_state(u, full);
  out.resize(s.elements.size());
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    const FrameBarElement& el = s.elements[i];
    auto r = eval(el, detail::element_state(el, full));
    if (!r) return fail(E::Element{element_id(el), std::move(r.error())});
    out[i] = std::move(*r);
  }
  return {};
}

namespace {

// What material nonlinearity gives the load-stepping Newton: the elements' state determinations
// on this thread, a floor that adds the fibre bars' own tolerances to rounding, the last accepted
// state of every fibre bar (committed with each accepted trial, kept across a try that may be
// cut), and its own refusals (a failed factorisation naming the model DOF of its pivot).
class MaterialNlPolicy {
 public:
  using Error = MaterialNlError;

  MaterialNlPolicy(const welv_model::Model& model, MaterialNlSystem& ms)
      : model_(model),
        ms_(ms),
        slack_full_(ms.system.n_full, 0.0),
        slack_free_(ms.system.n, 0.0) {}

  std::expected<void, MaterialNlError> evaluate(std::span<const double> u, std::span<double> full,
                                                std::vector<Eval>& out) const {
    return determine_states(ms_, u, full, out);
  }
  double floor(std::span<const Eval> evals, std::span<const double> u,
               std::span<const double> /*full*/) {
    return ms_.system.rounding_floor(evals, u) +
           element_floor(ms_.system, evals, slack_full_, slack_free_);
  }
  void rejected(std::uint64_t /*trial*/, const std::expected<void, MaterialNlError>& /*evaluated*/,
                std::span<const double> /*full*/) {}
  void commit(std::span<const Eval> evals) {
    for (std::size_t i = 0; i < evals.size(); ++i) {
      if (evals[i].frame) ms_.accepted[i] = *evals[i].frame;
    }
  }
  void save() { saved_ = ms_.accepted; }
  // Element by element into the same storage: the fibre elements point into `ms_.accepted`, so
  // its buffer must stay theirs (swapping whole vectors would hand them the failed try's state).
  void restore() { std::ranges::swap_ranges(saved_, ms_.accepted); }

  MaterialNlError evaluation_failed(MaterialNlError e) const { return e; }
  MaterialNlError solve_failed(welv_solver::SolveError e) const {
    welv_analysis::name_failing_dof(e, model_, ms_.system.dofs);
    return E{E::Analysis{AnalysisError{AnalysisError::Solve{std::move(e)}}}};
  }
  MaterialNlError interrupted() const {
    return E{E::Analysis{AnalysisError{AnalysisError::Interrupted{}}}};
  }
  MaterialNlError not_converged(E::NotConverged record, const NewtonOutcome& /*out*/) const {
    return E{std::move(record)};
  }

 private:
  const welv_model::Model& model_;
  MaterialNlSystem& ms_;
  std::vector<double> slack_full_;
  std::vector<double> slack_free_;
  std::vector<std::optional<welv_elements::fiber_frame::FrameEval>> saved_;
};

// The largest basic deformation of a fibre bar (an elongation over the bar's length, or an end
// rotation) that the load makes in the elastic structure: the first Newton step from rest. None
// without a fibre bar or a load that deforms one, and none when the state at rest cannot be
// determined or its tangent factored: the run meets and reports what stops it there.
std::optional<double> elastic_deformation(const MaterialNlSystem& ms) {
  const System& s = ms.system;
  const bool fibres = std::ranges::any_of(s.elements, [](const FrameBarElement& el) {
    return std::holds_alternative<FiberBarElement>(el.kind);
  });
  if (!fibres) return std::nullopt;
  std::vector<double> u(s.n, 0.0);
  std::vector<double> full(s.n_full, 0.0);
  std::vector<Eval> rest;
  if (!determine_states(ms, u, full, rest)) return std::nullopt;
  welv_solver::CscMatrix k = s.pattern;
  s.tangent(rest, k);
  welv_analysis::PatternFactor factor;
  if (!s.factorise(factor, k)) return std::nullopt;
  u = s.f;
  welv_solver::solve_in_place(
      *factor.factor, Eigen::Map<Eigen::MatrixXd>(u.data(), static_cast<Eigen::Index>(s.n), 1));
  s.scatter_state(u, full);
  double largest = 0.0;
  for (const FrameBarElement& el : s.elements) {
    const auto* f = std::get_if<FiberBarElement>(&el.kind);
    if (f == nullptr) continue;
    const welv_elements::fiber_frame::Vec6 v = welv_elements::fiber_frame::basic_deformations(
        welv_elements::to_local(f->r, detail::element_state(el, full)),
        f->l);
    largest = nan_max(largest, std::fabs(v[0]) / f->l);
    for (int j = 1; j < 6; ++j) largest = nan_max(largest, std::fabs(v[j]));
  }
  if (!(largest > 0.0 && std::isfinite(largest))) return std::nullopt;
  return largest;
}

// The part of the load's own deformation that the tolerances of the fibre sections and bars may
// leave unresolved.
constexpr double kResolution = 1e-6;

// The fibre bars' reference strain scaled to the model. A section resolves its resultants, and
// a bar its deformations, to tol_rel of the larger of their own size and the reference strain,
// and the floor of the residual carries those tolerances into force. Against a fixed reference
// the state of a small load, or of a short bar whose end rotations are small, lies inside the
// tolerance at rest: the bar answers zero forces, and a floor above the load accepts them, a
// reaction that does not balance the load. A run therefore takes the reference asked for, or,
// when that is coarser, the one that resolves the deformation its load makes in the elastic
// structure to kResolution of itself: a small load gets its small answer, and a load of
// ordinary size, whose deformation the fixed reference resolves, runs as it always did (a
// tighter reference costs iterations where a law has a kink, concrete at zero strain).
void scale_reference_strain(MaterialNlSystem& ms, const MaterialNlOptions& o) {
  const std::optional<double> elastic = elastic_deformation(ms);
  if (!elastic) return;
  const auto resolving = [&](const welv_fiber::engine::StateOptions& asked) {
    return std::min(asked.eps_ref, kResolution * *elastic / asked.tol_rel);
  };
  for (FrameBarElement& el : ms.system.elements) {
    if (auto* f = std::get_if<FiberBarElement>(&el.kind)) {
      f->section.eps_ref = resolving(o.section);
      f->element.eps_ref = resolving(o.element);
    }
  }
}

// The run on the system built of `model`: Newton on the symmetrised tangent, a trial taken when
// it lowers the residual or meets the tolerance; an increment whose residual does not halve over
// a window of iterations, or whose trials elements keep refusing, is cut.
std::expected<MaterialNlResults, MaterialNlError> run_on(
    const welv_model::Model& model,
    std::expected<std::unique_ptr<MaterialNlSystem>, MaterialNlError> built,
    const MaterialNlOptions& o) {
  if (!built) return std::unexpected(std::move(built.error()));
  MaterialNlSystem& ms = **built;
  scale_reference_strain(ms, o);
  const System& s = ms.system;
  const std::size_t n = s.n;
  NewtonControls controls = controls_of(o);
  controls.acceptance = NewtonControls::Acceptance::Descent;
  controls.stall_window = kStallWindow;
  controls.max_refusals = kMaxRefusals;
  controls.max_cuts = kMaxCuts;
  controls.max_failures = kMaxFailures;
  MaterialNlPolicy policy(model, ms);
  auto stepped = step_load(s, controls, policy);
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  const std::vector<double>& u = stepped->u;
  const std::vector<Eval>& current = stepped->current;
  std::vector<double> f_ext(n, 0.0);
  std::vector<double> r(n, 0.0);
  std::vector<double> f_int(s.n_full, 0.0);

  // The final state: displacements, and reactions as internal force minus the nodal loads.
  MaterialNlResults out;
  out.u_full.assign(s.n_full, 0.0);
  s.scatter_state(u, out.u_full);
  for (std::size_t i = 0; i < n; ++i) f_ext[i] = s.f[i];
  (void)s.residual(current, f_ext, f_int, r);
  out.reactions.resize(s.n_full);
  for (std::size_t d = 0; d < s.n_full; ++d) out.reactions[d] = f_int[d] - s.f_full[d];
  if (!all_entries_finite(out.u_full, out.reactions)) {
    return analysis_failure(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
        welv_solver::SolveError::Kind::NonFinite, "material-NL converged state"}}});
  }
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    const auto* f = std::get_if<FiberBarElement>(&s.elements[i].kind);
    if (f == nullptr) continue;
    const welv_elements::fiber_frame::FrameEval& st = *current[i].frame;
    std::array<double, 6> q;
    for (int j = 0; j < 6; ++j) q[j] = st.q[j];
    out.basic_forces.emplace_back(f->bar_id, q);
    std::vector<StationRecord> stations;
    const std::vector<double> xis = welv_elements::fiber_frame::station_xis(f->frame);
    for (std::size_t j = 0; j < xis.size() && j < st.sections.size(); ++j) {
      const auto& sec = st.sections[j];
      stations.push_back({xis[j], sec.plane.eps0, sec.plane.theta_y, sec.plane.theta_z,
                          sec.resultants.n, sec.resultants.mz, sec.resultants.my});
    }
    out.section_states.emplace_back(f->bar_id, std::move(stations));
  }
  out.node_ids = node_ids(model);
  out.residual_trace = std::move(stepped->trace);
  out.iterations = stepped->iterations;
  return out;
}

}  // namespace

std::expected<MaterialNlResults, MaterialNlError> solve_material_nl(
    const welv_model::ValidatedModel& model, const MaterialNlOptions& o) {
  return run_on(model.model, build_material_nl_system(model, o), o);
}

}  // namespace welv_analysis::nonlinear
