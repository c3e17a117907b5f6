#include "analysis/dynamics/modal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/fingerprint.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/dynamics/dense_form.hpp"
#include "analysis/dynamics/modal_pencil.hpp"
#include "analysis/dynamics/relative_coordinates.hpp"
#include "analysis/static/force_rounding.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/geometric.hpp"
#include "assembly/mass.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/released.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "elements/geometric.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"

namespace welv_analysis::dynamics {

using welv_assembly::kDofsPerNode;

namespace {

using E = AnalysisError;
using Matrix = Eigen::MatrixXd;
using welv_assembly::AssemblyError;
using detail::dense;

constexpr double kTwoPi = 6.283185307179586;

// Dense n x n matrices each analysis holds at once (the memory guard's count), the eigen
// solver's own work included (dense_eigen.hpp):
//   modal analysis and frequencies: the pencil's counts (modal_pencil.hpp), K and M, then the
//     solver's work with vectors or for the values alone;
//   about a state, the same: K_T - KG is formed, and KG freed, before M is assembled;
//   with massless DOFs: M_mm taken out and M freed, K beside the nm x nm blocks M_mm and K*
//     while the pencil is condensed (X held one block of columns at a time), K freed before the
//     solver's work on nm: never more than the count of the whole pencil;
//   linear buckling: K, KG and the solver's work;
//   staged buckling: K_T and KG_add (KG_state is subtracted and freed before), the solver's work.
constexpr std::uint64_t kModalMatrices = kPencilModesMatrices;
constexpr std::uint64_t kFrequencyMatrices = kPencilValuesMatrices;
constexpr std::uint64_t kBucklingMatrices = 2 + welv_solver::dense::kEigenValuesWork;
constexpr std::uint64_t kStagedBucklingMatrices = 2 + welv_solver::dense::kEigenPairsWork;

const char* const kModalHint =
    "modal analysis about a converged solve_cable_static state runs through "
    "tangent_of_cable_state and modal_analysis_on_state";
const char* const kBucklingHint =
    "a cable-aware geometric stiffness is not available";
// A model whose free DOFs carry no mass has no mode. The frequency analyses take no nodal
// masses, so their text asks for a density alone.
const char* const kNoMassModal =
    "modal: the model has no mass on its free DOFs: define a density ρ on a material or nodal "
    "masses";
const char* const kNoMassFreq =
    "modal: the model has no mass on its free DOFs: define a density ρ on a material";

E assembly(AssemblyError e) { return E{E::Assembly{std::move(e)}}; }
E interrupted() { return E{E::Interrupted{}}; }

// A failed eigen solve: the stop that was asked for, or the caller's refusal.
E eigen_failure(welv_solver::dense::EigenFailure f, std::string text) {
  if (f == welv_solver::dense::EigenFailure::Interrupted) return interrupted();
  return unsupported(std::move(text));
}

std::expected<void, E> budget(std::uint64_t count, std::size_t n) {
  auto ok = welv_assembly::check_dense_budget(count, n);
  if (!ok) return std::unexpected(assembly(std::move(ok.error())));
  return {};
}

double omega_of(double lambda) { return lambda > 0.0 ? std::sqrt(lambda) : 0.0; }

// Whether the bar carries a force of the field (one entry per bar position).
bool loaded(std::span<const welv_elements::GeometricForces> field,
            const welv_assembly::BarKinematics& b) {
  return b.bar_pos < field.size() && welv_elements::carries_force(field[b.bar_pos]);
}

// A failed dense form of the assembly.
template <class T>
std::expected<T, E> or_assembly(std::expected<T, AssemblyError> r) {
  if (!r) return std::unexpected(assembly(std::move(r.error())));
  return std::move(*r);
}

// Whether a bar's releases leave some released axis held at its other end: the end turns about
// it alone. A bar released about the same axes at both ends holds nothing across itself in
// those planes: condensed, its rows there are exact zeros.
bool released_on_one_side(const welv_assembly::BarKinematics& b) {
  const auto& ops = b.beam.release_ops;
  return std::ranges::any_of(ops, [&](const welv_elements::ReleaseOp& op) {
    const int other = op.dof < 6 ? op.dof + 6 : op.dof - 6;
    return std::ranges::none_of(ops, [&](const welv_elements::ReleaseOp& o) { return o.dof == other; });
  });
}

// `keep` or, where a released bar fails it, whether the bar is stiff enough to join the relative
// coordinates and turns on one side only: the part of its cluster beyond the release turns about
// it, a coordinate of its own there once its released end is an unknown
// (relative_coordinates.hpp).
template <class Keep>
std::function<bool(const welv_assembly::BarKinematics&)> or_stiff(
    const welv_model::Model& model, const welv_assembly::Structure& s, Keep keep) {
  const bool all_kept = std::ranges::all_of(s.bars, [&](const welv_assembly::BarKinematics& b) {
    return !b.beam.released || keep(b);
  });
  if (all_kept) return keep;
  auto stiff = std::make_shared<const std::vector<bool>>(stiff_bars(model, s));
  return [keep, stiff](const welv_assembly::BarKinematics& b) {
    return keep(b) || ((*stiff)[b.bar_pos] && released_on_one_side(b));
  };
}

// The memory guard of an analysis on the free DOFs and the end releases the model declares
// (each a released unknown of the pencils: assembly/released.hpp).
std::expected<void, E> budget_with_releases(std::uint64_t count, std::size_t n_free,
                                            const welv_model::Model& model) {
  return budget(count, n_free + welv_assembly::declared_releases(model));
}

// The mass of a structure over the pencil's unknowns: the free equations, and the released
// unknowns when there are.
std::expected<Matrix, E> pencil_mass(const welv_assembly::ReleasedUnknowns& ru,
                                     const welv_assembly::Structure& s) {
  if (ru.empty()) return dense(welv_assembly::assemble_mass(s.bars, s.dofs, s.rotations));
  return or_assembly(welv_assembly::augmented_mass(ru, s));
}

// The geometric stiffness of a field over the pencil's unknowns.
std::expected<Matrix, E> pencil_geometric(const welv_assembly::ReleasedUnknowns& ru,
                                          const welv_assembly::Structure& s,
                                          std::span<const welv_elements::GeometricForces> field) {
  if (ru.empty()) {
    return dense(welv_assembly::assemble_geometric(s.bars, s.dofs, field, s.rotations));
  }
  return or_assembly(welv_assembly::augmented_geometric(ru, s, field));
}

// A stiffness over the free equations that holds the structure's bar blocks (its own, or a saved
// tangent's), over the pencil's unknowns.
std::expected<Matrix, E> pencil_stiffness(const welv_assembly::ReleasedUnknowns& ru,
                                          const welv_assembly::Structure& s,
                                          const welv_solver::CscMatrix& k) {
  auto dense_k = or_assembly(welv_assembly::to_dense(k, ru.size()));
  if (dense_k && !ru.empty()) welv_assembly::augment_stiffness(ru, s, *dense_k);
  return dense_k;
}

// The structure, K and M of a whole model, its nodal masses added, and the reduction of its
// massless DOFs: the common road of the three modal entry points. K and M are taken in the
// coordinates `relative` gives (relative_coordinates.hpp), and `influence` is M's record of the
// rigid-body motions in the structure's own, where the modes are recorded (a result's
// participations are taken there).
struct MassInfluence {
  std::array<std::vector<double>, 6> mr;
  Dir6 total{};
};

struct Operators {
  welv_assembly::Structure s;
  Matrix k;
  Matrix m;
  MassReduction reduction;
  RelativeCoordinates relative;
  MassInfluence influence;
};

// (M r)_d for the six rigid-body motions and the total masses r_d^T M r_d: what the record of a
// solved pencil needs of M, taken before M is released.
MassInfluence mass_influence(std::span<const welv_model::Node> nodes,
                             const welv_assembly::DofMap& dofs,
                             std::span<const welv_assembly::NodeRotation> rotations,
                             const Matrix& mass);

// The modal drivers refuse cable models before the model is validated.
std::expected<void, E> check_modal(const welv_model::Model& model, const char* driver) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(E{E::CableRegimeReject{driver, kModalHint}});
  }
  return {};
}

