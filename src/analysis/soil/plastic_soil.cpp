#include "analysis/soil/plastic_soil.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/soil/capped_springs.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/support_drivers.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/parallel.hpp"
#include "elements/beam_loads.hpp"
#include "elements/foundation.hpp"
#include "model/active_dofs.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/validate.hpp"

namespace welv_analysis {

namespace {

using welv_common::Num;
using welv_common::nan_max;
using welv_model::Model;
using welv_model::ModelError;

using welv_model::kDofNames;
// A pass of the distributed driver has converged when no pseudo value moved by
// more than this fraction of the largest elastic soil reaction of the case's
// first solve.
constexpr double kRelativeChange = 1e-10;

// --- nodal soil springs ------------------------------------------------------

// Per node that carries a soil spring: its supports in model order, gathered in one pass, and
// the DOFs whose springs have been checked. Each spring's checks then read its own node's
// entry, so that checking a spring under every node of a raft stays linear in the model.
struct SpringNode {
  std::vector<const welv_model::Support*> supports;
  std::array<bool, 6> capped{};
};

std::unordered_map<std::int64_t, SpringNode> spring_nodes(const Model& model,
                                                          std::span<const SoilSpring> springs) {
  std::unordered_map<std::int64_t, SpringNode> out;
  for (const SoilSpring& s : springs) out.try_emplace(s.node);
  for (const welv_model::Support& s : model.supports) {
    if (const auto it = out.find(s.node); it != out.end()) it->second.supports.push_back(&s);
  }
  return out;
}

// The spring on `dof` of the first of the node's diagonal elastic supports that gives one.
std::optional<double> diagonal_spring(std::span<const welv_model::Support* const> supports,
                                      std::size_t dof) {
  for (const welv_model::Support* s : supports) {
    const auto* diag = std::get_if<welv_model::ElasticDiagSupport>(&s->kind);
    if (diag && diag->k[dof]) return *diag->k[dof];
  }
  return std::nullopt;
}

// Checks every spring in list order and returns the spring constants. A spring
// without a stiffness to cap would do nothing, or apply a constant force nobody
// asked for; a second spring on the same DOF would cap it twice; a spring that
// is not a positive stiffness is no soil; at a rotated support frame the
// spring's own axis is not the global axis whose displacement the clamp reads.
// All are refused.
std::expected<std::vector<double>, AnalysisError> spring_constants(
    const Model& model, std::span<const SoilSpring> springs) {
  std::unordered_map<std::int64_t, SpringNode> nodes = spring_nodes(model, springs);
  std::vector<double> k;
  k.reserve(springs.size());
  for (std::size_t i = 0; i < springs.size(); ++i) {
    const SoilSpring& s = springs[i];
    if (s.dof > 5) {
      return std::unexpected(unsupported_feature(fmt::format(
          "soil spring {} (node {}): dof {} must be a DOF in 0..5 (dx, dy, dz, rx, ry, rz)", i,
          s.node, s.dof)));
    }
    const std::string_view dof = kDofNames[s.dof];
    if (std::isnan(s.f_lo) || std::isnan(s.f_hi) || s.f_lo > s.f_hi) {
      return std::unexpected(unsupported_feature(
          fmt::format("soil spring {} (node {}, dof {}): bounds f_lo = {} and f_hi = {} must not "
                      "be NaN and need f_lo <= f_hi",
                      i, s.node, dof, Num{s.f_lo}, Num{s.f_hi})));
    }
    // A bound of f_lo = +inf or f_hi = -inf holds the reaction at an infinite force.
    if ((std::isinf(s.f_lo) && s.f_lo > 0.0) || (std::isinf(s.f_hi) && s.f_hi < 0.0)) {
      return std::unexpected(unsupported_feature(
          fmt::format("soil spring {} (node {}, dof {}): bounds f_lo = {} and f_hi = {} leave no "
                      "finite reaction; need f_lo < inf and f_hi > -inf",
                      i, s.node, dof, Num{s.f_lo}, Num{s.f_hi})));
    }
    SpringNode& node = nodes.at(s.node);
    if (std::exchange(node.capped[s.dof], true)) {
      return std::unexpected(unsupported_feature(
          fmt::format("soil spring {}: duplicate spring on node {} dof {} (no silent overwrite)",
                      i, s.node, dof)));
    }
    const std::optional<double> spring = diagonal_spring(node.supports, s.dof);
    if (!spring || *spring == 0.0) {
      return std::unexpected(unsupported_feature(fmt::format(
          "soil spring {} (node {}, dof {}): no diagonal elastic support spring on that node "
          "and dof to cap (add an elastic support with a non-zero stiffness on {})",
          i, s.node, dof, dof)));
    }
    if (!(std::isfinite(*spring) && *spring > 0.0)) {
      return std::unexpected(unsupported_feature(fmt::format(
          "soil spring {} (node {}, dof {}): the elastic support spring it caps is {}; a soil "
          "spring needs a finite stiffness > 0",
          i, s.node, dof, Num{*spring})));
    }
    // Only a node with a rot_alpha given can have a rotated frame; the shared rule decides.
    const bool any_alpha = std::ranges::any_of(
        node.supports, [](const welv_model::Support* p) { return p->rot_alpha.has_value(); });
    if (const auto alpha = any_alpha ? rotated_support_frame(model, s.node) : std::nullopt) {
      return std::unexpected(unsupported_feature(fmt::format(
          "soil spring {} (node {}, dof {}): the node's support frame is rotated (rot_alpha = "
          "{}); capped soil springs need a support frame aligned with the global axes",
          i, s.node, dof, Num{*alpha})));
    }
    k.push_back(*spring);
  }
  return k;
}

// --- distributed caps --------------------------------------------------------

// One distributed cap resolved against the pipeline.
struct BarCapRecord {
  std::int64_t bar = 0;
  std::size_t slot = 0;  // position in the pipeline's per-bar data
  double length = 0.0;
  welv_elements::Mat12 bed = welv_elements::Mat12::Zero();  // local elastic bed
  double lo = 0.0;
  double hi = 0.0;
  std::size_t axis = 0;  // 0..2: local x, y, z
};

double axis_modulus(const welv_model::Bar& bar, SoilAxis axis) {
  if (!bar.soil) return 0.0;
  switch (axis) {
    case SoilAxis::Fx:
      return bar.soil->kfx;
    case SoilAxis::Fy:
      return bar.soil->kfy;
    case SoilAxis::Fz:
      return bar.soil->kfz;
    case SoilAxis::Mx:
      return bar.soil->kmx;
  }
  return 0.0;
}

const welv_model::Bar* find_bar(const Model& model, std::int64_t id) {
  for (const welv_model::Bar& b : model.bars) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

// The DOF the structure option locks that a cap along the bar's local `axis` (Fx, Fy or Fz)
// would act on; nothing when the bar's nodes are not in the model (validation names them).
std::optional<std::size_t> cap_locked_dof(const Model& model, const welv_model::Bar& bar,
                                          SoilAxis axis) {
  const welv_model::Vec3* ends[2] = {nullptr, nullptr};
  for (const welv_model::Node& n : model.nodes) {
    if (n.id == bar.n1) ends[0] = &n.pos;
    if (n.id == bar.n2) ends[1] = &n.pos;
  }
  if (!ends[0] || !ends[1]) return std::nullopt;
  return welv_model::bar_axis_locked_dof(model.option,
                                         welv_model::bar_ends(bar, *ends[0], *ends[1]), bar.beta,
                                         static_cast<std::size_t>(axis), false);
}

std::expected<void, AnalysisError> check_bar_caps(const Model& model,
                                                  std::span<const BarSoilCap> caps) {
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const BarSoilCap& c = caps[i];
    if (!(std::isfinite(c.p_lim) && c.p_lim > 0.0)) {
      return std::unexpected(unsupported_feature(
          fmt::format("bar soil cap {} (bar {}): p_lim = {} must be finite and > 0", i, c.bar,
                      Num{c.p_lim})));
    }
    if (!c.pos && !c.neg) {
      return std::unexpected(unsupported_feature(fmt::format(
          "bar soil cap {} (bar {}): at least one of POS/NEG must admit the reaction", i, c.bar)));
    }
    if (c.axis == SoilAxis::Mx) {
      return std::unexpected(unsupported_feature(fmt::format(
          "bar soil cap {} (bar {}): torsional (Mx) distributed-soil caps are not supported (no "
          "distributed twisting-moment load class)",
          i, c.bar)));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (caps[j].bar == c.bar && caps[j].axis == c.axis) {
        return std::unexpected(unsupported_feature(
            fmt::format("bar soil cap {}: duplicate cap on bar {} axis {} (no silent overwrite)",
                        i, c.bar, soil_axis_name(c.axis))));
      }
    }
    const welv_model::Bar* bar = find_bar(model, c.bar);
    if (!bar) {
      return std::unexpected(
          unsupported_feature(fmt::format("bar soil cap {}: bar {} does not exist", i, c.bar)));
    }
    // A cap along a locked DOF would hold a bed the option drops.
    if (const auto dof = cap_locked_dof(model, *bar, c.axis)) {
      return std::unexpected(unsupported_feature(
          fmt::format("bar soil cap {} (bar {}) axis {}: {}", i, c.bar, soil_axis_name(c.axis),
                      *welv_model::inactive_dof_text(model.option, *dof))));
    }
    if (!bar->soil_zones.empty()) {
      return std::unexpected(unsupported_feature(fmt::format(
          "bar soil cap {} (bar {}): per-zone soil is not supported with a plastic cap (one soil "
          "layer per plastic bar; discretize into bars)",
          i, c.bar)));
    }
    const double modulus = axis_modulus(*bar, c.axis);
    if (!(std::isfinite(modulus) && modulus > 0.0)) {
      return std::unexpected(unsupported_feature(fmt::format(
          "bar soil cap {} (bar {}): no elastic Winkler bed on axis {} (modulus {}) to cap", i,
          c.bar, soil_axis_name(c.axis), Num{modulus})));
    }
  }
  return {};
}

std::vector<BarCapRecord> bar_cap_records(const Model& model, const StaticPipeline& pipeline,
                                          std::span<const BarSoilCap> caps) {
  std::vector<BarCapRecord> records;
  records.reserve(caps.size());
  for (const BarSoilCap& c : caps) {
    BarCapRecord r;
    r.bar = c.bar;
    r.slot = pipeline.model.index.bars.at(c.bar);
    r.length = pipeline.structure.bars[r.slot].beam.length;
    // The checks ensured a uniform soil with a positive modulus on the axis.
    r.bed = welv_elements::foundation_stiffness_uniform(*model.bars[r.slot].soil, r.length);
    r.lo = c.neg ? -c.p_lim : 0.0;
    r.hi = c.pos ? c.p_lim : 0.0;
    r.axis = static_cast<std::size_t>(c.axis);
    records.push_back(r);
  }
  return records;
}

// Mean bed reaction per unit length on the bar along the cap's axis, from the global
// displacements of its end nodes (no rigid end offset enters).
double mean_bed_reaction(const BarCapRecord& cap, const welv_assembly::BarKinematics& bar,
                         const std::array<double, 6>& u1, const std::array<double, 6>& u2) {
  welv_elements::Vec12 d;
  const std::array<double, 6>* ends[2] = {&u1, &u2};
  for (int e = 0; e < 2; ++e) {
    for (int t = 0; t < 2; ++t) {
      const std::size_t at = static_cast<std::size_t>(3 * t);
      const welv_elements::Vec3d g((*ends[e])[at], (*ends[e])[at + 1], (*ends[e])[at + 2]);
      d.segment<3>(welv_assembly::kDofsPerNode * e + 3 * t) = bar.beam.frame * g;
    }
  }
  const welv_elements::Vec12 f = cap.bed * d;
  const auto a = static_cast<Eigen::Index>(cap.axis);
  return -(f[a] + f[a + 6]) / cap.length;
}

// The uniform local bed load of a cap whose pseudo value is `p`.
welv_elements::SpanAction pseudo_bed_load(const BarCapRecord& cap,
                                          const welv_assembly::BarKinematics& bar, double p) {
  welv_elements::Vec3d q = welv_elements::Vec3d::Zero();
  q[static_cast<Eigen::Index>(cap.axis)] = p;
  return welv_elements::uniform_span_action(bar.beam, q);
}

// One case of a soil driver: its loads, assembled once, solved again and again with
// pseudo-loads added to the right-hand side, then recovered once with the pseudo-loads of its
// last solve.
struct PseudoLoadCase {
  const StaticPipeline& pipeline;
  std::int64_t id;
  CaseLoads loads;  // one case

