// The force-based fibre element: stations, flexibilities and the Newton iteration on the basic
// forces, each trial solving every station's section state from its last plane.
#include "elements/fiber_frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/interrupt.hpp"
#include "common/overloaded.hpp"
#include "fiber/linalg.hpp"

namespace welv_elements::fiber_frame {

namespace ambient = welv_fiber::ambient;
namespace engine = welv_fiber::engine;
namespace linalg = welv_fiber::linalg;
using welv_fiber::Concentrated;
using welv_fiber::GaussLobatto;
using welv_fiber::IntegrationRule;

namespace {

using E = FrameElemError;
using Vec3 = Eigen::Matrix<double, 3, 1>;

// Iterations over which the element's iteration must at least halve its error.
constexpr std::uint64_t kStallWindow = 10;
// Trials a section may refuse before the element's iteration is cut.
constexpr std::uint64_t kMaxUnreachable = 4;

std::unexpected<E> fail(auto kind) { return std::unexpected(E{std::move(kind)}); }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// T K T with T = diag(1, −1, 1): the entries coupling the second row or column change sign.
Mat3 to_element(const Mat3& k) {
  Mat3 m = k;
  m(0, 1) = -m(0, 1);
  m(1, 0) = -m(1, 0);
  m(1, 2) = -m(1, 2);
  m(2, 1) = -m(2, 1);
  return m;
}

// Gauss-Lobatto abscissae and weights on [−1, 1], 1 to 7 points (1 point: the midpoint rule).
std::vector<std::pair<double, double>> lobatto(std::uint64_t points) {
  const double s5 = std::sqrt(3.0 / 7.0);
  const double s4 = 1.0 / std::sqrt(5.0);
  switch (points) {
    case 1:
      return {{0.0, 2.0}};
    case 2:
      return {{-1.0, 1.0}, {1.0, 1.0}};
    case 3:
      return {{-1.0, 1.0 / 3.0}, {0.0, 4.0 / 3.0}, {1.0, 1.0 / 3.0}};
    case 4:
      return {{-1.0, 1.0 / 6.0}, {-s4, 5.0 / 6.0}, {s4, 5.0 / 6.0}, {1.0, 1.0 / 6.0}};
    case 5:
      return {{-1.0, 0.1}, {-s5, 49.0 / 90.0}, {0.0, 32.0 / 45.0}, {s5, 49.0 / 90.0}, {1.0, 0.1}};
    case 6: {
      const double a = 0.7650553239294647, wa = 0.378474956297847;
      const double b = 0.2852315164806451, wb = 0.5548583770354863;
      return {{-1.0, 1.0 / 15.0}, {-a, wa}, {-b, wb}, {b, wb}, {a, wa}, {1.0, 1.0 / 15.0}};
    }
    default: {
      const double a = 0.8302238962785669, wa = 0.2768260473615659;
      const double b = 0.46884879347071423, wb = 0.43174538120986267;
      return {{-1.0, 1.0 / 21.0}, {-a, wa}, {-b, wb},       {0.0, 256.0 / 525.0},
              {b, wb},            {a, wa},  {1.0, 1.0 / 21.0}};
    }
  }
}

// One pass over the stations at basic forces q: each station's section state (warm-started from
// `warm` when given), the tangent flexibility and the integrated basic deformations.
struct Pass {
  std::vector<engine::SectionState> sections;
  Mat6 f;
  Vec6 v;
  // Bound on the error of v that the sections' own tolerance leaves: each section stops with
  // resultants within tol_rel of its residual scales, off by at most |fs| times that in curvature.
  Vec6 v_slack = Vec6::Zero();
};

// |b(ξ)|ᵀ d: the basic deformations of section deformations d = (eps0, κz, κy) in magnitude.
Vec6 basic_magnitudes(const Vec3& d, double xi) {
  Vec6 v = Vec6::Zero();
  v[0] = d[0];
  v[2] = (1.0 - xi) * d[1];
  v[3] = xi * d[1];
  v[4] = (1.0 - xi) * d[2];
  v[5] = xi * d[2];
  return v;
}

std::expected<Pass, engine::FiberEngineError> section_pass(
    const FiberFrameElement& el, const Vec6& q, const std::vector<engine::SectionState>* warm,
    const engine::StateOptions& options) {
  Pass p{{}, el.f_base, el.f_base * q};
  p.sections.reserve(el.stations.size());
  for (std::size_t i = 0; i < el.stations.size(); ++i) {
    const auto [xi, w] = el.stations[i];
    const engine::SectionResultants targets{q[0], -((xi - 1.0) * q[2] + xi * q[3]),
                                            (xi - 1.0) * q[4] + xi * q[5]};
    std::optional<engine::StrainPlane> start;
    if (warm && i < warm->size()) start = (*warm)[i].plane;
    auto st = engine::solve_resultants(el.section, targets, start, options);
    if (!st) return std::unexpected(std::move(st.error()));
    const auto fs = linalg::inv_via_lu<3>(to_element(st->tangent));
    const Mat3& flex = fs ? *fs : el.fs_sup;
    accumulate_station_flex(p.f, flex, xi, w);
    const engine::SectionResultants scale =
        engine::residual_scales(el.section, targets, options.eps_ref);
    const Vec3 dr = options.tol_rel * Vec3(scale.n, scale.mz, scale.my);
    p.v_slack += w * basic_magnitudes(flex.cwiseAbs() * dr, xi);
    const double k_z = -st->plane.theta_z;
    const double k_y = st->plane.theta_y;
    p.v[0] += w * st->plane.eps0;
    p.v[2] += w * (xi - 1.0) * k_z;
    p.v[3] += w * xi * k_z;
    p.v[4] += w * (xi - 1.0) * k_y;
    p.v[5] += w * xi * k_y;
    p.sections.push_back(std::move(*st));
  }
  return p;
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const FrameElemError& e) {
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadInput& v) { return fmt::format("bad frame-element input: {}", v.detail); },
          [](const E::SectionFailure& v) {
            return fmt::format("fiber section: {}", engine::to_string(v.error));
          },
          [](const E::SingularFlexibility&) {
            return std::string(
                "elastic basic flexibility is singular: a deformation mode has no flexibility "
                "source (a concentrated/hinge rule needs BOTH shear rigidities gasy and gasz — "
                "the complementary bending mode is otherwise rigid)");
          },
          [](const E::NotConverged& v) {
            return fmt::format(
                "force-based element state determination did not converge after {} iterations "
                "(basic deformation beyond the section capacity — collapse — or cap too small)",
                v.iterations);
          },
      },
      e.kind);
}

