// Saved tangents: the constructors of a static case and of a cable state (what they save, the
// coupled operator against finite differences of two cable-static solves, their refusals in
// order), the working model a tangent resolves to, the axial field of a state, and the influence
// line about a tangent (equal to the ordinary line, its gates in order).
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "fixtures.hpp"

#include "analysis/base/fingerprint.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_static.hpp"
#include "analysis/influence/influence_line.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis;
using namespace welv_analysis::tangent;
using cables::CableStaticOptions;
using cables::CableStaticResults;

// Solves small models, turns their results into saved tangents and checks what the tangents hold
// and what the consumers do with them. Two helpers, of_case and of_cables, run the argument checks
// on the bare model, then the validation, then the constructor, so a test sees refusals in the
// order a caller would. Tests of refusals damage a copy of a sound model, result or tangent and
// compare the text. Tests of values compare with a direct computation, often without tolerance
// because both sides should follow the same arithmetic.
const welv_cable::CatenaryOptions kCatenary{100, 1e-12, 200, 1e-13};

// Nodes 1 (0,0,0), 2 (10,0,0), 3 (20,0,0); bars 1 (1-2) and 2 (2-3); node 1 clamped; section 2
// stiffer than section 1. Case 1 pulls node 3 along +x by 100, case 2 pushes node 2 down.
Model chain() {
  Model m = base_model();
  m.sections.push_back({2, "stiff", ConstantSection{props(2 * kA, 2 * kJ, 2 * kIy, 2 * kIz)}});
  m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}, {3, {20, 0, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  // Clamping node 1 takes 6 of the 18 DOFs, which leaves the 12 free DOFs that the tests below
  // expect.
  m.supports = {fixed(1)};
  // Case ids start at 1 but results are addressed by position from 0, so position 1 is the case
  // with id 2.
  m.load_cases = {nodal_case(1, NodalForce{3, 100, 0, 0}), nodal_case(2, NodalForce{2, 0, 0, -1})};
  return m;
}

// Two weightless cables of 50.5 hang node 2 (free along x and z) between nodes 1 and 3.
Model v_hanger(double fz = -1000) {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {50, 0, -10}}, {3, {100, 0, 0}}};
  m.supports = {fixed(1), blocked(2, {false, true, false, true, true, true}), fixed(3)};
  m.cable_elements = {{1, 1, 2, 50.5, 1e5, 0.0}, {2, 2, 3, 50.5, 1e5, 0.0}};
  m.load_cases = {nodal_case(7, NodalForce{2, 0, 0, fz})};
  return m;
}

CableStaticResults solve_cables(const Model& m) {
  // The catenary setting is the one of_cables passes on, so the state is judged by the same cable
  // kernel setting that produced it.
  const CableStaticOptions options{kCatenary, 60, 1e-12, 1, 40, {}};
  return must(cables::solve_cable_static_impl(asmtest::resolved(m), options, {}));
}

// The position judged, then the model validated, then the tangent.
std::expected<TangentState, AnalysisError> of_case(const Model& m, const StaticResults& r,
                                                   std::size_t position) {
  // The first function ignores its model: the position can be judged from the results alone, so a
  // bad position is refused even before an invalid model is noticed.
  return welv_analysis::on_model(
      m, [&](const Model&) { return TangentState::check_static_case_arguments(r, position); },
      [&](const welv_model::ValidatedModel& v) {
        return TangentState::of_static_case(v, r, position);
      });
}

// The model's cables and the state's case judged, then the model validated, then the tangent.
std::expected<TangentState, AnalysisError> of_cables(const Model& m,
                                                     const CableStaticResults& state) {
  // Here the first function does need the model, still unvalidated, to tell whether it has cables
  // at all.
  return welv_analysis::on_model(
      m, [&](const Model& bare) { return TangentState::check_cable_state_arguments(bare, state); },
      [&](const welv_model::ValidatedModel& v) {
        return TangentState::of_cable_state(v, state, kCatenary);
      });
}

// A success becomes the text ok, so an unexpected acceptance shows up as a plain text difference
// instead of a read of a missing error.
template <class T>
std::string text_of(const std::expected<T, AnalysisError>& r) {
  return r ? std::string("ok") : to_string(r.error());
}

// Shared ending of the refusals about a field whose length does not fit the model.
const std::string kLayout =
    " — the snapshot does not fit this model";

