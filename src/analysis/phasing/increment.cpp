/*
 * Solves one load increment on the currently active part of a structure and returns it in the
 * layout of the full model, so that results from different phases can be added entry by entry.
 * solve_increment checks the loads, then either hands over to the cable-coupled solve or uses a
 * factored frame kept in a one-entry cache. That entry is keyed by active_set_key and is rebuilt
 * when the active structure differs. Both paths build a reduced working model, solve it and
 * scatter the bar records back by id. The context also holds per-bar data in model order and
 * running cost counters, and release_supports turns the reactions of removed supports into loads
 * for a later increment.
 */
#include "analysis/phasing/increment.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "analysis/base/model_check.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "elements/node_dofs.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section_variation.hpp"
#include "model/support.hpp"
#include "model/validated.hpp"

namespace welv_analysis::phasing {

using welv_elements::kDofsPerNode;

namespace {

// Alternatives that carry data must be compared by that data here. Any kind not listed is equal as
// soon as the variant index matches, so a new kind with parameters needs its own branch, or two
// different supports would share one cached structure.
bool same_kind(const welv_model::SupportKind& a, const welv_model::SupportKind& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<welv_model::ElasticDiagSupport>(&a)) {
    return x->k == std::get<welv_model::ElasticDiagSupport>(b).k;
  }
  if (const auto* x = std::get_if<welv_model::UnilateralSupport>(&a)) {
    return x->sign == std::get<welv_model::UnilateralSupport>(b).sign;
  }
  if (const auto* x = std::get_if<welv_model::ElasticFullSupport>(&a)) {
    return x->k == std::get<welv_model::ElasticFullSupport>(b).k;
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorting makes the result independent of the set's iteration order: {3, 1} and {1, 3} both give
// [1, 3], so equal sets give equal keys.
template <class Set>
std::vector<Id> sorted_ids(const Set& set) {
  std::vector<Id> ids(set.begin(), set.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string_view kernel_text(const CreepKernel& kernel) {
  // Relies on the order of the alternatives in the variant; reordering them changes the text
  // without a compile error, and any index above 1 falls into the last case.
  switch (kernel.kind.index()) {
    case 0:
      return "one_shot";
    case 1:
      return "volterra";
    default:
      return "kelvin_chain";
  }
}

bool KeySupport::operator==(const KeySupport& other) const {
  const welv_model::Support& a = support;
  const welv_model::Support& b = other.support;
  return node == other.node && a.node == b.node && a.blocked == b.blocked &&
         a.rot_alpha == b.rot_alpha && same_kind(a.kind, b.kind);
}

// Gathers what decides the stiffness of the active structure into a value that can be compared.
// Whatever changes the working model must enter this key, otherwise solve_increment would reuse a
// factored structure that no longer fits.
ActiveSetKey active_set_key(const ActiveStructure& view) {
  ActiveSetKey key;
  key.bars = sorted_ids(view.active_bars);
  key.supports = sorted_ids(view.active_supports);
  // The overrides are keyed by node, so the nodes are collected and sorted first and each override
  // is then looked up in that order.
  for (const Id node : sorted_ids([&] {
         std::vector<Id> nodes;
         for (const auto& [n, s] : view.support_overrides) nodes.push_back(n);
         return nodes;
       }())) {
    key.overrides.push_back(KeySupport{node, view.support_overrides.at(node)});
  }
  // A closed hinge is left out, so a view with closed hinge records has the same key as one
  // without them. Open hinges keep the order of the view.
  for (const HingeRecord& h : view.hinges) {
    if (!h.closed) key.open_hinges.push_back(h);
  }
  key.sections.assign(view.section_overrides.begin(), view.section_overrides.end());
  std::sort(key.sections.begin(), key.sections.end());
  key.cables.assign(view.active_cables.begin(), view.active_cables.end());
  return key;
}

// Defaulted here, where the model and pipeline types are complete, as destroying a unique_ptr to
// them requires.
SubstructureCache::SubstructureCache() = default;
SubstructureCache::SubstructureCache(SubstructureCache&&) noexcept = default;
SubstructureCache& SubstructureCache::operator=(SubstructureCache&&) noexcept = default;
SubstructureCache::~SubstructureCache() = default;

// Gives axial and two bending rigidities per bar, in bar order. The section is evaluated at 0.5,
// so a bar of varying section is represented by its middle.
std::vector<std::array<double, 3>> bar_rigidities(const welv_model::ValidatedModel& validated) {
  const welv_model::Model& model = validated.model;
  std::vector<std::array<double, 3>> out;
  out.reserve(model.bars.size());
  for (const welv_model::BarRefs& refs : validated.bars) {
    const double e = model.materials[refs.material].e;
    const welv_model::Props p = welv_model::props_at(model.sections[refs.section].kind, 0.5);
    out.push_back({e * p.sx, e * p.iy, e * p.iz});
  }
  return out;
}

namespace {

// The coupled cache of a run: every cable of the model listed with its anchors' node positions.
// The working models keep the model's node list, so these positions hold in every one.
cables::CoupledCache cable_cache_of(const welv_model::Model& model,
                                    const welv_model::Index& index) {
  cables::CoupledCache cache;
  for (const welv_model::CableElement& c : model.cable_elements) {
    cache.cables.push_back({c.id, index.nodes.at(c.n1), index.nodes.at(c.n2)});
  }
  return cache;
}

}  // namespace

PhasingCtx PhasingCtx::make(
    const welv_model::ValidatedModel& validated,
    const welv_model::creep::TimeDependentConcrete& concrete, double t0) {
  const welv_model::Model& model = validated.model;
  // The initialiser is positional and must follow the member order of PhasingCtx, as must the one
  // in branch_of. The empty members are either filled by the loops below or start empty.
  PhasingCtx ctx{model,
                 concrete,
                 validated.index,
                 {},
                 {},
                 bar_rigidities(validated),
                 {},
                 {},
                 t0,
                 {},
                 {},
                 cable_cache_of(model, validated.index),
                 {}};
  // validated.bars runs parallel to model.bars, so one index serves both. bar_e and bar_len are
  // appended in the same order and can be read with a position from bar_pos.
  for (std::size_t i = 0; i < model.bars.size(); ++i) {
    const welv_model::BarRefs& refs = validated.bars[i];
    ctx.bar_pos.emplace(model.bars[i].id, i);
    ctx.bar_e.push_back(model.materials[refs.material].e);
    // The length is measured between the points returned by bar_ends, not directly between the two
    // nodes.
    const welv_model::BarEnds ends =
        welv_model::bar_ends(model.bars[i], model.nodes[refs.n1].pos, model.nodes[refs.n2].pos);
    const welv_model::Vec3& a = ends.origin;
    const welv_model::Vec3& b = ends.extremity;
    ctx.bar_len.push_back(std::hypot(b.x - a.x, b.y - a.y, b.z - a.z));
  }
  for (std::size_t i = 0; i < model.cable_elements.size(); ++i) {
    ctx.cable_pos.emplace(model.cable_elements[i].id, i);
  }
  return ctx;
}

// Copies the prefix's tables and kernel but starts with an empty structure cell, a new cable cache
// and cost counters at their defaults. Solving in the branch therefore neither disturbs the
// prefix's cached structure nor counts its work twice.
PhasingCtx PhasingCtx::branch_of(const PhasingCtx& prefix) {
  return PhasingCtx{prefix.model,
                    prefix.concrete,
                    prefix.index,
                    prefix.bar_pos,
                    prefix.cable_pos,
                    prefix.rigidities,
                    prefix.bar_e,
                    prefix.bar_len,
                    prefix.t0,
                    prefix.kernel,
                    {},
                    cable_cache_of(prefix.model, prefix.index),
                    {}};
}

// Builds a result with one record for every bar of the model, active or not. The two lists may be
// shorter than the bar count, or empty: the remaining records keep their default values. The case
// is marked non-superposable and has the id -1, the same id the increment load cases use.
CaseResult PhasingCtx::full_layout_case(std::vector<double> u, std::vector<double> reactions,
                                        const std::vector<std::array<double, 12>>& forces,
                                        const std::vector<std::array<double, 12>>& disps) const {
  std::vector<BarForces> bars(model.bars.size());
  for (std::size_t k = 0; k < bars.size(); ++k) {
    bars[k].bar = model.bars[k].id;
    bars[k].length = bar_len[k];
    if (k < forces.size()) bars[k].f_local = forces[k];
    if (k < disps.size()) bars[k].d_local = disps[k];
  }
  CaseResult out;
  out.u_full = welv_common::CowVector<double>(std::move(u));
  out.reactions = std::move(reactions);
  out.bar_forces = std::move(bars);
  out.case_id = -1;
  out.non_superposable = true;
  return out;
}

CaseResult PhasingCtx::zero_increment() const {
  const std::size_t n = kDofsPerNode * model.nodes.size();
  return full_layout_case(std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), {}, {});
}

std::expected<void, AnalysisError> check_loads_on_active_bars(
    const ActiveStructure& view, std::span<const welv_model::Load> loads) {
  for (const welv_model::Load& load : loads) {
    // The bar a load acts on, for the kinds that target one.
    const std::optional<Id> bar = std::visit(
        [](const auto& l) -> std::optional<Id> {
          // Chosen at compile time for each load kind: one with a bar member is checked, and one
          // without, such as a nodal force, yields nullopt and passes.
          if constexpr (requires { l.bar; }) {
            return l.bar;
          } else {
            return std::nullopt;
          }
        },
        load);
    if (bar && !view.active_bars.contains(*bar)) {
      return std::unexpected(AnalysisError{AnalysisError::LoadOnInactiveBar{*bar}});
    }
  }
  return {};
}

// Although const, this updates the cached structure and the cost counters. acc_u matters only on
// the cable path; the frame solve is linear and does not depend on the displacements reached so
// far.
std::expected<CaseResult, AnalysisError> PhasingCtx::solve_increment(
    const ActiveStructure& view, std::span<const double> acc_u,
    std::span<const welv_model::Load> loads) const {
  // 1. A load on a bar that is not active would be silently dropped by the working model.
  if (auto ok = check_loads_on_active_bars(view, loads); !ok) return std::unexpected(ok.error());
  // 2. Active cables couple every increment to the frame.
  if (!view.active_cables.empty()) {
    return solve_increment_cables(view, acc_u, loads, cable_specs(view.active_cables, {}, {}));
  }
  const std::size_t n_dof = kDofsPerNode * model.nodes.size();
  std::vector<double> u(n_dof, 0.0);
  std::vector<double> r(n_dof, 0.0);
  // Without loads or cables the increment is zero, so it returns before the key is computed or
  // anything is built.
  if (loads.empty()) return full_layout_case(std::move(u), std::move(r), {}, {});

  ActiveSetKey key = active_set_key(view);
  // The structure is taken out of the cell for the duration of the call. put_back is declared
  // after taken and is therefore destroyed first, while taken still holds its value.
  std::unique_ptr<SubstructureCache> taken = std::move(cache);
  // The cell is put back on every way out.
  struct PutBack {
    std::unique_ptr<SubstructureCache>& cell;
    std::unique_ptr<SubstructureCache>& held;
    ~PutBack() { cell = std::move(held); }
  } put_back{cache, taken};

  // Successive increments on an unchanged structure skip this block and reuse the factorisation.
  // Activating one more bar, for example, changes key.bars and forces a rebuild.
  if (!taken || !(taken->key == key)) {
    auto working = std::make_unique<welv_model::Model>(active_working_model(
        model, view.active_bars, view.active_supports, view.hinges, &view.support_overrides));
    for (welv_model::Bar& bar : working->bars) {
      if (const auto it = view.section_overrides.find(bar.id); it != view.section_overrides.end()) {
        bar.section = it->second;
      }
    }
    // With no active bar there is nothing to solve, and the result is zero whatever the loads. The
    // earlier structure has not been dropped yet, so it returns to the cell with its own key.
    if (working->bars.empty()) return full_layout_case(std::move(u), std::move(r), {}, {});
    // The stale structure goes before the new one is built: a run never holds two factored
    // structures at once. A failed rebuild leaves the cell empty, which nothing reads (the run
    // stops at its first error).
    taken.reset();
    // The working model keeps the cable elements for the analyses that must refuse them; a frame
    // increment solves the frame alone (cables take part through the cable-coupled increment).
    working->cable_elements.clear();
    auto validated = validate_model(*working);
    if (!validated) return std::unexpected(validated.error());
    const auto build_start = std::chrono::steady_clock::now();
    auto pipeline = StaticPipeline::build_prevalidated(std::move(*validated));
    // Build time is counted even when the build fails; structures_built rises only on success.
    cost.build_seconds += seconds_since(build_start);
    if (!pipeline) return std::unexpected(pipeline.error());
    ++cost.structures_built;
    auto fresh = std::make_unique<SubstructureCache>();
    // The model lives on the heap, so moving its pointer does not change its address. It is kept
    // beside the pipeline built from it and shares its lifetime.
    fresh->working = std::move(working);
    fresh->pipeline = std::make_unique<StaticPipeline>(std::move(*pipeline));
    fresh->key = std::move(key);
    taken = std::move(fresh);
  }

  const welv_model::LoadCase load_case{std::vector<welv_model::Load>(loads.begin(), loads.end()),
                                       std::nullopt, -1};
  const auto solve_start = std::chrono::steady_clock::now();
  auto solved = taken->pipeline->solve_cases_prepared(std::span(&load_case, 1));
  if (!solved) {
    cost.solve_seconds += seconds_since(solve_start);
    return std::unexpected(solved.error());
  }
  // Reactions and bar records are recovered when first read: part of the solve's cost.
  const CaseResult& inc = solved->front();
  // These references point into solved, which must outlive every use of them below.
  const std::vector<double>& ir = inc.reactions.all();
  const std::vector<BarForces>& ibars = inc.bar_forces.all();
  cost.solve_seconds += seconds_since(solve_start);

  // An increment whose displacements, reactions or end forces overflowed is refused: added
  // into the state it would turn it to infinity or NaN without a word.
  const std::span<const double> iu = inc.u_full.values();
  const auto finite = [](auto&& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  bool overflowed = !finite(iu) || !finite(ir);
  for (const BarForces& bf : ibars) overflowed = overflowed || !finite(bf.f_local);
  if (overflowed) {
    return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
        welv_solver::SolveError::Kind::NonFinite,
        "load case -1: the increment's displacements, reactions or end forces are beyond the "
        "range of doubles"}}});
  }
  // 9. Scatter into the full layout: the working model keeps every node in model order.
  for (std::size_t i = 0; i < std::min(iu.size(), n_dof); ++i) u[i] += iu[i];
  for (std::size_t i = 0; i < std::min(ir.size(), n_dof); ++i) r[i] += ir[i];
  // The bar records of the full layout are added into in place: the increment's active bars
  // only, found by id.
  CaseResult out = full_layout_case(std::move(u), std::move(r), {}, {});
  // For example, with model bars 10, 20 and 30 and bar 20 inactive, the records of 10 and 30 go to
  // positions 0 and 2, and position 1 keeps its default record.
  std::vector<BarForces>& bars = out.bar_forces.mutate();
  for (const BarForces& bf : ibars) {
    const auto pos = bar_pos.find(bf.bar);
    if (pos == bar_pos.end()) continue;
    BarForces& target = bars[pos->second];
    for (std::size_t j = 0; j < 12; ++j) {
      target.f_local[j] += bf.f_local[j];
      target.d_local[j] += bf.d_local[j];
    }
  }
  return out;
}

// Lists the cables taking part in an increment, in model order. A cable in the ledger is active
// with its recorded length, and an order may give it a new target: ledger 12.0 and order 11.9 give
// ledger_l0 12.0 and l0 11.9. One found only in extra starts from the length in the model, and its
// orders are not consulted. Any other cable is left out.
std::vector<cables::CableSpec> PhasingCtx::cable_specs(
    const std::map<Id, double>& ledger, std::span<const Id> extra,
    const std::map<Id, double>& orders) const {
  std::vector<cables::CableSpec> out;
  for (const welv_model::CableElement& c : model.cable_elements) {
    cables::CableSpec spec;
    // The ledger is tested first, so a cable that is also in extra is still treated as active.
    if (const auto it = ledger.find(c.id); it != ledger.end()) {
      spec.active = true;
      spec.ledger_l0 = it->second;
      const auto order = orders.find(c.id);
      spec.l0 = order != orders.end() ? order->second : it->second;
    } else if (std::ranges::find(extra, c.id) != extra.end()) {
      spec.l0 = c.l0;
    } else {
      continue;
    }
    spec.cable = c.id;
    spec.n1 = index.nodes.at(c.n1);
    spec.n2 = index.nodes.at(c.n2);
    spec.ea = c.ea;
    spec.w = c.w;
    out.push_back(spec);
  }
  return out;
}

// Solves frame and cables together from the accumulated displacements. The loads are not checked
// against the active bars here; solve_increment does that before it hands over.
std::expected<CaseResult, AnalysisError> PhasingCtx::solve_increment_cables(
    const ActiveStructure& view, std::span<const double> acc_u,
    std::span<const welv_model::Load> loads,
    std::span<const cables::CableSpec> specs) const {
  // 1. The nodes an active bar reaches or an active support holds.
  std::unordered_set<Id> supported;
  for (const welv_model::Bar& bar : model.bars) {
    if (view.active_bars.contains(bar.id)) {
      supported.insert(bar.n1);
      supported.insert(bar.n2);
    }
  }
  for (const Id node : view.active_supports) supported.insert(node);
  // 2. An anchor outside the active structure would park the cable pull in a phantom reaction.
  for (const cables::CableSpec& spec : specs) {
    // n1 and n2 are positions in the node list, while the supported set holds ids, hence the
    // lookup.
    for (const std::size_t p : {spec.n1, spec.n2}) {
      const Id node = model.nodes[p].id;
      if (!supported.contains(node)) {
        return std::unexpected(AnalysisError{AnalysisError::CablePhaseReject{
            CablePhaseRejectKind{CablePhaseRejectKind::AnchorNotActive{spec.cable, node}}}});
      }
    }
  }
  // 3. Nothing to do (a NaN length is never equal).
  const bool unchanged = std::ranges::all_of(
      specs, [](const auto& s) { return s.active && s.l0 == s.ledger_l0; });
  if (loads.empty() && unchanged) return zero_increment();
  // 4. The working model of the active structure.
  const auto start = std::chrono::steady_clock::now();
  // The anchors' supports hold the cables even where no bar reaches them (a ground anchor).
  IdSet anchors;
  for (const cables::CableSpec& spec : specs) {
    anchors.insert(model.nodes[spec.n1].id);
    anchors.insert(model.nodes[spec.n2].id);
  }
  welv_model::Model working = active_working_model(
      model, view.active_bars, view.active_supports, view.hinges, &view.support_overrides,
      &anchors);
  // Section changes are applied to the working copy only; the model itself stays as it was.
  for (welv_model::Bar& bar : working.bars) {
    if (const auto it = view.section_overrides.find(bar.id); it != view.section_overrides.end()) {
      bar.section = it->second;
    }
  }
  // 5. The coupled increment.
  welv_model::LoadCase load_case{std::vector<welv_model::Load>(loads.begin(), loads.end()),
                                 std::nullopt, -1};
  auto solved = cables::solve_cable_increment(
      working, std::move(load_case), acc_u, specs, cables::increment_catenary_options(),
      &cable_cache, &cost.cable);
  // Count and time are recorded before the error test, so failed increments are included in the
  // cost.
  ++cost.cable_increments;
  cost.cable_seconds += seconds_since(start);
  if (!solved) return std::unexpected(std::move(solved.error()));
  // 6. Scatter the working bars' records by model position.
  std::vector<std::array<double, 12>> forces(model.bars.size());
  std::vector<std::array<double, 12>> disps(model.bars.size());
  for (const BarForces& bf : solved->bar_forces.all()) {
    const auto pos = bar_pos.find(bf.bar);
    if (pos == bar_pos.end()) continue;
    // Assigned rather than added, since both lists start at zero; bars outside the working model
    // stay at zero.
    forces[pos->second] = bf.f_local;
    disps[pos->second] = bf.d_local;
  }
  const std::size_t n = kDofsPerNode * model.nodes.size();
  std::vector<double> u(solved->u_full.values().begin(), solved->u_full.values().end());
  std::vector<double> r = solved->reactions.all();
  // Brings both vectors to the full number of unknowns, padding with zeros where the solver
  // returned fewer.
  u.resize(n, 0.0);
  r.resize(n, 0.0);
  return full_layout_case(std::move(u), std::move(r), forces, disps);
}

// Removes supports from the active set and prepares their spring-back. Adding the opposite of a
// reaction cancels the hold the support had: a vertical reaction of 50 becomes a nodal load of
// -50. The caller applies the loads and clears the reactions at the returned offsets.
ReleasedSupports release_supports(std::span<const Id> nodes, IdSet& active_supports,
                                  const welv_model::IdMap& node_index,
                                  std::span<const double> reactions) {
  ReleasedSupports out;
  for (const Id node : nodes) {
    // Skips nodes without an active support. As the id is erased at once, a node listed twice is
    // released a single time.
    if (!active_supports.contains(node)) continue;
    active_supports.erase(node);
    const auto p = welv_model::lookup(node_index, node);
    // A node missing from the index has no place in the reaction vector, so it leaves the active
    // set without a load or an offset.
    if (!p) continue;
    const std::size_t k = kDofsPerNode * *p;
    std::array<double, 6> rk{};
    bool any = false;
    for (std::size_t d = 0; d < 6; ++d) {
      rk[d] = k + d < reactions.size() ? reactions[k + d] : 0.0;
      if (rk[d] != 0.0) any = true;  // a NaN compares unequal too
    }
    if (any) {
      out.loads.emplace_back(
          welv_model::NodalForce{node, -rk[0], -rk[1], -rk[2], -rk[3], -rk[4], -rk[5]});
    }
    // Recorded even when the reaction was zero and no load was made, so the caller clears every
    // released support that has a position.
    out.released.push_back(k);
  }
  return out;
}

}  // namespace welv_analysis::phasing
