// Fibre-section sums and solves. Every loop runs over the fibres in list order, each sum rounded
// as a plain scalar sum (two of them may share the lanes of one vector), so results do not depend
// on anything but the inputs; a fibre table groups the fibres into runs of one law without
// reordering them.
#include "fiber/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/interrupt.hpp"
#include "common/overloaded.hpp"
#include "fiber/linalg.hpp"

namespace welv_fiber::engine {

namespace {

using E = FiberEngineError;
using welv_fiber::linalg::Vec;
constexpr double kTiny = std::numeric_limits<double>::min();

std::unexpected<E> fail(auto kind) { return std::unexpected(E{std::move(kind)}); }

double strain(const StrainPlane& p, double y, double z) {
  return p.eps0 + p.theta_z * y + p.theta_y * z;
}

double strain(const Fiber& f, const StrainPlane& p) { return strain(p, f.y, f.z); }

bool finite_plane(const StrainPlane& p) {
  return std::isfinite(p.eps0) && std::isfinite(p.theta_y) && std::isfinite(p.theta_z);
}

Result<void> check_axial_options(const AxialOptions& o) {
  if (o.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (!(std::isfinite(o.bracket_half_width0) && o.bracket_half_width0 > 0.0)) {
    return fail(E::BadOptions{"bracket_half_width0 must be finite and > 0"});
  }
  if (!(std::isfinite(o.bracket_half_width_max) &&
        o.bracket_half_width_max >= o.bracket_half_width0)) {
    return fail(E::BadOptions{"bracket_half_width_max must be finite and >= bracket_half_width0"});
  }
  return {};
}

// Bisection of f on [lo, hi] with f(lo) < 0 < f(hi), until the interval cannot be split or
// after `max_iterations` steps; returns done(the end with the smaller residual, a tie taking lo,
// or a midpoint where f is exactly 0, steps taken).
Result<AxialSolution> bisect(auto f, double lo, double hi, double f_lo, double f_hi,
                             std::uint64_t max_iterations, auto done) {
  std::uint64_t k = 0;
  for (;;) {
    const double mid = (lo + hi) * 0.5;
    if (mid == lo || mid == hi) break;
    if (welv_common::interrupt_requested()) return fail(E::Interrupted{});
    ++k;
    const double f_mid = f(mid);
    if (f_mid == 0.0) return done(mid, k);
    if (f_mid < 0.0) {
      lo = mid;
      f_lo = f_mid;
    } else {
      hi = mid;
      f_hi = f_mid;
    }
    if (k == max_iterations) break;
  }
  return done(std::fabs(f_lo) > std::fabs(f_hi) ? hi : lo, k);
}

// The symmetric bracket [-w, w] around eps0 = 0, doubled until N - n_target changes sign, then
// bisected until the interval cannot be split.
Result<AxialSolution> axial_symmetric(const FiberTable& table, const AxialOptions& o,
                                      double theta_y, double theta_z, double n_target) {
  auto plane = [&](double e) { return StrainPlane{e, theta_y, theta_z}; };
  auto f = [&](double e) { return integrate(table, plane(e)).n - n_target; };
  auto done = [&](double e, std::uint64_t it) {
    return AxialSolution{plane(e), integrate(table, plane(e)), it};
  };
  if (f(0.0) == 0.0) return done(0.0, 0);
  double w = o.bracket_half_width0;
  std::uint64_t count = 0;
  double f_lo = 0.0;
  double f_hi = 0.0;
  for (;;) {
    if (welv_common::interrupt_requested()) return fail(E::Interrupted{});
    f_lo = f(-w);
    f_hi = f(w);
    if (f_lo == 0.0) return done(-w, count);
    if (f_hi == 0.0) return done(w, count);
    if (f_lo < 0.0 && f_hi > 0.0) break;
    ++count;
    w *= 2.0;
    if (w > o.bracket_half_width_max) return fail(E::NotConverged{"axial bracket", count});
  }
  return bisect(f, -w, w, f_lo, f_hi, o.max_iterations, done);
}

bool within_limits(Fibers fibers, Laws laws, const StrainPlane& p) {
  return std::ranges::none_of(
      fibers, [&](const Fiber& f) { return ambient::violates_limits(laws[f.law], strain(f, p)); });
}

// The equilibrium that keeps every fibre within its law's strain limits, if there is one. At
// fixed curvatures those limits leave eps0 one interval [lo, hi]. No fibre has crushed inside
// it, so N ascends with eps0 there (but for a tension-softening branch): N - n_target is
// bracketed by its ends and bisected there. The search stays within the largest bracket width
// of the options. Nothing when no fibre has a limit, or the interval is empty or does not hold
// the target.
std::optional<Result<AxialSolution>> axial_admissible(const FiberTable& table, Fibers fibers,
                                                      Laws laws, const AxialOptions& o,
                                                      double theta_y, double theta_z,
                                                      double n_target) {
  auto plane = [&](double e) { return StrainPlane{e, theta_y, theta_z}; };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo = -kInf;
  double hi = kInf;
  double lever = 0.0;  // the largest strain the curvatures alone give a fibre
  for (const Fiber& f : fibers) {
    const double t = strain(f, plane(0.0));
    lever = std::max(lever, std::fabs(t));
    if (auto m = ambient::eps_min(laws[f.law])) lo = std::max(lo, *m - t);
    if (auto m = ambient::eps_max(laws[f.law])) hi = std::min(hi, *m - t);
  }
  if (lo == -kInf && hi == kInf) return std::nullopt;
  lo = std::max(lo, -o.bracket_half_width_max);
  hi = std::min(hi, o.bracket_half_width_max);
  if (!(lo <= hi)) return std::nullopt;
  // The ends are computed in rounded arithmetic: move each inwards, by steps growing from the
  // rounding of the strain sums, until every fibre keeps within its limits there.
  auto inwards = [&](double e, double dir) -> std::optional<double> {
    double step = std::max(std::fabs(e), lever) * std::numeric_limits<double>::epsilon();
    for (int i = 0; i < 64; ++i, step *= 2.0) {
      if (within_limits(fibers, laws, plane(e))) return e;
      e += dir * step;
    }
    return std::nullopt;
  };
  const auto lo_ok = inwards(lo, 1.0);
  const auto hi_ok = inwards(hi, -1.0);
  if (!lo_ok || !hi_ok || *lo_ok > *hi_ok) return std::nullopt;
  lo = *lo_ok;
  hi = *hi_ok;

  auto f = [&](double e) { return integrate(table, plane(e)).n - n_target; };
  auto done = [&](double e, std::uint64_t it) -> Result<AxialSolution> {
    return AxialSolution{plane(e), integrate(table, plane(e)), it};
  };
  const double f_lo = f(lo);
  const double f_hi = f(hi);
  if (f_lo == 0.0) return done(lo, 0);
  if (f_hi == 0.0) return done(hi, 0);
  if (!(f_lo < 0.0 && f_hi > 0.0)) return std::nullopt;
  return bisect(f, lo, hi, f_lo, f_hi, o.max_iterations, done);
}

// solve_axial after its checks. The symmetric bracket may close on a root where fibres have
// crushed (N is not monotone in eps0 once a law drops past its ultimate strain); such a root
// gives way to the equilibrium within every limit when one exists.
Result<AxialSolution> axial(const FiberTable& table, Fibers fibers, Laws laws,
                            const AxialOptions& o, double theta_y, double theta_z,
                            double n_target) {
  auto sol = axial_symmetric(table, o, theta_y, theta_z, n_target);
  if (sol && within_limits(fibers, laws, sol->plane)) return sol;
  if (!sol && !std::holds_alternative<E::NotConverged>(sol.error().kind)) return sol;
  if (auto admissible = axial_admissible(table, fibers, laws, o, theta_y, theta_z, n_target)) {
    return *admissible;
  }
  return sol;
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const FiberEngineError& e) {
  return std::visit(
      welv_common::Overloaded{
          [](const E::NoFibers&) { return std::string("fiber engine needs at least one fiber"); },
          [](const E::NonFiniteFiber& v) {
            return fmt::format("fiber {} has a non-finite coordinate or area", v.fiber);
          },
          [](const E::NegativeArea& v) {
            return fmt::format("fiber {} has a negative area", v.fiber);
          },
          [](const E::BadLawIndex& v) {
            return fmt::format("fiber {} references law {}, but only {} laws were supplied",
                               v.fiber, v.law, v.laws);
          },
          [](const E::NonFinite& v) { return fmt::format("{} must be finite", v.name); },
          [](const E::BadOptions& v) { return fmt::format("bad engine options: {}", v.detail); },
          [](const E::NotConverged& v) {
            return fmt::format("strain plane unreachable: {} failed after {} iterations", v.what,
                               v.iterations);
          },
          [](const E::NoStrainLimitedLaw&) {
            return std::string(
                "interaction capacity needs at least one fiber with a strain-limited law");
          },
          [](const E::SingularSupTangent&) {
            return std::string(
                "sup-tangent section matrix is singular: the fiber layout cannot resist one of "
                "(N, Mz, My) — spread the fibers in both y and z");
          },
          [](const E::Interrupted&) { return std::string("interrupted"); },
      },
      e.kind);
}

Result<void> check_fibers(Fibers fibers, Laws laws) {
  if (fibers.empty()) return fail(E::NoFibers{});
  for (std::size_t i = 0; i < fibers.size(); ++i) {
    const Fiber& f = fibers[i];
    if (!(std::isfinite(f.y) && std::isfinite(f.z) && std::isfinite(f.area))) {
      return fail(E::NonFiniteFiber{i});
    }
    if (f.area < 0.0) return fail(E::NegativeArea{i});
    if (f.law >= laws.size()) return fail(E::BadLawIndex{i, f.law, laws.size()});
  }
  return {};
}

FiberTable table_of(Fibers fibers, Laws laws) {
  FiberTable t;
  t.y.reserve(fibers.size());
  t.z.reserve(fibers.size());
  t.area.reserve(fibers.size());
  for (std::size_t i = 0; i < fibers.size(); ++i) {
    const Fiber& f = fibers[i];
    t.y.push_back(f.y);
    t.z.push_back(f.z);
    t.area.push_back(f.area);
    if (t.runs.empty() || t.runs.back().law != f.law) {
      t.runs.push_back({i, i + 1, f.law});
    } else {
      t.runs.back().end = i + 1;
    }
  }
  t.forms.reserve(laws.size());
  for (const AmbientLaw& law : laws) t.forms.push_back(ambient::form_of(law));
  return t;
}

namespace {

// Two sums advanced together, one in each lane: each lane is rounded as its own scalar sum.
using Pair = double __attribute__((vector_size(16)));

// The sums of one pass over the fibres in pairs: (N, K00), (Mz, My), (K01, K02), (K11, K22),
// (K12, K21). K21 is summed apart from K12: a fibre adds (k y) z to one and (k z) y to the other,
// which round apart. Without the tangent, its sums stay 0.
struct Sums {
  Pair n{};
  Pair m{};
  Pair k0{};
  Pair diagonal{};
  Pair cross{};
};

// The fibres of one run, all of the law `form`, added to `sums` in list order: a fibre's force σA
// and stiffness A Eₜ multiply its lever arms (y, z) as one pair. A fibre with neither stress nor
// tangent (cracked concrete) is skipped after its strain: every sum starts at +0 and so is never
// −0, which adding ±0 leaves as it is.
template <bool kTangent, class Form>
void sum_run(const FiberTable& t, const FiberTable::Run& run, const Form& form,
             const StrainPlane& plane, Sums& sums) {
  // Local copies: the sums stay in registers, and no call in the loop (std::pow) can change the
  // law or the plane.
  Sums s = sums;
  const Form f = form;
  const StrainPlane p = plane;
  const double* y = t.y.data();
  const double* z = t.z.data();
  const double* area = t.area.data();
  for (std::size_t i = run.begin; i < run.end; ++i) {
    const double eps = strain(p, y[i], z[i]);
    const ambient::Response law = ambient::respond<kTangent>(f, eps);
    if (law.stress == 0.0 && law.tangent == 0.0) continue;
    const double force = law.stress * area[i];
    const double k = area[i] * law.tangent;
    const Pair yz{y[i], z[i]};
    s.n += Pair{force, k};
    s.m += force * yz;
    if constexpr (kTangent) {
      const Pair kyz = k * yz;
      s.k0 += kyz;
      s.diagonal += kyz * yz;
      s.cross += kyz * Pair{z[i], y[i]};
    }
  }
  sums = s;
}

template <bool kTangent>
Sums sum_fibres(const FiberTable& t, const StrainPlane& p) {
  Sums s;
  for (const FiberTable::Run& run : t.runs) {
    std::visit([&](const auto& form) { sum_run<kTangent>(t, run, form, p, s); },
               t.forms[run.law]);
  }
  return s;
}

}  // namespace

SectionResultants integrate(const FiberTable& table, const StrainPlane& plane) {
  const Sums s = sum_fibres<false>(table, plane);
  return {s.n[0], s.m[0], s.m[1]};
}

std::pair<SectionResultants, Mat3> tangent_resultants(const FiberTable& table,
                                                      const StrainPlane& plane) {
  const Sums s = sum_fibres<true>(table, plane);
  Mat3 k;
  k << s.n[1], s.k0[0], s.k0[1], s.k0[0], s.diagonal[0], s.cross[0], s.k0[1], s.cross[1],
      s.diagonal[1];
  return {{s.n[0], s.m[0], s.m[1]}, k};
}

SectionResultants integrate(Fibers fibers, Laws laws, const StrainPlane& plane) {
  return integrate(table_of(fibers, laws), plane);
}

Result<SectionResultants> resultants(Fibers fibers, Laws laws, const StrainPlane& plane) {
  if (auto ok = check_fibers(fibers, laws); !ok) return std::unexpected(ok.error());
  if (!finite_plane(plane)) return fail(E::NonFinite{"strain plane"});
  return integrate(fibers, laws, plane);
}

namespace {

// k [[1, y, z], [y, y², yz], [z, yz, z²]] added to `m`.
void add_fiber_block(Mat3& m, const Fiber& f, double k) {
  const double ky = k * f.y;
  const double kz = k * f.z;
  m(0, 0) += k;
  m(0, 1) += ky;
  m(0, 2) += kz;
  m(1, 0) += ky;
  m(1, 1) += ky * f.y;
  m(1, 2) += ky * f.z;
  m(2, 0) += kz;
  m(2, 1) += kz * f.y;
  m(2, 2) += kz * f.z;
}

}  // namespace

std::pair<SectionResultants, Mat3> tangent_resultants_raw(Fibers fibers, Laws laws,
                                                          const StrainPlane& plane) {
  return tangent_resultants(table_of(fibers, laws), plane);
}

Mat3 sup_tangent_matrix(Fibers fibers, Laws laws) {
  Mat3 k = Mat3::Zero();
  for (const Fiber& f : fibers) add_fiber_block(k, f, f.area * ambient::sup_tangent(laws[f.law]));
  return k;
}

namespace {

// The checks of solve_axial, in its order.
Result<void> check_axial_call(Fibers fibers, Laws laws, const AxialOptions& options,
                              double theta_y, double theta_z, double n_target) {
  if (auto ok = check_fibers(fibers, laws); !ok) return ok;
  if (auto ok = check_axial_options(options); !ok) return ok;
  if (!(std::isfinite(theta_y) && std::isfinite(theta_z))) return fail(E::NonFinite{"curvature"});
  if (!std::isfinite(n_target)) return fail(E::NonFinite{"n_target"});
  return {};
}

}  // namespace

Result<AxialSolution> solve_axial(Fibers fibers, Laws laws, const AxialOptions& options,
                                  double theta_y, double theta_z, double n_target) {
  if (auto ok = check_axial_call(fibers, laws, options, theta_y, theta_z, n_target); !ok) {
    return std::unexpected(ok.error());
  }
  return axial(table_of(fibers, laws), fibers, laws, options, theta_y, theta_z, n_target);
}

namespace {

Reach reach_of(Fibers fibers, Laws laws) {
  Reach r;
  for (const Fiber& f : fibers) {
    const auto [lo, hi] = ambient::stress_range(laws[f.law]);
    const double big = std::max(std::fabs(lo), std::fabs(hi)) * f.area;
    r.n_least += lo * f.area;
    r.n_greatest += hi * f.area;
    r.mz += big * std::fabs(f.y);
    r.my += big * std::fabs(f.z);
  }
  return r;
}

// Whether the fibres can give `targets` at all: outside the reach no plane answers, whatever the
// iteration does (a relative margin keeps targets on the bound itself).
bool within_reach(const Reach& reach, const SectionResultants& targets) {
  constexpr double kMargin = 1e-9;
  const double slack_n = kMargin * std::max(std::fabs(reach.n_least), std::fabs(reach.n_greatest));
  return targets.n >= reach.n_least - slack_n && targets.n <= reach.n_greatest + slack_n &&
         std::fabs(targets.mz) <= reach.mz * (1.0 + kMargin) &&
         std::fabs(targets.my) <= reach.my * (1.0 + kMargin);
}

SectionResultants sup_rigidities(Fibers fibers, Laws laws) {
  SectionResultants r;
  for (const Fiber& f : fibers) {
    const double k = f.area * ambient::sup_tangent(laws[f.law]);
    r.n += k;
    r.mz += k * std::fabs(f.y);
    r.my += k * std::fabs(f.z);
  }
  return r;
}

SectionResultants scales_of(const SectionResultants& rigidity, const SectionResultants& targets,
                            double eps_ref) {
  return {std::max({std::fabs(targets.n), eps_ref * rigidity.n, kTiny}),
          std::max({std::fabs(targets.mz), eps_ref * rigidity.mz, kTiny}),
          std::max({std::fabs(targets.my), eps_ref * rigidity.my, kTiny})};
}

// Iterations over which a section solve must at least halve its residual: one that does not is
// cut there (a target beyond the section's capacity leaves the residual where it is, and the
// cap would otherwise be spent in full for every such trial of the element).
constexpr std::uint64_t kStallWindow = 8;

}  // namespace

Result<PreparedSection> prepare_section(Fibers fibers, Laws laws) {
  if (auto ok = check_fibers(fibers, laws); !ok) return std::unexpected(ok.error());
  PreparedSection s{table_of(fibers, laws), sup_tangent_matrix(fibers, laws), std::nullopt,
                    sup_rigidities(fibers, laws), reach_of(fibers, laws)};
  s.sup = linalg::lu_pp<3>(s.k_sup);
  return s;
}

SectionResultants residual_scales(Fibers fibers, Laws laws, const SectionResultants& targets,
                                  double eps_ref) {
  return scales_of(sup_rigidities(fibers, laws), targets, eps_ref);
}

SectionResultants residual_scales(const PreparedSection& section,
                                  const SectionResultants& targets, double eps_ref) {
  return scales_of(section.rigidity, targets, eps_ref);
}

Result<SectionState> solve_resultants(Fibers fibers, Laws laws, const SectionResultants& targets,
                                      const std::optional<StrainPlane>& warm,
                                      const StateOptions& o) {
  auto section = prepare_section(fibers, laws);
  if (!section) return std::unexpected(std::move(section.error()));
  return solve_resultants(*section, targets, warm, o);
}

Result<SectionState> solve_resultants(const PreparedSection& section,
                                      const SectionResultants& targets,
                                      const std::optional<StrainPlane>& warm,
                                      const StateOptions& o) {
  if (o.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (o.max_backtracks == 0) return fail(E::BadOptions{"max_backtracks must be >= 1"});
  if (!(std::isfinite(o.tol_rel) && o.tol_rel > 0.0)) {
    return fail(E::BadOptions{"tol_rel must be finite and > 0"});
  }
  if (!(std::isfinite(o.eps_ref) && o.eps_ref > 0.0)) {
    return fail(E::BadOptions{"eps_ref must be finite and > 0"});
  }
  if (!(std::isfinite(targets.n) && std::isfinite(targets.mz) && std::isfinite(targets.my))) {
    return fail(E::NonFinite{"targets"});
  }
  if (warm && !finite_plane(*warm)) return fail(E::NonFinite{"warm-start plane"});

  // The sup-tangent bounds every tangent: its one factor serves the fallback steps.
  if (!section.sup) return fail(E::SingularSupTangent{});
  const linalg::LuFactor<3>& sup = *section.sup;
  const FiberTable& table = section.table;

  const SectionResultants scale = residual_scales(section, targets, o.eps_ref);
  auto norm = [&](const SectionResultants& r) {
    return std::max({0.0, std::fabs(r.n - targets.n) / scale.n,
                     std::fabs(r.mz - targets.mz) / scale.mz,
                     std::fabs(r.my - targets.my) / scale.my});
  };

  SectionState st;
  st.plane = warm.value_or(StrainPlane{});
  std::tie(st.resultants, st.tangent) = tangent_resultants(table, st.plane);
  double r = norm(st.resultants);
  if (r <= o.tol_rel) return st;
  if (!within_reach(section.reach, targets)) {
    return fail(E::NotConverged{"section state determination (beyond the section's reach)", 0});
  }
  double mark = r;  // the residual at the start of the current window

  auto moved = [](const StrainPlane& p, const Vec<3>& d, double a) {
    return StrainPlane{p.eps0 + a * d[0], p.theta_y + a * d[2], p.theta_z + a * d[1]};
  };
  for (std::uint64_t it = 0;;) {
    if (it == o.max_iterations) {
      return fail(E::NotConverged{"section state determination", o.max_iterations});
    }
    if (it > 0 && it % kStallWindow == 0) {
      // Refused, not resolved: the caller's driver reports an interruption as such.
      if (!(r <= 0.5 * mark) || welv_common::interrupt_requested()) {
        return fail(E::NotConverged{"section state determination", it});
      }
      mark = r;
    }
    const Vec<3> dr(targets.n - st.resultants.n, targets.mz - st.resultants.mz,
                    targets.my - st.resultants.my);
    const auto lu = linalg::lu_pp<3>(st.tangent);
    const Vec<3> d = lu ? linalg::lu_solve<3>(*lu, dr) : linalg::lu_solve<3>(sup, dr);
    ++it;
    double a = 1.0;
    bool accepted = false;
    StrainPlane trial;
    std::pair<SectionResultants, Mat3> tr;
    double r_trial = 0.0;
    double r_previous = std::numeric_limits<double>::infinity();
    for (std::uint64_t budget = o.max_backtracks; budget > 0; --budget, a *= 0.5) {
      trial = moved(st.plane, d, a);
      tr = tangent_resultants(table, trial);
      r_trial = norm(tr.first);
      if (r > r_trial || r_trial <= o.tol_rel) {
        accepted = true;
        break;
      }
      // A shorter step that is no better than the longer one: the direction does not descend
      // (a kink or a plateau), and further halvings only cost sums over the fibres.
      if (!(r_trial < r_previous)) break;
      r_previous = r_trial;
    }
    if (!accepted) {
      // Backtracking could not reduce the residual: the full sup-tangent step, whose secant
      // bound keeps the iteration moving across plateaus and softening branches.
      trial = moved(st.plane, linalg::lu_solve<3>(sup, dr), 1.0);
      tr = tangent_resultants(table, trial);
      r_trial = norm(tr.first);
    }
    st.plane = trial;
    st.resultants = tr.first;
    st.tangent = tr.second;
    st.iterations = it;
    r = r_trial;
    if (r <= o.tol_rel) return st;
  }
}

Result<std::vector<InteractionPoint>> interaction_curve(Fibers fibers, Laws laws,
                                                        double n_target,
                                                        std::span<const double> alphas,
                                                        const AxialOptions& options) {
  if (auto ok = check_fibers(fibers, laws); !ok) return std::unexpected(ok.error());
  if (auto ok = check_axial_options(options); !ok) return std::unexpected(ok.error());
  if (!std::isfinite(n_target)) return fail(E::NonFinite{"n_target"});
  double eps_lim = std::numeric_limits<double>::infinity();
  for (const Fiber& f : fibers) {
    if (auto lim = ambient::strain_limit(laws[f.law])) eps_lim = std::min(eps_lim, std::fabs(*lim));
  }
  if (!(std::isfinite(eps_lim) && eps_lim > 0.0)) return fail(E::NoStrainLimitedLaw{});

  const FiberTable table = table_of(fibers, laws);
  std::vector<InteractionPoint> points;
  points.reserve(alphas.size());
  for (double alpha : alphas) {
    if (welv_common::interrupt_requested()) return fail(E::Interrupted{});
    if (!std::isfinite(alpha)) return fail(E::NonFinite{"alpha"});
    const double s = std::sin(alpha);
    const double c = std::cos(alpha);
    // A probe: the balanced plane at curvature kappa when every fibre keeps within its limits.
    auto probe = [&](double kappa) -> Result<std::optional<AxialSolution>> {
      auto sol = axial(table, fibers, laws, options, kappa * s, kappa * c, n_target);
      if (!sol) {
        if (std::holds_alternative<E::NotConverged>(sol.error().kind)) return std::nullopt;
        return std::unexpected(sol.error());
      }
      for (const Fiber& f : fibers) {
        if (ambient::violates_limits(laws[f.law], strain(f, sol->plane))) return std::nullopt;
      }
      return std::optional(*sol);
    };
    auto zero = probe(0.0);
    if (!zero) return std::unexpected(zero.error());
    if (!*zero) return fail(E::NotConverged{"interaction at kappa = 0", 0});
    AxialSolution best = **zero;
    double lo = 0.0;
    double d = 0.0;
    for (const Fiber& f : fibers) d = std::max(d, std::fabs(f.y * c + f.z * s));
    double kappa = d > 0.0 ? eps_lim / d : 1.0;
    double hi = 0.0;
    for (int budget = 100;;) {
      auto p = probe(kappa);
      if (!p) return std::unexpected(p.error());
      if (!*p) {
        hi = kappa;
        break;
      }
      best = **p;
      lo = kappa;
      if (budget == 0) return fail(E::NotConverged{"interaction upper bound", 101});
      --budget;
      kappa *= 2.0;
    }
    for (std::uint64_t k = 0; k < options.max_iterations; ++k) {
      const double mid = (hi + lo) * 0.5;
      if (mid == lo || mid == hi) break;
      auto p = probe(mid);
      if (!p) return std::unexpected(p.error());
      if (*p) {
        best = **p;
        lo = mid;
      } else {
        hi = mid;
      }
    }
    points.push_back({alpha, lo, best.plane, best.resultants, best.iterations});
  }
  return points;
}

Result<std::vector<AxialSolution>> m_kappa(Fibers fibers, Laws laws, double n_target,
                                           std::span<const std::pair<double, double>> curvatures,
                                           const AxialOptions& options) {
  std::vector<AxialSolution> out;
  out.reserve(curvatures.size());
  std::optional<FiberTable> table;  // made at the first pair that passes the checks
  for (const auto& [ty, tz] : curvatures) {
    // A solve may end at once (a target met at eps0 = 0): the sweep asks for itself too.
    if (welv_common::interrupt_requested()) return fail(E::Interrupted{});
    if (auto ok = check_axial_call(fibers, laws, options, ty, tz, n_target); !ok) {
      return std::unexpected(ok.error());
    }
    if (!table) table = table_of(fibers, laws);
    auto sol = axial(*table, fibers, laws, options, ty, tz, n_target);
    if (!sol) return std::unexpected(sol.error());
    out.push_back(*sol);
  }
  return out;
}

}  // namespace welv_fiber::engine
