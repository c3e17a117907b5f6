#include "analysis/static/negative_stiffness.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <variant>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <fmt/format.h>

#include "analysis/static/kinematic_check.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/structure.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/support.hpp"

namespace welv_analysis {

namespace {

using welv_assembly::kDofsPerNode;
using welv_common::Num;
using Mat6 = Eigen::Matrix<double, 6, 6>;

// Below this eigenvalue of a spring matrix scaled to a unit diagonal, the matrix is not positive:
// far beyond the rounding of the scaling.
constexpr double kNotPositive = -1e-12;

// What makes the coupled matrix `k` (on the DOFs `free` holds) not positive, none when it is: its
// first negative diagonal term; else its coupling term largest against the diagonal terms it
// couples, where it exceeds them; else the matrix as a whole.
std::optional<std::string> not_positive(const Mat6& k, const std::array<bool, 6>& free) {
  std::array<int, 6> at{};
  int n = 0;
  for (int i = 0; i < 6; ++i) {
    if (!free[static_cast<std::size_t>(i)]) continue;
    if (k(i, i) < 0.0) return fmt::format("K{}{} = {}", i, i, Num{k(i, i)});
    // A DOF with no term at all takes no part.
    bool any = false;
    for (int j = 0; j < 6; ++j) any = any || (free[static_cast<std::size_t>(j)] && k(i, j) != 0.0);
    if (any) at[static_cast<std::size_t>(n++)] = i;
  }
  double worst = 1.0;
  std::optional<std::string> coupling;
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < a; ++b) {
      const int i = at[static_cast<std::size_t>(a)];
      const int j = at[static_cast<std::size_t>(b)];
      const double ratio = std::abs(k(i, j)) / std::sqrt(k(i, i) * k(j, j));
      if (!(ratio <= worst)) {
        worst = ratio;
        coupling = fmt::format("K{}{} = {} beyond K{}{} = {} and K{}{} = {}", i, j, Num{k(i, j)},
                               j, j, Num{k(j, j)}, i, i, Num{k(i, i)});
      }
    }
  }
  if (coupling) return coupling;
  if (n == 0) return std::nullopt;
  Eigen::MatrixXd scaled(n, n);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      const int i = at[static_cast<std::size_t>(a)];
      const int j = at[static_cast<std::size_t>(b)];
      scaled(a, b) = k(i, j) / std::sqrt(k(i, i) * k(j, j));
    }
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(scaled, Eigen::EigenvaluesOnly);
  if (eig.info() == Eigen::Success && eig.eigenvalues()(0) < kNotPositive) {
    return std::string("its stiffness matrix is not positive");
  }
  return std::nullopt;
}

}  // namespace

std::optional<NegativePart> negative_part(const welv_model::Model& model,
                                          const welv_assembly::Structure& s) {
  const auto& eq = s.dofs.eq;
  const auto free = [&](std::size_t d) { return d < eq.size() && eq[d].has_value(); };
  std::vector<std::string> found;
  // Each elastic support's terms at its node, supports in model order.
  std::vector<Mat6> matrix(model.supports.size(), Mat6::Zero());
  std::vector<std::size_t> node_of(model.supports.size(), eq.size());
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.support >= model.supports.size() || t.row / kDofsPerNode != t.col / kDofsPerNode) {
      continue;
    }
    node_of[t.support] = t.row / kDofsPerNode;
    matrix[t.support](static_cast<int>(t.row % kDofsPerNode),
                      static_cast<int>(t.col % kDofsPerNode)) += t.k;
  }
  for (std::size_t i = 0; i < model.supports.size(); ++i) {
    const welv_model::Support& sup = model.supports[i];
    const std::size_t node = node_of[i];
    if (node == eq.size()) continue;
    const Mat6& k = matrix[i];
    if (std::holds_alternative<welv_model::ElasticDiagSupport>(sup.kind)) {
      for (std::size_t c = 0; c < kDofsPerNode; ++c) {
        const std::size_t d = node * kDofsPerNode + c;
        if (!free(d)) continue;
        const double v = k(static_cast<int>(c), static_cast<int>(c));
        if (v < 0.0) {
          found.push_back(fmt::format("the spring {} = {} of the elastic support at node {}",
                                      welv_model::kSpringNames[c], Num{v}, sup.node));
        }
      }
    } else if (std::holds_alternative<welv_model::ElasticFullSupport>(sup.kind)) {
      std::array<bool, 6> on{};
      for (std::size_t c = 0; c < kDofsPerNode; ++c) on[c] = free(node * kDofsPerNode + c);
      if (auto why = not_positive(k, on)) {
        found.push_back(
            fmt::format("the coupled elastic support at node {} ({})", sup.node, *why));
      }
    }
  }
  for (const welv_assembly::BarKinematics& b : s.bars) {
    const welv_model::Bar& bar = model.bars[b.bar_pos];
    bool moves = false;
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      moves = moves || free(b.n1_pos * kDofsPerNode + c) || free(b.n2_pos * kDofsPerNode + c);
    }
    if (!moves) continue;
    const auto negative = [&](const welv_model::SoilProps& bed, std::string_view of) {
      for (const auto& [name, value] : welv_model::bed_moduli(bed)) {
        if (value < 0.0) {
          found.push_back(fmt::format("the bed {} = {} of {}", name, Num{value}, of));
          return;
        }
      }
    };
    // The zones take the uniform bed's place where there are any.
    if (!bar.soil_zones.empty()) {
      for (std::size_t z = 0; z < bar.soil_zones.size(); ++z) {
        negative(bar.soil_zones[z].props, fmt::format("bar {}'s soil zone {}", bar.id, z));
      }
    } else if (bar.soil) {
      negative(*bar.soil, fmt::format("bar {}", bar.id));
    }
  }
  if (found.empty()) return std::nullopt;
  return NegativePart{std::move(found.front()), found.size() - 1};
}

bool negative_parts_hold(const welv_model::Model& model, const welv_assembly::Structure& s) {
  if (!negative_part(model, s)) return false;
  // The springs at their sizes (a coupled support's couplings dropped: only which DOFs a spring
  // holds matters to the kinematics), the beds' moduli likewise.
  welv_assembly::Structure held = s;
  for (welv_assembly::SpringTerm& t : held.springs) {
    if (t.row != t.col) {
      t.k = 0.0;
    } else {
      t.k = std::abs(t.k);
    }
  }
  welv_model::Model positive = model.clone_without_cases();
  const auto sizes = [](welv_model::SoilProps& bed) {
    bed = {std::abs(bed.kfx), std::abs(bed.kfy), std::abs(bed.kfz), std::abs(bed.kmx)};
  };
  for (welv_model::Bar& bar : positive.bars) {
    if (bar.soil) sizes(*bar.soil);
    for (welv_model::SoilZone& z : bar.soil_zones) sizes(z.props);
  }
  return !mechanism_equation(positive, held);
}

}  // namespace welv_analysis
