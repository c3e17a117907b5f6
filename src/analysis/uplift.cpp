/*
 * Solves the load cases of a static model whose supports may lift off or yield at a capped
 * reaction, by repeated linear solutions. The controlled support DOFs are first gathered as
 * entries, each with a contact state. Every pass builds a model and a load case from these states,
 * solves them, and tests each entry's reaction or displacement; a case is finished when a pass
 * changes no state. The displacement left by yielding is kept from one load case to the next, so
 * the order of the load cases affects the results.
 */
#include "analysis/uplift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/static_pipeline.hpp"
#include "analysis/support_frame.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"

namespace welv_analysis {

namespace {

using welv_common::Num;
using welv_common::nan_max;
using welv_model::Model;
using welv_model::ModelError;

using welv_model::kDofNames;
constexpr const char* kWhat = "DECOL active-set";
// Floor for the two reference sizes, so that a tolerance stays above zero when the reference is 0:
// 1e-9 x 2.2e-308 is a subnormal near 2.2e-317, not zero.
constexpr double kTiny = std::numeric_limits<double>::min();  // 2.2250738585072014e-308
// Applied to the largest reaction or cap for forces, and to the model's bounding diagonal for
// gaps.
constexpr double kRelativeTol = 1e-9;

AnalysisError model_error(ModelError::Kind kind) {
  return AnalysisError{AnalysisError::Model{ModelError{std::move(kind)}}};
}

AnalysisError unsupported(std::string text) {
  return model_error(ModelError::Unsupported{std::move(text)});
}



// One controlled support DOF.
struct Entry {
  bool unilateral = false;
  double sign = 1.0;  // unilateral: +1 admits only a reaction >= 0
  bool capped = false;
  // Limit on the size of the reaction in either direction; read only when `capped` is set.
  double f_y = 0.0;
  std::int64_t node = 0;
  std::size_t dof = 0;
};

// Stick blocks the DOF; Free releases it without any force, and only a unilateral entry gets
// there; Slip releases it under a constant force of size f_y.
enum class Contact : std::uint8_t { Stick, Free, Slip };

// The default value is Stick without a direction, so assigning State{} both closes the contact and
// clears the slip direction.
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
      // A blocked DOF without a sign gets no entry: it keeps its blocked flag and acts both ways
      // once the support is made rigid. The frame test below therefore concerns only supports with
      // a signed, blocked DOF.
      if (!s.blocked[dof] || !uni->sign[dof]) continue;
      if (const auto alpha = rotated_support_frame(model, s.node)) {
        return std::unexpected(unsupported(fmt::format(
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
      return std::unexpected(unsupported(
          fmt::format("support yield cap {} (node {}, dof {}): f_y = {} must be finite and > 0", i,
                      c.node, c.dof, Num{c.f_y})));
    }
    // Has to come before `dof` is used as an index below. The upper end of "0..6" in the text is
    // exclusive: 5 passes, 6 is refused.
    if (c.dof > 5) {
      return std::unexpected(unsupported(fmt::format(
          "support yield cap {} (node {}): dof {} must be a SPATIALE index in 0..6", i, c.node,
          c.dof)));
    }
    if (welv_model::option_locks_dof(model.option, c.dof)) {
      return std::unexpected(unsupported(
          fmt::format("support yield cap {} (node {}): dof {} is inactive under {}", i, c.node,
                      c.dof, welv_model::option_text(model.option))));
    }
    // Without this test a second cap would find the entry of the first one below and replace its
    // f_y.
    for (std::size_t j = 0; j < i; ++j) {
      if (caps[j].node == c.node && caps[j].dof == c.dof) {
        return std::unexpected(unsupported(fmt::format(
            "support yield cap {}: duplicate cap on node {} dof {} (no silent overwrite)", i,
            c.node, c.dof)));
      }
    }
    const auto support =
        std::find_if(model.supports.begin(), model.supports.end(),
                     [&](const welv_model::Support& s) { return s.node == c.node; });
    if (support == model.supports.end()) {
      return std::unexpected(unsupported(
          fmt::format("support yield cap {}: node {} carries no support", i, c.node)));
    }
    if (!std::holds_alternative<welv_model::RigidSupport>(support->kind) &&
        !std::holds_alternative<welv_model::UnilateralSupport>(support->kind)) {
      return std::unexpected(unsupported(fmt::format(
          "support yield cap {} (node {}): caps apply to Rigid or DECOL unilateral supports only "
          "(elastic supports cap through SoilSpring f_lo/f_hi)",
          i, c.node)));
    }
    // Entries start in Stick, which blocks their DOF; a cap on an unblocked DOF would thus add a
    // restraint the model does not have.
    if (!support->blocked[c.dof]) {
      return std::unexpected(unsupported(
          fmt::format("support yield cap {} (node {}): dof {} is not blocked on that support", i,
                      c.node, c.dof)));
    }
    // The node's frame is what counts: another support on the node may rotate it.
    if (rotated_support_frame(model, c.node)) {
      return std::unexpected(unsupported(fmt::format(
          "support yield cap {} (node {}): ROT support frames are not in the cap v1 surface", i,
          c.node)));
    }
    // One DOF must have one entry. With two, each would set the blocked flag from its own state
    // and the later one would win.
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      return e.node == c.node && e.dof == c.dof;
    });
    if (same != entries.end()) {
      same->capped = true;
      same->f_y = c.f_y;
    } else {
      // The sign is a filler here: it is read only for unilateral entries or in the Free state,
      // which a rigid entry never enters.
      entries.push_back(Entry{false, 1.0, true, c.f_y, c.node, c.dof});
    }
  }
  return {};
}

// Length of the diagonal of the bounding box of all nodes.
double bounding_diagonal(const Model& model) {
  if (model.nodes.empty()) return 0.0;
  welv_model::Vec3 lo = model.nodes.front().pos;
  welv_model::Vec3 hi = lo;
  for (const welv_model::Node& n : model.nodes) {
    lo = {std::min(lo.x, n.pos.x), std::min(lo.y, n.pos.y), std::min(lo.z, n.pos.z)};
    hi = {std::max(hi.x, n.pos.x), std::max(hi.y, n.pos.y), std::max(hi.z, n.pos.z)};
  }
  return std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) +
                   (hi.z - lo.z) * (hi.z - lo.z));
}