  // The gated free solution for the right-hand side `rhs`.
  std::expected<Eigen::MatrixXd, AnalysisError> solve(const std::vector<double>& rhs) const {
    return solve_finite(pipeline, std::span(&id, 1), std::span(&rhs, 1));
  }

  // The six global displacements of a node in a solution.
  std::array<double, 6> node_disp(const Eigen::MatrixXd& solution, std::size_t node_pos) const {
    const welv_assembly::Structure& s = pipeline.structure;
    return node_displacements(s.dofs, s.rotations,
                              std::span<const double>(solution.data(), s.dofs.n_free),
                              loads.prescribed[0], node_pos);
  }
};

}  // namespace

std::string_view soil_axis_name(SoilAxis axis) {
  switch (axis) {
    case SoilAxis::Fx:
      return "Fx";
    case SoilAxis::Fy:
      return "Fy";
    case SoilAxis::Fz:
      return "Fz";
    case SoilAxis::Mx:
      return "Mx";
  }
  return "Mx";
}

namespace {

// The pseudo-load iteration of the distributed soil driver, per load case in model order: solve
// with the case's loads plus the pseudo values of the last pass, compute every pseudo value anew
// from the solution, and stop once none moved by more than kRelativeChange times the largest
// reaction of the case's first solve; the case is then recovered with the pseudo values of its
// last solve.
// `soil` holds `count` pseudo values and gives
//   add(case id, i, value, rhs)  -> expected<void>: value i (not 0) added to the right-hand side;
//   next(case, solution, i)      -> {reaction, next value} of value i;
//   recovered(case loads, applied) -> the case's loads with the applied values added.
// Running out of `limit` solves in a case is NotConverged, named `what`.
template <class Soil>
std::expected<StaticResults, AnalysisError> iterate_pseudo_loads(
    const Model& model, const StaticPipeline& pipeline, std::size_t count, std::size_t limit,
    const char* what, const Soil& soil) {
  std::vector<CaseResult> cases;
  cases.reserve(model.load_cases.size());
  std::vector<double> pseudo(count);
  std::vector<double> applied(count);  // the pseudo values of the last solve
  for (const welv_model::LoadCase& load_case : model.load_cases) {
    auto loads = assemble_case_loads(pipeline, std::span(&load_case, 1));
    if (!loads) return std::unexpected(loads.error());
    const PseudoLoadCase c{pipeline, load_case.id, std::move(*loads)};
    std::fill(pseudo.begin(), pseudo.end(), 0.0);
    double scale = 1.0;
    for (std::size_t n = 0;; ++n) {
      std::vector<double> rhs = c.loads.rhs[0];
      for (std::size_t i = 0; i < count; ++i) {
        applied[i] = pseudo[i];
        if (pseudo[i] == 0.0) continue;
        if (auto ok = soil.add(load_case.id, i, pseudo[i], rhs); !ok) {
          return std::unexpected(ok.error());
        }
      }
      auto solution = c.solve(rhs);
      if (!solution) return std::unexpected(solution.error());
      double change = 0.0;
      for (std::size_t i = 0; i < count; ++i) {
        const auto [reaction, next] = soil.next(c, *solution, i);
        if (n == 0) scale = nan_max(scale, std::abs(reaction));
        change = nan_max(change, std::abs(next - pseudo[i]));
        pseudo[i] = next;
      }
      if (change <= kRelativeChange * scale) {
        const CaseLoads recovered = soil.recovered(c.loads, applied);
        auto result = recover_cases(pipeline, std::span(&c.id, 1), *solution, recovered);
        if (!result) return std::unexpected(result.error());
        cases.push_back(std::move(result->front()));
        break;
      }
      if (n + 1 == limit) return std::unexpected(not_converged(what, limit));
    }
  }
  return flagged_set(pipeline, std::move(cases));
}

// Capped bar beds: the pseudo value of a cap is a uniform local load on its bar.
struct BarSoil {
  const welv_assembly::Structure& structure;
  const std::vector<BarCapRecord>& records;

