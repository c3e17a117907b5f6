// The phasing snapshot text: the number text, the layout of a small document, the round trip,
// and the reader's refusals.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "io/snapshot_json.hpp"
#include "model/support.hpp"

namespace {

using namespace welv_io;
namespace ph = welv_analysis::phasing;
using welv_analysis::BarForces;
using welv_analysis::CaseResult;

// Values with a decimal exponent from -5 to 15 are written out plainly with a point, others in
// scientific form: 1e15 becomes "1000000000000000.0" and 1e16 "1e+16". The digits are the shortest
// that read back to the same double, which is why 0.1 + 0.2 needs seventeen of them. The table
// also covers the sign of zero and both ends of the double range.
TEST(SnapshotNumberText, ShortestDigitsInTheDocumentNotation) {
  const struct {
    double x;
    const char* text;
  } rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {1000000000000000.5, "1000000000000000.5"},
      {1e16, "1e+16"},
      {1e-5, "0.00001"},
      {1.23e-5, "0.0000123"},
      {1.5e-5, "0.000015"},
      {1.5e-6, "1.5e-6"},
      {1e-6, "1e-6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {6.02214076e23, "6.02214076e+23"},
      {1e21, "1e+21"},
      {-2.5e-300, "-2.5e-300"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12.5, "12.5"},
      {100.0, "100.0"},
  };
  for (const auto& row : rows) EXPECT_EQ(json_number_text(row.x), row.text) << row.text;
}

// The number text built the plain way: std::to_chars's shortest scientific digits, laid out
// by the document's rule. The writer's own digit path must agree with it on every double.
std::string reference_number_text(double x) {
  // signbit is used because x < 0 would lose the sign of -0.0. The digits below are then taken
  // from the absolute value.
  std::string out = std::signbit(x) ? "-" : "";
  if (x == 0.0) return out + "0.0";
  char sci[40];
  const auto end = std::to_chars(sci, sci + sizeof sci, std::fabs(x),
                                 std::chars_format::scientific).ptr;
  const std::string text(sci, end);
  const std::size_t epos = text.find('e');
  std::string digits = text.substr(0, epos);
  // Leaves the bare digits, so that the point can be set anew: "1.25e+01" becomes "125" with e =
  // 1.
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  const int e = std::stoi(text.substr(epos + 1));
  const int n = static_cast<int>(digits.size());
  // Plain notation. If the digits end at or before the units place, zeros fill the gap: 100 has
  // the digit "1" and e = 2, so two zeros and ".0" follow. With "125" and e = 1 the point goes
  // after two digits, giving 12.5. For 1.5e-5, -e - 1 = 4 zeros follow "0.", giving 0.000015.
  if (e >= -5 && e <= 15) {
    if (e >= n - 1) return out + digits + std::string(e - n + 1, '0') + ".0";
    if (e >= 0) return out + digits.substr(0, e + 1) + "." + digits.substr(e + 1);
    return out + "0." + std::string(-e - 1, '0') + digits;
  }
  out += digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  // The exponent is printed without padding, "1e-6" and not "1e-06", and cannot be 0 here, since 0
  // belongs to the plain range.
  return out + (e > 0 ? "e+" : "e-") + std::to_string(std::abs(e));
}

TEST(SnapshotNumberText, AgreesWithToCharsOnEveryKindOfDouble) {
  // A fixed seed, so a mismatch comes back on the next run.
  std::mt19937_64 rng(20260);
  std::vector<double> xs;
  // Any bit pattern: every exponent, subnormals included.
  for (int i = 0; i < 400000; ++i) xs.push_back(std::bit_cast<double>(rng()));
  // Short decimals and integers around the two notation thresholds and every digit count.
  for (int i = 0; i < 200000; ++i) {
    // The remainder is taken before the shift, and the shift of 0 to 56 bits then varies the digit
    // count from seventeen down to one.
    const auto digits = static_cast<double>(rng() % 100000000000000000ULL >> (rng() % 57));
    // The power runs from 10^-22 to 10^21, which spreads the values over both notation thresholds.
    xs.push_back(digits * std::pow(10.0, static_cast<int>(rng() % 44) - 22));
  }
  // Powers of two and ten and their neighbours, where the rounding interval is uneven.
  for (int k = -1074; k <= 1023; ++k) {
    // k = -1074 gives the smallest subnormal and 1023 the largest power of two. The neighbour
    // below the smallest one is 0, which is a valid input as well.
    const double p = std::ldexp(1.0, k);
    xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
  }
  for (int k = -323; k <= 308; ++k) {
    // The power of ten is parsed from text, because strtod gives the double nearest to it, while
    // std::pow may be off in the last place.
    const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
  }
  int mismatches = 0;
  for (const double x : xs) {
    // Random bit patterns include NaN and infinities, for which there is no number text to
    // compare.
    if (!std::isfinite(x)) continue;
    const std::string want = reference_number_text(x);
    // Each mismatch is counted but just five are printed, so a broken digit path does not flood
    // the log.
    if (json_number_text(x) != want && ++mismatches <= 5) {
      ADD_FAILURE() << want << " written as " << json_number_text(x);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The state used throughout, with 12 values for two nodes. Some entries follow the scale, so that
// states can be told apart, and others stay fixed: -0.0, 1e16, one third and the span load. With
// scale 0 the negative products become -0.0, and state_text repeats the same products to get the
// same sign. Change the two functions together.
CaseResult small_state(double scale) {
  CaseResult c;
  std::vector<double> u(12, 0.0);
  u[2] = -0.0;
  u[8] = -1.5e-6 * scale;
  u[10] = 0.1 * scale;
  std::vector<double> r(12, 0.0);
  r[2] = 12.5 * scale;
  r[8] = 1e16;
  c.u_full = std::move(u);
  c.reactions = std::move(r);
  BarForces b;
  b.bar = 1;
  b.length = 10.0;
  b.f_local[0] = -3.0 * scale;
  b.d_local[11] = 1.0 / 3.0;
  b.eiy = 2.1e7;
  b.eiz = 2.1e7;
  b.span_load[2] = {-1e4, 0.0, 0.0};
  c.bar_forces = std::vector<BarForces>{b};
  c.case_id = -1;
  c.non_superposable = true;
  return c;
}

// Two nodes, one bar (1 from node 1 to node 2), one ETAT, one tendon, one hinge.
ph::PhasingSnapshot small_snapshot() {
  ph::PhasingSnapshot s;
  // The label holds a quote, a line feed and a two-byte UTF-8 character: the first two must be
  // escaped and the last written as it stands.
  s.label = "S\"1\n\xc3\xa9";
  // Neither fingerprint survives a trip through a double: 2^64 - 1 would round to 2^64 and 2^63 +
  // 1 to 2^63.
  s.model_fingerprint = std::numeric_limits<std::uint64_t>::max();
  s.concrete_fingerprint = 0x8000000000000001ULL;
  s.t0_start = 0.0;
  s.date = 28.0;
  s.shr_prev = -0.0001;
  s.active_bars = {1};
  s.active_supports = {1, 2};
  s.bar_t0 = {{1, 7.0}};
  ph::LiveTendon t;
  t.bar = 1;
  t.e_mid = -0.3;
  t.force = 2000.0;
  t.losses.p0 = 2100.0;
  t.losses.relaxation = welv_model::prestress::RelaxationClass::Class2LowRelaxation;
  t.t0 = 7.0;
  s.live_tendons = {t};
  s.hinges = {{1, welv_analysis::BarEnd::Extremity, true, false, false}};
  s.acc = small_state(1.0);
  s.etats = {{"E1", small_state(0.5)}};
  s.ledger_g = small_state(1.0);
  s.ledger_po = small_state(0.0);
  s.ledger_dp = small_state(0.0);
  s.placements = {{2, ph::PlacementMode::Rel, ph::RepercussionRule::DlmCompat,
                   {0.0, 0.0, -0.002, 0.0, 0.0001, 0.0}, std::nullopt}};
  return s;
}

// A refused snapshot is reported as a test failure and yields an empty string, so the calling test
// goes on and may show further failures that follow from this one. The provenance is fixed, which
// lets texts from two calls be compared directly.
std::string must_write(const ph::PhasingSnapshot& s) {
  auto text = snapshot_to_json(s, Provenance{"welv-py 0.1.2", "S1"});
  EXPECT_TRUE(text.has_value()) << (text ? "" : to_string(text.error()));
  return text.value_or("");
}

// The state record of `small_state` as written with its members at level `level`.
std::string state_text(double scale, int level) {
  // One level is two spaces. Members stand at the given level and the closing brace one level
  // further out, so level 2 means four spaces for the members.
  const std::string in(2 * level, ' ');
  const std::string out(2 * (level - 1), ' ');
  // Writes a list held directly by the record, one value to a line, with its closing bracket at
  // member level.
  const auto list = [&](std::vector<std::string> v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      s += "\n" + in + "  " + v[i] + (i + 1 < v.size() ? "," : "");
    }
    return s + "\n" + in + "]";
  };
  const auto z = [](std::vector<std::string> v) { return v; };
  // The numbers go through the writer's own number function, so this text checks layout and order.
  // The digits are checked by the number tests above.
  const auto num = [](double x) { return json_number_text(x); };
  std::vector<std::string> u(12, "0.0");
  u[2] = "-0.0";
  u[8] = num(-1.5e-6 * scale);
  u[10] = num(0.1 * scale);
  std::vector<std::string> r(12, "0.0");
  r[2] = num(12.5 * scale);
  r[8] = "1e+16";
  std::vector<std::string> f(12, "0.0");
  f[0] = num(-3.0 * scale);
  std::vector<std::string> d(12, "0.0");
  d[11] = "0.3333333333333333";
  const std::string in2(2 * (level + 2), ' ');
  const std::string in3(2 * (level + 3), ' ');
  // The same layout with the indentation given by the caller, needed because the lists inside a
  // bar record sit deeper than those of the state.
  const auto fixed = [&](const std::vector<std::string>& v, const std::string& ind,
                         const std::string& close) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      s += "\n" + ind + v[i] + (i + 1 < v.size() ? "," : "");
    }
    return s + "\n" + close + "]";
  };
  const std::string in1(2 * (level + 1), ' ');
  // The elements of a span load are themselves lists, hence the extra indent. Only the third one
  // holds a load, -1e4, written as -10000.0.
  const std::string row0 = fixed(z({"0.0", "0.0", "0.0"}), in3 + "  ", in3);
  const std::string row2 = fixed(z({"-10000.0", "0.0", "0.0"}), in3 + "  ", in3);
  return "{\n" + in + "\"case_id\": -1,\n" + in + "\"u_full\": " + list(u) + ",\n" + in +
         "\"reactions\": " + list(r) + ",\n" + in + "\"bar_forces\": [\n" + in1 + "{\n" + in2 +
         "\"bar\": 1,\n" + in2 + "\"length\": 10.0,\n" + in2 + "\"f_local\": " +
         fixed(f, in3, in2) + ",\n" + in2 + "\"d_local\": " + fixed(d, in3, in2) + ",\n" + in2 +
         "\"eiy\": 21000000.0,\n" + in2 + "\"eiz\": 21000000.0,\n" + in2 + "\"gasy\": 0.0,\n" +
         in2 + "\"gasz\": 0.0,\n" + in2 + "\"span_load\": [\n" + in3 + row0 + ",\n" + in3 +
         row0 + ",\n" + in3 + row2 + "\n" + in2 + "]\n" + in1 + "}\n" + in + "],\n" + in +
         "\"non_superposable\": true\n" + out + "}";
}

TEST(SnapshotWriter, SmallDocumentByteForByte) {
  // The text is spelled out so that a change of key order, indentation or default shows up here.
  // Fields the snapshot leaves at their defaults are still written, empty lists stay on one line
  // as [], and absent values are null. The state inside an etat sits two levels deeper than acc,
  // hence level 4 against 2.
  const std::string expected =
      "{\n"
      "  \"schema_version\": 2,\n"
      "  \"provenance\": {\n"
      "    \"generator\": \"welv-py 0.1.2\",\n"
      "    \"note\": \"S1\"\n"
      "  },\n"
      "  \"label\": \"S\\\"1\\n\xc3\xa9\",\n"
      "  \"model_fingerprint\": 18446744073709551615,\n"
      "  \"concrete_fingerprint\": 9223372036854775809,\n"
      "  \"t0_start\": 0.0,\n"
      "  \"date\": 28.0,\n"
      "  \"shr_prev\": -0.0001,\n"
      "  \"active_bars\": [\n"
      "    1\n"
      "  ],\n"
      "  \"active_supports\": [\n"
      "    1,\n"
      "    2\n"
      "  ],\n"
      "  \"bar_t0\": [\n"
      "    {\n"
      "      \"bar\": 1,\n"
      "      \"t0\": 7.0\n"
      "    }\n"
      "  ],\n"
      "  \"live_tendons\": [\n"
      "    {\n"
      "      \"bar\": 1,\n"
      "      \"e_start\": 0.0,\n"
      "      \"e_mid\": -0.3,\n"
      "      \"e_end\": 0.0,\n"
      "      \"force\": 2000.0,\n"
      "      \"losses\": {\n"
      "        \"p0\": 2100.0,\n"
      "        \"mu\": 0.0,\n"
      "        \"alpha\": 0.0,\n"
      "        \"k\": 0.0,\n"
      "        \"s\": 0.0,\n"
      "        \"delta\": 0.0,\n"
      "        \"ep\": 0.0,\n"
      "        \"ap\": 0.0,\n"
      "        \"relaxation\": \"class2_low_relaxation\",\n"
      "        \"sigma_pi\": 0.0,\n"
      "        \"fpk\": 0.0,\n"
      "        \"bonded\": true\n"
      "      },\n"
      "      \"t0\": 7.0\n"
      "    }\n"
      "  ],\n"
      "  \"hinges\": [\n"
      "    {\n"
      "      \"bar\": 1,\n"
      "      \"end\": \"extremity\",\n"
      "      \"ry\": true,\n"
      "      \"rz\": false,\n"
      "      \"closed\": false\n"
      "    }\n"
      "  ],\n"
      "  \"acc\": " + state_text(1.0, 2) + ",\n"
      "  \"etats\": [\n"
      "    {\n"
      "      \"label\": \"E1\",\n"
      "      \"state\": " + state_text(0.5, 4) + "\n"
      "    }\n"
      "  ],\n"
      "  \"support_overrides\": [],\n"
      "  \"ledger_g\": " + state_text(1.0, 2) + ",\n"
      "  \"ledger_po\": " + state_text(0.0, 2) + ",\n"
      "  \"ledger_dp\": " + state_text(0.0, 2) + ",\n"
      "  \"ledger_invalidated_by\": null,\n"
      "  \"placements\": [\n"
      "    {\n"
      "      \"node\": 2,\n"
      "      \"mode\": \"rel\",\n"
      "      \"rule\": \"dlm_compat_plain_copy\",\n"
      "      \"offset\": [\n"
      "        0.0,\n"
      "        0.0,\n"
      "        -0.002,\n"
      "        0.0,\n"
      "        0.0001,\n"
      "        0.0\n"
      "      ],\n"
      "      \"from\": null\n"
      "    }\n"
      "  ],\n"
      "  \"section_overrides\": [],\n"
      "  \"section_stages\": [],\n"
      "  \"active_cables\": []\n"
      "}";
  const std::string text = must_write(small_snapshot());
  EXPECT_EQ(text, expected);
  // A second snapshot built from scratch must give the same text, so nothing may depend on
  // addresses or on an earlier call.
  EXPECT_EQ(must_write(small_snapshot()), text);
}

// Long lists are written in pieces on the worker threads: the text must not depend on the
// thread count, whatever the lengths of the lists against the pieces (a list of a few
// elements, lists just past a piece's length, lists of many rounds of pieces).
TEST(SnapshotWriter, SameTextOnOneThreadAndOnSeveral) {
  ph::PhasingSnapshot s = small_snapshot();
  // Builds a state with a chosen number of values and bars. Reactions get a third of the values,
  // rounded down, so a single value gives an empty list.
  const auto state = [](std::size_t values, std::size_t bars, double scale) {
    CaseResult c = small_state(scale);
    std::vector<double> u(values);
    for (std::size_t i = 0; i < u.size(); ++i) {
      // Values of differing length and sign, so a piece that is lost, repeated or swapped changes
      // the text: every seventh is negative before 1 is added to every fifth.
      u[i] = (i % 7 == 0 ? -1.0 : 1.0) * scale / static_cast<double>(i + 3) + (i % 5 == 0);
    }
    c.u_full = u;
    c.reactions = std::vector<double>(u.begin(), u.begin() + static_cast<long>(values / 3));
    std::vector<BarForces> b(bars, c.bar_forces[0]);
    for (std::size_t k = 0; k < b.size(); ++k) {
      b[k].bar = static_cast<std::int64_t>(k + 1);
      // The nonzero entry moves through the 12 places from bar to bar, so neighbouring records
      // differ in more than their number.
      b[k].d_local[k % 12] = scale * static_cast<double>(k);
    }
    c.bar_forces = std::move(b);
    return c;
  };
  s.acc = state(1, 0, 1.0);
  // The first two states differ by one value and one bar, so one ends on a round length and the
  // next runs a single element over it. The third is long enough to need many pieces.
  s.etats = {{"E1", state(16384, 512, 0.5)},
             {"E2", state(16385, 513, 0.25)},
             {"E3", state(600001, 3001, 2.0)}};
  // No values at all beside one bar: an empty list must come out as [] here too.
  s.ledger_g = state(0, 1, 3.0);

  std::string one;
  std::string several;
  // The arena caps the threads that may take part: one gives the sequential text, three lets the
  // pieces be written side by side.
  tbb::task_arena(1).execute([&] { one = must_write(s); });
  tbb::task_arena(3).execute([&] { several = must_write(s); });
  // Sizes are compared first because the next line prints nothing useful, and a difference in
  // length hints at what went wrong.
  EXPECT_EQ(several.size(), one.size());
  EXPECT_TRUE(several == one);  // not printed: megabytes
  // Equal texts could still be wrong in the same way, so the result is read back and compared with
  // the source.
  auto back = snapshot_from_json(several);
  ASSERT_TRUE(back.has_value()) << to_string(back.error());
  EXPECT_EQ(back->first.etats, s.etats);
  EXPECT_EQ(back->first.acc, s.acc);
  EXPECT_EQ(back->first.ledger_g, s.ledger_g);
}

// Plain equality treats 0.0 and -0.0 as the same, so the sign is compared as well. A NaN never
// matches, not even itself.
bool same_bits(double a, double b) { return std::signbit(a) == std::signbit(b) && (a == b); }

TEST(SnapshotReader, ReadsTheWrittenTextBackBitForBit) {
  const ph::PhasingSnapshot s = small_snapshot();
  const std::string text = must_write(s);
  auto back = snapshot_from_json(text);
  ASSERT_TRUE(back.has_value()) << to_string(back.error());
  const ph::PhasingSnapshot& r = back->first;
  EXPECT_EQ(back->second, (Provenance{"welv-py 0.1.2", "S1"}));
  EXPECT_EQ(r.label, s.label);
  EXPECT_EQ(r.model_fingerprint, s.model_fingerprint);
  EXPECT_EQ(r.concrete_fingerprint, s.concrete_fingerprint);
  EXPECT_EQ(r.live_tendons, s.live_tendons);
  EXPECT_EQ(r.hinges, s.hinges);
  EXPECT_EQ(r.placements, s.placements);
  EXPECT_EQ(r.acc, s.acc);
  EXPECT_EQ(r.etats, s.etats);
  EXPECT_EQ(r.ledger_dp, s.ledger_dp);
  EXPECT_TRUE(same_bits(r.acc.u_full[2], -0.0));
  // Writing the read snapshot again also covers what the comparisons above cannot see, such as the
  // sign of a zero or a field not listed there.
  EXPECT_EQ(must_write(r), text);
  // The two stages apart: the records, then the conversion of records that stay.
  auto records = parse_snapshot_dto(text);
  ASSERT_TRUE(records.has_value()) << to_string(records.error());
  // Checked on the records themselves, so a wrong digit can be traced to the parsing and not to
  // the conversion.
  EXPECT_EQ(records->etats[0].state.bar_forces[0].d_local[11], 1.0 / 3.0);
  auto converted = dto_to_snapshot(*records);
  ASSERT_TRUE(converted.has_value()) << to_string(converted.error());
  EXPECT_EQ(must_write(*converted), text);
  EXPECT_EQ(records->etats[0].state.u_full.size(), 12u);  // copied, not moved out
}

// Beyond the writer's first estimate of the text (long id lists, a long label full of escapes,
// beside small states), and states of different lengths one after the other, as the reader
// sizes its lists from the previous one of their kind.
TEST(SnapshotReader, LongListsAndStatesOfDifferentLengths) {
  ph::PhasingSnapshot long_ids = small_snapshot();
  // The ids start at 2 because the small snapshot already holds bar 1, and the list must stay
  // strictly ascending to be read back.
  for (ph::Id i = 2; i <= 300000; ++i) long_ids.active_bars.push_back(i);
  // Each control character takes six characters in the text, so 50000 of them become 300000. The
  // quote behind them shows that the end of the run is intact.
  long_ids.label = std::string(50000, '\x01') + "\"end";

  ph::PhasingSnapshot mixed = small_snapshot();
  CaseResult big = small_state(2.0);
  std::vector<double> u(600000);
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = 1.0 / static_cast<double>(i + 3);
  big.u_full = u;
  big.reactions = std::move(u);
  std::vector<BarForces> bars(5000, big.bar_forces[0]);
  for (std::size_t k = 0; k < bars.size(); ++k) bars[k].bar = static_cast<std::int64_t>(k + 1);
  big.bar_forces = std::move(bars);
  // The large state stands between two small ones, so the lengths jump from 12 up to 600000 and
  // down again. A size taken over from the previous state is wrong both times and must not leave
  // values behind.
  mixed.etats = {{"E1", small_state(0.5)}, {"E2", big}, {"E3", small_state(0.25)}};

  for (const ph::PhasingSnapshot* s : {&long_ids, &mixed}) {
    const std::string text = must_write(*s);
    auto back = snapshot_from_json(text);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(back->first.active_bars, s->active_bars);
    EXPECT_EQ(back->first.label, s->label);
    EXPECT_EQ(back->first.etats, s->etats);
    EXPECT_EQ(back->first.acc, s->acc);
    EXPECT_EQ(must_write(back->first), text);
  }
  // The round trip alone would not show how the control characters were written, so the escaped
  // form is looked for directly.
  EXPECT_NE(must_write(long_ids).find("\\u0001\\u0001"), std::string::npos);
}

// The small document with one edit of its text.
std::string edited(const std::string& from, const std::string& to) {
  // Replaces the first occurrence and no other, so the pattern must be chosen with that in mind:
  // the first "bar": 1 in the text belongs to bar_t0. A pattern that is not found fails the test,
  // which keeps a changed layout from turning an edit into a silent no-op.
  std::string text = must_write(small_snapshot());
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Success becomes "ok", so accepted and refused texts can be compared in the same way.
std::string read_error(const std::string& text) {
  auto r = snapshot_from_json(text);
  return r ? std::string("ok") : to_string(r.error());
}

TEST(SnapshotReader, RefusalsAsTheirMessages) {
  const std::string doc = must_write(small_snapshot());
  const struct {
    const char* what;
    std::string text;
    const char* prefix;
  } rows[] = {
      {"missing acc", edited("\"acc\":", "\"acc_x\":"), "JSON error: missing field `acc` at"},
      {"duplicate label", edited("\"label\": \"S", "\"label\": \"x\", \"label\": \"S"),
       "JSON error: duplicate field `label` at"},
      {"integer as float", edited("\"schema_version\": 2", "\"schema_version\": 3.0"),
       "JSON error: invalid type: floating point `3.0`, expected u32 at"},
      {"integer with exponent", edited("\"bar\": 1,", "\"bar\": 3e0,"),
       "JSON error: invalid type: floating point `3.0`, expected i64 at"},
      {"2^64 fingerprint",
       edited("18446744073709551615", "18446744073709551616"),
       "JSON error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at"},
      {"negative fingerprint", edited("18446744073709551615", "-1"),
       "JSON error: invalid value: integer `-1`, expected u64 at"},
      {"version 3", edited("\"schema_version\": 2", "\"schema_version\": 3"),
       "model error: snapshot schema version 3 is newer than supported 2"},
      {"version 1", edited("\"schema_version\": 2", "\"schema_version\": 1"),
       "model error: snapshot schema version 1 predates the origin ledgers (schema 2): "},
      {"version 3 then stray text", edited("\"schema_version\": 2", "\"schema_version\": 3") + "x",
       "JSON error: trailing characters at"},
      {"missing ledger_dp", edited("\"ledger_dp\":", "\"ledger_dp_\":"),
       "model error: snapshot declares schema version 2 but carries no ledger_dp ledger "
       "— the file is corrupted or hand-mangled"},
      {"relaxation name", edited("class2_low_relaxation", "class2"),
       "model error: snapshot: unknown relaxation class 'class2'"},
      {"rule name", edited("dlm_compat_plain_copy", "dlm_compat"),
       "model error: snapshot: unknown repercussion rule 'dlm_compat'"},
      {"end name", edited("\"extremity\"", "\"Origin\""),
       "model error: snapshot: unknown bar end 'Origin' (expected origin / extremity)"},
      {"short offset", edited("-0.002,", ""),
       "JSON error: invalid length 5, expected an array of length 6 at"},
      {"null list", edited("\"section_stages\": []", "\"section_stages\": null"),
       "JSON error: invalid type: null, expected a sequence at"},
      {"eof", doc.substr(0, doc.size() - 1), "JSON error: EOF while parsing an object at"},
      {"beyond the double range", edited("\"date\": 28.0", "\"date\": -1e400"),
       "JSON error: number out of range at line 11 column 11"},
      {"empty", "  ", "JSON error: EOF while parsing a value at line 1 column 3"},
      {"trailing", doc + "\n{}", "JSON error: trailing characters at"},
      {"a number at the top", "2", "JSON error: invalid type: integer `2`, expected struct "
                                   "PhasingSnapshotDto at line 1 column 1"},
  };
  for (const auto& row : rows) {
    const std::string got = read_error(row.text);
    // rfind with start 0 can match at the front alone, so this is a test for a prefix.
    EXPECT_EQ(got.rfind(row.prefix, 0), 0u) << row.what << ": " << got;
  }
  // White space after the closing brace is no trailing text.
  EXPECT_EQ(read_error(doc + "\n"), "ok");
}

TEST(SnapshotReader, UnsortedActiveBarsReportedBeforeMissingLedgers) {
  std::string text = edited("\"active_bars\": [\n    1\n  ]", "\"active_bars\": [5, 2]");
  // Renames each ledger key, "ledger_g" to "xledger_g", so the reader skips it as unknown and the
  // ledger counts as missing. The text then has two faults, and the unsorted list [5, 2] must be
  // the one reported.
  for (const char* key : {"\"ledger_g\":", "\"ledger_po\":", "\"ledger_dp\":"}) {
    text.replace(text.find(key), std::string(key).size(), std::string("\"x") + (key + 1));
  }
  EXPECT_EQ(read_error(text),
            "model error: snapshot active_bars is not strictly ascending (canonical form "
            "violated)");
}

// The top level as an array of its first n values, taken from the keyed document.
std::string positional(std::size_t n) {
  const std::string doc = must_write(small_snapshot());
  // Cut the keyed document at its top-level members: every member starts on "\n  \"".
  std::vector<std::string> members;
  // A line feed, exactly two spaces and a quote occur at top-level keys alone: deeper keys have
  // more spaces, and closing brackets have no quote.
  std::size_t at = doc.find("\n  \"");
  while (at != std::string::npos) {
    const std::size_t next = doc.find("\n  \"", at + 1);
    // Without a next member the cut ends two characters early, which leaves out the last line feed
    // and the closing brace.
    std::string m = doc.substr(at + 1, (next == std::string::npos ? doc.size() - 2 : next) -
                                           at - 1);
    if (m.back() == ',') m.pop_back();
    // The first ": " in the piece ends the member's own key, so nested keys remain part of the
    // value.
    members.push_back(m.substr(m.find(": ") + 2));
    at = next;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < n && i < members.size(); ++i) out += (i ? "," : "") + members[i];
  return out + "]";
}

TEST(SnapshotReader, PositionalTopLevel) {
  auto all = snapshot_from_json(positional(24));
  ASSERT_TRUE(all.has_value()) << to_string(all.error());
  EXPECT_EQ(must_write(all->first), must_write(small_snapshot()));
  // The message counts up to the first value that is required and absent. Twelve values end before
  // hinges, yet 13 is reported: hinges may be left out, and acc behind it may not. With 14, etats
  // is missing. With 15 the rest may be absent for the reader, and the conversion then asks for
  // ledger_g.
  const struct {
    std::size_t n;
    const char* prefix;
  } rows[] = {
      {12, "JSON error: invalid length 13, expected struct PhasingSnapshotDto with 24 elements"},
      {14, "JSON error: invalid length 14, expected struct PhasingSnapshotDto with 24 elements"},
      {15, "model error: snapshot declares schema version 2 but carries no ledger_g ledger"},
  };
  for (const auto& row : rows) {
    const std::string got = read_error(positional(row.n));
    EXPECT_EQ(got.rfind(row.prefix, 0), 0u) << row.n << ": " << got;
  }
  std::string surplus = positional(24);
  // Puts one more value in front of the closing bracket, so the array has 25.
  surplus.insert(surplus.size() - 1, ",1");
  EXPECT_EQ(read_error(surplus).rfind("JSON error: trailing characters at", 0), 0u);
}

TEST(SnapshotReader, PositionalLossesRecord) {
  // Must match the writer's indentation exactly, because the edit looks for this whole block.
  const std::string keyed =
      "\"losses\": {\n        \"p0\": 2100.0,\n        \"mu\": 0.0,\n        \"alpha\": 0.0,\n"
      "        \"k\": 0.0,\n        \"s\": 0.0,\n        \"delta\": 0.0,\n        \"ep\": 0.0,\n"
      "        \"ap\": 0.0,\n        \"relaxation\": \"class2_low_relaxation\",\n"
      "        \"sigma_pi\": 0.0,\n        \"fpk\": 0.0,\n        \"bonded\": true\n      }";
  // The last value, bonded, may be left out, so 11 values are accepted. With 10, fpk is missing
  // too and the record is refused, while a thirteenth value counts as trailing text. Whole numbers
  // such as 2100 are accepted for real fields.
  const struct {
    const char* values;
    const char* result;
  } rows[] = {
      {"[2100,0,0,0,0,0,0,0,\"class2_low_relaxation\",0,0,true]", "ok"},
      {"[2100,0,0,0,0,0,0,0,\"class2_low_relaxation\",0,0]", "ok"},
      {"[2100,0,0,0,0,0,0,0,\"class2_low_relaxation\",0]",
       "JSON error: invalid length 10, expected struct TendonLossesDto with 12 elements"},
      {"[2100,0,0,0,0,0,0,0,\"class2_low_relaxation\",0,0,true,1]",
       "JSON error: trailing characters"},
  };
  for (const auto& row : rows) {
    const std::string got = read_error(edited(keyed, std::string("\"losses\": ") + row.values));
    EXPECT_EQ(got.rfind(row.result, 0), 0u) << row.values << ": " << got;
  }
}

TEST(SnapshotReader, NestingLimitAndDeepSkippedValues) {
  // A million nested arrays under an unknown key: skipped without recursion.
  const std::size_t deep = 1000000;
  // The junk goes in as the very first member, with the version put back behind it, so the reader
  // must find its way out of the nesting to read the rest.
  std::string text = edited("\"schema_version\": 2,",
                            "\"junk\": " + std::string(deep, '[') + std::string(deep, ']') +
                                ", \"schema_version\": 2,");
  EXPECT_EQ(read_error(text), "ok");
  // Under a known key the value is read by its type, which refuses the nesting first.
  EXPECT_EQ(read_error(edited("\"active_cables\": []",
                              "\"active_cables\": " + std::string(deep, '[') +
                                  std::string(deep, ']')))
                .rfind("JSON error: invalid type: sequence, expected i64 at", 0),
            0u);
  // Unbalanced: the end of the text inside the skipped value.
  EXPECT_EQ(read_error(edited("\"schema_version\": 2,", "\"junk\": " + std::string(deep, '[')))
                .rfind("JSON error: ", 0),
            0u);
}

TEST(SnapshotReader, NumbersReadCorrectlyRounded) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one below.
  // 1e-400 is too small for a double and becomes zero with its sign kept, whereas the too large
  // -1e400 of the refusal table is an error. The row near 2.225e-308 lies at the border between
  // subnormal and normal numbers.
  const struct {
    const char* text;
    double value;
  } rows[] = {{"5e-324", 5e-324},
              {"2.2250738585072011e-308", 2.2250738585072011e-308},
              {"1e-400", 0.0},
              {"-1e-400", -0.0},
              {"7", 7.0},
              {"0.30000000000000004", 0.1 + 0.2},
              {"9007199254740993", 9007199254740992.0}};
  for (const auto& row : rows) {
    auto r =
        snapshot_from_json(edited("\"e_mid\": -0.3", std::string("\"e_mid\": ") + row.text));
    ASSERT_TRUE(r.has_value()) << row.text;
    EXPECT_TRUE(same_bits(r->first.live_tendons[0].e_mid, row.value)) << row.text;
  }
}

// A real-valued field reads numbers by its own fast path; what lies outside the JSON number
// grammar is refused there as anywhere else, whether in a lone field or in a list of values.
TEST(SnapshotReader, RealFieldsKeepTheJsonGrammar) {
  // NaN in the value column marks a text that must be refused. The accepted rows show less common
  // but legal forms: a zero with an exponent, a capital E and exponents with either sign.
  const struct {
    const char* text;
    double value;  // NaN: refused
  } rows[] = {{"0e5", 0.0},       {"-0.0", -0.0},     {"1E+05", 1e5},     {"2.5e-0", 2.5},
              {"1.", NAN},        {"1.e5", NAN},      {".5", NAN},        {"01", NAN},
              {"-01.5", NAN},     {"-", NAN},         {"+1", NAN},        {"inf", NAN},
              {"nan", NAN},       {"1e", NAN},        {"1e+", NAN},       {"0x10", NAN},
              {"1.5.5", NAN},     {"- 1", NAN}};
  for (const auto& row : rows) {
    for (const bool in_list : {false, true}) {
      // The pattern for the list includes the comma, which must be added again, or the offset
      // would lose an element and fail for its length.
      const std::string text =
          in_list ? edited("-0.002,", std::string(row.text) + ",")
                  : edited("\"e_mid\": -0.3", std::string("\"e_mid\": ") + row.text);
      auto r = snapshot_from_json(text);
      if (std::isnan(row.value)) {
        ASSERT_FALSE(r.has_value()) << row.text;
        EXPECT_EQ(to_string(r.error()).rfind("JSON error: ", 0), 0u) << row.text;
      } else {
        ASSERT_TRUE(r.has_value()) << row.text << ": " << to_string(r.error());
        // The edited element is the third of the offset, hence index 2.
        const double got =
            in_list ? r->first.placements[0].offset[2] : r->first.live_tendons[0].e_mid;
        EXPECT_TRUE(same_bits(got, row.value)) << row.text;
      }
    }
  }
}

TEST(SnapshotReader, ExactUnsignedFingerprints) {
  auto r = snapshot_from_json(must_write(small_snapshot()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first.model_fingerprint, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r->first.concrete_fingerprint, 0x8000000000000001ULL);
}

TEST(SnapshotWriter, RefusesWhatTheTextCannotCarry) {
  ph::PhasingSnapshot nan_etat = small_snapshot();
  // mutate() gives write access to a list that is otherwise read through const indexing.
  nan_etat.etats[0].second.u_full.mutate()[3] = std::nan("");
  ph::PhasingSnapshot inf_cable = small_snapshot();
  inf_cable.active_cables = {{4, INFINITY}};
  ph::PhasingSnapshot rotated = small_snapshot();
  welv_model::Support sup;
  sup.node = 2;
  sup.kind = welv_model::RigidSupport{};
  sup.rot_alpha = 0.0;
  // The kind is Rigid and the angle 0.0, and the support is refused all the same.
  rotated.support_overrides = {sup};
  // This snapshot breaks both rules, and the non-finite text is expected: the support error may be
  // returned only once the numbers, those of the last ledger included, have been checked.
  ph::PhasingSnapshot both = rotated;
  both.ledger_dp.bar_forces.mutate()[0].span_load[1][2] = std::nan("");
  ph::PhasingSnapshot nan_modulus = small_snapshot();
  nan_modulus.acc.bar_forces.mutate()[0].eiy = std::nan("");
  // The numbers of the states are tested as they are written, a long list in pieces.
  ph::PhasingSnapshot inf_long = small_snapshot();
  std::vector<double> u(100000, 0.5);
  // The bad value sits far inside the list, so it has to be noticed in a later part and carried
  // back to the caller.
  u[77777] = -INFINITY;
  inf_long.ledger_po.u_full = std::move(u);
  const std::string non_finite =
      "model error: snapshot contains a non-finite value (NaN/Inf) — JSON cannot carry it "
      "losslessly, and a non-finite phasing state is not resumable";
  const std::string override_text =
      "model error: snapshot support override on node 2 is not an axis-aligned Rigid support — "
      "the v2 snapshot schema cannot represent it";
  // The rows point at the snapshots above, which avoids copying the long one and requires them to
  // outlive the loops.
  const std::pair<const ph::PhasingSnapshot*, std::string> rows[] = {
      {&nan_etat, non_finite}, {&inf_cable, non_finite}, {&rotated, override_text},
      {&both, non_finite}, {&nan_modulus, non_finite}, {&inf_long, non_finite}};
  // The refusal must be the same whether the lists are written by one thread or by several.
  for (const int threads : {1, 3}) {
    for (const auto& [snap, text] : rows) {
      std::expected<std::string, IoError> r;
      tbb::task_arena(threads).execute([&] { r = snapshot_to_json(*snap, Provenance{"g", "n"}); });
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(to_string(r.error()), text);
    }
  }
}

}  // namespace

// Values no run writes, in records made in code (where a non-finite number can sit, unlike in a
// text): refused by field; the records as read convert.
TEST(SnapshotReader, RecordValuesNoRunWrites) {
  auto records = parse_snapshot_dto(must_write(small_snapshot()));
  ASSERT_TRUE(records.has_value());
  // The untouched records convert, so each refusal below is due to its edit.
  ASSERT_TRUE(dto_to_snapshot(*records).has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Edit = void (*)(PhasingSnapshotDto&, double);
  // Each message names the field by its path, with the index for lists. -nan must print as "NaN"
  // without a sign. A bar time of 29 is refused because the run's clock goes from t0_start = 0 to
  // date = 28.
  const struct {
    Edit edit;
    double value;
    const char* text;
  } rows[] = {
      {[](PhasingSnapshotDto& d, double v) { d.acc.u_full[0] = v; }, nan,
       "model error: snapshot acc.u_full must be finite (got NaN)"},
      {[](PhasingSnapshotDto& d, double v) { d.acc.bar_forces[0].f_local[3] = v; }, nan,
       "model error: snapshot acc.bar_forces[0].f_local must be finite (got NaN)"},
      {[](PhasingSnapshotDto& d, double v) { d.acc.bar_forces[0].length = v; }, nan,
       "model error: snapshot acc.bar_forces[0].length must be finite and > 0 (got NaN)"},
      {[](PhasingSnapshotDto& d, double v) { d.t0_start = v; }, nan,
       "model error: snapshot t0_start must be finite (got NaN)"},
      {[](PhasingSnapshotDto& d, double v) { d.live_tendons[0].force = v; }, -nan,
       "model error: snapshot live_tendons[0].force must be finite (got NaN)"},
      {[](PhasingSnapshotDto& d, double v) { d.live_tendons[0].losses.delta = v; }, -1.0,
       "model error: snapshot live_tendons[0].losses.delta must be finite and >= 0 (got -1)"},
      {[](PhasingSnapshotDto& d, double v) { d.bar_t0[0].t0 = v; }, 29.0,
       "model error: snapshot bar_t0[0].t0 must be within the run's clock [0, 28] (got 29)"},
      {[](PhasingSnapshotDto& d, double v) { d.shr_prev = v; }, -2.0,
       "model error: snapshot shr_prev must be a shrinkage strain, finite with magnitude <= 1 "
       "(got -2)"},
  };
  for (const auto& row : rows) {
    // Each row edits a fresh copy, so one bad value cannot hide the next.
    PhasingSnapshotDto d = *records;
    row.edit(d, row.value);
    auto r = dto_to_snapshot(d);
    ASSERT_FALSE(r.has_value()) << row.text;
    EXPECT_EQ(to_string(r.error()), row.text);
  }
}
