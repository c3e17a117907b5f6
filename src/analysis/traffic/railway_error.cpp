/*
 * Turns a railway error into its one-line message: `to_string` visits the variant, and the
 * `Render` overload for the alternative it holds formats that alternative's fields.
 */
#include "analysis/traffic/railway_error.hpp"

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_analysis::traffic {

using welv_common::Num;

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  // The eight values are literal text, not read from `kLm71Alphas`, so a change to that table must
  // be repeated here.
  std::string operator()(const RailwayError::AlphaNotClassified& e) const {
    return fmt::format(
        "LM71/SW0 classification factor alpha = {} is not one of the EN 1991-2 §6.3.2(3)P values "
        "0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no default)",
        Num{e.alpha});
  }
  // `e.name` is a view that owns nothing: its characters must outlive the error until this runs,
  // as the literals "tail_length" and "length" do.
  std::string operator()(const RailwayError::NonPositiveLength& e) const {
    return fmt::format("{} must be finite and > 0 (got {})", e.name, Num{e.length});
  }
  // The tail itself is finite here: with alpha = 1, a tail of 1e307 gives 8e308, above the largest
  // double of about 1.8e308.
  std::string operator()(const RailwayError::TailLoadOverflow& e) const {
    return fmt::format(
        "tail length L = {} m makes the load of each tail, 80·alpha·L kN, exceed the range of "
        "doubles",
        Num{e.length});
  }
  std::string operator()(const RailwayError::HslmBSpanOutOfRange& e) const {
    return fmt::format(
        "HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); got L = "
        "{} m - for L >= 7 m use HSLM-A (hslm_a)",
        Num{e.span});
  }
  std::string operator()(const RailwayError::ModelFreeSweepRefused& e) const {
    return fmt::format(
        "{}: a model-free HSLM resonance/dynamic sweep cannot define the dynamic system (M, C, "
        "K); use the model-aware time-history sweep Model.hslm_resonance_sweep, or static HSLM "
        "placement (hslm_a / hslm_b + InfluenceLine.pattern_extreme)",
        e.function);
  }
  std::string operator()(const RailwayError::OutOfRange& e) const {
    return welv_common::out_of_range_text(e.range, e.value);
  }
};

}  // namespace

// A new alternative in `Kind` without a matching overload in `Render` stops this from compiling.
std::string to_string(const RailwayError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_analysis::traffic