  // The equivalent nodal loads of the pseudo bed load, in the node frames.
  std::expected<void, AnalysisError> add(std::int64_t, std::size_t i, double value,
                                         std::vector<double>& rhs) const {
    const welv_assembly::BarKinematics& bar = structure.bars[records[i].slot];
    welv_elements::BeamLoads scratch;
    const welv_elements::Vec12 g = welv_elements::add_span_action(
        scratch, bar.beam, pseudo_bed_load(records[i], bar, value));
    const std::size_t ends[2] = {bar.n1_pos, bar.n2_pos};
    for (int e = 0; e < 2; ++e) {
      const welv_assembly::NodeRotation& t = structure.rotations[ends[e]];
      welv_assembly::gather_node(structure.dofs, t ? &*t : nullptr, ends[e],
                                 g.segment<6>(welv_assembly::kDofsPerNode * e), rhs,
                                 welv_assembly::Place::Add);
    }
    return {};
  }

  std::pair<double, double> next(const PseudoLoadCase& c, const Eigen::MatrixXd& solution,
                                 std::size_t i) const {
    const BarCapRecord& cap = records[i];
    const welv_assembly::BarKinematics& bar = structure.bars[cap.slot];
    const double p = mean_bed_reaction(cap, bar, c.node_disp(solution, bar.n1_pos),
                                       c.node_disp(solution, bar.n2_pos));
    return {p, std::clamp(p, cap.lo, cap.hi) - p};
  }

