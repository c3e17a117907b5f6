/*
 * Pins which models validation accepts and the exact text with which it refuses the others. The
 * tables of rows go through run(), which gives each row a fresh base model, applies its edit and
 * compares the outcome with "ok" or the full error text, so rows share no state. Validation
 * reports one error, the first it meets; a row that plants two faults therefore fixes the order of
 * the checks as well as their wording. The remaining tests call validation directly to look at
 * what a successful run returns (positions by id, the targets of loads), at the check of a single
 * load case, and at the length tolerance.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "model/validate.hpp"
#include "model/validated.hpp"

using namespace welv_model;

namespace {

// A NaN makes every ordered comparison false, so a check written as "refuse if value <= 0" would
// let it through. The rows using it hold the checks to a form that refuses NaN, and to printing it
// as "NaN".
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using asmtest::bar;
using asmtest::props;

// Two 5 m bars along x on nodes 1-2-3, node 1 fixed, one nodal load: valid.
// Its bounding box is 10 wide, so len_tol is 1e-8.
Model base() {
  // The option stays at its default, under which the rows expect all six DOFs to be free to carry
  // load (they call it Spatiale). Rows that switch to Plane must replace or clear the load below
  // when they expect to get past the load checks, since its fz acts on a DOF that Plane locks.
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {5, 0, 0}}, {3, {10, 0, 0}}};
  m.sections = {{1, "deck", ConstantSection{props(1, 1, 1, 1)}}};
  // In order: id, name, e, nu, rho, g_dyn, alpha_temp. Density and alpha_temp are both given, so
  // self weight and thermal loads pass on the base model; rows that need them absent reset them.
  m.materials = {{1, "C35", 3e10, 0.2, 2500.0, 9.81, 1e-5}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  // The only support. Rows that add springs at other nodes rely on it to satisfy the check on
  // translational restraint, so that the error they see is about the spring.
  m.supports = {{1, {true, true, true, true, true, true}, RigidSupport{}, std::nullopt}};
  m.load_cases = {{{NodalForce{2, 0, 0, -1, 0, 0, 0}}, "live", 1}};
  return m;
}

// Folds the result into one string so that a table can hold success and failure in the same
// column. The index returned on success is dropped here; the tests that need it call validate()
// themselves.
std::string outcome(const Model& m) {
  const auto r = m.validate();
  return r ? "ok" : to_string(r.error());
}

// One case of a table: `edit` receives a fresh base model and leaves it in the state to validate,
// and `what` is printed when the outcome differs.
struct Row {
  const char* what;
  std::function<void(Model&)> edit;
  std::string expected;  // "ok" or the exact error text
};

// The model is rebuilt for each row, so an edit never leaks into the next one. EXPECT rather than
// ASSERT lets the rest of the table run after a mismatch, which shows at once how many rows a
// changed message or order touches.
void run(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Model m = base();
    row.edit(m);
    EXPECT_EQ(outcome(m), row.expected) << row.what;
  }
}

// Valid only while section 0 still holds a ConstantSection: std::get throws
// std::bad_variant_access once an edit has replaced the kind, so edits that build a VarLin or
// VarPara section reach it with their own std::get.
ConstantSection& constant(Model& m) { return std::get<ConstantSection>(m.sections[0].kind); }

// Mind the order of the last three numbers: unstretched length l0, then ea, then w. They are all
// doubles, so a swap compiles and only shows up as a different error text.
CableElement cable(Id id, Id n1, Id n2, double l0, double ea, double w) {
  return {id, n1, n2, l0, ea, w};
}

}  // namespace

// The index maps an id to the position of the item in its vector, not to the id or to a rank among
// ids. Node 1 is renamed 40 to make the two differ: 40 must be found at position 0, and the
// abandoned id 1 must give nullopt rather than a stale position.
TEST(ModelValidate, BaseModelPassesAndIndexesPositions) {
  Model m = base();
  m.nodes[0].id = 40;  // ids need not follow positions
  // The bar and the support that named node 1 have to follow the new id, otherwise validation
  // would stop on a missing node before giving an index.
  m.bars[0].n1 = 40;
  m.supports[0].node = 40;
  // The chord between nodes 40 and 3 is 10, shorter than l0 = 10.2. A slack cable is accepted here
  // because it has weight (w = 1); with w = 0 the same geometry would be refused.
  m.cable_elements = {cable(7, 40, 3, 10.2, 1e6, 1.0)};
  const auto index = m.validate();
  ASSERT_TRUE(index.has_value()) << to_string(index.error());
  EXPECT_EQ(lookup(index->nodes, 40), 0u);
  EXPECT_EQ(lookup(index->nodes, 3), 2u);
  EXPECT_EQ(lookup(index->bars, 2), 1u);
  EXPECT_EQ(lookup(index->sections, 1), 0u);
  EXPECT_EQ(lookup(index->materials, 1), 0u);
  EXPECT_EQ(lookup(index->cables, 7), 0u);
  EXPECT_EQ(lookup(index->nodes, 1), std::nullopt);
}

// Validation keeps where each load of the model's cases acts; a case made outside the model, or
// one grown since, is resolved against the index by the same resolver.
TEST(ModelValidate, LoadTargetsResolvedOnce) {
  using On = LoadTarget::On;
  // Node 30 sits at position 2 and bar 2 at position 1, so a target that stored an id where a
  // position belongs would not match the expected list.
  Model m = base();
  m.nodes[2].id = 30;  // ids need not follow positions
  m.bars[1].n2 = 30;
  // One load for each kind of target: a node, a single bar, and the whole structure. The order
  // matters, since targets are matched to loads by their position in this list.
  m.load_cases[0].loads = {NodalForce{30, 0, 0, -1, 0, 0, 0},
                           BarUniform{LoadFrame::Global, 2, 0, 0, -1}, SelfWeight{},
                           SupportDisp{1, {0.0}}, Thermal{1, 10, 0, 0}};
  // Read beside the loads above: node 30 is at position 2, bar 2 at position 1, self weight acts
  // on every bar and carries position 0, the displaced support's node 1 is at position 0, and the
  // heated bar 1 at position 0.
  const CaseTargets expected{{On::Node, 2}, {On::Bar, 1}, {On::EveryBar, 0}, {On::Node, 0},
                             {On::Bar, 0}};
  const auto v = validate(m);
  ASSERT_TRUE(v.has_value()) << to_string(v.error());
  ASSERT_EQ(v->case_targets.size(), 1u);
  EXPECT_EQ(v->case_targets[0], expected);

  // For a case that belongs to the model and has not changed, the stored targets are returned as a
  // view: the data pointer is the stored one and the scratch buffer stays empty. Comparing
  // contents alone would not notice a needless second resolution.
  CaseTargets scratch;
  const auto own = v->targets_of(m.load_cases[0], scratch);
  EXPECT_EQ(own.data(), v->case_targets[0].data());
  EXPECT_TRUE(scratch.empty());

  // A copy of the case with one more load is not one of the model's cases, so it is resolved anew
  // into the caller's buffer. The view returned then points into `scratch`, which must outlive it
  // and stay unchanged while it is read.
  LoadCase outside = m.load_cases[0];
  outside.loads.push_back(NodalForce{2, 1, 0, 0, 0, 0, 0});
  CaseTargets grown_expected = expected;
  grown_expected.push_back({On::Node, 1});
  const auto resolved = v->targets_of(outside, scratch);
  EXPECT_EQ(resolved.data(), scratch.data());
  EXPECT_EQ(scratch, grown_expected);

  // The case keeps its place in the model but now has six loads against five stored targets.
  // Returning the stored list would leave the last load without a target, so the result must hold
  // all six.
  m.load_cases[0].loads.push_back(NodalForce{2, 1, 0, 0, 0, 0, 0});  // grown after validation
  CaseTargets fresh;
  const auto grown = v->targets_of(m.load_cases[0], fresh);
  EXPECT_EQ(CaseTargets(grown.begin(), grown.end()), grown_expected);
}

// Building the index comes first and catches duplicate ids; the checks of the contents follow, in
// the order materials, sections, bars, supports, with cables after supports and load cases after
// the restraint check. In the rows with two faults the expected text belongs to the check that
// runs earlier, whatever the order of the edits.
TEST(ModelValidate, IndexAndCheckOrder) {
  run({
      {"duplicate node found before a bad material",
       [](Model& m) {
         // Two new nodes share id 5. The first is legal when it is met, so the duplicate is found
         // at the second. The negative E planted as well is not reported, because contents are
         // looked at only after indexing.
         m.nodes.push_back({5, {1, 1, 1}});
         m.nodes.push_back({5, {2, 2, 2}});
         m.materials[0].e = -1;
       },
       "duplicate node id 5"},
      {"nodes indexed before sections",
       [](Model& m) {
         // The section is duplicated first and the node second, yet the node is reported: the
         // order of indexing decides, not the order of the edits.
         m.sections.push_back(m.sections[0]);
         m.nodes.push_back(m.nodes[2]);
       },
       "duplicate node id 3"},
      {"duplicate section", [](Model& m) { m.sections.push_back(m.sections[0]); },
       "duplicate section id 1"},
      {"sections indexed before materials",
       [](Model& m) {
         m.materials.push_back(m.materials[0]);
         m.sections.push_back(m.sections[0]);
       },
       "duplicate section id 1"},
      {"duplicate material", [](Model& m) { m.materials.push_back(m.materials[0]); },
       "duplicate material id 1"},
      {"duplicate bar, before the bar's missing node",
       [](Model& m) { m.bars.push_back(bar(2, 1, 99)); }, "duplicate bar id 2"},
      {"duplicate cable element, its cable errors not reached",
       [](Model& m) {
         // The first cable has a NaN length, which the cable checks would refuse, but the repeated
         // id 4 is found while indexing and ends the validation before they run.
         m.cable_elements = {cable(4, 1, 3, kNaN, 1, 1), cable(4, 1, 3, 10.2, 1, 1)};
       },
       "duplicate cable element id 4"},
      {"cable ids are a namespace apart from bar ids",
       [](Model& m) { m.cable_elements = {cable(1, 1, 3, 10.2, 1e6, 1)}; }, "ok"},
      {"materials before sections",
       [](Model& m) {
         // 0.5 is the excluded upper end of the range for nu, so this is a fault, and it hides the
         // zero sx of the section.
         m.materials[0].nu = 0.5;
         constant(m).props.sx = 0;
       },
       "material 1: nu must be in (-1, 0.5) (got 0.5)"},
      {"sections before bars",
       [](Model& m) {
         constant(m).props.iz = kNaN;
         m.bars[0].n1 = 99;
       },
       "section 1: iz must be finite (got NaN)"},
      {"bars before supports",
       [](Model& m) {
         m.bars[1].material = 8;
         m.supports[0].node = 99;
       },
       "bar 2 references missing material 8"},
      {"supports before cables",
       [](Model& m) {
         // Three faults in one model: the support's missing node, and a cable under Grill, an
         // option cables do not accept. The support is reported, so the cable's refusal has to
         // come later.
         m.supports.push_back({77, {}, RigidSupport{}, std::nullopt});
         m.option = AnalysisOption::Grill;
         m.cable_elements = {cable(1, 1, 3, 10.2, 1e6, 1)};
       },
       "support references missing node 77"},
      {"restraint before load cases",
       [](Model& m) {
         // Without supports nothing holds the structure, and the added load names a node that does
         // not exist. The missing restraint is reported, so load cases are not reached in an
         // unrestrained model.
         m.supports.clear();
         m.load_cases[0].loads.push_back(NodalForce{99});
       },
       "no support or Winkler foundation restrains any translation: the structure has a "
       "rigid-body translation mode (singular stiffness)"},
      {"the first failing load case in list order",
       [](Model& m) {
         // Both added cases are faulty, and the base case with id 1 passes before them. Cases are
         // taken in list order, so case 12 with its missing bar is reported and case 13 is not.
         m.load_cases.push_back({{BarUniform{LoadFrame::Global, 9}}, std::nullopt, 12});
         m.load_cases.push_back({{NodalForce{8}}, std::nullopt, 13});
       },
       "load case 12 references missing bar 9"},
  });
}

// Bounds are tested at their edges. E must be strictly positive with no lower threshold, so even
// the smallest subnormal passes; nu lies in an open interval, so both -1 and 0.5 fail; rho may be
// zero, and -0.0 passes because it compares equal to zero. An absent rho is accepted. The last row
// adds a material that no bar uses: it is checked all the same.
TEST(ModelValidate, Materials) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  run({
      {"E zero", [](Model& m) { m.materials[0].e = 0; }, "material 1: E must be finite and > 0 (got 0)"},
      {"E infinite", [](Model& m) { m.materials[0].e = kInf; },
       "material 1: E must be finite and > 0 (got inf)"},
      {"E positive subnormal passes", [=](Model& m) { m.materials[0].e = subnormal; }, "ok"},
      {"nu -1", [](Model& m) { m.materials[0].nu = -1; },
       "material 1: nu must be in (-1, 0.5) (got -1)"},
      {"nu NaN", [](Model& m) { m.materials[0].nu = kNaN; },
       "material 1: nu must be in (-1, 0.5) (got NaN)"},
      {"nu 0.4999 passes", [](Model& m) { m.materials[0].nu = 0.4999; }, "ok"},
      {"g_dyn zero, reported before a bad rho",
       [](Model& m) {
         // Both values are bad. The expected text names g_dyn, which fixes that it is checked
         // before rho although rho comes first in the material's initializer.
         m.materials[0].g_dyn = 0;
         m.materials[0].rho = -1;
       },
       "material 1: g_dyn must be finite and > 0 (got 0)"},
      {"rho negative", [](Model& m) { m.materials[0].rho = -1e-7; },
       "material 1: rho must be finite and >= 0 (got -1e-7)"},
      {"rho -0 passes", [](Model& m) { m.materials[0].rho = -0.0; }, "ok"},
      {"rho absent passes", [](Model& m) { m.materials[0].rho.reset(); }, "ok"},
      {"alpha_temp infinite", [](Model& m) { m.materials[0].alpha_temp = -kInf; },
       "material 1: alpha_temp must be finite (got -inf)"},
      {"second material", [](Model& m) { m.materials.push_back({2, {}, 2e11, 0.3, {}, -9.81, {}}); },
       "material 2: g_dyn must be finite and > 0 (got -9.81)"},
  });
}

// The four arguments of props are sx, ix, iy, iz in that order. Finiteness is asked of a property
// whatever the option, while being positive is asked only of those the option uses, so a row can
// pass with zeros under one option and fail under another.
TEST(ModelValidate, Sections) {
  // The extremity station is given ix = 0 on purpose. If the axis letter is accepted, the next
  // error is "ex ix must be > 0", which proves the check went on to the stations; if the letter is
  // refused, that refusal comes first.
  const auto var_lin = [](char axis) {
    return [axis](Model& m) {
      m.sections[0].kind = VarLinSection{props(1, 1, 1, 1), props(2, 0, 2, 2), axis};
    };
  };
  run({
      {"Plane accepts ix = iy = 0",
       [](Model& m) {
         m.option = AnalysisOption::Plane;
         // The base load has an fz, which Plane locks. It is replaced by a force along y so that
         // the row can end in "ok" and not in an error about the load.
         m.load_cases[0].loads = {NodalForce{2, 0, -1}};
         constant(m).props = props(1, 0, 0, 1);
       },
       "ok"},
      {"Plane rejects iz = 0",
       [](Model& m) {
         // The base load can stay here: sections are checked before load cases, so the zero iz
         // ends the validation first.
         m.option = AnalysisOption::Plane;
         constant(m).props = props(1, 0, 0, 0);
       },
       "section 1: iz must be > 0 for this option (got 0)"},
      {"Grill accepts sx = iz = 0 and rejects iy = 0",
       [](Model& m) {
         m.option = AnalysisOption::Grill;
         constant(m).props = props(0, 1, 0, 0);
       },
       "section 1: iy must be > 0 for this option (got 0)"},
      {"Spatiale rejects sx = -0", [](Model& m) { constant(m).props.sx = -0.0; },
       "section 1: sx must be > 0 for this option (got -0)"},
      {"a non-finite property fails even when not required",
       [](Model& m) {
         // Plane does not need ix and accepts it as zero, but an infinite value is still refused.
         // The finite check must therefore not be skipped for properties the option ignores.
         m.option = AnalysisOption::Plane;
         constant(m).props.ix = kInf;
       },
       "section 1: ix must be finite (got inf)"},
      {"sy zero", [](Model& m) { constant(m).props.sy = 0.0; },
       "section 1: sy must be finite and > 0 (got 0)"},
      {"ipol negative, after a good sz",
       [](Model& m) {
         constant(m).props.sz = 0.5;
         constant(m).props.ipol = -2.0;
       },
       "section 1: ipol must be finite and > 0 (got -2)"},
      {"fibre ordinates may be negative", [](Model& m) { constant(m).props.wz = -0.7; }, "ok"},
      {"vy infinite", [](Model& m) { constant(m).props.vy = kInf; },
       "section 1: vy must be finite (got inf)"},
      {"extz NaN", [](Model& m) { constant(m).props.extz = kNaN; },
       "section 1: extz must be finite (got NaN)"},
      {"VarLin axis 'Y' passes and the ex station is checked",
       [=](Model& m) { var_lin('Y')(m); },
       "section 1: ex ix must be > 0 for this option (got 0)"},
      {"VarLin under Plane: ex ix = 0 is not required",
       [=](Model& m) {
         // The same section with ex ix = 0 that fails under the default option passes under Plane.
         // The load cases are cleared since the base load's fz would otherwise be refused.
         var_lin('z')(m);
         m.option = AnalysisOption::Plane;
         m.load_cases.clear();
       },
       "ok"},
      {"VarLin axis 'x' fails before any station", [=](Model& m) { var_lin('x')(m); },
       "unsupported feature: section 1 VAR LIN axis 'x' (must be 'y' or 'z')"},
      {"VarLin or station",
       [](Model& m) {
         // The station order is origin, extremity, then the axis. The capital 'Z' is accepted, so
         // the row goes on to the bad shear area at the origin station, which is reported with the
         // prefix "or".
         m.sections[0].kind = VarLinSection{props(1, 1, 1, 1), props(1, 1, 1, 1), 'Z'};
         std::get<VarLinSection>(m.sections[0].kind).or_.sy = -1.0;
       },
       "section 1: or sy must be finite and > 0 (got -1)"},
      {"VarPara requires all four at mi under every option",
       [](Model& m) {
         // Under Plane a zero ix is accepted at the other stations, yet at the middle station all
         // four properties must be positive whatever the option. The second argument is the middle
         // station, hence the "mi" in the text.
         m.option = AnalysisOption::Plane;
         m.sections[0].kind = VarParaSection{props(1, 1, 1, 1), props(1, 0, 1, 1), props(1, 1, 1, 1)};
       },
       "section 1: mi ix must be > 0 for this option (got 0)"},
      {"VarPara ex station",
       [](Model& m) {
         m.sections[0].kind = VarParaSection{props(1, 1, 1, 1), props(1, 1, 1, 1), props(1, 1, 1, 1)};
         // Only the third station is spoiled, after three good sets of properties, so the text
         // shows that the optional fibre values are checked at the extremity too and not only at
         // the origin.
         std::get<VarParaSection>(m.sections[0].kind).ex.exty = kNaN;
       },
       "section 1: ex exty must be finite (got NaN)"},
  });
}

TEST(ModelValidate, Bars) {
  // The soil zone rows rest on two rules. Ends must strictly increase from 0: for 2, 2, 5 the
  // second zone, numbered 1 as zones count from 0, ends where the one before ended. The last end
  // must reach the bar's length within 1e-6 of it: for L = 5 that is 5e-6, so 4.9999999 (1e-7
  // short) passes and 4.99999 (1e-5 short) does not.
  run({
      {"missing n1", [](Model& m) { m.bars[0].n1 = 9; }, "bar 1 references missing node 9"},
      {"missing n2 before missing section",
       [](Model& m) {
         // A bar's references are resolved in the order first node, second node, section,
         // material. This row and the next plant two missing references to fix that order.
         m.bars[1].n2 = 11;
         m.bars[1].section = 4;
       },
       "bar 2 references missing node 11"},
      {"missing section before missing material",
       [](Model& m) {
         m.bars[0].section = 4;
         m.bars[0].material = 5;
       },
       "bar 1 references missing section 4"},
      {"nodes 1e-10 apart in a model 10 wide",
       [](Model& m) {
         // The tolerance is 1e-9 times the diagonal of the nodes' box. The model is 10 wide, which
         // gives 1e-8, and the bar of 1e-10 is below it, so it counts as having no length.
         m.nodes.push_back({4, {5, 1e-10, 0}});
         m.bars.push_back(bar(3, 2, 4));
       },
       "bar 3 has zero length"},
      {"the same bar in a model 1e-3 wide passes",
       [](Model& m) {
         // The box is now about 1e-3 across, so the tolerance drops to 1e-12 and the same 1e-10
         // bar is a hundred times longer than it. Bar length is thus judged against the size of
         // the model, not against an absolute limit.
         m.nodes = {{1, {0, 0, 0}}, {2, {1e-3, 0, 0}}, {3, {1e-3, 1e-10, 0}}};
         m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
       },
       "ok"},
      {"a bar exactly len_tol long",
       [](Model& m) {
         // A length equal to the tolerance is refused, so the comparison is "not longer than". The
         // new node lies between 0 and 10 on x and does not widen the box, so the tolerance used
         // in the check is the one computed here.
         m.nodes.push_back({4, {len_tol(m), 0, 0}});
         m.bars.push_back(bar(3, 1, 4));
       },
       "bar 3 has zero length"},
      {"a bar on one node", [](Model& m) { m.bars[0].n2 = 1; }, "bar 1 has zero length"},
      // A bar runs between its ends, the nodes carried by their rigid offsets.
      {"offsets that bring the ends within len_tol",
       [](Model& m) {
         // The ends land at (2.5, 1e-9, 0) and (5 - 2.5, 0, 0) = (2.5, 0, 0), 1e-9 apart and
         // within the tolerance of 1e-8. The nodes are still 5 apart, so a check on nodes alone
         // would miss it; the text names the offsets as the cause.
         m.bars[0].ecc_or = Vec3{2.5, 1e-9, 0};
         m.bars[0].ecc_ex = Vec3{-2.5, 0, 0};
       },
       "bar 1 has zero length: its rigid end offsets ecc_or (2.5, 1e-9, 0) and ecc_ex (-2.5, 0, "
       "0) bring its ends together at (2.5, 1e-9, 0)"},
      {"one offset that brings the origin end onto the far node",
       [](Model& m) { m.bars[0].ecc_or = Vec3{5, 0, 0}; },
       "bar 1 has zero length: its rigid end offset ecc_or (5, 0, 0) brings its ends together "
       "at (5, 0, 0)"},
      {"offsets that turn the origin end past the extremity",
       [](Model& m) {
         // Bar 2 runs from x = 5 to x = 10. Its ends become (8, 0, 0) and (7.5, 0, 0.5), so the
         // step between them is -0.5 along x while the nodes go +5. The ends are well apart, so
         // this is a reversal and not a zero length.
         m.bars[1].ecc_or = Vec3{3, 0, 0};
         m.bars[1].ecc_ex = Vec3{-2.5, 0, 0.5};
       },
       "unsupported feature: bar 2: its rigid end offsets reverse it (its ends run from (8, 0, 0) "
       "to (7.5, 0, 0.5), against the direction from node 2 to node 3); give offsets that leave "
       "the bar's origin end before its extremity"},
      {"an offset with a NaN", [](Model& m) { m.bars[1].ecc_ex = Vec3{0, kNaN, 0}; },
       "unsupported feature: bar 2: its rigid end offset ecc_ex (0, NaN, 0) is not finite"},
      {"offsets leaving a short bar across the node line pass",
       [](Model& m) {
         // The ends are (2.5, 0, -0.3) and (2.6, 0, 0.3): mostly across the node line, but still
         // 0.1 forward along it. Only the sign of the advance counts, so a steep bar like this one
         // is accepted.
         m.bars[0].ecc_or = Vec3{2.5, 0, -0.3};
         m.bars[0].ecc_ex = Vec3{-2.4, 0, 0.3};
       },
       "ok"},
      {"soil zones 2, 2, 5 fail at zone 1",
       [](Model& m) { m.bars[0].soil_zones = {{{}, 2}, {{}, 2}, {{}, 5}}; },
       "unsupported feature: bar 1 soil_zones must be strictly ascending within (0, L]; zone 1 "
       "ends at 2 (after 2)"},
      {"a first zone ending at 0", [](Model& m) { m.bars[0].soil_zones = {{{}, 0}}; },
       "unsupported feature: bar 1 soil_zones must be strictly ascending within (0, L]; zone 0 "
       "ends at 0 (after 0)"},
      {"a NaN zone end", [](Model& m) { m.bars[0].soil_zones = {{{}, 1}, {{}, kNaN}}; },
       "unsupported feature: bar 1 soil_zones must be strictly ascending within (0, L]; zone 1 "
       "ends at NaN (after 1)"},
      {"zones reaching the length within 1e-6 L pass",
       [](Model& m) { m.bars[0].soil_zones = {{{}, 2}, {{}, 4.9999999}}; }, "ok"},
      {"zones 2e-6 L short of the length",
       [](Model& m) { m.bars[0].soil_zones = {{{}, 4.99999}}; },
       "unsupported feature: bar 1 soil_zones last zone ends at 4.99999 but must reach the bar "
       "length 5"},
      {"zones short of the length",
       [](Model& m) { m.bars[1].soil_zones = {{{}, 2}, {{}, 4.99}}; },
       "unsupported feature: bar 2 soil_zones last zone ends at 4.99 but must reach the bar "
       "length 5"},
      {"soil with a shear-area section, reported before the eccentric end",
       [](Model& m) {
         // The bar has both a reduced shear area and an eccentric end beside its soil, and each
         // pairing is refused on its own. The shear-area text is expected, which fixes the order
         // of the two.
         constant(m).props.sz = 0.8;
         m.bars[0].soil = SoilProps{0, 0, 1e4, 0};
         m.bars[0].ecc_ex = Vec3{0, 0, 1};
       },
       "unsupported feature: bar 1 combines a Winkler foundation with reduced shear sections "
       "(sy/sz), which is not supported: give the section no sy/sz or the bar no soil"},
      {"soil zones with sy at the mi station of a VarPara section",
       [](Model& m) {
         // The origin and extremity stations have no shear area; only the middle one does. The
         // pairing with soil must therefore be looked for at every station of a variable section.
         m.sections[0].kind = VarParaSection{props(1, 1, 1, 1), props(1, 1, 1, 1), props(1, 1, 1, 1)};
         std::get<VarParaSection>(m.sections[0].kind).mi.sy = 0.3;
         // The zone gives no moduli, but having a zone is enough to count as a foundation. It ends
         // at the bar's length of 5, so the checks on zone ends pass and the pairing is reached.
         m.bars[1].soil_zones = {{{}, 5}};
       },
       "unsupported feature: bar 2 combines a Winkler foundation with reduced shear sections "
       "(sy/sz), which is not supported: give the section no sy/sz or the bar no soil"},
      {"soil with an eccentric origin",
       [](Model& m) {
         m.bars[0].soil = SoilProps{};
         m.bars[0].ecc_or = Vec3{0, 0, 0.5};
       },
       "unsupported feature: bar 1 combines an eccentric rigid link (EXC) with a Winkler "
       "foundation, which is not supported (the foundation would attach at bar-end, not node, "
       "DOFs)"},
      {"shear areas without soil pass", [](Model& m) { constant(m).props.sy = 0.8; }, "ok"},
  });
}

TEST(ModelValidate, TranslationalRestraint) {
  // Replaces the supports instead of adding to them: the base model's rigid support restrains
  // translation by itself and would make each of these rows pass.
  const auto only = [](Support s) { return [s](Model& m) { m.supports = {s}; }; };
  const std::string rigid_body =
      "no support or Winkler foundation restrains any translation: the structure has a rigid-body "
      "translation mode (singular stiffness)";
  // The 6x6 matrix is stored as its lower triangle, packed column by column. The diagonal terms
  // start the columns, so K00 is k[0], K11 is k[6] after the six terms of column 0, and K33 is
  // k[15] after 6 + 5 + 4 terms. The first two hold a translation; K33 holds a rotation and does
  // not count as restraint.
  ElasticFullSupport k00;
  k00.k[0] = 1e6;
  ElasticFullSupport k11;
  k11.k[6] = 1e6;
  ElasticFullSupport k33;  // a rotational term only
  k33.k[15] = 1e6;
  run({
      {"no support", [](Model& m) { m.supports.clear(); }, rigid_body},
      {"rotations blocked only",
       only({1, {false, false, false, true, true, true}, RigidSupport{}, std::nullopt}), rigid_body},
      {"rigid dz only", only({3, {false, false, true}, RigidSupport{}, std::nullopt}), "ok"},
      {"unilateral dz", only({3, {false, false, true}, UnilateralSupport{{std::nullopt, std::nullopt, 1.0}}, 0.3}), "ok"},
      {"elastic diagonal with kz = 0 only",
       only({1, {}, ElasticDiagSupport{{std::nullopt, std::nullopt, 0.0, 1e9, 1e9, 1e9}}, std::nullopt}), rigid_body},
      {"elastic diagonal: blocked flags are not looked at",
       only({1, {true, true, true}, ElasticDiagSupport{}, std::nullopt}), rigid_body},
      {"elastic diagonal with ky", only({1, {}, ElasticDiagSupport{{std::nullopt, 5.0}}, std::nullopt}), "ok"},
      // A NaN spring would count as restraining (restrains_translation), but the supports' check
      // refuses it before.
      {"elastic diagonal with a NaN kx only",
       only({1, {}, ElasticDiagSupport{{kNaN}}, std::nullopt}),
       "unsupported feature: elastic support at node 1: spring kx = NaN is not a stiffness (not a "
       "number)"},
      {"full 6x6 with K00 only", only({1, {}, k00, std::nullopt}), "ok"},
      {"full 6x6 with K11 only (packed entry 6)", only({1, {}, k11, std::nullopt}), "ok"},
      {"full 6x6 with a rotational term only", only({1, {}, k33, std::nullopt}), rigid_body},
      {"no support but a bar on Winkler soil",
       [](Model& m) {
         // A foundation under a bar stands in for supports. A modulus on one bar is enough to
         // pass, whether given for the whole bar, as here, or in a zone as in the next row.
         m.supports.clear();
         m.bars[1].soil = SoilProps{0, 0, 1e4, 0};
       },
       "ok"},
      {"no support but a bar with a soil zone",
       [](Model& m) {
         m.supports.clear();
         m.bars[0].soil_zones = {{{0, 0, 1e4, 0}, 5}};
       },
       "ok"},
      {"no bar and no support",
       [](Model& m) {
         // With no bars there is no structure to move, so the missing support is not an error. The
         // load on node 2 stays in the model and passes, since its node still exists.
         m.bars.clear();
         m.supports.clear();
       },
       "ok"},
  });
}

TEST(ModelValidate, Supports) {
  run({
      {"second support on a missing node",
       [](Model& m) { m.supports.push_back({42, {true}, RigidSupport{}, std::nullopt}); },
       "support references missing node 42"},
  });
}

TEST(ModelValidate, CableElements) {
  // Node 4 sits on node 1; node 5 is 6 below node 1 (the box grows to 10 x 6).
  const auto with = [](std::vector<CableElement> cables) {
    // The edit keeps its own copy of the cables, because it runs later, inside run(), after the
    // arguments of this helper are gone.
    return [cables](Model& m) {
      m.nodes.push_back({4, {0, 0, 0}});
      m.cable_elements = cables;
    };
  };
  const std::string pre = "cable element 1: ";
  // The values are checked in steps: l0 finite, w finite, then ea positive, then l0 positive. The
  // first rows plant several bad values at once to fix this. The geometry follows once the nodes
  // are known. For the long chord, 8 x (1 + 0.05) = 8.4 is the most the cable may reach, and the
  // chord is 10; for the weightless one, a chord equal to l0 already counts as slack, while l0 =
  // 9.9 leaves it taut.
  run({
      {"Grill", [](Model& m) {
         m.option = AnalysisOption::Grill;
         m.cable_elements = {cable(1, 1, 3, 10.2, 1e6, 1)};
       },
       "unsupported feature: cable elements require the SPATIALE option (a catenary needs dx, dy, "
       "dz and the global -Z weight; Grill auto-blocks some of them)"},
      {"l0 NaN", with({cable(1, 1, 3, kNaN, 0, -1)}), pre + "l0 must be finite (got NaN)"},
      {"w infinite before ea <= 0", with({cable(1, 1, 3, 10.2, 0, kInf)}),
       pre + "w must be finite (got inf)"},
      {"ea zero before l0 negative", with({cable(1, 1, 3, -1, 0, 1)}), pre + "ea must be > 0 (got 0)"},
      {"l0 negative", with({cable(1, 1, 3, -1, 1e6, 1)}), pre + "l0 must be > 0 (got -1)"},
      {"w negative", with({cable(1, 1, 3, 10.2, 1e6, -0.5)}), pre + "w must be >= 0 (got -0.5)"},
      {"missing n1 after the values", with({cable(1, 8, 9, 10.2, 1e6, 1)}),
       "cable element 1 references missing node 8"},
      {"missing n2", with({cable(1, 1, 9, 10.2, 1e6, 1)}),
       "cable element 1 references missing node 9"},
      {"coincident anchors", with({cable(1, 1, 4, 10.2, 1e6, 1)}),
       pre + "anchor nodes 1 and 4 coincide (chord 0 <= len_tol 1e-8)"},
      {"vertical chord",
       [](Model& m) {
         // Node 5 hangs 6 below node 1, so the chord has no horizontal projection at all. The l0
         // of 6.1 is otherwise reasonable for a chord of 6, which leaves verticality as the one
         // fault.
         m.nodes.push_back({5, {0, 0, -6}});
         m.cable_elements = {cable(1, 1, 5, 6.1, 1e6, 1)};
       },
       pre + "vertical chord (horizontal projection 0 vs scale 6.1): the (H,V) catenary "
             "parameterization degenerates; vertical hangers are not supported"},
      {"chord too long", with({cable(1, 1, 3, 8, 1e6, 1)}),
       pre + "chord 10 exceeds the stretched length 8.4 the linear-elastic catenary admits (l0 = "
             "8, max mean strain 0.05)"},
      {"weightless and slack", with({cable(1, 1, 3, 10, 1e6, 0)}),
       pre + "weightless (w = 0) and slack (chord 10 <= l0 10): zero tension, indeterminate "
             "geometry — a cable cannot push"},
      {"weightless and taut passes", with({cable(1, 1, 3, 9.9, 1e6, 0)}), "ok"},
      {"the second cable",
       with({cable(1, 1, 3, 10.2, 1e6, 1), cable(2, 1, 2, 5.1, -1, 1)}),
       "cable element 2: ea must be > 0 (got -1)"},
      {"a unilateral support is refused after all cables are checked",
       [](Model& m) {
         // The model combines a unilateral support with cables, which is refused, and its second
         // cable has a negative weight. The weight is reported, so the combination is judged only
         // after the whole list of cables has passed.
         m.supports.push_back({3, {false, false, true}, UnilateralSupport{{std::nullopt, std::nullopt, 1.0}}, {}});
         m.cable_elements = {cable(1, 1, 3, 10.2, 1e6, 1), cable(2, 1, 2, 5.1, 1e6, -2)};
       },
       "cable element 2: w must be >= 0 (got -2)"},
      {"a unilateral support with valid cables",
       [](Model& m) {
         m.supports.push_back({3, {false, false, true}, UnilateralSupport{{std::nullopt, std::nullopt, 1.0}}, {}});
         m.cable_elements = {cable(1, 1, 3, 10.2, 1e6, 1)};
       },
       "unsupported feature: cable elements combined with DECOL unilateral supports: no driver "
       "couples the uplift active-set with the cable Newton (rejected by design)"},
  });
}

TEST(ModelValidate, LoadCases) {
  // Adds the load after the base force, which is valid, so an error can only come from the added
  // one. Under the default option the base force needs no removal.
  const auto load = [](Load l) {
    return [l](Model& m) { m.load_cases[0].loads.push_back(l); };
  };
  // Replaces the loads instead of adding to them, since the base force along z would be refused
  // first under Plane and hide the load under test.
  const auto plane = [](Load l) {
    return [l](Model& m) {
      m.option = AnalysisOption::Plane;
      m.load_cases[0].loads = {l};
    };
  };
  const auto grill = [](Load l) {
    return [l](Model& m) {
      m.option = AnalysisOption::Grill;
      m.load_cases[0].loads = {l};
    };
  };
  // Takes alpha_temp from the only material, so that both bars lack it. The load under test then
  // shows whether the check looks at the material at all.
  const auto no_alpha = [](Load l) {
    return [l](Model& m) {
      m.materials[0].alpha_temp.reset();
      m.load_cases[0].loads.push_back(l);
    };
  };
  const std::string bad_bar = "load case 1 references missing bar 7";
  // A component counts as non-zero unless it compares equal to zero: -0.0 is accepted, NaN is not.
  // This holds for forces on locked DOFs and for thermal values that need alpha_temp. A NaN on a
  // locked DOF gets the text about the DOF, not the one about finiteness. The two rows marked "bar
  // first" carry bad abscissae as well and must still report the missing bar.
  run({
      {"nodal force on a missing node", load(NodalForce{9}), "load case 1 references missing node 9"},
      {"support displacement on a missing node", load(SupportDisp{6, {0.01}}),
       "load case 1 references missing node 6"},
      {"uniform", load(BarUniform{LoadFrame::Local, 7}), bad_bar},
      {"linear", load(BarLinear{LoadFrame::Global, 7}), bad_bar},
      {"parabolic", load(BarParabolic{LoadFrame::Projected, 7}), bad_bar},
      {"imposed strain", load(ImposedStrain{7}), bad_bar},
      {"parabolic imposed strain", load(ImposedStrainParabolic{7}), bad_bar},
      {"linear imposed strain: bar first", load(ImposedStrainLinear{7, 0.9, 0.1}), bad_bar},
      {"dislocation: bar first", load(Dislocation{7, 2.0}), bad_bar},
      {"shear dislocation", load(ShearDislocation{7, 0.5}), bad_bar},
      {"thermal", load(Thermal{7, 10}), bad_bar},
      {"concentrated", load(BarConcentrated{LoadFrame::Global, 7, 0.5}), bad_bar},
      {"Plane fz", plane(NodalForce{2, 0, 0, 1}),
       "unsupported feature: nodal force on node 2 (case 1) has a non-zero dz component (1), which "
       "is inactive under Plane"},
      {"Plane mx NaN", plane(NodalForce{2, 1, 1, 0, kNaN, 0, 1}),
       "unsupported feature: nodal force on node 2 (case 1) has a non-zero rx component (NaN), "
       "which is inactive under Plane"},
      {"Plane fx, fy, mz pass", plane(NodalForce{2, 1, 2, 0, 0, -0.0, 3}), "ok"},
      {"Grill fy", grill(NodalForce{3, 0, -2.5, 7, 1, 1, 0}),
       "unsupported feature: nodal force on node 3 (case 1) has a non-zero dy component (-2.5), "
       "which is inactive under Grill"},
      {"Grill mz", grill(NodalForce{3, 0, 0, 7, 1, 1, 4}),
       "unsupported feature: nodal force on node 3 (case 1) has a non-zero rz component (4), which "
       "is inactive under Grill"},
      {"Spatiale takes every component", load(NodalForce{3, 1, 2, 3, 4, 5, 6}), "ok"},
      {"linear imposed strain x1 > x2", load(ImposedStrainLinear{1, 0.6, 0.4}),
       "unsupported feature: imposed_strain_linear on bar 1 needs 0 ≤ x1 ≤ x2 ≤ 1 (got x1=0.6, "
       "x2=0.4)"},
      {"linear imposed strain NaN", load(ImposedStrainLinear{2, kNaN, 1}),
       "unsupported feature: imposed_strain_linear on bar 2 needs 0 ≤ x1 ≤ x2 ≤ 1 (got x1=NaN, "
       "x2=1)"},
      {"linear imposed strain on [1, 1] passes", load(ImposedStrainLinear{2, 1, 1}), "ok"},
      {"dislocation beyond 1", load(Dislocation{1, 1.5}),
       "unsupported feature: dislocation 'at'=1.5 on bar 1 must be in [0,1]"},
      {"shear dislocation below 0 uses the same text", load(ShearDislocation{2, -0.1}),
       "unsupported feature: dislocation 'at'=-0.1 on bar 2 must be in [0,1]"},
      {"concentrated at NaN", load(BarConcentrated{LoadFrame::Local, 1, kNaN}),
       "unsupported feature: bar_concentrated 'at'=NaN on bar 1 must be in [0,1]"},
      {"concentrated at the ends passes",
       [](Model& m) {
         // Both ends of the bar are allowed positions for a concentrated load: the range for 'at'
         // is closed, 0 and 1 included.
         m.load_cases[0].loads = {BarConcentrated{LoadFrame::Local, 1, 0.0},
                                  BarConcentrated{LoadFrame::Local, 1, 1.0}};
       },
       "ok"},
      {"thermal without alpha_temp", no_alpha(Thermal{2, 25}),
       "unsupported feature: thermal load on bar 2 but material 1 has no alpha_temp"},
      {"thermal gradient NaN counts as non-zero", no_alpha(Thermal{2, 0, kNaN, 0}),
       "unsupported feature: thermal load on bar 2 but material 1 has no alpha_temp"},
      {"zero thermal load needs no alpha_temp", no_alpha(Thermal{2, 0, 0, -0.0}), "ok"},
      {"self weight", load(SelfWeight{}), "ok"},
  });
}

// A load value that is not finite is refused by its case, what carries it and its component,
// after the load's other checks; a finite value however large passes.
TEST(ModelValidate, LoadValuesMustBeFinite) {
  // These rows keep the default option, which locks no DOF. Under Plane or Grill a NaN on a locked
  // DOF is refused by the check on inactive components, with another text.
  const auto load = [](Load l) {
    return [l](Model& m) { m.load_cases[0].loads.push_back(l); };
  };
  const auto refused = [](const std::string& what, const char* component, const char* value) {
    return "unsupported feature: " + what + " (case 1) has a non-finite " + component +
           " component (" + value + ")";
  };
  // A value this large is kept because the check asks only whether a component is finite; it sets
  // no limit on size.
  const double big = 1e300;
  using F = LoadFrame;
  // Component names follow the load's own fields: a station number is attached for span loads
  // (wz2, wxm) and the station leads for strains (e2.eps_x, emid.kappa_z). In the support
  // displacement row the absent second component is passed over and the NaN in the third is
  // reported as dz.
  run({
      {"nodal force fz NaN", load(NodalForce{3, 0, 0, kNaN}),
       refused("nodal force on node 3", "fz", "NaN")},
      {"nodal force mx -inf", load(NodalForce{2, 0, 0, 0, -kInf}),
       refused("nodal force on node 2", "mx", "-inf")},
      {"nodal force of 1e300 passes", load(NodalForce{3, big, -big, big, big, -big, big}), "ok"},
      {"uniform wy", load(BarUniform{F::Local, 1, 0, kInf, 0}),
       refused("bar_uniform on bar 1", "wy", "inf")},
      {"linear wz2", load(BarLinear{F::Global, 2, {1, 1, 1}, {0, 0, kNaN}}),
       refused("bar_linear on bar 2", "wz2", "NaN")},
      {"parabolic wxm", load(BarParabolic{F::Projected, 2, {}, {kInf, 0, 0}, {}}),
       refused("bar_parabolic on bar 2", "wxm", "inf")},
      {"concentrated fx", load(BarConcentrated{F::Global, 1, 0.5, kNaN}),
       refused("bar_concentrated on bar 1", "fx", "NaN")},
      {"imposed strain kappa_y", load(ImposedStrain{1, 0, 0, kInf}),
       refused("imposed_strain on bar 1", "kappa_y", "inf")},
      {"linear imposed strain e2.eps_x", load(ImposedStrainLinear{2, 0, 1, {}, {kNaN, 0, 0, 0}}),
       refused("imposed_strain_linear on bar 2", "e2.eps_x", "NaN")},
      {"parabolic imposed strain emid.kappa_z",
       load(ImposedStrainParabolic{1, {}, {0, 0, 0, -kInf}, {}}),
       refused("imposed_strain_parabolic on bar 1", "emid.kappa_z", "-inf")},
      {"dislocation jump.rx", load(Dislocation{1, 0.5, {0, kNaN, 0, 0}}),
       refused("dislocation on bar 1", "jump.rx", "NaN")},
      {"shear dislocation vz", load(ShearDislocation{2, 0.5, 0, kInf}),
       refused("shear_dislocation on bar 2", "vz", "inf")},
      {"support displacement dz", load(SupportDisp{1, {0.0, std::nullopt, kNaN}}),
       refused("support displacement on node 1", "dz", "NaN")},
      {"thermal gradient gz", load(Thermal{2, 10, 0, kInf}),
       refused("thermal load on bar 2", "gz", "inf")},
      {"self weight gz", load(SelfWeight{0, 0, kNaN}), refused("self_weight", "gz", "NaN")},
      {"a missing node is named first", load(NodalForce{9, kNaN}),
       "load case 1 references missing node 9"},
  });
}

// A bar load's component that acts on the DOFs the structure option locks is
// refused like a nodal force's: its force would go into the option's implicit
// restraints and the analysis would carry none of it. Under Plane (frame in
// the XY plane) that is a force along Z and a rotation about X or Y; under
// Grill a force along X or Y and a rotation about Z. The base bars run along
// X, so with beta = 0 their local y is horizontal and their local z vertical.
TEST(ModelValidate, LoadComponentsOnLockedDofs) {
  // The roll is set on bar 1 only. A row that uses beta must therefore load bar 1; loads on bar 2
  // are judged at roll 0. The case holds the tested load alone, so the base force along z cannot
  // be reported instead.
  const auto under = [](AnalysisOption option, Load l, double beta = 0.0) {
    return [=](Model& m) {
      m.option = option;
      m.bars[0].beta = beta;
      m.load_cases[0].loads = {l};
    };
  };
  const auto plane = [&](Load l, double beta = 0.0) { return under(AnalysisOption::Plane, l, beta); };
  const auto grill = [&](Load l, double beta = 0.0) { return under(AnalysisOption::Grill, l, beta); };
  // The ending "which acts on DOFs inactive under" differs from the "which is inactive under" of
  // nodal forces: a bar load's component may be in local axes, so the named component is not
  // itself a DOF but acts on one.
  const auto refused = [](const char* load, const char* component, const char* value,
                          const char* option) {
    return std::string("unsupported feature: ") + load + " (case 1) has a non-zero " + component +
           " component (" + value + "), which acts on DOFs inactive under " + option;
  };
  // The double nearest to a quarter turn. Its cosine is about 6e-17 and not 0, so the rows that
  // roll a load into the allowed plane leave a tiny part of it on the locked DOF; they expect
  // "ok", so that rounding must not count as a component.
  const double half_pi = std::acos(0.0);
  using F = LoadFrame;
  // Local components are judged by the global direction they take after the roll. Under Plane a
  // local wy passes at roll 0, but a quarter turn points it along Z and it is refused; local wz
  // goes the other way. The text names the component as the load gives it, wy and not the global
  // axis it ends up on.
  run({
      // Span loads: global and projected densities in global axes, local ones in the bar's.
      {"Plane, global wz", plane(BarUniform{F::Global, 1, 1, 2, -3}),
       refused("bar_uniform on bar 1", "wz", "-3", "Plane")},
      {"Plane, global wx and wy", plane(BarUniform{F::Global, 1, 1, 2, -0.0}), "ok"},
      {"Plane, local wz", plane(BarUniform{F::Local, 1, 0, 0, 5}),
       refused("bar_uniform on bar 1", "wz", "5", "Plane")},
      {"Plane, local wx and wy", plane(BarUniform{F::Local, 1, 1, 2, 0}), "ok"},
      {"Plane, local wy rolled up", plane(BarUniform{F::Local, 1, 0, 2, 0}, half_pi),
       refused("bar_uniform on bar 1", "wy", "2", "Plane")},
      {"Plane, local wz rolled flat", plane(BarUniform{F::Local, 1, 0, 0, 2}, half_pi), "ok"},
      {"Plane, linear wz2", plane(BarLinear{F::Global, 2, {1, 1, 0}, {1, 1, -4}}),
       refused("bar_linear on bar 2", "wz2", "-4", "Plane")},
      {"Plane, parabolic wzm NaN", plane(BarParabolic{F::Projected, 2, {}, {0, 0, kNaN}, {}}),
       refused("bar_parabolic on bar 2", "wzm", "NaN", "Plane")},
      {"Plane, concentrated fz", plane(BarConcentrated{F::Local, 1, 0.5, 1, 1, 1}),
       refused("bar_concentrated on bar 1", "fz", "1", "Plane")},
      {"Plane, concentrated in plane", plane(BarConcentrated{F::Global, 1, 0.5, 1, 1, 0}), "ok"},
      {"Grill, global wx", grill(BarUniform{F::Global, 1, 0.5, 0, -3}),
       refused("bar_uniform on bar 1", "wx", "0.5", "Grill")},
      {"Grill, global wz", grill(BarUniform{F::Global, 1, 0, 0, -3}), "ok"},
      {"Grill, local wy", grill(BarUniform{F::Local, 1, 0, 1, -3}),
       refused("bar_uniform on bar 1", "wy", "1", "Grill")},
      {"Grill, local wz", grill(BarUniform{F::Local, 1, 0, 0, -3}), "ok"},
      {"Grill, linear wy1", grill(BarLinear{F::Projected, 2, {0, 7, 1}, {0, 0, 1}}),
       refused("bar_linear on bar 2", "wy1", "7", "Grill")},
      {"Grill, parabolic wx0", grill(BarParabolic{F::Global, 2, {-1, 0, 0}, {}, {}}),
       refused("bar_parabolic on bar 2", "wx0", "-1", "Grill")},
      {"Grill, concentrated fy", grill(BarConcentrated{F::Global, 1, 0.5, 0, 2, 1}),
       refused("bar_concentrated on bar 1", "fy", "2", "Grill")},
      {"Grill, concentrated fz", grill(BarConcentrated{F::Global, 1, 0.5, 0, 0, 1}), "ok"},
      // Imposed deformations, in local axes: strains stretch along x and bend about x, y, z.
      {"Plane, kappa_x", plane(ImposedStrain{1, 1e-4, 1e-5, 0, 1e-3}),
       refused("imposed_strain on bar 1", "kappa_x", "1e-5", "Plane")},
      {"Plane, kappa_y", plane(ImposedStrain{1, 0, 0, 2e-3, 0}),
       refused("imposed_strain on bar 1", "kappa_y", "2e-3", "Plane")},
      {"Plane, eps_x and kappa_z", plane(ImposedStrain{1, 1e-4, 0, 0, 1e-3}), "ok"},
      {"Grill, eps_x", grill(ImposedStrain{1, 1e-4, 1e-5, 1e-3, 0}),
       refused("imposed_strain on bar 1", "eps_x", "1e-4", "Grill")},
      {"Grill, kappa_z", grill(ImposedStrain{1, 0, 0, 0, 1e-3}),
       refused("imposed_strain on bar 1", "kappa_z", "1e-3", "Grill")},
      {"Grill, kappa_x and kappa_y", grill(ImposedStrain{1, 0, 1e-5, 1e-3, 0}), "ok"},
      {"Grill, kappa_y rolled onto z", grill(ImposedStrain{1, 0, 0, 1e-3, 0}, half_pi),
       refused("imposed_strain on bar 1", "kappa_y", "1e-3", "Grill")},
      {"Plane, linear strain e2.kappa_x",
       plane(ImposedStrainLinear{2, 0, 1, {1e-4, 0, 0, 1e-3}, {0, 2e-5, 0, 0}}),
       refused("imposed_strain_linear on bar 2", "e2.kappa_x", "2e-5", "Plane")},
      {"Grill, linear strain e1.eps_x", grill(ImposedStrainLinear{2, 0, 1, {1e-4, 0, 0, 0}, {}}),
       refused("imposed_strain_linear on bar 2", "e1.eps_x", "1e-4", "Grill")},
      {"Plane, parabolic strain emid.kappa_y",
       plane(ImposedStrainParabolic{1, {}, {0, 0, 3e-4, 0}, {}}),
       refused("imposed_strain_parabolic on bar 1", "emid.kappa_y", "3e-4", "Plane")},
      {"Grill, parabolic strain e0.kappa_z", grill(ImposedStrainParabolic{1, {0, 0, 0, 1}, {}, {}}),
       refused("imposed_strain_parabolic on bar 1", "e0.kappa_z", "1", "Grill")},
      {"Plane, dislocation jump.ry", plane(Dislocation{1, 0.5, {0.01, 0, 0.02, 0.03}}),
       refused("dislocation on bar 1", "jump.ry", "0.02", "Plane")},
      {"Plane, dislocation gap and jump.rz", plane(Dislocation{1, 0.5, {0.01, 0, 0, 0.03}}), "ok"},
      {"Grill, dislocation jump.dx", grill(Dislocation{1, 0.5, {0.01, 0.02, 0.03, 0}}),
       refused("dislocation on bar 1", "jump.dx", "0.01", "Grill")},
      {"Plane, shear dislocation vz", plane(ShearDislocation{2, 0.5, 0.01, 0.02}),
       refused("shear_dislocation on bar 2", "vz", "0.02", "Plane")},
      {"Grill, shear dislocation vy", grill(ShearDislocation{2, 0.5, 0.01, 0.02}),
       refused("shear_dislocation on bar 2", "vy", "0.01", "Grill")},
      {"Grill, shear dislocation vz", grill(ShearDislocation{2, 0.5, 0, 0.02}), "ok"},
      // A uniform change stretches the bar, a gradient across y bends it about z, across z about y.
      {"Plane, thermal gz", plane(Thermal{1, 20, 5, 3}),
       refused("thermal load on bar 1", "gz", "3", "Plane")},
      {"Plane, thermal dt and gy", plane(Thermal{1, 20, 5, 0}), "ok"},
      {"Grill, thermal dt", grill(Thermal{1, 20, 0, 3}),
       refused("thermal load on bar 1", "dt", "20", "Grill")},
      {"Grill, thermal gy", grill(Thermal{1, 0, 5, 3}),
       refused("thermal load on bar 1", "gy", "5", "Grill")},
      {"Grill, thermal gz", grill(Thermal{1, 0, 0, 3}), "ok"},
      // Self weight, named by the first bar it weighs on: the in-plane gravity must be given.
      {"Plane, default self weight", plane(SelfWeight{}),
       refused("self_weight on bar 1", "gz", "-9.81", "Plane")},
      {"Plane, self weight along -y", plane(SelfWeight{0, -9.81, 0}), "ok"},
      {"Plane, self weight without any density",
       [&](Model& m) {
         // The default self weight pulls along -Z and is refused under Plane as soon as a bar
         // weighs something. With a density of 0 no bar does, so the same load has nothing to put
         // on a locked DOF and is accepted.
         plane(SelfWeight{})(m);
         m.materials[0].rho = 0.0;
       },
       "ok"},
      {"Grill, self weight with gx", grill(SelfWeight{0.5, 0, -9.81}),
       refused("self_weight on bar 1", "gx", "0.5", "Grill")},
      {"Grill, default self weight", grill(SelfWeight{}), "ok"},
      // The load's other checks come first.
      {"Plane, dislocation out of the bar", plane(Dislocation{1, 1.5, {0, 0, 0.02, 0}}),
       "unsupported feature: dislocation 'at'=1.5 on bar 1 must be in [0,1]"},
      {"Plane, thermal without alpha_temp",
       [&](Model& m) {
         // The gradient gz is also on a DOF that Plane locks. The missing alpha_temp is expected
         // in the text, so it is checked before the locked DOFs.
         plane(Thermal{1, 0, 0, 3})(m);
         m.materials[0].alpha_temp.reset();
       },
       "unsupported feature: thermal load on bar 1 but material 1 has no alpha_temp"},
      {"Spatiale takes every component",
       [](Model& m) {
         m.load_cases[0].loads = {BarUniform{F::Local, 1, 1, 2, 3}, ImposedStrain{1, 1, 2, 3, 4},
                                  Thermal{2, 1, 2, 3}, SelfWeight{1, 2, 3}};
       },
       "ok"},
  });
}

// A spring or a soil bed with a non-zero term (a NaN counts as one) on a DOF the structure option
// locks would be dropped with the DOF: refused naming the DOF, a zero term accepted. A support's
// springs are in its frame, turned about Z, which keeps the locked DOFs among themselves; a
// bed's moduli act along the bar's local x, y, z and about x. The base bars run along X.
TEST(ModelValidate, SpringsAndBedsOnLockedDofs) {
  // The load cases are cleared because the base force along z would be refused under Plane. The
  // edit runs last, on a model that already has its option, and adds to the base support instead
  // of replacing it.
  const auto under = [](AnalysisOption option, std::function<void(Model&)> edit) {
    return [=](Model& m) {
      m.option = option;
      m.load_cases.clear();
      edit(m);
    };
  };
  const auto diag = [](Opt6 k, std::optional<double> rot_alpha = std::nullopt) {
    return [=](Model& m) { m.supports.push_back({2, {}, ElasticDiagSupport{k}, rot_alpha}); };
  };
  // The packed lower triangle with one term set; (row, col) in 0..5, row >= col.
  const auto full = [](std::size_t row, std::size_t col, double value) {
    return [=](Model& m) {
      ElasticFullSupport f;
      // Position in a lower triangle packed by columns. K43 (row 4, col 3) is 18 - 3 + 1 = 16, K51
      // is 6 - 0 + 4 = 10. For column 0 the unsigned `col - 1` wraps round, but it is multiplied
      // by 0, so K20 is still 0 - 0 + 2 = 2. A row above the diagonal would give the position of
      // another term.
      f.k[col * 6 - col * (col - 1) / 2 + (row - col)] = value;
      m.supports.push_back({2, {}, f, std::nullopt});
    };
  };
  const auto bed = [](SoilProps soil, double beta = 0.0) {
    // The bed and the roll both go on bar 1, because the moduli act along the bar's local axes and
    // the roll decides which global DOF each one holds.
    return [=](Model& m) {
      m.bars[0].soil = soil;
      m.bars[0].beta = beta;
    };
  };
  using Edit = std::function<void(Model&)>;
  const auto plane = [&](Edit e) { return under(AnalysisOption::Plane, e); };
  const auto grill = [&](Edit e) { return under(AnalysisOption::Grill, e); };
  const auto refused = [](const std::string& what, const char* dof, const char* option) {
    // The option arrives as a C string, so it is turned into a std::string first; comparing two
    // pointers would test addresses and not the text.
    const bool is_plane = std::string(option) == "Plane";
    return "unsupported feature: " + what + ": " + dof + " is inactive under " + option +
           " (its DOFs are " + (is_plane ? "dx, dy, rz" : "dz, rx, ry") + ")";
  };
  const double half_pi = std::acos(0.0);
  // A coupling term touches two DOFs, and the text names the first locked one, column before row.
  // K43 under Plane has both rx and ry locked and names rx; K20 has dx active and names dz. When
  // both DOFs are active, as for K51 under Plane, the term is accepted.
  run({
      {"Plane, kz", plane(diag({1.0, 2.0, 5.0})),
       refused("elastic support at node 2 kz=5", "dz", "Plane")},
      {"Plane, krx -4", plane(diag({std::nullopt, 2.0, 0.0, -4.0})),
       refused("elastic support at node 2 krx=-4", "rx", "Plane")},
      {"Plane, kry in a turned frame", plane(diag({1.0, 1.0, 0.0, 0.0, 3.0, 1.0}, 0.4)),
       refused("elastic support at node 2 kry=3", "ry", "Plane")},
      {"Plane, zeros on dz, rx, ry", plane(diag({1.0, 2.0, 0.0, -0.0, 0.0, 3.0}, 0.4)), "ok"},
      {"Grill, ky", grill(diag({0.0, 4.0, 1.0})),
       refused("elastic support at node 2 ky=4", "dy", "Grill")},
      {"Grill, krz", grill(diag({0.0, 0.0, 1.0, 1.0, 1.0, 6.0})),
       refused("elastic support at node 2 krz=6", "rz", "Grill")},
      {"Grill, zeros on dx, dy, rz", grill(diag({0.0, 0.0, 1.0, 1.0, 1.0, 0.0})), "ok"},
      {"Plane, K22", plane(full(2, 2, 7.0)),
       refused("coupled elastic support at node 2 K22=7", "dz", "Plane")},
      {"Plane, K20 couples dz to dx", plane(full(2, 0, -1.0)),
       refused("coupled elastic support at node 2 K20=-1", "dz", "Plane")},
      {"Plane, K43 on rx and ry", plane(full(4, 3, 2.0)),
       refused("coupled elastic support at node 2 K43=2", "rx", "Plane")},
      {"Plane, K51 couples rz to dy", plane(full(5, 1, 2.0)), "ok"},
      {"Grill, K10", grill(full(1, 0, 3.0)),
       refused("coupled elastic support at node 2 K10=3", "dx", "Grill")},
      {"Grill, K52 couples rz to dz", grill(full(5, 2, 3.0)),
       refused("coupled elastic support at node 2 K52=3", "rz", "Grill")},
      {"Grill, K42 couples ry to dz", grill(full(4, 2, 3.0)), "ok"},
      {"Plane, bed kfz", plane(bed({1.0, 2.0, 3.0, 0.0})),
       refused("bar 1 soil kfz=3", "dz", "Plane")},
      {"Plane, bed kmx", plane(bed({1.0, 2.0, 0.0, 4.0})),
       refused("bar 1 soil kmx=4", "rx", "Plane")},
      {"Plane, bed kfx and kfy", plane(bed({1.0, 2.0, 0.0, -0.0})), "ok"},
      {"Plane, bed kfy rolled up", plane(bed({0.0, 2.0, 0.0, 0.0}, half_pi)),
       refused("bar 1 soil kfy=2", "dz", "Plane")},
      {"Plane, bed kfz rolled flat", plane(bed({0.0, 0.0, 2.0, 0.0}, half_pi)), "ok"},
      {"Plane, bed kmx along Y",
       plane([&](Model& m) {
         // With both bars turned along Y, the bed's local x is the global Y, so kmx resists a
         // rotation about Y and the text names ry where a bar along X gives rx. Both nodes are
         // moved so that each bar keeps its length of 5.
         m.nodes[1].pos = {0, 5, 0};
         m.nodes[2].pos = {0, 10, 0};
         bed({0.0, 0.0, 0.0, 4.0})(m);
       }),
       refused("bar 1 soil kmx=4", "ry", "Plane")},
      {"Plane, soil zone kfz",
       plane([](Model& m) {
         // The first zone has only a kfy, which acts along Y and is allowed. The error must come
         // from the second zone, numbered 1, and its negative modulus counts as non-zero like a
         // positive one.
         m.bars[1].soil_zones = {{{0, 1, 0, 0}, 2.0}, {{0, 0, -3.0, 0}, 5.0}};
       }),
       refused("bar 2 soil zone 1 kfz=-3", "dz", "Plane")},
      {"Grill, bed kfx", grill(bed({1.0, 0.0, 3.0, 4.0})),
       refused("bar 1 soil kfx=1", "dx", "Grill")},
      {"Grill, bed kfy", grill(bed({0.0, 2.0, 3.0, 4.0})),
       refused("bar 1 soil kfy=2", "dy", "Grill")},
      {"Grill, bed kfz and kmx", grill(bed({0.0, 0.0, 3.0, 4.0})), "ok"},
      {"Grill, bed kfz rolled flat", grill(bed({0.0, 0.0, 3.0, 0.0}, half_pi)),
       refused("bar 1 soil kfz=3", "dy", "Grill")},
      {"Spatiale takes every term",
       [&](Model& m) {
         // Every term that the rows above see refused under Plane or Grill is given at once, with
         // a coupled spring on top, to show that these refusals come from the option and not from
         // the terms.
         diag({1.0, 2.0, 3.0, 4.0, 5.0, 6.0})(m);
         full(4, 3, 2.0)(m);
         bed({1.0, 2.0, 3.0, 4.0})(m);
       },
       "ok"},
  });
}

// A release in a plane frame or a grillage is judged by the axis the bar's roll gives it: about
// the rotations the model keeps (within the rounding of the bar's frame) it passes whatever its
// name; wholly about a locked rotation it is refused naming that rotation and the end's release
// that is the hinge at this roll; partly about one (another roll) it is refused with the share.
// The base model's bars run along X on nodes 1-2-3 (bar 1: 1-2).
TEST(ModelValidate, ReleasesOnLockedRotations) {
  // The release is held as a pointer to a member of EndReleases, so a row can pick any of the four
  // flags and one helper can set it with `.*`.
  struct Released {
    bool EndReleases::*flag;
    double beta;
  };
  // Only bar 1 gets the release and the roll. The load cases are cleared, so the base force along
  // z cannot be reported under Plane.
  const auto under = [](AnalysisOption option, Released r) {
    return [=](Model& m) {
      m.option = option;
      m.load_cases.clear();
      m.bars[0].releases.*(r.flag) = true;
      m.bars[0].beta = r.beta;
    };
  };
  const auto plane = [&](Released r) { return under(AnalysisOption::Plane, r); };
  const auto grill = [&](Released r) { return under(AnalysisOption::Grill, r); };
  const double half_pi = std::acos(0.0);  // the double nearest pi/2: cos gives 6e-17
  const std::string plane_dofs = " is inactive under Plane (its DOFs are dx, dy, rz)";
  const std::string grill_dofs = " is inactive under Grill (its DOFs are dz, rx, ry)";
  // Text for a release that turns wholly about a locked rotation. The hint names the release of
  // the same end that would work at this roll: at a quarter turn local y and z change places, so a
  // refused rz_or points to ry_or.
  const auto locked = [](const std::string& release, const std::string& roll, const char* axis,
                         const std::string& dof, const std::string& hint) {
    return "unsupported feature: bar 1 release " + release + " at roll " + roll +
           " turns about local " + axis + ": " + dof + "; at this roll that end's release about " +
           hint;
  };
  // Text for an axis that lies between a kept and a locked rotation. No other release of that end
  // would be right at such a roll, so the advice is to change the roll, and the share tells how
  // far off the axis is.
  const auto partly = [](const std::string& release, const std::string& roll, const char* axis,
                         const std::string& dof, const std::string& share,
                         const std::string& inactive, const char* kept, const char* pronoun) {
    return "unsupported feature: bar 1 release " + release + " at roll " + roll +
           " turns about local " + axis + ", partly about " + dof + " (" + share +
           " of the axis): " + dof + inactive + "; a release must turn wholly about " + kept +
           ": give the bar a roll that sets local y or z about " + pronoun;
  };
  using R = EndReleases;
  // At roll 0.3 on a bar along X, local y lies cos 0.3 = 0.955 along Y and sin 0.3 = 0.296 along
  // Z, and local z the reverse; these are the shares in the texts. Doubles near the roll of a
  // thousand turns (about 6285) lie some 9e-13 apart, so that roll carries a far larger error than
  // pi/2 does and must still pass, while an offset of 1e-12 at pi/2 itself is refused.
  run({
      {"Plane, rz at roll 0", plane({&R::rz_or, 0.0}), "ok"},
      {"Plane, ry at the double nearest pi/2", plane({&R::ry_ex, half_pi}), "ok"},
      {"Plane, ry at -pi/2", plane({&R::ry_or, -half_pi}), "ok"},
      {"Plane, rz at pi", plane({&R::rz_ex, 2 * half_pi}), "ok"},
      {"Plane, ry at pi/2 plus a thousand turns, as doubles give it",
       plane({&R::ry_ex, half_pi + 2000 * 2 * half_pi}), "ok"},
      {"Plane, ry at roll 0", plane({&R::ry_ex, 0.0}),
       locked("ry_ex", "0", "y", "ry" + plane_dofs, "rz is rz_ex")},
      {"Plane, rz at pi/2", plane({&R::rz_or, half_pi}),
       locked("rz_or", "1.5707963267948966", "z", "ry" + plane_dofs, "rz is ry_or")},
      {"Plane, ry at 0.3", plane({&R::ry_or, 0.3}),
       partly("ry_or", "0.3", "y", "ry", "0.955", plane_dofs, "rz", "it")},
      {"Plane, rz at 0.3", plane({&R::rz_ex, 0.3}),
       partly("rz_ex", "0.3", "z", "ry", "0.296", plane_dofs, "rz", "it")},
      {"Plane, ry 1e-12 off pi/2: beyond the rounding", plane({&R::ry_ex, half_pi + 1e-12}),
       partly("ry_ex", "1.5707963267958966", "y", "ry", "1e-12", plane_dofs, "rz", "it")},
      {"Plane, ry on a bar along Y turns about rx",
       [&](Model& m) {
         // On a bar along Y the local y at roll 0 lies along the global X, so the locked rotation
         // is rx and not ry. The text must take the rotation from the bar's direction and not from
         // the name of the release.
         plane({&R::ry_or, 0.0})(m);
         m.nodes[1].pos = {0, 5, 0};
         m.nodes[2].pos = {0, 10, 0};
       },
       locked("ry_or", "0", "y", "rx" + plane_dofs, "rz is rz_or")},
      {"Plane, a NaN roll is refused, not dropped", plane({&R::rz_ex, std::nan("")}),
       partly("rz_ex", "NaN", "z", "rx", "NaN", plane_dofs, "rz", "it")},
      {"Grill, ry at roll 0", grill({&R::ry_or, 0.0}), "ok"},
      {"Grill, rz at pi/2", grill({&R::rz_ex, half_pi}), "ok"},
      {"Grill, rz at roll 0", grill({&R::rz_ex, 0.0}),
       locked("rz_ex", "0", "z", "rz" + grill_dofs, "rx and ry is ry_ex")},
      {"Grill, ry at pi/2", grill({&R::ry_or, half_pi}),
       locked("ry_or", "1.5707963267948966", "y", "rz" + grill_dofs, "rx and ry is rz_or")},
      {"Grill, ry at 0.3", grill({&R::ry_ex, 0.3}),
       partly("ry_ex", "0.3", "y", "rz", "0.296", grill_dofs, "rx and ry", "them")},
      {"Spatiale takes every release at any roll",
       [](Model& m) {
         m.bars[0].releases = {true, true, true, true};
         m.bars[0].beta = 0.3;
       },
       "ok"},
  });
}

// A spring or bed stiffness that is no stiffness at all is refused naming the support's node or
// the bar (and zone), the term and the value: NaN anywhere; -inf on a spring's own DOF; an
// infinite coupling; an infinite bed modulus. A +inf spring (a rigid restraint) and a finite
// negative value are stiffnesses the analyses judge. Checked after the support's node, before
// the DOFs the option locks; a bed's after its zones' abscissae, before what it combines with.
TEST(ModelValidate, SpringAndBedValues) {
  // The spring goes on node 2 beside the rigid support of node 1, so the model stays restrained
  // even where the spring's own terms are zero or negative.
  const auto diag = [](Opt6 k) {
    return [=](Model& m) { m.supports.push_back({2, {}, ElasticDiagSupport{k}, std::nullopt}); };
  };
  // Takes the packed position directly, unlike a row and column, because the texts quote it, as in
  // "K11 (k[6])". The 1e6 in k[0] makes the matrix an ordinary spring apart from the one term
  // under test.
  const auto full = [](std::size_t packed, double value) {
    return [=](Model& m) {
      ElasticFullSupport f;
      f.k[0] = 1e6;
      f.k[packed] = value;
      m.supports.push_back({3, {}, f, 0.2});
    };
  };
  const auto bed = [](SoilProps soil) { return [=](Model& m) { m.bars[1].soil = soil; }; };
  const std::string spring = "unsupported feature: elastic support at node 2: spring ";
  const std::string coupled =
      "unsupported feature: coupled elastic support at node 3: spring term ";
  const std::string not_a_number = " is not a stiffness (not a number)";
  const std::string infinite_bed =
      " is not a stiffness (an infinitely stiff bed has no meaning: hold the bar's nodes with "
      "supports)";
  // Infinity is judged by sign and place: +inf on the diagonal of a spring stands for a rigid
  // restraint and passes, -inf there does not, an infinite coupling is refused, and a bed accepts
  // neither sign. Terms are read in DOF order, so -inf on kry is reported before the NaN on krz,
  // whatever kind of fault comes later.
  run({
      {"a NaN spring", diag({1.0, kNaN, 3.0}), spring + "ky = NaN" + not_a_number},
      {"the first of two", diag({std::nullopt, 1.0, 0.0, 0.0, -kInf, kNaN}),
       spring + "kry = -inf is not a stiffness (a spring infinitely negative has no meaning)"},
      {"+inf: a rigid restraint", diag({kInf, 1.0}), "ok"},
      {"negative springs", diag({-1e9, -0.0, -1.0}), "ok"},
      {"a NaN diagonal term", full(6, kNaN), coupled + "K11 (k[6]) = NaN" + not_a_number},
      {"an infinite coupling", full(1, -kInf),
       coupled + "K10 (k[1]) = -inf is not a stiffness (an infinite coupling between two DOFs has "
                 "no meaning: a spring matrix with it is not positive)"},
      {"a -inf diagonal term", full(20, -kInf),
       coupled + "K55 (k[20]) = -inf is not a stiffness (a spring infinitely negative has no "
                 "meaning)"},
      {"+inf on the diagonal", full(11, kInf), "ok"},
      {"a NaN bed", bed({0.0, kNaN, 1.0, 0.0}),
       "unsupported feature: bar 2 soil: bed modulus kfy = NaN" + not_a_number},
      {"an infinite bed", bed({0.0, 0.0, kInf, 0.0}),
       "unsupported feature: bar 2 soil: bed modulus kfz = inf" + infinite_bed},
      {"a negative bed", bed({-5.0, 0.0, 0.0, -1e12}), "ok"},
      {"a zone's -inf modulus",
       [](Model& m) { m.bars[0].soil_zones = {{{1, 1, 1, 1}, 2.0}, {{0, 0, 0, -kInf}, 5.0}}; },
       "unsupported feature: bar 1 soil zone 1: bed modulus kmx = -inf" + infinite_bed},
      {"the uniform bed before the zones",
       [](Model& m) {
         // Both the uniform bed and the zone hold a bad modulus. The expected text speaks of
         // "soil" without a zone, so the uniform bed is read before the zones.
         m.bars[0].soil = SoilProps{kNaN, 0, 0, 0};
         m.bars[0].soil_zones = {{{kInf, 0, 0, 0}, 5.0}};
       },
       "unsupported feature: bar 1 soil: bed modulus kfx = NaN" + not_a_number},
      // The order of the checks.
      {"a NaN spring on a missing node",
       [](Model& m) { m.supports.push_back({9, {}, ElasticDiagSupport{{kNaN}}, std::nullopt}); },
       "support references missing node 9"},
      {"a NaN spring on a DOF the option locks",
       [&](Model& m) {
         // The NaN sits on dz, which Plane locks and where a NaN also counts as a non-zero term.
         // The text about the value is expected, so values are judged before the DOFs that the
         // option locks.
         m.option = AnalysisOption::Plane;
         m.load_cases.clear();
         diag({1.0, 1.0, kNaN})(m);
       },
       spring + "kz = NaN" + not_a_number},
      {"zones out of order before their NaN modulus",
       [](Model& m) { m.bars[0].soil_zones = {{{kNaN, 0, 0, 0}, 3.0}, {{}, 2.0}}; },
       "unsupported feature: bar 1 soil_zones must be strictly ascending within (0, L]; zone 1 "
       "ends at 2 (after 3)"},
      {"a NaN bed before its shear-area section",
       [](Model& m) {
         // Soil with a shear area is refused on its own, but the NaN modulus is expected in the
         // text, so a bed's values are judged before what the bed is combined with.
         constant(m).props.sy = 0.8;
         m.bars[0].soil = SoilProps{0, 0, kNaN, 0};
       },
       "unsupported feature: bar 1 soil: bed modulus kfz = NaN" + not_a_number},
  });
}

TEST(ModelValidate, LoadCaseOnItsOwn) {
  // Called without a full validation, the thermal check meets a bar whose
  // material is missing and reports it against the load's bar.
  Model m = base();
  // A full validation would stop at this bar. build_index() only gathers ids and looks for
  // duplicates, so it succeeds and hands the load-case check a model that still has a dangling
  // material id.
  m.bars[1].material = 9;
  const auto index = m.build_index();
  ASSERT_TRUE(index.has_value());
  // This case is not in the model; the check takes it as an argument together with the index, so a
  // case can be judged without being added first.
  const LoadCase lc{{Thermal{2, 10}}, std::nullopt, 3};
  const auto r = m.validate_load_case(*index, lc);
  ASSERT_FALSE(r.has_value());
  // The error names the bar and the missing material, as the bar check would, and not the load
  // case with id 3. Comparing the error value as well as its text fixes which kind of error is
  // returned.
  EXPECT_EQ(r.error(), (ModelError{ModelError::MissingMaterial{2, 9}}));
  EXPECT_EQ(to_string(r.error()), "bar 2 references missing material 9");
  // A thermal load of zero does not need alpha_temp, so the material is not looked up and the same
  // dangling id goes unnoticed.
  EXPECT_TRUE(m.validate_load_case(*index, {{Thermal{2, 0}}, std::nullopt, 3}).has_value());
}

TEST(ModelValidate, LengthTolerance) {
  // The smallest normal double. It is the least the tolerance can be, which keeps it above zero
  // for an empty model or one whose nodes coincide, so that a bar of length 0 is still within it.
  const double floor = 2.2250738585072014e-308;
  Model m;
  EXPECT_EQ(len_tol(m), floor);  // no node
  m.nodes = {{1, {1, 1, 1}}};
  EXPECT_EQ(len_tol(m), floor);  // a zero box
  // The extent of each axis comes from the coordinates that are numbers: x from 0 to 3, y from 0
  // to 4, z from -12 to 0. The diagonal is sqrt(9 + 16 + 144) = 13, and 1e-9 of it is 13e-9. A NaN
  // in one coordinate does not discard the node's other two.
  m.nodes = {{1, {0, 0, 0}}, {2, {3, kNaN, -12}}, {3, {kNaN, 4, kNaN}}};
  EXPECT_DOUBLE_EQ(len_tol(m), 13e-9);  // NaN coordinates ignored per axis
  // 1e-9 of this box would be 1e-309, which is no longer a normal double, so the floor takes over
  // here as it does for an empty box.
  m.nodes = {{1, {0, 0, 0}}, {2, {1e-300, 0, 0}}};
  EXPECT_EQ(len_tol(m), floor);  // below the smallest normal double
}
