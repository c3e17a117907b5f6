#include "analysis/corot/corot_system.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "analysis/fixed_pattern.hpp"
#include "analysis/model_check.hpp"
#include "assembly/loads.hpp"
#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "common/parallel.hpp"
#include "model/model.hpp"
#include "model/validated.hpp"

namespace welv_analysis::corot {

namespace {

using welv_assembly::kDofsPerNode;
using welv_common::nan_max;
using E = NonlinearError;

constexpr double kTiny = std::numeric_limits<double>::min();  // 2.2250738585072014e-308

std::unexpected<NonlinearError> fail(E::Kind kind) {
  return std::unexpected(NonlinearError{std::move(kind)});
}

std::unexpected<NonlinearError> analysis_failure(AnalysisError e) {
  return fail(E::Analysis{std::move(e)});
}

// The names of the load kinds by their tag; tag 0, the nodal force, is the one accepted.
constexpr const char* kLoadNames[] = {
    "NodalForce",  "BarUniform", "BarLinear",   "BarParabolic",       "ImposedStrain",
    "ImposedStrainLinear",       "ImposedStrainParabolic",            "Dislocation",
    "ShearDislocation",          "SupportDisp", "Thermal",            "SelfWeight",
    "BarConcentrated"};
static_assert(std::size(kLoadNames) == std::variant_size_v<welv_model::Load>);

// The support kinds by their tag; tag 0, the rigid support, is the one accepted.
constexpr const char* kSupportKinds[] = {"rigid support", "elastic (diagonal) support",
                                         "DECOL unilateral support", "coupled elastic support"};
static_assert(std::size(kSupportKinds) == std::variant_size_v<welv_model::SupportKind>);

// The refusals that read the model records alone, before validation.
std::expected<void, NonlinearError> check_scope(const welv_model::Model& model) {
  if (model.load_cases.size() != 1) return fail(E::SingleCaseRequired{model.load_cases.size()});
  if (!model.cable_elements.empty()) return fail(E::CableElements{});
  for (const welv_model::Bar& b : model.bars) {
    const welv_model::EndReleases& r = b.releases;
    if (r.ry_or || r.rz_or || r.ry_ex || r.rz_ex) return fail(E::ArtReleases{b.id});
    if (b.ecc_or || b.ecc_ex) return fail(E::ExcOffsets{b.id});
    if (b.soil || !b.soil_zones.empty()) return fail(E::WinklerSoil{b.id});
  }
  // The first section of each id; a bar whose section is missing is left to validation.
  std::unordered_map<welv_model::Id, const welv_model::Section*> sections;
  for (const welv_model::Section& s : model.sections) sections.emplace(s.id, &s);
  for (const welv_model::Bar& b : model.bars) {
    const auto it = sections.find(b.section);
    if (it == sections.end()) continue;
    if (!std::holds_alternative<welv_model::ConstantSection>(it->second->kind)) {
      return fail(E::VariableSection{b.id});
    }
  }
  for (const welv_model::Support& s : model.supports) {
    if (s.kind.index() != 0) return fail(E::UnsupportedSupport{s.node, kSupportKinds[s.kind.index()]});
    // A NaN angle is not 0: refused with the rotated frames.
    if (s.rot_alpha && *s.rot_alpha != 0.0) {
      return fail(E::UnsupportedSupport{s.node, "ROT support frame (rot_alpha)"});
    }
  }
  for (const welv_model::Load& load : model.load_cases.front().loads) {
    if (load.index() != 0) return fail(E::UnsupportedLoadClass{kLoadNames[load.index()]});
  }
  return {};
}

// Calls f(r, c) for every pair of free local DOFs of an element, rows then columns: the order of
// the element's tangent entries.
template <class F>
void for_each_free_pair(std::uint16_t free_dofs, F&& f) {
  for (int r = 0; r < 12; ++r) {
    if (!(free_dofs >> r & 1U)) continue;
    for (int c = 0; c < 12; ++c) {
      if (free_dofs >> c & 1U) f(r, c);
    }
  }
}

// The full DOF of local DOF k of an element.
std::size_t full_dof(const CorotElement& el, int k) {
  return (k < 6 ? el.node_i : el.node_j) * kDofsPerNode + static_cast<std::size_t>(k % 6);
}

Vec3 position(const welv_model::Node& node) { return {node.pos.x, node.pos.y, node.pos.z}; }

// The twelve values of an element's state in the full displacement vector.
Vec12 element_state(const CorotElement& el, std::span<const double> full) {
  Vec12 u;
  for (int c = 0; c < 6; ++c) {
    u[c] = full[el.node_i * kDofsPerNode + static_cast<std::size_t>(c)];
    u[6 + c] = full[el.node_j * kDofsPerNode + static_cast<std::size_t>(c)];
  }
  return u;
}

// The rounding floor of a residual over the largest rounding of one element's end forces: a
// node sums the forces of the elements that meet there, and an element's forces pass through
// several products.
constexpr double kFloorFactor = 4.0;

// Elements evaluated by one task: a few microseconds each.
constexpr std::size_t kElementsPerTask = 256;

}  // namespace

std::expected<CorotSystem, NonlinearError> CorotSystem::build(const welv_model::Model& model) {
  if (auto ok = check_scope(model); !ok) return std::unexpected(std::move(ok.error()));
  auto checked = validate_model(model);
  if (!checked) return analysis_failure(std::move(checked.error()));

  const welv_model::ValidatedModel validated = std::move(*checked);
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) {
    return analysis_failure(AnalysisError{AnalysisError::Assembly{std::move(structure.error())}});
  }
  auto loads = welv_assembly::assemble_loads(model.load_cases.front(), validated.index,
                                             structure->bars, structure->dofs,
                                             structure->rotations);
  if (!loads) return analysis_failure(AnalysisError{AnalysisError::Assembly{std::move(loads.error())}});

