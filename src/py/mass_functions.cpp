/*
 * Checks arguments for the mass and damping helpers, computes the simple ones here and passes the
 * others to the dynamics library. A law given as a kind and its values becomes a `Law` through
 * `line_mass_from`, and both line-mass functions then check the length and that the masses are
 * finite. Failures are raised as ValueError, and matrices leave as lists of rows. No state is kept
 * between calls.
 */
#include "py/mass_functions.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv {

namespace dyn = welv_analysis::dynamics;
using bind::raise_value_error;
using Law = dyn::LineMassLaw;

// Returns the error as text instead of raising, so the caller decides how to report it. Kinds
// match without regard to ASCII case, so "UNI" and "uni" are the same law.
std::expected<Law, std::string> line_mass_from(std::string_view kind,
                                               const std::vector<double>& values) {
  std::string lower(kind);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Law law;
  std::size_t count = 0;
  if (lower == "uni") {
    law.kind = Law::Kind::Uniform;
    count = 1;
  } else if (lower == "lin") {
    law.kind = Law::Kind::Linear;
    count = 2;
  } else if (lower == "parabol") {
    law.kind = Law::Kind::Parabolic;
    count = 3;
  } else {
    return std::unexpected(
        fmt::format("unknown line-mass law '{}' (expected uni/lin/parabol)", lower));
  }
  if (values.size() != count) {
    return std::unexpected(fmt::format("line mass '{}' needs {} parameter(s), got {}", kind,
                                       count, values.size()));
  }
  // Runs after the count check, which guarantees that `values[i]` exists.
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      return std::unexpected(fmt::format("line mass '{}': value {} must be finite (got {})", kind,
                                         i, welv_common::Num{values[i]}));
    }
  }
  law.p1 = values[0];
  if (count > 1) law.p2 = values[1];
  if (count > 2) law.p3 = values[2];
  return law;
}

namespace {

// Dereferencing `law` at the end relies on `raise_value_error` not returning.
Law law_or_raise(std::string_view kind, const std::vector<double>& values) {
  auto law = line_mass_from(kind, values);
  if (!law) raise_value_error(std::move(law.error()));
  return *law;
}

// `l`, or ValueError when it is not finite or negative (a negative length would give negative
// masses). A bar of no length is accepted: its masses are zero.
double bar_length(const char* function, double l) {
  if (!std::isfinite(l)) {
    raise_value_error(
        fmt::format("{}: l must be finite (got {})", function, welv_common::Num{l}));
  }
  if (l < 0.0) {
    raise_value_error(fmt::format("{}: l must be >= 0 (got {})", function, welv_common::Num{l}));
  }
  return l;
}

// ValueError when a mass the law gives over `l` is not finite: its terms exceed the range of
// doubles, which no law and length of a real bar reach.
void check_masses(const char* function, double l, bool finite) {
  if (finite) return;
  raise_value_error(fmt::format(
      "{}: the masses of this law over l = {} exceed the range of doubles", function,
      welv_common::Num{l}));
}

// Copies a fixed N by N block into nested vectors, row by row.
template <std::size_t N>
MassRows rows_of(const std::array<std::array<double, N>, N>& b) {
  MassRows out;
  out.reserve(N);
  for (const auto& r : b) out.emplace_back(r.begin(), r.end());
  return out;
}

}  // namespace

// A single zero fits only the "uni" kind; "lin" and "parabol" would refuse it for its count.
std::vector<double> zero_law_values() { return {0.0}; }
std::array<double, 3> zero_vector3() { return {0.0, 0.0, 0.0}; }

