/*
 * Answers linear questions about a saved cable equilibrium without iterating again: the influence
 * line of one node translation, and the displacement increment under one load case. Both entry
 * points first have the tangent checked against the model and the matching structure rebuilt, then
 * make one factorisation and one solve on the saved operator, and finally spread the free-equation
 * result back to global node DOFs. The order matters, because the solve relies on the rebuilt
 * equation numbering being that of the saved operator. Failures travel as one error type, whose
 * kinds are rendered to text here.
 */
#include "analysis/form_finding/suspension.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/fingerprint.hpp"
#include "analysis/base/model_check.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "common/number_text.hpp"
#include "model/active_dofs.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::form_finding {

using welv_assembly::kDofsPerNode;

namespace {

using E = SuspensionError;
using welv_assembly::AssemblyError;

std::unexpected<SuspensionError> consumer(AnalysisError error) {
  return std::unexpected(E{E::TangentConsumer{std::move(error)}});
}

std::unexpected<SuspensionError> refused(std::string reason) {
  return consumer(AnalysisError{AnalysisError::TangentRefused{std::move(reason)}});
}

// One factorisation of the saved operator and one solve of `rhs` (n_free values) in place.
std::expected<void, SuspensionError> solve_on_saved(const tangent::TangentState& tangent,
                                                    std::vector<double>& rhs) {
  // The factor lives for this call, so a second right-hand side handled through another call pays
  // for a new factorisation.
  const welv_solver::SparseLdlt ldlt;
  auto factor = ldlt.factor(tangent.k_tangent);
  if (!factor) return consumer(AnalysisError{AnalysisError::Solve{std::move(factor.error())}});
  // The map views the vector's own storage as a one-column matrix, so the solve overwrites `rhs`
  // without a copy. The vector must not be resized while the map is in use.
  Eigen::Map<Eigen::MatrixXd> block(rhs.data(), static_cast<Eigen::Index>(rhs.size()), 1);
  ldlt.solve_in_place(*factor, block);
  return {};
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const E::BadOptions& e) const {
    return fmt::format("bad suspension options: {}", e.message);
  }
  std::string operator()(const E::NotCableTangent&) const {
    return "the tangent is not a cable-aware CableState snapshot — build it with "
           "Model.tangent_of_cable_state (a frame tangent would silently drop the cable "
           "coupling)";
  }
  std::string operator()(const E::FreeDofMismatch& e) const {
    return fmt::format(
        "the saved tangent has {} free DOFs but the model has {} — the tangent does not belong "
        "to this model",
        e.tangent_free, e.model_free);
  }
  std::string operator()(const E::LiveCasePrescribesSupportDisp&) const {
    return "the live increment case prescribes support displacements — not representable in "
           "the linearized one-solve surface; drive settlements through the staged "
           "(solve_cable_static_about / timeline) path";
  }
  std::string operator()(const E::NoTargets&) const {
    return "camber needs at least one (node, target) pair";
  }
  std::string operator()(const E::DuplicateNode& e) const {
    return fmt::format("duplicate camber node at target index {}", e.index);
  }
  std::string operator()(const E::MissingNode& e) const {
    return fmt::format("camber target references missing node {}", e.id);
  }
  std::string operator()(const E::BlockedTarget& e) const {
    return fmt::format(
        "camber target on node {}: its vertical translation is blocked by a support, so the "
        "profile there cannot respond to fabrication camber (zero sensitivity row — the target "
        "is out of reach)",
        e.id);
  }
  std::string operator()(const E::NotOneCase& e) const {
    return fmt::format("camber is defined for exactly one combined dead-load case (got {})",
                       e.cases);
  }
  std::string operator()(const E::DeadLoadEquilibrium& e) const {
    // Pass 0 is the equilibrium before any camber correction, so its failure gets the extra note
    // that the starting state itself did not converge; later passes print the bare pass number.
    return fmt::format("dead-load equilibrium failed at camber pass {}{}: {}", e.pass,
                       e.pass == 0 ? " (camber on an unconverged initial state is rejected)" : "",
                       cables::to_string(e.error));
  }
  std::string operator()(const E::DeadLoadFrame& e) const {
    return fmt::format("dead-load frame solve failed at camber pass {}: {}", e.pass,
                       welv_analysis::to_string(e.error));
  }
  std::string operator()(const E::TangentConsumer& e) const {
    return fmt::format("tangent consumer failed: {}", welv_analysis::to_string(e.error));
  }
  std::string operator()(const E::NotConverged& e) const {
    return fmt::format(
        "camber fixed point: no convergence after {} passes (max deviation {:.3e} > tol {:.3e}; "
        "trace attached) — the hanger/cable coupling regime may need a Jacobian-based driver",
        e.passes, welv_common::Num{e.max_deviation}, welv_common::Num{e.tolerance});
  }
};

}  // namespace