  // The pseudo bed loads as uniform span loads of their bars, after the case's own loads.
  CaseLoads recovered(const CaseLoads& loads, const std::vector<double>& applied) const {
    CaseLoads out = loads;
    auto& bar_loads = out.bar_loads[0];
    std::vector<std::uint32_t> slot(structure.bars.size(), 0);
    for (std::size_t k = 0; k < bar_loads.size(); ++k) {
      slot[bar_loads[k].bar_pos] = static_cast<std::uint32_t>(k + 1);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (applied[i] == 0.0) continue;
      const welv_assembly::BarKinematics& bar = structure.bars[records[i].slot];
      const welv_elements::Vec12 g = welv_assembly::add_bar_action(
          bar_loads, slot, bar, pseudo_bed_load(records[i], bar, applied[i]));
      for (std::size_t k = 0; k < welv_assembly::kDofsPerNode; ++k) {
        add_nodal_load(out.full[0], bar.n1_pos * welv_assembly::kDofsPerNode + k,
                       g[static_cast<int>(k)]);
        add_nodal_load(out.full[0], bar.n2_pos * welv_assembly::kDofsPerNode + k,
                       g[static_cast<int>(6 + k)]);
      }
    }
    std::ranges::sort(bar_loads, {}, &welv_assembly::BarLoad::bar_pos);
    return out;
  }
};

// What the arguments ask, judged before the model is validated: the pass limit (and the nodal
// springs' constants), or the linear result (no spring or cap, or no load case).
struct SoilPlan {
  bool linear = false;
  std::vector<double> k;  // nodal driver: the elastic constant of each spring
  std::size_t limit = 0;
};

std::expected<SoilPlan, AnalysisError> check_nodal_soil_arguments(
    const Model& model, std::span<const SoilSpring> springs,
    std::optional<std::size_t> max_iterations) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the plastic/no-tension Winkler soil driver", kNestedLoops}});
  }
  if (springs.empty()) return SoilPlan{true, {}, 0};
  // The springs are judged even when there is no case to solve: a bad spring is
  // refused rather than passed over.
  auto k = spring_constants(model, springs);
  if (!k) return std::unexpected(k.error());
  if (model.load_cases.empty()) return SoilPlan{true, {}, 0};
  const std::size_t limit = max_iterations.value_or(kSoilDefaultIterations);
  if (limit == 0) return std::unexpected(not_converged("nonlinear Winkler soil", 0));
  return SoilPlan{false, std::move(*k), limit};
}

