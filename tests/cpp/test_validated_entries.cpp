// The analysis entry points on a model validated by the caller give what the same entry points
// give on the bare model, and a model entry point keeps judging its arguments before the model.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "analysis/dynamics/modal.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "analysis/phasing/drivers.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/uplift.hpp"
#include "model/creep.hpp"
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

// A beam of four 5 m bars clamped at both ends, with mass.
Model clamped_beam() {
  Model m = asmtest::plane_beam(4, 5.0, 3.0e10, 1.0e-4);
  m.materials.front().rho = 2500.0;
  m.supports = {asmtest::fixed(1), asmtest::fixed(5)};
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
  welv_model::creep::TimeDependentConcrete concrete;
  concrete.fck = 30.0;
  namespace ph = an::phasing;
  const std::vector<std::vector<ph::PhaseEvent>> stages = {
      {{ph::PhaseEvent::Activate{{1, 2}, {1}}},
       {ph::PhaseEvent::Charg{{BarUniform{LoadFrame::Global, 2, 0.0, -1.0e4, 0.0}}}},
       {ph::PhaseEvent::Date{90.0}}},
      {{ph::PhaseEvent::Activate{{3, 4}, {5}}}, {ph::PhaseEvent::Date{365.0}}}};
  expect_same(
      "timeline chain", clamped_beam(),
      [&](const auto& m) { return ph::chain_phasage(m, concrete, stages, 28.0); },
      [](const ph::PhasageResult& r) { return r.final_state; });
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