TEST(TangentState, OfStaticCaseSavesTheFrameStiffnessAndTheCase) {
  const Model m = chain();
  const StaticResults r = must(solve_static(asmtest::resolved(m)));
  const TangentState t = must(of_case(m, r, 1));
  // The provenance carries the id of the case (2), not the position (1) passed to of_case.
  EXPECT_EQ(to_string(t.provenance), "static_case:2");
  EXPECT_EQ(t.n_free(), 12u);
  EXPECT_TRUE(t.converged);
  EXPECT_FALSE(t.regularized);
  EXPECT_FALSE(t.active_set);
  EXPECT_TRUE(t.section_overrides.empty());
  EXPECT_EQ(t.fingerprint, model_fingerprint(m));
  EXPECT_EQ(t.state.u_full.get(), r.cases[1].u_full.get());

  // The operator is the stiffness the static pipeline factors.
  const StaticPipeline p = must(StaticPipeline::build_prevalidated(must(welv_model::validate(m))));
  // Pattern and values are compared exactly, so a change in the order in which the stiffness terms
  // are summed can break this test through rounding alone.
  EXPECT_EQ(t.k_tangent.col_ptr, p.k_free.col_ptr);
  EXPECT_EQ(t.k_tangent.row_idx, p.k_free.row_idx);
  EXPECT_EQ(t.k_tangent.values, p.k_free.values);

  // A combination is a derived case: its id is -1.
  const StaticResults combined = must(r.combination({{0, 1.0}, {1, 2.0}}));
  // The combination has a single case, at position 0, whatever the positions of the cases it adds
  // up.
  EXPECT_EQ(to_string(must(of_case(m, combined, 0)).provenance),
            "static_case:-1");
}

TEST(TangentState, OfCableStateIsTheCoupledTangentOfTheConvergedState) {
  const Model m = v_hanger();
  const TangentState t = must(of_cables(m, solve_cables(m)));
  EXPECT_EQ(to_string(t.provenance), "cable_state:7");
  EXPECT_EQ(t.n_free(), 2u);  // node 2: dx, dz
  EXPECT_TRUE(t.converged);
  EXPECT_FALSE(t.regularized);
  EXPECT_EQ(t.fingerprint, model_fingerprint(m));

  // K_T du = dF predicts the change between two converged states, to the second order in dF.
  Eigen::Matrix2d k = Eigen::Matrix2d::Zero();
  // Unpacks the compressed columns: the entries of column c run from col_ptr[c] up to, but not
  // including, col_ptr[c + 1], with the row of each in row_idx.
  for (std::size_t c = 0; c < 2; ++c) {
    for (auto s = t.k_tangent.col_ptr[c]; s < t.k_tangent.col_ptr[c + 1]; ++s) {
      k(static_cast<int>(t.k_tangent.row_idx[s]), static_cast<int>(c)) = t.k_tangent.values[s];
    }
  }
  const double df = 1.0;
  // The loads are -999 and -1001, on either side of the -1000 at which the tangent was taken. In
  // the difference of the two states the terms of even order in df cancel.
  const std::vector<double> up = solve_cables(v_hanger(-1000 + df)).results.cases[0].u_full;
  const std::vector<double> um = solve_cables(v_hanger(-1000 - df)).results.cases[0].u_full;
  // The two loads differ by 2 df along z and not at all along x, hence the right-hand side (0, 2).
  const Eigen::Vector2d du = k.inverse() * Eigen::Vector2d(0.0, 2 * df);
  // Entries 6 and 8 of the full vector are dx and dz of node 2, free DOFs 0 and 1 of the tangent.
  // The hanger is symmetric, so dx barely moves and needs an absolute tolerance; a ratio as used
  // for dz would divide by about zero.
  EXPECT_NEAR(up[6] - um[6], du(0), 1e-9);
  EXPECT_NEAR((up[8] - um[8]) / du(1), 1.0, 1e-6);
}

