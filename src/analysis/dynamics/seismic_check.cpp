/*
 * Turns a column's displacement or curvature series into a demand, compares it with a capacity the
 * caller supplies, and lays the outcome out as report rows. The checks test their capacity first,
 * then hand the series to one of two shared helpers, the peak scan or the final-sample reader. The
 * first failed test ends a check and comes back as an error value, which to_string turns into
 * text. Row builders take a completed check and copy its verdict and margin without judging again.
 * Nothing is kept between calls.
 */
#include "analysis/dynamics/seismic_check.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_analysis::dynamics {

using welv_common::Num;
using E = SeismicCheckError;

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const E::EmptyHistory& e) const {
    return fmt::format(
        "seismic check: empty {} history - not a time-history result (a per-step check needs "
        "at least one response step)",
        e.quantity);
  }
  std::string operator()(const E::NonPositiveYield& e) const {
    return fmt::format(
        "seismic check: {} yield datum must be > 0 (got {}); mu = response/yield is undefined "
        "for a non-positive yield",
        e.quantity, Num{e.value});
  }
  std::string operator()(const E::BadCapacity& e) const {
    return fmt::format(
        "seismic check: capacity '{}' must be a finite positive value (got {}) - the JRA Part V "
        "capacity is not built in; supply it explicitly (no default)",
        e.name, Num{e.value});
  }
  std::string operator()(const E::NonFiniteSample& e) const {
    return fmt::format(
        "seismic check: non-finite {} sample at step {} - a poisoned response cannot be checked",
        e.quantity, e.step);
  }
  std::string operator()(const E::NotSettled& e) const {
    return fmt::format(
        "seismic check: residual displacement not settled - final speed is {:.3g} of the peak "
        "(> tol {}); the history was truncated mid-oscillation, so the final offset is not the "
        "permanent residual (extend the history or relax tol)",
        Num{e.ratio}, Num{e.tol});
  }
  std::string operator()(const E::LengthMismatch& e) const {
    return fmt::format(
        "seismic check: displacement history ({}) and velocity history ({}) differ in length - "
        "they must be the paired output of one time integration",
        e.disp, e.vel);
  }
};

// The finiteness test is there for infinity, which would pass the comparison alone; NaN and both
// zeros fail either way.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// The argument's type picks the variant alternative, so callers pass the detail struct itself and
// the return converts to whichever expected type they have.
std::unexpected<E> fail(E::Kind kind) { return std::unexpected(E{std::move(kind)}); }

std::string name_of(Quantity q) { return std::string(quantity_name(q)); }

// The yield datum, a non-empty history and the peak scan, in this order.
std::expected<DuctilityDemand, E> demand(std::span<const double> history, double yield_value,
                                         Quantity quantity) {
  // Tested before the series, so a bad datum is reported even when the history is empty, and the
  // division that gives mu has a positive divisor.
  if (!positive(yield_value)) return fail(E::NonPositiveYield{name_of(quantity), yield_value});
  if (history.empty()) return fail(E::EmptyHistory{name_of(quantity)});
  DuctilityDemand out;
  for (std::size_t i = 0; i < history.size(); ++i) {
    // Must come before the comparison: a NaN compares false with the running peak and would be
    // skipped unnoticed.
    if (!std::isfinite(history[i])) return fail(E::NonFiniteSample{name_of(quantity), i});
    // The strict comparison keeps the first of equal peaks, and an all-zero history leaves peak 0
    // at step 0. For {1, -3, 3} with yield 2 the peak is 3 at step 1 and mu is 1.5.
    if (std::abs(history[i]) > out.peak_abs) {
      out.peak_abs = std::abs(history[i]);
      out.peak_step = i;
    }
  }
  out.mu = out.peak_abs / yield_value;
  return out;
}

// The final sample of a non-empty displacement history, finite.
std::expected<double, E> final_sample(std::span<const double> history) {
  if (history.empty()) return fail(E::EmptyHistory{"displacement"});
  // Only the last sample is tested, so a NaN earlier in the series does not fail a residual check.
  if (!std::isfinite(history.back())) {
    return fail(E::NonFiniteSample{"displacement", history.size() - 1});
  }
  return history.back();
}

Verdict verdict_of(bool pass) {
  return pass ? Verdict::Pass : Verdict::Fail;
}

}  // namespace

// Visiting needs an overload in Render for every alternative of Kind, so a new error kind without
// its text does not compile.
std::string to_string(const SeismicCheckError& e) { return std::visit(Render{}, e.kind); }

std::string_view quantity_name(Quantity q) {
  return q == Quantity::Curvature ? "curvature" : "displacement";
}

std::expected<DuctilityDemand, SeismicCheckError> ductility_demand(
    std::span<const double> history, double yield_value, Quantity quantity) {
  return demand(history, yield_value, quantity);
}