std::expected<StaticResults, AnalysisError> plastic_soil_now(
    welv_model::ValidatedModel validated, std::span<const SoilSpring> springs,
    const SoilPlan& plan) {
  if (plan.linear) return solve_static(validated);
  const Model& model = validated.model;
  auto pipeline = StaticPipeline::build_prevalidated(std::move(validated));
  if (!pipeline) return std::unexpected(pipeline.error());

  CappedSprings capped{springs, plan.k, std::vector<std::size_t>(springs.size()),
                       std::vector<std::optional<std::size_t>>(springs.size())};
  for (std::size_t i = 0; i < springs.size(); ++i) {
    capped.node_pos[i] = pipeline->model.index.nodes.at(springs[i].node);
    capped.eq[i] = pipeline->structure.dofs
                       .eq[capped.node_pos[i] * welv_assembly::kDofsPerNode + springs[i].dof];
  }
  auto tangent = spring_tangent(*pipeline, capped);
  if (!tangent) return std::unexpected(tangent.error());
  std::vector<CaseResult> cases;
  cases.reserve(model.load_cases.size());
  for (const welv_model::LoadCase& load_case : model.load_cases) {
    auto result = solve_capped_case(*pipeline, capped, *tangent, load_case, plan.limit);
    if (!result) return std::unexpected(result.error());
    cases.push_back(std::move(*result));
  }
  return flagged_set(*pipeline, std::move(cases));
}

