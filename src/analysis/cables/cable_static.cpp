#include "analysis/cables/cable_static.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fingerprint.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_rounding_floor.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/cables/cable_tangent_block.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/structure.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "common/parallel.hpp"
#include "common/tolerance.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::cables {

using welv_assembly::kDofsPerNode;

namespace {

// Whether the list names the positions of the map's list, entry by entry: each triplet lies in
// the column and row of the value its counterpart's slot points to.
bool same_positions(const SlotMap& map, std::uint64_t n,
                    std::span<const welv_solver::Triplet> triplets) {
  const welv_solver::CscMatrix& p = map.pattern;
  if (p.ncols != n || p.col_ptr.size() != n + 1 || map.slot.size() != triplets.size()) {
    return false;
  }
  for (std::size_t t = 0; t < triplets.size(); ++t) {
    const welv_solver::Triplet& e = triplets[t];
    const std::uint64_t s = map.slot[t];
    if (e.col >= n || s < p.col_ptr[e.col] || s >= p.col_ptr[e.col + 1] || p.row_idx[s] != e.row) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> cable_anchors(
    std::span<const welv_model::CableElement> cables, const welv_model::IdMap& node_pos) {
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  anchors.reserve(cables.size());
  for (const welv_model::CableElement& c : cables) {
    anchors.emplace_back(node_pos.at(c.n1), node_pos.at(c.n2));
  }
  return anchors;
}

std::expected<bool, welv_assembly::AssemblyError> update_coupled_pattern(
    CoupledPattern& pattern, const welv_solver::CscMatrix& k_frame,
    const welv_assembly::DofMap& dofs,
    std::span<const std::pair<std::size_t, std::size_t>> anchors) {
  std::vector<welv_solver::Triplet> triplets;
  triplets.reserve(k_frame.nnz() + 36 * anchors.size());
  for (std::uint64_t j = 0; j < k_frame.ncols; ++j) {
    const std::uint64_t begin = k_frame.col_ptr[j];
    const std::uint64_t end =
        k_frame.col_count ? begin + (*k_frame.col_count)[j] : k_frame.col_ptr[j + 1];
    for (std::uint64_t q = begin; q < end; ++q) {
      triplets.push_back({k_frame.row_idx[q], j, k_frame.values[q]});
    }
  }
  std::vector<std::vector<std::pair<std::size_t, CableSlot>>> listed(anchors.size());
  for (std::size_t c = 0; c < anchors.size(); ++c) {
    const auto equation = [&](int local) {
      const std::size_t node = local < 6 ? anchors[c].first : anchors[c].second;
      return dofs.eq[node * kDofsPerNode + static_cast<std::size_t>(local % 6)];
    };
    for (int r : kAnchorTranslations) {
      const auto row = equation(r);
      if (!row) continue;
      for (int col : kAnchorTranslations) {
        const auto column = equation(col);
        if (!column) continue;
        listed[c].push_back({triplets.size(), CableSlot{0, r, col}});
        triplets.push_back({*row, *column, 0.0});
      }
    }
  }
  const bool rebuilt = !same_positions(pattern.map, dofs.n_free, triplets);
  if (rebuilt) {
    auto map = slot_map(dofs.n_free, triplets);
    if (!map) {
      return std::unexpected(
          welv_assembly::AssemblyError{welv_assembly::AssemblyError::SparseBuild{map.error()}});
    }
    pattern.map = std::move(*map);
    pattern.base = pattern.map.pattern;
  }
  // The slots follow the cables of this call, which may split the same positions differently.
  pattern.slots.assign(anchors.size(), {});
  for (std::size_t c = 0; c < anchors.size(); ++c) {
    for (auto [t, slot] : listed[c]) {
      slot.value = pattern.map.slot[t];
      pattern.slots[c].push_back(slot);
    }
  }
  write_slots(pattern.map, triplets, pattern.base);
  return rebuilt;
}

std::expected<CoupledPattern, welv_assembly::AssemblyError> coupled_pattern(
    const welv_solver::CscMatrix& k_frame, const welv_assembly::DofMap& dofs,
    std::span<const std::pair<std::size_t, std::size_t>> anchors) {
  CoupledPattern out;
  if (auto made = update_coupled_pattern(out, k_frame, dofs, anchors); !made) {
    return std::unexpected(std::move(made.error()));
  }
  return out;
}

std::expected<void, welv_assembly::AssemblyError> keep_coupled_pattern(
    KeptCoupling& kept, const welv_solver::CscMatrix& k_frame, const welv_assembly::DofMap& dofs,
    std::span<const std::pair<std::size_t, std::size_t>> anchors) {
  auto made = update_coupled_pattern(kept.pattern, k_frame, dofs, anchors);
  if (!made) return std::unexpected(std::move(made.error()));
  if (*made) kept.factor = PatternFactor{};
  return {};
}

// k := the coupled tangent at the evaluated state: the frame's values, then each cable's block
// added into its slots, cable by cable — the sums write_slots makes of the pattern's triplet list
// holding the cables' values.
void write_tangent(const CoupledPattern& pattern, std::span<const EvaluatedCable> cables,
                   std::span<const welv_assembly::NodeRotation> rotations,
                   welv_solver::CscMatrix& k, std::span<const std::size_t> slot_of) {
  k.values = pattern.base.values;
  for (std::size_t c = 0; c < cables.size(); ++c) {
    const welv_elements::Mat12 block = cable_tangent_block(cables[c], rotations);
    const std::size_t slots = slot_of.empty() ? c : slot_of[c];
    for (const CableSlot& s : pattern.slots[slots]) k.values[s.value] += block(s.row, s.col);
  }
}

// The first free DOF, in full-DOF order, that nothing stiffens: not a DOF of a bar's end node,
// of a non-zero spring term, or a translation of a cable anchor. A cable carries no moment, so
// the rotations of a node that only cables reach are left without stiffness.
std::expected<void, CableStaticError> check_stiffness_sources(
    const welv_model::Model& model, const welv_assembly::Structure& s,
    std::span<const std::pair<std::size_t, std::size_t>> anchors) {
  std::vector<unsigned char> source(s.dofs.eq.size(), 0);
  for (const welv_assembly::BarKinematics& b : s.bars) {
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      source[b.n1_pos * kDofsPerNode + c] = 1;
      source[b.n2_pos * kDofsPerNode + c] = 1;
    }
  }
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.k != 0.0) source[t.row] = source[t.col] = 1;
  }
  for (const auto& [n1, n2] : anchors) {
    for (std::size_t c = 0; c < 3; ++c) {
      source[n1 * kDofsPerNode + c] = 1;
      source[n2 * kDofsPerNode + c] = 1;
    }
  }
  for (std::size_t d = 0; d < source.size(); ++d) {
    if (s.dofs.eq[d] && !source[d]) {
      return std::unexpected(CableStaticError{CableStaticError::FreeDofWithoutStiffness{
          model.nodes[d / kDofsPerNode].id, static_cast<std::uint64_t>(d % kDofsPerNode)}});
    }
  }
  return {};
}