  CorotSystem s;
  s.dofs = std::move(structure->dofs);
  s.n = s.dofs.n_free;
  s.n_full = s.dofs.eq.size();
  s.f_full = std::move(loads->full);
  s.f = std::move(loads->rhs);
  s.f.resize(s.n, 0.0);

  // One element per bar, and the pattern: per element the entries of its free local DOFs.
  const std::size_t bars = structure->bars.size();
  s.elements.reserve(bars);
  s.free_dofs.reserve(bars);
  s.slot_begin.reserve(bars + 1);
  s.slot_begin.push_back(0);
  std::vector<welv_solver::Triplet> triplets;
  for (const welv_assembly::BarKinematics& b : structure->bars) {
    const welv_elements::Beam& beam = b.beam;
    CorotElement el = make_corot_element(beam.k_local, b.n1_pos, b.n2_pos,
                                         model.bars[b.bar_pos].id, position(model.nodes[b.n1_pos]),
                                         position(model.nodes[b.n2_pos]), beam.length, beam.frame);
    std::uint16_t free = 0;
    std::size_t eq[12] = {};
    for (int k = 0; k < 12; ++k) {
      const auto& e = s.dofs.eq[full_dof(el, k)];
      if (!e) continue;
      free |= static_cast<std::uint16_t>(1U << k);
      eq[k] = *e;
    }
    for_each_free_pair(free, [&](int r, int c) { triplets.push_back({eq[r], eq[c], 0.0}); });
    s.slot_begin.push_back(triplets.size());
    s.free_dofs.push_back(free);
    s.elements.push_back(std::move(el));
  }
  auto map = slot_map(s.n, triplets);
  if (!map) {
    return analysis_failure(AnalysisError{AnalysisError::Assembly{
        welv_assembly::AssemblyError{welv_assembly::AssemblyError::SparseBuild{map.error()}}}});
  }
  s.pattern = std::move(map->pattern);
  s.slots = std::move(map->slot);

  // A free DOF that no bar touches has an empty row in the tangent.
  std::vector<bool> touched(s.n_full, false);
  for (const CorotElement& el : s.elements) {
    for (int k = 0; k < 12; ++k) touched[full_dof(el, k)] = true;
  }
  for (std::size_t d = 0; d < s.n_full; ++d) {
    if (s.dofs.eq[d] && !touched[d]) {
      return fail(E::FreeDofWithoutBar{model.nodes[d / kDofsPerNode].id, d % kDofsPerNode});
    }
  }
  return s;
}

