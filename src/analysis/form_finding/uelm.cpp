// UELM stage 1.
//
// A cable carrying only vertical loads has a constant horizontal force H, and
// its elevation below the chord of its anchors is M(a)/H, M being the bending
// moment of a simply supported beam of the same span under the same loads.
// Prescribing the sag at one node fixes H = M(sag node)/sag, and with it every
// node's elevation. The cable weight enters the moment as a uniform load per
// horizontal length, so the funicular is exact only for a weightless cable.
#include "analysis/form_finding/uelm.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

#include <Eigen/Core>

#include "analysis/base/analysis_error.hpp"
#include "cable/cable_error.hpp"
#include "cable/kernel.hpp"
#include "common/interrupt.hpp"

namespace welv_analysis::form_finding {

namespace {

std::unexpected<FormFindingError> bad_layout(std::string message) {
  return std::unexpected(FormFindingError{FormFindingError::BadUelmLayout{std::move(message)}});
}

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// Bending moments of the simply supported span at the hangers at the abscissae `xs` (in any
// order: a correction may move the sag node past its neighbours), under their loads and the
// uniform load w: M(a) = R a - w a^2 / 2 - S(a), where S(a) = sum over the hangers left of a of
// P_i (a - a_i). S is carried from hanger to hanger in the order of their abscissae: between two
// neighbours it grows by the gap times the loads left of it, one step per hanger (summing over
// every hanger for each would take time quadratic in their count).
std::vector<double> beam_moments(const UelmSpan& span, const std::vector<double>& xs) {
  const std::size_t n = xs.size();
  const double l = span.x_right - span.x_left;
  double reaction = span.w * l / 2.0;
  for (std::size_t i = 0; i < n; ++i) {
    reaction += span.hanger_load[i] * (span.x_right - xs[i]) / l;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!std::is_sorted(xs.begin(), xs.end())) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return xs[i] < xs[j]; });
  }
  std::vector<double> m(n);
  double left_sum = 0.0;   // S at the previous hanger
  double left_load = 0.0;  // the loads of the hangers up to the previous one
  double previous = n > 0 ? xs[order[0]] - span.x_left : 0.0;
  for (const std::size_t i : order) {
    const double a = xs[i] - span.x_left;
    left_sum += (a - previous) * left_load;  // hangers at the same abscissa add nothing
    m[i] = reaction * a - span.w * a * a / 2.0 - left_sum;
    left_load += span.hanger_load[i];
    previous = a;
  }
  return m;
}

// The stage-1 polygon: H and the points from the left anchor through the hanger nodes to the
// right anchor.
struct Polygon {
  double h = 0.0;
  std::vector<double> x;
  std::vector<double> z;
};

// H and the funicular elevations of a span whose layout has been checked.
std::expected<Polygon, FormFindingError> polygon_of(
    const UelmSpan& span, const std::optional<UelmCorrection>& correction) {
  const std::size_t n = span.hanger_x.size();
  const double l = span.x_right - span.x_left;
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
  const auto moment_refused = [] {
    return bad_layout("simple-beam moment at the sag node must be > 0 (downward net load)");
  };
  // A virtual abscissa that is not finite gives no moment (and no order to the hangers).
  if (!std::isfinite(xs[span.sag_node])) return moment_refused();

  const std::vector<double> moments = beam_moments(span, xs);
  const double m_sag = moments[span.sag_node];
  if (!positive_finite(m_sag)) return moment_refused();
  Polygon out;
  out.h = m_sag / sag;
  out.x.reserve(n + 2);
  out.z.reserve(n + 2);
  out.x.push_back(span.x_left);
  out.z.push_back(span.z_left);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = xs[i] - span.x_left;
    const double offset = correction ? correction->offsets[i] : 0.0;
    out.x.push_back(xs[i]);
    out.z.push_back(offset + span.z_left + a * (span.z_right - span.z_left) / l -
                    moments[i] / out.h);
  }
  out.x.push_back(span.x_right);
  out.z.push_back(span.z_right);
  return out;
}

// The unstrained length of segment j, from point j to point j + 1 of the polygon, by inverting
// the elastic catenary at the polygon's H.
std::expected<double, FormFindingError> segment_l0(const UelmSpan& span, const Polygon& polygon,
                                                   std::size_t j,
                                                   const welv_cable::CatenaryOptions& options) {
  auto cable = welv_cable::solve_catenary_l0(options, polygon.x[j + 1] - polygon.x[j],
                                             polygon.z[j + 1] - polygon.z[j], polygon.h,
                                             span.ea, span.w);
  if (!cable) {
    return std::unexpected(
        FormFindingError{FormFindingError::UelmSegment{j, std::move(cable.error())}});
  }
  return cable->l0;
}

std::expected<UelmStage1Result, FormFindingError> stage1_of(
    const UelmSpan& span, const std::optional<UelmCorrection>& correction,
    const welv_cable::CatenaryOptions& options) {
  auto polygon = polygon_of(span, correction);
  if (!polygon) return std::unexpected(std::move(polygon.error()));
  const std::size_t n = span.hanger_x.size();
  UelmStage1Result out;
  out.h = polygon->h;
  out.node_z.assign(polygon->z.begin() + 1, polygon->z.end() - 1);
  out.segment_l0.reserve(n + 1);
  for (std::size_t j = 0; j <= n; ++j) {
    if (j % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(FormFindingError{
          FormFindingError::Tangent{welv_analysis::AnalysisError{
              welv_analysis::AnalysisError::Interrupted{}}}});
    }
    auto l0 = segment_l0(span, *polygon, j, options);
    if (!l0) return std::unexpected(std::move(l0.error()));
    out.segment_l0.push_back(*l0);
  }
  return out;
}

