#include "analysis/dynamics/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <Eigen/Core>
#include <fmt/format.h>

#include "common/interrupt.hpp"
#include "solver/dense_eigen.hpp"

namespace welv_analysis::dynamics {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// max(a, b) where a NaN operand yields the other one.
double max_ignoring_nan(double a, double b) { return std::fmax(a, b); }

double code_period(double t) { return std::isnan(t) ? 0.0 : std::max(t, 0.0); }

double table_sa(const std::vector<std::pair<double, double>>& pts, double t) {
  if (pts.empty()) return 0.0;
  if (t <= pts.front().first) return pts.front().second;
  if (t >= pts.back().first) return pts.back().second;
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const auto [t0, s0] = pts[k];
    const auto [t1, s1] = pts[k + 1];
    if (t0 <= t && t <= t1) {
      const double f = std::abs(t1 - t0) < kEps ? 0.0 : (t - t0) / (t1 - t0);
      return s0 + (s1 - s0) * f;
    }
  }
  return pts.back().second;
}

// The root of a double sum: NaN stays NaN, a non-positive sum is 0.
double root_of(double s) {
  if (std::isnan(s)) return kNaN;
  return s > 0.0 ? std::sqrt(s) : 0.0;
}

double srss(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) s += x * x;
  return std::sqrt(s);
}

}  // namespace

double Spectrum::sa(double t) const {
  return std::visit(
      [&](const auto& k) -> double {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Table>) {
          return table_sa(k.points, t);
        } else if constexpr (std::is_same_v<K, Ec8Elastic>) {
          const double T = code_period(t);
          const double a = k.ag * k.s;
          // TB = 0: no rising branch, the spectrum starts at its plateau.
          if (k.tb > 0.0 && T <= k.tb) return a * (1.0 + (T / k.tb) * (2.5 * k.eta - 1.0));
          if (T <= k.tc) return a * k.eta * 2.5;
          if (T <= k.td) return a * k.eta * 2.5 * k.tc / T;
          return a * k.eta * 2.5 * k.tc * k.td / (T * T);
        } else if constexpr (std::is_same_v<K, Ec8Design>) {
          const double T = code_period(t);
          const double a = k.ag * k.s;
          constexpr double two_thirds = 2.0 / 3.0;
          if (k.tb > 0.0 && T <= k.tb) {
            return a * (two_thirds + (T / k.tb) * (2.5 / k.q - two_thirds));
          }
          if (T <= k.tc) return a * 2.5 / k.q;
          if (T <= k.td) return max_ignoring_nan(a * (2.5 / k.q) * k.tc / T, k.beta * k.ag);
          return max_ignoring_nan(a * (2.5 / k.q) * k.tc * k.td / (T * T), k.beta * k.ag);
        } else {
          const double T = code_period(t);
          double r = 0.0;
          if (!k.design) {
            if (T <= k.tb) r = k.ra + (k.rm - k.ra) * T / k.tb;
            else if (T <= k.tc) r = k.rm;
            else if (T <= k.td) r = k.rm * k.tc / T;
            else r = k.rm * k.tc * k.td / (T * T);
          } else {
            if (T <= k.tb) r = max_ignoring_nan(k.ra + (k.rm - k.ra) * T / k.tb, k.rm / k.q);
            else if (T <= k.tc) r = k.rm;
            else if (T <= k.td) r = k.rm * std::pow(k.tc / T, 2.0 / 3.0);
            else r = k.rm * std::pow(k.tc / k.td, 2.0 / 3.0) * std::pow(k.td / T, 5.0 / 3.0);
          }
          return r * k.ag;
        }
      },
      kind);
}

std::optional<Ps92Site> ps92_site_params(std::string_view name) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!name.empty() && space(name.front())) name.remove_prefix(1);
  while (!name.empty() && space(name.back())) name.remove_suffix(1);
  std::string up(name);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (up == "S0") return Ps92Site{0.15, 0.30, 2.67, 1.0, 2.5};
  if (up == "S1") return Ps92Site{0.20, 0.40, 3.20, 1.0, 2.5};
  if (up == "S2") return Ps92Site{0.30, 0.60, 3.85, 0.9, 2.25};
  if (up == "S3") return Ps92Site{0.45, 0.90, 4.44, 0.8, 2.0};
  return std::nullopt;
}

