/*
 * Turns a form-finding error into its one-line message by visiting the variant with Render, which
 * has one overload per kind. There is no catch-all overload, so a kind added to the variant
 * without a text here does not compile. Kinds that wrap an error of another layer add a prefix and
 * leave the rest to that layer's own to_string.
 */
#include "analysis/form_finding/form_finding_error.hpp"

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "cable/cable_error.hpp"
#include "common/free_memory.hpp"
#include "common/number_text.hpp"

namespace welv_analysis::form_finding {

namespace {

using welv_common::Num;

using E = FormFindingError;

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  // The message completes the sentence, as in "bad form-finding options: svd_rank_tol must be in
  // (0, 1)".
  std::string operator()(const E::BadOptions& e) const {
    return fmt::format("bad form-finding options: {}", e.message);
  }
  std::string operator()(const E::NoUnknowns&) const {
    return "form finding needs at least one unknown";
  }
  std::string operator()(const E::NoTargets&) const {
    return "form finding needs at least one target";
  }
  std::string operator()(const E::InitLength& e) const {
    return fmt::format("init has {} values for {} unknowns (must match)", e.init, e.unknowns);
  }
  std::string operator()(const E::MissingCable& e) const {
    return fmt::format("unknown references missing cable element {}", e.id);
  }
  // resolve_unknowns also returns this kind for a bar that exists but has an end node missing from
  // the model.
  std::string operator()(const E::MissingBar& e) const {
    return fmt::format("unknown references missing bar {}", e.id);
  }
  // The index is the 0-based place of the later occurrence in the caller's list, not an element
  // id.
  std::string operator()(const E::DuplicateUnknown& e) const {
    return fmt::format("duplicate unknown at index {}", e.index);
  }
  std::string operator()(const E::MissingNode& e) const {
    return fmt::format("target references missing node {}", e.id);
  }
  // The upper end of the range is excluded: resolve_unknowns refuses component 3 and above.
  std::string operator()(const E::NonTranslationTarget& e) const {
    return fmt::format("target on node {} component {}: only translations 0..3 are targetable",
                       e.node, e.component);
  }
  std::string operator()(const E::DuplicateTarget& e) const {
    return fmt::format("duplicate target at index {}", e.index);
  }
  // The error does not record whether the unknown is a cable or a bar, so the text gives the rule
  // for both.
  std::string operator()(const E::InitOutOfRange& e) const {
    return fmt::format(
        "initial value {} at unknown index {} out of range (cable L0 must be finite and > 0; "
        "bar delta finite)",
        Num{e.value}, e.index);
  }
  std::string operator()(const E::UnderDetermined& e) const {
    return fmt::format(
        "{} unknowns but only {} targets: the unstrained-length set is indeterminate (no "
        "minimum-norm default; add targets or drop unknowns)",
        e.unknowns, e.targets);
  }
  std::string operator()(const E::OverDetermined& e) const {
    return fmt::format(
        "{} targets for {} unknowns: over-determined — set least_squares = true to opt in",
        e.targets, e.unknowns);
  }
  // The ratio can be NaN, which svd_solve sets when a singular value is not finite.
  std::string operator()(const E::RankDeficient& e) const {
    return fmt::format(
        "deviation Jacobian is rank-deficient (sigma_min/sigma_max = {:.3e} < {:.1e}): redundant "
        "targets or an indeterminate unknown set (e.g. a target on a blocked DOF)",
        Num{e.ratio}, Num{e.tolerance});
  }
  std::string operator()(const E::DenseCap& e) const {
    return fmt::format("{} targets x {} unknowns exceeds the dense Gauss-Newton cap ({})",
                       e.targets, e.unknowns, e.cap);
  }
  std::string operator()(const E::SvdNotConverged& e) const {
    return fmt::format("Jacobi SVD did not converge in {} sweeps", e.sweeps);
  }
  std::string operator()(const E::Equilibrium& e) const {
    return fmt::format("equilibrium solve failed: {}", cables::to_string(e.error));
  }
  // An interrupt seen in the iteration loop of solve_initial_state travels as this kind too, so it
  // reads with this prefix.
  std::string operator()(const E::Tangent& e) const {
    return fmt::format("tangent assembly/solve failed: {}", welv_analysis::to_string(e.error));
  }
  std::string operator()(const E::UelmSegment& e) const {
    return fmt::format("UELM stage-1 segment {}: {}", e.segment, welv_cable::to_string(e.error));
  }
  std::string operator()(const E::BadUelmLayout& e) const {
    return fmt::format("bad UELM layout: {}", e.message);
  }
  // The iteration count can be below the caller's limit, because a line search that runs out of
  // halvings ends here as well. The trace itself is not printed; the caller reads it from the
  // error.
  std::string operator()(const E::NotConverged& e) const {
    return fmt::format(
        "form finding: no convergence after {} iterations (max deviation {:.3e} > tol {:.3e}; "
        "trace attached)",
        e.iterations, Num{e.max_deviation}, Num{e.tolerance});
  }
  // Both amounts are byte counts held as doubles, and memory_text puts them into words.
  std::string operator()(const E::DenseMemory& e) const {
    return fmt::format(
        "UELM: {} hangers need about {} of memory for the dense Jacobians, more than the {} "
        "available",
        e.hangers, welv_common::memory_text(e.needed), welv_common::memory_text(e.available));
  }
};

}  // namespace

// A default-constructed error holds the first alternative, BadOptions, with an empty message.
std::string to_string(const FormFindingError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_analysis::form_finding
