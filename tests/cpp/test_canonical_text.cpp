// The canonical record texts: the worked texts of a two-node model byte for
// byte, the number rule at its thresholds and the character escapes.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/number_text.hpp"
#include "common/quoted.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/canonical_text.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "model/unicode_props.hpp"

namespace {

using namespace welv_model;

// Compares the text forms of model records with exact strings, so a change of field order,
// spacing, defaults or number format shows up as a failure. The first two tests build records and
// render them through canonical_text, which writes nested records, lists and optionals inside one
// another. The next two check the pieces such texts are made of, record_number for doubles and
// record_string and record_char for text. The last one checks the separate quoting used in
// messages, which escapes fewer characters.
TEST(CanonicalText, WorkedTexts) {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}};
  EXPECT_EQ(canonical_text(m.option), "Spatiale");
  EXPECT_EQ(canonical_text(m.nodes),
            "[Node { id: 1, pos: Vec3 { x: 0.0, y: 0.0, z: 0.0 } }, Node { id: 2, pos: Vec3 { x: "
            "10.0, y: 0.0, z: 0.0 } }]");

  Bar bar;
  // Fields left unset still appear in the text with their defaults, such as beta: 0.0 and ecc_ex:
  // None, so changing a default in Bar changes the expected string.
  bar.id = 1, bar.n1 = 1, bar.n2 = 2, bar.section = 1, bar.material = 1;
  bar.releases.ry_ex = true;
  bar.ecc_or = Vec3{0, 0, -0.5};
  // Each zone is a pair of soil properties and a number, written as a tuple in list order.
  bar.soil_zones = {{{0, 0, 1000, 0}, 4.0}, {{0, 0, 2000, 0}, 10.0}};
  EXPECT_EQ(canonical_text(bar),
            "Bar { id: 1, n1: 1, n2: 2, section: 1, material: 1, beta: 0.0, releases: "
            "EndReleases { ry_or: false, rz_or: false, ry_ex: true, rz_ex: false }, ecc_or: "
            "Some(Vec3 { x: 0.0, y: 0.0, z: -0.5 }), ecc_ex: None, soil: None, soil_zones: "
            "[(SoilProps { kfx: 0.0, kfy: 0.0, kfz: 1000.0, kmx: 0.0 }, 4.0), (SoilProps { kfx: "
            "0.0, kfy: 0.0, kfz: 2000.0, kmx: 0.0 }, 10.0)] }");

  Props p;
  // The plain fields are written bare, while the optional ones left unset here read None. A field
  // that turns optional would therefore gain a Some(...) wrapper and change the text.
  p.sx = 0.5, p.ix = 0.01, p.iy = 0.02, p.iz = 0.03;
  EXPECT_EQ(canonical_text(Section{1, "deck", ConstantSection{p}}),
            "Section { id: 1, name: Some(\"deck\"), kind: Constant(Props { sx: 0.5, sy: None, "
            "sz: None, ix: 0.01, iy: 0.02, iz: 0.03, ipol: None, vy: None, wy: None, vz: None, "
            "wz: None, exty: None, extz: None }) }");

  Material mat;
  // The two small and large values take different forms: 3e10 is written out in full, while 1e-5
  // lies below the plain range and keeps its exponent. nu and g_dyn come from the defaults.
  mat.id = 1, mat.e = 3e10, mat.rho = 2500.0, mat.alpha_temp = 1e-5;
  EXPECT_EQ(canonical_text(mat),
            "Material { id: 1, name: None, e: 30000000000.0, nu: 0.2, rho: Some(2500.0), g_dyn: "
            "9.81, alpha_temp: Some(1e-5) }");

  Support rigid{1, {true, true, true, false, false, false}, RigidSupport{}, std::nullopt};
  ElasticDiagSupport diag;
  // Only the third of six optional stiffnesses is set, so the list must keep its length and show
  // None at the other five places.
  diag.k[2] = 1e6;
  Support spring{2, {}, diag, 0.5};
  EXPECT_EQ(canonical_text(std::vector<Support>{rigid, spring}),
            "[Support { node: 1, blocked: [true, true, true, false, false, false], kind: Rigid, "
            "rot_alpha: None }, Support { node: 2, blocked: [false, false, false, false, false, "
            "false], kind: ElasticDiag([None, None, Some(1000000.0), None, None, None]), "
            "rot_alpha: Some(0.5) }]");

  EXPECT_EQ(canonical_text(CableElement{1, 1, 2, 10.5, 2e8, 0.75}),
            "CableElement { id: 1, n1: 1, n2: 2, l0: 10.5, ea: 200000000.0, w: 0.75 }");
}