std::expected<FiberFrameElement, FrameElemError> FiberFrameElement::create(
    double l, double gj, std::optional<double> gasy, std::optional<double> gasz,
    const IntegrationRule& rule, const std::vector<engine::Fiber>& fibers,
    const std::vector<ambient::AmbientLaw>& laws) {
  if (!finite_positive(l)) return fail(E::BadInput{"l must be finite and > 0"});
  if (!finite_positive(gj)) return fail(E::BadInput{"gj must be finite and > 0"});
  if (gasy && !finite_positive(*gasy)) {
    return fail(E::BadInput{"gasy must be finite and > 0 when given"});
  }
  if (gasz && !finite_positive(*gasz)) {
    return fail(E::BadInput{"gasz must be finite and > 0 when given"});
  }
  FiberFrameElement el;
  if (const auto* c = std::get_if<Concentrated>(&rule)) {
    if (!(std::isfinite(c->xi) && c->xi >= 0.0 && c->xi <= 1.0)) {
      return fail(E::BadInput{"Concentrated xi must be in [0, 1]"});
    }
    if (!finite_positive(c->hinge_length)) {
      return fail(E::BadInput{"Concentrated hinge_length must be finite and > 0"});
    }
    el.stations = {{c->xi, c->hinge_length}};
  } else {
    const std::uint64_t points = std::get<GaussLobatto>(rule).points;
    if (points < 1 || points > 7) return fail(E::BadInput{"GaussLobatto points must be in 1..=7"});
    for (const auto& [x, w] : lobatto(points)) {
      el.stations.emplace_back((x + 1.0) / 2.0, w / 2.0 * l);
    }
  }
  auto section = engine::prepare_section(fibers, laws);
  if (!section) return fail(E::SectionFailure{std::move(section.error())});
  el.section = std::move(*section);
  el.l = l;
  const auto fs = linalg::inv_via_lu<3>(to_element(el.section.k_sup));
  if (!fs) return fail(E::SectionFailure{{engine::FiberEngineError::SingularSupTangent{}}});
  el.fs_sup = *fs;
  el.f_base(1, 1) = l / gj;
  if (gasy) el.f_base.block<2, 2>(2, 2).setConstant(1.0 / (*gasy * l));
  if (gasz) el.f_base.block<2, 2>(4, 4).setConstant(1.0 / (*gasz * l));
  if (!linalg::lu_pp<6>(flexibility_with(el, el.fs_sup))) return fail(E::SingularFlexibility{});
  return el;
}

