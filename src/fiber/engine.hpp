// The fibre-section engine: a section is a list of fibres, each a point (y, z) of the section
// with an area and the index of its law. A strain plane gives every fibre the strain
// eps0 + theta_z y + theta_y z; the sums over the fibres give the resultants
// N = Σ σA, Mz = Σ yσA, My = Σ zσA (Mz is +Σ yσA: the work conjugate of theta_z) and the section
// tangent d(N, Mz, My)/d(eps0, theta_z, theta_y). On these, three section problems: the
// axial equilibrium at fixed curvatures, the plane of prescribed resultants and the interaction
// capacity at a fixed axial force. Pure functions: nothing is kept between calls.
//
// A solve evaluates the section many times: it reads the fibres as a FiberTable (columns, and
// each law in its evaluation form), and a fibre bar keeps a PreparedSection, which adds what
// depends on the fibres alone, so that its many section solves compute that once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "fiber/ambient.hpp"
#include "fiber/fiber.hpp"
#include "fiber/law_forms.hpp"
#include "fiber/linalg.hpp"

namespace welv_fiber::engine {

using ambient::AmbientLaw;
using Mat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

struct StrainPlane {
  double eps0 = 0.0;
  double theta_y = 0.0;
  double theta_z = 0.0;
};

struct SectionResultants {
  double n = 0.0;
  double mz = 0.0;
  double my = 0.0;
};

struct AxialOptions {
  std::uint64_t max_iterations = 200;  // bisection cap
  double bracket_half_width0 = 1e-6;
  double bracket_half_width_max = 1.0;
};

struct StateOptions {
  std::uint64_t max_iterations = 0;
  double tol_rel = 0.0;
  std::uint64_t max_backtracks = 0;
  double eps_ref = 0.0;  // reference strain of the residual scales
};

struct AxialSolution {
  StrainPlane plane;
  SectionResultants resultants;
  std::uint64_t iterations = 0;
};

// Rows (N, Mz, My), columns (eps0, theta_z, theta_y).
struct SectionState {
  StrainPlane plane;
  SectionResultants resultants;
  Mat3 tangent = Mat3::Zero();
  std::uint64_t iterations = 0;
};

struct InteractionPoint {
  double alpha = 0.0;
  double kappa = 0.0;
  StrainPlane plane;
  SectionResultants resultants;
  std::uint64_t iterations = 0;
};

struct FiberEngineError {
  struct NoFibers {};
  struct NonFiniteFiber {
    std::size_t fiber = 0;
  };
  struct NegativeArea {
    std::size_t fiber = 0;
  };
  struct BadLawIndex {
    std::size_t fiber = 0;
    std::uint64_t law = 0;
    std::size_t laws = 0;
  };
  struct NonFinite {
    std::string name;
  };
  struct BadOptions {
    std::string detail;
  };
  struct NotConverged {
    std::string what;
    std::uint64_t iterations = 0;
  };
  struct NoStrainLimitedLaw {};
  struct SingularSupTangent {};
  // The caller asked the work to stop (common/interrupt.hpp).
  struct Interrupted {};
  std::variant<NoFibers, NonFiniteFiber, NegativeArea, BadLawIndex, NonFinite, BadOptions,
               NotConverged, NoStrainLimitedLaw, SingularSupTangent, Interrupted>
      kind;
};

[[nodiscard]] std::string to_string(const FiberEngineError& e);

template <class T>
using Result = std::expected<T, FiberEngineError>;

using Fibers = std::span<const Fiber>;
using Laws = std::span<const AmbientLaw>;

// No fibre, a non-finite or negative fibre, a law index out of range: the first failure.
[[nodiscard]] Result<void> check_fibers(Fibers fibers, Laws laws);

// The fibres as a loop over them reads them: coordinates and areas in columns (list order), the
// laws in their evaluation forms, and the fibres cut into runs of consecutive fibres of one law,
// so that the loop over a run evaluates that law alone.
struct FiberTable {
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t law = 0;
  };
  std::vector<double> y;
  std::vector<double> z;
  std::vector<double> area;
  std::vector<Run> runs;
  std::vector<ambient::LawForm> forms;
};

// The table of fibres whose law indices are in range (callers have validated).
[[nodiscard]] FiberTable table_of(Fibers fibers, Laws laws);