// Splits the bar's mass between its two ends, keeping the total and the centroid. For a linear law
// from 6 to 12 over l = 2, `mean` is 9 and `first` is 1 + 4 = 5, so the extremity gets 10 and the
// origin 18 - 10 = 8.
std::tuple<double, double> line_mass_lumped(std::string_view kind,
                                            const std::vector<double>& params, double l) {
  const Law law = law_or_raise(kind, params);
  bar_length("line_mass_lumped", l);
  double mean = 0.0;
  double first = 0.0;  // the integral of mu(xi) xi over [0, 1]
  switch (law.kind) {
    case Law::Kind::Uniform:
      mean = law.p1;
      first = 0.5 * law.p1;
      break;
    case Law::Kind::Linear:
      mean = (law.p1 + law.p2) * 0.5;
      first = law.p1 / 6.0 + law.p2 / 3.0;
      break;
    case Law::Kind::Parabolic: {
      // Simpson's rule, exact for a parabola. `c1` and `c2` are the coefficients of xi and xi² in
      // the curve through the three values: 0, 6, 0 gives 24 and -24, hence mean 4 and first 8 - 6
      // = 2.
      mean = (law.p1 + 4.0 * law.p2 + law.p3) / 6.0;
      const double c1 = 4.0 * law.p2 - law.p3 - 3.0 * law.p1;
      const double c2 = 2.0 * (law.p1 + law.p3 - 2.0 * law.p2);
      first = 0.5 * law.p1 + c1 / 3.0 + c2 / 4.0;
      break;
    }
  }
  if (l == 0.0) return {0.0, 0.0};
  const double total = mean * l;
  // Without a total there is no centroid to place, so both ends get zero.
  if (total == 0.0) return {0.0, 0.0};
  // The centroid is first l^2 / total and the extremity's mass total centroid / l = first l:
  // taken so, a long bar's l^2 does not overflow.
  const double m_ex = first * l;
  const double m_or = total - m_ex;
  check_masses("line_mass_lumped", l, std::isfinite(m_or) && std::isfinite(m_ex));
  return {m_or, m_ex};
}

MassRows consistent_line_mass_block(std::string_view mu_kind, const std::vector<double>& mu_params,
                                double l, std::string_view iota_kind,
                                const std::vector<double>& iota_params, std::string_view riy_kind,
                                const std::vector<double>& riy_params, std::string_view riz_kind,
                                const std::vector<double>& riz_params) {
  const Law mu = law_or_raise(mu_kind, mu_params);
  const Law iota = law_or_raise(iota_kind, iota_params);
  const Law riy = law_or_raise(riy_kind, riy_params);
  const Law riz = law_or_raise(riz_kind, riz_params);
  // The laws are checked before the length, so a bad law is reported first.
  const dyn::Block12 block =
      dyn::consistent_line_mass_block(mu, iota, riy, riz, bar_length("consistent_line_mass_block", l));
  bool finite = true;
  for (const auto& row : block) {
    // One infinite or NaN term leaves `finite` false for the rest of the scan.
    for (const double v : row) finite = finite && std::isfinite(v);
  }
  check_masses("consistent_line_mass_block", l, finite);
  return rows_of(block);
}

MassRows eccentric_point_mass(double m, std::array<double, 3> d, std::array<double, 3> j) {
  auto b = dyn::eccentric_point_mass(m, d, j);
  if (!b) raise_value_error(std::move(b.error()));
  return rows_of(*b);
}

MassRows nodal_mass_from_lower(const std::vector<double>& terms) {
  auto b = dyn::nodal_mass_from_lower(terms);
  if (!b) raise_value_error(std::move(b.error()));
  return rows_of(*b);
}

std::tuple<double, double> rayleigh_from_damping(double z1, double w1, double z2, double w2) {
  auto r = dyn::rayleigh_from_damping(z1, w1, z2, w2);
  if (!r) raise_value_error(std::move(r.error()));
  return {r->first, r->second};
}

// Stiffness part plus mass part, scaled by `pond`. With alpha 0.2, beta 0.01, omega 10 and pond 1
// it gives 0.05 + 0.01 = 0.06. A zero omega returns 0 before the division.
double rayleigh_modal_ratio(double alpha, double beta, double omega, double pond) {
  if (omega <= 0.0) return 0.0;
  return pond * (beta * omega * 0.5 + alpha / (2.0 * omega));
}

// Mean of the ratios weighted by energy: (0.02, 30) and (0.05, 10) give 1.1 / 40 = 0.0275. An
// empty list sums to zero energy and returns 0.
double strain_energy_damping(const std::vector<std::tuple<double, double>>& contributions) {
  double se = 0.0;
  double s = 0.0;
  for (const auto& [xi, e] : contributions) {
    se += e;
    s += xi * e;
  }
  if (se == 0.0) return 0.0;
  return s / se;
}

// Half of phi·K·phi. For phi = (1, 2) and rows (2, -1), (-1, 2), the row sums are 0 and 3, so `e`
// is 6 and the result 3. The loops stop at the shorter of vector and matrix, so surplus terms are
// ignored.
double modal_strain_energy(const std::vector<double>& phi, const MassRows& k_sub) {
  double e = 0.0;
  const std::size_t n = phi.size();
  for (std::size_t i = 0; i < n && i < k_sub.size(); ++i) {
    double row = 0.0;
    for (std::size_t j = 0; j < n && j < k_sub[i].size(); ++j) row += k_sub[i][j] * phi[j];
    e += phi[i] * row;
  }
  return 0.5 * e;
}

}  // namespace welv
