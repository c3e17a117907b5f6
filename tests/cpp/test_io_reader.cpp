// Reading model-file texts into records: forms of values, null against absent,
// reader errors with their key path and position, limits, and JSON input.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_error.hpp"
#include "io/model_dto.hpp"

using welv_io::AnyValue;
using welv_io::IoError;
using welv_io::ModelDto;

namespace {

// The whole reader-error text of a read that must fail ("" when it succeeds).
std::string read_error(const std::string& text) {
  // The result converts to true when it holds a model, and error() is read just when it does not.
  // Because success maps to the empty string, the tests below also write
  // EXPECT_EQ(read_error(text), "") to state that a text must be accepted.
  auto r = ModelDto::deserialize(text);
  return r ? std::string() : welv_io::to_string(r.error());
}

// Reads a text that must be accepted. EXPECT_TRUE is used because GoogleTest's ASSERT macros need
// a function returning void, so after a failure the caller still goes on, with a default ModelDto
// whose lists are empty. Callers therefore check sizes with ASSERT or index with at(), which
// throws instead of reading past the end.
ModelDto read_ok(const std::string& text) {
  auto r = ModelDto::deserialize(text);
  // GoogleTest evaluates what is streamed into the macro just when the check fails, so r.error()
  // is not touched on a successful read. The text is printed too, since many callers build it in a
  // loop.
  EXPECT_TRUE(r.has_value()) << welv_io::to_string(r.error()) << "\n--- text:\n" << text;
  return r ? *r : ModelDto{};
}

// One case of an error table. The pointers refer to string literals, so a row owns nothing. `text`
// becomes a std::string up to its first NUL, which means a case with an embedded NUL byte could
// not be written in this form.
struct ErrorRow {
  const char* what;
  const char* text;
  const char* message;
};

// Each row is checked with EXPECT, so one wrong message does not hide the rows after it. A failure
// is located in this loop rather than in the table, which is why `what` is printed to tell the
// rows apart.
void check_errors(const std::vector<ErrorRow>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(read_error(row.text), row.message) << row.what;
  }
}

}  // namespace

// Errors of the top-level record and of the model-level records, each with its
// key path and the position of the innermost value that is at fault.
TEST(ModelFileReader, ModelLevelErrors) {
  // Lines and columns count from 1. A wrong value is reported where it starts: in `  - {id: 1.5`
  // the brace is column 5, the key column 6 and the value column 10. An unknown key is reported at
  // the key, a missing or repeated one at the start of its record or mapping. A bare dash in
  // column 3 gives an empty node at column 4 and is entered as a record without keys, so `id` is
  // missing, whereas `~` is refused as a unit value.
  check_errors({
      {"empty text: no position", "", "missing field `option`"},
      {"comments only", "# just a comment\n", "missing field `option` at line 2 column 1"},
      {"document marker alone", "---\n", "missing field `option` at line 2 column 1"},
      {"top-level key in the wrong case", "option: plane\nNodes: []\n",
       "unknown field `Nodes`, expected one of `option`, `units`, `materials`, `sections`, `nodes`, "
       "`bars`, `supports`, `cable_elements`, `load_cases`, `study`, `combinations`, `envelopes` "
       "at line 2 column 1"},
      {"top level not a mapping", "- 1\n", "invalid type: sequence, expected struct ModelDto"},
      {"option missing is checked after everything else", "nodes:\n  - {id: 1, x: 0, y: 0, z: 0}\n",
       "missing field `option`"},
      {"second node without z: at the node's first key",
       "option: plane\nnodes:\n  - {id: 1, x: 0, y: 0, z: 0}\n  - id: 2\n    x: 1\n    y: 0\n",
       "nodes[1]: missing field `z` at line 4 column 5"},
      {"flow node without z: at its opening brace", "option: plane\nnodes: [{id: 1, x: 0, y: 0}]\n",
       "nodes[0]: missing field `z` at line 2 column 9"},
      {"float id", "option: plane\nnodes:\n  - {id: 1.5, x: 0, y: 0, z: 0}\n",
       "nodes[0].id: invalid type: floating point `1.5`, expected i64 at line 3 column 10"},
      {"integral float id", "option: plane\nnodes:\n  - {id: 1.0, x: 0, y: 0, z: 0}\n",
       "nodes[0].id: invalid type: floating point `1.0`, expected i64 at line 3 column 10"},
      {"id above the 64-bit range", "option: plane\nnodes:\n  - {id: 9223372036854775808, x: 0, y: 0, z: 0}\n",
       "nodes[0].id: invalid type: integer `9223372036854775808`, expected i64 at line 3 column 10"},
      {"leading zero is text", "option: plane\nnodes:\n  - {id: 012, x: 0, y: 0, z: 0}\n",
       "nodes[0].id: invalid type: string \"012\", expected i64 at line 3 column 10"},
      {"boolean id", "option: plane\nnodes:\n  - {id: true, x: 0, y: 0, z: 0}\n",
       "nodes[0].id: invalid type: boolean `true`, expected i64 at line 3 column 10"},
      {"overflowing float is text", "option: plane\nnodes:\n  - {id: 1, x: 1e999, y: 0, z: 0}\n",
       "nodes[0].x: invalid type: string \"1e999\", expected f64 at line 3 column 16"},
      {"hexadecimal is not a float", "option: plane\nnodes:\n  - {id: 1, x: 0x1F, y: 0, z: 0}\n",
       "nodes[0].x: invalid type: integer `31`, expected f64 at line 3 column 16"},
      {"quoted number is text", "option: plane\nnodes:\n  - {id: 1, x: \"0\", y: 0, z: 0}\n",
       "nodes[0].x: invalid type: string \"0\", expected f64 at line 3 column 16"},
      {"text is shown escaped", "option: plane\nnodes:\n  - {id: 1, x: \"a\\\"b\\\\c\\td\", y: 0, z: 0}\n",
       "nodes[0].x: invalid type: string \"a\\\"b\\\\c\\td\", expected f64 at line 3 column 16"},
      {"list where a float stands", "option: plane\nnodes:\n  - {id: 1, x: [0], y: 0, z: 0}\n",
       "nodes[0].x: invalid type: sequence, expected f64 at line 3 column 16"},
      {"node written as a bare dash", "option: plane\nnodes:\n  -\n  - {id: 2, x: 0, y: 0, z: 0}\n",
       "nodes[0]: missing field `id` at line 3 column 4"},
      {"node written as ~", "option: plane\nnodes:\n  - ~\n",
       "nodes[0]: invalid type: unit value, expected struct NodeDto at line 3 column 5"},
      {"null list", "option: plane\nmaterials: ~\n",
       "materials: invalid type: unit value, expected a sequence at line 2 column 12"},
      {"mapping where a list stands", "option: plane\nnodes: {id: 1}\n",
       "nodes: invalid type: map, expected a sequence at line 2 column 8"},
      {"defaulted float given null", "option: plane\nmaterials:\n  - {id: 1, E: 3.0e10, nu: ~}\n",
       "materials[0].nu: invalid type: unit value, expected f64 at line 3 column 28"},
      {"material without id nor E", "option: plane\nmaterials:\n  - {name: C35}\n",
       "materials[0]: missing field `id` at line 3 column 5"},
      {"unknown property", "option: plane\nsections:\n  - id: 1\n    kind: constant\n    props: {sx: 1, A: 2}\n",
       "sections[0].props: unknown field `A`, expected one of `sx`, `sy`, `sz`, `ix`, `iy`, `iz`, `ipol`, "
       "`vy`, `wy`, `vz`, `wz`, `exty`, `extz` at line 5 column 20"},
      {"property of the wrong form", "option: plane\nsections:\n  - id: 1\n    kind: constant\n    props: {iy: x}\n",
       "sections[0].props.iy: invalid type: string \"x\", expected f64 at line 5 column 17"},
      {"section without kind", "option: plane\nsections:\n  - {id: 4, name: deck}\n",
       "sections[0]: missing field `kind` at line 3 column 5"},
      {"cable element without ea", "option: plane\ncable_elements:\n  - {id: 1, n1: 1, n2: 2, l0: 10}\n",
       "cable_elements[0]: missing field `ea` at line 3 column 5"},
      {"key written as a mapping", "option: plane\nnodes:\n  - {? {a: 1} : 2}\n",
       "nodes[0]: invalid type: map, expected field identifier at line 3 column 8"},
      {"repeated key in a free-form value", "option: plane\nunits: {a: 1, a: 2}\n",
       "units: duplicate entry with key \"a\" at line 2 column 8"},
      {"repeated numeric key", "option: plane\nunits:\n  loads: {1: kN, 1: t}\n",
       "units.loads: duplicate entry with key 1 at line 3 column 10"},
      {"repeated null key", "option: plane\nunits: {~: 1, null: 2}\n",
       "units: duplicate entry with null key at line 2 column 8"},
      {"zero and minus zero are one key", "option: plane\nunits: {0.0: a, b: c, -0.0: d}\n",
       "units: duplicate entry with key -0.0 at line 2 column 8"},
      {"every NaN is one key", "option: plane\nunits: {.nan: a, .NaN: b}\n",
       "units: duplicate entry with key NaN at line 2 column 8"},
      {"repeated boolean key", "option: plane\nunits: {true: a, True: b}\n",
       "units: duplicate entry with key `true` at line 2 column 8"},
      {"repeated list key", "option: plane\nunits: {? [1, a] : 2, ? [1, b] : 3, ? [1, a] : 4}\n",
       "units: duplicate entry in YAML map at line 2 column 8"},
      {"repeated mapping key with zeros of both signs",
       "option: plane\nunits: {? {a: [0.0, .nan]} : 2, ? {a: [-0.0, .NaN]} : 3}\n",
       "units: duplicate entry in YAML map at line 2 column 8"},
      {"repeated top-level key", "option: plane\nnodes: []\nnodes: []\n", "duplicate field `nodes`"},
      {"error in the first of two repeated lists wins",
       "option: plane\nnodes: [{id: a}]\nnodes: []\n",
       "nodes[0].id: invalid type: string \"a\", expected i64 at line 2 column 14"},
      {"two documents", "option: plane\n---\noption: grill\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"merge key is not a record key",
       "option: plane\nmaterials:\n  - &m {id: 1, E: 2}\n  - <<: *m\n    id: 2\n",
       "materials[1]: unknown field `<<`, expected one of `id`, `name`, `E`, `nu`, `rho`, `g_dyn`, "
       "`alpha_temp` at line 4 column 5"},
      {"alias without anchor", "option: plane\nunits: *si\n", "unknown anchor at line 2 column 8"},
  });
  // An empty view without storage reads as the empty text.
  auto none = ModelDto::deserialize(std::string_view{});
  // ASSERT rather than EXPECT, because the next line calls error(), which needs a failed result.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(welv_io::to_string(none.error()), "missing field `option`");
}

