// Small models and cases, shared by the C++ tests; the assembly of a model and a dense solve are
// in assembled.hpp.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/record_decls.hpp"
#include "model/validated.hpp"

namespace asmtest {

using namespace welv_model;
using welv_assembly::AssemblyError;

// The value of a result that must succeed; a failure throws, which the test reports.
template <class T, class E>
T must(std::expected<T, E> r) {
  if (!r) {
    if constexpr (std::is_same_v<E, AssemblyError>) {
      throw std::runtime_error(welv_assembly::to_string(r.error()));
    } else if constexpr (std::is_same_v<E, std::string>) {
      throw std::runtime_error(r.error());
    } else {
      throw std::runtime_error(to_string(r.error()));
    }
  }
  return std::move(*r);
}

Props props(double sx, double ix, double iy, double iz);

constexpr double kE = 2.0e11;
constexpr double kNu = 0.25;  // G = 8e10
constexpr double kA = 0.02;
constexpr double kJ = 3.0e-4;
constexpr double kIy = 2.0e-4;
constexpr double kIz = 5.0e-4;

// The records, cases and small models below are made in fixtures.cpp, so that a test includes the
// record headers it reads itself.
Bar bar(Id id, Id n1, Id n2, Id section = 1);
Support fixed(Id node);
Support blocked(Id node, std::array<bool, 6> flags);

// Appends a support of `node`: rigid on the blocked DOFs unless another kind is given.
void support(Model& m, Id node, std::array<bool, 6> flags);
void support(Model& m, Id node, std::array<bool, 6> flags, SupportKind kind,
             std::optional<double> rot_alpha = std::nullopt);

// Material 1 (steel-like, density 7850, alpha 1.2e-5) and constant section 1.
Model base_model();

// A plane beam along X (local y = global Y): nodes 1..bars+1 `span` apart, bar i from node i to
// node i + 1, section 1 of area 0.01 and inertia iz, material 1 of modulus e.
Model plane_beam(int bars, double span, double e, double iz);

// A cantilever of length L along the unit direction `dir`, fixed at node 1, free at node 2.
Model cantilever(double length, Vec3 dir = {1, 0, 0});

// The frames of the geometrically nonlinear tests: E = 2.1e11, nu = 0.3, a section of area 0.01,
// torsion constant 2e-5 and inertias 1e-5 without shear areas (EI = 2.1e6, EA = 2.1e9); nodes
// 1..bars+1 evenly along `axis` over `length`, bar i from node i to node i + 1; no support, no
// case.
Model frame_line(int bars, double length, Vec3 axis);

// EL8: a cantilever along X of length 2 in 8 bars, fixed at node 1.
Model el8();

// P8: a column along Z of length 5 in 8 bars, pinned: node 1 holds dx dy dz rz, node 9 dx dy rz.
Model p8();

// F8: the same column fixed at its base only.
Model f8();

// Case `id` of the one nodal force.
LoadCase nodal_case(Id id, NodalForce force);

// The model validated, its references resolved.
inline welv_model::ValidatedModel resolved(const Model& m) { return must(welv_model::validate(m)); }

// Case 1, named "c", of `loads`.
LoadCase one_case(std::vector<Load> loads);

// Relative closeness with an absolute floor for values expected to be zero.
inline bool close(double got, double want, double rel = 1e-9, double abs_floor = 1e-14) {
  return std::abs(got - want) <= rel * std::abs(want) + abs_floor;
}

}  // namespace asmtest
