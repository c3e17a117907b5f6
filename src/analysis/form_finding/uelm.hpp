// UELM form finding of one earth-anchored suspension cable in the global X-Z
// plane: stage 1, the closed-form funicular and the unstrained segment
// lengths it implies, and how those lengths answer the inputs' corrections.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/form_finding/form_finding_error.hpp"
#include "cable/kernel.hpp"

namespace welv_analysis::form_finding {

// The span: two anchors, the hangers with their loads (positive downward) and
// the sag prescribed at one hanger node, below the end chord.
struct UelmSpan {
  double x_left = 0.0;
  double z_left = 0.0;
  double x_right = 0.0;
  double z_right = 0.0;
  std::vector<double> hanger_x;     // strictly increasing, inside (x_left, x_right)
  std::vector<double> hanger_load;  // one per hanger
  std::size_t sag_node = 0;         // index of the hanger that carries the sag
  double sag = 0.0;                 // > 0
  double ea = 0.0;
  double w = 0.0;  // weight per unstrained length, >= 0
};

// The corrections an outer pass applies to stage 1: an elevation offset per
// hanger node, a virtual sag and a virtual abscissa of the sag node.
struct UelmCorrection {
  std::vector<double> offsets;
  double virtual_sag = 0.0;
  double virtual_x = 0.0;
};

struct UelmStage1Result {
  double h = 0.0;                  // horizontal cable force
  std::vector<double> node_z;      // funicular elevation of each hanger node
  std::vector<double> segment_l0;  // unstrained length of each segment, left to right
};

// Stage 1: H from the simple-beam moment at the sag node, the funicular
// elevations of the hanger nodes, and each segment's L0 by inverting the
// elastic catenary at that H.
std::expected<UelmStage1Result, FormFindingError> stage1_with(
    const UelmSpan& span, const std::optional<UelmCorrection>& correction,
    const welv_cable::CatenaryOptions& options);

// Stage-1 inputs and what stage 1 makes of them.
struct UelmStage1Point {
  UelmCorrection correction;
  UelmStage1Result stage1;
};

// The corrections as n + 1 unknowns, one per segment length: the elevation offset of every
// hanger node but the sag node, whose place holds the virtual sag, then the virtual abscissa of
// the sag node (whose own offset stays 0). `step` (n + 1 values) is added to them.
[[nodiscard]] UelmCorrection corrected_by(const UelmCorrection& c, std::size_t sag_node,
                                          std::span<const double> step);

// The Jacobian of the segment lengths of stage 1 with respect to those unknowns at `at`, a point
// of `span`: (n + 1) x (n + 1), column by column, by central differences of `probe` (one-sided
// where stage 1 refuses one of the two probes). nullopt when it refuses both probes of an
// unknown.
[[nodiscard]] std::optional<std::vector<double>> stage1_lengths_jacobian(
    const UelmSpan& span, const UelmStage1Point& at, double probe,
    const welv_cable::CatenaryOptions& options);

}  // namespace welv_analysis::form_finding