std::expected<FrameEval, FrameElemError> eval(const FiberFrameElement& el, const Vec6& v_t,
                                              const FrameEval* previous,
                                              const engine::StateOptions& section,
                                              const engine::StateOptions& element) {
  if (!v_t.allFinite()) return fail(E::BadInput{"basic deformations must be finite"});
  if (element.max_iterations == 0 || element.max_backtracks == 0) {
    return fail(E::BadInput{"max_iterations and max_backtracks must be >= 1"});
  }
  if (!finite_positive(element.tol_rel)) return fail(E::BadInput{"tol_rel must be finite and > 0"});
  if (!finite_positive(element.eps_ref)) return fail(E::BadInput{"eps_ref must be finite and > 0"});

  Vec6 q = previous ? previous->q : Vec6::Zero();
  auto pass = section_pass(el, q, previous ? &previous->sections : nullptr, section);
  if (!pass) return fail(E::SectionFailure{std::move(pass.error())});

  Vec6 scale;
  scale[0] = std::max(std::fabs(v_t[0]), el.l * element.eps_ref);
  for (int j = 1; j < 6; ++j) scale[j] = std::max(std::fabs(v_t[j]), element.eps_ref);
  auto error_of = [&](const Vec6& v) {
    double e = 0.0;
    for (int j = 0; j < 6; ++j) e = std::max(e, std::fabs(v[j] - v_t[j]) / scale[j]);
    return e;
  };
  // The sections cannot place v closer than their own slack: the test never asks for less.
  auto tolerance_of = [&](const Pass& p) {
    double t = element.tol_rel;
    for (int j = 0; j < 6; ++j) t = std::max(t, 2.0 * p.v_slack[j] / scale[j]);
    return t;
  };
  double e = error_of(pass->v);
  double tol = tolerance_of(*pass);
  double mark = e;  // the error at the start of the current window
  std::uint64_t unreachable = 0;  // trials refused by a section, over the whole iteration
  std::uint64_t i = 0;
  while (e > tol) {
    if (i == element.max_iterations) return fail(E::NotConverged{element.max_iterations});
    // An iteration that does not halve its error over a window is not converging (a target
    // beyond the element's capacity): cut it there rather than at the cap. A stop request ends
    // it too (the driver reports the interruption).
    if (i > 0 && i % kStallWindow == 0) {
      if (!(e <= 0.5 * mark)) return fail(E::NotConverged{i});
      mark = e;
    }
    if (welv_common::interrupt_requested()) return fail(E::NotConverged{i});
    const auto lu = linalg::lu_pp<6>(pass->f);
    if (!lu) return fail(E::SingularFlexibility{});
    const Vec6 dq = linalg::lu_solve<6>(*lu, v_t - pass->v);
    ++i;
    double alpha = 1.0;
    bool accepted = false;
    double e_previous = std::numeric_limits<double>::infinity();
    for (std::uint64_t budget = element.max_backtracks; budget > 0; --budget, alpha *= 0.5) {
      const Vec6 q_trial = q + alpha * dq;
      auto trial = section_pass(el, q_trial, &pass->sections, section);
      if (!trial) {
        // A section that cannot reach its forces rejects the trial; after a few such trials the
        // target is taken as beyond the element's reach (each costs a failed section solve, and
        // the caller cuts its own step).
        if (std::holds_alternative<engine::FiberEngineError::NotConverged>(trial.error().kind)) {
          if (++unreachable == kMaxUnreachable) return fail(E::NotConverged{i});
          continue;
        }
        return fail(E::SectionFailure{std::move(trial.error())});
      }
      const double e_trial = error_of(trial->v);
      const double tol_trial = tolerance_of(*trial);
      if (e > e_trial || e_trial <= tol_trial) {
        q = q_trial;
        pass = std::move(trial);
        e = e_trial;
        tol = tol_trial;
        accepted = true;
        break;
      }
      // A shorter step no better than the longer one: the iteration does not descend here.
      if (!(e_trial < e_previous)) break;
      e_previous = e_trial;
    }
    if (!accepted) return fail(E::NotConverged{i});
  }
  const auto k = linalg::inv_via_lu<6>(pass->f);
  if (!k) return fail(E::SingularFlexibility{});
  Vec6 dv;
  for (int j = 0; j < 6; ++j) dv[j] = tol * scale[j] + pass->v_slack[j];
  return FrameEval{std::move(pass->sections), q, *k, i, k->cwiseAbs() * dv};
}

