// UELM stage 1.
//
// A cable carrying only vertical loads has a constant horizontal force H, and
// its elevation below the chord of its anchors is M(a)/H, M being the bending
// moment of a simply supported beam of the same span under the same loads.
// Prescribing the sag at one node fixes H = M(sag node)/sag, and with it every
// node's elevation. The cable weight enters the moment as a uniform load per
// horizontal length, so the funicular is exact only for a weightless cable.
#include "analysis/form_finding/uelm.hpp"

#include <cmath>
#include <string>

#include "cable/cable_error.hpp"
#include "cable/kernel.hpp"

namespace welv_analysis::form_finding {

namespace {

std::unexpected<FormFindingError> bad_layout(std::string message) {
  return std::unexpected(FormFindingError{FormFindingError::BadUelmLayout{std::move(message)}});
}

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// Bending moment of the simply supported span at the distance `a` from the
// left anchor, under the hanger loads at the abscissae `xs` and the uniform
// load w.
double beam_moment(const UelmSpan& span, const std::vector<double>& xs, double a) {
  const double l = span.x_right - span.x_left;
  double reaction = span.w * l / 2.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    reaction += span.hanger_load[i] * (span.x_right - xs[i]) / l;
  }
  double m = reaction * a - span.w * a * a / 2.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double ai = xs[i] - span.x_left;
    if (a > ai) m -= span.hanger_load[i] * (a - ai);
  }
  return m;
}

}  // namespace

std::expected<UelmStage1Result, FormFindingError> stage1_with(
    const UelmSpan& span, const std::optional<UelmCorrection>& correction,
    const welv_cable::CatenaryOptions& options) {
  const std::size_t n = span.hanger_x.size();
  if (n == 0) return bad_layout("no hanger points");
  if (span.hanger_load.size() != n) return bad_layout("hanger_load length != hanger_x length");
  const double l = span.x_right - span.x_left;
  if (!positive_finite(l)) return bad_layout("x_right must exceed x_left");
  for (std::size_t i = 0; i < n; ++i) {
    const double x = span.hanger_x[i];
    if (!(x > span.x_left && x < span.x_right)) {
      return bad_layout("hanger abscissa outside the open span");
    }
    if (i > 0 && x <= span.hanger_x[i - 1]) {
      return bad_layout("hanger abscissae must be strictly increasing");
    }
    if (!std::isfinite(span.hanger_load[i])) return bad_layout("non-finite hanger load");
  }
  if (span.sag_node >= n) return bad_layout("sag_node out of range");
  if (!positive_finite(span.sag)) return bad_layout("sag must be finite and > 0");
  if (!(std::isfinite(span.w) && span.w >= 0.0)) return bad_layout("w must be finite and >= 0");

  const double sag = correction ? correction->virtual_sag : span.sag;
  if (!positive_finite(sag)) {
    return bad_layout("virtual sag became non-positive (outer fixed point diverged)");
  }
  std::vector<double> xs = span.hanger_x;
  if (correction) {
    xs[span.sag_node] = correction->virtual_x;
    if (correction->offsets.size() != n) {
      return bad_layout("virtual profile correction length mismatch");
    }
  }

  const double m_sag = beam_moment(span, xs, xs[span.sag_node] - span.x_left);
  if (!positive_finite(m_sag)) {
    return bad_layout("simple-beam moment at the sag node must be > 0 (downward net load)");
  }
  UelmStage1Result out;
  out.h = m_sag / sag;
  out.node_z.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = xs[i] - span.x_left;
    const double offset = correction ? correction->offsets[i] : 0.0;
    out.node_z.push_back(offset + span.z_left + a * (span.z_right - span.z_left) / l -
                         beam_moment(span, xs, a) / out.h);
  }

  // Segment j runs from point j to point j + 1 of the polygon anchor, hanger
  // nodes, anchor.
  const auto point = [&](std::size_t k) -> std::pair<double, double> {
    if (k == 0) return {span.x_left, span.z_left};
    if (k == n + 1) return {span.x_right, span.z_right};
    return {xs[k - 1], out.node_z[k - 1]};
  };
  out.segment_l0.reserve(n + 1);
  for (std::size_t j = 0; j <= n; ++j) {
    const auto [x0, z0] = point(j);
    const auto [x1, z1] = point(j + 1);
    auto cable =
        welv_cable::solve_catenary_l0(options, x1 - x0, z1 - z0, out.h, span.ea, span.w);
    if (!cable) {
      return std::unexpected(
          FormFindingError{FormFindingError::UelmSegment{j, std::move(cable.error())}});
    }
    out.segment_l0.push_back(cable->l0);
  }
  return out;
}

}  // namespace welv_analysis::form_finding