std::expected<DuctilityCheck, SeismicCheckError> ductility_check(std::span<const double> history,
                                                                 double yield_value,
                                                                 double mu_capacity,
                                                                 Quantity quantity) {
  // Refused before the series is looked at, so a bad capacity hides a bad yield datum or history;
  // it also keeps zero out of the margin's divisor.
  if (!positive(mu_capacity)) return fail(E::BadCapacity{"mu_a", mu_capacity});
  auto d = demand(history, yield_value, quantity);
  if (!d) return std::unexpected(std::move(d.error()));
  // The values follow the field order of DuctilityCheck, so reordering that struct would silently
  // swap doubles here. With mu 1.5 and capacity 2 the margin is 0.25 and the verdict Pass; demand
  // equal to capacity gives margin 0 and still passes.
  return DuctilityCheck{d->mu,       d->peak_abs, d->peak_step, mu_capacity,
                        1.0 - d->mu / mu_capacity, verdict_of(mu_capacity >= d->mu)};
}

// Takes the last sample as the residual without asking whether the motion has stopped;
// residual_displacement_settled makes that test but needs the velocities.
std::expected<double, SeismicCheckError> residual_displacement(std::span<const double> history) {
  return final_sample(history);
}

std::expected<ResidualCheck, SeismicCheckError> residual_displacement_check(
    std::span<const double> history, double delta_ra) {
  if (!positive(delta_ra)) return fail(E::BadCapacity{"delta_Ra", delta_ra});
  auto residual = final_sample(history);
  if (!residual) return std::unexpected(std::move(residual.error()));
  const double r = *residual;
  // The record keeps the sign of the offset while margin and verdict use its size: -0.02 against
  // an allowable 0.05 gives margin 0.6 and Pass.
  return ResidualCheck{r, delta_ra, 1.0 - std::abs(r) / delta_ra,
                       verdict_of(delta_ra >= std::abs(r))};
}

std::expected<double, SeismicCheckError> residual_displacement_settled(
    std::span<const double> disp, std::span<const double> vel, double tol) {
  if (disp.empty()) return fail(E::EmptyHistory{"displacement"});
  // Equal lengths let one index, the last step, address both series below.
  if (disp.size() != vel.size()) return fail(E::LengthMismatch{disp.size(), vel.size()});
  // Zero is allowed and then demands a final speed of exactly 0.
  if (!(std::isfinite(tol) && tol >= 0.0)) return fail(E::BadCapacity{"tol", tol});
  double vmax = 0.0;
  for (std::size_t i = 0; i < vel.size(); ++i) {
    // Tested before the maximum, because std::max called in this order would drop a NaN and keep
    // the old peak.
    if (!std::isfinite(vel[i])) return fail(E::NonFiniteSample{"velocity", i});
    vmax = std::max(vmax, std::abs(vel[i]));
  }
  const std::size_t last = disp.size() - 1;
  if (!std::isfinite(disp[last])) return fail(E::NonFiniteSample{"displacement", last});
  // A velocity history of zeros would make the ratio 0/0, and the resulting NaN would be refused
  // as unsettled.
  if (vmax != 0.0) {
    const double ratio = std::abs(vel[last]) / vmax;
    // The last speed is part of the scan, so the ratio lies in 0..1 and a tol of 1 or more accepts
    // any ending. A peak of 0.5 with a final 0.01 gives 0.02, settled for tol 0.05.
    if (!(ratio <= tol)) return fail(E::NotSettled{ratio, tol});
  }
  return disp[last];
}

std::vector<ReportRow> ductility_check_rows(const DuctilityCheck& check,
                                                    std::string_view entity) {
  // Row 0 carries the demand and row 1 the capacity. Verdict, margin and citation are set on row 1
  // alone, so a reader of the outcome must look there.
  std::vector<ReportRow> rows(2);
  rows[0].quantity = "mu (ductility demand)";
  rows[0].value = check.mu;
  rows[0].entity = fmt::format("{}, peak |delta| = {} @ step {}", entity,
                               fmt_f64(check.peak_abs), check.peak_step);
  rows[1].quantity = "mu_a (capacity)";
  rows[1].value = check.mu_capacity;
  rows[1].entity = std::string(entity);
  rows[1].citation = std::string(JRA_NOTE);
  rows[1].verdict = check.verdict;
  rows[1].margin = check.margin;
  return rows;
}

std::vector<ReportRow> residual_check_rows(const ResidualCheck& check,
                                                   std::string_view entity,
                                                   std::string_view unit) {
  std::vector<ReportRow> rows(2);
  rows[0].quantity = "delta_R (residual displacement)";
  // The signed offset goes into the report, so it can be negative while the allowable below it is
  // positive.
  rows[0].value = check.residual;
  rows[0].unit = std::string(unit);
  rows[0].entity = std::string(entity);
  rows[1].quantity = "delta_Ra (allowable)";
  rows[1].value = check.allowable;
  rows[1].unit = std::string(unit);
  rows[1].entity = std::string(entity);
  rows[1].citation = std::string(JRA_NOTE);
  rows[1].verdict = check.verdict;
  rows[1].margin = check.margin;
  return rows;
}

}  // namespace welv_analysis::dynamics