// Errors of the bar, support, load-case, load and study records.
TEST(ModelFileReader, RecordErrors) {
  // A short array is reported as "expected an array of length 3", a long one as "expected sequence
  // of 3 elements", both at the opening bracket in column 60. A wrong element adds its index to
  // the path and uses its own position: in `[0, x, 0]` the bracket is column 60 and `x` column 64.
  // A key counts as given even when its value is null, so `name: null` followed by `name: G` is a
  // repeat. When several keys are missing, one is named: `n2` for the bar that also lacks
  // `material`.
  check_errors({
      {"bar without n2 nor material", "option: plane\nbars:\n  - {id: 1, n1: 1, section: 1}\n",
       "bars[0]: missing field `n2` at line 3 column 5"},
      {"offset too short", "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_or: [0.0, 0.1]}\n",
       "bars[0].ecc_or: invalid length 2, expected an array of length 3 at line 3 column 60"},
      {"offset too long", "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_or: [0, 0, 0.1, 0]}\n",
       "bars[0].ecc_or: invalid length 4, expected sequence of 3 elements at line 3 column 60"},
      {"offset empty", "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_or: []}\n",
       "bars[0].ecc_or: invalid length 0, expected an array of length 3 at line 3 column 60"},
      {"offset as a scalar", "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_ex: 5}\n",
       "bars[0].ecc_ex: invalid type: integer `5`, expected an array of length 3 at line 3 column 60"},
      {"offset element of the wrong form",
       "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_or: [0, x, 0]}\n",
       "bars[0].ecc_or[1]: invalid type: string \"x\", expected f64 at line 3 column 64"},
      {"soil zone of four numbers",
       "option: plane\nbars:\n  - id: 1\n    n1: 1\n    n2: 2\n    section: 1\n    material: 1\n"
       "    soil_zones:\n      - [1, 2, 3, 4, 5]\n      - [1, 2, 3, 4]\n",
       "bars[0].soil_zones[1]: invalid length 4, expected an array of length 5 at line 10 column 9"},
      {"soil zone written as a bare dash",
       "option: plane\nbars:\n  - id: 1\n    n1: 1\n    n2: 2\n    section: 1\n    material: 1\n"
       "    soil_zones:\n      -\n",
       "bars[0].soil_zones[0]: invalid length 0, expected an array of length 5 at line 9 column 8"},
      {"support as a bare dash", "option: plane\nsupports:\n  -\n", "supports[0]: missing field `node` at line 3 column 4"},
      {"support as {}", "option: plane\nsupports:\n  - {}\n", "supports[0]: missing field `node` at line 3 column 5"},
      {"support as ~", "option: plane\nsupports:\n  - ~\n",
       "supports[0]: invalid type: unit value, expected struct SupportDto at line 3 column 5"},
      {"spring list of text", "option: plane\nsupports:\n  - {node: 1, elastic_diag: [1, k]}\n",
       "supports[0].elastic_diag[1]: invalid type: string \"k\", expected f64 at line 3 column 33"},
      {"study station as a bare dash", "option: plane\nstudy:\n  -\n", "study[0]: missing field `bar` at line 3 column 4"},
      {"negative divisions", "option: plane\nstudy:\n  - {bar: 1, divisions: -1}\n",
       "study[0].divisions: invalid type: integer `-1`, expected usize at line 3 column 25"},
      {"load key in the wrong case", "option: plane\nload_cases:\n  - id: 1\n    loads:\n      - {type: bar_uniform, bar: 1, Fx: 2}\n",
       "load_cases[0].loads[0]: unknown field `Fx`, expected one of `type`, `node`, `bar`, `fx`, `fy`, `fz`, "
       "`mx`, `my`, `mz`, `frame`, `dx`, `dy`, `dz`, `rx`, `ry`, `rz`, `dt`, `gy`, `gz`, `gx`, `at`, `w1`, "
       "`w2`, `wmid`, `eps_x`, `kappa_x`, `kappa_y`, `kappa_z`, `x1`, `x2`, `e1`, `e2`, `jump`, `vy`, `vz` "
       "at line 5 column 37"},
      {"load key given twice", "option: plane\nload_cases:\n  - id: 1\n    loads:\n      - {type: nodal_force, fx: 1, fx: 2}\n",
       "load_cases[0].loads[0]: duplicate field `fx` at line 5 column 9"},
      {"float load key given null", "option: plane\nload_cases:\n  - id: 1\n    loads:\n      - {type: nodal_force, fx: ~}\n",
       "load_cases[0].loads[0].fx: invalid type: unit value, expected f64 at line 5 column 33"},
      {"load without type", "option: plane\nload_cases:\n  - id: 1\n    loads:\n      - {bar: 1}\n",
       "load_cases[0].loads[0]: missing field `type` at line 5 column 9"},
      {"load-case name twice, first null", "option: plane\nload_cases:\n  - id: 1\n    name: null\n    name: G\n",
       "load_cases[0]: duplicate field `name` at line 3 column 5"},
      {"releases not a list", "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: ry_or}\n",
       "bars[0].releases: invalid type: string \"ry_or\", expected a sequence at line 3 column 62"},
  });
}