// Each damaged input keeps the rest as sound as it can, so the text tells which check spoke. Where
// one input breaks several checks at once, the expected text fixes which of them comes first.
TEST(TangentState, ConstructorsRefuseInOrder) {
  const Model m = chain();
  const StaticResults r = must(solve_static(asmtest::resolved(m)));

  // The extra node is clamped, so it adds no free DOF. Displacements and reactions are then both
  // 18 long against 24, and the refusal must name u_full, which is therefore checked before the
  // reactions.
  Model one_more_node = chain();
  one_more_node.nodes.push_back({4, {30, 0, 0}});
  one_more_node.supports.push_back(fixed(4));
  // A third bar between existing nodes leaves the 18 DOFs alone, so only the number of bar force
  // records (2 against 3) is wrong.
  Model one_more_bar = chain();
  one_more_bar.bars.push_back(bar(3, 1, 3));
  // Every length still fits after the swap; only the bar id stored in each record shows that the
  // forces would be given to the wrong bars.
  Model bars_swapped = chain();
  std::swap(bars_swapped.bars[0], bars_swapped.bars[1]);
  StaticResults short_reactions = r;
  short_reactions.cases[0].reactions = ReactionList(std::vector<double>(12, 0.0));
  Model broken = chain();
  // No section has the id 9, so the validation fails while the case position 0 is fine.
  broken.bars[0].section = 9;

  const Model hanger = v_hanger();
  const CableStaticResults state = solve_cables(hanger);
  Model l0_edited = hanger;
  // Changing 50.5 to 50.6 alters no length of any array, so only the fingerprint can show that the
  // state is not an equilibrium of this model.
  l0_edited.cable_elements[0].l0 = 50.6;
  Model hanger_plus_node = hanger;
  hanger_plus_node.nodes.push_back({4, {0, 0, 10}});
  // This model has another fingerprint as well, but the expected text is about u_full: lengths are
  // compared before fingerprints.
  hanger_plus_node.supports.push_back(fixed(4));
  CableStaticResults no_case = state;
  no_case.results.cases.clear();
  CableStaticResults vertical = state;  // node 2 moved below node 1: cable 1 hangs vertically
  // A displacement of -50 takes node 2 from x = 50 to x = 0, the x of node 1. The model itself is
  // untouched, so lengths and fingerprint pass and the refusal has to come from the cable kernel.
  vertical.results.cases[0].u_full[6] = -50.0;

  struct Row {
    const char* what;
    // A function rather than a result, so that the constructor runs in the loop below. The lambdas
    // refer to the locals above, which must outlive the table.
    std::function<std::expected<TangentState, AnalysisError>()> build;
    std::string text;
  };
  const Row rows[] = {
      {"case position out of range",
       [&] { return of_case(m, r, 2); },
       "tangent: case index 2 out of range (2 cases)"},
      {"an invalid model",
       [&] { return of_case(broken, r, 0); },
       "model error: " + to_string(broken.validate().error())},
      {"results of a model with one node less",
       [&] { return of_case(one_more_node, r, 0); },
       "phasing snapshot field static-case u_full has length 18 but the model layout requires 24" +
           kLayout},
      {"reactions of another length",
       [&] { return of_case(m, short_reactions, 0); },
       "phasing snapshot field static-case reactions has length 12 but the model layout requires "
       "18" + kLayout},
      {"results of a model with one bar less",
       [&] { return of_case(one_more_bar, r, 0); },
       "phasing snapshot field static-case bar_forces has length 2 but the model layout requires "
       "3" + kLayout},
      {"results whose bars are in another order",
       [&] { return of_case(bars_swapped, r, 0); },
       "tangent: static-case bar_forces record 0 is of bar 1 where "
       "the model has bar 2 — the results do not belong to this model"},
      {"a cable-free model",
       [&] { return of_cables(m, state); },
       "of_cable_state on a cable-free model: the coupled tangent "
       "degenerates to the frame operator — use of_static_case"},
      {"a cable state without a case",
       [&] { return of_cables(hanger, no_case); },
       "of_cable_state: empty results"},
      {"a cable state of a model with one node less",
       [&] { return of_cables(hanger_plus_node, state); },
       "phasing snapshot field cable-state u_full has length 18 but the model layout requires 24" +
           kLayout},
      {"a cable state solved before an edit of l0",
       [&] { return of_cables(l0_edited, state); },
       "phasing snapshot / tangent belongs to a model with structural fingerprint " +
           welv_common::hex18(model_fingerprint(hanger)) +
           ", but the presented model fingerprints to " +
           welv_common::hex18(model_fingerprint(l0_edited)) +
           " — resuming or linearizing against a different structure is rejected"},
  };
  for (const Row& row : rows) EXPECT_EQ(text_of(row.build()), row.text) << row.what;

  // Only the two ends of the text are compared; between them stands the reason given by the cable
  // kernel.
  const std::string rejected = text_of(of_cables(hanger, vertical));
  EXPECT_TRUE(rejected.starts_with(
      "of_cable_state: cable kernel rejected the supplied state "
      "(cable element 1: "))
      << rejected;
  EXPECT_TRUE(rejected.ends_with(") — the results do not belong to this model")) << rejected;
}

