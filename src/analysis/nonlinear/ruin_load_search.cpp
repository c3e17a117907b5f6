// The ruin-load search on the co-rotational beam: the check of its arguments, the entry that
// builds the co-rotational system of a validated model, the probe's and the search's instances
// for callers that build the system themselves, and the path test the search's steps share.
#include "analysis/nonlinear/ruin_load_search.hpp"

#include <span>
#include <utility>

#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/path_start.hpp"
#include "model/validated.hpp"

namespace welv_analysis::nonlinear {

namespace {

// How far the equilibrium a load step reached may lie from the tangent's prediction of the step,
// relative to the prediction. Near a fold at lambda_c the path is u_c - a sqrt(lambda_c - lambda):
// a step from delta below the fold that ends at it moves by a sqrt(delta), twice the prediction
// a dlambda / (2 sqrt(delta)), and so lies one prediction off it; a shorter step lies closer. A
// state farther off is not on the path below the fold.
constexpr double kPathDeviation = 1.0;

// How small a Newton correction must be beside the step's first one for the iterates to be
// converging on the path. Past a perfect structure's bifurcation the corrections after the first
// fall fast (to a few percent of it and less), the primary path going on smoothly; past a fold,
// or overshooting near a critical point, they stay comparable to the first or outgrow it.
constexpr double kConverging = 0.25;

}  // namespace

// Within kPathDeviation |first| of `from` + `first`, weighted L2 norms over the free DOFs.
bool detail::near_prediction(std::span<const double> reached, std::span<const double> from,
                             std::span<const double> first, std::span<const double> motion) {
  double off = 0.0;
  double step = 0.0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const double x = (reached[i] - from[i] - first[i]) * motion[i];
    const double y = first[i] * motion[i];
    off += x * x;
    step += y * y;
  }
  return off <= kPathDeviation * kPathDeviation * step;
}

// Below kConverging |first|, weighted L2 norms over the free DOFs.
bool detail::converging(std::span<const double> next, std::span<const double> first,
                        std::span<const double> motion) {
  double a = 0.0;
  double b = 0.0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const double x = next[i] * motion[i];
    const double y = first[i] * motion[i];
    a += x * x;
    b += y * y;
  }
  return a <= kConverging * kConverging * b;
}

// The co-rotational probe, and the bracket over a co-rotational system the caller builds, for the
// callers that see only their declarations.
template ProbeOutcome ruin_probe<CorotElement>(const CorotSystem& system, PatternFactor& factor,
                                               CorotState start, double lambda_a,
                                               double lambda_b, NewtonScratch& scratch,
                                               const RuinLoadOptions& options);
template std::expected<RuinLoad, RuinError> ruin_load<CorotElement>(
    const welv_model::Model& model, std::expected<CorotSystem, NonlinearError> system,
    const RuinLoadOptions& options);

std::expected<void, RuinError> check_ruin_load_arguments(const welv_model::Model& model,
                                                         const RuinLoadOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_system_scope(model); !ok) {
    return std::unexpected(RuinError{RuinError::Corot{std::move(ok.error())}});
  }
  return {};
}

std::expected<RuinLoad, RuinError> ruin_load(const welv_model::ValidatedModel& model,
                                             const RuinLoadOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  return detail::ruin_load_from(model_of(model), unloaded_start(model), o);
}

}  // namespace welv_analysis::nonlinear