namespace {

// r^(3/2) without a power function: the correlation matrix takes one per coefficient, and
// r sqrt(r) costs a fraction of pow's time for the same value to rounding. A negative ratio
// (a negative frequency) gives NaN, as the power does.
double pow_three_halves(double r) { return r * std::sqrt(r); }

// The correlation coefficient of modes at wi and wj for one damping ratio xi.
double cqc_rho(double wi, double wj, double xi) {
  if (wj == 0.0) return wi == 0.0 ? 1.0 : 0.0;
  const double r = wi / wj;
  // The coefficient is the same with the ratio taken the other way (r -> 1/r); beyond this
  // ratio its fourth power would overflow.
  if (r > 1e50) return cqc_rho(wj, wi, xi);
  if (xi > 1.0) {
    // Divided through by xi^2, whose square would overflow for a large damping ratio.
    if (r == 0.0) return 0.0;
    const double q = (1.0 - r * r) / xi;
    return 8.0 * (1.0 + r) * pow_three_halves(r) / (4.0 * r * (1.0 + r) * (1.0 + r) + q * q);
  }
  const double d = 4.0 * xi * xi * r * (1.0 + r) * (1.0 + r) + (1.0 - r * r) * (1.0 - r * r);
  return d == 0.0 ? 1.0 : 8.0 * xi * xi * (1.0 + r) * pow_three_halves(r) / d;
}

// The correlation coefficient of modes at wi and wj with damping ratios xa and xb; at xa == xb
// it is cqc_rho's.
double cqc_rho_unequal(double wi, double wj, double xa, double xb) {
  if (wj == 0.0) return wi == 0.0 ? 1.0 : 0.0;
  const double r = wi / wj;
  // The same with the ratio taken the other way and the damping ratios swapped; beyond this
  // ratio its fourth power would overflow.
  if (r > 1e50) return cqc_rho_unequal(wj, wi, xb, xa);
  // Divided through by s^2 for damping ratios above 1, whose products would overflow for large
  // ones; for ratios up to 1, s = 1 changes no bit.
  const double s = std::max({xa, xb, 1.0});
  const double a = xa / s;
  const double b = xb / s;
  const double q = (1.0 - r * r) / s;
  const double d = q * q + 4.0 * a * b * r * (1.0 + r * r) + 4.0 * (a * a + b * b) * r * r;
  return d == 0.0 ? 1.0 : 8.0 * std::sqrt(a * b) * (a + r * b) * pow_three_halves(r) / d;
}

}  // namespace

CqcRho CqcRho::make(const std::vector<double>& omegas, double xi) {
  CqcRho out{omegas.size(), std::vector<double>(omegas.size() * omegas.size())};
  for (std::size_t i = 0; i < out.n; ++i) {
    if (welv_common::interrupt_requested()) return out;  // the caller drops it
    for (std::size_t j = 0; j < out.n; ++j) {
      out.rho[i * out.n + j] = cqc_rho(omegas[i], omegas[j], xi);
    }
  }
  return out;
}

CqcRho CqcRho::make_unequal(const std::vector<double>& omegas, const std::vector<double>& xis) {
  if (xis.size() != omegas.size()) {
    throw std::invalid_argument(fmt::format("CQC correlation: {} modes but {} damping ratios",
                                            omegas.size(), xis.size()));
  }
  CqcRho out{omegas.size(), std::vector<double>(omegas.size() * omegas.size())};
  for (std::size_t i = 0; i < out.n; ++i) {
    if (welv_common::interrupt_requested()) return out;  // the caller drops it
    for (std::size_t j = 0; j < out.n; ++j) {
      out.rho[i * out.n + j] = cqc_rho_unequal(omegas[i], omegas[j], xis[i], xis[j]);
    }
  }
  return out;
}

double CqcRho::combine(const std::vector<double>& values) const {
  if (values.size() != n) {
    throw std::invalid_argument(fmt::format(
        "CQC combination: {} modal responses for a {}-mode correlation matrix", values.size(), n));
  }
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) s += values[i] * rho[i * n + j] * values[j];
  }
  return root_of(s);
}

double combine_cqc(const std::vector<double>& values, const std::vector<double>& omegas,
                   double xi) {
  if (omegas.size() < values.size()) {
    throw std::invalid_argument(fmt::format("cqc: {} responses need at least {} omegas (got {})",
                                            values.size(), values.size(), omegas.size()));
  }
  // The double sum in the order of CqcRho::combine, each coefficient computed as it is used:
  // no n x n matrix is held, and a stop request is seen between rows.
  const std::size_t n = values.size();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (welv_common::interrupt_requested()) return 0.0;  // the caller drops it
    for (std::size_t j = 0; j < n; ++j) {
      s += values[i] * cqc_rho(omegas[i], omegas[j], xi) * values[j];
    }
  }
  return root_of(s);
}