// The visit compiles only if Render accepts each alternative of `kind`, so a new error kind needs
// its own overload there.
std::string to_string(const SuspensionError& e) { return std::visit(Render{}, e.kind); }

// Diagonal of the box around the nodes, used as a length scale, with a floor of 1. Nodes at
// (0,0,0) and (30,40,0) give 50; a single node has diagonal 0 and gives 1, as does an empty model.
double span_scale(const welv_model::Model& model) {
  if (model.nodes.empty()) return 1.0;
  double lo[3] = {model.nodes.front().pos.x, model.nodes.front().pos.y, model.nodes.front().pos.z};
  double hi[3] = {lo[0], lo[1], lo[2]};
  for (const welv_model::Node& n : model.nodes) {
    const double p[3] = {n.pos.x, n.pos.y, n.pos.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  const double dx = hi[0] - lo[0];
  const double dy = hi[1] - lo[1];
  const double dz = hi[2] - lo[2];
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The floor keeps a tolerance taken relative to this scale from shrinking to zero for coincident
  // nodes. A NaN diagonal fails the comparison and also yields 1.
  return d > 1.0 ? d : 1.0;
}

// The tests run from identity to quality: kind of snapshot, then model fingerprint, then
// convergence, then regularization. The first failure is the one reported, so reordering them
// changes which message a caller sees.
std::expected<void, SuspensionError> check_cable_tangent(const welv_model::Model& model,
                                                         const tangent::TangentState& tangent) {
  if (!std::holds_alternative<tangent::TangentProvenance::CableState>(tangent.provenance.kind)) {
    return std::unexpected(E{E::NotCableTangent{}});
  }
  // The fingerprint is taken from the model as the caller presents it, so consumer_rim has to call
  // this before it applies section overrides or the active set.
  const std::uint64_t fingerprint = model_fingerprint(model);
  if (fingerprint != tangent.fingerprint) {
    return consumer(AnalysisError{
        AnalysisError::StructuralFingerprintMismatch{tangent.fingerprint, fingerprint}});
  }
  if (!tangent.converged) {
    return refused(
        "the linearization state is not a converged equilibrium — an influence line about it "
        "would linearize a non-state");
  }
  if (tangent.regularized) {
    return refused(
        "a numerical regularization was still active in the saved tangent — reset it and "
        "re-save (the polluted-SAUVER trap)");
  }
  return {};
}

// Builds what a solve on the saved tangent needs. Without overrides or an active set, `validated`
// points at the caller's model, which must then outlive the rim; otherwise it points at a model
// the rim owns.
std::expected<ConsumerRim, SuspensionError> consumer_rim(const welv_model::ValidatedModel& model,
                                                         const tangent::TangentState& tangent) {
  if (auto ok = check_cable_tangent(model.model, tangent); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  ConsumerRim rim;
  rim.validated = &model;
  if (!tangent.section_overrides.empty() || tangent.active_set) {
    rim.working = std::make_unique<const tangent::WorkingModel>(tangent::resolve_working_model(
        model.model, tangent.section_overrides, tangent.active_set));
    // The working model differs from the one the caller validated, so it needs its own validation
    // and index before DOFs are numbered on it.
    auto validated = validate_model(rim.working->model());
    if (!validated) return consumer(std::move(validated.error()));
    // Holding the validated copy on the heap keeps `rim.validated` valid when the rim itself is
    // moved out on return.
    rim.owned = std::make_unique<const welv_model::ValidatedModel>(std::move(*validated));
    rim.validated = rim.owned.get();
  }
  auto dofs = welv_assembly::DofMap::build(*rim.validated);
  if (!dofs) return consumer(AnalysisError{AnalysisError::Assembly{std::move(dofs.error())}});
  // Vectors sized by this DOF map are later solved against the saved operator, so the two free
  // counts must agree. The test comes before the structure is built, so a mismatch costs no
  // assembly.
  if (dofs->n_free != tangent.n_free()) {
    return std::unexpected(E{E::FreeDofMismatch{dofs->n_free, tangent.n_free()}});
  }
  auto structure = welv_assembly::build_structure(*rim.validated);
  if (!structure) {
    return consumer(AnalysisError{AnalysisError::Assembly{std::move(structure.error())}});
  }
  rim.structure = std::move(*structure);
  return rim;
}

// Needs just the model and the request, no tangent, so it can run before the tangent is looked at.
std::expected<void, SuspensionError> check_cable_influence_arguments(
    const welv_model::Model& model, std::uint64_t comp, std::span<const std::int64_t> load_nodes,
    std::uint64_t load_comp) {
  // The upper bound in the message is exclusive: 0, 1 and 2 pass, while rotations are refused.
  // Testing the range first also means the lookup below sees translations alone.
  if (comp >= 3 || load_comp >= 3) {
    return std::unexpected(
        E{E::BadOptions{"cable_influence_about: components must be translations 0..3"}});
  }
  // A translation the model's kind lacks: a load along it moves nothing, a target along it is
  // never moved.
  for (const auto& [name, c] : {std::pair{"comp", comp}, std::pair{"load_comp", load_comp}}) {
    if (auto text = welv_model::inactive_dof_text(model.option, c)) {
      return std::unexpected(
          E{E::BadOptions{fmt::format("cable_influence_about {}={}: {}", name, c, *text)}});
    }
  }
  if (load_nodes.empty()) {
    return std::unexpected(E{E::BadOptions{"cable_influence_about: empty load-node sweep"}});
  }
  return {};
}

// Applies a unit load at the observed node and reads the response at the load nodes. Because the
// operator is symmetric, the displacement at A from a unit load at B equals that at B from a unit
// load at A, so 200 load nodes cost one solve instead of 200.
std::expected<InfluenceLine, SuspensionError> cable_influence_about(
    const welv_model::ValidatedModel& validated, const tangent::TangentState& tangent,
    std::int64_t node, std::uint64_t comp, std::span<const std::int64_t> load_nodes,
    std::uint64_t load_comp) {
  if (auto ok = check_cable_influence_arguments(validated.model, comp, load_nodes, load_comp);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const welv_model::Model& model = validated.model;
  auto rim = consumer_rim(validated, tangent);
  if (!rim) return std::unexpected(std::move(rim.error()));
  const welv_model::IdMap& nodes = rim->validated->index.nodes;
  const auto observed = welv_model::lookup(nodes, node);
  if (!observed) return std::unexpected(E{E::MissingNode{node}});
  // Positions refer to the rim's model, whose numbering the solution vector follows. Unknown ids
  // are refused here, before the factorisation; a repeated id is kept and yields a repeated entry.
  std::vector<std::size_t> positions;
  positions.reserve(load_nodes.size());
  for (const std::int64_t id : load_nodes) {
    const auto p = welv_model::lookup(nodes, id);
    if (!p) return std::unexpected(E{E::MissingNode{id}});
    positions.push_back(*p);
  }
  const welv_assembly::Structure& s = rim->structure;
  const std::size_t n_nodes = s.dofs.n_nodes;
  // The adjoint load: the unit global vector in the node's DOF frame, at its free DOFs.
  std::vector<double> unit(kDofsPerNode * n_nodes, 0.0);
  // Global entries are laid out node by node, six to a node: position 4 with component 2 is entry
  // 26.
  unit[kDofsPerNode * *observed + comp] = 1.0;
  std::vector<double> x(s.dofs.n_free, 0.0);
  welv_assembly::gather_equations(s, unit, x);
  // All six equations of the node are inspected, not just the one for `comp`, because a rotated
  // DOF frame can spread the unit over several of them. If nothing arrived, the supports block the
  // direction and the solve would return a line of zeros, so the request is refused instead.
  bool written = false;
  for (std::size_t k = 0; k < 6; ++k) {
    const auto eq = s.dofs.eq[kDofsPerNode * *observed + k];
    if (eq && x[*eq] != 0.0) written = true;
  }
  if (!written) return std::unexpected(E{E::BlockedTarget{node}});
  if (auto ok = solve_on_saved(tangent, x); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<double> g(kDofsPerNode * n_nodes, 0.0);
  welv_assembly::scatter_equations(s, x, {}, g);
  InfluenceLine line;
  line.load_nodes.assign(load_nodes.begin(), load_nodes.end());
  line.x.reserve(load_nodes.size());
  line.values.reserve(load_nodes.size());
  welv_model::IdMap model_nodes;
  model_nodes.reserve(model.nodes.size());
  // With `emplace`, the first position would win if an id occurred twice.
  for (std::size_t k = 0; k < model.nodes.size(); ++k) model_nodes.emplace(model.nodes[k].id, k);
  for (std::size_t j = 0; j < load_nodes.size(); ++j) {
    // The X coordinate in the presented model; the working model holds the same node there.
    const auto p = welv_model::lookup(model_nodes, load_nodes[j]);
    line.x.push_back(p ? model.nodes[*p].pos.x
                       : rim->validated->model.nodes[positions[j]].pos.x);
    // Entry j is the translation `comp` of the observed node per unit load along `load_comp` at
    // load node j, in the caller's order.
    line.values.push_back(g[kDofsPerNode * positions[j] + load_comp]);
  }
  return line;
}

// Returns the change of displacement caused by `load_case` about the saved state, not the total
// displacement, as one global vector with kDofsPerNode values per node.
std::expected<std::vector<double>, SuspensionError> linearized_increment_about(
    const welv_model::ValidatedModel& model, const tangent::TangentState& tangent,
    const welv_model::LoadCase& load_case) {
  auto rim = consumer_rim(model, tangent);
  if (!rim) return std::unexpected(std::move(rim.error()));
  const welv_assembly::Structure& s = rim->structure;
  // The loads are assembled with the rim's index, bars and rotations rather than the caller's
  // model, so that they match the equations of the saved operator.
  auto loads = welv_assembly::assemble_loads(load_case, rim->validated->index, s.bars, s.dofs,
                                             s.rotations, s.rotated_nodes);
  if (!loads) return consumer(AnalysisError{AnalysisError::Assembly{std::move(loads.error())}});
  // The solve below takes forces on free equations and has no place for imposed support movements;
  // dropping them silently would give a wrong increment, hence the refusal.
  if (!loads->prescribed.empty()) return std::unexpected(E{E::LiveCasePrescribesSupportDisp{}});
  std::vector<double> du = std::move(loads->rhs);
  // Brings the right-hand side to exactly one value per free equation, as solve_on_saved expects;
  // entries added here carry no load.
  du.resize(s.dofs.n_free, 0.0);
  if (auto ok = solve_on_saved(tangent, du); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<double> full(kDofsPerNode * s.dofs.n_nodes, 0.0);
  welv_assembly::scatter_equations(s, du, {}, full);
  return full;
}

}  // namespace welv_analysis::form_finding