// In this order: the numbering and the memory guard, the structure and its sparse K, the dense
// M with the nodal masses of `add_mass` (which refuses a missing node), M's record of the
// rigid-body motions where the modes are recorded (`modes`), the coordinates of the pencil and
// M carried over to them, the split of M (a model without mass refused with `no_mass`, a
// massless mechanism by its DOF), then the mechanism probe of the whole model, and K made dense
// last.
template <class AddMass>
std::expected<Operators, E> model_operators(const welv_model::ValidatedModel& vm,
                                            std::uint64_t matrices, const char* no_mass,
                                            bool modes, AddMass&& add_mass) {
  auto dofs = welv_assembly::DofMap::build(vm);
  if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
  if (auto ok = budget_with_releases(matrices, dofs->n_free, vm.model); !ok) {
    return std::unexpected(ok.error());
  }
  auto s = welv_assembly::build_structure(vm);
  if (!s) return std::unexpected(assembly(std::move(s.error())));
  auto sparse_k = welv_assembly::linear_stiffness(*s);
  if (!sparse_k) return std::unexpected(assembly(std::move(sparse_k.error())));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  // Released bar ends that carry mass, or of a bar stiff enough to join the relative coordinates,
  // are unknowns of the pencil, after the free equations.
  const welv_assembly::ReleasedUnknowns ru = welv_assembly::released_unknowns(
      *s, or_stiff(vm.model, *s, [](const welv_assembly::BarKinematics& b) {
        return welv_assembly::carries_mass(b);
      }));
  auto m = pencil_mass(ru, *s);
  if (!m) return std::unexpected(std::move(m.error()));
  if (auto ok = add_mass(vm.index, s->dofs, *m); !ok) return std::unexpected(ok.error());
  MassInfluence influence;
  if (modes) influence = mass_influence(vm.model.nodes, s->dofs, s->rotations, *m);
  // Across bars far stiffer than the structure, the pencil is taken in relative coordinates. Its
  // M is judged where it is the user's, before it is carried over; what is wrong with it is told
  // where the pencil would tell it, after the model's mechanisms.
  RelativeCoordinates relative = relative_coordinates(vm.model, *s, &*m, &ru);
  note_untaken(vm.model, *s, relative, "the frequencies");
  std::optional<Matrix> k_pencil;
  std::optional<E> mass_defect_before;
  if (!relative.empty()) {
    mass_defect_before = mass_defect(vm.model, s->dofs, *m);
    carry_over(relative, *m);
    k_pencil = relative_stiffness(vm.model, *s, relative, &ru);
  } else if (!ru.empty()) {
    auto k = pencil_stiffness(ru, *s, *sparse_k);
    if (!k) return std::unexpected(std::move(k.error()));
    k_pencil = std::move(*k);
  }
  auto reduction = reduce_massless(
      vm.model, s->dofs, *m,
      [&](std::span<const Eigen::Index> massless) {
        return k_pencil ? massless_block(*k_pencil, massless)
                        : massless_block(*sparse_k, massless);
      },
      PencilStiffness::Structure, no_mass);
  if (!reduction) return std::unexpected(std::move(reduction.error()));
  // A model with a mechanism (a support forgotten) has a singular stiffness: its modes would
  // include rigid-body motions of zero frequency. It is refused as the static solve refuses it.
  if (auto factor = factor_free_stiffness(vm.model, *s, *sparse_k); !factor) {
    return std::unexpected(std::move(factor.error()));
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  if (mass_defect_before) return std::unexpected(std::move(*mass_defect_before));
  Matrix k;
  if (k_pencil) {
    k = std::move(*k_pencil);
  } else {
    auto assembled = dense(std::move(sparse_k));
    if (!assembled) return std::unexpected(std::move(assembled.error()));
    k = std::move(*assembled);
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return Operators{std::move(*s),         std::move(k),        std::move(*m),
                   std::move(*reduction), std::move(relative), std::move(influence)};
}

std::optional<std::size_t> node_position(const welv_model::Index& index, std::int64_t id) {
  return welv_model::lookup(index.nodes, id);
}

E missing_node(std::int64_t id) {
  return unsupported("modal: nodal mass on missing node " + std::to_string(id));
}

// Adds lumped masses on the diagonal at free DOFs; entries add up in list order. A mass or
// inertia that is negative or not finite is no mass: it would give modes of no meaning (an
// infinite one a mode at zero frequency), and is refused by its node and component.
std::expected<void, E> add_nodal_masses(const welv_model::Index& index,
                                        const welv_assembly::DofMap& dofs,
                                        std::span<const NodalMass> masses, Matrix& m) {
  static constexpr std::array<const char*, 6> kNames{"mx", "my", "mz", "Ix", "Iy", "Iz"};
  for (const NodalMass& nm : masses) {
    const auto p = node_position(index, nm.node);
    if (!p) return std::unexpected(missing_node(nm.node));
    for (std::size_t c = 0; c < 6; ++c) {
      if (!(std::isfinite(nm.masses[c]) && nm.masses[c] >= 0.0)) {
        return std::unexpected(unsupported(fmt::format(
            "modal: nodal mass on node {} has {} = {}, which must be finite and >= 0", nm.node,
            kNames[c], welv_common::Num{nm.masses[c]})));
      }
    }
    for (std::size_t c = 0; c < 6; ++c) {
      if (const auto e = dofs.eq[kDofsPerNode * *p + c]) {
        m(static_cast<Eigen::Index>(*e), static_cast<Eigen::Index>(*e)) += nm.masses[c];
      }
    }
  }
  return {};
}

// Adds full 6 x 6 blocks on the free DOFs of their nodes; terms on a fixed DOF are dropped.
std::expected<void, E> add_nodal_blocks(const welv_model::Index& index,
                                        const welv_assembly::DofMap& dofs,
                                        std::span<const NodalBlock> blocks, Matrix& m) {
  for (const NodalBlock& b : blocks) {
    const auto p = node_position(index, b.node);
    if (!p) return std::unexpected(missing_node(b.node));
    for (std::size_t i = 0; i < 6; ++i) {
      const auto ei = dofs.eq[kDofsPerNode * *p + i];
      if (!ei) continue;
      for (std::size_t j = 0; j < 6; ++j) {
        if (const auto ej = dofs.eq[kDofsPerNode * *p + j]) {
          m(static_cast<Eigen::Index>(*ei), static_cast<Eigen::Index>(*ej)) += b.block[i][j];
        }
      }
    }
  }
  return {};
}

ModalResult record_of(const MassInfluence& influence, const welv_assembly::DofMap& dofs,
                      const welv_solver::dense::EigenPairs& pairs);

// The modes of K and M over the free DOFs and their record. K and M are taken by value: the
// pencil takes them over (condensed, they are released once condensed), after the record's
// products with M are taken.
std::expected<ModalResult, E> solve_modes(const welv_model::Model& model,
                                          std::span<const welv_model::Node> nodes,
                                          const welv_assembly::DofMap& dofs,
                                          std::span<const welv_assembly::NodeRotation> rotations,
                                          Matrix k, Matrix m, MassReduction red,
                                          PencilStiffness stiffness) {
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const MassInfluence influence = mass_influence(nodes, dofs, rotations, m);
  auto pencil = modal_pencil(model, dofs, std::move(k), std::move(m), std::move(red), stiffness);
  if (!pencil) return std::unexpected(std::move(pencil.error()));
  auto pairs = pencil_modes(std::move(*pencil));
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return record_of(influence, dofs, *pairs);
}

// The modes of a whole model's operators: in their coordinates, the vectors taken back to the
// structure's and recorded against M there.
std::expected<ModalResult, E> solve_model_modes(const welv_model::Model& model, Operators ops) {
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const MassJudged judged = ops.relative.empty() ? MassJudged::InPencil : MassJudged::Before;
  auto pencil = modal_pencil(model, ops.s.dofs, std::move(ops.k), std::move(ops.m),
                             std::move(ops.reduction), PencilStiffness::Structure, judged);
  if (!pencil) return std::unexpected(std::move(pencil.error()));
  auto pairs = pencil_modes(std::move(*pencil));
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  for (std::vector<double>& phi : pairs->vectors) back_to_structure(ops.relative, phi);
  return record_of(ops.influence, ops.s.dofs, *pairs);
}

std::expected<std::vector<double>, E> solve_frequencies(
    const welv_model::Model& model, const welv_assembly::DofMap& dofs, Matrix k, Matrix m,
    MassReduction red, PencilStiffness stiffness, MassJudged judged = MassJudged::InPencil) {
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto pencil =
      modal_pencil(model, dofs, std::move(k), std::move(m), std::move(red), stiffness, judged);
  if (!pencil) return std::unexpected(std::move(pencil.error()));
  return pencil_omegas(std::move(*pencil));
}

// ----------------------------------------------------------------- about a saved tangent

E refused(std::string reason) { return E{E::TangentRefused{std::move(reason)}}; }

std::expected<void, E> tangent_checks(const welv_model::Model& model,
                                      const tangent::TangentState& t) {
  const std::uint64_t fingerprint = model_fingerprint(model);
  if (fingerprint != t.fingerprint) {
    return std::unexpected(E{E::StructuralFingerprintMismatch{t.fingerprint, fingerprint}});
  }
  if (!t.converged) {
    return std::unexpected(refused(
        "the linearization state is not a converged equilibrium — an influence line about it "
        "would linearize a non-state"));
  }
  if (t.regularized) {
    return std::unexpected(refused(
        "a numerical regularization was still active in the saved tangent — reset it and "
        "re-save (the polluted-SAUVER trap)"));
  }
  return {};
}

std::string free_dof_mismatch(const char* who, std::size_t saved, std::size_t rebuilt) {
  return std::string(who) + ": the saved tangent has " + std::to_string(saved) +
         " free DOFs but the rebuilt working model has " + std::to_string(rebuilt) +
         " — the tangent does not belong to this provenance";
}

// The geometric field of a saved tangent's state on the structure `s` of its working model.
std::expected<welv_assembly::GeometricField, E> state_field(
    const welv_model::Model& model, const welv_model::Model& working,
    const welv_assembly::Structure& s, const tangent::TangentState& t) {
  auto forces = tangent::state_end_forces(model.bars, working.bars, t.state);
  if (!forces) return std::unexpected(std::move(forces.error()));
  return welv_assembly::field_of_end_forces(
      s.bars, forces->size(), [&](std::size_t p) -> const auto& { return (*forces)[p]; });
}

// K_eff and M of the structure a tangent was linearised on. The working model lives on the heap
// so that the validated model's reference to it stays valid when the record moves.
struct OnStateOperators {
  std::unique_ptr<tangent::WorkingModel> working;
  std::optional<welv_model::ValidatedModel> vm;
  welv_assembly::Structure s;
  Matrix k;
  Matrix m;
};

std::expected<OnStateOperators, E> on_state_operators(const welv_model::Model& model,
                                                      const tangent::TangentState& t,
                                                      std::uint64_t matrices) {
  if (auto ok = tangent_checks(model, t); !ok) return std::unexpected(ok.error());
  OnStateOperators ops;
  ops.working = std::make_unique<tangent::WorkingModel>(
      tangent::resolve_working_model(model, t.section_overrides, t.active_set));
  const welv_model::Model& wm = ops.working->model();
  const bool cable_state = std::holds_alternative<tangent::TangentProvenance::CableState>(
      t.provenance.kind);
  if (!cable_state && !wm.cable_elements.empty()) {
    return std::unexpected(E{E::CableRegimeReject{
        "modal analysis about a saved tangent (consistent-mass eigenproblem)",
        "use the cable-aware tangent of a converged solve_cable_static state "
        "(tangent_of_cable_state)"}});
  }
  auto vm = validate_model(wm);
  if (!vm) return std::unexpected(std::move(vm.error()));
  ops.vm.emplace(std::move(*vm));
  auto dofs = welv_assembly::DofMap::build(*ops.vm);
  if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
  if (dofs->n_free != t.n_free()) {
    return std::unexpected(
        unsupported(free_dof_mismatch("on-state analysis", t.n_free(), dofs->n_free)));
  }
  if (auto ok = budget_with_releases(matrices, dofs->n_free, wm); !ok) {
    return std::unexpected(ok.error());
  }
  auto s = welv_assembly::build_structure(*ops.vm);
  if (!s) return std::unexpected(assembly(std::move(s.error())));
  ops.s = std::move(*s);
  auto n_state = state_field(model, wm, ops.s, t);
  if (!n_state) return std::unexpected(std::move(n_state.error()));
  // Released bar ends that carry mass or a force of the state are unknowns of the pencil, after
  // the free equations.
  const welv_assembly::ReleasedUnknowns ru =
      welv_assembly::released_unknowns(ops.s, [&](const welv_assembly::BarKinematics& b) {
        return welv_assembly::carries_mass(b) || loaded(*n_state, b);
      });
  auto kt = pencil_stiffness(ru, ops.s, t.k_tangent);
  if (!kt) return std::unexpected(std::move(kt.error()));
  ops.k = std::move(*kt);
  if (welv_assembly::carries_force(*n_state)) {
    auto kg = pencil_geometric(ru, ops.s, *n_state);
    if (!kg) return std::unexpected(std::move(kg.error()));
    ops.k -= *kg;
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto m = pencil_mass(ru, ops.s);
  if (!m) return std::unexpected(std::move(m.error()));
  ops.m = std::move(*m);
  return ops;
}

// The reduction of the massless DOFs about a state, once the nodal masses are in M: K_00 of
// K_T - KG may be indefinite (a compressed state).
std::expected<MassReduction, E> state_reduction(const welv_model::Model& working,
                                                const OnStateOperators& ops,
                                                const char* no_mass) {
  return reduce_massless(
      working, ops.s.dofs, ops.m,
      [&](std::span<const Eigen::Index> massless) { return massless_block(ops.k, massless); },
      PencilStiffness::AboutState, no_mass);
}

}  // namespace

std::vector<double> rigid_body_influence(std::span<const welv_model::Node> nodes,
                                         const welv_assembly::DofMap& dofs,
                                         std::span<const welv_assembly::NodeRotation> rotations,
                                         std::size_t d) {
  std::vector<double> r(dofs.n_free, 0.0);
  for (std::size_t p = 0; p < dofs.n_nodes; ++p) {
    const welv_model::Vec3 x = p < nodes.size() ? nodes[p].pos : welv_model::Vec3{};
    welv_assembly::NodeValues g = welv_assembly::NodeValues::Zero();
    switch (d) {
      case 0: g(0) = 1.0; break;
      case 1: g(1) = 1.0; break;
      case 2: g(2) = 1.0; break;
      case 3: g(1) = -x.z; g(2) = x.y; g(3) = 1.0; break;
      case 4: g(0) = x.z; g(2) = -x.x; g(4) = 1.0; break;
      case 5: g(0) = -x.y; g(1) = x.x; g(5) = 1.0; break;
      default: break;
    }
    // The equations of a node with a support frame are in that frame: the global motion is
    // turned into it, as loads are.
    welv_assembly::gather_node(dofs, welv_assembly::transform_at(rotations, p), p, g, r);
  }
  return r;
}

namespace {

MassInfluence mass_influence(std::span<const welv_model::Node> nodes,
                             const welv_assembly::DofMap& dofs,
                             std::span<const welv_assembly::NodeRotation> rotations,
                             const Matrix& mass) {
  MassInfluence out;
  for (std::size_t d = 0; d < 6; ++d) {
    std::vector<double> r = rigid_body_influence(nodes, dofs, rotations, d);
    // A rigid motion opens no release: the released unknowns of a pencil (past the free
    // equations) are 0 in it.
    r.resize(static_cast<std::size_t>(mass.rows()), 0.0);
    out.mr[d] = matvec(mass, r);
    double t = 0.0;
    for (std::size_t e = 0; e < r.size(); ++e) t += r[e] * out.mr[d][e];
    out.total[d] = t;
  }
  return out;
}

ModalResult record_of(const MassInfluence& influence, const welv_assembly::DofMap& dofs,
                      const welv_solver::dense::EigenPairs& pairs) {
  ModalResult out;
  out.total_mass = influence.total;
  const std::array<std::vector<double>, 6>& mr = influence.mr;
  Dir6 running{};
  const std::size_t n_full = kDofsPerNode * dofs.n_nodes;
  out.modes.reserve(pairs.values.size());
  out.cumulative_ratio.reserve(pairs.values.size());
  for (std::size_t i = 0; i < pairs.values.size(); ++i) {
    const std::vector<double>& phi = pairs.vectors[i];
    ModalMode mode;
    for (std::size_t d = 0; d < 6; ++d) {
      double g = 0.0;
      for (std::size_t e = 0; e < phi.size(); ++e) g += phi[e] * mr[d][e];
      mode.participation[d] = g;
      mode.effective_mass[d] = g * g;
      mode.mass_ratio[d] = out.total_mass[d] > 0.0 ? g * g / out.total_mass[d] : 0.0;
      running[d] += mode.mass_ratio[d];
    }
    out.cumulative_ratio.push_back(running);
    mode.shape.assign(n_full, 0.0);
    for (std::size_t f = 0; f < n_full; ++f) {
      if (const auto e = dofs.eq[f]) mode.shape[f] = phi[*e];
    }
    mode.omega = omega_of(pairs.values[i]);
    mode.frequency = mode.omega / kTwoPi;
    mode.period =
        mode.omega > 1e-12 ? kTwoPi / mode.omega : std::numeric_limits<double>::infinity();
    out.modes.push_back(std::move(mode));
  }
  return out;
}

}  // namespace

ModalResult modal_result_from_eigen(std::span<const welv_model::Node> nodes,
                                    const welv_assembly::DofMap& dofs,
                                    std::span<const welv_assembly::NodeRotation> rotations,
                                    const Matrix& mass,
                                    const welv_solver::dense::EigenPairs& pairs) {
  return record_of(mass_influence(nodes, dofs, rotations, mass), dofs, pairs);
}

namespace {

constexpr const char* kModalDriver = "modal analysis (consistent-mass eigenproblem)";
constexpr const char* kModalFullDriver =
    "modal analysis (full-block consistent-mass eigenproblem)";

std::expected<ModalResult, AnalysisError> modal_on(const welv_model::ValidatedModel& vm,
                                                   std::span<const NodalMass> masses) {
  auto ops = model_operators(
      vm, kModalMatrices, kNoMassModal, true,
      [&](const welv_model::Index& index, const welv_assembly::DofMap& dofs, Matrix& m) {
        return add_nodal_masses(index, dofs, masses, m);
      });
  if (!ops) return std::unexpected(std::move(ops.error()));
  return solve_model_modes(vm.model, std::move(*ops));
}

std::expected<ModalResult, AnalysisError> modal_full_on(const welv_model::ValidatedModel& vm,
                                                        std::span<const NodalBlock> blocks) {
  auto ops = model_operators(
      vm, kModalMatrices, kNoMassModal, true,
      [&](const welv_model::Index& index, const welv_assembly::DofMap& dofs, Matrix& m) {
        return add_nodal_blocks(index, dofs, blocks, m);
      });
  if (!ops) return std::unexpected(std::move(ops.error()));
  return solve_model_modes(vm.model, std::move(*ops));
}

std::expected<std::vector<double>, AnalysisError> frequencies_on(
    const welv_model::ValidatedModel& vm) {
  auto ops = model_operators(
      vm, kFrequencyMatrices, kNoMassFreq, false,
      [](const welv_model::Index&, const welv_assembly::DofMap&, Matrix&) {
        return std::expected<void, E>{};
      });
  if (!ops) return std::unexpected(std::move(ops.error()));
  const MassJudged judged = ops->relative.empty() ? MassJudged::InPencil : MassJudged::Before;
  return solve_frequencies(vm.model, ops->s.dofs, std::move(ops->k), std::move(ops->m),
                           std::move(ops->reduction), PencilStiffness::Structure, judged);
}

const auto kCheckModal = [](const welv_model::Model& m) { return check_modal(m, kModalDriver); };
const auto kCheckModalFull = [](const welv_model::Model& m) {
  return check_modal(m, kModalFullDriver);
};

}  // namespace

std::expected<void, AnalysisError> check_modal_arguments(const welv_model::Model& model) {
  return kCheckModal(model);
}

std::expected<void, AnalysisError> check_modal_full_arguments(const welv_model::Model& model) {
  return kCheckModalFull(model);
}

std::expected<ModalResult, AnalysisError> modal_analysis(const welv_model::ValidatedModel& model,
                                                         std::span<const NodalMass> masses) {
  return on_validated(model, kCheckModal,
                      [&](const welv_model::ValidatedModel& vm) { return modal_on(vm, masses); });
}

std::expected<ModalResult, AnalysisError> modal_analysis_full(
    const welv_model::ValidatedModel& model, std::span<const NodalBlock> blocks) {
  return on_validated(model, kCheckModalFull, [&](const welv_model::ValidatedModel& vm) {
    return modal_full_on(vm, blocks);
  });
}

std::expected<std::vector<double>, AnalysisError> modal_frequencies(
    const welv_model::ValidatedModel& model) {
  return on_validated(model, kCheckModal, frequencies_on);
}

std::expected<ModalResult, AnalysisError> modal_analysis_on_state(
    const welv_model::Model& model, const tangent::TangentState& t,
    std::span<const NodalMass> masses) {
  auto ops = on_state_operators(model, t, kModalMatrices);
  if (!ops) return std::unexpected(std::move(ops.error()));
  if (auto ok = add_nodal_masses(ops->vm->index, ops->s.dofs, masses, ops->m); !ok) {
    return std::unexpected(ok.error());
  }
  const welv_model::Model& wm = ops->working->model();
  auto red = state_reduction(wm, *ops, kNoMassModal);
  if (!red) return std::unexpected(std::move(red.error()));
  return solve_modes(wm, wm.nodes, ops->s.dofs, ops->s.rotations, std::move(ops->k),
                     std::move(ops->m), std::move(*red), PencilStiffness::AboutState);
}

std::expected<std::vector<double>, AnalysisError> modal_frequencies_on_state(
    const welv_model::Model& model, const tangent::TangentState& t) {
  auto ops = on_state_operators(model, t, kFrequencyMatrices);
  if (!ops) return std::unexpected(std::move(ops.error()));
  const welv_model::Model& wm = ops->working->model();
  auto red = state_reduction(wm, *ops, kNoMassFreq);
  if (!red) return std::unexpected(std::move(red.error()));
  return solve_frequencies(wm, ops->s.dofs, std::move(ops->k), std::move(ops->m),
                           std::move(*red), PencilStiffness::AboutState);
}

// ------------------------------------------------------------------------------- buckling

namespace {

// The buckling pencils are solved inverted, KG phi = mu K phi with mu = 1 / lambda, K (or
// K_T - KG of a state) factored: the first multipliers, the largest mu, come to working
// precision whatever the size of the load. Each mu is known to within the rounding of the
// largest in magnitude, a few n eps of it; a mu below kBucklingRoundings n eps of that is a
// direction the load leaves unloaded to within rounding (an axial or torsional DOF, or a mode
// whose multiplier is more than 1 / (kBucklingRoundings n eps) times the first: 1e12 on 50 free
// DOFs, 2e9 on 20,000), whose multiplier cannot be told from an infinite one. The rule is
// relative, so that the multipliers kept, and their values, scale exactly with the reference
// load.
constexpr double kBucklingRoundings = 100.0;

double buckling_floor(const std::vector<double>& mu) {
  double largest = 0.0;
  for (const double v : mu) largest = std::max(largest, std::abs(v));
  return kBucklingRoundings * static_cast<double>(mu.size()) *
         std::numeric_limits<double>::epsilon() * largest;
}

// The geometric field of `load_case` solved on the pipeline as `c`, its forces that are the
// rounding of the solve made exact zeros (force_rounding.hpp): a case whose forces are all
// rounding compresses nothing, in any units and however the structure is drawn.
std::expected<welv_assembly::GeometricField, E> field_of(const StaticPipeline& p,
                                                         const welv_model::LoadCase& load_case,
                                                         const CaseResult& c) {
  welv_assembly::GeometricField field = welv_assembly::field_of_end_forces(
      p.structure.bars, c.bar_forces.size(),
      [&](std::size_t k) { return c.bar_forces.value(k).f_local; });
  auto loads = assemble_case_loads(p, std::span(&load_case, 1));
  if (!loads) return std::unexpected(std::move(loads.error()));
  drop_rounding(field, force_rounding(p, loads->rhs.front(), c.u_full.values(),
                                      loads->bar_loads.front()));
  return field;
}

// The power of two that brings the largest force of a field to [0.5, 1): the pencil is solved on
// the field so scaled, and its multipliers taken back by the same power, so that they are those
// of the loads at any size, however small, exactly as 1/P (a power of two apart, bit for bit),
// and one beyond the largest double is seen as such.
int field_exponent(std::span<const welv_elements::GeometricForces> field) {
  double largest = 0.0;
  for (const welv_elements::GeometricForces& g : field) {
    for (double f : {g.axial_origin, g.axial_extremity, g.origin_link, g.extremity_link}) {
      largest = std::max(largest, std::abs(f));  // NaN is left as it is
    }
  }
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
  int e = 0;
  (void)std::frexp(largest, &e);
  return -e;
}

void scale_field(std::span<welv_elements::GeometricForces> field, int e) {
  for (welv_elements::GeometricForces& g : field) {
    for (double* f : {&g.axial_origin, &g.axial_extremity, &g.origin_link, &g.extremity_link}) {
      *f = std::ldexp(*f, e);
    }
  }
}

// The refusal of a case whose every multiplier lies beyond the largest double.
E beyond_doubles(std::string_view what) {
  return unsupported(fmt::format(
      "{} would buckle the structure only at multipliers beyond the largest double (1.8e308): "
      "its loads are too small for their multipliers to be held in doubles; give them a "
      "realistic size",
      what));
}

}  // namespace

namespace {

std::expected<void, E> check_buckling(const welv_model::Model& model) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(
        E{E::CableRegimeReject{"the linear buckling pencil (K, KG)", kBucklingHint}});
  }
  return {};
}

std::expected<std::vector<double>, AnalysisError> buckling_on(
    const welv_model::ValidatedModel& vm, std::size_t ref_case) {
  const welv_model::Model& model = vm.model;
  {
    auto dofs = welv_assembly::DofMap::build(vm);
    if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
    if (auto ok = budget_with_releases(kBucklingMatrices, dofs->n_free, model); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto p = StaticPipeline::build_prevalidated(vm);
  if (!p) return std::unexpected(std::move(p.error()));
  auto results = p->solve_cases(model.load_cases);
  if (!results) return std::unexpected(std::move(results.error()));
  if (ref_case >= results->cases.size()) {
    return std::unexpected(unsupported("buckling: reference load case " +
                                       std::to_string(ref_case) + " out of range"));
  }
  const welv_assembly::Structure& s = p->structure;
  auto field = field_of(*p, model.load_cases[ref_case], results->cases[ref_case]);
  if (!field) return std::unexpected(std::move(field.error()));
  welv_assembly::GeometricField& n = *field;
  const int e = field_exponent(n);
  scale_field(n, e);
  // Released bar ends that carry an axial force, or of a bar stiff enough to join the relative
  // coordinates, are unknowns of the pencil, after the free equations.
  const welv_assembly::ReleasedUnknowns ru = welv_assembly::released_unknowns(
      s, or_stiff(model, s, [&](const welv_assembly::BarKinematics& b) { return loaded(n, b); }));
  // Across bars far stiffer than the structure, the pencil is taken in relative coordinates.
  const RelativeCoordinates relative = relative_coordinates(model, s, nullptr, &ru);
  note_untaken(model, s, relative, "the buckling multipliers");
  Matrix k;
  if (relative.empty()) {
    auto assembled = pencil_stiffness(ru, s, p->k_free);
    if (!assembled) return std::unexpected(std::move(assembled.error()));
    k = std::move(*assembled);
  } else {
    k = relative_stiffness(model, s, relative, &ru);
  }
  auto kg = pencil_geometric(ru, s, n);
  if (!kg) return std::unexpected(std::move(kg.error()));
  carry_over(relative, *kg);
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const auto mu = generalized_eigenvalues_sym(*kg, k);
  if (!mu) {
    return std::unexpected(
        eigen_failure(mu.error(), "buckling: stiffness matrix not positive-definite"));
  }
  const double floor = buckling_floor(*mu);
  std::vector<double> lambdas;
  bool beyond = false;
  for (const double m : *mu) {
    if (!(m > floor)) continue;
    // A multiplier beyond the largest double is left out.
    const double lambda = std::ldexp(1.0 / m, e);
    if (std::isfinite(lambda)) {
      lambdas.push_back(lambda);
    } else {
      beyond = true;
    }
  }
  if (lambdas.empty() && beyond) {
    return std::unexpected(
        beyond_doubles(fmt::format("buckling: reference load case {}", ref_case)));
  }
  std::sort(lambdas.begin(), lambdas.end());
  return lambdas;
}

}  // namespace

std::expected<void, AnalysisError> check_buckling_arguments(const welv_model::Model& model) {
  return check_buckling(model);
}

std::expected<std::vector<double>, AnalysisError> buckling_loads(
    const welv_model::ValidatedModel& model, std::size_t ref_case) {
  return on_validated(model, check_buckling, [&](const welv_model::ValidatedModel& vm) {
    return buckling_on(vm, ref_case);
  });
}

std::vector<double> scatter_unit_crest(std::span<const double> phi,
                                       const welv_assembly::DofMap& dofs) {
  // The crest among the free DOFs; among the released unknowns past them (the rotations of
  // released bar ends, which the full layout does not show) only where the DOFs have none.
  const std::size_t n = std::min(phi.size(), dofs.n_free);
  std::size_t c = 0;
  for (std::size_t e = 1; e < n; ++e) {
    if (std::abs(phi[e]) > std::abs(phi[c])) c = e;
  }
  if (n == 0 || phi[c] == 0.0) {
    for (std::size_t e = n; e < phi.size(); ++e) {
      if (std::abs(phi[e]) > std::abs(phi[c])) c = e;
    }
  }
  std::vector<double> out(kDofsPerNode * dofs.n_nodes, 0.0);
  for (std::size_t f = 0; f < out.size(); ++f) {
    if (const auto e = dofs.eq[f]) out[f] = phi[*e] / phi[c];
  }
  return out;
}

std::expected<std::vector<BucklingMode>, AnalysisError> buckling_on_state(
    const welv_model::Model& model, const tangent::TangentState& t,
    std::span<const welv_model::Load> add_loads) {
  if (auto ok = tangent_checks(model, t); !ok) return std::unexpected(ok.error());
  const tangent::WorkingModel working =
      tangent::resolve_working_model(model, t.section_overrides, t.active_set);
  const welv_model::Model& wm = working.model();
  if (!wm.cable_elements.empty()) {
    return std::unexpected(
        E{E::CableRegimeReject{"the staged buckling pencil (K_T, KG)", kBucklingHint}});
  }
  welv_model::Model load_model = wm.clone_without_cases();
  welv_model::LoadCase one;
  one.id = 1;
  one.loads.assign(add_loads.begin(), add_loads.end());
  load_model.load_cases.push_back(std::move(one));
  auto vm = validate_model(load_model);
  if (!vm) return std::unexpected(std::move(vm.error()));
  {
    auto dofs = welv_assembly::DofMap::build(*vm);
    if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
    if (auto ok = budget_with_releases(kStagedBucklingMatrices, dofs->n_free, load_model); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto p = StaticPipeline::build_prevalidated(std::move(*vm));
  if (!p) return std::unexpected(std::move(p.error()));
  const welv_assembly::Structure& s = p->structure;
  if (s.dofs.n_free != t.n_free()) {
    return std::unexpected(
        unsupported(free_dof_mismatch("buckling-on-state", t.n_free(), s.dofs.n_free)));
  }
  auto results = p->solve_cases(load_model.load_cases);
  if (!results) return std::unexpected(std::move(results.error()));
  auto field = field_of(*p, load_model.load_cases.front(), results->cases.front());
  if (!field) return std::unexpected(std::move(field.error()));
  welv_assembly::GeometricField& n_add = *field;
  if (!welv_assembly::carries_force(n_add)) {
    return std::unexpected(unsupported(
        "buckling-on-state: the additional load produces zero axial force in every active bar "
        "— there is no geometric stiffness to amplify (no uniform unit compression is "
        "substituted) — pass an explicit non-zero additional load"));
  }
  auto n_state = state_field(model, wm, s, t);
  if (!n_state) return std::unexpected(std::move(n_state.error()));
  // Released bar ends that carry an axial force, of the state or of the load, are unknowns of
  // the pencil, after the free equations.
  const welv_assembly::ReleasedUnknowns ru =
      welv_assembly::released_unknowns(s, [&](const welv_assembly::BarKinematics& b) {
        return loaded(*n_state, b) || loaded(n_add, b);
      });
  auto k_eff = pencil_stiffness(ru, s, t.k_tangent);
  if (!k_eff) return std::unexpected(std::move(k_eff.error()));
  if (welv_assembly::carries_force(*n_state)) {
    auto kg = pencil_geometric(ru, s, *n_state);
    if (!kg) return std::unexpected(std::move(kg.error()));
    *k_eff -= *kg;
  }
  const int e = field_exponent(n_add);
  scale_field(n_add, e);
  auto kg_add = pencil_geometric(ru, s, n_add);
  if (!kg_add) return std::unexpected(std::move(kg_add.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const auto pairs = generalized_eigen_sym(*kg_add, *k_eff);
  if (!pairs) {
    return std::unexpected(eigen_failure(
        pairs.error(),
        "buckling-on-state: K − KG(state) is not positive-definite — the structure is already "
        "unstable under the locked-in stage state alone"));
  }
  const double floor = buckling_floor(pairs->values);
  std::vector<BucklingMode> modes;
  bool beyond = false;
  for (std::size_t j = 0; j < pairs->values.size(); ++j) {
    if (!(pairs->values[j] > floor)) continue;
    // A multiplier beyond the largest double is left out.
    const double lambda = std::ldexp(1.0 / pairs->values[j], e);
    if (std::isfinite(lambda)) {
      modes.push_back({scatter_unit_crest(pairs->vectors[j], s.dofs), lambda});
    } else {
      beyond = true;
    }
  }
  if (modes.empty() && beyond) {
    return std::unexpected(beyond_doubles("buckling-on-state: the additional load"));
  }
  std::stable_sort(modes.begin(), modes.end(), [](const BucklingMode& a, const BucklingMode& b) {
    return a.lambda < b.lambda;
  });
  return modes;
}

std::size_t select_modes_by_ratio(const ModalResult& result,
                                  std::span<const std::size_t> directions, double target) {
  const auto& cum = result.cumulative_ratio;
  for (std::size_t k = 0; k < cum.size(); ++k) {
    for (const std::size_t d : directions) {
      if (d <= 5 && cum[k][d] >= target) return k + 1;
    }
  }
  return result.modes.size();
}

std::size_t select_modes_each_direction(const ModalResult& result,
                                        std::span<const std::size_t> directions, double target) {
  std::vector<std::size_t> relevant;
  for (const std::size_t d : directions) {
    if (d <= 5 && result.total_mass[d] > 0.0) relevant.push_back(d);
  }
  if (relevant.empty()) return 0;
  for (std::size_t i = 0; i < result.cumulative_ratio.size(); ++i) {
    const auto& row = result.cumulative_ratio[i];
    if (std::all_of(relevant.begin(), relevant.end(),
                    [&](std::size_t d) { return row[d] >= target; })) {
      return i + 1;
    }
  }
  return result.modes.size();
}

std::size_t select_modes_by_frequency(const ModalResult& result, double f_max) {
  std::size_t k = 0;
  for (const ModalMode& m : result.modes) {
    if (!(m.frequency <= f_max)) break;
    ++k;
  }
  return k;
}

double missing_mass(const ModalResult& result, std::size_t d) {
  double dm = result.total_mass[d];
  for (const ModalMode& m : result.modes) dm -= m.effective_mass[d];
  return dm > 0.0 ? dm : 0.0;
}

}  // namespace welv_analysis::dynamics