// The cables' resisting forces (the negated anchor forces) into `c`, full layout, in the nodes'
// DOF frames (`rotations`), or in global axes when `rotations` is empty.
void cable_resisting_full(std::span<const EvaluatedCable> cables,
                          std::span<const welv_assembly::NodeRotation> rotations,
                          std::span<double> c) {
  std::fill(c.begin(), c.end(), 0.0);
  const auto add = [&](std::size_t p, const std::array<double, 3>& f) {
    const std::array<double, 3> resisting{-f[0], -f[1], -f[2]};
    if (rotations.empty()) {
      for (std::size_t k = 0; k < 3; ++k) c[p * kDofsPerNode + k] += resisting[k];
    } else {
      add_force_at_node(c, rotations, p, resisting);
    }
  };
  for (const EvaluatedCable& e : cables) {
    add(e.n1, e.forces.force1);
    add(e.n2, e.forces.force2);
  }
}

double residual_energy(const welv_solver::SparseFactor& factor, std::span<const double> r,
                       std::vector<double>& z) {
  z.assign(r.begin(), r.end());
  Eigen::Map<Eigen::MatrixXd> column(z.data(), static_cast<Eigen::Index>(z.size()), 1);
  welv_solver::SparseLdlt{}.solve_in_place(factor, column);
  double energy = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) energy += z[i] * r[i];
  return std::fabs(energy);
}