TEST(TangentState, ResolveWorkingModelBorrowsOrBuildsItsCopy) {
  const Model m = chain();
  const WorkingModel same = resolve_working_model(m, {}, std::nullopt);
  // Without overrides or active set nothing is copied: the result refers to m itself, so m must
  // outlive it.
  EXPECT_TRUE(same.is_borrowed());
  EXPECT_EQ(&same.model(), &m);

  // The later of two overrides of one bar wins; an override naming no bar changes nothing.
  const std::vector<SectionOverride> overrides = {{2, 2}, {9, 2}, {2, 1}, {1, 2}};
  const WorkingModel copy = resolve_working_model(m, overrides, std::nullopt);
  EXPECT_FALSE(copy.is_borrowed());
  // Bar 1 gets section 2 from the last override. Bar 2 gets section 2, then 1, and ends on 1.
  EXPECT_EQ(copy.model().bars[0].section, 2);
  EXPECT_EQ(copy.model().bars[1].section, 1);
  // Overrides alone keep the load cases, whereas the staged model below has none.
  EXPECT_EQ(copy.model().load_cases.size(), 2u);

  // With an active set: the staged working model (node 3 clamped), then the overrides.
  const WorkingModel staged = resolve_working_model(m, overrides, ActiveSet{{1}, {1}});
  // Bar 2 is not active and is gone from the staged model, so the overrides that name it are
  // passed over like the one for bar 9.
  ASSERT_EQ(staged.model().bars.size(), 1u);
  EXPECT_EQ(staged.model().bars[0].section, 2);
  EXPECT_EQ(staged.model().supports.size(), 2u);
  EXPECT_EQ(staged.model().supports[1].node, 3);
  EXPECT_TRUE(staged.model().load_cases.empty());
}

TEST(TangentState, EndForcesOfAState) {
  const Model m = chain();
  const StaticResults r = must(solve_static(asmtest::resolved(m)));
  const CaseResult& pull = r.cases[0];  // 100 of tension in both bars
  // The arguments are the bars the state was computed on, the bars wanted, and the state.
  const std::vector<std::array<double, 12>> both = must(state_end_forces(m.bars, m.bars, pull));
  ASSERT_EQ(both.size(), 2u);
  // Tension of 100 appears as -100 at the start of a bar (entry 0) and +100 at its end (entry 6),
  // as these are forces on the bar ends along its own axis.
  EXPECT_NEAR(both[0][0], -100.0, 1e-9);
  EXPECT_NEAR(both[1][6], 100.0, 1e-9);
  EXPECT_EQ(both[0], pull.bar_forces[0].f_local);

  const std::vector<Bar> working = {m.bars[1]};
  // Bar 2 is first among the wanted bars but second in the pool. Its forces must be found by id,
  // not by its place in the wanted list.
  const std::vector<std::array<double, 12>> second = must(state_end_forces(m.bars, working, pull));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], both[1]);

  const std::vector<Bar> pool = {m.bars[0]};
  // Bar 2 is not in this pool either, yet the text is about the length: 2 records against 1 bar.
  // The length is checked before the bars are looked up.
  EXPECT_EQ(text_of(state_end_forces(pool, working, pull)),
            "phasing snapshot field tangent.state.bar_forces has length 2 but the model layout "
            "requires 1" + kLayout);
  const std::vector<Bar> stranger = {bar(5, 1, 3)};
  EXPECT_EQ(text_of(state_end_forces(m.bars, stranger, pull)),
            "tangent: working-model bar 5 is not in the model's bar "
            "pool");
}

TEST(TangentState, InfluenceLineAboutIsTheLineOfTheWorkingModel) {
  const Model m = chain();
  const std::vector<std::int64_t> load_nodes = {2, 3};
  const IlEffect moment{IlEffect::BarForce{1, 0.0, 4}};
  TangentState t =
      must(of_case(m, must(solve_static(asmtest::resolved(m))), 0));
  // The plain line is computed on the same model, and the two must agree to the last bit.
  EXPECT_EQ(must(influence_line_about(m, t, moment, load_nodes, 2)).values,
            must(influence_line(m, moment, load_nodes, 2)).values);

  // A staged tangent sweeps its working model: bar 1 alone, on section 2, node 3 clamped.
  t.active_set = ActiveSet{{1}, {1}};
  t.section_overrides = {{1, 2}};
  Model by_hand = m.clone_without_cases();
  by_hand.bars = {bar(1, 1, 2, 2)};
  // With bar 2 left out no bar reaches node 3, so its DOFs have no stiffness and it must be
  // clamped by hand, as the staging does.
  by_hand.supports.push_back(fixed(3));
  // Node 3 is clamped in the staged model, so node 2 is the only load node of interest.
  const std::vector<std::int64_t> node_2 = {2};
  const InfluenceLine staged = must(influence_line_about(m, t, moment, node_2, 2));
  EXPECT_EQ(staged.values, must(influence_line(by_hand, moment, node_2, 2)).values);
  EXPECT_NE(staged.values, must(influence_line(m, moment, node_2, 2)).values);
}

