#include "model/hereditary.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_model::hereditary {

namespace {

using welv_common::Num;

using Result = std::expected<std::vector<double>, HereditaryError>;

std::unexpected<HereditaryError> fail(HereditaryError::Kind kind) {
  return std::unexpected(HereditaryError{std::move(kind)});
}

// The most dates a generator hands out.
constexpr std::size_t kMaxDates = 100001;

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const HereditaryError& error) {
  using E = HereditaryError;
  return std::visit(
      welv_common::Overloaded{
          [](const E::SpanBackward& e) {
            return fmt::format("date generator span goes backward: end {} < start {} (days)",
                               Num{e.end}, Num{e.start});
          },
          [](const E::NotPositive& e) {
            return fmt::format("{} must be strictly positive, got {}", e.name, Num{e.value});
          },
          [](const E::BadGrid& e) {
            return fmt::format("{} grid must be non-empty and strictly ascending", e.grid);
          },
          [](const E::FitDegenerated&) {
            return std::string(
                "Kelvin-chain fit degenerated: no non-negative Dirichlet series fits the "
                "compliance on the given retardation times");
          },
          [](const E::NonFiniteBound& e) {
            return fmt::format("date generator bounds must be finite (start {}, end {})",
                               Num{e.start}, Num{e.end});
          },
      },
      error.kind);
}

std::vector<double> KelvinChain::coeffs_at(double t0) const {
  if (t0 <= ages.front()) return coeffs.front();
  if (t0 >= ages.back()) return coeffs.back();
  // The first age strictly above t0 and the one below it.
  const auto c = static_cast<std::size_t>(std::upper_bound(ages.begin(), ages.end(), t0) -
                                          ages.begin());
  const std::vector<double>& lo = coeffs[c - 1];
  const std::vector<double>& hi = coeffs[c];
  const double s =
      (std::log(t0) - std::log(ages[c - 1])) / (std::log(ages[c]) - std::log(ages[c - 1]));
  std::vector<double> row(std::min(lo.size(), hi.size()));
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = lo[j] + (hi[j] - lo[j]) * s;
  return row;
}

double KelvinChain::phi(double t, double t0) const {
  if (t0 >= t) return 0.0;
  const std::vector<double> a = coeffs_at(t0);
  const std::size_t m = std::min(a.size(), taus.size());
  double sum = 0.0;
  for (std::size_t j = 0; j < m; ++j) sum += a[j] * (1.0 - std::exp(-(t - t0) / taus[j]));
  return sum;
}

KelvinFitOptions KelvinFitOptions::defaults() {
  KelvinFitOptions o;
  o.ages = {1, 3, 7, 14, 28, 56, 112, 224, 448, 896, 1792, 3650};
  o.taus = {0.01,
            0.03162277660168379,
            0.1,
            0.31622776601683794,
            1,
            3.1622776601683795,
            10,
            31.622776601683793,
            100,
            316.22776601683796,
            1000,
            3162.2776601683795,
            10000,
            31622.776601683792,
            100000};
  // 0.01 (3e6)^(k/63): 14.914122846632385 = ln 3e6, -4.605170185988091 = ln 0.01.
  o.durations.reserve(64);
  for (int k = 0; k < 64; ++k) {
    o.durations.push_back(
        std::exp((static_cast<double>(k) * 14.914122846632385) / 63.0 + (-4.605170185988091)));
  }
  return o;
}