double combine_double_sum(const std::vector<double>& values, const std::vector<double>& omegas,
                          const std::vector<double>& xis, double t_d) {
  const std::size_t n = values.size();
  if (omegas.size() < n || xis.size() < n) {
    throw std::invalid_argument(
        fmt::format("combine_double_sum: {0} responses need ≥{0} omegas/xis (got {1} / {2})", n,
                    omegas.size(), xis.size()));
  }
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (welv_common::interrupt_requested()) return 0.0;  // the caller drops it
    for (std::size_t j = 0; j < n; ++j) {
      const double wi = omegas[i];
      const double wj = omegas[j];
      double eps = 0.0;
      if (t_d <= 0.0 || wi <= 0.0 || wj <= 0.0) {
        eps = wj == wi ? 1.0 : 0.0;
      } else {
        const double xpi = xis[i] + 2.0 / (t_d * wi);
        const double xpj = xis[j] + 2.0 / (t_d * wj);
        const double wpi = wi * std::sqrt(std::max(1.0 - xis[i] * xis[i], 0.0));
        const double wpj = wj * std::sqrt(std::max(1.0 - xis[j] * xis[j], 0.0));
        const double e = xpi * wi + xpj * wj;
        if (e == 0.0) {
          eps = wpi == wpj ? 1.0 : 0.0;
        } else {
          const double q = (wpi - wpj) / e;
          eps = 1.0 / (1.0 + q * q);
        }
      }
      s += eps * values[i] * values[j];
    }
  }
  return root_of(s);
}

double combine_ten_percent(const std::vector<double>& values, const std::vector<double>& omegas) {
  const std::size_t n = values.size();
  if (omegas.size() < n) {
    throw std::invalid_argument(fmt::format(
        "combine_ten_percent: {} responses need at least {} omegas (got {})", n, n,
        omegas.size()));
  }
  double s = 0.0;
  for (const double v : values) s += v * v;
  // Closely spaced pairs, (hi - lo)/lo <= 0.1 inclusive, add their absolute cross term; a pair
  // with a non-positive frequency never does.
  for (std::size_t k = 0; k < n; ++k) {
    if (k % 64 == 0 && welv_common::interrupt_requested()) return 0.0;  // the caller drops it
    for (std::size_t l = k + 1; l < n; ++l) {
      const double lo = std::min(omegas[k], omegas[l]);
      const double hi = std::max(omegas[k], omegas[l]);
      if (lo > 0.0 && (hi - lo) / lo <= 0.1) s += 2.0 * std::abs(values[k] * values[l]);
    }
  }
  return root_of(s);
}