namespace {

using welv_analysis::nonlinear::all_entries_finite;
using welv_assembly::kDofsPerNode;
using welv_common::kTiny;
using E = CableStaticError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unexpected<CableStaticError> bad_options(const char* reason) {
  return std::unexpected(CableStaticError{E::BadOptions{reason}});
}

std::unexpected<CableStaticError> analysis_failure(AnalysisError e) {
  return std::unexpected(CableStaticError{E::Analysis{std::move(e)}});
}

std::unexpected<CableStaticError> assembly_failure(welv_assembly::AssemblyError e) {
  return analysis_failure(AnalysisError{AnalysisError::Assembly{std::move(e)}});
}

std::unexpected<CableStaticError> solve_failure(welv_solver::SolveError e) {
  return analysis_failure(AnalysisError{AnalysisError::Solve{std::move(e)}});
}

std::expected<void, CableStaticError> check_options(const CableStaticOptions& o) {
  // Written so that a NaN fails the test.
  if (o.max_iterations == 0) return bad_options("max_iterations must be >= 1");
  if (o.substeps == 0) return bad_options("substeps must be >= 1");
  if (o.max_backtracks == 0) return bad_options("max_backtracks must be >= 1");
  if (o.max_iterations > nonlinear::kMaxIterations) {
    return bad_options("max_iterations must be <= 10000");
  }
  if (o.substeps > nonlinear::kMaxSubsteps) return bad_options("substeps must be <= 1000000");
  if (o.max_backtracks > nonlinear::kMaxBacktracks) {
    return bad_options("max_backtracks must be <= 2000");
  }
  if (auto fault = cable_tolerance_fault(o.tol_rel, "tol_rel")) {
    return std::unexpected(CableStaticError{E::BadOptions{std::move(*fault)}});
  }
  return {};
}

// The larger of a and b, NaN when either is: a tolerance measured against an undefined term is
// undefined, and no residual passes it.
double max_or_nan(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return std::max(a, b);
}

// The free start vector of a warm start (6 global values per node): each node's values turned
// into its DOF frame (T^T at a rotated node) and taken at its free DOFs; blocked DOFs ignored.
std::expected<void, CableStaticError> warm_start_vector(const welv_assembly::Structure& s,
                                                        std::span<const double> warm,
                                                        std::span<double> u) {
  const std::size_t expected = s.dofs.eq.size();
  if (warm.size() != expected) {
    return std::unexpected(CableStaticError{E::WarmStartLength{expected, warm.size()}});
  }
  if (!all_entries_finite(warm, {})) {
    return bad_options("warm-start displacement vector must be finite");
  }
  welv_assembly::gather_equations(s, warm, u);
  return {};
}

// The buffers of the residual, allocated once.
struct ResidualWork {
  std::vector<double> ku;         // K u, free DOFs
  std::vector<double> c;          // cable resisting forces, full layout
  std::vector<double> blur;       // the rounding of the forces at each DOF, full layout
  std::vector<double> magnitude;  // |u|, free DOFs
};

// The residual in the measure of base/dof_scale.hpp: each entry weighted by w_i, the
// inverse square root of its DOF's diagonal stiffness, so that the test says the same in any
// units.
struct ResidualNorm {
  double res = 0.0;  // max |r_i| w_i
  // tol_rel x ref, or the rounding floor when larger
  double tol = 0.0;
  double ref = 0.0;  // max(max |F_k| w, max |K u| w, max |c| w, 2^-1022), free DOFs
};

// The residual that rounding alone leaves at the state `u`: no residual test may ask for less.
// A taut cable at a low tension (a hanger in the first of many small substeps) carries a force
// below what the rounding of its anchors' positions makes of it, and a tolerance relative to
// the forces alone falls below what any state reaches.
double rounding_floor(const StaticPipeline& p, std::span<const double> u,
                      std::span<const EvaluatedCable> cables,
                      std::span<const welv_model::Vec3> coords,
                      std::span<const double> force_scale, ResidualWork& w) {
  const welv_assembly::DofMap& dofs = p.structure.dofs;
  std::vector<double>& magnitude = w.magnitude;
  for (std::size_t j = 0; j < u.size(); ++j) magnitude[j] = std::fabs(u[j]);
  // w.ku is scratch here: K u is no longer needed once the residual is formed.
  return cable_rounding_floor(
      p, magnitude,
      [&](std::size_t node, std::size_t c) {
        const auto& e = dofs.eq[node * kDofsPerNode + c];
        return e ? std::fabs(u[*e]) : 0.0;
      },
      cables, coords, force_scale, w.ku, w.blur);
}

// r := F_k - K u + (the cables' anchor forces) on the free DOFs. The frame stiffness alone
// multiplies u: the cables enter through their exact forces.
ResidualNorm residual(const StaticPipeline& p, std::span<const double> f_k,
                      std::span<const double> u, std::span<const EvaluatedCable> cables,
                      std::span<const welv_model::Vec3> coords, double tol_rel,
                      std::span<const double> force_scale, ResidualWork& w,
                      std::span<double> r) {
  const welv_assembly::DofMap& dofs = p.structure.dofs;
  sparse_matvec(p.k_free, u, w.ku);
  cable_resisting_full(cables, p.structure.rotations, w.c);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = f_k[i] - w.ku[i];
  double pulls = 0.0;  // max |c| w over the free DOFs, NaN as soon as a term is
  for (std::size_t d = 0; d < w.c.size(); ++d) {
    if (w.c[d] != 0.0 && dofs.eq[d]) {
      r[*dofs.eq[d]] -= w.c[d];
      pulls = max_or_nan(pulls, std::fabs(w.c[d]) * force_scale[*dofs.eq[d]]);
    }
  }
  const double ref = max_or_nan(
      max_or_nan(scaled_max(f_k, force_scale), scaled_max(w.ku, force_scale)),
      max_or_nan(pulls, kTiny));
  const double res = scaled_max(r, force_scale);
  double tol = tol_rel * ref;
  // Only a residual above the relative tolerance asks what rounding allows.
  if (res > tol) tol = max_or_nan(tol, rounding_floor(p, u, cables, coords, force_scale, w));
  return {res, tol, ref};
}

std::expected<CableStaticResults, CableStaticError> solve_now(
    welv_model::ValidatedModel validated, const CableStaticOptions& o,
    std::optional<std::span<const double>> warm_start, KeptCoupling* kept) {
  const welv_model::Model& model = validated.model;
  // The frame, assembled once as the static pipeline assembles it (which refuses cables).
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) return assembly_failure(std::move(structure.error()));
  auto k_free = welv_assembly::linear_stiffness(*structure);
  if (!k_free) return assembly_failure(std::move(k_free.error()));
  auto basis = recovery_basis(model, *structure);
  const StaticPipeline p{std::move(validated), std::move(*structure), std::move(*k_free), {},
                         std::move(basis)};
  const welv_assembly::Structure& s = p.structure;
  auto assembled = assemble_case_loads(p, model.load_cases);
  if (!assembled) return analysis_failure(std::move(assembled.error()));
  CaseLoads& loads = *assembled;
  const std::vector<double>& f = loads.rhs[0];        // F, the whole case
  const std::vector<Prescribed>& prescribed = loads.prescribed[0];

