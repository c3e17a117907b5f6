// The force-based fibre frame element: a 3D bar whose internal forces are interpolated exactly
// from six basic forces q = [N, T, Mz1, Mz2, My1, My2] of the simply supported bar, with
// N(ξ) = N, Mz(ξ) = (ξ − 1) Mz1 + ξ Mz2 and My(ξ) = (ξ − 1) My1 + ξ My2 (torque constant, not
// carried by the fibres). Fibre sections at a few stations give the section flexibilities,
// integrated into the 6 x 6 basic flexibility; the state determination iterates on q until the
// integrated basic deformations v = [elongation, twist, rz1, rz2, ry1, ry2] match a target.
//
// The section engine uses Mz_engine = +Σ yσA and (eps0, theta_z, theta_y); the element uses the
// beam convention Mz = −Mz_engine, κz = −theta_z: with T = diag(1, −1, 1), the element-convention
// section tangent is T K T.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "fiber/ambient.hpp"
#include "fiber/engine.hpp"
#include "fiber/integration_rule.hpp"

namespace welv_elements::fiber_frame {

using Mat3 = welv_fiber::engine::Mat3;
using Mat6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
using Vec6 = Eigen::Matrix<double, 6, 1>;
using Mat12 = Eigen::Matrix<double, 12, 12>;

struct FrameElemError {
  struct BadInput {
    std::string detail;
  };
  struct SectionFailure {
    welv_fiber::engine::FiberEngineError error;
  };
  struct SingularFlexibility {};
  struct NotConverged {
    std::uint64_t iterations = 0;
  };
  std::variant<BadInput, SectionFailure, SingularFlexibility, NotConverged> kind;
};

[[nodiscard]] std::string to_string(const FrameElemError& e);

struct FrameEval {
  std::vector<welv_fiber::engine::SectionState> sections;  // engine convention, one per station
  Vec6 q = Vec6::Zero();
  Mat6 k = Mat6::Zero();  // basic tangent stiffness at q
  std::uint64_t iterations = 0;
  // How far q may lie from the forces of the exact state, by component: the deformation error
  // the element and its sections were allowed to leave, times |k|.
  Vec6 q_tolerance = Vec6::Zero();
};

struct FiberFrameElement {
  std::vector<std::pair<double, double>> stations;  // (ξ, weight), ascending ξ
  double l = 0.0;
  Mat6 f_base = Mat6::Zero();  // torsion and shear terms
  // The fibres and laws prepared once for the section solves of every station and trial: the
  // element keeps them in this form only.
  welv_fiber::engine::PreparedSection section;
  // (T K_sup T)⁻¹: the section flexibility where a section tangent is singular.
  Mat3 fs_sup = Mat3::Zero();

  // The element, or the first refusal: lengths and rigidities, the rule, the fibres, a singular
  // sup-tangent, an elastic basic flexibility without a source for some mode.
  [[nodiscard]] static std::expected<FiberFrameElement, FrameElemError> create(
      double l, double gj, std::optional<double> gasy, std::optional<double> gasz,
      const welv_fiber::IntegrationRule& rule,
      const std::vector<welv_fiber::engine::Fiber>& fibers,
      const std::vector<welv_fiber::ambient::AmbientLaw>& laws);
};

// The state at target basic deformations `v_t`, warm-started from `previous` when given.
[[nodiscard]] std::expected<FrameEval, FrameElemError> eval(
    const FiberFrameElement& el, const Vec6& v_t, const FrameEval* previous,
    const welv_fiber::engine::StateOptions& section,
    const welv_fiber::engine::StateOptions& element);

[[nodiscard]] std::vector<double> station_xis(const FiberFrameElement& el);

// F += w b(ξ)ᵀ fs b(ξ).
void accumulate_station_flex(Mat6& f, const Mat3& fs, double xi, double w);

// f_base + Σ w b(ξ)ᵀ fs b(ξ) over the stations.
[[nodiscard]] Mat6 flexibility_with(const FiberFrameElement& el, const Mat3& fs);

// Aᵀ k_b A, A the compatibility matrix v = A u of the local end displacements.
[[nodiscard]] Mat12 local_stiffness_from_basic(const Mat6& k_b, double l);

// v = A u.
[[nodiscard]] Vec6 basic_deformations(const Eigen::Matrix<double, 12, 1>& u_local, double l);
// Aᵀ q: the local end forces in equilibrium with the basic forces.
[[nodiscard]] Eigen::Matrix<double, 12, 1> local_end_forces(const Vec6& q, double l);

}  // namespace welv_elements::fiber_frame
