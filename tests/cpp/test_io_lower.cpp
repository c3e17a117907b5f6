// Lowering model-file records into the structural model: keyword folding,
// refusals in step order and file order, every load kind with its frame, and
// the refusals that keep a file from silently losing what it says.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "io/io_error.hpp"
#include "io/lower_loads.hpp"
#include "io/lower_model.hpp"
#include "io/model_dto.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

using welv_common::Num;
using welv_io::IoError;
using welv_io::load_model_text;
using welv_model::AnalysisOption;
using welv_model::LoadFrame;

namespace {

// Gathers the call operators of several lambdas into one overload set, so that std::visit can
// choose by the type a variant holds. The using line is needed because operators inherited from
// several bases would otherwise be ambiguous. From C++20 on the lambda types are deduced from the
// braces without a deduction guide. There is no catch-all here, so an alternative that none of the
// given lambdas accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The whole error text of a text that must fail to load ("" when it loads).
std::string load_error(const std::string& text) {
  // The loaded model is thrown away, so a row that expects "" proves that its text is accepted and
  // says nothing about the values it became. Tests that care about the values go through load_ok.
  auto r = load_model_text(text);
  return r ? std::string() : welv_io::to_string(r.error());
}

// Loads a text that is expected to be valid. It uses EXPECT and not ASSERT because ASSERT returns
// without a value and so can't stand in a function that returns one.
welv_model::Model load_ok(const std::string& text) {
  auto r = load_model_text(text);
  // The streamed message is evaluated only when the check fails, so r.error() is not touched when
  // a model is there. The text is printed too, since many callers build it from pieces and it
  // can't be read at the call.
  EXPECT_TRUE(r.has_value()) << welv_io::to_string(r.error()) << "\n--- text:\n" << text;
  // After a failure the caller gets a default model, and the size ASSERTs in the tests then stop
  // them before they index into an empty list.
  return r ? std::move(*r) : welv_model::Model{};
}

// A spatial model with one load case holding the given loads (flow mappings).
std::string with_loads(const std::vector<std::string>& loads) {
  // The option is spatiale so that loads with components in all directions can share one header.
  // The leading blanks are part of the YAML: the "- " of a load must sit deeper than its "loads:"
  // key, which is why the loop adds six blanks.
  std::string t = "option: spatiale\nload_cases:\n  - id: 1\n    loads:\n";
  for (const auto& l : loads) t += "      - " + l + "\n";
  return t;
}

// A model of the given option with the given supports (flow mappings).
std::string with_supports(const std::string& option, const std::vector<std::string>& supports) {
  // The option is a parameter because the set of DOFs that may be fixed depends on it: the same
  // "rx" word that a spatiale model takes is refused under plane.
  std::string t = "option: " + option + "\nsupports:\n";
  for (const auto& s : supports) t += "  - " + s + "\n";
  return t;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a frame is added. The "?" is reached only by a value outside the three names, and it makes
// the compared text differ instead of leaving the function without a return.
std::string frame_name(LoadFrame f) {
  switch (f) {
    case LoadFrame::Global:
      return "Global";
    case LoadFrame::Local:
      return "Local";
    case LoadFrame::Projected:
      return "Projected";
  }
  return "?";
}

// Numbers are printed through Num, so the expected strings must use its spelling: 0.001 comes out
// as 1e-3, 0.01 stays 0.01, -10.0 is -10 and a NaN is NaN. The length comes from the array, which
// lets three force components, four strains and six nodal values share this helper.
template <std::size_t N>
std::string list(const std::array<double, N>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}{}", i ? ", " : "", Num{v[i]});
  return out + "]";
}

// Prints an unset entry as "-" so that it stays apart from a written zero. A support displacement
// with dx: 0 and ry: 0.002 gives [0, -, -, -, 2e-3, -], where the first entry imposes zero and the
// dashes impose nothing.
std::string opt_list(const welv_model::Opt6& v) {
  std::string out = "[";
  // The second conditional mixes a std::string with a literal and so yields a std::string. That is
  // what makes the + valid, as its left side is a plain character pointer.
  for (std::size_t i = 0; i < 6; ++i) out += (i ? ", " : "") + (v[i] ? fmt::format("{}", Num{*v[i]}) : "-");
  return out + "]";
}

// One line per load: kind, frame, ids and values, in the record's field order.
std::string describe(const welv_model::Load& load) {
  using namespace welv_model;
  // The record type picks the lambda, and the kind name at the front of the text keeps two records
  // with equal numbers apart. ImposedStrainParabolic prints just its bar: it needs a branch for
  // the visit to compile, while the file word for it is refused as an unsupported load type.
  return std::visit(
      Overload{
          [](const NodalForce& l) {
            // The separate fields are packed into an array in the order forces, then moments, so a
            // value lowered into the wrong component shows up at the wrong position in the text.
            return fmt::format("NodalForce {} {}", l.node, list(std::array{l.fx, l.fy, l.fz, l.mx, l.my, l.mz}));
          },
          [](const BarUniform& l) {
            return fmt::format("BarUniform {} {} {}", frame_name(l.frame), l.bar, list(std::array{l.wx, l.wy, l.wz}));
          },
          [](const BarLinear& l) {
            return fmt::format("BarLinear {} {} {} {}", frame_name(l.frame), l.bar, list(l.w1), list(l.w2));
          },
          [](const BarParabolic& l) {
            // The record names its points differently from the file: the file's w1, wmid and w2
            // become w0, wm and w1. With w1: [1, 0, 0], wmid: [2, 0, 0] and w2: [3, 0, 0] this
            // prints the 1, the 2 and the 3 in that order, so the record's w1 is the end value
            // here and not the start value.
            return fmt::format("BarParabolic {} {} {} {} {}", frame_name(l.frame), l.bar, list(l.w0), list(l.wm),
                               list(l.w1));
          },
          [](const ImposedStrain& l) {
            // The axial strain comes first, then the curvatures about x, y and z. The four-entry
            // lists of the linear strain and of the dislocation are printed as they are stored.
            return fmt::format("ImposedStrain {} {}", l.bar, list(std::array{l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z}));
          },
          [](const ImposedStrainLinear& l) {
            // The two positions come before the two strain lists. A load that writes none of them
            // prints 0 and 1 for the positions, the defaults that span the whole range.
            return fmt::format("ImposedStrainLinear {} {} {} {} {}", l.bar, Num{l.x1}, Num{l.x2}, list(l.e1),
                               list(l.e2));
          },
          [](const ImposedStrainParabolic& l) { return fmt::format("ImposedStrainParabolic {}", l.bar); },
          [](const Dislocation& l) { return fmt::format("Dislocation {} {} {}", l.bar, Num{l.at}, list(l.jump)); },
          [](const ShearDislocation& l) {
            return fmt::format("ShearDislocation {} {} {} {}", l.bar, Num{l.at}, Num{l.vy}, Num{l.vz});
          },
          [](const SupportDisp& l) { return fmt::format("SupportDisp {} {}", l.node, opt_list(l.values)); },
          [](const Thermal& l) { return fmt::format("Thermal {} {} {} {}", l.bar, Num{l.dt}, Num{l.gy}, Num{l.gz}); },
          [](const SelfWeight& l) { return fmt::format("SelfWeight {}", list(std::array{l.gx, l.gy, l.gz})); },
          [](const BarConcentrated& l) {
            // The position along the bar is printed before the force. Moments have no place in
            // this record, which is why the tests below expect an mx key on such a load to be
            // refused.
            return fmt::format("BarConcentrated {} {} {} {}", frame_name(l.frame), l.bar, Num{l.at},
                               list(std::array{l.fx, l.fy, l.fz}));
          },
      },
      load);
}

// One text and its complete expected error. The text is a std::string because many rows build it
// with the helpers above or by joining pieces, while the label is a plain literal.
struct ErrorRow {
  const char* what;
  std::string text;
  std::string message;  // "" when the text must load
};

// Compares whole messages, so a change of wording, quoting or number format fails as well as a
// change of the fault reported. EXPECT lets the later rows run after a failure, and the label
// tells the rows apart.
void check(const std::vector<ErrorRow>& rows) {
  for (const auto& row : rows) EXPECT_EQ(load_error(row.text), row.message) << row.what;
}

// One load as written and the text describe must give for it once lowered.
struct LoadRow {
  const char* load;  // one flow mapping
  const char* lowered;
};

// Loads a separate model for each row, so one refused load can't hide the result of the next.
void check_loads(const std::vector<LoadRow>& rows) {
  for (const auto& row : rows) {
    const auto model = load_ok(with_loads({row.load}));
    // This must be an ASSERT, because load_ok returns an empty model after a failure and the index
    // below would then be out of range. It leaves this helper and skips its remaining rows, while
    // the calling test carries on.
    ASSERT_EQ(model.load_cases.size(), 1u) << row.load;
    ASSERT_EQ(model.load_cases[0].loads.size(), 1u) << row.load;
    EXPECT_EQ(describe(model.load_cases[0].loads[0]), row.lowered) << row.load;
  }
}

const std::string kSec = "sections:\n  - {id: 1, kind: constant, props: {sx: 1, ix: 1, iy: 1, iz: 1}}\n";

}  // namespace

