// UELM stage 2: the segment lengths of stage 1 written into the model's segment cables, the
// cable-and-frame equilibrium with them frozen, and an outer fixed point that corrects the
// stage-1 inputs (node offsets, virtual sag, virtual abscissa of the sag node) from the
// deviations against the uncorrected stage-1 elevations.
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
  std::vector<double> deviation_trace;  // max deviation of every pass
  cable_static::CableStaticResults state;
  double h = 0.0;  // stage-1 H of the last pass
  double sag_x = 0.0;
  double max_deviation = 0.0;
  double span_scale = 1.0;
  std::uint64_t passes = 0;  // corrections applied before convergence
};

// The driver on a copy of `model`. It reads max_iterations (the correction cap), tol_dev_rel
// and inner of `options`; at most max_iterations + 1 equilibrium solves.
[[nodiscard]] std::expected<UelmSolution, FormFindingError> solve_uelm(
    const welv_model::Model& model, const UelmSpan& span, const UelmMap& map,
    const FormFindingOptions& options);

}  // namespace welv_analysis::form_finding
