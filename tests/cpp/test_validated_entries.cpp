// An analysis entry point judges its arguments before the model, so that a caller holding a bare
// model reports them before the model's defect.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "fixtures.hpp"

#include "analysis/dynamics/modal.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/uplift.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/support.hpp"
#include "model/validated.hpp"

using namespace welv_model;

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

}  // namespace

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