// The model with every controlled DOF blocked exactly when it sticks, and the
// unilateral supports turned rigid (the entries now carry their one-sidedness).
Model working_model(const Model& model, std::span<const Entry> entries,
                    std::span<const State> states) {
  Model work = model.clone_without_cases();
  for (welv_model::Support& s : work.supports) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].node == s.node) {
        // Every support on the node takes the flag, so none of them goes on holding a DOF that its
        // entry has released.
        s.blocked[entries[e].dof] = states[e].contact == Contact::Stick;
      }
    }
    if (std::holds_alternative<welv_model::UnilateralSupport>(s.kind)) {
      s.kind = welv_model::RigidSupport{};
    }
  }
  return work;
}

// The load case plus the slip forces and the permanent offsets of sticking DOFs.
welv_model::LoadCase working_case(const welv_model::LoadCase& load_case,
                                  std::span<const Entry> entries, std::span<const State> states,
                                  std::span<const double> offsets) {
  welv_model::LoadCase out = load_case;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    if (states[e].contact == Contact::Slip) {
      std::array<double, 6> f{};
      // The load replaces the support's reaction and has its sign: a reaction of 250 against a cap
      // of 200 gives d = +1 and a nodal force of +200.
      f[entry.dof] = states[e].d * entry.f_y;
      out.loads.emplace_back(
          welv_model::NodalForce{entry.node, f[0], f[1], f[2], f[3], f[4], f[5]});
    } else if (states[e].contact == Contact::Stick && offsets[e] != 0.0) {
      // A support that yielded in an earlier case holds at its displaced position; without this
      // imposed displacement it would pull the node back to zero. A zero offset needs no load,
      // since the blocked DOF already stays at zero.
      welv_model::SupportDisp disp{entry.node, {}};
      disp.values[entry.dof] = offsets[e];
      out.loads.emplace_back(disp);
    }
  }
  return out;
}

}  // namespace