// Every refusal of the model-level steps, and which one wins when a file holds
// several faults: step order first, then file order within a step.
TEST(ModelLowering, RefusalsInStepAndFileOrder) {
  // The two bars carry different unknown words, so the message shows which one was reached first.
  // The second also has a valid word ahead of its bad one. The row with two bad bars puts bar 2
  // before bar 1, so 'rx_or' wins by place in the file and not by id.
  const std::string bad_bar1 = "  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_mid]}\n";
  const std::string bad_bar2 = "  - {id: 2, n1: 1, n2: 2, section: 1, material: 1, releases: [rz_or, RX_OR]}\n";
  // Rows with two faults fix the order of the steps: option, combinations and envelopes, sections,
  // bars, supports, load cases. Combinations are named even when envelopes stand earlier in the
  // text. An empty mapping counts as given: var_para with props_or: {} and props_ex: {} fails on
  // props_mi and not on props_or. Words appear in messages folded to lower case but with their
  // blanks, so 'Plane ' is reported as 'plane '.
  check({
      {"unknown option, quoted with a blank", "option: 'Plane '\n", "model error: unknown option 'plane '"},
      {"empty option", "option: ''\n", "model error: unknown option ''"},
      {"option read as a number text", "option: 3\n", "model error: unknown option '3'"},
      {"option before combinations", "option: x\ncombinations: [1]\n", "model error: unknown option 'x'"},
      {"combinations holding a number", "option: plane\ncombinations: [1]\n",
       "model error: `combinations` is present in the YAML deck but the YAML front-end does not "
       "lower declarative COMB/ENV (use the Python API); remove the block or leave it empty"},
      {"combinations false", "option: plane\ncombinations: false\n",
       "model error: `combinations` is present in the YAML deck but the YAML front-end does not "
       "lower declarative COMB/ENV (use the Python API); remove the block or leave it empty"},
      {"combinations empty text", "option: plane\ncombinations: ''\n",
       "model error: `combinations` is present in the YAML deck but the YAML front-end does not "
       "lower declarative COMB/ENV (use the Python API); remove the block or leave it empty"},
      {"both blocks: combinations named", "option: plane\nenvelopes: {a: 1}\ncombinations: [{name: ULS}]\n",
       "model error: `combinations` is present in the YAML deck but the YAML front-end does not "
       "lower declarative COMB/ENV (use the Python API); remove the block or leave it empty"},
      {"envelopes alone", "option: plane\nenvelopes: [[]]\n",
       "model error: `envelopes` is present in the YAML deck but the YAML front-end does not lower "
       "declarative COMB/ENV (use the Python API); remove the block or leave it empty"},
      {"blocks before sections", "option: plane\nenvelopes: 0\nsections:\n  - {id: 4, kind: box}\n",
       "model error: `envelopes` is present in the YAML deck but the YAML front-end does not lower "
       "declarative COMB/ENV (use the Python API); remove the block or leave it empty"},
      {"unknown section kind, lower-cased", "option: plane\nsections:\n  - {id: 4, kind: BOX}\n",
       "model error: section 4 unknown kind 'box'"},
      {"empty section kind", "option: plane\nsections:\n  - {id: 4, kind: ''}\n",
       "model error: section 4 unknown kind ''"},
      {"constant without props", "option: plane\nsections:\n  - {id: 7, kind: constant, props_or: {}}\n",
       "model error: section 7 constant requires props"},
      {"var_lin without props_or", "option: plane\nsections:\n  - {id: 8, kind: var_lin, props_ex: {}}\n",
       "model error: section 8 var_lin requires props_or"},
      {"var_lin without props_ex", "option: plane\nsections:\n  - {id: 8, kind: Var_Lin, props_or: {}}\n",
       "model error: section 8 var_lin requires props_ex"},
      {"var_para without props_or", "option: plane\nsections:\n  - {id: 9, kind: var_para, props: {}}\n",
       "model error: section 9 var_para requires props_or"},
      {"var_para without props_mi", "option: plane\nsections:\n  - {id: 9, kind: var_para, props_or: {}, props_ex: {}}\n",
       "model error: section 9 var_para requires props_mi"},
      {"var_para without props_ex", "option: plane\nsections:\n  - {id: 9, kind: var_para, props_or: {}, props_mi: {}}\n",
       "model error: section 9 var_para requires props_ex"},
      {"first bad section of two", "option: plane\nsections:\n  - {id: 1, kind: a}\n  - {id: 2, kind: b}\n",
       "model error: section 1 unknown kind 'a'"},
      {"bad section before bad bar", "option: plane\nsections:\n  - {id: 3, kind: a}\nbars:\n" + bad_bar1,
       "model error: section 3 unknown kind 'a'"},
      {"unknown release", "option: spatiale\nbars:\n" + bad_bar1, "model error: unknown release 'ry_mid'"},
      {"first bad bar of two", "option: spatiale\nbars:\n" + bad_bar2 + bad_bar1,
       "model error: unknown release 'rx_or'"},
      {"every release word read, whatever the option: an unknown one refused",
       "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_ex, bogus]}\n",
       "model error: unknown release 'bogus'"},
      {"bad bar before bad support", "option: spatiale\nbars:\n" + bad_bar1 + "supports:\n  - {node: 1, fixed: [tx]}\n",
       "model error: unknown release 'ry_mid'"},
      {"unknown DOF", with_supports("plane", {"{node: 1, fixed: [DX, tx]}"}), "model error: unknown DOF 'tx'"},
      {"inactive DOF fixed", with_supports("plane", {"{node: 1, fixed: [DX, dz]}"}),
       "model error: DOF 'dz' is inactive under Plane (only the option's active DOFs may be fixed)"},
      {"inactive DOF under Grill", with_supports("grill", {"{node: 1, fixed: [dz, RZ]}"}),
       "model error: DOF 'rz' is inactive under Grill (only the option's active DOFs may be fixed)"},
      {"elastic_full too short", with_supports("spatiale", {"{node: 5, elastic_full: [1, 2, 3]}"}),
       "model error: support node 5 elastic_full needs 21 entries (column-packed lower triangle), got 3"},
      {"elastic_diag too short", with_supports("spatiale", {"{node: 6, elastic_diag: [1, 2, 3, 4, 5]}"}),
       "model error: support node 6 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 5"},
      {"fixed words before the spring list", with_supports("plane", {"{node: 6, fixed: [rx], elastic_diag: []}"}),
       "model error: DOF 'rx' is inactive under Plane (only the option's active DOFs may be fixed)"},
      {"first bad support of two",
       with_supports("spatiale", {"{node: 1, elastic_diag: [1]}", "{node: 2, elastic_diag: [1, 2]}"}),
       "model error: support node 1 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 1"},
      {"bad support before bad load",
       "option: spatiale\nsupports:\n  - {node: 1, fixed: [qq]}\nload_cases:\n  - {id: 1, loads: [{type: x}]}\n",
       "model error: unknown DOF 'qq'"},
      {"first bad load case of two",
       "option: spatiale\nload_cases:\n  - {id: 1, loads: [{type: thermal}]}\n  - {id: 2, loads: [{type: x}]}\n",
       "model error: thermal requires 'bar'"},
      {"reading failure stays a reading failure", "option: plane\nnodes: ~\n",
       "YAML parse error: nodes: invalid type: unit value, expected a sequence at line 2 column 8"},
  });
}