std::expected<SoilPlan, AnalysisError> check_bar_soil_arguments(
    const Model& model, std::span<const BarSoilCap> caps,
    std::optional<std::size_t> max_iterations) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the distributed pseudo-plastic soil driver", kNestedLoops}});
  }
  if (caps.empty()) return SoilPlan{true, {}, 0};
  if (auto ok = check_bar_caps(model, caps); !ok) return std::unexpected(ok.error());
  if (model.load_cases.empty()) return SoilPlan{true, {}, 0};
  const std::size_t limit = max_iterations.value_or(kSoilDefaultIterations);
  if (limit == 0) return std::unexpected(not_converged("distributed plastic soil", 0));
  return SoilPlan{false, {}, limit};
}

std::expected<StaticResults, AnalysisError> plastic_soil_bars_now(
    welv_model::ValidatedModel validated, std::span<const BarSoilCap> caps,
    const SoilPlan& plan) {
  if (plan.linear) return solve_static(validated);
  const Model& model = validated.model;
  auto pipeline = StaticPipeline::build_prevalidated(std::move(validated));
  if (!pipeline) return std::unexpected(pipeline.error());
  const std::vector<BarCapRecord> records = bar_cap_records(model, *pipeline, caps);
  return iterate_pseudo_loads(model, *pipeline, records.size(), plan.limit,
                              "distributed plastic soil", BarSoil{pipeline->structure, records});
}

bool soil_worth_workers(const Model& model) {
  return welv_common::worth_workers(model.nodes.size(), model.bars.size(),
                                    model.load_cases.size());
}

// A driver on a validated model: its arguments judged, then the driver (`run`) on the workers.
template <class Args, class Check, class Run>
std::expected<StaticResults, AnalysisError> on_validated(const welv_model::ValidatedModel& model,
                                                         Args args,
                                                         std::optional<std::size_t> limit,
                                                         Check check, Run run) {
  return welv_common::run_with_workers(
      soil_worth_workers(model.model), [&]() -> std::expected<StaticResults, AnalysisError> {
        auto plan = check(model.model, args, limit);
        if (!plan) return std::unexpected(std::move(plan.error()));
        return run(model, args, *plan);
      });
}

}  // namespace

std::expected<void, AnalysisError> check_plastic_soil_arguments(
    const Model& model, std::span<const SoilSpring> springs,
    std::optional<std::size_t> max_iterations) {
  auto plan = check_nodal_soil_arguments(model, springs, max_iterations);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return {};
}

std::expected<void, AnalysisError> check_plastic_soil_bars_arguments(
    const Model& model, std::span<const BarSoilCap> caps,
    std::optional<std::size_t> max_iterations) {
  auto plan = check_bar_soil_arguments(model, caps, max_iterations);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return {};
}

std::expected<StaticResults, AnalysisError> solve_static_plastic_soil_capped(
    const welv_model::ValidatedModel& model, std::span<const SoilSpring> springs,
    std::optional<std::size_t> max_iterations) {
  return on_validated(model, springs, max_iterations, check_nodal_soil_arguments,
                      plastic_soil_now);
}

std::expected<StaticResults, AnalysisError> solve_static_plastic_soil_bars_capped(
    const welv_model::ValidatedModel& model, std::span<const BarSoilCap> caps,
    std::optional<std::size_t> max_iterations) {
  return on_validated(model, caps, max_iterations, check_bar_soil_arguments,
                      plastic_soil_bars_now);
}

}  // namespace welv_analysis
