/*
 * Fills in the records and small models field by field and returns them by value, unvalidated. The
 * builders stack: the cantilever starts from the base model, while EL8, P8 and F8 start from one
 * line of bars and then set their supports. Bars take material 1 and, unless told otherwise,
 * section 1, so each model lists both under id 1. A list of loads is solved by wrapping it in a
 * case, assembling its load vectors and passing these to the dense solve.
 */
#include "fixtures.hpp"

#include <utility>

#include "assembled.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace asmtest {

Props props(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

Bar bar(Id id, Id n1, Id n2, Id section) {
  Bar b;
  b.id = id;
  b.n1 = n1;
  b.n2 = n2;
  b.section = section;
  b.material = 1;
  return b;
}

Support fixed(Id node) {
  return Support{node, {true, true, true, true, true, true}, RigidSupport{}, std::nullopt};
}

Support blocked(Id node, std::array<bool, 6> flags) {
  return Support{node, flags, RigidSupport{}, std::nullopt};
}

void support(Model& m, Id node, std::array<bool, 6> flags) {
  support(m, node, flags, RigidSupport{});
}

void support(Model& m, Id node, std::array<bool, 6> flags, SupportKind kind,
             std::optional<double> rot_alpha) {
  m.supports.push_back({node, flags, std::move(kind), rot_alpha});
}

Model base_model() {
  Model m;
  m.sections = {{1, "s", ConstantSection{props(kA, kJ, kIy, kIz)}}};
  m.materials = {{1, "steel", kE, kNu, 7850.0, 9.81, 1.2e-5}};
  return m;
}

Model plane_beam(int bars, double span, double e, double iz) {
  Model m;
  m.option = AnalysisOption::Plane;
  // ix and iy keep the record's defaults. No support is added either: the caller appends its own.
  Props p;
  p.sx = 0.01;
  p.iz = iz;
  m.sections = {{1, std::nullopt, ConstantSection{p}}};
  m.materials = {{1, std::nullopt, e, 0.2, std::nullopt, 9.81, std::nullopt}};
  for (int i = 0; i <= bars; ++i) m.nodes.push_back({i + 1, {i * span, 0.0, 0.0}});
  for (int i = 1; i <= bars; ++i) m.bars.push_back(bar(i, i, i + 1));
  return m;
}

Model cantilever(double length, Vec3 dir) {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {length * dir.x, length * dir.y, length * dir.z}}};
  m.bars = {bar(1, 1, 2)};
  m.supports = {fixed(1)};
  return m;
}

Model frame_line(int bars, double length, Vec3 axis) {
  Model m;
  m.sections = {{1, std::nullopt, ConstantSection{props(0.01, 2e-5, 1e-5, 1e-5)}}};
  m.materials = {{1, std::nullopt, 2.1e11, 0.3, std::nullopt, 9.81, std::nullopt}};
  for (int i = 0; i <= bars; ++i) {
    // Worked from the index, not summed bar by bar, so rounding does not pile up: with length 5
    // and 8 bars, node 4 (i = 3) is at 5 * 3 / 8 = 1.875. `bars` must be at least 1, since 0 would
    // give 0/0 here.
    const double s = length * i / bars;
    m.nodes.push_back({i + 1, {s * axis.x, s * axis.y, s * axis.z}});
  }
  for (int i = 1; i <= bars; ++i) m.bars.push_back(bar(i, i, i + 1));
  return m;
}

Model el8() {
  Model m = frame_line(8, 2.0, {1, 0, 0});
  m.supports = {fixed(1)};
  return m;
}

Model p8() {
  Model m = frame_line(8, 5.0, {0, 0, 1});
  // dz stays free at node 9 so that the column can shorten under an axial load; rx and ry are free
  // at both ends.
  m.supports = {blocked(1, {true, true, true, false, false, true}),
                blocked(9, {true, true, false, false, false, true})};
  return m;
}

Model f8() {
  Model m = frame_line(8, 5.0, {0, 0, 1});
  m.supports = {fixed(1)};
  return m;
}

LoadCase nodal_case(Id id, NodalForce force) {
  return LoadCase{{Load{force}}, std::nullopt, id};
}

LoadCase one_case(std::vector<Load> loads) { return LoadCase{std::move(loads), "c", 1}; }

std::vector<double> solve_case(const Assembled& a, std::vector<Load> l) {
  return solve(a, loads(a, one_case(std::move(l))));
}

}  // namespace asmtest