// A syntax error is met where it stands in the text: a record error wholly
// before it is reported first, and a record cut short by it reports the
// syntax error rather than its missing keys.
TEST(ModelFileReader, ErrorsInTextOrderAgainstSyntaxErrors) {
  check_errors({
      {"bad node before an unterminated text",
       "option: plane\nnodes:\n  - {id: 1, x: 0, y: 0, q: 1}\n  - {id: 2, x: \"open\n",
       "nodes[0]: unknown field `q`, expected one of `id`, `x`, `y`, `z` at line 3 column 25"},
      {"node cut short by an unterminated text",
       "option: plane\nnodes:\n  - {id: 1, x: 0, y: 0, z: 0}\n  - {id: 2, x: \"open\n",
       "found unexpected end of stream at line 5 column 1, while scanning a quoted scalar at line 4 column 16"},
      {"syntax error before the missing option",
       "nodes:\n  - {id: 1, x: 0, y: 0, z: 0}\n  - {id: 2, x: 1\n",
       "did not find expected ',' or '}' at line 4 column 1, while parsing a flow mapping at line 3 column 5"},
      {"bad top-level key before a syntax error", "option: plane\nnode: 1\nnodes: ]\n",
       "unknown field `node`, expected one of `option`, `units`, `materials`, `sections`, `nodes`, `bars`, "
       "`supports`, `cable_elements`, `load_cases`, `study`, `combinations`, `envelopes` at line 2 column 1"},
      {"syntax error after a complete first document", "option: plane\n...\n]\n",
       "deserializing from YAML containing more than one document is not supported"},
  });
}

// An error keeps the first position given to it: a value reached through an
// alias is reported under the alias's path, at the anchored text.
TEST(ModelFileReader, AliasErrorsKeepTheAnchoredPosition) {
  // In `units: &bad [1]` the ampersand stands in column 8 and the bracket in column 13. The
  // expected column is 8, so the position of an anchored value is that of its anchor mark. `units`
  // itself accepts the list, being free-form; the error arises only when the alias puts the same
  // list where a float belongs.
  EXPECT_EQ(read_error("option: plane\nunits: &bad [1]\nnodes:\n  - {id: 1, x: *bad, y: 0, z: 0}\n"),
            "nodes[0].x: invalid type: sequence, expected f64 at line 2 column 8");
  EXPECT_EQ(read_error("option: plane\nunits: &n {id: 1, x: 0, y: 0}\nnodes:\n  - *n\n"),
            "nodes[0]: missing field `z` at line 2 column 8");
}

// Anchors may stand anywhere before their aliases, also after many records.
TEST(ModelFileReader, AliasesAcrossTheFile) {
  std::string text = "option: plane\nnodes:\n";
  // Node i lands at index i - 1 and has x equal to its id, so the checks below can tell a literal
  // coordinate from an aliased one: index 0 must give 1.0.
  for (int i = 1; i <= 200; ++i) text += "  - {id: " + std::to_string(i) + ", x: " + std::to_string(i) + ", y: 0, z: 0}\n";
  // This node goes to index 200 and carries two anchors, one on the record and one on a scalar
  // inside it. Both are used later, so replaying the outer one must not disturb the inner one.
  text += "  - &top {id: 201, x: &x0 1.5, y: 0, z: 0}\n";
  // Ids 202 to 400 are 199 nodes at indexes 201 to 399, all with x taken from the anchored scalar.
  // The alias that follows the loop adds index 400, which makes 401 nodes in all.
  for (int i = 202; i <= 400; ++i) text += "  - {id: " + std::to_string(i) + ", x: *x0, y: 0, z: 0}\n";
  text += "  - *top\nunits: {copy: *top, again: *x0}\n";
  const ModelDto m = read_ok(text);
  ASSERT_EQ(m.nodes.size(), 401u);
  EXPECT_EQ(m.nodes[0].x, 1.0);
  EXPECT_EQ(m.nodes[399].x, 1.5);
  EXPECT_EQ(m.nodes[400], m.nodes[200]);
  ASSERT_TRUE(m.units.has_value());
  // The replayed node has four entries here, id, x, y and z: the same anchored text serves as a
  // typed record in `nodes` and as a plain mapping under `units`.
  EXPECT_EQ(m.units->entries.at(0).second.entries.size(), 4u);
  EXPECT_EQ(m.units->entries.at(1).second.number, AnyValue::Number(1.5));
}

TEST(ModelFileReader, Limits) {
  // Six levels of nine aliases each: 9^5 aliases followed from a few dozen events.
  const std::string bomb =
      "option: plane\n"
      "units:\n"
      "  a: &a [x, x, x, x, x, x, x, x, x]\n"
      "  b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "  c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "  d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "  e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "  f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e]\n";
  // Refused at the alias that spends the budget, here one met while replaying `*b`.
  EXPECT_EQ(read_error(bomb), "repetition limit exceeded at line 4 column 22");
  // Fewer repetitions than 100 per event are followed.
  const ModelDto small = read_ok("option: plane\nunits:\n  a: &a [x, x]\n  b: [*a, *a, *a]\n");
  // Guards the dereference below, where `b` must hold three items, one for each followed alias of
  // `a`.
  ASSERT_TRUE(small.units.has_value());
  EXPECT_EQ(small.units->entries.at(1).second.items.size(), 3u);

  // The top-level mapping is the first of 128 levels.
  const auto nested = [](int lists) {
    // The text `units: ` fills seven columns, so the n-th opening bracket stands in column 7 + n.
    return "option: plane\nunits: " + std::string(lists, '[') + std::string(lists, ']') + "\n";
  };
  // With the top-level mapping as one level, 127 lists reach exactly 128, the deepest nesting
  // still accepted.
  EXPECT_EQ(read_error(nested(127)), "");
  // One list more would be level 129. It is refused at the 128th bracket, in column 7 + 128 = 135.
  EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 2 column 135");

  // A value read over without being looked into (elements past a fixed
  // length) is held to the same nesting: one level past what readers enter.
  const auto extra_element = [](int lists) {
    // Four levels are already open where the extra brackets begin: the top-level mapping, the
    // `bars` list, the bar and the `ecc_or` list. The list opens in column 60 and its three zeros
    // take columns 61 to 69, so the n-th extra bracket stands in column 69 + n.
    return "option: plane\nbars:\n  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_or: [0, 0, 0, " +
           std::string(lists, '[') + std::string(lists, ']') + "]}\n";
  };
  // 4 + 125 = 129 levels, the one level past 128 that is granted to values merely read over. The
  // nesting passes, so the error left to report is the fourth element itself.
  EXPECT_EQ(read_error(extra_element(125)),
            "bars[0].ecc_or: invalid length 4, expected sequence of 3 elements at line 3 column 60");
  // The 126th bracket would be level 130 and stands in column 69 + 126 = 195. The nesting error
  // takes precedence over the length error, because it is met before the end of the list is
  // reached.
  EXPECT_EQ(read_error(extra_element(126)), "recursion limit exceeded at line 3 column 195");
  // The column is the same for 100,000 brackets as for 126, which shows that the reader stops at
  // the bracket that goes too deep and does not walk the rest.
  EXPECT_EQ(read_error(extra_element(100'000)), "recursion limit exceeded at line 3 column 195");
}

namespace {

// The refusal and the peak memory of the whole test process so far: the time these refusals
// take is measured by bench/bench_model_fuzz.py, not here.
struct Refusal {
  std::string message;
  // In units of 1024 kB. This is a high-water mark of the process, so it does not fall when memory
  // is freed, and a reading includes whatever earlier tests in the same run needed.
  long peak_rss_mb = 0;
};

// Runs the read first and asks for the usage afterwards, so that the peak includes the read. The
// error text is stored before getrusage is called, and the member left out of the braces starts at
// its default of 0.
Refusal refusal(const std::string& text) {
  Refusal r{read_error(text)};
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024. Other systems may use another
  // unit; macOS reports bytes.
  r.peak_rss_mb = usage.ru_maxrss / 1024;
  return r;
}

// Joins n copies with separators between them and none at the end: repeated("0", 3) gives `0, 0,
// 0`, and n = 0 gives an empty string. The default separator makes the result fit straight into a
// flow list.
std::string repeated(std::string_view item, int n, std::string_view separator = ", ") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i != 0) s += separator;
    s += item;
  }
  return s;
}

}  // namespace