TEST(CanonicalText, OtherKindsAndEmptyLists) {
  Props p;
  p.sx = 1;
  // Negative zero compares equal to zero, so only the text can show that its sign is kept.
  p.sy = -0.0;
  EXPECT_EQ(canonical_text(SectionKind{VarLinSection{p, p, 'Y'}}).substr(0, 48),
            "VarLin { or: Props { sx: 1.0, sy: Some(-0.0), sz");
  const std::string var_lin = canonical_text(SectionKind{VarLinSection{p, p, 'Y'}});
  // The last 13 characters are exactly the axis part and the closing brace, which pins the axis as
  // the final field, in single quotes.
  EXPECT_EQ(var_lin.substr(var_lin.size() - 13), ", axis: 'Y' }");
  const std::string para = canonical_text(SectionKind{VarParaSection{p, p, p}});
  EXPECT_EQ(para.find("VarPara { or: Props { "), 0u);
  EXPECT_NE(para.find(" }, mi: Props { "), std::string::npos);
  EXPECT_NE(para.find(" }, ex: Props { "), std::string::npos);

  UnilateralSupport uni;
  uni.sign[0] = -1.0;
  EXPECT_EQ(canonical_text(SupportKind{uni}), "Unilateral([Some(-1.0), None, None, None, None, None])");
  ElasticFullSupport full;
  // Index 20 is the last of 21 entries. Unlike the diagonal kind, this one holds plain numbers, so
  // unset entries read 0.0 and not None.
  full.k[20] = 2.0;
  EXPECT_EQ(canonical_text(SupportKind{full}),
            "ElasticFull([0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
            "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0])");
  Bar bar;
  bar.soil = SoilProps{1, 2, 3, 4};
  const std::string text = canonical_text(bar);
  EXPECT_NE(text.find("soil: Some(SoilProps { kfx: 1.0, kfy: 2.0, kfz: 3.0, kmx: 4.0 })"),
            std::string::npos);
  // An empty list is still written, as [], and the field is not left out.
  EXPECT_EQ(text.substr(text.size() - 16), "soil_zones: [] }");
  Model empty;
  EXPECT_EQ(canonical_text(empty.nodes), "[]");
  EXPECT_EQ(canonical_text(empty.cable_elements), "[]");
  EXPECT_EQ(canonical_text(AnalysisOption::Plane), "Plane");
  EXPECT_EQ(canonical_text(AnalysisOption::Grill), "Grill");
  EXPECT_EQ(canonical_text(Node{-3, {}}).substr(0, 15), "Node { id: -3, ");
}

TEST(CanonicalText, NumberRule) {
  struct Row {
    double v;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The plain form covers magnitudes from 1e-4 up to but not including 1e16, and zero; a whole
  // number there gets ".0". Outside that range the exponent form is used without it, so 1e15 gives
  // 1000000000000000.0 but 1e16 gives 1e16. The digits are the shortest that read back to the same
  // double, hence 0.30000000000000004.
  const Row rows[] = {
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {9.999e-5, "9.999e-5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {9.81, "9.81"},
      {3e10, "30000000000.0"},
      {1.5e-5, "1.5e-5"},
      {-1e-5, "-1e-5"},
      {1.25e17, "1.25e17"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  // Comparing texts also lets the NaN row pass, which a comparison of values could not do.
  for (const Row& r : rows) EXPECT_EQ(record_number(r.v), r.text) << r.text;
  // Messages keep their own rule.
  EXPECT_EQ(welv_common::message_number(-0.0), "-0");
  EXPECT_EQ(welv_common::message_number(std::nan("")), "NaN");
}

TEST(CanonicalText, CharacterEscapes) {
  struct Row {
    const char* in;
    const char* text;
  };
  const Row rows[] = {
      {"a\"b", R"("a\"b")"},
      {"it's", R"("it's")"},
      {"a\tb\r\n", R"("a\tb\r\n")"},
      {"back\\slash", R"("back\\slash")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                 // é stays
      {"e\xCC\x81", R"("e\u{301}")"},                    // combining acute: Grapheme_Extend
      {"a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},           // zero-width space: Cf
      {"a b\xC2\xA0" "c", R"("a b\u{a0}c")"},             // no-break space: Zs; the space stays
      {"\x01\x7F", R"("\u{1}\u{7f}")"},                   // Cc
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\xEE\x80\x80", R"("\u{e000}")"},                  // private use: Co
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},       // an emoji (So) stays
      {"\xCD\xB8", R"("\u{378}")"},                       // unassigned: Cn
      {"\xE2\x80\x8D", R"("\u{200d}")"},                  // zero-width joiner
  };
  for (const Row& r : rows) EXPECT_EQ(record_string(r.in), r.text) << r.text;
  EXPECT_EQ(record_string(std::string_view("a\0b", 3)), R"("a\0b")");
  // Only the delimiter in use is escaped: a character escapes the single quote and leaves the
  // double one, the reverse of record_string.
  EXPECT_EQ(record_char('y'), "'y'");
  EXPECT_EQ(record_char('\''), R"('\'')");
  EXPECT_EQ(record_char('"'), R"('"')");
  EXPECT_EQ(record_char('\t'), R"('\t')");
  // Which characters are escaped depends on the edition of the Unicode tables. A later edition may
  // assign a code point such as U+0378, and its text would then change, so the edition is pinned.
  EXPECT_EQ(unicode_edition(), "15.0.0");
}

TEST(CanonicalText, MessageQuotedForm) {
  EXPECT_EQ(welv_common::quoted("or "), "\"or \"");
  EXPECT_EQ(welv_common::quoted("a\"b\\\t\x01\xC2\x85"), R"("a\"b\\\t\u{1}\u{85}")");
  // The combining accent and the zero-width space pass through unchanged here, whereas
  // record_string escapes both.
  EXPECT_EQ(welv_common::quoted("e\xCC\x81\xE2\x80\x8B"), "\"e\xCC\x81\xE2\x80\x8B\"");
}

}  // namespace