Result nnls_active_set(const std::vector<std::vector<double>>& rows, const std::vector<double>& b,
                       std::size_t n) {
  if (n == 0) return fail(HereditaryError::FitDegenerated{});
  std::vector<std::size_t> free(n);
  for (std::size_t i = 0; i < n; ++i) free[i] = i;
  // Each round removes one unknown, so there are at most n rounds.
  while (!free.empty()) {
    const std::size_t p = free.size();
    std::vector<std::vector<double>> g(p, std::vector<double>(p, 0.0));
    std::vector<double> r(p, 0.0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t a = 0; a < p; ++a) {
        const double ra = rows[i][free[a]];
        for (std::size_t c = 0; c < p; ++c) g[a][c] += ra * rows[i][free[c]];
        r[a] += ra * b[i];
      }
    }
    // A ridge relative to the largest diagonal term keeps the pivots off zero
    // when columns are dependent; 1e-300 keeps it positive for a zero matrix.
    double v = 0.0;
    for (std::size_t a = 0; a < p; ++a) {
      if (g[a][a] > v) v = g[a][a];  // a NaN term is passed over
    }
    const double ridge = std::max(v, 1e-300) * 1e-12;
    for (std::size_t a = 0; a < p; ++a) g[a][a] += ridge;
    // Gaussian elimination with partial pivoting: the first row of largest
    // magnitude wins, a later one only when strictly larger.
    for (std::size_t j = 0; j < p; ++j) {
      std::size_t piv = j;
      for (std::size_t l = j + 1; l < p; ++l) {
        if (std::fabs(g[l][j]) > std::fabs(g[piv][j])) piv = l;
      }
      if (g[piv][j] == 0.0) return fail(HereditaryError::FitDegenerated{});
      std::swap(g[j], g[piv]);
      std::swap(r[j], r[piv]);
      for (std::size_t l = j + 1; l < p; ++l) {
        const double f = g[l][j] / g[j][j];
        if (f == 0.0) continue;
        for (std::size_t m = j; m < p; ++m) g[l][m] -= g[j][m] * f;
        r[l] -= f * r[j];
      }
    }
    std::vector<double> x(p, 0.0);
    for (std::size_t j = p; j-- > 0;) {
      double s = r[j];
      for (std::size_t m = j + 1; m < p; ++m) s -= g[j][m] * x[m];
      x[j] = s / g[j][j];
    }
    // The most negative component, the first among equals.
    std::size_t worst = p;
    for (std::size_t a = 0; a < p; ++a) {
      if (x[a] < 0.0 && (worst == p || x[a] < x[worst])) worst = a;
    }
    if (worst == p) {
      std::vector<double> out(n, 0.0);
      for (std::size_t a = 0; a < p; ++a) out[free[a]] = x[a];
      return out;
    }
    free.erase(free.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  return fail(HereditaryError::FitDegenerated{});
}

std::expected<KelvinChain, HereditaryError> fit_kelvin_chain(
    const std::function<double(double t, double t0)>& phi) {
  const KelvinFitOptions grids = KelvinFitOptions::defaults();
  KelvinChain chain{grids.taus, grids.ages, {}};
  // The design matrix: the retardation of each unit over each duration, the same for every age.
  std::vector<std::vector<double>> rows(grids.durations.size());
  for (std::size_t k = 0; k < grids.durations.size(); ++k) {
    for (const double tau : grids.taus) {
      rows[k].push_back(1.0 - std::exp(-grids.durations[k] / tau));
    }
  }
  for (const double age : grids.ages) {
    std::vector<double> b;
    b.reserve(grids.durations.size());
    for (const double d : grids.durations) b.push_back(phi(age + d, age));
    auto row = nnls_active_set(rows, b, grids.taus.size());
    if (!row) return std::unexpected(row.error());
    chain.coeffs.push_back(std::move(*row));
  }
  return chain;
}

Result aging_dates(double start, double end, double d0) {
  // A non-finite bound or seed would run the generator to its cap on NaN dates.
  if (!std::isfinite(start) || !std::isfinite(end)) {
    return fail(HereditaryError::NonFiniteBound{start, end});
  }
  if (start > end) return fail(HereditaryError::SpanBackward{start, end});
  if (!(d0 > 0.0) || !std::isfinite(d0)) {
    return fail(HereditaryError::NotPositive{"aging seed increment d0", d0});
  }
  std::vector<double> dates;
  if (start == end) return dates;
  double t = start;
  for (std::size_t i = 0; dates.size() < kMaxDates; ++i) {
    t += std::ldexp(d0, static_cast<int>(std::min<std::size_t>(i / 4, 31)));
    if (t >= end) {
      dates.push_back(end);
      return dates;
    }
    dates.push_back(t);
  }
  return fail(HereditaryError::NotPositive{
      "aging seed increment d0 (span/d0 ratio overflows the generator)", d0});
}

Result construction_dates(double start, double end) {
  // Checked first: the step count below is formed from the span, and a
  // non-finite span has no count.
  if (!std::isfinite(start) || !std::isfinite(end)) {
    return fail(HereditaryError::NonFiniteBound{start, end});
  }
  if (start > end) return fail(HereditaryError::SpanBackward{start, end});
  const double span = end - start;
  std::vector<double> dates;
  if (span == 0.0) return dates;
  if (span <= 4.0) return std::vector<double>{end};
  const double steps = std::max(std::ceil(span / 8.0), 1.0);
  if (steps > static_cast<double>(kMaxDates)) {
    return fail(HereditaryError::NotPositive{
        "construction date span (span/8-day step ratio overflows the generator)", span});
  }
  const auto n = static_cast<std::size_t>(steps);
  dates.reserve(n);
  for (std::size_t k = 1; k < n; ++k) dates.push_back(start + static_cast<double>(k) * span / steps);
  dates.push_back(end);
  return dates;
}

}  // namespace welv_model::hereditary
