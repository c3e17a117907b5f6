#include "analysis/phasing/prestress.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "common/number_text.hpp"
#include "elements/frame.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/prestress_losses.hpp"
#include "model/section_variation.hpp"

namespace welv_analysis::phasing {

namespace {

// The three-point Gauss-Legendre rule on [0, 1].
constexpr double kGaussXi[3] = {0.1127016653792583, 0.5, 0.8872983346207417};
constexpr double kGaussW[3] = {5.0 / 18.0, 4.0 / 9.0, 5.0 / 18.0};

double ecc_at(const LiveTendon& t, double xi) {
  return t.e_start + (4.0 * t.e_mid - 3.0 * t.e_start - t.e_end) * xi +
         2.0 * (t.e_start - 2.0 * t.e_mid + t.e_end) * xi * xi;
}

void add_into(CaseResult& target, const CaseResult& inc) { accumulate(target, inc); }

// What a stated tendon length cannot be against the bar of length `l` that carries the piece.
// A tendon shorter than its bar is no tendon of that bar (the tolerance takes a one-bar length
// summed from coordinates). On a longer tendon the draw-in needs the friction slope from the
// jack, the mean one up to s: a piece at s <= 0 under friction cannot give it.
std::optional<std::string> stated_length_fault(const TendonValues& tendon,
                                               const TendonLosses& losses, double length,
                                               double l) {
  using welv_common::Num;
  if (length < l * (1.0 - 1e-9)) {
    return fmt::format(
        "prestress_losses: length = {} is shorter than bar {} ({} long) that the tendon runs "
        "along; length is the whole tendon's, over all its bars",
        Num{length}, tendon.bar, Num{l});
  }
  const bool draw_in = losses.delta > 0.0 && losses.ep > 0.0 && losses.ap > 0.0;
  const bool friction = losses.mu > 0.0 || losses.k > 0.0;
  if (length > l * (1.0 + 1e-9) && draw_in && friction && !(losses.s > 0.0)) {
    return fmt::format(
        "prestress_losses: s = {} on bar {} gives the draw-in no friction slope along a tendon "
        "of length {}: state the piece's abscissa s > 0 along the tendon (its mid-length, say) "
        "with alpha the deviation up to there",
        Num{losses.s}, tendon.bar, Num{length});
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<welv_model::Load>, AnalysisError> tendon_full_load_set(
    const PhasingCtx& ctx, const LiveTendon& t, double length) {
  const double p = t.force;
  std::vector<welv_model::Load> out;
  // The parabola's curvature balanced by w = -8 P sag / L^2 along local y.
  const double sag = t.e_mid - (t.e_start + t.e_end) / 2.0;
  const double wy = length > 0.0 ? -8.0 * p * sag / (length * length) : 0.0;
  out.emplace_back(welv_model::BarUniform{welv_model::LoadFrame::Local, t.bar, 0.0, wy, 0.0});
  const auto pos = ctx.bar_pos.find(t.bar);
  if (pos == ctx.bar_pos.end()) return out;
  const welv_model::Bar& bar = ctx.model.bars[pos->second];
  // The tendon runs along the bar, between its ends (the nodes carried by their rigid offsets).
  const welv_model::BarEnds ends =
      welv_model::bar_ends(bar, ctx.model.nodes[ctx.index.nodes.at(bar.n1)].pos,
                           ctx.model.nodes[ctx.index.nodes.at(bar.n2)].pos);
  const auto axes = welv_elements::local_frame(ends.origin, ends.extremity, bar.beta);
  if (!axes) {
    return std::unexpected(AnalysisError{AnalysisError::Assembly{welv_assembly::AssemblyError{
        welv_assembly::AssemblyError::BadReference{fmt::format(
            "tendon bar {} local frame: {}", t.bar, welv_elements::debug_name(axes.error()))}}}});
  }
  const double l = axes->length;
  const double s0 = l > 0.0 ? (4.0 * t.e_mid - 3.0 * t.e_start - t.e_end) / l : 0.0;
  const double s1 = l > 0.0 ? (3.0 * t.e_end + t.e_start - 4.0 * t.e_mid) / l : 0.0;
  // The anchors push along the tendon's end tangents (x + s y) and, being off the axis by e,
  // bend the member by P e about local z.
  std::array<double, 6> a{};
  std::array<double, 6> b{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double x = axes->frame(0, c);
    const double y = axes->frame(1, c);
    const double z = axes->frame(2, c);
    a[c] = p * (x + s0 * y);
    a[3 + c] = -p * t.e_start * z;
    b[c] = -p * (x + s1 * y);
    b[3 + c] = p * t.e_end * z;
  }
  // The anchors sit at the bar's ends: through a rigid offset e their force reaches the node
  // with the moment e x F.
  const auto carry = [](std::array<double, 6>& f, const std::optional<welv_model::Vec3>& e) {
    if (!e) return;
    f[3] += e->y * f[2] - e->z * f[1];
    f[4] += e->z * f[0] - e->x * f[2];
    f[5] += e->x * f[1] - e->y * f[0];
  };
  carry(a, bar.ecc_or);
  carry(b, bar.ecc_ex);
  out.emplace_back(welv_model::NodalForce{bar.n1, a[0], a[1], a[2], a[3], a[4], a[5]});
  out.emplace_back(welv_model::NodalForce{bar.n2, b[0], b[1], b[2], b[3], b[4], b[5]});
  return out;
}

double tendon_level_stress_coupled(const BarForces& bf, const LiveTendon& tendon, bool bonded,
                                   double e_c, double ea, double ei) {
  // The concrete strain at the tendon's level: axial strain plus the bending strain at the
  // eccentricity (local +y, so a positive Mz compresses the +y fibre).
  const auto strain = [&](double xi) {
    double eps = 0.0;
    if (ea != 0.0) eps += bf.force_at(0, xi) / ea;
    if (ei != 0.0) eps -= ecc_at(tendon, xi) * bf.force_at(5, xi) / ei;
    return eps;
  };
  if (bonded) return e_c * strain(0.5);
  double mean = 0.0;
  for (std::size_t k = 0; k < 3; ++k) mean += kGaussW[k] * strain(kGaussXi[k]);
  return e_c * mean;
}

std::array<double, 3> effective_rig(const PhasingCtx& ctx,
                                    const std::unordered_map<Id, Id>& section_overrides,
                                    std::size_t pos) {
  const welv_model::Bar& bar = ctx.model.bars[pos];
  if (const auto it = section_overrides.find(bar.id); it != section_overrides.end()) {
    if (const auto sec = welv_model::lookup(ctx.index.sections, it->second)) {
      const double e = ctx.bar_e[pos];
      const welv_model::Props p = welv_model::props_at(ctx.model.sections[*sec].kind, 0.5);
      return {e * p.sx, e * p.iy, e * p.iz};
    }
  }
  return ctx.rigidities[pos];
}

std::expected<void, AnalysisError> tension(PhasingState& state, const PhasingCtx& ctx,
                                           std::span<const TendonEntry> entries) {
  const std::size_t live_before = state.live_tendons.size();
  std::vector<welv_model::Load> loads;
  for (const TendonEntry& entry : entries) {
    const auto& [tendon, losses, length] = entry;
    const auto pos = ctx.bar_pos.find(tendon.bar);
    if (pos == ctx.bar_pos.end()) {
      // Fixed text: users and tests match it exactly; change it only with its tests.
      return std::unexpected(AnalysisError{AnalysisError::BadInput{fmt::format(
          "tendon on bar {0}: the model has no bar {0}; lay the tendon on a bar of the model",
          tendon.bar)}});
    }
    if (!state.active_bars.contains(tendon.bar)) {
      return std::unexpected(AnalysisError{AnalysisError::LoadOnInactiveBar{tendon.bar}});
    }
    const double l = state.acc.bar_forces.all()[pos->second].length;
    // The draw-in runs along the whole tendon: the stated length of a tendon laid over several
    // bars, else the bar's.
    if (length) {
      if (auto fault = stated_length_fault(tendon, losses, *length, l)) {
        return std::unexpected(AnalysisError{AnalysisError::BadInput{std::move(*fault)}});
      }
    }
    // A tendon without a stated length is its bar: its draw-in is judged against the bar's
    // length here, as a stated one is when the tendon is given.
    if (!length) {
      if (auto fault = welv_model::prestress::draw_in_length_fault(
              losses.delta, l, fmt::format("the length of bar {}", tendon.bar))) {
        return std::unexpected(
            AnalysisError{AnalysisError::BadInput{"prestress_losses: " + std::move(*fault)}});
      }
    }
    const double lt = length.value_or(l);
    const double p0 = jacking_force(entry);
    // Friction from the jack to the abscissa s.
    const double p_f =
        p0 * std::exp(-(losses.k * std::max(losses.s, 0.0) + losses.mu * std::abs(losses.alpha)));
    // Anchorage set-back: the draw-in is taken back by reversed friction, the friction loss
    // taken as linear from the jack with its mean slope p up to s. The slip is absorbed over the
    // wedge w = sqrt(ep delta / p), the loss at s being 2 p (w - s) inside it and none beyond;
    // or, when the wedge would reach past the tendon's dead end, over the whole tendon, the
    // loss at s then p lt + ep delta / lt - 2 p s.
    double dp_set = 0.0;
    if (losses.ap > 0.0) {
      const double p = losses.s > 0.0 ? (losses.mu * std::abs(losses.alpha) + losses.k * losses.s) *
                                            (p0 / losses.ap) / losses.s
                                      : 0.0;
      double dsigma = 0.0;
      if (losses.ep > 0.0 && losses.delta > 0.0) {
        if (!(lt > 0.0)) {
          return std::unexpected(AnalysisError{AnalysisError::TendonSetback{losses.delta, lt}});
        }
        const double p_plus = std::max(p, 0.0);
        const double w = p_plus > 0.0 ? std::sqrt(losses.ep * losses.delta / p_plus) : 0.0;
        if (p_plus > 0.0 && w < lt) {
          dsigma = 2.0 * p * (w - losses.s);
        } else {
          dsigma = p_plus * lt + losses.ep * losses.delta / lt - 2.0 * p * losses.s;
        }
      }
      dp_set = std::max(dsigma, 0.0) * losses.ap;
    }
    const double force = p_f - dp_set;
    if (force < p0 && !(force > 0.0)) {
      return std::unexpected(AnalysisError{AnalysisError::TendonForceNotPositive{
          tendon.bar, state.live_tendons.size() + 1, AnalysisError::TendonLoss::Instantaneous,
          p0, force, p0 - p_f, dp_set, 0.0}});
    }
    LiveTendon live{tendon.bar, tendon.e_start, tendon.e_mid, tendon.e_end,
                    force,      losses,         state.date};
    if (live.losses.ap > 0.0 && live.losses.sigma_pi <= 0.0) {
      live.losses.sigma_pi = live.force / live.losses.ap;
    }
    auto set = tendon_full_load_set(ctx, live, l);
    if (!set) return std::unexpected(set.error());
    loads.insert(loads.end(), set->begin(), set->end());
    state.live_tendons.push_back(std::move(live));
  }
  const ActiveStructure view = state.active_structure();
  auto inc = ctx.solve_increment(view, state.acc.u_full.values(), loads);
  if (!inc) return std::unexpected(inc.error());
  add_into(state.acc, *inc);
  add_into(state.ledgers.s_po, *inc);
  if (!loads.empty()) state.regime_stamps.emplace_back("prestress", state.regime);
  return apply_elastic_redistribution(ctx, view, state.acc, state.ledgers.s_po,
                                      std::span(state.live_tendons).first(live_before),
                                      inc->bar_forces.all(), state.regime, state.regime_stamps);
}

std::expected<void, AnalysisError> apply_elastic_redistribution(
    const PhasingCtx& ctx, const ActiveStructure& view, CaseResult& acc, CaseResult& s_po,
    std::span<LiveTendon> tendons, const std::vector<BarForces>& inc_bars,
    AnalysisRegime regime, std::vector<std::pair<std::string, AnalysisRegime>>& stamps) {
  std::vector<welv_model::Load> loads;
  for (std::size_t i = 0; i < tendons.size(); ++i) {
    LiveTendon& t = tendons[i];
    if (!(t.losses.ap > 0.0) || !(t.losses.ep > 0.0)) continue;
    const auto pos = ctx.bar_pos.find(t.bar);
    if (pos == ctx.bar_pos.end() || pos->second >= inc_bars.size()) continue;
    const double e_c = ctx.bar_e[pos->second];
    const std::array<double, 3> rig = effective_rig(ctx, view.section_overrides, pos->second);
    const double sigma =
        tendon_level_stress_coupled(inc_bars[pos->second], t, t.losses.bonded, e_c, rig[0],
                                    rig[2]);
    const double dp = e_c > 0.0 ? (t.losses.ep / e_c) * (-sigma) * t.losses.ap : 0.0;
    if (dp == 0.0) continue;
    if (dp > 0.0 && !(t.force - dp > 0.0)) {
      return std::unexpected(AnalysisError{AnalysisError::TendonForceNotPositive{
          t.bar, i + 1, AnalysisError::TendonLoss::ElasticShortening, t.force, t.force - dp,
          0.0, 0.0, 0.0}});
    }
    LiveTendon lost = t;
    lost.force = -dp;
    auto set = tendon_full_load_set(ctx, lost, acc.bar_forces.all()[pos->second].length);
    if (!set) return std::unexpected(set.error());
    loads.insert(loads.end(), set->begin(), set->end());
    t.force -= dp;
  }
  if (loads.empty()) return {};
  auto inc = ctx.solve_increment(view, acc.u_full.values(), loads);
  if (!inc) return std::unexpected(inc.error());
  add_into(acc, *inc);
  add_into(s_po, *inc);
  stamps.emplace_back("redistribution", regime);
  return {};
}

}  // namespace welv_analysis::phasing
