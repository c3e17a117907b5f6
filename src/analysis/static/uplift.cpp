#include "analysis/static/uplift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/support_drivers.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/pattern.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "model/validate.hpp"
#include "solver/cholesky.hpp"

namespace welv_analysis {

namespace {

using welv_common::Num;
using welv_common::kTiny;
using welv_common::nan_max;
using welv_model::Model;
using welv_model::ModelError;

using welv_model::kDofNames;
constexpr const char* kWhat = "DECOL active-set";
constexpr double kRelativeTol = 1e-9;

// One controlled support DOF.
struct Entry {
  bool unilateral = false;
  double sign = 1.0;  // unilateral: +1 admits only a reaction >= 0
  bool capped = false;
  double f_y = 0.0;
  std::int64_t node = 0;
  std::size_t dof = 0;
};

enum class Contact : std::uint8_t { Stick, Free, Slip };

struct State {
  Contact contact = Contact::Stick;
  double d = 0.0;  // slip direction, +1 or -1, in Slip
};

// The signed DOFs of the unilateral supports, in support order then DOF order.
// Their contact test compares global displacements and reactions with the
// support's own sign, which is meaningless in a rotated support frame.
std::expected<std::vector<Entry>, AnalysisError> unilateral_entries(const Model& model) {
  std::vector<Entry> entries;
  for (const welv_model::Support& s : model.supports) {
    const auto* uni = std::get_if<welv_model::UnilateralSupport>(&s.kind);
    if (!uni) continue;
    for (std::size_t dof = 0; dof < 6; ++dof) {
      if (!s.blocked[dof] || !uni->sign[dof]) continue;
      if (const auto alpha = rotated_support_frame(model, s.node)) {
        return std::unexpected(unsupported_feature(fmt::format(
            "unilateral support (node {}, dof {}): the node's support frame is rotated "
            "(rot_alpha = {}); unilateral contact needs a support frame aligned with the global "
            "axes",
            s.node, kDofNames[dof], Num{*alpha})));
      }
      entries.push_back(Entry{true, *uni->sign[dof], false, 0.0, s.node, dof});
    }
  }
  return entries;
}

// Checks the caps in input order and adds them to the entries: a cap on a
// signed unilateral DOF marks that entry, any other becomes a rigid entry.
std::expected<void, AnalysisError> add_caps(const Model& model,
                                            std::span<const SupportYieldCap> caps,
                                            std::vector<Entry>& entries) {
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const SupportYieldCap& c = caps[i];
    if (!(std::isfinite(c.f_y) && c.f_y > 0.0)) {
      return std::unexpected(unsupported_feature(
          fmt::format("support yield cap {} (node {}, dof {}): f_y = {} must be finite and > 0", i,
                      c.node, c.dof, Num{c.f_y})));
    }
    if (c.dof > 5) {
      return std::unexpected(unsupported_feature(fmt::format(
          "support yield cap {} (node {}): dof {} must be a DOF in 0..5 (dx, dy, dz, rx, ry, rz)",
          i, c.node, c.dof)));
    }
    if (welv_model::option_locks_dof(model.option, c.dof)) {
      return std::unexpected(unsupported_feature(
          fmt::format("support yield cap {} (node {}): dof {} is inactive under {}", i, c.node,
                      c.dof, welv_model::option_text(model.option))));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (caps[j].node == c.node && caps[j].dof == c.dof) {
        return std::unexpected(unsupported_feature(fmt::format(
            "support yield cap {}: duplicate cap on node {} dof {} (no silent overwrite)", i,
            c.node, c.dof)));
      }
    }
    const auto support =
        std::find_if(model.supports.begin(), model.supports.end(),
                     [&](const welv_model::Support& s) { return s.node == c.node; });
    if (support == model.supports.end()) {
      return std::unexpected(unsupported_feature(
          fmt::format("support yield cap {}: node {} carries no support", i, c.node)));
    }
    if (!std::holds_alternative<welv_model::RigidSupport>(support->kind) &&
        !std::holds_alternative<welv_model::UnilateralSupport>(support->kind)) {
      return std::unexpected(unsupported_feature(fmt::format(
          "support yield cap {} (node {}): caps apply to Rigid or DECOL unilateral supports only "
          "(elastic supports cap through SoilSpring f_lo/f_hi)",
          i, c.node)));
    }
    if (!support->blocked[c.dof]) {
      return std::unexpected(unsupported_feature(
          fmt::format("support yield cap {} (node {}): dof {} is not blocked on that support", i,
                      c.node, c.dof)));
    }
    // The node's frame is what counts: another support on the node may rotate it.
    if (rotated_support_frame(model, c.node)) {
      return std::unexpected(unsupported_feature(fmt::format(
          "support yield cap {} (node {}): a rotated (ROT) support frame cannot carry a yield cap",
          i, c.node)));
    }
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      return e.node == c.node && e.dof == c.dof;
    });
    if (same != entries.end()) {
      same->capped = true;
      same->f_y = c.f_y;
    } else {
      entries.push_back(Entry{false, 1.0, true, c.f_y, c.node, c.dof});
    }
  }
  return {};
}