std::expected<UpliftResults, AnalysisError> solve_static_uplift_plastic_capped(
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

  // With nothing to iterate on, the linear solution is the answer. Each cap adds or marks an
  // entry, so with caps given this branch is taken only when there is no load case, and their
  // offsets are all zero.
  if (entries.empty() || model.load_cases.empty()) {
    auto linear = solve_static(model);
    if (!linear) return std::unexpected(linear.error());
    return UpliftResults{std::move(*linear), std::vector<double>(caps.size(), 0.0)};
  }
  // The limit applies to each load case separately; by default 3 entries allow 2 x 3 + 10 = 16
  // passes.
  const std::size_t limit = max_passes.value_or(2 * entries.size() + 10);
  // Zero must be refused here: the pass counter is incremented before it is compared with the
  // limit, so it would not meet 0.
  if (limit == 0) return std::unexpected(AnalysisError{AnalysisError::NotConverged{kWhat, 0}});

  // One validation serves every pass, because the working models differ from the given one only in
  // support flags and kinds. The index also locates the nodes in the result arrays below.
  auto index = model.validate();
  if (!index) return std::unexpected(model_error(index.error().kind));
  // A diagonal of 50 gives a gap tolerance of 5e-8.
  const double gap_tol = kRelativeTol * std::max(bounding_diagonal(model), kTiny);
  // Declared outside the case loop because yielding is permanent: a support that slipped to 0.01
  // in one case starts the next one stuck at 0.01.
  std::vector<double> offsets(entries.size(), 0.0);

  StaticResults set;
  bool have_layout = false;
  set.cases.reserve(model.load_cases.size());
  std::vector<State> states(entries.size());
  for (const welv_model::LoadCase& load_case : model.load_cases) {
    // Contact states do not carry over; each case starts with every entry sticking, at its current
    // offset.
    std::fill(states.begin(), states.end(), State{});
    for (std::size_t m = 0;;) {
      // Built from the given model in every pass, not from the previous working model, so that a
      // released DOF can be blocked again.
      const Model work = working_model(model, entries, states);
      const std::vector<welv_model::LoadCase> work_case{
          working_case(load_case, entries, states, offsets)};
      // Repeated in each pass, since releasing DOFs can leave a structure unrestrained that was
      // held at the start.
      if (auto ok = work.check_translational_restraint(); !ok) {
        return std::unexpected(model_error(ok.error().kind));
      }
      auto pipeline = StaticPipeline::build_prevalidated(work, *index);
      if (!pipeline) return std::unexpected(pipeline.error());
      auto solved = pipeline->solve_cases(work, work_case);
      if (!solved) return std::unexpected(solved.error());
      if (!have_layout) {
        set.node_pos = solved->node_pos;
        set.dofs_per_node = solved->dofs_per_node;
        have_layout = true;
      }

      const auto reaction = [&](const Entry& e) {
        return solved->reaction(0, e.node, e.dof).value_or(0.0);
      };
      const auto disp = [&](const Entry& e) {
        return solved->node_disp(0, e.node, e.dof).value_or(0.0);
      };
      // Caps count in the reference, so the tolerance does not shrink to nothing when all
      // reactions are small. Reactions up to 250 with a cap of 200 give 2.5e-7.
      double r_ref = 0.0;
      for (const Entry& e : entries) {
        r_ref = nan_max(r_ref, std::abs(reaction(e)));
        if (e.capped) r_ref = nan_max(r_ref, e.f_y);
      }
      const double tol_r = kRelativeTol * std::max(r_ref, kTiny);

      bool changed = false;
      // All entries are judged on the same solution and change together; the effect of one change
      // on the others shows in the next pass.
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        State& st = states[e];
        const State before = st;
        switch (st.contact) {
          case Contact::Stick: {
            const double r = reaction(entry);
            // Tested before the cap, so a unilateral DOF pulled the wrong way opens instead of
            // slipping: with sign +1 and a cap of 200, a reaction of -250 gives Free.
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
            // An open contact closes when the node passes the support's position, which earlier
            // yielding may have moved. With sign +1 and offset 0, a displacement of -0.002 closes
            // it and +0.002 leaves it open.
            if (entry.sign * (disp(entry) - offsets[e]) < -gap_tol) st = State{};
            break;
          case Contact::Slip:
            // A yielding support gives way against its own reaction. With d = +1 and offset 0, a
            // displacement of -0.003 continues the slip, while +0.003 means the node moves along
            // with the support force, so the DOF sticks again.
            if (st.d * (disp(entry) - offsets[e]) > gap_tol) st = State{};
            break;
        }
        changed = changed || st.contact != before.contact || st.d != before.d;
      }

      if (changed) {
        ++m;
        // Only passes that change a state are counted, so a limit of 1 succeeds only if the first
        // pass already settles. A case that reaches the limit fails the whole call, and the cases
        // solved before it are not returned.
        if (m == limit) {
          return std::unexpected(AnalysisError{AnalysisError::NotConverged{kWhat, limit}});
        }
        continue;
      }
      CaseResult result = std::move(solved->cases.front());
      // Offsets are updated only once the case has settled, because its passes measure slip from
      // the position left by earlier cases. Entries that end in Stick or Free keep their old
      // offset.
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (states[e].contact != Contact::Slip) continue;
        // Six places per node in index order: the node at position 4 with dof 2 is at 4 x 6 + 2 =
        // 26.
        const std::size_t at = index->nodes.at(entries[e].node) * 6 + entries[e].dof;
        offsets[e] = result.u_full[at];
        // In the solution the cap force was an applied load on a released DOF, so it is entered
        // here as the support's reaction.
        result.reactions[at] = states[e].d * entries[e].f_y;
      }
      set.cases.push_back(std::move(result));
      break;
    }
  }
  // Contact states and offsets depend on the loads, so results of separate cases cannot be added
  // or scaled.
  for (CaseResult& c : set.cases) c.non_superposable = true;

  // One offset per cap, in the order of the input, as it stands after the last load case; a cap
  // that never yielded reports 0.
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

}  // namespace welv_analysis