// Keywords are folded to lower case, nothing is trimmed, empty blocks pass,
// and everything else is carried over as written.
TEST(ModelLowering, KeywordsAndRecordsAsWritten) {
  // Empty here means absent, null, an empty list or an empty mapping. It does not mean false-like:
  // the test above expects false, 0 and '' in these blocks to be refused.
  for (const char* block : {"", "combinations:\n", "combinations: ~\n", "combinations: []\n", "combinations: {}\n",
                            "envelopes: []\ncombinations: {}\n"}) {
    // The first literal is wrapped in std::string because two character pointers can't be added.
    EXPECT_EQ(load_error(std::string("option: PLANE\n") + block), "") << block;
  }
  // One upper-case, one capitalised and one lower-case word, which together cover the three
  // options and the folding.
  const auto opts = std::vector<std::pair<const char*, AnalysisOption>>{
      {"PLANE", AnalysisOption::Plane}, {"Grill", AnalysisOption::Grill}, {"spatiale", AnalysisOption::Spatiale}};
  for (const auto& [word, option] : opts) {
    EXPECT_EQ(load_ok(std::string("option: ") + word + "\n").option, option) << word;
  }
  // Whether a release turns about a rotation the option keeps depends on the bar's roll, which
  // model validation judges for a file as for a script: the words set their flags under every
  // option.
  for (const char* word : {"plane", "grill"}) {
    // The four words cover both rotations at both ends in mixed case. The file has no nodes,
    // sections or materials, so it also shows that loading doesn't look up the ids a bar refers
    // to.
    const auto released = load_ok(std::string("option: ") + word +
                                  "\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, "
                                  "releases: [RY_OR, rz_or, ry_ex, Rz_Ex]}\n");
    const auto& r = released.bars[0].releases;
    // The flags are joined into one check; the option word in the message tells which of the two
    // models failed.
    EXPECT_TRUE(r.ry_or && r.rz_or && r.ry_ex && r.rz_ex) << word;
  }

  // One file that gathers the cases where a record must come through as written. Section 1 carries
  // a props_or block and an axis that its constant kind has no use for, and it still loads, unlike
  // a load with a key of another kind. Values differ from field to field where a swap would
  // otherwise go unseen.
  const auto m = load_ok(
      "option: spatiale\n"
      "sections:\n"
      "  - {id: 1, name: deck, kind: Constant, props: {sx: 0.5}, props_or: {sx: 9}, axis: q}\n"
      "  - {id: 2, kind: var_lin, props_or: {sx: 1, sy: 0.4}, props_ex: {sx: 2, extz: .nan}}\n"
      "  - {id: 3, kind: VAR_LIN, axis: '', props_or: {}, props_ex: {}}\n"
      "  - {id: 4, kind: var_lin, axis: Z, props_or: {}, props_ex: {}}\n"
      "  - {id: 5, kind: var_lin, axis: zz, props_or: {}, props_ex: {}}\n"
      "  - {id: 6, kind: var_para, props_or: {iy: 1}, props_mi: {iy: 2}, props_ex: {iy: 3}}\n"
      "bars:\n"
      "  - {id: 1, n1: 1, n2: 99, section: 1, material: 1, releases: [RY_OR, ry_or, Rz_Ex]}\n"
      "  - {id: 2, n1: 1, n2: 2, section: 1, material: 1, beta: 0.25, ecc_or: [0, 0, -0.4],\n"
      "     soil: [1, 2, 3, 4], soil_zones: [[5, 6, 7, 8, 2.5], [9, 10, 11, 12, 5]]}\n"
      "supports:\n"
      "  - {node: 3}\n"
      "  - {node: 4, fixed: [DX, rz, dx], elastic_diag: [1, 0, 3, 0, 0, 6]}\n"
      "  - {node: 5, fixed: [dz], elastic_full: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]}\n");

  // Guards the indexing that follows, since a failed load gives an empty list.
  ASSERT_EQ(m.sections.size(), 6u);
  EXPECT_EQ(m.sections[0].name, "deck");
  // std::get throws when the section was lowered to another kind, which the framework reports as a
  // failure of this test. The 0.5 must come from props; a 9 here would mean that the unused
  // props_or block had been read.
  const auto& c = std::get<welv_model::ConstantSection>(m.sections[0].kind).props;
  EXPECT_EQ(c.sx, 0.5);
  // Only sx was written, so the three inertias fall to zero and the file is not refused for
  // leaving them out.
  EXPECT_EQ(c.ix, 0.0);
  EXPECT_EQ(c.iy, 0.0);
  EXPECT_EQ(c.iz, 0.0);
  // The other properties must stay unset. A later step can then tell a value that was not given
  // from one that was written.
  EXPECT_FALSE(c.sy || c.sz || c.ipol || c.vy || c.wy || c.vz || c.wz || c.exty || c.extz);
  const auto& vl = std::get<welv_model::VarLinSection>(m.sections[1].kind);
  // No axis was written for this section, and the default is 'y'.
  EXPECT_EQ(vl.axis, 'y');
  EXPECT_EQ(vl.or_.sy, 0.4);
  // A NaN is carried over by lowering and not refused. It has to be tested with isnan, since a NaN
  // compares unequal even to itself.
  EXPECT_TRUE(vl.ex.extz && std::isnan(*vl.ex.extz));
  // The axis is stored as one character. An empty text gives the default 'y', "Z" keeps its case,
  // as the axis is not folded like the keywords, and "zz" ends up as 'z'.
  EXPECT_EQ(std::get<welv_model::VarLinSection>(m.sections[2].kind).axis, 'y');
  EXPECT_EQ(std::get<welv_model::VarLinSection>(m.sections[3].kind).axis, 'Z');
  EXPECT_EQ(std::get<welv_model::VarLinSection>(m.sections[4].kind).axis, 'z');
  // The three stations hold 1, 2 and 3, so an exchange of origin, middle and end would be caught.
  const auto& vp = std::get<welv_model::VarParaSection>(m.sections[5].kind);
  EXPECT_EQ(vp.or_.iy, 1.0);
  EXPECT_EQ(vp.mi.iy, 2.0);
  EXPECT_EQ(vp.ex.iy, 3.0);

  ASSERT_EQ(m.bars.size(), 2u);
  const auto& r = m.bars[0].releases;
  // ry_or was written twice, in different case, which sets the same flag again and is no error.
  // The two flags that were not named must stay false.
  EXPECT_TRUE(r.ry_or && r.rz_ex && !r.rz_or && !r.ry_ex);
  EXPECT_EQ(m.bars[0].n2, 99);  // references are left to validation
  const auto& b = m.bars[1];
  EXPECT_EQ(b.beta, 0.25);
  // Must stop the test when the eccentricity is missing, because the next line dereferences it.
  // The other end was not written and has to stay unset, not become a zero offset.
  ASSERT_TRUE(b.ecc_or);
  EXPECT_EQ(b.ecc_or->z, -0.4);
  EXPECT_FALSE(b.ecc_ex);
  ASSERT_TRUE(b.soil);
  // The soil list is read by position: the third number is kfz and the fourth is kmx, so [1, 2, 3,
  // 4] gives 3 and 4 here.
  EXPECT_EQ(b.soil->kfz, 3.0);
  EXPECT_EQ(b.soil->kmx, 4.0);
  ASSERT_EQ(b.soil_zones.size(), 2u);
  // A zone is five numbers, the four soil values followed by the position where the zone ends. [9,
  // 10, 11, 12, 5] therefore gives kmx 12 and x_end 5, and the zones keep the order of the file.
  EXPECT_EQ(b.soil_zones[0].props.kfx, 5.0);
  EXPECT_EQ(b.soil_zones[1].props.kmx, 12.0);
  EXPECT_EQ(b.soil_zones[1].x_end, 5.0);

  ASSERT_EQ(m.supports.size(), 3u);
  // A support without a spring list becomes rigid even when it fixes nothing, as node 3 does here.
  EXPECT_TRUE(std::holds_alternative<welv_model::RigidSupport>(m.supports[0].kind));
  // The extra parentheses are needed because the macro would take the comma in the template
  // arguments as the start of another argument.
  EXPECT_EQ(m.supports[0].blocked, (std::array<bool, 6>{}));
  // The flags follow the order dx, dy, dz, rx, ry, rz, so [DX, rz, dx] sets the first and the
  // last. The repeated dx changes nothing, and fixed DOFs may stand next to springs on the same
  // support.
  EXPECT_EQ(m.supports[1].blocked, (std::array<bool, 6>{true, false, false, false, false, true}));
  const auto& diag = std::get<welv_model::ElasticDiagSupport>(m.supports[1].kind).k;
  // Zeros between the springs are kept in place. Dropping them would shift the 3 and the 6 onto
  // other DOFs.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(diag[i], (std::array{1.0, 0.0, 3.0, 0.0, 0.0, 6.0}[i])) << i;
  EXPECT_EQ(m.supports[2].blocked, (std::array<bool, 6>{false, false, true, false, false, false}));
  const auto& full = std::get<welv_model::ElasticFullSupport>(m.supports[2].kind).k;
  // The 21 entries are the lower triangle of a 6 by 6 matrix, 6 + 5 + 4 + 3 + 2 + 1. Checking the
  // first and the last shows that the list was neither shifted nor cut short.
  EXPECT_EQ(full[0], 1.0);
  EXPECT_EQ(full[20], 21.0);
  // An angle that was not written stays unset and does not turn into a stored zero.
  EXPECT_FALSE(m.supports[2].rot_alpha);
}

