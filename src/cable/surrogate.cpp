#include "cable/surrogate.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_cable {

using welv_common::Num;

std::expected<SurrogateStiffness, CableError> k_comb(double ea, double lc, double w, double h) {
  using E = CableError;
  const std::pair<const char*, double> inputs[] = {{"ea", ea}, {"lc", lc}, {"w", w}, {"h", h}};
  for (const auto& [name, value] : inputs) {
    if (!std::isfinite(value)) return std::unexpected(E{E::NonFinite{name}});
  }
  if (ea <= 0.0) return std::unexpected(E{E::EaNotPositive{ea}});
  if (lc <= 0.0) return std::unexpected(E{E::L0NotPositive{lc}});
  if (w < 0.0) return std::unexpected(E{E::NegativeWeight{w}});
  if (h <= 0.0) return std::unexpected(E{E::TargetNotPositive{h}});

  SurrogateStiffness s;
  s.k_ea = ea / lc;
  if (w == 0.0) {
    s.k_sag = std::numeric_limits<double>::infinity();
    s.chi = 0.0;
    s.k_comb = s.k_ea;
    return s;
  }
  // A shallow cable of length L over the chord Lc hangs as a parabola of sag
  // w·Lc²/(8H), so L = Lc + w²·Lc³/(24·H²): at fixed L the chord grows with H
  // as dLc/dH = w²·Lc³/(12·H³), the flexibility of the sag, in series with
  // the elastic flexibility Lc/EA.
  s.chi = w * lc / h;
  s.k_sag = 12.0 * h * h * h / (w * w * lc * lc * lc);
  s.k_comb = 1.0 / (1.0 / s.k_ea + 1.0 / s.k_sag);
  if (s.chi > kChiLimit) {
    const double bound = s.chi * s.chi / 10.0;
    s.note = SurrogateNote{
        fmt::format("NOTE: cable sag parameter w*Lc/H = {:.6g} exceeds {}: the linear (Ernst) "
                    "surrogate stiffness error bound chi^2/10 = {:.3e} exceeds 1e-3 relative; use "
                    "the exact catenary regime",
                    Num{s.chi}, Num{kChiLimit}, Num{bound}),
        s.chi, kChiLimit, bound};
  }
  return s;
}

}  // namespace welv_cable
