#include "analysis/nonlinear/gnl_increment.hpp"

#include <algorithm>
#include <variant>

#include "analysis/base/analysis_error.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "assembly/kinematics.hpp"

namespace welv_analysis::nonlinear {

std::vector<welv_solver::Triplet> csc_triplets(const welv_solver::CscMatrix& matrix) {
  return nonlinear::csc_triplets(matrix, 1.0);  // x 1.0 changes no value
}

std::expected<void, AnalysisError> write_increment_kg_slots(
    const welv_solver::CscMatrix& template_kg, const welv_solver::CscMatrix& kg,
    std::span<welv_solver::Triplet> slots) {
  auto written = nonlinear::write_kg_slots(template_kg, kg, slots);
  if (written) return {};
  // Its only failure is the analysis error it wraps.
  return std::unexpected(
      std::get<nonlinear::SecondOrderError::Analysis>(written.error().kind).error.get());
}

welv_assembly::GeometricField accumulated_geometric_field(
    std::span<const welv_assembly::BarKinematics> bars,
    std::span<const welv_elements::Vec12> fixed_end,
    std::span<const welv_elements::GeometricForces> base, std::span<const double> u_full,
    std::span<const welv_elements::GeometricForces> carried) {
  const std::size_t count = std::min(base.size(), bars.size());
  welv_assembly::GeometricField g =
      nonlinear::geometric_field(bars.first(count), fixed_end, u_full, carried);
  for (std::size_t b = 0; b < count; ++b) g[b] = g[b] + base[b];
  return g;
}

}  // namespace welv_analysis::nonlinear