// What bounds the resultants of any plane: N between the sums of the fibres' least and greatest
// forces, each moment at most the sum of the largest fibre forces times their lever arms.
struct Reach {
  double n_least = 0.0;
  double n_greatest = 0.0;
  double mz = 0.0;
  double my = 0.0;
};

// A section of checked fibres ready for many solves: its table, and what depends on the fibres
// alone — the sup-tangent matrix and its factor (nothing when singular), the sup-tangent
// rigidities the residual scales start from (Σ A E_sup, Σ A E_sup |y|, Σ A E_sup |z|) and the
// reach of its resultants.
struct PreparedSection {
  FiberTable table;
  Mat3 k_sup = Mat3::Zero();
  std::optional<linalg::LuFactor<3>> sup;
  SectionResultants rigidity;
  Reach reach;
};

// The checks of check_fibers, then the section.
[[nodiscard]] Result<PreparedSection> prepare_section(Fibers fibers, Laws laws);

[[nodiscard]] Result<SectionResultants> resultants(Fibers fibers, Laws laws,
                                                   const StrainPlane& plane);
// The same sums without checks (callers have validated).
[[nodiscard]] SectionResultants integrate(Fibers fibers, Laws laws, const StrainPlane& plane);
[[nodiscard]] std::pair<SectionResultants, Mat3> tangent_resultants_raw(Fibers fibers, Laws laws,
                                                                         const StrainPlane& plane);
// The same sums over a table: one pass, each fibre's law evaluated once for its stress and
// tangent together.
[[nodiscard]] SectionResultants integrate(const FiberTable& table, const StrainPlane& plane);
[[nodiscard]] std::pair<SectionResultants, Mat3> tangent_resultants(const FiberTable& table,
                                                                    const StrainPlane& plane);
// Σ A E_sup [[1, y, z], [y, y², yz], [z, yz, z²]], E_sup the largest tangent of each law.
[[nodiscard]] Mat3 sup_tangent_matrix(Fibers fibers, Laws laws);

// eps0 with N = n_target at the given curvatures: bracket doubling, then bisection until the
// interval cannot be split. When that root leaves a fibre beyond its law's strain limits (a
// crushed branch) while an equilibrium within every limit exists, the latter is returned: the
// root bracketed between the smallest and the largest eps0 that keep every fibre admissible.
[[nodiscard]] Result<AxialSolution> solve_axial(Fibers fibers, Laws laws,
                                                const AxialOptions& options, double theta_y,
                                                double theta_z, double n_target);

// The scales solve_resultants measures its residual by, per resultant: the target's magnitude,
// but at least eps_ref times the section's sup-tangent rigidity (Σ A E_sup, Σ A E_sup |y|,
// Σ A E_sup |z|) and never 0. The solve stops once every residual is within tol_rel of its scale.
[[nodiscard]] SectionResultants residual_scales(Fibers fibers, Laws laws,
                                                const SectionResultants& targets, double eps_ref);
[[nodiscard]] SectionResultants residual_scales(const PreparedSection& section,
                                                const SectionResultants& targets, double eps_ref);

// The plane whose resultants are `targets` (N, Mz, My): Newton from the warm start (or zero).
[[nodiscard]] Result<SectionState> solve_resultants(Fibers fibers, Laws laws,
                                                    const SectionResultants& targets,
                                                    const std::optional<StrainPlane>& warm,
                                                    const StateOptions& options);
// The same on a prepared section: the same checks but the fibres' (done when it was prepared).
[[nodiscard]] Result<SectionState> solve_resultants(const PreparedSection& section,
                                                    const SectionResultants& targets,
                                                    const std::optional<StrainPlane>& warm,
                                                    const StateOptions& options);

[[nodiscard]] Result<std::vector<InteractionPoint>> interaction_curve(
    Fibers fibers, Laws laws, double n_target, std::span<const double> alphas,
    const AxialOptions& options);

// One axial solve per (theta_y, theta_z) pair.
[[nodiscard]] Result<std::vector<AxialSolution>> m_kappa(
    Fibers fibers, Laws laws, double n_target,
    std::span<const std::pair<double, double>> curvatures, const AxialOptions& options);

}  // namespace welv_fiber::engine