// Each kind from each of its words, with the keys it reads and its frame; the
// keys a kind does not use may stand at their defaults.
TEST(LoadLowering, EachKindWithItsFrame) {
  // Several words lead to one record: defor and defor_uni give ImposedStrain, and the uniform and
  // gradient words both give Thermal. A missing frame means Global, and missing numbers are zero
  // except x2, which is 1, and the gz of self-weight. In the last two rows the keys of other kinds
  // pass because they hold their defaults: null, a spelling of the global frame, zero, or 1 for
  // x2. The -0.0 passes too, since it compares equal to zero.
  check_loads({
      {"{type: Nodal_Force, node: 3, fz: -10}", "NodalForce 3 [0, 0, -10, 0, 0, 0]"},
      {"{type: nodal_force, node: 3, fx: 1, fy: 2, fz: 3, mx: 4, my: 5, mz: 6}", "NodalForce 3 [1, 2, 3, 4, 5, 6]"},
      {"{type: bar_uniform, bar: 2, fz: -5}", "BarUniform Global 2 [0, 0, -5]"},
      {"{type: bar_uniform, bar: 2, fy: 1, frame: LOC}", "BarUniform Local 2 [0, 1, 0]"},
      {"{type: bar_uniform, bar: 2, fz: -1, frame: pro}", "BarUniform Projected 2 [0, 0, -1]"},
      {"{type: bar_uniform, bar: 2, fz: -1, frame: Projected}", "BarUniform Projected 2 [0, 0, -1]"},
      {"{type: bar_linear, bar: 1, w2: [0, 0, -3]}", "BarLinear Global 1 [0, 0, 0] [0, 0, -3]"},
      {"{type: bar_linear, bar: 1, w1: [1, 0, 0], w2: [2, 0, 0], frame: local}", "BarLinear Local 1 [1, 0, 0] [2, 0, 0]"},
      {"{type: bar_parabolic, bar: 1, w1: [1, 0, 0], wmid: [2, 0, 0], w2: [3, 0, 0], frame: glo}",
       "BarParabolic Global 1 [1, 0, 0] [2, 0, 0] [3, 0, 0]"},
      {"{type: bar_parabolic, bar: 1, wmid: [0, 0, -2], frame: LOCAL}",
       "BarParabolic Local 1 [0, 0, 0] [0, 0, -2] [0, 0, 0]"},
      {"{type: imposed_strain, bar: 4, eps_x: 0.001, kappa_z: 0.002}", "ImposedStrain 4 [1e-3, 0, "
                                                                       "0, 2e-3]"},
      {"{type: DEFOR, bar: 4, kappa_x: 1}", "ImposedStrain 4 [0, 1, 0, 0]"},
      {"{type: defor_uni, bar: 4, kappa_y: 2}", "ImposedStrain 4 [0, 0, 2, 0]"},
      {"{type: imposed_strain_linear, bar: 5}", "ImposedStrainLinear 5 0 1 [0, 0, 0, 0] [0, 0, 0, 0]"},
      {"{type: defor_lin, bar: 5, x1: 0.25, x2: 0.75, e1: [1, 2, 3, 4], e2: [5, 6, 7, 8]}",
       "ImposedStrainLinear 5 0.25 0.75 [1, 2, 3, 4] [5, 6, 7, 8]"},
      {"{type: dislocation, bar: 6, at: 0.5, jump: [0.001, 0, 0, 0.002]}", "Dislocation 6 0.5 "
                                                                           "[1e-3, 0, 0, 2e-3]"},
      {"{type: Defor_Con, bar: 6}", "Dislocation 6 0 [0, 0, 0, 0]"},
      {"{type: shear_dislocation, bar: 7, at: 1, vy: 0.01}", "ShearDislocation 7 1 0.01 0"},
      {"{type: defor_dy_dz, bar: 7, vz: -0.02}", "ShearDislocation 7 0 0 -0.02"},
      {"{type: support_disp, node: 4, dz: -0.01}", "SupportDisp 4 [-, -, -0.01, -, -, -]"},
      {"{type: support_disp, node: 4, dx: 0, ry: 0.002}", "SupportDisp 4 [0, -, -, -, 2e-3, -]"},
      {"{type: thermal_gradient, bar: 1, gy: 5}", "Thermal 1 0 5 0"},
      {"{type: thermal_uniform, bar: 1, dt: 20}", "Thermal 1 20 0 0"},
      {"{type: THERMAL, bar: 1, dt: -5, gy: 1, gz: 2}", "Thermal 1 -5 1 2"},
      {"{type: self_weight, gz: -9.81}", "SelfWeight [0, 0, -9.81]"},
      {"{type: self_weight, gx: 1, gy: 2, gz: 3}", "SelfWeight [1, 2, 3]"},
      {"{type: bar_concentrated, bar: 2, at: 0.25, fz: -100, frame: PRO}", "BarConcentrated Projected 2 0.25 [0, 0, -100]"},
      {"{type: bar_concentrated, bar: 2, at: 1, fx: 5, frame: loc}", "BarConcentrated Local 2 1 [5, 0, 0]"},
      // Keys of other kinds left at their defaults, as a tool writing every key would.
      {"{type: nodal_force, node: 1, fz: -1, bar: ~, frame: GLOBAL, dt: 0, x1: 0, x2: 1, w1: ~, at: 0, vz: -0.0}",
       "NodalForce 1 [0, 0, -1, 0, 0, 0]"},
      {"{type: self_weight, frame: glo, fx: 0, mx: 0, dx: ~, eps_x: 0, x2: 1.0, jump: ~}", "SelfWeight [0, 0, -9.81]"},
  });

  // File order is kept, and the case keeps its id and name.
  const auto m = load_ok(
      "option: plane\nload_cases:\n  - id: 7\n    name: Q\n    loads:\n"
      "      - {type: nodal_force, node: 2, fy: -1}\n      - {type: self_weight, gz: -10}\n"
      "  - {id: 3, name: ~}\n");
  // The cases are written with id 7 before id 3, so this also shows that they are not sorted by
  // id.
  ASSERT_EQ(m.load_cases.size(), 2u);
  EXPECT_EQ(m.load_cases[0].id, 7);
  EXPECT_EQ(m.load_cases[0].name, "Q");
  ASSERT_EQ(m.load_cases[0].loads.size(), 2u);
  // The self-weight was written second, after a nodal force, and must still be second in the list.
  EXPECT_EQ(describe(m.load_cases[0].loads[1]), "SelfWeight [0, 0, -10]");
  EXPECT_EQ(m.load_cases[1].id, 3);
  // A null name counts as no name. The same case has no loads key either, which gives an empty
  // list and not an error.
  EXPECT_FALSE(m.load_cases[1].name);
  EXPECT_TRUE(m.load_cases[1].loads.empty());
}