// Aliases are charged every event they replay, against a budget taken on the
// text read so far and capped in absolute terms: a small text can neither
// build a tree of gigabytes nor make the reader parse the rest of the text to
// find more budget. (Before, a 0.3 MB text reached 2.4 GB in 8 s, and an
// exhausted budget behind 100,000 brackets held the reader for a minute.)
TEST(ModelFileReader, AliasBombsAreRefusedEarly) {
  // 100,000 digits and 99,999 separators of two characters make 299,998 bytes, so each text that
  // holds this list is only about 0.3 MB long.
  const std::string zeros = repeated("0", 100'000);
  // Five anchored lists of nine items, each made of the one before. Written out, `a` has 9
  // scalars, `b` 81, `c` 729, `d` 6,561 and `e` 59,049. The lines are indented by two spaces
  // because they are placed under a `units:` key.
  const std::string nine_levels =
      "  a: &a [x, x, x, x, x, x, x, x, x]\n"
      "  b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "  c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "  d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "  e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d]\n";
  // The texts are put together at run time, so a row owns its strings, unlike ErrorRow with its
  // pointers to literals.
  struct Row {
    const char* what;
    std::string text;
    // Compared as a prefix. Two rows stop after the word "column", so they fix the line of the
    // refusal but leave open which alias of that line spends the budget.
    std::string message_start;
  };
  const Row rows[] = {
      {"one long list replayed 2,000 times",
       "option: plane\nunits: {a: &a [" + zeros + "], b: [" + repeated("*a", 2000) + "]}\n",
       "repetition limit exceeded at line 2 column "},
      {"nested aliases after a long padding list",
       "option: plane\nunits:\n  pad: [" + zeros + "]\n  a: &a [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n" +
           "  b: &b [" + repeated("*a", 10) + "]\n  c: &c [" + repeated("*b", 10) + "]\n" +
           "  d: &d [" + repeated("*c", 10) + "]\n  e: &e [" + repeated("*d", 10) + "]\n" +
           "  f: &f [" + repeated("*e", 10) + "]\n  g: [" + repeated("*f", 10) + "]\n",
       "repetition limit exceeded at line 5 column "},
      {"100,000 brackets after five lines of nested aliases",
       "option: plane\nunits:\n" + nine_levels + "study: " + std::string(100'000, '[') +
           std::string(100'000, ']') + "\n",
       "repetition limit exceeded at line 4 column 22"},
  };
  for (const Row& row : rows) {
    const Refusal r = refusal(row.text);
    EXPECT_TRUE(r.message.starts_with(row.message_start)) << row.what << ": " << r.message;
    // The bound is for the process as a whole. GoogleTest runs the tests of a suite in the order
    // they are defined unless told to shuffle, so this runs before MemoryBudget, whose reads under
    // a 2 GB budget would count towards the same peak.
    EXPECT_LT(r.peak_rss_mb, 1024) << row.what;
  }
}

// The memory a read holds is counted against its budget as the records arrive:
// a text whose records need more is refused where it stands, saying about how
// much the whole text needs (what the part read holds, scaled to the whole
// text) against what there is. Each text here is a few megabytes whose records
// take a hundred times more: refused under a budget of 50 MB, read under 2 GB.
TEST(ModelFileReader, MemoryBudget) {
  // Each record has 25 characters and a separator of two, so the list is about 4 MB. All the nodes
  // share id 1, and the reads that must succeed below show that the reader does not compare ids
  // between records.
  const std::string nodes = repeated("{id: 1, x: 0, y: 0, z: 0}", 150'000);
  struct Row {
    const char* what;
    std::string text;
    // A regular expression, not plain text: the brackets are escaped and the index is left open,
    // because the record at which the budget runs out depends on the sizes of the types in memory.
    const char* refused_at;  // the path of the refusal
  };
  const Row rows[] = {
      {"short load records (600 bytes each)",
       "option: plane\nload_cases: [{id: 1, loads: [" + repeated("{type: a}", 100'000) + "]}]\n",
       R"(load_cases\[0\]\.loads\[\d+\]: )"},
      {"a free-form list", "option: plane\nunits: [" + repeated("0", 750'000) + "]\n", R"(units\[\d+\]: )"},
      // The parse events from an anchor on are kept for its aliases: ten times the node records.
      {"node records after an anchor", "option: plane\nnodes: [&n " + nodes + "]\n", R"((nodes\[\d+\]: )?)"},
  };
  // Its four groups are the amount needed, its unit, the megabytes read so far and the megabytes
  // of the whole text. The budget is fixed in the pattern as "50 MB", the 50'000'000 bytes passed
  // below, so the message counts in decimal megabytes.
  const std::string pattern_end =
      R"(the model needs about ([\d.]+) (MB|GB) of memory for its records, more than the 50 MB )"
      R"(available \(judged on the first ([\d.]+) of ([\d.]+) MB of text\) at line 2 column \d+)";
  for (const Row& row : rows) {
    auto refused = ModelDto::deserialize(row.text, 50'000'000);
    ASSERT_FALSE(refused.has_value()) << row.what;
    // Must stay a named string for the rest of the loop body: the match object keeps iterators
    // into it, not copies of the matched text.
    const std::string message = welv_io::to_string(refused.error());
    std::smatch m;
    // regex_match needs the whole message to fit, so extra words at either end fail as well. It is
    // an ASSERT because the groups are read next and would be empty without a match.
    ASSERT_TRUE(std::regex_match(message, m, std::regex(row.refused_at + pattern_end)))
        << row.what << ": " << message;
    // The groups are counted from the end because the path pattern may bring groups of its own.
    // The first two rows have none, so the match has 5 entries and the amount is m[1]; the third
    // has two, so it has 7 entries and the amount is m[3]. An amount in GB is turned into MB
    // before it is compared with the budget.
    EXPECT_GT(std::stod(m[m.size() - 4]) * (m[m.size() - 3] == "GB" ? 1000 : 1), 50) << row.what;
    EXPECT_LT(std::stod(m[m.size() - 2]), std::stod(m[m.size() - 1])) << row.what;  // refused before the end
    // Rebuilds the size as the message rounds it, to a tenth of a megabyte. The first text has
    // 1,100,045 bytes: divided by 1e5 that is 11.00045, rounded 11, and divided by 10 it is 1.1.
    // Comparing doubles with == works here because 11 / 10 and the parsed "1.1" are both the
    // double nearest to that value.
    EXPECT_EQ(std::stod(m[m.size() - 1]), std::round(static_cast<double>(row.text.size()) / 1e5) / 10) << row.what;
    EXPECT_TRUE(ModelDto::deserialize(row.text, 2'000'000'000).has_value()) << row.what;
  }
  // Without an anchor the parse events are let go as they are read.
  EXPECT_TRUE(ModelDto::deserialize("option: plane\nnodes: [" + nodes + "]\n", 50'000'000).has_value());
}

// Keys that may be absent, null or empty, and the defaults they then take.
TEST(ModelFileReader, NullAgainstAbsent) {
  // What a null does depends on the kind of field. An optional one becomes absent, whether written
  // `~`, `null` or left blank. A plain text keeps what is written, so `frame: ~` gives "~" and a
  // blank `frame:` gives "". A list field such as `releases:` may be left blank and is then empty.
  // A plain float has no such freedom: ModelLevelErrors shows `nu: ~` being refused.
  const ModelDto m = read_ok(R"(option: 3
units:
materials:
  - {id: 1, E: 2.1e11}
  - {id: 2, E: 3.5e10, name: ~, rho: , alpha_temp: null, nu: 0.25, g_dyn: 10}
sections:
  - id: 1
    kind: VAR_LIN
    props: {}
    props_or:
    props_ex: ~
    axis: ""
bars:
  - id: 1
    n1: 1
    n2: 2
    section: 1
    material: 1
    ecc_or: null
    ecc_ex:
    soil_zones:
    releases:
supports:
  - {node: 1, elastic_diag: ~, elastic_full: [], rot_alpha: ~}
load_cases:
  - {id: 1, name: null}
  - id: 2
    loads:
      - {type: bar_uniform, bar: 1}
      - {type: 12, bar: ~, frame: ~, dx: ~, dy: , w1: null}
      - type: x
        frame:
        node: 4
      - {type: x, frame: LOC}
study:
  - {bar: 1, divisions: 0x10, rel: , abs: [0.5]}
combinations: []
envelopes: ~
)");
  // The option is given as an unquoted 3 and must arrive as the text "3", not be refused as an
  // integer.
  EXPECT_EQ(m.option, "3");
  EXPECT_FALSE(m.units.has_value());
  EXPECT_TRUE(m.nodes.empty());
  EXPECT_TRUE(m.cable_elements.empty());

  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_EQ(m.materials[0].nu, 0.2);
  EXPECT_EQ(m.materials[0].g_dyn, 9.81);
  // An optional counts as true when it holds a value, even 0.0 or an empty text, so this tests
  // presence and not content. The first material leaves the keys out and the next line checks the
  // one that sets them to null: both must end up the same.
  EXPECT_FALSE(m.materials[0].name || m.materials[0].rho || m.materials[0].alpha_temp);
  EXPECT_FALSE(m.materials[1].name || m.materials[1].rho || m.materials[1].alpha_temp);
  EXPECT_EQ(m.materials[1].nu, 0.25);
  EXPECT_EQ(m.materials[1].g_dyn, 10.0);

  const auto& s = m.sections.at(0);
  EXPECT_EQ(s.kind, "VAR_LIN");
  ASSERT_TRUE(s.props.has_value());
  // `props: {}` is a record that is present with every property unset, in contrast to the blank
  // `props_or:` and the null `props_ex`, which give no record at all.
  EXPECT_EQ(*s.props, welv_io::PropsDto{});
  EXPECT_FALSE(s.props_or || s.props_mi || s.props_ex);
  // A quoted empty text is a value, so the field is present and empty.
  EXPECT_EQ(s.axis, std::optional<std::string>(""));

  const auto& b = m.bars.at(0);
  EXPECT_EQ(b.beta, 0.0);
  EXPECT_TRUE(b.releases.empty() && b.soil_zones.empty());
  EXPECT_FALSE(b.ecc_or || b.ecc_ex || b.soil);

  const auto& sup = m.supports.at(0);
  EXPECT_FALSE(sup.elastic_diag || sup.rot_alpha);
  // An optional list keeps the difference between an empty list and no list: `elastic_full: []` is
  // present with no numbers, while the null `elastic_diag` above is absent.
  EXPECT_EQ(sup.elastic_full, std::optional<std::vector<double>>(std::vector<double>{}));
  EXPECT_TRUE(sup.fixed.empty());

  EXPECT_FALSE(m.load_cases.at(0).name.has_value());
  EXPECT_TRUE(m.load_cases.at(0).loads.empty());
  const auto& loads = m.load_cases.at(1).loads;
  ASSERT_EQ(loads.size(), 4u);
  // Starts from a default LoadDto and sets the two keys given in the text. Comparing the whole
  // record then checks the defaults of the remaining fields at once, so a changed default in the
  // reader alone is noticed here.
  welv_io::LoadDto only_type_and_bar;
  only_type_and_bar.type = "bar_uniform";
  only_type_and_bar.bar = 1;
  EXPECT_EQ(loads[0], only_type_and_bar);  // every float 0 but x2 = 1, frame "global"
  EXPECT_EQ(loads[0].x2, 1.0);
  EXPECT_EQ(loads[0].frame, "global");
  // An unquoted 12 is taken as text where a text is expected, while the same literal would be an
  // integer in a field such as `node`.
  EXPECT_EQ(loads[1].type, "12");
  EXPECT_EQ(loads[1].frame, "~");
  EXPECT_FALSE(loads[1].bar || loads[1].dx || loads[1].dy || loads[1].w1);
  EXPECT_EQ(loads[2].frame, "");
  EXPECT_EQ(loads[2].node, std::optional<std::int64_t>(4));
  EXPECT_EQ(loads[3].frame, "LOC");

  const auto& st = m.study.at(0);
  // The text gives 0x10, so the prefixed forms work for unsigned fields too: 16.
  EXPECT_EQ(st.divisions, std::optional<std::size_t>(16));
  EXPECT_FALSE(st.rel.has_value());
  EXPECT_EQ(st.abs, std::optional<std::vector<double>>(std::vector<double>{0.5}));

  // A free-form value follows the same split as an optional list: `[]` is a value of kind Sequence
  // with no items, `~` leaves the field unset.
  ASSERT_TRUE(m.combinations.has_value());
  EXPECT_EQ(m.combinations->kind, AnyValue::Kind::Sequence);
  EXPECT_TRUE(m.combinations->items.empty());
  EXPECT_FALSE(m.envelopes.has_value());
}

// Integer and float literals as the reader takes them.
TEST(ModelFileReader, ScalarForms) {
  struct IntRow {
    const char* literal;
    std::int64_t value;
  };
  // The lowest 64-bit integer is the delicate row. Its digits, 9223372036854775808, are one more
  // than the largest positive value and are refused without the sign in ModelLevelErrors, so the
  // sign has to be taken into account before the range is judged.
  for (const IntRow& r : std::vector<IntRow>{{"0x1F", 31},
                                             {"-0x10", -16},
                                             {"0o17", 15},
                                             {"+0b101", 5},
                                             {"+7", 7},
                                             {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                                             {"0", 0}}) {
    // The literal is pasted into a one-node model that has no newline at its end, so this also
    // covers a text that stops right after its last bracket.
    const ModelDto m = read_ok(std::string("option: x\nnodes: [{id: ") + r.literal + ", x: 0, y: 0, z: 0}]");
    EXPECT_EQ(m.nodes.at(0).id, r.value) << r.literal;
  }
  const double inf = std::numeric_limits<double>::infinity();
  struct FloatRow {
    const char* literal;
    double value;
  };
  // A float that is too small is accepted and becomes zero, as in 1e-400, whereas one that is too
  // large, 1e999, is treated as text and refused in ModelLevelErrors. Infinity has to be written
  // as such, in one of the spellings below. An integer literal like 3 is fine for a float field.
  for (const FloatRow& r : std::vector<FloatRow>{{"3", 3.0},
                                                 {"-0.5", -0.5},
                                                 {".5", 0.5},
                                                 {"2.1e11", 2.1e11},
                                                 {"+1E-3", 1e-3},
                                                 {"1e-400", 0.0},
                                                 {".inf", inf},
                                                 {"+.Inf", inf},
                                                 {"-.INF", -inf}}) {
    const ModelDto m = read_ok(std::string("option: x\nnodes: [{id: 1, x: ") + r.literal + ", y: 0, z: 0}]");
    EXPECT_EQ(m.nodes.at(0).x, r.value) << r.literal;
  }
  // Tested with isnan because a NaN compares unequal to everything, itself included, so it cannot
  // be a row of the table above.
  EXPECT_TRUE(std::isnan(read_ok("option: x\nnodes: [{id: 1, x: .NaN, y: 0, z: 0}]").nodes.at(0).x));
  // Any scalar is a text, a block scalar included.
  EXPECT_EQ(read_ok("option: |\n  spatiale\n").option, "spatiale\n");
  // For a text field the spelling counts, not the type the scalar would otherwise have: `true`
  // and, on the next line, `~` are kept as written.
  EXPECT_EQ(read_ok("option: true\n").option, "true");
  EXPECT_EQ(read_ok("option: ~\n").option, "~");
  // A standard string tag makes a plain scalar text.
  EXPECT_EQ(read_error("option: x\nnodes: [{id: !!str 1, x: 0, y: 0, z: 0}]"),
            "nodes[0].id: invalid type: string \"1\", expected i64 at line 2 column 14");
}

TEST(ModelFileReader, FreeFormValues) {
  const ModelDto m = read_ok(
      "option: plane\n"
      "units: {length: m, force: kN, scale: [1, -2, 0.5, 18446744073709551615], on: true, none: ~}\n"
      "combinations: !comb {ULS: [G, Q]}\n"
      "envelopes: [SI]\n");
  ASSERT_TRUE(m.units.has_value());
  const AnyValue& u = *m.units;
  ASSERT_EQ(u.kind, AnyValue::Kind::Mapping);
  // Entries are looked up by position below, so the test also relies on the mapping keeping the
  // order of the text.
  ASSERT_EQ(u.entries.size(), 5u);
  EXPECT_EQ(u.entries[0].first.text, "length");
  EXPECT_EQ(u.entries[1].second.text, "kN");
  const auto& scale = u.entries[2].second.items;
  ASSERT_EQ(scale.size(), 4u);
  // The expected numbers are built from exact types, because a free-form value keeps the kind of
  // number that was written: signed integers for 1 and -2, a double for 0.5, and an unsigned
  // integer for 18446744073709551615, which is 2^64 - 1 and fits no signed 64-bit type.
  EXPECT_EQ(scale[0].number, AnyValue::Number(std::int64_t{1}));
  EXPECT_EQ(scale[1].number, AnyValue::Number(std::int64_t{-2}));
  EXPECT_EQ(scale[2].number, AnyValue::Number(0.5));
  EXPECT_EQ(scale[3].number, AnyValue::Number(std::uint64_t{18446744073709551615ULL}));
  EXPECT_EQ(u.entries[3].second.kind, AnyValue::Kind::Bool);
  EXPECT_EQ(u.entries[4].second.kind, AnyValue::Kind::Null);
  ASSERT_TRUE(m.combinations.has_value());
  // A tag of the file's own, unlike the standard `!!str`, is kept: the value becomes a Tagged node
  // whose text is the tag with its exclamation mark and whose first item is the value that was
  // tagged.
  EXPECT_EQ(m.combinations->kind, AnyValue::Kind::Tagged);
  EXPECT_EQ(m.combinations->text, "!comb");
  EXPECT_EQ(m.combinations->items.at(0).kind, AnyValue::Kind::Mapping);
  EXPECT_EQ(m.envelopes->items.at(0).text, "SI");
  // An integer key, a float key and a text key are different keys.
  EXPECT_EQ(read_error("option: plane\nunits: {1: a, 1.0: b, \"1\": c, [1]: d, !t 1: e}\n"), "");
  // Lists whose texts would run together are different keys.
  EXPECT_EQ(read_error("option: plane\nunits: {? [a, b] : 1, ? [ab] : 2, ? [a, b, \"\"] : 3}\n"), "");

  // A long free-form block is checked for repeated keys in linear time: the
  // repeat of the first key is found at the end of 50000 entries.
  std::string big = "option: plane\nunits:\n";
  // The keys k0 to k49999 are all different, so the text as built here must read. Comparing every
  // pair would take about 1.25 billion comparisons; the test does not measure time, so a slow
  // check would show just as a long run.
  for (int i = 0; i < 50000; ++i) big += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  EXPECT_EQ(read_error(big), "");
  big += "  k0: again\n";
  EXPECT_EQ(read_error(big), "units: duplicate entry with key \"k0\" at line 3 column 3");
  // So is one whose keys are lists.
  std::string lists = "option: plane\nunits:\n";
  // Every entry takes two lines, a one-element list as the key after `?` and the value after `:`.
  for (int i = 0; i < 50000; ++i) lists += "  ? [" + std::to_string(i) + "]\n  : 0\n";
  EXPECT_EQ(read_error(lists), "");
  lists += "  ? [0]\n  : 1\n";
  // For a list key the message does not quote the key, so the path and the start of the mapping
  // are all it gives to find the place.
  EXPECT_EQ(read_error(lists), "units: duplicate entry in YAML map at line 3 column 3");
}

// A JSON text, pretty-printed with tabs and using JSON escapes, reads to the
// same records as its YAML form.
TEST(ModelFileReader, JsonReadsLikeYaml) {
  // A raw C++ string, so the backslashes reach the YAML reader as they stand. The note has a
  // literal tab between `a` and `b`, and the JSON text writes the same character as an escape.
  const std::string yaml = R"(option: plane
units: {note: "a	b / é \"q\" \\"}
materials:
  - {id: 1, name: S355, E: 2.1e11, rho: 7850}
nodes:
  - {id: 1, x: 0, y: 0, z: 0}
  - {id: 2, x: 12.5, y: -0.25, z: 1e-3}
bars:
  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_ex], ecc_or: [0, 0, 0.1]}
load_cases:
  - id: 1
    name: "dead load"
    loads:
      - {type: bar_uniform, bar: 1, fz: -25, frame: local}
)";
  // Two layers of escapes meet here. "\t" is a real tab that indents the JSON, while "\\t" puts a
  // backslash and a `t` into the text for the reader to decode. The second node has no space after
  // its colons, a form that the quoted keys make possible.
  const std::string json =
      "{\n"
      "\t\"option\": \"plane\",\n"
      "\t\"units\": {\"note\": \"a\\tb \\/ \\u00e9 \\\"q\\\" \\\\\"},\n"
      "\t\"materials\": [{\"id\": 1, \"name\": \"S355\", \"E\": 2.1e11, \"rho\": 7850}],\n"
      "\t\"nodes\": [\n"
      "\t\t{\"id\": 1, \"x\": 0, \"y\": 0, \"z\": 0},\n"
      "\t\t{\"id\":2,\"x\":12.5,\"y\":-0.25,\"z\":1e-3}\n"
      "\t],\n"
      "\t\"bars\": [{\"id\": 1, \"n1\": 1, \"n2\": 2, \"section\": 1, \"material\": 1,\n"
      "\t\t\"releases\": [\"ry_ex\"], \"ecc_or\": [0, 0, 0.1]}],\n"
      "\t\"load_cases\": [{\"id\": 1, \"name\": \"dead load\",\n"
      "\t\t\"loads\": [{\"type\": \"bar_uniform\", \"bar\": 1, \"fz\": -25, \"frame\": \"local\"}]}]\n"
      "}\n";
  const ModelDto from_yaml = read_ok(yaml);
  const ModelDto from_json = read_ok(json);
  EXPECT_EQ(from_json, from_yaml);
  ASSERT_TRUE(from_json.units.has_value());
  EXPECT_EQ(from_json.units->entries.at(0).second.text, "a\tb / \xC3\xA9 \"q\" \\");
  EXPECT_EQ(from_json.nodes.at(1).z, 1e-3);

  // A minimal JSON model reads like its YAML form.
  const ModelDto small = read_ok(R"({"option": "plane", "nodes": [{"id": 1, "x": 0, "y": 0, "z": 0}]})");
  EXPECT_EQ(small, read_ok("option: plane\nnodes:\n  - id: 1\n    x: 0\n    y: 0\n    z: 0\n"));

  // JSON errors are reported like YAML ones, with the JSON key path.
  EXPECT_EQ(read_error("{\n\t\"option\": \"plane\",\n\t\"nodes\": [{\"id\": \"1\", \"x\": 0, \"y\": 0, \"z\": 0}]\n}"),
            "nodes[0].id: invalid type: string \"1\", expected i64 at line 3 column 19");
}

// A small bridge: two spans on a pier, a stay cable, two load cases.
TEST(ModelFileReader, BridgeFile) {
  // One realistic model that uses the record lists together, in both block and flow style. Where
  // the tables above check refusals, this checks that each value lands in its own field and that
  // keys left out take their defaults.
  const ModelDto m = read_ok(R"(# Two-span footbridge, SI units
option: spatiale
units: {length: m, force: N}
materials:
  - &steel {id: 1, name: S355, E: 2.1e11, nu: 0.3, rho: 7850, alpha_temp: 1.2e-5}
  - {id: 2, name: C35/45, E: 3.4e10, rho: 2500}
sections:
  - id: 1
    name: deck box
    kind: constant
    props: {sx: 0.12, sy: 0.05, ix: 0.02, iy: 0.08, iz: 0.6, vz: 0.9, wz: 0.6}
  - id: 2
    kind: var_lin
    axis: z
    props_or: {sx: 4.0, ix: 1.5, iy: 1.2, iz: 1.2}
    props_ex: {sx: 3.0, ix: 1.0, iy: 0.8, iz: 0.8}
nodes:
  - {id: 1, x: 0, y: 0, z: 0}
  - {id: 2, x: 30, y: 0, z: 0}
  - {id: 3, x: 60, y: 0, z: 0}
  - {id: 4, x: 30, y: 0, z: -12}
  - {id: 5, x: 30, y: 0, z: 20}
bars:
  - {id: 1, n1: 1, n2: 2, section: 1, material: 1}
  - {id: 2, n1: 2, n2: 3, section: 1, material: 1, beta: 0.1, releases: [RY_EX, rz_ex]}
  - id: 3
    n1: 4
    n2: 2
    section: 2
    material: 2
    ecc_ex: [0, 0, -0.8]
    soil: [1.0e6, 1.0e6, 2.0e6, 0.0]
    soil_zones:
      - [1.0e6, 1.0e6, 2.0e6, 0, 4.0]
      - [2.0e6, 2.0e6, 4.0e6, 0, 12.0]
supports:
  - {node: 1, fixed: [dx, dy, dz, rx]}
  - {node: 3, fixed: [dy, dz], rot_alpha: 0.2}
  - {node: 4, elastic_diag: [1e9, 1e9, 1e9, 1e10, 1e10, 1e10]}
cable_elements:
  - {id: 1, n1: 5, n2: 1, l0: 35.9, ea: 1.9e9}
load_cases:
  - id: 1
    name: G
    loads:
      - {type: self_weight, gz: -9.81}
      - {type: bar_uniform, bar: 1, fz: -12000, frame: projected}
  - id: 2
    name: Q
    loads:
      - {type: nodal_force, node: 2, fz: -150000, my: 2.5e4}
      - {type: support_displacement, node: 3, dz: -0.01}
      - {type: bar_concentrated, bar: 2, at: 0.5, fz: -80000}
      - {type: thermal, bar: 1, dt: 15, gz: 10}
      - {type: imposed_strain_linear, bar: 2, x1: 0.25, e1: [1e-4, 0, 0, 0], e2: [0, 0, 0, 1e-5]}
      - {type: bar_parabolic, bar: 2, w1: [0, 0, -1], wmid: [0, 0, -2], w2: [0, 0, -1]}
      - {type: dislocation, bar: 1, at: 0.3, jump: [0.001, 0, 0, 0]}
study:
  - {bar: 1, name: midspan, divisions: 10}
  - {bar: 2, rel: [0, 0.5, 1]}
)");
  EXPECT_EQ(m.option, "spatiale");
  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_EQ(m.materials[0].name, std::optional<std::string>("S355"));
  EXPECT_EQ(m.materials[0].E, 2.1e11);
  EXPECT_EQ(m.materials[0].nu, 0.3);
  EXPECT_EQ(m.materials[0].alpha_temp, std::optional<double>(1.2e-5));
  // The second material leaves out `nu` and `g_dyn`, so these are the defaults, while the first
  // one shows that a given 0.3 replaces the 0.2.
  EXPECT_EQ(m.materials[1].nu, 0.2);
  EXPECT_EQ(m.materials[1].g_dyn, 9.81);

  ASSERT_EQ(m.sections.size(), 2u);
  EXPECT_EQ(m.sections[0].name, std::optional<std::string>("deck box"));
  ASSERT_TRUE(m.sections[0].props.has_value());
  EXPECT_EQ(m.sections[0].props->sx, std::optional<double>(0.12));
  // A property not given stays unset and does not turn into 0, so later code can tell the two
  // apart.
  EXPECT_EQ(m.sections[0].props->sz, std::nullopt);
  EXPECT_EQ(m.sections[0].props->wz, std::optional<double>(0.6));
  EXPECT_EQ(m.sections[1].kind, "var_lin");
  EXPECT_EQ(m.sections[1].axis, std::optional<std::string>("z"));
  EXPECT_EQ(m.sections[1].props_ex->iy, std::optional<double>(0.8));
  EXPECT_FALSE(m.sections[1].props_mi.has_value());

  ASSERT_EQ(m.nodes.size(), 5u);
  EXPECT_EQ(m.nodes[3].id, 4);
  EXPECT_EQ(m.nodes[3].z, -12.0);

  ASSERT_EQ(m.bars.size(), 3u);
  EXPECT_EQ(m.bars[1].beta, 0.1);
  // The names are kept in the case in which they were written: the reader neither folds nor checks
  // them. The expected list stands in parentheses because the macro would otherwise split it at
  // its commas.
  EXPECT_EQ(m.bars[1].releases, (std::vector<std::string>{"RY_EX", "rz_ex"}));
  const auto& pier = m.bars[2];
  EXPECT_EQ(pier.n1, 4);
  EXPECT_FALSE(pier.ecc_or.has_value());
  // The zeros are written as integers in the text and become doubles, the same rule as for a
  // single float field.
  EXPECT_EQ(pier.ecc_ex, (std::optional<std::array<double, 3>>({0.0, 0.0, -0.8})));
  EXPECT_EQ(pier.soil, (std::optional<std::array<double, 4>>({1e6, 1e6, 2e6, 0.0})));
  ASSERT_EQ(pier.soil_zones.size(), 2u);
  EXPECT_EQ(pier.soil_zones[1], (std::array<double, 5>{2e6, 2e6, 4e6, 0.0, 12.0}));

  ASSERT_EQ(m.supports.size(), 3u);
  EXPECT_EQ(m.supports[0].fixed, (std::vector<std::string>{"dx", "dy", "dz", "rx"}));
  EXPECT_EQ(m.supports[1].rot_alpha, std::optional<double>(0.2));
  ASSERT_TRUE(m.supports[2].elastic_diag.has_value());
  EXPECT_EQ(m.supports[2].elastic_diag->size(), 6u);
  EXPECT_FALSE(m.supports[2].elastic_full.has_value());

  ASSERT_EQ(m.cable_elements.size(), 1u);
  EXPECT_EQ(m.cable_elements[0].l0, 35.9);
  EXPECT_EQ(m.cable_elements[0].w, 0.0);

  ASSERT_EQ(m.load_cases.size(), 2u);
  EXPECT_EQ(m.load_cases[0].name, std::optional<std::string>("G"));
  const auto& g = m.load_cases[0].loads;
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].type, "self_weight");
  EXPECT_EQ(g[0].gz, std::optional<double>(-9.81));
  // Some load fields are optional and some are plain floats. `gx` was not given and reads as 0, so
  // its value does not tell whether the key was there, whereas `gz` on the line above is an
  // optional.
  EXPECT_EQ(g[0].gx, 0.0);
  EXPECT_EQ(g[1].frame, "projected");
  const auto& q = m.load_cases[1].loads;
  ASSERT_EQ(q.size(), 7u);
  EXPECT_EQ(q[0].node, std::optional<std::int64_t>(2));
  EXPECT_EQ(q[0].my, 2.5e4);
  EXPECT_EQ(q[1].dz, std::optional<double>(-0.01));
  // The components of a support displacement are optional, so a direction left out stays distinct
  // from one set to zero.
  EXPECT_FALSE(q[1].dx.has_value());
  EXPECT_EQ(q[2].at, 0.5);
  EXPECT_EQ(q[3].dt, 15.0);
  EXPECT_EQ(q[4].x1, 0.25);
  // The text gives `x1` but no `x2`. The default is 1 and not 0, unlike the other plain floats of
  // a load.
  EXPECT_EQ(q[4].x2, 1.0);
  EXPECT_EQ(q[4].e2, (std::optional<std::array<double, 4>>({0.0, 0.0, 0.0, 1e-5})));
  EXPECT_EQ(q[5].wmid, (std::optional<std::array<double, 3>>({0.0, 0.0, -2.0})));
  EXPECT_EQ(q[6].jump, (std::optional<std::array<double, 4>>({0.001, 0.0, 0.0, 0.0})));

  ASSERT_EQ(m.study.size(), 2u);
  EXPECT_EQ(m.study[0].divisions, std::optional<std::size_t>(10));
  EXPECT_EQ(m.study[1].rel, (std::optional<std::vector<double>>(std::vector<double>{0, 0.5, 1})));

  // An anchored material given again through an alias reads as an equal record.
  const ModelDto twice = read_ok("option: plane\nmaterials:\n  - &m {id: 1, E: 2.0e11}\n  - *m\n");
  ASSERT_EQ(twice.materials.size(), 2u);
  // The record read through the alias is a full element of the list, equal in every compared
  // field, id included. The reader accepts two materials with the same id.
  EXPECT_EQ(twice.materials[0], twice.materials[1]);
}

TEST(IoError, Texts) {
  welv_io::ReaderError syntax;
  syntax.message = "did not find expected key";
  syntax.mark = welv_io::Mark{3, 0};
  syntax.context = "while parsing a block mapping";
  syntax.context_mark = welv_io::Mark{0, 0};
  // The context mark here is {0, 0}, and the expected text names the context without a position.
  // The outer "YAML parse error: " comes from wrapping the reader error in an IoError; the later
  // checks print the bare reader error, which lacks it.
  EXPECT_EQ(welv_io::to_string(IoError{IoError::Yaml{syntax}}),
            "YAML parse error: did not find expected key at line 4 column 1, while parsing a block mapping");
  syntax.context_mark = welv_io::Mark{3, 0};  // same place as the problem: shown once
  EXPECT_EQ(welv_io::to_string(syntax), "did not find expected key at line 4 column 1, while parsing a block mapping");
  syntax.context_mark = welv_io::Mark{1, 2};
  EXPECT_EQ(welv_io::to_string(syntax),
            "did not find expected key at line 4 column 1, while parsing a block mapping at line 2 column 3");

  EXPECT_EQ(welv_io::to_string(IoError{IoError::Json{"expected value at line 1 column 1"}}),
            "JSON error: expected value at line 1 column 1");
  EXPECT_EQ(welv_io::to_string(IoError{IoError::Model{"unknown option 'x'"}}), "model error: unknown option 'x'");
  // The node also lacks x, y and z, but the wrong id is met first. Counting from 1, the brace is
  // in column 9 and the value 1.5 in column 14.
  auto e = ModelDto::deserialize("option: plane\nnodes: [{id: 1.5}]\n");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(welv_io::to_string(IoError{IoError::Yaml{e.error()}}),
            "YAML parse error: nodes[0].id: invalid type: floating point `1.5`, expected i64 at line 2 column 14");
}

TEST(IoError, ReadingFiles) {
  // The expected wording is the system's own message followed by its error number, so these two
  // checks are tied to Linux: 2 is ENOENT and 21, for the directory below, is EISDIR.
  auto missing = welv_io::read_text_file("/nonexistent/welv/model.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(welv_io::to_string(missing.error()), "read error: No such file or directory (os error 2)");

  auto directory = welv_io::read_text_file("/");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(welv_io::to_string(directory.error()), "read error: Is a directory (os error 21)");

  // One file name serves for all the cases that follow, each overwriting the last. TempDir()
  // returns a path that already ends in a separator, so the name can be appended directly.
  const std::string path = ::testing::TempDir() + "welv_io_reader_test.yaml";
  {
    // The stream is a temporary: it is destroyed at the end of the statement, which flushes and
    // closes the file before it is read. Opening it also empties the file, so nothing is left over
    // from a longer earlier text. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << "option: plane\nunits: {note: \"\xC3\xA9\"}\n";
  }
  auto good = welv_io::read_text_file(path);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(read_ok(*good).option, "plane");
  {
    // The byte E9 would open a three-byte character in UTF-8, but the `n` after it is no
    // continuation byte. The C++ escape ends at that `n` because it is not a hexadecimal digit.
    std::ofstream(path, std::ios::binary) << "option: pl\xE9ne\n";  // Latin-1, not UTF-8
  }
  auto latin1 = welv_io::read_text_file(path);
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(welv_io::to_string(latin1.error()), "read error: stream did not contain valid UTF-8");

  // A file longer than the limit is refused: a regular file by its size, an
  // endless device once the limit is read.
  const welv_io::ReadOptions small{.max_bytes = 30, .on_interrupt = {}};
  {
    // Exactly 30 bytes, the limit itself, must still be read; the file of 31 bytes written next is
    // the smallest one to be refused.
    std::ofstream(path, std::ios::binary) << std::string(30, '#');
  }
  EXPECT_TRUE(welv_io::read_text_file(path, small).has_value());
  {
    std::ofstream(path, std::ios::binary) << std::string(31, '#');
  }
  // /dev/zero has no end and no useful size, so the check by file size cannot catch it, and
  // without a limit on what is read this case would not finish. The message gives the limit and
  // not the size of the file, so one expected text serves both.
  for (const std::string& file : {path, std::string("/dev/zero")}) {
    auto large = welv_io::read_text_file(file, small);
    ASSERT_FALSE(large.has_value()) << file;
    EXPECT_EQ(welv_io::to_string(large.error()),
              "read error: file is larger than 30 bytes, the most a model file may hold");
  }

  // A text that would take more memory than there is is refused with the figures, a regular
  // file by its size before a byte is read, a stream before its text grows past the memory
  // (the old storage beside the new one); a text that fits reads.
  const welv_io::ReadOptions tight{.memory_budget = 2'000'000};
  {
    // 1.9 million bytes fit a budget of 2 million. The file is a single long comment line, enough
    // here because read_text_file returns the text without reading records from it.
    std::ofstream(path, std::ios::binary) << std::string(1'900'000, '#');
  }
  EXPECT_TRUE(welv_io::read_text_file(path, tight).has_value());
  {
    // 2.6 million bytes exceed the budget and are shown rounded as 3 MB. The endless device is
    // expected to give the same figures.
    std::ofstream(path, std::ios::binary) << std::string(2'600'000, '#');
  }
  for (const std::string& file : {path, std::string("/dev/zero")}) {
    auto large = welv_io::read_text_file(file, tight);
    ASSERT_FALSE(large.has_value()) << file;
    EXPECT_EQ(welv_io::to_string(large.error()),
              "read error: the model needs 3 MB of memory for its text, more than the 2 MB "
              "available")
        << file;
  }

  // The text is checked in slices of 16 MiB, each cut before a character's
  // first byte: a character across a cut reads whole, a broken one is found on
  // either side of it.
  const std::size_t cut = std::size_t{1} << 24;
  // 2^24 is 16,777,216, the size of one slice. The files below are filled up to just around this
  // offset so that the character under test falls on the boundary.
  struct Tail {
    const char* what;
    std::size_t before;  // of its bytes, those before the cut
    const char* bytes;
    bool valid;
  };
  // With `before` = 1 the first byte of the tail is the last one of the first slice; with 0 the
  // tail starts the second slice. The literal "\xC3" "A" is in two parts because `A` is a
  // hexadecimal digit and would otherwise be taken into the escape. The final row has a valid
  // character of four bytes followed by a stray one, so accepting the character across the cut
  // must not swallow what comes after it.
  for (const Tail& t : {Tail{"four bytes, one before the cut", 1, "\xF0\x9F\x98\x80", true},
                        Tail{"four bytes, three before the cut", 3, "\xF0\x9F\x98\x80", true},
                        Tail{"two bytes across the cut", 1, "\xC3\xA9", true},
                        Tail{"a first byte without its next", 1, "\xC3" "A", false},
                        Tail{"a next byte at the cut without its first", 0, "\xA9", false},
                        Tail{"five bytes, the last a next byte too many", 1, "\xF0\x9F\x98\x80\x80", false}}) {
    {
      std::ofstream(path, std::ios::binary) << std::string(cut - t.before, '#') << t.bytes << '\n';
    }
    auto r = welv_io::read_text_file(path);
    EXPECT_EQ(r.has_value(), t.valid) << t.what;
    // error() may be asked only when the read failed. If a broken text is accepted, the check
    // above has already reported it, and this condition keeps the loop going to the next tail.
    if (!t.valid && !r) {
      EXPECT_EQ(welv_io::to_string(r.error()), "read error: stream did not contain valid UTF-8") << t.what;
    }
  }
  std::remove(path.c_str());

  // Each entry breaks UTF-8 in its own way: an overlong form of U+0000, an encoded surrogate
  // (U+D800), a code point above U+10FFFF, a three-byte character cut after two bytes, and a byte
  // that occurs nowhere in UTF-8.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(welv_io::is_valid_utf8(bad)) << "case " << std::string(bad).size();
  }
  // The accepted counterpart has one character of each length, from one byte to four.
  EXPECT_TRUE(welv_io::is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
}
