/*
 * Pins the exact text that the static output layer produces: single numbers, padded cells, result
 * tables, error messages and reports. One small hand-built result set feeds the table, lister and
 * error tests, and a second fixture feeds both report renderings. The number and padding tests
 * come first because rendered tables and reports depend on the same formatting rules. Tables are
 * compared either as whole strings or by their rows, so a changed space, sign or row order shows
 * up as a failure.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/static/output.hpp"
#include "analysis/static/static_results.hpp"

using namespace welv_analysis;
using welv_analysis::BarForces;
using welv_analysis::CaseResult;
using welv_analysis::StaticResults;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Nodes 3 (position 0) and 1 (position 1); bars 5 and 2 in that model order.
// Case 0 carries displacements, case 1 bar forces and reactions.
StaticResults make_set() {
  StaticResults set;
  // Each pair maps a node id to its position, and a node's six values start at 6 * position. Node
  // 3 therefore owns entries 0-5 and node 1 entries 6-11, the reverse of id order, which lets the
  // tests tell sorting by id from storage order.
  set.node_pos = {{3, 0}, {1, 1}};
  CaseResult c0;
  // The first six values are formatting edge cases: a negative zero, a value that rounds away at
  // six decimals, a text wider than its column and a NaN.
  c0.u_full = {0.001, -0.0, -2.5, 1e-7, -1234567890.12345, kNaN, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  c0.reactions.assign(12, 0.0);
  CaseResult c1;
  c1.u_full.assign(12, 0.0);
  c1.reactions = {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, -1.0, -2.0, -3.0, -4.0, -5.0, -6.0};
  BarForces b5;
  b5.bar = 5;
  // The first six entries are the forces at the origin end, the last six those at the extremity.
  // Tests rely on this split, for example entry 11 (0.6) is the last extremity value of bar 5.
  b5.f_local = {-1.0, 2.0, -3.0, 4.0, -5.0, 6.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  BarForces b2;
  b2.bar = 2;
  b2.f_local = {10.0, -0.5, 0.25, -3.0, 4.0, -0.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0};
  // Both cases hold the same bar forces in the order 5, 2, so bar listings work on either case and
  // must reorder the ids themselves.
  c0.bar_forces = {b5, b2};
  c1.bar_forces = {b5, b2};
  set.cases = {c0, c1};
  return set;
}

}  // namespace

// Numbers are rounded to six decimals, then trailing zeros are dropped while one decimal is kept:
// 0.1 + 0.2 becomes 0.300000 and then 0.3. A negative zero loses its sign, but a negative value
// that merely rounds to zero keeps it, so -1e-7 gives -0.0.
TEST(FmtF64, NumberTexts) {
  struct Row {
    double v;
    std::string text;
  };
  const Row rows[] = {
      {2.0, "2.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {0.1 + 0.2, "0.3"},
      {1234.56789, "1234.56789"},
      {1e-7, "0.0"},
      {-1e-7, "-0.0"},
      {-0.0, "0.0"},
      {123456789.123456789, "123456789.123457"},
      {1e20, "100000000000000000000.0"},
      {kNaN, "NaN"},
      {kInf, "+inf"},
      {-kInf, "-inf"},
      // Exact binary ties at the sixth decimal round to even.
      {0.0078125, "0.007812"},
      {0.0234375, "0.023438"},
      {-1234567890.12345, "-1234567890.12345"},
  };
  for (const Row& r : rows) EXPECT_EQ(fmt_f64(r.v), r.text) << r.text;
  // The largest magnitude is written without an exponent: one sign, 309 integer digits and the
  // closing .0 make 312 characters, so a short fixed-size buffer would not hold it.
  const std::string huge = fmt_f64(-DBL_MAX);
  EXPECT_EQ(huge.size(), 1u + 309u + 2u);
  EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
}

// At least one space always precedes the text, even when it fills or exceeds the width. "abcde" in
// width 5 gives six characters, so adjacent columns can't run together.
TEST(PadLeft, NeverTouchesTheLeftNeighbour) {
  EXPECT_EQ(pad_left("abc", 5), "  abc");
  EXPECT_EQ(pad_left("abcd", 5), " abcd");
  EXPECT_EQ(pad_left("abcde", 5), " abcde");
  EXPECT_EQ(pad_left("abcdef", 5), " abcdef");
  EXPECT_EQ(pad_left("\u00b5m", 4), " \u00b5m");  // widths count UTF-8 bytes
  EXPECT_EQ(pad_left("", 0), " ");
}

// Ascending node ids; a value of 16 bytes or more shifts its row only.
TEST(ResuTables, DeplaRendersByteExact) {
  const auto t = resu_depla(make_set(), 0);
  ASSERT_TRUE(t.has_value());
  // The 17-character value in a 16-wide column still gets its separating space, taking 18
  // characters and pushing the NaN cell two places right.
  EXPECT_EQ(t->render(),
            "# RESU DEPLA (case 0)\n"
            "      entity              dx              dy              dz              rx"
            "              ry              rz\n"
            "      node 1             1.0             2.0             3.0             4.0"
            "             5.0             6.0\n"
            "      node 3           0.001             0.0            -2.5             0.0"
            " -1234567890.12345             NaN\n");
}

// Origin rows read the negated origin end forces (internal forces, N positive
// in tension); extremity rows the stored extremity forces.
TEST(ResuTables, ContrAtEitherEnd) {
  const StaticResults set = make_set();
  const auto origin = resu_contr(set, 1, BarEnd::Origin);
  ASSERT_TRUE(origin.has_value());
  // Bar 2 stores 10.0 as its first origin force, shown as -10.0, while its stored -0.0 shows as
  // 0.0. Rows follow ascending bar id, not the stored order 5, 2.
  EXPECT_EQ(origin->render(),
            "# RESU CONTR (case 1)\n"
            "      entity               N              Ty              Tz              Mx"
            "              My              Mz\n"
            "       bar 2           -10.0             0.5           -0.25             3.0"
            "            -4.0             0.0\n"
            "       bar 5             1.0            -2.0             3.0            -4.0"
            "             5.0            -6.0\n");
  const auto ex = resu_contr(set, 1, BarEnd::Extremity);
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->rows[1].entity, "bar 5");
  EXPECT_EQ(ex->rows[1].values, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));

  const auto press = resu_press(set, 1);
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->family, ResuFamily::Press);
  EXPECT_EQ(press->rows[0].entity, "node 1");
  // Node 1 sits at position 1, so its row reads reactions 6-11 rather than the first six.
  EXPECT_EQ(press->rows[0].values, (std::vector<double>{-1.0, -2.0, -3.0, -4.0, -5.0, -6.0}));
  EXPECT_EQ(ordered_bar_ids(set.cases[0]), (std::vector<std::int64_t>{2, 5}));
}

TEST(Lister, RestrictsSortsAndDeduplicates) {
  const StaticResults set = make_set();
  // Node 3 is asked for twice and first, yet the result has two rows, with node 3 last.
  const std::vector<std::int64_t> nodes = {3, 1, 3};
  const auto t = lister_nodes(set, 1, ResuFamily::Press, nodes);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->rows.size(), 2u);
  EXPECT_EQ(t->rows[0].entity, "node 1");
  EXPECT_EQ(t->rows[1].values, (std::vector<double>{10.0, 20.0, 30.0, 40.0, 50.0, 60.0}));

  const std::vector<std::int64_t> bars = {5, 5};
  const auto b = lister_bars(set, 0, ResuFamily::Contr, BarEnd::Extremity, bars);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->rows.size(), 1u);
  EXPECT_EQ(b->rows[0].values[5], 0.6);

  // An empty list gives the title and header only, not the full table.
  const auto empty = lister_nodes(set, 0, ResuFamily::Depla, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->render(),
            "# RESU DEPLA (case 0)\n"
            "      entity              dx              dy              dz              rx"
            "              ry              rz\n");
  const auto no_bars = lister_bars(set, 0, ResuFamily::Contr, BarEnd::Origin, {});
  ASSERT_TRUE(no_bars.has_value());
  EXPECT_TRUE(no_bars->rows.empty());
  EXPECT_EQ(no_bars->columns.size(), 6u);
}

// Checks run in their fixed order; the first failure is the one reported.
TEST(Lister, Errors) {
  const StaticResults set = make_set();
  // Two of these ids are unknown; the message names 8, the first one met.
  const std::vector<std::int64_t> nodes = {1, 8, 9};
  const std::vector<std::int64_t> bars = {2, 7};
  struct Row {
    std::expected<ResuTable, OutputError> got;
    std::string text;
  };
  // Rows with several faults fix the precedence: load case, then family, then ids. Case 2 with a
  // bar family and unknown nodes reports the case, and an unsuitable family is refused even for an
  // empty id list.
  const Row rows[] = {
      {resu_depla(set, 2), "RESU: load case 2 out of range (have 2 case(s))"},
      {resu_contr(set, 5, BarEnd::Origin), "RESU: load case 5 out of range (have 2 case(s))"},
      {lister_nodes(set, 2, ResuFamily::Contr, nodes),
       "RESU: load case 2 out of range (have 2 case(s))"},
      {lister_nodes(set, 0, ResuFamily::Contr, nodes),
       "RESU: unknown component/DOF selector 'CONTR is a bar family — use lister_bars'"},
      {lister_nodes(set, 0, ResuFamily::Contrg, {}),
       "RESU: unknown component/DOF selector 'CONTRG is a bar family — use lister_bars'"},
      {lister_nodes(set, 0, ResuFamily::Depla, nodes), "RESU: unknown node 8"},
      {lister_bars(set, 0, ResuFamily::Press, BarEnd::Origin, bars),
       "RESU: unknown component/DOF selector 'PRESS is not a per-bar end-force family — use "
       "lister_nodes / resu_contrg'"},
      {lister_bars(set, 0, ResuFamily::Contr, BarEnd::Origin, bars), "RESU: unknown bar 7"},
  };
  for (const Row& r : rows) {
    // This must stop the test on a value, since reading error() from an expected that holds a
    // value is undefined behaviour.
    ASSERT_FALSE(r.got.has_value()) << r.text;
    EXPECT_EQ(to_string(r.got.error()), r.text);
  }
  EXPECT_EQ(to_string(OutputError{OutputError::CitationRefused{"EN 1998-2 7.3"}}),
            "REPORT: refusing to cite 'EN 1998-2 7.3' — no clause text was supplied (the report "
            "presents supplied citations only; it does not invent clause texts)");
}

namespace {

// The entries cover the optional parts: no unit, no clause, no entity and no verdict, plus a
// section without entries. The span has a margin of 9.0 but no verdict, so neither rendering may
// print that margin.
Report pier_report() {
  Report r{"Pier checks", {}};
  r.sections.push_back({"Ductility",
                        {{"mu", 2.5, "", "pier P1", std::nullopt, Verdict::Pass, 0.5},
                         {"V_Ed", 12.0, "kN", "pier P2", "EN 1998-2 6.2.1(2)", Verdict::Fail,
                          -0.125}}});
  r.sections.push_back({"Notes", {}});
  r.sections.push_back({"Info", {{"span", 42.0, "m", "", std::nullopt, std::nullopt, 9.0}}});
  return r;
}

}  // namespace

// A missing unit, clause or verdict leaves no trace in the line, whereas an empty entity still
// prints its brackets.
TEST(Report, RendersText) {
  EXPECT_EQ(pier_report().render_text(),
            "===== Pier checks =====\n"
            "\n## Ductility\n"
            "  mu = 2.5  [pier P1]  -> OK (margin 0.5)\n"
            "  V_Ed = 12.0 kN  [pier P2]  (EN 1998-2 6.2.1(2))  -> NOT OK (margin -0.125)\n"
            "\n## Notes\n"
            "\n## Info\n"
            "  span = 42.0 m  []\n");
  EXPECT_EQ((Report{"Empty", {}}.render_text()), "===== Empty =====\n");
}

// Each row must keep five cells, so a missing clause or verdict becomes a dash and an empty entity
// a blank cell. A section without entries still gets its table header.
TEST(Report, RendersMarkdown) {
  EXPECT_EQ(pier_report().render_markdown(),
            "# Pier checks\n"
            "\n## Ductility\n\n"
            "| Quantity | Value | Entity | Clause | Verdict |\n"
            "|---|---|---|---|---|\n"
            "| mu | 2.5 | pier P1 | - | OK (margin 0.5) |\n"
            "| V_Ed | 12.0 kN | pier P2 | EN 1998-2 6.2.1(2) | NOT OK (margin -0.125) |\n"
            "\n## Notes\n\n"
            "| Quantity | Value | Entity | Clause | Verdict |\n"
            "|---|---|---|---|---|\n"
            "\n## Info\n\n"
            "| Quantity | Value | Entity | Clause | Verdict |\n"
            "|---|---|---|---|---|\n"
            "| span | 42.0 m |  | - | - |\n");
  EXPECT_EQ((Report{"Empty", {}}.render_markdown()), "# Empty\n");
}