std::vector<double> station_xis(const FiberFrameElement& el) {
  std::vector<double> xs;
  xs.reserve(el.stations.size());
  for (const auto& s : el.stations) xs.push_back(s.first);
  return xs;
}

void accumulate_station_flex(Mat6& f, const Mat3& fs, double xi, double w) {
  // b(ξ) maps q to (N, Mz, My): rows (1 at q0), (ξ − 1 at q2, ξ at q3), (ξ − 1 at q4, ξ at q5).
  Eigen::Matrix<double, 3, 6> b = Eigen::Matrix<double, 3, 6>::Zero();
  b(0, 0) = 1.0;
  b(1, 2) = xi - 1.0;
  b(1, 3) = xi;
  b(2, 4) = xi - 1.0;
  b(2, 5) = xi;
  f.noalias() += w * (b.transpose() * fs * b);
}

Mat6 flexibility_with(const FiberFrameElement& el, const Mat3& fs) {
  Mat6 f = el.f_base;
  for (const auto& [xi, w] : el.stations) accumulate_station_flex(f, fs, xi, w);
  return f;
}

namespace {

Eigen::Matrix<double, 6, 12> compatibility(double l) {
  Eigen::Matrix<double, 6, 12> a = Eigen::Matrix<double, 6, 12>::Zero();
  a(0, 0) = -1.0;
  a(0, 6) = 1.0;
  a(1, 3) = -1.0;
  a(1, 9) = 1.0;
  a(2, 1) = 1.0 / l;
  a(2, 5) = 1.0;
  a(2, 7) = -1.0 / l;
  a(3, 1) = 1.0 / l;
  a(3, 7) = -1.0 / l;
  a(3, 11) = 1.0;
  a(4, 2) = -1.0 / l;
  a(4, 4) = 1.0;
  a(4, 8) = 1.0 / l;
  a(5, 2) = -1.0 / l;
  a(5, 8) = 1.0 / l;
  a(5, 10) = 1.0;
  return a;
}

}  // namespace

Mat12 local_stiffness_from_basic(const Mat6& k_b, double l) {
  const Eigen::Matrix<double, 6, 12> a = compatibility(l);
  return a.transpose() * k_b * a;
}

Vec6 basic_deformations(const Eigen::Matrix<double, 12, 1>& u_local, double l) {
  return compatibility(l) * u_local;
}

Eigen::Matrix<double, 12, 1> local_end_forces(const Vec6& q, double l) {
  return compatibility(l).transpose() * q;
}

}  // namespace welv_elements::fiber_frame