// The corrections as one vector, one entry per segment length: the elevation offset of every
// hanger node but the sag node, whose place holds the virtual sag, then the virtual abscissa of
// the sag node (whose own offset stays 0).
Eigen::VectorXd unknowns(const UelmCorrection& c, std::size_t sag_node) {
  const auto n = static_cast<Eigen::Index>(c.offsets.size());
  Eigen::VectorXd x(n + 1);
  for (Eigen::Index i = 0; i < n; ++i) x[i] = c.offsets[static_cast<std::size_t>(i)];
  x[static_cast<Eigen::Index>(sag_node)] = c.virtual_sag;
  x[n] = c.virtual_x;
  return x;
}

void set_unknowns(UelmCorrection& c, std::size_t sag_node, const Eigen::VectorXd& x) {
  const auto n = static_cast<Eigen::Index>(c.offsets.size());
  for (Eigen::Index i = 0; i < n; ++i) {
    if (i != static_cast<Eigen::Index>(sag_node)) c.offsets[static_cast<std::size_t>(i)] = x[i];
  }
  c.virtual_sag = x[static_cast<Eigen::Index>(sag_node)];
  c.virtual_x = x[n];
}

Eigen::VectorXd vector_of(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// The derivative from the values a probe above and below gave, either of which may be missing
// (a probe stage 1 refuses): central when both are there, one-sided from `here` otherwise.
template <class T>
std::optional<T> derivative(const std::optional<T>& up, const std::optional<T>& down,
                            const T& here, double probe) {
  if (up && down) return T((*up - *down) / (2.0 * probe));
  if (up) return T((*up - here) / probe);
  if (down) return T((here - *down) / probe);
  return std::nullopt;
}

// The Jacobian of the segment lengths with respect to the corrections at `at`. An offset moves
// one node and so changes its two segments only; the virtual sag and abscissa change H and every
// elevation.
std::optional<Eigen::MatrixXd> lengths_jacobian(const UelmSpan& span, const UelmStage1Point& at,
                                                double probe,
                                                const welv_cable::CatenaryOptions& options) {
  const std::size_t n = span.hanger_x.size();
  const auto dim = static_cast<Eigen::Index>(n + 1);
  auto base = polygon_of(span, at.correction);
  if (!base) return std::nullopt;
  const Eigen::VectorXd x = unknowns(at.correction, span.sag_node);
  Eigen::MatrixXd j = Eigen::MatrixXd::Zero(dim, dim);
  // The polygon an offset probe moves: one node's elevation at a time, restored after each.
  Polygon moved = *base;
  for (Eigen::Index k = 0; k < dim; ++k) {
    const auto node = static_cast<std::size_t>(k);
    if (node < n && node != span.sag_node) {
      for (const std::size_t segment : {node, node + 1}) {
        const auto length_at = [&](double h) -> std::optional<double> {
          moved.z[node + 1] = base->z[node + 1] + h;
          auto l0 = segment_l0(span, moved, segment, options);
          moved.z[node + 1] = base->z[node + 1];
          return l0 ? std::optional<double>(*l0) : std::nullopt;
        };
        const auto d =
            derivative(length_at(probe), length_at(-probe), at.stage1.segment_l0[segment], probe);
        if (!d) return std::nullopt;
        j(static_cast<Eigen::Index>(segment), k) = *d;
      }
    } else {
      const auto lengths_at = [&](double h) -> std::optional<Eigen::VectorXd> {
        Eigen::VectorXd moved = x;
        moved[k] += h;
        UelmCorrection c = at.correction;
        set_unknowns(c, span.sag_node, moved);
        auto s = stage1_of(span, c, options);
        return s ? std::optional<Eigen::VectorXd>(vector_of(s->segment_l0)) : std::nullopt;
      };
      const auto d = derivative(lengths_at(probe), lengths_at(-probe),
                                vector_of(at.stage1.segment_l0), probe);
      if (!d) return std::nullopt;
      j.col(k) = *d;
    }
  }
  return j;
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
  return stage1_of(span, correction, options);
}

UelmCorrection corrected_by(const UelmCorrection& c, std::size_t sag_node,
                            std::span<const double> step) {
  UelmCorrection out = c;
  const Eigen::Map<const Eigen::VectorXd> s(step.data(), static_cast<Eigen::Index>(step.size()));
  set_unknowns(out, sag_node, unknowns(c, sag_node) + s);
  return out;
}

std::optional<std::vector<double>> stage1_lengths_jacobian(
    const UelmSpan& span, const UelmStage1Point& at, double probe,
    const welv_cable::CatenaryOptions& options) {
  const auto j = lengths_jacobian(span, at, probe, options);
  if (!j) return std::nullopt;
  return std::vector<double>(j->data(), j->data() + j->size());
}

}  // namespace welv_analysis::form_finding