// The load checks in their order: kind word, needed id, frame word, then keys
// the kind would drop.
TEST(LoadLowering, RefusalsInCheckOrder) {
  // Rows with two faults show which check comes first. A nodal_force with a bar and no node
  // reports the missing node, not the unused bar, and a missing bar is reported before a bad
  // frame. Synonyms are answered with the main word of their kind, so DEFOR is told that
  // imposed_strain requires 'bar'. In the last row the first load is valid, and the second one is
  // reported although the third has a worse kind word.
  check({
      {"a blank in the kind word", with_loads({"{type: nodal force, node: 1}"}),
       "model error: unsupported load type 'nodal force'"},
      {"kind word lower-cased in the message", with_loads({"{type: Imposed_Strain_Parabolic, bar: 1}"}),
       "model error: unsupported load type 'imposed_strain_parabolic'"},
      {"kind given as a number", with_loads({"{type: 12}"}), "model error: unsupported load type '12'"},
      {"empty kind", with_loads({"{type: ''}"}), "model error: unsupported load type ''"},
      {"nodal force without node", with_loads({"{type: nodal_force, bar: 1}"}), "model error: nodal_force requires 'node'"},
      {"support_disp without node", with_loads({"{type: support_disp}"}), "model error: support_disp requires 'node'"},
      {"bar_uniform without bar", with_loads({"{type: bar_uniform}"}), "model error: bar_uniform requires 'bar'"},
      {"bar_linear without bar", with_loads({"{type: bar_linear}"}), "model error: bar_linear requires 'bar'"},
      {"bar_parabolic without bar", with_loads({"{type: bar_parabolic}"}), "model error: bar_parabolic requires 'bar'"},
      {"bar_concentrated without bar", with_loads({"{type: bar_concentrated}"}),
       "model error: bar_concentrated requires 'bar'"},
      {"canonical word for DEFOR", with_loads({"{type: DEFOR}"}), "model error: imposed_strain requires 'bar'"},
      {"canonical word for defor_lin", with_loads({"{type: defor_lin}"}),
       "model error: imposed_strain_linear requires 'bar'"},
      {"canonical word for defor_con", with_loads({"{type: defor_con}"}), "model error: dislocation requires 'bar'"},
      {"canonical word for defor_dy_dz", with_loads({"{type: defor_dy_dz}"}),
       "model error: shear_dislocation requires 'bar'"},
      {"canonical word for thermal_gradient", with_loads({"{type: thermal_gradient}"}),
       "model error: thermal requires 'bar'"},
      {"missing bar before a bad frame", with_loads({"{type: bar_uniform, frame: bad}"}),
       "model error: bar_uniform requires 'bar'"},
      {"unknown frame", with_loads({"{type: bar_uniform, bar: 1, frame: proj}"}), "model error: unknown load frame 'proj'"},
      {"empty frame", with_loads({"{type: bar_linear, bar: 1, frame: ''}"}), "model error: unknown load frame ''"},
      {"frame word lower-cased", with_loads({"{type: bar_concentrated, bar: 1, frame: ' Local'}"}),
       "model error: unknown load frame ' local'"},
      {"bad frame before an unused key", with_loads({"{type: bar_uniform, bar: 1, frame: x, mx: 1}"}),
       "model error: unknown load frame 'x'"},
      {"first bad load of a case", with_loads({"{type: self_weight}", "{type: thermal}", "{type: nope}"}),
       "model error: thermal requires 'bar'"},
  });
}

// A key the kind would drop is refused when it holds anything but its default,
// so that no part of a written load silently vanishes.
TEST(LoadLowering, KeysTheKindWouldDrop) {
  // What counts as a default depends on the key. A displacement defaults to absent, so dz: 0 on a
  // nodal force is refused although its value is zero, and x2: 0 is refused because its default is
  // 1. On a kind without a frame, even a meaningless frame word is reported as unused and not as
  // unknown. The last row writes jump before fx but expects fx, because keys are checked in the
  // order of the record and not of the file.
  check({
      {"moment on a concentrated bar load", with_loads({"{type: bar_concentrated, bar: 1, at: 0.5, fz: -1, mx: 5}"}),
       "model error: bar_concentrated does not use 'mx' (got 5); remove it or leave it at its default"},
      {"w1 on a uniform load", with_loads({"{type: bar_uniform, bar: 1, w1: [0, 0, -2], w2: [0, 0, -3]}"}),
       "model error: bar_uniform does not use 'w1' (got [0, 0, -2]); remove it or leave it at its default"},
      {"fz on a linear load", with_loads({"{type: bar_linear, bar: 1, fz: -2}"}),
       "model error: bar_linear does not use 'fz' (got -2); remove it or leave it at its default"},
      {"wmid on a linear load", with_loads({"{type: bar_linear, bar: 1, wmid: [1, 2, 3]}"}),
       "model error: bar_linear does not use 'wmid' (got [1, 2, 3]); remove it or leave it at its default"},
      {"at on a uniform load", with_loads({"{type: bar_uniform, bar: 1, at: 0.5}"}),
       "model error: bar_uniform does not use 'at' (got 0.5); remove it or leave it at its default"},
      {"a frame on a nodal force", with_loads({"{type: nodal_force, node: 1, frame: LOCAL}"}),
       "model error: nodal_force does not use 'frame' (got 'local'); remove it or leave it at its default"},
      {"a bad frame on a nodal force", with_loads({"{type: nodal_force, node: 1, frame: bad}"}),
       "model error: nodal_force does not use 'frame' (got 'bad'); remove it or leave it at its default"},
      {"a bar on self-weight", with_loads({"{type: self_weight, bar: 3}"}),
       "model error: self_weight does not use 'bar' (got 3); remove it or leave it at its default"},
      {"a node on a bar load", with_loads({"{type: thermal, bar: 1, dt: 5, node: 2}"}),
       "model error: thermal does not use 'node' (got 2); remove it or leave it at its default"},
      {"a displacement on a nodal force", with_loads({"{type: nodal_force, node: 1, dz: 0}"}),
       "model error: nodal_force does not use 'dz' (got 0); remove it or leave it at its default"},
      {"gx on a thermal load", with_loads({"{type: thermal, bar: 1, gx: 1}"}),
       "model error: thermal does not use 'gx' (got 1); remove it or leave it at its default"},
      {"dt on self-weight", with_loads({"{type: self_weight, dt: 10}"}),
       "model error: self_weight does not use 'dt' (got 10); remove it or leave it at its default"},
      {"x2 away from its default 1", with_loads({"{type: dislocation, bar: 1, at: 0.5, x2: 0}"}),
       "model error: dislocation does not use 'x2' (got 0); remove it or leave it at its default"},
      {"NaN is never a default", with_loads({"{type: support_disp, node: 1, fz: .nan}"}),
       "model error: support_disp does not use 'fz' (got NaN); remove it or leave it at its default"},
      {"e1 on a uniform strain", with_loads({"{type: defor, bar: 1, eps_x: 1, e1: [1, 0, 0, 0]}"}),
       "model error: imposed_strain does not use 'e1' (got [1, 0, 0, 0]); remove it or leave it at its default"},
      {"eps_x on a linear strain", with_loads({"{type: defor_lin, bar: 1, eps_x: 0.001}"}),
       "model error: imposed_strain_linear does not use 'eps_x' (got 1e-3); remove it or leave it "
       "at its default"},
      {"the first dropped key in record order", with_loads({"{type: shear_dislocation, bar: 1, jump: [1, 0, 0, 0], fx: 2}"}),
       "model error: shear_dislocation does not use 'fx' (got 2); remove it or leave it at its default"},
  });
}