std::expected<void, NonlinearError> CorotSystem::eval_all(std::span<const double> u,
                                                          std::span<double> full,
                                                          std::vector<ElementEval>& out) const {
  for (std::size_t d = 0; d < n_full; ++d) {
    const auto& e = dofs.eq[d];
    full[d] = e ? u[*e] : 0.0;
  }
  // Every element is evaluated on its own into its own record, in parallel: the records are the
  // same whatever the threads. The refusal reported is that of the first refusing element in
  // element order, the smallest index any range found (an evaluation is a pure function, so it
  // is evaluated again here for its reason).
  out.resize(elements.size());
  std::atomic<std::size_t> first_refused{elements.size()};
  auto evaluate = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && i < first_refused.load(std::memory_order_relaxed); ++i) {
      auto r = eval(elements[i], element_state(elements[i], full));
      if (r) {
        out[i] = *r;
        continue;
      }
      std::size_t seen = first_refused.load(std::memory_order_relaxed);
      while (i < seen && !first_refused.compare_exchange_weak(seen, i)) {
      }
      return;
    }
  };
  welv_common::parallel_for_ranges(elements.size(), evaluate, kElementsPerTask);
  const std::size_t refused = first_refused.load();
  if (refused < elements.size()) {
    const CorotElement& el = elements[refused];
    return fail(E::InvalidState{el.bar_id, eval(el, element_state(el, full)).error()});
  }
  return {};
}

void CorotSystem::tangent(std::span<const ElementEval> evals, welv_solver::CscMatrix& k) const {
  std::fill(k.values.begin(), k.values.end(), 0.0);
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Mat12& kt = evals[i].k_t;
    const std::uint64_t* slot = slots.data() + slot_begin[i];
    for_each_free_pair(free_dofs[i], [&](int r, int c) {
      k.values[*slot++] += 0.5 * (kt(r, c) + kt(c, r));
    });
  }
}

void CorotSystem::internal_forces(std::span<const ElementEval> evals,
                                  std::span<double> full) const {
  std::fill(full.begin(), full.end(), 0.0);
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Vec12& f = evals[i].f_global;
    double* a = full.data() + elements[i].node_i * kDofsPerNode;
    double* b = full.data() + elements[i].node_j * kDofsPerNode;
    for (int c = 0; c < 6; ++c) {
      a[c] += f[c];
      b[c] += f[6 + c];
    }
  }
}

ResidualNorms CorotSystem::residual(std::span<const ElementEval> evals,
                                    std::span<const double> f_ext, std::span<double> full,
                                    std::span<double> r) const {
  internal_forces(evals, full);
  // Maxima start at 0 (a maximum over no term) and skip NaN terms.
  double res = 0.0;
  double f_int_max = 0.0;
  for (std::size_t d = 0; d < n_full; ++d) {
    const auto& e = dofs.eq[d];
    if (!e || *e >= r.size()) continue;
    r[*e] = f_ext[*e] - full[d];
    res = nan_max(res, std::fabs(r[*e]));
    f_int_max = nan_max(f_int_max, std::fabs(full[d]));
  }
  double f_ext_max = 0.0;
  for (double v : f_ext) f_ext_max = nan_max(f_ext_max, std::fabs(v));
  return {res, std::max(nan_max(f_ext_max, f_int_max), kTiny)};
}

double CorotSystem::rounding_floor(std::span<const ElementEval> evals,
                                   std::span<const double> u) const {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  double worst = 0.0;
  const std::size_t count = std::min(evals.size(), elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const CorotElement& el = elements[i];
    // The rounding of each state component where the element uses it: a translation inside the
    // chord, whose length is about l0, a rotation inside a rotation matrix, whose entries are
    // about 1.
    double blur[12];
    for (int k = 0; k < 12; ++k) {
      const auto& e = dofs.eq[full_dof(el, k)];
      const double v = e && *e < u.size() ? std::fabs(u[*e]) : 0.0;
      blur[k] = kEps * (v + (k % 6 < 3 ? el.l0 : 1.0));
    }
    const Mat12& kt = evals[i].k_t;
    for (int r = 0; r < 12; ++r) {
      double row = 0.0;
      for (int c = 0; c < 12; ++c) row += std::fabs(kt(r, c)) * blur[c];
      worst = nan_max(worst, row);
    }
  }
  return kFloorFactor * worst;
}

bool all_entries_finite(std::span<const double> a, std::span<const double> b) {
  const auto finite = [](double v) { return std::isfinite(v); };
  return std::ranges::all_of(a, finite) && std::ranges::all_of(b, finite);
}

std::vector<double> vector_difference(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
  return d;
}

}  // namespace welv_analysis::corot