TEST(TangentState, InfluenceLineAboutSolvesOnTheSavedOperator) {
  const Model m = chain();
  const std::vector<std::int64_t> load_nodes = {2, 3};
  const IlEffect sag{IlEffect::Displacement{3, 2}};
  TangentState t =
      must(of_case(m, must(solve_static(asmtest::resolved(m))), 0));
  const std::vector<double> plain = must(influence_line(m, sag, load_nodes, 2)).values;

  // Twice as stiff an operator, unknown to the model: the line it gives is half the plain one.
  for (double& v : t.k_tangent.values) v *= 2.0;
  // A displacement is the inverse of the operator applied to the load, so doubling every entry of
  // the operator halves it. The model and its fingerprint are unchanged, so a line built from the
  // model's own stiffness would come out equal to the plain one.
  const std::vector<double> stiffer = must(influence_line_about(m, t, sag, load_nodes, 2)).values;
  ASSERT_EQ(stiffer.size(), plain.size());
  for (std::size_t j = 0; j < plain.size(); ++j) {
    // At a value of 0 the check of the half below would hold for any factor, so each point must be
    // nonzero for it to prove something.
    EXPECT_NE(plain[j], 0.0);
    EXPECT_NEAR(stiffer[j], 0.5 * plain[j], 1e-12 * std::fabs(plain[j]));
  }

  // An operator of another order is refused, not read out of range.
  t.k_tangent = welv_solver::CscMatrix{};
  EXPECT_EQ(text_of(influence_line_about(m, t, sag, load_nodes, 2)),
            "a saved operator of order 0 x 0 does not fit the "
            "structure's 12 free DOFs");
}

TEST(TangentState, InfluenceLineAboutGatesInOrder) {
  const Model m = chain();
  const TangentState good =
      must(of_case(m, must(solve_static(asmtest::resolved(m))), 0));
  Model edited = chain();
  // Only the name of a section changes, no stiffness and no geometry, and that is enough to change
  // the fingerprint.
  edited.sections[1].name = "stiffer";
  const std::string refused = "saved tangent refused: ";
  const std::string cable_refusal =
      refused +
      "the tangent is a cable-aware CableState snapshot, but this influence sweep re-assembles a "
      "frame-only operator and would silently drop the cable stiffness — use "
      "Model.cable_influence_about (displacement effects, solved against the saved coupled "
      "tangent)";
  // The fingerprint saved in the tangent comes first, then that of the model presented.
  const std::string mismatch =
      "phasing snapshot / tangent belongs to a model with structural fingerprint " +
      welv_common::hex18(good.fingerprint) + ", but the presented model fingerprints to " +
      welv_common::hex18(model_fingerprint(edited)) +
      " — resuming or linearizing against a different structure is rejected";
  const std::string unconverged =
      refused +
      "the linearization state is not a converged equilibrium — an influence line about it would "
      "linearize a non-state";
  const std::string regularized =
      refused +
      "a numerical regularization was still active in the saved tangent — reset it and re-save "
      "(the polluted-SAUVER trap)";

  struct Row {
    const char* what;
    const Model& model;
    bool cable_state;
    bool converged;
    bool regularized;
    std::string text;
  };
  // Each row but the last carries a later defect too, and the text must be that of the earlier
  // gate. The first row is marked converged; that the cable gate also precedes convergence follows
  // from the second row, where the fingerprint does.
  const Row rows[] = {
      {"cable state before everything", edited, true, false, true, cable_refusal},
      {"fingerprint before convergence", edited, false, false, true, mismatch},
      {"convergence before regularisation", m, false, false, true, unconverged},
      {"regularisation", m, false, true, true, regularized},
  };
  const std::vector<std::int64_t> load_nodes = {2, 3};
  for (const Row& row : rows) {
    // Each row starts from a fresh copy of the sound tangent, so no defect leaks into the next
    // row.
    TangentState t = good;
    // Only the provenance is changed, the operator remains that of the frame: the gate goes by the
    // provenance.
    if (row.cable_state) t.provenance = {TangentProvenance::CableState{1}};
    t.converged = row.converged;
    t.regularized = row.regularized;
    EXPECT_EQ(text_of(influence_line_about(row.model, t, IlEffect{IlEffect::Displacement{2, 2}},
                                           load_nodes, 2)),
              row.text)
        << row.what;
  }
}

}  // namespace