// A node has one support frame: a second, different non-zero angle on the same
// node is refused as the scripted builders refuse it; absent or zero angles
// never conflict, NaN conflicts with everything.
TEST(ModelLowering, OneSupportFramePerNode) {
  // The two gaps take the angle already held for the node and then the new one, in that order.
  const std::string conflict = "model error: node 3: conflicting support rot_alpha ({} vs {}); a node has a single "
                               "support frame";
  // fmt::runtime is needed because the pattern is a std::string, while fmt otherwise checks its
  // format strings at compile time.
  auto msg = [&](const char* b, const char* a) { return fmt::format(fmt::runtime(conflict), b, a); };
  // The row with four supports shows that a zero does not replace the angle held for the node:
  // after 0.5, 0 and 0.5 the -1 is compared with 0.5, and the message names those two. A NaN
  // conflicts with a second NaN because the two never compare equal. In the last row both faults
  // are on the same support, and the short spring list is reported before the angle.
  check({
      {"two different angles", with_supports("spatiale", {"{node: 3, fixed: [dz], rot_alpha: 0.5}",
                                                          "{node: 3, elastic_diag: [1, 0, 0, 0, 0, 0], rot_alpha: 0.25}"}),
       msg("0.5", "0.25")},
      {"the same angle twice", with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 3, rot_alpha: 0.5}"}), ""},
      {"angle then none", with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 3}"}), ""},
      {"angle then zero", with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 3, rot_alpha: 0}"}), ""},
      {"zero then angle", with_supports("spatiale", {"{node: 3, rot_alpha: -0.0}", "{node: 3, rot_alpha: 0.5}"}), ""},
      {"none then angle", with_supports("spatiale", {"{node: 3}", "{node: 3, rot_alpha: 0.5}"}), ""},
      {"other nodes do not conflict", with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 4, rot_alpha: 1}"}),
       ""},
      {"first frame kept through a zero", with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 3, rot_alpha: 0}",
                                                                      "{node: 3, rot_alpha: 0.5}", "{node: 3, rot_alpha: -1}"}),
       msg("0.5", "-1")},
      {"NaN against NaN", with_supports("spatiale", {"{node: 3, rot_alpha: .nan}", "{node: 3, rot_alpha: .NaN}"}),
       msg("NaN", "NaN")},
      {"angle against NaN", with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 3, rot_alpha: .nan}"}),
       msg("0.5", "NaN")},
      {"the support's own faults first",
       with_supports("spatiale", {"{node: 3, rot_alpha: 0.5}", "{node: 3, elastic_diag: [1], rot_alpha: 0.25}"}),
       "model error: support node 3 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 1"},
  });
  // Two supports on one node are not merged when their angles agree. Both records stay, and the
  // second keeps its own angle.
  const auto m = load_ok(with_supports("spatiale", {"{node: 3, fixed: [dz], rot_alpha: 0.5}", "{node: 3, rot_alpha: 0.5}"}));
  ASSERT_EQ(m.supports.size(), 2u);
  EXPECT_EQ(m.supports[1].rot_alpha, 0.5);
}

// A support may give one spring list: the full matrix no longer silently
// replaces the diagonal springs.
TEST(ModelLowering, OneSpringListPerSupport) {
  // The identity matrix as a column-packed lower triangle. The columns hold 6, 5, 4, 3, 2 and 1
  // entries, so the ones on the diagonal fall at indices 0, 6, 11, 15, 18 and 20.
  const std::string full21 = "[1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1]";
  // The same list without its last entry, which makes it one short of the 21 needed.
  const std::string full20 = "[1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0]";
  // The rows fix the order of the checks: the length of the full matrix, then the clash of the two
  // lists, then the length of the diagonal. That is why the two-entry diagonal in the first row is
  // reported as a clash and not as too short. An empty list counts as given, while a null one
  // counts as absent.
  check({
      {"both lists", with_supports("spatiale", {"{node: 2, elastic_full: " + full21 + ", elastic_diag: [1, 2]}"}),
       "model error: support node 2 gives both elastic_full and elastic_diag; give one spring list"},
      {"both lists, diag of 6", with_supports("spatiale", {"{node: 2, elastic_diag: [1, 1, 1, 1, 1, 1], elastic_full: " +
                                                          full21 + "}"}),
       "model error: support node 2 gives both elastic_full and elastic_diag; give one spring list"},
      {"an empty diag list is still given", with_supports("spatiale", {"{node: 2, elastic_diag: [], elastic_full: " +
                                                                       full21 + "}"}),
       "model error: support node 2 gives both elastic_full and elastic_diag; give one spring list"},
      {"full matrix length first", with_supports("spatiale", {"{node: 2, elastic_full: " + full20 +
                                                               ", elastic_diag: [1, 1, 1, 1, 1, 1]}"}),
       "model error: support node 2 elastic_full needs 21 entries (column-packed lower triangle), got 20"},
      {"full matrix alone", with_supports("spatiale", {"{node: 2, elastic_full: " + full21 + "}"}), ""},
      {"null diagonal list is absent", with_supports("spatiale", {"{node: 2, elastic_diag: ~, elastic_full: " + full21 + "}"}),
       ""},
  });
}

// Self-weight written without a gravity vector pulls along -z with standard
// gravity, as the scripted self-weight does.
TEST(LoadLowering, SelfWeightDefaultsToStandardGravity) {
  // The default applies to the components one by one and not to the vector as a whole. Writing gx:
  // 1 alone keeps the -9.81 along z, so a purely horizontal pull needs gz: 0 as well. Explicit
  // zeros are respected and give a load without any pull.
  check_loads({
      {"{type: self_weight}", "SelfWeight [0, 0, -9.81]"},
      {"{type: SELF_WEIGHT}", "SelfWeight [0, 0, -9.81]"},
      {"{type: self_weight, gx: 0, gy: 0, gz: 0}", "SelfWeight [0, 0, 0]"},
      {"{type: self_weight, gx: 1}", "SelfWeight [1, 0, -9.81]"},
      {"{type: self_weight, gz: -10}", "SelfWeight [0, 0, -10]"},
      {"{type: self_weight, gx: 0.5}", "SelfWeight [0.5, 0, -9.81]"},
  });
}

