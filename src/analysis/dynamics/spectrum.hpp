// Acceleration response spectra, modal combination rules (SRSS, CQC, double sum) and the
// response-spectrum analysis of a modal result. Pure arithmetic on the values passed in.
//
// A combined value is NaN when the double sum is NaN: a NaN spectral value must not come out as
// a base shear of 0. Otherwise non-finite inputs propagate as they fall.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/dynamics/modal.hpp"

namespace welv_analysis::dynamics {

struct Spectrum {
  // User (period, acceleration) points in the caller's order; interpolated, flat outside.
  struct Table {
    std::vector<std::pair<double, double>> points;
  };
  struct Ec8Elastic {
    double ag, s, tb, tc, td, eta;
  };
  struct Ec8Design {
    double ag, s, tb, tc, td, q, beta;
  };
  struct Ps92 {
    bool design;
    double ag, tb, tc, td, ra, rm, q;
  };
  using Kind = std::variant<Table, Ec8Elastic, Ec8Design, Ps92>;
  Kind kind;

  // The spectral acceleration at period t; code spectra read max(t, 0), NaN as 0.
  [[nodiscard]] double sa(double t) const;
};

struct Ps92Site {
  double tb, tc, td, ra, rm;
};

// "S0".."S3", trimmed and ASCII case-insensitive; none otherwise.
[[nodiscard]] std::optional<Ps92Site> ps92_site_params(std::string_view name);

// A CQC correlation matrix, row-major; every coefficient computed by itself, never symmetrised.
// The builders poll for a stop request between rows and then return early, with a matrix the
// caller drops.
struct CqcRho {
  std::size_t n = 0;
  std::vector<double> rho;

  [[nodiscard]] static CqcRho make(const std::vector<double>& omegas, double xi);
  [[nodiscard]] static CqcRho make_unequal(const std::vector<double>& omegas,
                                           const std::vector<double>& xis);
  // sqrt(S) for S > 0, NaN for a NaN S, else 0, S = sum_ij v_i rho_ij v_j.
  [[nodiscard]] double combine(const std::vector<double>& values) const;
};

// The CQC, double-sum and ten-percent combinations of the first values.size() modes; each
// polls for a stop request between rows and then returns 0, which the caller drops.
[[nodiscard]] double combine_cqc(const std::vector<double>& values,
                                 const std::vector<double>& omegas, double xi);
[[nodiscard]] double combine_double_sum(const std::vector<double>& values,
                                        const std::vector<double>& omegas,
                                        const std::vector<double>& xis, double t_d);
// SRSS plus 2|r_k r_l| for every pair whose frequencies lie within 10 % of the lower one.
[[nodiscard]] double combine_ten_percent(const std::vector<double>& values,
                                         const std::vector<double>& omegas);

struct ResponseSpectrumResult {
  std::vector<double> modal_base_shears;
  std::vector<double> displacements;  // full DOF layout
  std::vector<std::vector<double>> modal_displacements;
  double base_shear = 0.0;
};

// Excitation direction d (0..5); modes with omega <= 1e-9 contribute nothing. CQC combines
// the displacements of all DOFs by blocked matrix products (modal displacements times the
// correlation matrix, then row-wise dots), equal to the double sum of CqcRho::combine to
// rounding. Both poll for a stop request between blocks and then return early, with a result
// the caller drops.
[[nodiscard]] ResponseSpectrumResult response_spectrum(const ModalResult& modal, std::size_t d,
                                                       const Spectrum& spectrum, bool use_cqc,
                                                       double xi);
[[nodiscard]] ResponseSpectrumResult response_spectrum_modal_damping(
    const ModalResult& modal, std::size_t d, const Spectrum& spectrum,
    const std::vector<double>& xis, bool use_cqc);

}  // namespace welv_analysis::dynamics
