/*
 * Forwards two sparse-matrix helpers to the second-order code, unwrapping its error to a plain
 * AnalysisError, and separately computes, bar by bar, the link forces that a geometric field gives
 * a motion.
 */
#include "analysis/nonlinear/gnl_increment.hpp"

#include <variant>

#include "analysis/base/analysis_error.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "assembly/kinematics.hpp"
#include "elements/beam.hpp"
#include "elements/frame.hpp"
#include "elements/geometric.hpp"

namespace welv_analysis::nonlinear {

std::vector<welv_solver::Triplet> csc_triplets(const welv_solver::CscMatrix& matrix) {
  return nonlinear::csc_triplets(matrix, 1.0);  // x 1.0 changes no value
}

// std::get throws if the error holds another alternative, so a new kind of failure in the
// forwarded call must be handled here too.
std::expected<void, AnalysisError> write_increment_kg_slots(
    const welv_solver::CscMatrix& template_kg, const welv_solver::CscMatrix& kg,
    std::span<welv_solver::Triplet> slots) {
  auto written = nonlinear::write_kg_slots(template_kg, kg, slots);
  if (written) return {};
  // Its only failure is the analysis error it wraps.
  return std::unexpected(
      std::get<nonlinear::SecondOrderError::Analysis>(written.error().kind).error.get());
}

welv_assembly::GeometricField link_geometric_field(
    std::span<const welv_assembly::BarKinematics> bars, std::span<const double> u_full,
    std::span<const welv_elements::GeometricForces> g) {
  // Skipped bars keep this initial entry, as do bars past the end of g: with 5 bars and 3 forces,
  // entries 3 and 4 stay untouched.
  welv_assembly::GeometricField field(bars.size());
  for (std::size_t i = 0; i < bars.size() && i < g.size(); ++i) {
    const welv_assembly::BarKinematics& b = bars[i];
    if (!b.beam.exc || !welv_elements::carries_force(g[i])) continue;
    const welv_elements::Vec12 u12 = welv_assembly::bar_values(b, u_full);
    // The segment's matrix acts on the beam's own ends, so the nodes' motion is first converted to
    // local end displacements.
    const welv_elements::BeamEndValues ends = welv_elements::beam_end_values(b.beam, u12);
    field[i] = welv_elements::geometric_forces(
        b.beam, welv_elements::matvec12(welv_elements::segment_geometric(b.beam, g[i]),
                                        ends.local_disp));
  }
  return field;
}

}  // namespace welv_analysis::nonlinear