// Calls the frame reader directly, so its folding and its messages are tested apart from the load
// checks that normally come before it.
TEST(LoadLowering, ParseFrame) {
  for (const auto& [word, frame] : std::vector<std::pair<const char*, LoadFrame>>{
           {"global", LoadFrame::Global}, {"GLO", LoadFrame::Global}, {"Local", LoadFrame::Local},
           {"loc", LoadFrame::Local}, {"PROJECTED", LoadFrame::Projected}, {"pro", LoadFrame::Projected}}) {
    auto f = welv_io::parse_frame(word);
    // Must stop the test on a refused word, since the next line dereferences the result.
    ASSERT_TRUE(f) << word;
    EXPECT_EQ(*f, frame) << word;
  }
  // Words must match in full: 'Proj' is refused although 'pro' and 'projected' are both accepted,
  // and a blank at the end is neither trimmed nor ignored.
  for (const auto& [word, text] : std::vector<std::pair<const char*, const char*>>{
           {"Proj", "model error: unknown load frame 'proj'"}, {"", "model error: unknown load frame ''"},
           {"global ", "model error: unknown load frame 'global '"}}) {
    auto f = welv_io::parse_frame(word);
    // The error may be read only when there is no value, hence an ASSERT ahead of it.
    ASSERT_FALSE(f) << word;
    EXPECT_EQ(welv_io::to_string(f.error()), text);
  }
}

// A two-span deck on a pier, written as an engineer would, lowered into the
// records the analyses read; the result passes model validation.
TEST(ModelLowering, SmallBridgeFile) {
  // The raw string keeps its line breaks and indentation, which YAML depends on, so its lines must
  // not be indented along with the code around them. The units and study blocks merely have to be
  // accepted, as nothing below looks at them, and the empty combinations and cable_elements lists
  // must pass as well.
  const char* text = R"(
option: Spatiale
units: {length: m, force: kN}
materials:
  - {id: 1, name: C35/45, E: 3.4e7, nu: 0.2, rho: 2.5, alpha_temp: 1.0e-5}
  - {id: 2, name: S355, E: 2.1e8, g_dyn: 10}
sections:
  - id: 1
    name: deck
    kind: constant
    props: {sx: 6.2, sy: 2.1, sz: 3.0, ix: 4.5, iy: 3.1, iz: 40.0, vz: 0.9, wz: 1.3}
  - id: 2
    name: pier
    kind: var_lin
    axis: z
    props_or: {sx: 4.0, ix: 2.0, iy: 1.5, iz: 2.5}
    props_ex: {sx: 3.0, ix: 1.2, iy: 0.9, iz: 1.6}
nodes:
  - {id: 1, x: 0, y: 0, z: 0}
  - {id: 2, x: 15, y: 0, z: 0}
  - {id: 3, x: 30, y: 0, z: 0}
  - {id: 4, x: 45, y: 0, z: 0}
  - {id: 5, x: 60, y: 0, z: 0}
  - {id: 6, x: 30, y: 0, z: -12}
bars:
  - {id: 1, n1: 1, n2: 2, section: 1, material: 1}
  - {id: 2, n1: 2, n2: 3, section: 1, material: 1}
  - {id: 3, n1: 3, n2: 4, section: 1, material: 1}
  - {id: 4, n1: 4, n2: 5, section: 1, material: 1, releases: [RY_EX]}
  - {id: 5, n1: 6, n2: 3, section: 2, material: 1, beta: 1.5707963267948966, ecc_ex: [0, 0, -1.2]}
supports:
  - {node: 1, fixed: [dy, dz, rx], rot_alpha: 0.3}
  - {node: 5, fixed: [dy], elastic_diag: [1.0e6, 0, 5.0e6, 0, 0, 0]}
  - {node: 6, fixed: [dx, dy, dz, rx, ry, rz]}
cable_elements: []
load_cases:
  - id: 1
    name: G
    loads:
      - {type: self_weight}
  - id: 2
    name: UDL
    loads:
      - {type: bar_uniform, bar: 1, fz: -9, frame: glo}
      - {type: bar_uniform, bar: 2, fz: -9, frame: GLOBAL}
      - {type: bar_concentrated, bar: 3, at: 0.5, fz: -300, frame: local}
  - id: 3
    name: T
    loads:
      - {type: thermal, bar: 2, dt: 15, gz: 4}
      - {type: support_disp, node: 6, dz: -0.02}
study:
  - {bar: 2, divisions: 4}
combinations: []
)";
  const auto m = load_ok(text);
  EXPECT_EQ(m.option, AnalysisOption::Spatiale);

  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_EQ(m.materials[0].name, "C35/45");
  EXPECT_EQ(m.materials[0].e, 3.4e7);
  EXPECT_EQ(m.materials[0].rho, 2.5);
  EXPECT_EQ(m.materials[0].alpha_temp, 1.0e-5);
  // The second material doesn't write nu, so this 0.2 is the default and not a copied value. Its
  // density has no default and stays unset.
  EXPECT_EQ(m.materials[1].nu, 0.2);
  EXPECT_EQ(m.materials[1].g_dyn, 10.0);
  EXPECT_FALSE(m.materials[1].rho);

  ASSERT_EQ(m.sections.size(), 2u);
  const auto& deck = std::get<welv_model::ConstantSection>(m.sections[0].kind).props;
  EXPECT_EQ(deck.iz, 40.0);
  EXPECT_EQ(deck.sy, 2.1);
  EXPECT_EQ(deck.wz, 1.3);
  // The section writes no ipol, and lowering doesn't fill one in from the other properties.
  EXPECT_FALSE(deck.ipol);
  const auto& pier = std::get<welv_model::VarLinSection>(m.sections[1].kind);
  // Unlike in the earlier test, the axis is written here and differs from the default 'y'.
  EXPECT_EQ(pier.axis, 'z');
  EXPECT_EQ(pier.or_.sx, 4.0);
  EXPECT_EQ(pier.ex.iz, 1.6);

  ASSERT_EQ(m.nodes.size(), 6u);
  // Position and id are separate: index 5 holds node 6, the foot of the pier, because records stay
  // in file order.
  EXPECT_EQ(m.nodes[5].id, 6);
  EXPECT_EQ(m.nodes[5].pos.x, 30.0);
  EXPECT_EQ(m.nodes[5].pos.z, -12.0);

  ASSERT_EQ(m.bars.size(), 5u);
  // RY_EX was written on bar 4, at index 3, and the bar before it must not pick up the release.
  EXPECT_TRUE(m.bars[3].releases.ry_ex);
  EXPECT_FALSE(m.bars[2].releases.ry_ex);
  EXPECT_EQ(m.bars[4].n1, 6);
  EXPECT_EQ(m.bars[4].section, 2);
  // An exact comparison is right here. The file and the test hold the same decimal text, and the
  // value must come through without rounding or a change of unit.
  EXPECT_EQ(m.bars[4].beta, 1.5707963267948966);
  ASSERT_TRUE(m.bars[4].ecc_ex);
  EXPECT_EQ(m.bars[4].ecc_ex->z, -1.2);

  ASSERT_EQ(m.supports.size(), 3u);
  // Fixing dy, dz and rx sets flags 1 to 3, counted from zero in the order dx, dy, dz, rx, ry, rz.
  EXPECT_EQ(m.supports[0].blocked, (std::array<bool, 6>{false, true, true, true, false, false}));
  EXPECT_EQ(m.supports[0].rot_alpha, 0.3);
  // Node 5 fixes dy and has springs along dx and dz, so the springs sit at indices 0 and 2 and the
  // fixed direction between them has a zero spring.
  const auto& springs = std::get<welv_model::ElasticDiagSupport>(m.supports[1].kind).k;
  EXPECT_EQ(springs[0], 1.0e6);
  EXPECT_EQ(springs[2], 5.0e6);
  EXPECT_EQ(springs[5], 0.0);
  EXPECT_EQ(m.supports[2].blocked, (std::array<bool, 6>{true, true, true, true, true, true}));
  EXPECT_TRUE(m.cable_elements.empty());

  // Flattens the cases and their loads into one list of lines. A single comparison then covers the
  // number, the order and the content of the loads, and which case they belong to.
  std::vector<std::string> lowered;
  for (const auto& c : m.load_cases) {
    lowered.push_back(fmt::format("case {} {}", c.id, c.name.value_or("-")));
    for (const auto& l : c.loads) lowered.push_back(describe(l));
  }
  // Values not written show as zeros in the thermal load, whose gy is 0 between dt 15 and gz 4,
  // and as dashes in the support displacement.
  EXPECT_EQ(lowered, (std::vector<std::string>{
                         "case 1 G",
                         "SelfWeight [0, 0, -9.81]",
                         "case 2 UDL",
                         "BarUniform Global 1 [0, 0, -9]",
                         "BarUniform Global 2 [0, 0, -9]",
                         "BarConcentrated Local 3 0.5 [0, 0, -300]",
                         "case 3 T",
                         "Thermal 2 15 0 4",
                         "SupportDisp 6 [-, -, -0.02, -, -, -]",
                     }));

  // Loading leaves references between records unchecked, so this separate step is what shows that
  // the ids in the file fit together. The error text is evaluated only if validation fails.
  auto index = m.validate();
  EXPECT_TRUE(index.has_value()) << welv_model::to_string(index.error());
}