// Whether the working supports restrain a rigid translation: the structure's own check, with
// each controlled DOF blocked exactly when it sticks (on every support of its node) and the
// unilateral supports counted as rigid ones. Each support is copied alone, for its flags.
std::expected<void, AnalysisError> check_restraint(const Model& model,
                                                   std::span<const Entry> entries,
                                                   std::span<const State> states) {
  if (model.bars.empty()) return {};
  for (const welv_model::Bar& b : model.bars) {
    if (b.soil || !b.soil_zones.empty()) return {};
  }
  for (const welv_model::Support& s : model.supports) {
    welv_model::Support w = s;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].node == s.node) w.blocked[entries[e].dof] = states[e].contact == Contact::Stick;
    }
    if (std::holds_alternative<welv_model::UnilateralSupport>(w.kind)) {
      w.kind = welv_model::RigidSupport{};
    }
    if (welv_model::restrains_translation(w)) return {};
  }
  return std::unexpected(model_error(ModelError::RigidBodyTranslation{}));
}

// The reactions of the controlled nodes, summed as recovery sums them: the global end forces of
// the bars that touch a node, in model order, minus the node's loads. Each bar is recovered
// once per pass, for all the nodes it touches.
class NodeReactions {
 public:
  NodeReactions(const welv_assembly::Structure& s, std::span<const std::size_t> nodes)
      : structure_(s), slot_(s.dofs.n_nodes, kNone) {
    for (std::size_t p : nodes) {
      if (slot_[p] == kNone) slot_[p] = count_++;
    }
    for (const welv_assembly::BarKinematics& b : s.bars) {
      if (slot_[b.n1_pos] != kNone || slot_[b.n2_pos] != kNone) bars_.push_back(&b);
    }
  }

  // The six reactions of each node given at construction (by the slot of its position), for
  // one free solution.
  std::vector<std::array<double, 6>> compute(std::span<const double> solution,
                                             std::span<const Prescribed> prescribed,
                                             const NodalLoads& full) const {
    std::vector<std::array<double, 6>> r(count_, std::array<double, 6>{});
    for (const welv_assembly::BarKinematics* b : bars_) {
      const auto u1 = node_displacements(structure_.dofs, structure_.rotations, solution,
                                         prescribed, b->n1_pos);
      const auto u2 = node_displacements(structure_.dofs, structure_.rotations, solution,
                                         prescribed, b->n2_pos);
      welv_elements::Vec12 u12;
      for (std::size_t c = 0; c < 6; ++c) {
        u12[static_cast<int>(c)] = u1[c];
        u12[static_cast<int>(6 + c)] = u2[c];
      }
      const welv_elements::BeamEndValues v = welv_elements::beam_end_values(b->beam, u12);
      const std::size_t ends[2] = {b->n1_pos, b->n2_pos};
      for (int e = 0; e < 2; ++e) {
        if (slot_[ends[e]] == kNone) continue;
        for (std::size_t c = 0; c < 6; ++c) {
          r[slot_[ends[e]]][c] +=
              v.global_forces[static_cast<int>(welv_assembly::kDofsPerNode * e + c)];
        }
      }
    }
    for (std::size_t p = 0; p < slot_.size(); ++p) {
      if (slot_[p] == kNone) continue;
      for (std::size_t c = 0; c < 6; ++c) {
        r[slot_[p]][c] -= nodal_load_at(full, p * welv_assembly::kDofsPerNode + c);
      }
    }
    return r;
  }

  std::size_t slot(std::size_t node_pos) const { return slot_[node_pos]; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const welv_assembly::Structure& structure_;
  std::vector<std::size_t> slot_;  // per node position: its slot, or kNone
  std::size_t count_ = 0;
  std::vector<const welv_assembly::BarKinematics*> bars_;  // model order
};

}  // namespace

namespace {

// What the arguments ask, judged before the model is validated: the controlled DOFs and the pass
// limit, or the linear result (no controlled DOF or no load case).
struct UpliftPlan {
  bool linear = false;
  std::vector<Entry> entries;
  std::size_t limit = 0;
};

std::expected<UpliftPlan, AnalysisError> plan_uplift(
    const Model& model, std::span<const SupportYieldCap> caps,
    std::optional<std::size_t> max_passes) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{
        AnalysisError::CableRegimeReject{"the DECOL uplift active-set driver", kNestedLoops}});
  }
  auto listed = unilateral_entries(model);
  if (!listed) return std::unexpected(listed.error());
  std::vector<Entry> entries = std::move(*listed);
  if (auto ok = add_caps(model, caps, entries); !ok) return std::unexpected(ok.error());

  if (entries.empty() || model.load_cases.empty()) return UpliftPlan{true, {}, 0};
  const std::size_t limit = max_passes.value_or(2 * entries.size() + 10);
  if (limit == 0) return std::unexpected(AnalysisError{AnalysisError::NotConverged{kWhat, 0}});
  return UpliftPlan{false, std::move(entries), limit};
}

