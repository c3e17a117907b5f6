// UELM stage 2: the segment lengths of stage 1 written into the segment cables of a working
// copy of the model, the cable-and-frame equilibrium with them frozen, and an outer damped
// Gauss-Newton iteration that corrects the stage-1 inputs (node offsets, virtual sag, virtual
// abscissa of the sag node) until the deviations against the uncorrected stage-1 elevations
// vanish.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "analysis/cables/cable_static.hpp"
#include "analysis/form_finding/form_finding_error.hpp"
#include "analysis/form_finding/initial_state.hpp"
#include "analysis/form_finding/uelm.hpp"
#include "model/model.hpp"

namespace welv_analysis::form_finding {

// Where the span lies in the model: the n + 1 segment cables, left to right, and the n hanger
// nodes.
struct UelmMap {
  std::vector<std::int64_t> segment_cables;
  std::vector<std::int64_t> cable_nodes;
};

struct UelmSolution {
  std::vector<double> segment_l0;       // the lengths of the last pass
  std::vector<double> target_z;         // the uncorrected stage-1 elevations
  std::vector<double> deviations;       // n vertical, then the sag node's horizontal
  std::vector<double> deviation_trace;  // max deviation of the uncorrected and accepted passes
  cables::CableStaticResults state;
  // The stage-1 H of the last pass, from its corrected inputs: what stage 1 was given, not the
  // cable's final horizontal force (that is in `state`).
  double h = 0.0;
  double sag_x = 0.0;
  double max_deviation = 0.0;
  double span_scale = 1.0;
  std::uint64_t passes = 0;  // accepted corrections, each lowering the deviations' norm
};

// The driver on a copy of `model`, which it leaves unchanged. It reads max_iterations (the cap
// on accepted corrections), tol_dev_rel and inner of `options`. Every correction it accepts
// lowers the Euclidean norm of the deviations; the equilibrium solves are one for the
// uncorrected lengths, one per trial correction (accepted or not), and n + 1 each time the
// Jacobian of the deviations is measured (at the first correction, and after a trial refused on
// an updated one). A correction cap reached, or no correction left that lowers the norm, ends
// in NotConverged with the trace of the accepted passes.
[[nodiscard]] std::expected<UelmSolution, FormFindingError> solve_uelm(
    const welv_model::Model& model, const UelmSpan& span, const UelmMap& map,
    const FormFindingOptions& options);

}  // namespace welv_analysis::form_finding