  const std::vector<std::pair<std::size_t, std::size_t>> anchors =
      cable_anchors(model.cable_elements, p.model.index.nodes);
  // The caller's pattern and factor when it keeps them across solves, else this call's own.
  KeptCoupling local;
  KeptCoupling& coupling = kept != nullptr ? *kept : local;
  if (auto ok = keep_coupled_pattern(coupling, p.k_free, s.dofs, anchors); !ok) {
    return assembly_failure(std::move(ok.error()));
  }
  const CoupledPattern& pattern = coupling.pattern;
  if (auto ok = check_stiffness_sources(model, s, anchors); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  const std::size_t n = s.dofs.n_free;
  std::vector<double> u(n, 0.0);
  if (warm_start) {
    if (auto ok = warm_start_vector(s, *warm_start, u); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  std::vector<welv_model::Vec3> coords;
  coords.reserve(model.nodes.size());
  for (const welv_model::Node& node : model.nodes) coords.push_back(node.pos);
  const auto evaluate = [&](std::span<const double> u_free, std::span<const Prescribed> values) {
    const std::vector<double> full = scatter_full_displacements(s, u_free, values);
    return eval_cables_at_state(model.cable_elements, p.model.index.nodes, coords, full,
                                o.catenary);
  };
  auto cables = evaluate(u, {});
  if (!cables) return std::unexpected(std::move(cables.error()));

  // Every buffer of the run, allocated once but the cable lists of the trial states.
  std::vector<double> f_k(n, 0.0);
  std::vector<double> r(n, 0.0);
  std::vector<double> r_trial(n, 0.0);
  std::vector<double> du(n, 0.0);
  std::vector<double> u_trial(n, 0.0);
  std::vector<double> z(n, 0.0);
  std::vector<Prescribed> prescribed_k = prescribed;
  ResidualWork work{std::vector<double>(n, 0.0), std::vector<double>(s.dofs.eq.size(), 0.0),
                    std::vector<double>(s.dofs.eq.size(), 0.0), std::vector<double>(n, 0.0)};
  welv_solver::CscMatrix k = pattern.base;
  PatternFactor& factor = coupling.factor;
  std::uint64_t total_iterations = 0;
  // The measure of every residual and correction of the call: the diagonal of the coupled
  // tangent at the start, cables included (a node that only cables hold has no other stiffness).
  write_tangent(pattern, *cables, s.rotations, k);
  const DofScale scale = dof_scale(k, s.dofs);

  const std::string subject = case_subject(model.load_cases[0].id);
  const auto interrupted = [] {
    return std::unexpected(
        CableStaticError{E::Analysis{AnalysisError{AnalysisError::Interrupted{}}}});
  };
  for (std::uint64_t step = 1; step <= o.substeps; ++step) {
    if (welv_common::interrupt_requested()) return interrupted();
    // The case's loads and prescribed displacements at this substep's fraction; the cables'
    // weight, element data, acts in full throughout.
    const double lambda = static_cast<double>(step) / static_cast<double>(o.substeps);
    for (std::size_t i = 0; i < n; ++i) f_k[i] = lambda * f[i];
    if (!prescribed.empty()) {
      for (std::size_t j = 0; j < prescribed.size(); ++j) {
        prescribed_k[j].second = lambda * prescribed[j].second;
      }
      cables = evaluate(u, prescribed_k);
      if (!cables) return std::unexpected(std::move(cables.error()));
    }
    ResidualNorm current =
        residual(p, f_k, u, *cables, coords, o.tol_rel, scale.force, work, r);
    // A refusal gives the residual and its tolerance relative to the reference: the same
    // figures in any units.
    const auto not_converged = [&](std::uint64_t iterations) {
      return std::unexpected(CableStaticError{E::NotConverged{
          step, o.substeps, iterations, current.res / current.ref, current.tol / current.ref,
          std::string(o.substeps_argument)}});
    };

    std::uint64_t iterations = 0;
    bool settled = false;
    while (!(current.res <= current.tol) && !settled) {
      if (welv_common::interrupt_requested()) return interrupted();
      if (iterations == o.max_iterations) return not_converged(o.max_iterations);
      write_tangent(pattern, *cables, s.rotations, k);
      if (auto ok = factorise(factor, k); !ok) {
        name_failing_dof(ok.error(), p.model.model, s.dofs);
        return solve_failure(std::move(ok.error()));
      }
      du = r;
      Eigen::Map<Eigen::MatrixXd> rhs(du.data(), static_cast<Eigen::Index>(n), 1);
      welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, rhs);
      // A mechanism factors with a pivot that rounding leaves barely off zero: the correction
      // then runs off along it and misses the residual, which the static solve's gate refuses.
      if (auto ok = gate_solution(model, s.dofs, k, *factor.factor, r, du, subject); !ok) {
        return analysis_failure(std::move(ok.error()));
      }
      ++iterations;
      ++total_iterations;
      // The energy of the residual on this tangent, r . du: what a step must lower.
      double energy = 0.0;
      for (std::size_t i = 0; i < n; ++i) energy += du[i] * r[i];
      energy = std::fabs(energy);

      // Line search: the step is halved while a cable cannot be solved at the trial state or
      // the residual there neither has less energy on this tangent than the current one
      // (residual_energy) nor meets its own tolerance.
      double t = 1.0;
      bool accepted = false;
      for (std::uint64_t trial = 0; trial < o.max_backtracks && !accepted; ++trial, t *= 0.5) {
        for (std::size_t i = 0; i < n; ++i) u_trial[i] = u[i] + t * du[i];
        auto evaluated = evaluate(u_trial, prescribed_k);
        if (!evaluated) continue;
        const ResidualNorm next =
            residual(p, f_k, u_trial, *evaluated, coords, o.tol_rel, scale.force, work, r_trial);
        if (next.res <= next.tol || residual_energy(*factor.factor, r_trial, z) < energy) {
          // A full step that changed the answer by no more than its rounding has converged as
          // far as doubles allow: the next would repeat it. A shortened one settles nothing.
          settled = t == 1.0 && scaled_max(du, scale.motion) <=
                                    kSettledCorrection *
                                        scaled_max(u_trial, scale.motion);
          u.swap(u_trial);
          r.swap(r_trial);
          cables = std::move(evaluated);
          current = next;
          accepted = true;
        }
      }
      if (!accepted) return not_converged(iterations);
    }
  }

  // The converged state: displacements, frame reactions and bar records recovered as for any
  // solved case (the case's loads at their full value), then the cables' pulls added to the
  // reactions in global axes, as every reaction is reported.
  const auto not_finite = [] {
    return solve_failure(welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite,
                                                 "cable-static converged state"});
  };
  if (!all_entries_finite(u, {})) return not_finite();
  const Eigen::MatrixXd block =
      Eigen::Map<const Eigen::MatrixXd>(u.data(), static_cast<Eigen::Index>(n), 1);
  loads.rhs.clear();  // recovery reads the loads, not the right-hand side
  const std::int64_t case_id = model.load_cases[0].id;
  auto recovered = recover_cases(p, std::span(&case_id, 1), block, std::move(loads));
  if (!recovered) return analysis_failure(std::move(recovered.error()));
  CaseResult result = std::move(recovered->front());
  cable_resisting_full(*cables, {}, work.c);
  std::vector<double>& reactions = result.reactions.mutate();
  for (std::size_t d = 0; d < work.c.size(); ++d) {
    if (work.c[d] != 0.0) reactions[d] += work.c[d];
  }
  result.non_superposable = true;
  const std::vector<double>& u_full = result.u_full;
  if (!all_entries_finite(u_full, reactions)) return not_finite();

  CableStaticResults out;
  out.cable_forces.reserve(cables->size());
  for (std::size_t c = 0; c < cables->size(); ++c) {
    const CableElementForces& e = (*cables)[c].forces;
    out.cable_forces.push_back(CableForceRecord{model.cable_elements[c].id, e.force1, e.force2,
                                                e.planar.h, e.planar.t1(), e.planar.t2(),
                                                e.planar.regime, e.planar.taut_series});
  }
  std::vector<CaseResult> cases;
  cases.push_back(std::move(result));
  out.results = result_set(p, std::move(cases));
  out.iterations = total_iterations;
  out.model_fingerprint = model_fingerprint(model);
  return out;
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::optional<std::string> cable_tolerance_fault(double tol, std::string_view name) {
  // Written so that a NaN fails the test.
  if (!(std::isfinite(tol) && tol > 0.0)) return fmt::format("{} must be finite and > 0", name);
  if (auto fine = welv_common::too_fine_tolerance(name, tol)) return fine;
  // At 1 or more the unloaded start's residual, as large as the loads, passes at once.
  if (!(tol < 1.0)) return fmt::format("{} must be < 1", name);
  return std::nullopt;
}

std::optional<std::string> catenary_tolerance_fault(const welv_cable::CatenaryOptions& catenary) {
  if (!(std::isfinite(catenary.tol) && catenary.tol > 0.0 && catenary.tol < 1.0)) {
    return std::string(kCatenaryToleranceRule);
  }
  return welv_common::too_fine_tolerance("inner_newton_tol_rel", catenary.tol);
}

std::expected<void, CableStaticError> check_cable_static_arguments(const welv_model::Model& model,
                                                                   const CableStaticOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  if (model.cable_elements.empty()) return std::unexpected(CableStaticError{E::NoCables{}});
  if (model.load_cases.size() != 1) {
    return std::unexpected(CableStaticError{E::SingleCaseRequired{model.load_cases.size()}});
  }
  return {};
}

std::expected<CableStaticResults, CableStaticError> solve_edited_model(
    const welv_model::Model& work, const CableStaticOptions& options, KeptCoupling& kept) {
  const bool parallel = welv_common::worth_workers(work.nodes.size(), work.bars.size(), 1);
  return welv_common::run_with_workers(
      parallel, [&]() -> std::expected<CableStaticResults, CableStaticError> {
        if (auto ok = check_cable_static_arguments(work, options); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        auto validated = validate_model(work);
        if (!validated) return analysis_failure(std::move(validated.error()));
        return solve_now(std::move(*validated), options, std::nullopt, &kept);
      });
}

std::expected<CableStaticResults, CableStaticError> solve_cable_static_impl(
    const welv_model::ValidatedModel& model, const CableStaticOptions& options,
    std::optional<std::span<const double>> warm_start, KeptCoupling* kept) {
  const welv_model::Model& m = model.model;
  const bool parallel = welv_common::worth_workers(m.nodes.size(), m.bars.size(), 1);
  return welv_common::run_with_workers(
      parallel, [&]() -> std::expected<CableStaticResults, CableStaticError> {
        if (auto ok = check_cable_static_arguments(m, options); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        return solve_now(model, options, warm_start, kept);
      });
}

}  // namespace welv_analysis::cables

