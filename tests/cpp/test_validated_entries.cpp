// The analysis entry points on a model validated by the caller give what the same entry points
// give on the bare model, and a model entry point keeps judging its arguments before the model.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "analysis/dynamics/modal.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/uplift.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/support.hpp"
#include "model/validated.hpp"

using namespace welv_model;
using asmtest::nodal_case;

namespace an = welv_analysis;

namespace {

// Two spans of 5 m along X, pinned at node 1, unilateral in dy at nodes 2 and 3; the load on
// span 1 lifts node 3 off.
Model two_span_unilateral() {
  Model m = asmtest::plane_beam(2, 5.0, 3.0e10, 1.0e-4);
  Opt6 signs{};
  signs[1] = 1.0;
  const std::array<bool, 6> dy{false, true, false, false, false, false};
  m.supports = {Support{1, {true, true, false, false, false, false}, RigidSupport{}, std::nullopt},
                Support{2, dy, UnilateralSupport{signs}, std::nullopt},
                Support{3, dy, UnilateralSupport{signs}, std::nullopt}};
  LoadCase c;
  c.id = 10;
  c.loads.emplace_back(BarUniform{LoadFrame::Global, 1, 0.0, -1.0e4, 0.0});
  m.load_cases = {c};
  return m;
}

// The pinned column under a compression and a small lateral push at mid-height.
Model column() {
  Model m = asmtest::p8();
  m.load_cases = {nodal_case(1, NodalForce{9, 0.0, 0.0, -2.0e5, 0.0, 0.0, 0.0}),
                  nodal_case(2, NodalForce{5, 1.0e3, 0.0, 0.0, 0.0, 0.0, 0.0})};
  return m;
}


// Runs `entry` on the model and on its validated form; both must succeed alike.
template <class Entry, class Key>
void expect_same(const char* what, const Model& m, Entry entry, Key key) {
  SCOPED_TRACE(what);
  const ValidatedModel v = asmtest::must(validate(m));
  auto on_model = entry(m);
  auto on_validated = entry(v);
  ASSERT_TRUE(on_model.has_value()) << to_string(on_model.error());
  ASSERT_TRUE(on_validated.has_value()) << to_string(on_validated.error());
  EXPECT_TRUE(key(*on_model) == key(*on_validated));
}

}  // namespace

TEST(ValidatedEntries, SameResultsAsOnTheModel) {
  const Model col = column();
  const an::StaticResults col_linear = asmtest::must(an::solve_static(asmtest::resolved(col)));

  expect_same(
      "tangent of a static case", col,
      [&](const auto& m) { return an::tangent::TangentState::of_static_case(m, col_linear, 1); },
      [](const an::tangent::TangentState& t) {
        return std::tuple(t.k_tangent.col_ptr, t.k_tangent.row_idx, t.k_tangent.values,
                          t.dof_map.eq, t.state, t.fingerprint);
      });
}

// The uplift driver judges its arguments on a model that fails validation, so that a caller
// holding a bare model reports them before the model's defect: a pass limit of 0 is refused, a
// usable limit passes.
TEST(ValidatedEntries, UpliftJudgesItsPassLimitBeforeTheModel) {
  Model m = two_span_unilateral();
  m.load_cases.front().loads.emplace_back(BarUniform{LoadFrame::Global, 99, 0.0, -1.0, 0.0});
  ASSERT_FALSE(validate(m).has_value());
  const auto text = [&](std::optional<std::size_t> limit) {
    auto r = an::check_uplift_arguments(m, {}, limit);
    return r ? std::string("ok") : an::to_string(r.error());
  };
  EXPECT_EQ(text(0), "DECOL active-set did not converge within 0 iterations");
  EXPECT_EQ(text(5), "ok");
}