namespace {

// Full DOFs and modes per block of the CQC products below: one product of 256 x m by m x 256
// costs 2 * 256^2 * m flops (about 0.01 s at m = 3 500 on one core) between two looks at a stop
// request, and a block of DOFs reads the correlation matrix once.
constexpr std::size_t kDofBlock = 256;
constexpr Eigen::Index kModeBlock = 256;

// The CQC double sums S_k = sum_i sum_j u_i[k] rho_ij u_j[k] of every full DOF k, u_i the modal
// displacements, by matrix products instead of 6 n_full m^2 scalar steps: for a block of DOFs,
// B (DOFs x modes) times a block of columns of rho, then the dot of each row of that product
// with the same row of B. The terms are summed in another order than CqcRho::combine does, so
// the sums agree with it to rounding. Nothing when a stop was requested.
std::optional<std::vector<double>> cqc_sums(const std::vector<std::vector<double>>& u,
                                            const CqcRho& rho, std::size_t n_full) {
  const auto m = static_cast<Eigen::Index>(rho.n);
  std::vector<double> sums(n_full, 0.0);
  if (m == 0) return sums;
  // rho is row-major: read column-major it is rho^T, whose row j is column j of rho.
  const Eigen::Map<const Eigen::MatrixXd> rho_t(rho.rho.data(), m, m);
  Eigen::MatrixXd b;
  for (std::size_t k0 = 0; k0 < n_full; k0 += kDofBlock) {
    const auto rows = static_cast<Eigen::Index>(std::min(kDofBlock, n_full - k0));
    b.resize(rows, m);
    for (Eigen::Index i = 0; i < m; ++i) {
      b.col(i) = Eigen::Map<const Eigen::VectorXd>(u[static_cast<std::size_t>(i)].data() + k0,
                                                   rows);
    }
    Eigen::Map<Eigen::VectorXd> s(sums.data() + k0, rows);
    for (Eigen::Index j0 = 0; j0 < m; j0 += kModeBlock) {
      if (welv_common::interrupt_requested()) return std::nullopt;
      const Eigen::Index cols = std::min(kModeBlock, m - j0);
      // P = B rho[:, j0 .. j0 + cols) = B (rows j0 .. of rho^T)^T.
      const Eigen::MatrixXd p =
          welv_solver::dense::product_transposed(b, rho_t.middleRows(j0, cols));
      for (Eigen::Index j = 0; j < cols; ++j) s += p.col(j).cwiseProduct(b.col(j0 + j));
    }
  }
  return sums;
}

ResponseSpectrumResult run(const ModalResult& modal, std::size_t d, const Spectrum& spectrum,
                           const CqcRho* rho) {
  if (d > 5) throw std::invalid_argument(fmt::format("direction {} must be 0..5", d));
  ResponseSpectrumResult out;
  const std::size_t n = modal.modes.size();
  const std::size_t n_full = n == 0 ? 0 : modal.modes.front().shape.size();
  out.modal_base_shears.reserve(n);
  out.modal_displacements.reserve(n);
  for (const ModalMode& m : modal.modes) {
    const double sa = spectrum.sa(m.period);
    double v = 0.0;
    double c = 0.0;
    if (m.omega > 1e-9) {
      v = m.effective_mass[d] * sa;
      c = sa / (m.omega * m.omega);
    }
    out.modal_base_shears.push_back(v);
    const double f = c * m.participation[d];
    std::vector<double> u(m.shape.size());
    for (std::size_t k = 0; k < u.size(); ++k) u[k] = m.shape[k] * f;
    out.modal_displacements.push_back(std::move(u));
  }
  out.displacements.assign(n_full, 0.0);
  if (rho != nullptr) {
    out.base_shear = rho->combine(out.modal_base_shears);
    const auto sums = cqc_sums(out.modal_displacements, *rho, n_full);
    if (!sums) return out;  // stopped: the caller drops it
    for (std::size_t k = 0; k < n_full; ++k) out.displacements[k] = root_of((*sums)[k]);
    return out;
  }
  out.base_shear = srss(out.modal_base_shears);
  std::vector<double> column(n);
  for (std::size_t k = 0; k < n_full; ++k) {
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) return out;
    for (std::size_t i = 0; i < n; ++i) column[i] = out.modal_displacements[i][k];
    out.displacements[k] = srss(column);
  }
  return out;
}

std::vector<double> omegas_of(const ModalResult& modal) {
  std::vector<double> w;
  w.reserve(modal.modes.size());
  for (const ModalMode& m : modal.modes) w.push_back(m.omega);
  return w;
}

}  // namespace

ResponseSpectrumResult response_spectrum(const ModalResult& modal, std::size_t d,
                                         const Spectrum& spectrum, bool use_cqc, double xi) {
  if (!use_cqc) return run(modal, d, spectrum, nullptr);
  const CqcRho rho = CqcRho::make(omegas_of(modal), xi);
  if (welv_common::interrupt_requested()) return {};  // the caller drops it
  return run(modal, d, spectrum, &rho);
}

ResponseSpectrumResult response_spectrum_modal_damping(const ModalResult& modal, std::size_t d,
                                                       const Spectrum& spectrum,
                                                       const std::vector<double>& xis,
                                                       bool use_cqc) {
  if (xis.size() != modal.modes.size()) {
    throw std::invalid_argument(
        fmt::format("response_spectrum_modal_damping: {} modes but {} damping ratios",
                    modal.modes.size(), xis.size()));
  }
  if (!use_cqc) return run(modal, d, spectrum, nullptr);
  const CqcRho rho = CqcRho::make_unequal(omegas_of(modal), xis);
  if (welv_common::interrupt_requested()) return {};  // the caller drops it
  return run(modal, d, spectrum, &rho);
}

}  // namespace welv_analysis::dynamics
