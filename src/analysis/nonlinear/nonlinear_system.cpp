// The out-of-line parts of the nonlinear system (nonlinear_system.hpp); those of its
// co-rotational instance are in corot_system.cpp.
#include "analysis/nonlinear/nonlinear_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "assembly/loads.hpp"
#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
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

using welv_assembly::kDofsPerNode;
using E = NonlinearError;

// The unexpected value converts to a std::expected with any value type, so one helper serves both
// the void checks and the functions that return a SystemBasis.
std::unexpected<NonlinearError> fail(E::Kind kind) {
  return std::unexpected(NonlinearError{std::move(kind)});
}

std::unexpected<NonlinearError> analysis_failure(AnalysisError e) {
  return fail(E::Analysis{std::move(e)});
}

// The refusals that read the model records alone, before validation.
std::expected<void, NonlinearError> check_scope(const welv_model::Model& model) {
  // Zero cases are refused as well as several, which is what makes the front() further down valid.
  if (model.load_cases.size() != 1) return fail(E::SingleCaseRequired{model.load_cases.size()});
  if (!model.cable_elements.empty()) return fail(E::CableElements{});
  // The first offending bar in model order is reported, and within a bar releases come before
  // offsets and offsets before soil. If bar 1 has soil and bar 2 has releases, the soil of bar 1
  // is named.
  for (const welv_model::Bar& b : model.bars) {
    const welv_model::EndReleases& r = b.releases;
    if (r.ry_or || r.rz_or || r.ry_ex || r.rz_ex) return fail(E::ArtReleases{b.id});
    if (b.ecc_or || b.ecc_ex) return fail(E::ExcOffsets{b.id});
    if (b.soil || !b.soil_zones.empty()) return fail(E::WinklerSoil{b.id});
  }
  // The first section of each id; a bar whose section is missing is left to validation.
  std::unordered_map<welv_model::Id, const welv_model::Section*> sections;
  for (const welv_model::Section& s : model.sections) sections.emplace(s.id, &s);
  // A separate pass, so a variable section is reported only when no bar has releases, offsets or
  // soil.
  for (const welv_model::Bar& b : model.bars) {
    const auto it = sections.find(b.section);
    if (it == sections.end()) continue;
    if (!std::holds_alternative<welv_model::ConstantSection>(it->second->kind)) {
      return fail(E::VariableSection{b.id});
    }
  }
  for (const welv_model::Support& s : model.supports) {
    // The test goes by position in the variant: reordering the support kinds would change which
    // one is accepted. The same holds for the load kinds below.
    if (s.kind.index() != 0) return fail(E::UnsupportedSupport{s.node, welv_model::support_kind_name(s.kind)});
    // A NaN angle is not 0: refused with the rotated frames.
    if (s.rot_alpha && *s.rot_alpha != 0.0) {
      return fail(E::UnsupportedSupport{s.node, "ROT support frame (rot_alpha)"});
    }
  }
  // A case with no loads passes.
  for (const welv_model::Load& load : model.load_cases.front().loads) {
    if (load.index() != 0) return fail(E::UnsupportedLoadClass{welv_model::load_kind_name(load)});
  }
  return {};
}

}  // namespace

// Runs no scope check itself. The model must have at least one load case, as front() is taken
// unguarded, and cases after the first are ignored.
std::expected<SystemBasis, NonlinearError> unscoped_system_basis(
    const welv_model::ValidatedModel& validated) {
  const welv_model::Model& model = validated.model;
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) {
    return analysis_failure(AnalysisError{AnalysisError::Assembly{std::move(structure.error())}});
  }
  // A local, so that it is still alive while assemble_loads reads the targets.
  welv_model::CaseTargets scratch;
  const welv_model::LoadCase& load_case = model.load_cases.front();
  auto loads = welv_assembly::assemble_loads(load_case, validated.targets_of(load_case, scratch),
                                             structure->bars, structure->dofs,
                                             structure->rotations, structure->rotated_nodes);
  if (!loads) return analysis_failure(AnalysisError{AnalysisError::Assembly{std::move(loads.error())}});

  SystemBasis b;
  b.f_full = std::move(loads->full);
  b.f = std::move(loads->rhs);
  // Forces one entry per free DOF, with zeros for those added. It must precede the move of the
  // structure, whose DOF count it reads.
  b.f.resize(structure->dofs.n_free, 0.0);
  b.structure = std::move(*structure);
  return b;
}

std::expected<void, NonlinearError> check_system_scope(const welv_model::Model& model) {
  return check_scope(model);
}

std::expected<SystemBasis, NonlinearError> system_basis(const welv_model::ValidatedModel& model) {
  // Scope comes first, so an unsupported model gets its specific refusal and not an assembly
  // error.
  if (auto ok = check_scope(model.model); !ok) return std::unexpected(std::move(ok.error()));
  return unscoped_system_basis(model);
}

const welv_model::Model& model_of(const welv_model::ValidatedModel& model) { return model.model; }

// Nested as an assembly error, so that it is rendered under "analysis layer failed" like other
// failures of that layer.
NonlinearError pattern_failure(std::string description) {
  return NonlinearError{E::Analysis{AnalysisError{AnalysisError::Assembly{
      welv_assembly::AssemblyError{welv_assembly::AssemblyError::SparseBuild{
          std::move(description)}}}}}};
}

// `d` counts over all DOFs, fixed ones included, not over the free ones alone. With six per node,
// d = 27 gives the node at index 4 and component 3.
NonlinearError free_dof_without_element(const welv_model::Model& model, std::size_t d) {
  return NonlinearError{E::FreeDofWithoutBar{model.nodes[d / kDofsPerNode].id, d % kDofsPerNode}};
}

NonlinearError solve_error(welv_solver::SolveError e) {
  return NonlinearError{E::Analysis{AnalysisError{AnalysisError::Solve{std::move(e)}}}};
}

NonlinearError interrupted_error() {
  return NonlinearError{E::Analysis{AnalysisError{AnalysisError::Interrupted{}}}};
}

// Only polls: an empty result means carry on, and stopping is left to the caller, which has to
// return the error.
std::optional<NonlinearError> requested_stop() {
  if (!welv_common::interrupt_requested()) return std::nullopt;
  return interrupted_error();
}

// Entry i belongs to the six values starting at 6 * i in the full vectors, so the model's node
// order must be kept.
std::vector<std::int64_t> node_ids(const welv_model::Model& model) {
  std::vector<std::int64_t> ids;
  ids.reserve(model.nodes.size());
  for (const welv_model::Node& node : model.nodes) ids.push_back(node.id);
  return ids;
}

// NaN and both infinities fail; empty spans pass, and the two lengths may differ.
bool all_entries_finite(std::span<const double> a, std::span<const double> b) {
  const auto finite = [](double v) { return std::isfinite(v); };
  return std::ranges::all_of(a, finite) && std::ranges::all_of(b, finite);
}

// The shorter input sets the length, so lengths 12 and 6 give 6 entries and the rest is dropped
// without an error. The order of the arguments fixes the sign of the reactions.
std::vector<double> vector_difference(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
  return d;
}

}  // namespace welv_analysis::nonlinear