std::expected<UpliftResults, AnalysisError> uplift_now(
    welv_model::ValidatedModel validated, std::span<const SupportYieldCap> caps,
    UpliftPlan plan) {
  const Model& model = validated.model;
  if (plan.linear) {
    auto linear = solve_static(validated);
    if (!linear) return std::unexpected(linear.error());
    return UpliftResults{std::move(*linear), std::vector<double>(caps.size(), 0.0)};
  }
  const std::vector<Entry>& entries = plan.entries;
  const std::size_t limit = plan.limit;
  const double gap_tol = kRelativeTol * std::max(welv_model::node_box(model).diagonal(), kTiny);

  // One structure for every pass of every case: the controlled DOFs stay equations, held by
  // the driver on the fixed pattern; one symbolic analysis serves every factorisation.
  std::vector<std::size_t> node_of(entries.size());
  std::vector<std::size_t> held(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    node_of[e] = validated.index.nodes.at(entries[e].node);
    held[e] = node_of[e] * welv_assembly::kDofsPerNode + entries[e].dof;
  }
  auto pipeline = assemble_pipeline(std::move(validated), held);
  if (!pipeline) return std::unexpected(pipeline.error());
  StaticPipeline& p = *pipeline;
  std::vector<std::size_t> equation(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    equation[e] = *p.structure.dofs.eq[p.structure.held[e]];
  }
  // The values of a pass: the structure's stiffness with every controlled DOF free, then the
  // supports that stick switched on (HeldSupports).
  const welv_assembly::HeldSupports pattern(p.k_free, equation);
  const NodeReactions reactions(p.structure, node_of);

  std::vector<double> offsets(entries.size(), 0.0);
  std::vector<CaseResult> results;
  results.reserve(model.load_cases.size());
  std::vector<State> states(entries.size());
  std::vector<unsigned char> stuck(entries.size());
  std::vector<double> value(entries.size());
  // The stiffness of a pass depends on which supports stick alone (the values held go to the
  // right-hand side): the factor of the last set factored serves every pass that repeats it.
  std::optional<std::vector<unsigned char>> factored_stuck;
  for (const welv_model::LoadCase& load_case : model.load_cases) {
    auto assembled = assemble_case_loads(p, std::span(&load_case, 1));
    if (!assembled) return std::unexpected(assembled.error());
    const CaseLoads& loads = *assembled;
    // The case's own imposed values of controlled DOFs, the last one given winning.
    std::vector<std::optional<double>> imposed(entries.size());
    std::vector<Prescribed> fixed;  // the case's prescribed values of the other DOFs
    for (const Prescribed& pr : loads.prescribed[0]) {
      const auto it = std::find(held.begin(), held.end(), pr.first);
      if (it == held.end()) {
        fixed.push_back(pr);
      } else {
        imposed[static_cast<std::size_t>(it - held.begin())] = pr.second;
      }
    }
    std::fill(states.begin(), states.end(), State{});
    for (std::size_t m = 0;;) {
      if (auto ok = check_restraint(model, entries, states); !ok) return std::unexpected(ok.error());
      // The pass: sticking DOFs held at their imposed value (a permanent offset after the case's
      // own value), slipping ones loaded with their yield force.
      std::vector<double> rhs = loads.rhs[0];
      NodalLoads full = loads.full[0];
      std::vector<Prescribed> prescribed = fixed;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        stuck[e] = states[e].contact == Contact::Stick;
        if (!stuck[e] && imposed[e]) {
          return std::unexpected(unsupported(fmt::format(
              "imposed displacement on a free DOF (node {} along {}); block it with a support",
              entries[e].node, welv_model::kDofNames[entries[e].dof])));
        }
        value[e] = offsets[e] != 0.0 ? offsets[e] : imposed[e].value_or(0.0);
        if (stuck[e]) {
          if (imposed[e] || offsets[e] != 0.0) prescribed.emplace_back(held[e], value[e]);
        } else if (states[e].contact == Contact::Slip) {
          const double f = states[e].d * entries[e].f_y;
          rhs[equation[e]] += f;
          add_nodal_load(full, held[e], f);
        }
      }
      pattern.write(p.k_free, stuck, value, rhs);
      if (factored_stuck != stuck) {
        const auto analysis = welv_assembly::linear_analysis(p.structure, p.k_free);
        if (!analysis) {
          return std::unexpected(AnalysisError{AnalysisError::Solve{analysis.error()}});
        }
        if (auto f = welv_solver::SparseCholesky{}.refactor(*analysis, p.factor, p.k_free); !f) {
          return std::unexpected(AnalysisError{AnalysisError::Solve{std::move(f.error())}});
        }
        // The supports that stick make a new structure at every new set: one a lifted support
        // leaves with a mechanism is refused, whatever the case's loads push along.
        if (auto ok = probe_mechanism(p.model.model, p.structure, p.factor, p.k_free); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        factored_stuck = stuck;
      }
      auto block = solve_gated_ids(p, std::span(&load_case.id, 1), std::span(&rhs, 1));
      if (!block) return std::unexpected(block.error());
      const std::span<const double> solution(block->data(), p.structure.dofs.n_free);

      const std::vector<std::array<double, 6>> node_reactions =
          reactions.compute(solution, prescribed, full);
      const auto reaction = [&](std::size_t e) {
        return node_reactions[reactions.slot(node_of[e])][entries[e].dof];
      };
      const auto disp = [&](std::size_t e) {
        return node_displacements(p.structure.dofs, p.structure.rotations, solution, prescribed,
                                  node_of[e])[entries[e].dof];
      };
      double r_ref = 0.0;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        r_ref = nan_max(r_ref, std::abs(reaction(e)));
        if (entries[e].capped) r_ref = nan_max(r_ref, entries[e].f_y);
      }
      const double tol_r = kRelativeTol * std::max(r_ref, kTiny);

      bool changed = false;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        State& st = states[e];
        const State before = st;
        switch (st.contact) {
          case Contact::Stick: {
            const double r = reaction(e);
            if (entry.unilateral && entry.sign * r < -tol_r) {
              st = State{Contact::Free, 0.0};
            } else if (entry.capped && r > entry.f_y + tol_r) {
              st = State{Contact::Slip, 1.0};
            } else if (entry.capped && r < -entry.f_y - tol_r) {
              st = State{Contact::Slip, -1.0};
            }
            break;
          }
          case Contact::Free:
            if (entry.sign * (disp(e) - offsets[e]) < -gap_tol) st = State{};
            break;
          case Contact::Slip:
            if (st.d * (disp(e) - offsets[e]) > gap_tol) st = State{};
            break;
        }
        changed = changed || st.contact != before.contact || st.d != before.d;
      }

      if (changed) {
        ++m;
        if (m == limit) {
          return std::unexpected(AnalysisError{AnalysisError::NotConverged{kWhat, limit}});
        }
        continue;
      }
      CaseLoads pass;
      pass.full.push_back(std::move(full));
      pass.bar_loads.push_back(loads.bar_loads[0]);
      pass.prescribed.push_back(std::move(prescribed));
      auto recovered = recover_cases(p, std::span(&load_case.id, 1), *block, pass);
      if (!recovered) return std::unexpected(recovered.error());
      CaseResult result = std::move(recovered->front());
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (states[e].contact != Contact::Slip) continue;
        offsets[e] = result.u_full[held[e]];
        result.reactions[held[e]] = states[e].d * entries[e].f_y;
      }
      results.push_back(std::move(result));
      break;
    }
  }
  StaticResults set = flagged_set(p, std::move(results));

  std::vector<double> cap_offsets;
  cap_offsets.reserve(caps.size());
  for (const SupportYieldCap& c : caps) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      return e.node == c.node && e.dof == c.dof;
    });
    cap_offsets.push_back(
        it == entries.end() ? 0.0 : offsets[static_cast<std::size_t>(it - entries.begin())]);
  }
  return UpliftResults{std::move(set), std::move(cap_offsets)};
}

bool uplift_worth_workers(const Model& model) {
  return welv_common::worth_workers(model.nodes.size(), model.bars.size(),
                                    model.load_cases.size());
}

}  // namespace

std::expected<void, AnalysisError> check_uplift_arguments(
    const Model& model, std::span<const SupportYieldCap> caps,
    std::optional<std::size_t> max_passes) {
  auto plan = plan_uplift(model, caps, max_passes);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return {};
}

std::expected<UpliftResults, AnalysisError> solve_static_uplift_plastic_capped(
    const welv_model::ValidatedModel& model, std::span<const SupportYieldCap> caps,
    std::optional<std::size_t> max_passes) {
  return welv_common::run_with_workers(
      uplift_worth_workers(model.model), [&]() -> std::expected<UpliftResults, AnalysisError> {
        auto plan = plan_uplift(model.model, caps, max_passes);
        if (!plan) return std::unexpected(std::move(plan.error()));
        return uplift_now(model, caps, std::move(*plan));
      });
}

}  // namespace welv_analysis
