// Creep and shrinkage of a Date window as imposed strains: the one-shot kernel on the total
// accumulated forces, the hereditary kernels (Volterra, Kelvin chain) on the recorded force
// changes, the Kelvin rate bank that gives a window's creep without re-walking histories, and
// the sub-windows a hereditary Date is advanced in.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "analysis/phasing/increment.hpp"
#include "analysis/phasing/state.hpp"

namespace welv_analysis::phasing {

// The creep coefficient of the run's kernel: the code law for one-shot and Volterra, the
// Dirichlet series of the chain for the Kelvin kernel (0 for t not after t_load).
[[nodiscard]] double kernel_phi(const PhasingCtx& ctx, double t, double t_load);

// The imposed parabolic strain of the forces of `bf` creeping by f = ratio * dphi, less the
// shrinkage dsh, at xi = 0, 0.5 and 1; none when all twelve values are exactly zero.
[[nodiscard]] std::optional<welv_model::Load> creep_strain_load(
    const BarForces& bf, const std::array<double, 3>& rig, double ratio, double dphi,
    double dsh);

// Records, per bar, the change of its end forces since the last recording, dated t.
void hereditary_record_diffs(HereditaryState& h, const CaseResult& acc, double t);

// Folds the new history entries into the bank's targets, then relaxes every unit toward its
// target over [t_old, t_new]: the bar's output is the 12-component change of the window, the
// creep of the whole history over the window at a cost that does not grow with the history
// (worker pool, at least 64 bars per task). An entry dated before t_old folds in with its units
// already relaxed from its date to t_old, so that it creeps on as a load applied at its date.
[[nodiscard]] std::vector<std::array<double, 12>> advance_window(
    KelvinBank& bank, const welv_model::hereditary::KelvinChain& chain,
    const std::vector<std::vector<HistEntry>>& histories, double t_old, double t_new);

// Whether creep acts on the bar at `pos`: active and of the law's material when it names one.
[[nodiscard]] bool creeps(const PhasingCtx& ctx, const PhasingState& state, std::size_t pos);

// The creep loads of the one-shot kernel over [t_old, t_new], in bar order (worker pool, at
// least 64 bars per task).
[[nodiscard]] std::vector<welv_model::Load> one_shot_creep_loads(const PhasingCtx& ctx,
                                                                 const PhasingState& state,
                                                                 double t_old, double t_new,
                                                                 double ratio, double dsh);

// The creep loads of the Volterra kernel over [t_old, t_new], each bar's history walked whole,
// in bar order (worker pool, at least 16 bars per task).
[[nodiscard]] std::vector<welv_model::Load> hereditary_creep_loads(const PhasingCtx& ctx,
                                                                   const PhasingState& state,
                                                                   double t_old, double t_new,
                                                                   double ratio, double dsh);

// The creep loads of the Kelvin chain from the bank's output `window` of a Date (advance_window)
// less the shrinkage dsh, in bar order (worker pool, at least 64 bars per task).
[[nodiscard]] std::vector<welv_model::Load> kelvin_creep_loads(
    const PhasingCtx& ctx, const PhasingState& state,
    const std::vector<std::array<double, 12>>& window, double ratio, double dsh);

// The creep loads of the end forces of `inc` (a full-layout increment) creeping by `dphi`, on
// the bars that creep, in bar order (worker pool, at least 64 bars per task).
[[nodiscard]] std::vector<welv_model::Load> increment_creep_loads(const PhasingCtx& ctx,
                                                                  const PhasingState& state,
                                                                  const CaseResult& inc,
                                                                  double ratio, double dphi);

// The ends of the sub-windows a hereditary Date window [t_old, t_new] is advanced in, the last
// being t_new: log-spaced, as few as keep each within a doubling of the concrete's age, at most
// kMaxSubWindows. A window that starts at an age of zero or less reaches kCreepAgeFloor in one
// piece first (it is one piece when it ends there or before); an empty window is one piece.
inline constexpr std::size_t kMaxSubWindows = 64;
// The age in days the sub-windows of a window from an age of zero or less start halving from:
// the floor the EC2 and fib laws put on a loading age.
inline constexpr double kCreepAgeFloor = 0.5;
[[nodiscard]] std::vector<double> creep_sub_windows(double t_old, double t_new);

// The date a sub-window's own force change is taken as applied at: the geometric mean of its
// ends (their mean for the piece that starts at an age of zero or less). The change grows over
// the window in about log time, so it creeps as if applied there, within the window and after
// it.
[[nodiscard]] double window_loading_date(double t_old, double t_new);

}  // namespace welv_analysis::phasing