// Lowering the records directly: the tree is consumed, cable elements move
// unchanged, and the same tree always gives the same model.
TEST(ModelLowering, RecordsInCableElementsOut) {
  // Fills the records by hand, so lowering is tested without the YAML reader in between.
  welv_io::ModelDto dto;
  dto.option = "SPATIALE";
  // The fields are set by position: id, the two node ids, then l0, ea and w. The values differ
  // within a record so that an exchange of two fields would be seen below.
  dto.cable_elements.push_back({11, 1, 2, 101.5, 2.0e9, 0.8});
  dto.cable_elements.push_back({12, 2, 3, 99.0, 1.0e9, 0.0});
  // The tree is passed by name and lowered again further down, so it must still hold both cables
  // after this call.
  auto m = welv_io::lower_model(dto);
  ASSERT_TRUE(m) << welv_io::to_string(m.error());
  ASSERT_EQ(m->cable_elements.size(), 2u);
  const auto& c = m->cable_elements[0];
  EXPECT_EQ(c.id, 11);
  EXPECT_EQ(c.n2, 2);
  EXPECT_EQ(c.l0, 101.5);
  EXPECT_EQ(c.ea, 2.0e9);
  EXPECT_EQ(c.w, 0.8);
  EXPECT_EQ(m->cable_elements[1].id, 12);
  // The member form consumes a tree too and gives the same records.
  auto again = welv_io::ModelDto(dto).lower();
  // The member form above was given a copy because it consumes its tree, and dto is still needed
  // for the failing case below.
  ASSERT_TRUE(again) << welv_io::to_string(again.error());
  ASSERT_EQ(again->cable_elements.size(), 2u);
  EXPECT_EQ(again->cable_elements[1].ea, 1.0e9);
  EXPECT_EQ(again->option, AnalysisOption::Spatiale);

  // One letter short of the accepted word, to show that an option must match in full. The rest of
  // the tree is the one that was lowered successfully, so the option is the only fault.
  dto.option = "spatial";
  auto bad = std::move(dto).lower();
  ASSERT_FALSE(bad);
  // Checks the kind of the error as well as its text, since callers can branch on the alternative
  // without reading the message.
  EXPECT_TRUE(std::holds_alternative<IoError::Model>(bad.error().value));
  EXPECT_EQ(welv_io::to_string(bad.error()), "model error: unknown option 'spatial'");
}

// Every stage of loading a model file looks for a stop request as it goes: the
// read of the file, the parse of its text, and the lowering of the records and
// of a case's loads, whose lists are looked at every few thousand records (so a
// list of 5,000 stops inside it, and so do two cases of 3,000 loads).
TEST(ModelFile, EveryStageStopsWhenAsked) {
  const std::string path = ::testing::TempDir() + "welv_io_lower_stop.yaml";
  // The stream is a temporary, so the file is written out and closed at the end of this line,
  // before anything reads it.
  std::ofstream(path) << "option: plane\n";
  welv_io::ModelDto nodes;
  nodes.option = "plane";
  // The records are left at their defaults, because lowering doesn't look for repeated ids and
  // just their number matters here: it has to pass the point where the loop looks for a stop.
  nodes.nodes.resize(5000);
  welv_io::LoadDto self_weight;
  self_weight.type = "self_weight";
  welv_io::LoadCaseDto loads;
  loads.loads.resize(5000, self_weight);
  // Cases of fewer loads than the period, more records together: counted as one list.
  welv_io::ModelDto cases;
  // Two cases of 3,000 make 6,000 loads. A count that began again with each case would never reach
  // the period, so this model stops only if the count runs on from one case to the next.
  cases.option = "plane";
  welv_io::LoadCaseDto short_case;
  short_case.loads.resize(3000, self_weight);
  cases.load_cases.resize(2, short_case);
  // The same inputs must succeed while no stop is asked for. Otherwise a failure below could come
  // from the records and not from the stop, so these checks have to come before the scope is
  // opened.
  ASSERT_TRUE(welv_io::lower_model(nodes).has_value());
  ASSERT_TRUE(welv_io::lower_load_case(loads).has_value());
  ASSERT_TRUE(welv_io::lower_model(cases).has_value());

  // Turns any of the results into its error text, with "" for success. It has to be generic
  // because the stages don't share one result type.
  const auto failure = [](const auto& r) -> std::string {
    if (r) return "";
    // The error is either a plain string or a type with a to_string. Since r has a template type,
    // the branch that doesn't fit is not compiled for it; an ordinary if would fail to build for
    // one of the two.
    if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>) {
      return r.error();
    } else {
      return welv_io::to_string(r.error());
    }
  };
  // From here to the end of the test a stop is requested at each look. The object needs a name,
  // because a temporary would end the request on this same line.
  const welv_common::InterruptScope stop([] { return true; });
  // The work is held as a function and not as a finished result, so it runs inside the loop below.
  // std::function is needed because lambdas have distinct types and could not share an array
  // otherwise.
  struct Row {
    const char* what;
    std::function<std::string()> error;
    const char* message;
  };
  // The stages word the stop differently. The file read reports it as the system's own error for
  // an interrupted call, the parser and the model lowering put their prefix before "interrupted",
  // and lowering a single case gives the bare word. Parsing needs no long input, as one short line
  // is enough for it to notice the request.
  const Row rows[] = {
      {"reading the file", [&] { return failure(welv_io::read_text_file(path)); },
       "read error: Interrupted system call (os error 4)"},
      {"parsing the text", [] { return load_error("option: plane\n"); }, "YAML parse error: interrupted"},
      {"lowering the records", [&] { return failure(welv_io::lower_model(nodes)); }, "model error: interrupted"},
      {"lowering a case's loads", [&] { return failure(welv_io::lower_load_case(loads)); }, "interrupted"},
      {"lowering the loads of many cases", [&] { return failure(welv_io::lower_model(cases)); },
       "model error: interrupted"},
  };
  // A stage that ignored the request would finish and return "", which differs from its message.
  // EXPECT lets the other stages run, and the cleanup below is still reached.
  for (const Row& row : rows) EXPECT_EQ(row.error(), row.message) << row.what;
  std::remove(path.c_str());
}
