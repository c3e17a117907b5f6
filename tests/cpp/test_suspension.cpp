// The gate of the operations about a cable tangent, in its order, for the refusals a script
// cannot produce (a state marked unconverged or regularised, a numbering of another size), and
// the pass count of the camber fixed point.
#include <string>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "fixtures.hpp"

#include "analysis/cables/cable_static.hpp"
#include "analysis/form_finding/suspension.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis;
using namespace welv_analysis::form_finding;

// Solves a small cable hanger, saves its tangent and hands it to the operations about a tangent,
// then runs the camber fixed point on the same hanger. One catenary setting serves both the cable
// solver and the tangent built from its state. Refusals are judged by their text, whole or from
// its beginning. In the gate test the order of the statements matters, because the defects pile up
// on one copy of the tangent.
const welv_cable::CatenaryOptions kCatenary{100, 1e-12, 200, 1e-13};
const cables::CableStaticOptions kInner{kCatenary, 60, 1e-12, 1, 40, {}};

// Node 2 is free along x and z only, which gives the 2 free DOFs quoted in a refusal below. Each
// cable of 50.5 is shorter than its chord of about 50.99 (the root of 50² + 10²), so both are
// stretched in the geometry as drawn.
Model v_hanger() {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {50, 0, -10}}, {3, {100, 0, 0}}};
  m.supports = {fixed(1), blocked(2, {false, true, false, true, true, true}), fixed(3)};
  m.cable_elements = {{1, 1, 2, 50.5, 1e5, 0.0}, {2, 2, 3, 50.5, 1e5, 0.0}};
  m.load_cases = {nodal_case(7, NodalForce{2, 0, 0, -1000})};
  return m;
}

template <class T>
std::string text_of(const std::expected<T, SuspensionError>& r) {
  return r ? std::string("ok") : to_string(r.error());
}

// Each step adds a defect without undoing the earlier ones, and its text must displace the
// previous text. Read from the bottom up, this gives the order: components, cable provenance,
// convergence, regularisation, number of free DOFs.
TEST(Suspension, GateRefusesInOrder) {
  const Model m = v_hanger();
  const welv_model::ValidatedModel v = asmtest::resolved(m);
  const auto state = must(cables::solve_cable_static_impl(v, kInner, {}));
  const tangent::TangentState good =
      must(tangent::TangentState::of_cable_state(v, state, kCatenary));
  const std::int64_t nodes[] = {2};
  // The sound tangent is accepted first, so the refusals that follow come from what is changed
  // below.
  EXPECT_EQ(text_of(cable_influence_about(v, good, 2, 2, nodes, 2)), "ok");

  tangent::TangentState t = good;
  t.dof_map.n_free += 1;  // the numbering of another structure of the same fingerprint
  EXPECT_EQ(text_of(linearized_increment_about(v, t, m.load_cases[0])),
            "the saved tangent has 3 free DOFs but the model has 2 — the tangent does not "
            "belong to this model");
  t.regularized = true;
  EXPECT_EQ(text_of(linearized_increment_about(v, t, m.load_cases[0])),
            "tangent consumer failed: saved tangent refused: a numerical regularization was still "
            "active in the saved tangent — reset it and re-save (the polluted-SAUVER trap)");
  t.converged = false;
  EXPECT_EQ(text_of(linearized_increment_about(v, t, m.load_cases[0])),
            "tangent consumer failed: saved tangent refused: the linearization state is not a "
            "converged equilibrium — an influence line about it would linearize a non-state");
  t.provenance = tangent::TangentProvenance{tangent::TangentProvenance::StaticCase{7}};
  EXPECT_EQ(text_of(cable_influence_about(v, t, 2, 2, nodes, 2)),
            to_string(SuspensionError{SuspensionError::NotCableTangent{}}));
  // The components are checked before the gate.
  EXPECT_EQ(text_of(cable_influence_about(v, t, 2, 2, nodes, 3)),
            "bad suspension options: cable_influence_about: components must be translations "
            "0..3");
}

TEST(Suspension, LiveCaseWithSupportDisplacementIsRefused) {
  const Model m = v_hanger();
  const auto state = must(cables::solve_cable_static_impl(asmtest::resolved(m), kInner, {}));
  const tangent::TangentState t =
      must(tangent::TangentState::of_cable_state(asmtest::resolved(m), state, kCatenary));
  welv_model::LoadCase settle;
  settle.id = 8;
  welv_model::SupportDisp d;
  d.node = 1;
  d.values[2] = -0.01;
  settle.loads.emplace_back(d);
  // The case joins a copy of the model after the tangent was saved, so the tangent comes from a
  // model without it, yet the refusal must name the displacement.
  Model with_case = m;
  with_case.load_cases.push_back(settle);
  EXPECT_TRUE(text_of(linearized_increment_about(asmtest::resolved(with_case), t,
                                                 with_case.load_cases[1]))
                  .starts_with("the live increment case prescribes support displacements"));
}

TEST(Suspension, CamberPassCapAllowsOneMoreSolve) {
  // A node hung on cables alone ends where the cable lengths put it: camber cannot move it.
  const Model m = v_hanger();
  const welv_model::ValidatedModel v = asmtest::resolved(m);
  const auto state = must(cables::solve_cable_static_impl(v, kInner, {}));
  // With six DOFs per node, index 8 is 6 x 1 + 2: the dz of node 2, added to its drawn height of
  // -10.
  const double z = -10.0 + state.results.cases[0].u_full[8];
  const std::pair<std::int64_t, double> target[] = {{2, z + 1e-3}};
  const auto r = solve_deck_camber(v, target, CamberOptions{kInner, 1, 1e-9});
  ASSERT_FALSE(r);
  const auto* nc = std::get_if<SuspensionError::NotConverged>(&r.error().kind);
  ASSERT_NE(nc, nullptr) << to_string(r.error());
  // The cap of 1 is reported as the pass count, while the trace holds one entry more.
  EXPECT_EQ(nc->passes, 1u);
  EXPECT_EQ(nc->trace.size(), 2u);
  // The first 60 characters stop just before the measured deviation, which is left free.
  EXPECT_EQ(to_string(r.error()).substr(0, 60),
            "camber fixed point: no convergence after 1 passes (max devia");
}

}  // namespace
