// Coordinates relative across very stiff bars: an exact change of coordinates T that keeps the
// split of the mass into DOFs with mass and DOFs without, whichever node holds a cluster's rigid
// motion (a root, or the pivot beside a massless bearing on a support, turned or not), across the
// released ends of stiff bars, and the stiff bars found where they are as many as the others.
#include <cmath>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "analysis/dynamics/relative_coordinates.hpp"
#include "assembly/mass.hpp"
#include "assembly/released.hpp"
#include "assembly/structure.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
namespace wd = welv_analysis::dynamics;

// T column by column: each unit vector of the new coordinates taken back to the structure's.
Eigen::MatrixXd change_of_coordinates(const wd::RelativeCoordinates& rc, std::size_t n) {
  Eigen::MatrixXd t(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> x(n, 0.0);
    x[j] = 1.0;
    wd::back_to_structure(rc, x);
    t.col(static_cast<Eigen::Index>(j)) = Eigen::Map<Eigen::VectorXd>(x.data(), x.size());
  }
  return t;
}

// A deck of three 5 m bars with density, 2.5 m above pinned bearings on massless posts `stiffer`
// times stiffer: the first bearing holds dx dy dz rx, the others dy dz, the last in a support
// frame turned by `turn` about Z.
Model deck_on_posts(double stiffer, double turn) {
  Model m;
  m.sections = {{1, "s", ConstantSection{props(0.01, 2e-5, 3e-5, 1e-5)}}};
  m.materials = {{1, "deck", 2.1e11, 0.3, 7850.0, 9.81, std::nullopt},
                 {2, "post", 2.1e11 * stiffer, 0.3, 0.0, 9.81, std::nullopt}};
  for (int i = 0; i < 4; ++i) m.nodes.push_back({i + 1, {5.0 * i, 0.0, 2.5}});
  for (int i = 1; i <= 3; ++i) m.bars.push_back(bar(i, i, i + 1));
  const int decks[] = {1, 3, 4};
  for (int k = 0; k < 3; ++k) {
    const Id foot = 5 + k;
    m.nodes.push_back({foot, {5.0 * (decks[k] - 1), 0.0, 0.0}});
    Bar post = bar(4 + k, foot, decks[k]);
    post.material = 2;
    m.bars.push_back(post);
    const bool first = k == 0;
    support(m, foot, {first, true, true, first, false, false}, RigidSupport{},
            k == 2 ? std::optional<double>(turn) : std::nullopt);
  }
  return m;
}

// A 3-D portal of 1 m bars, clamped at both feet, five of its eight bars `stiffer` times
// stiffer (column 1's top, the beam's first, second and last, column 2's top).
Model stiff_majority_portal(double stiffer) {
  Model m;
  m.sections = {{1, "s", ConstantSection{props(0.01, 2e-5, 3e-5, 1e-5)}}};
  m.materials = {{1, "soft", 2.1e11, 0.3, 7850.0, 9.81, std::nullopt},
                 {2, "stiff", 2.1e11 * stiffer, 0.3, 7850.0, 9.81, std::nullopt}};
  const double xz[9][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {4, 1}, {4, 0}};
  for (int i = 0; i < 9; ++i) m.nodes.push_back({i + 1, {xz[i][0], 0.0, xz[i][1]}});
  const int ends[8][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {9, 8}, {8, 7}};
  for (int k = 0; k < 8; ++k) {
    Bar b = bar(k + 1, ends[k][0], ends[k][1]);
    if (k == 1 || k == 2 || k == 3 || k == 5 || k == 7) b.material = 2;
    m.bars.push_back(b);
  }
  m.supports = {fixed(1), fixed(9)};
  return m;
}

TEST(RelativeCoordinates, AreAnExactChangeThatKeepsTheMasslessDofs) {
  // Moderately stiff posts, so that the stiffness carried over and the stiffness taken in the
  // new coordinates can be told apart from their rounding.
  for (const double turn : {0.0, 0.4}) {
    const Model m = deck_on_posts(1e4, turn);
    const welv_assembly::Structure s = must(welv_assembly::build_structure(resolved(m)));
    const Eigen::MatrixXd mass =
        must(welv_assembly::to_dense(must(welv_assembly::assemble_mass(s.bars, s.dofs,
                                                                       s.rotations))));
    const wd::RelativeCoordinates rc = wd::relative_coordinates(m, s, &mass);
    // Each massless bearing is held by a support: its post's cluster is held by the deck node
    // above it, the pivot, whose coordinates are turned.
    ASSERT_EQ(rc.roots.size(), 3u) << turn;
    for (const wd::ClusterRoot& r : rc.roots) EXPECT_GT(r.turn.size(), 0) << turn;
    EXPECT_EQ(rc.bars, (std::vector<std::size_t>{3, 4, 5})) << turn;

    const std::size_t n = s.dofs.n_free;
    const Eigen::MatrixXd t = change_of_coordinates(rc, n);
    EXPECT_GT(std::abs(t.determinant()), 0.5) << turn;
    const Eigen::MatrixXd k =
        must(welv_assembly::to_dense(must(welv_assembly::linear_stiffness(s))));
    const Eigen::MatrixXd k_new = wd::relative_stiffness(m, s, rc);
    const Eigen::MatrixXd k_carried = t.transpose() * k * t;
    EXPECT_LE((k_new - k_carried).cwiseAbs().maxCoeff(), 1e-12 * k.cwiseAbs().maxCoeff()) << turn;

    Eigen::MatrixXd m_new = mass;
    wd::carry_over(rc, m_new);
    const Eigen::MatrixXd m_carried = t.transpose() * mass * t;
    EXPECT_LE((m_new - m_carried).cwiseAbs().maxCoeff(), 1e-13 * mass.cwiseAbs().maxCoeff())
        << turn;
    // A DOF without mass keeps an exactly zero row, and a DOF with mass keeps its mass.
    for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(n); ++j) {
      const bool before = mass.row(j).cwiseAbs().maxCoeff() > 0.0;
      const bool after = m_new.row(j).cwiseAbs().maxCoeff() > 0.0;
      EXPECT_EQ(before, after) << turn << " equation " << j;
    }
  }
}

TEST(RelativeCoordinates, StiffBarsAsManyAsTheOthersStandOut) {
  // Without mass (buckling's coordinates) and with it, both clusters are taken: {1, 2, 3} and
  // {5, 7}, in bar positions from 0, relative to a free node.
  const Model m = stiff_majority_portal(1e8);
  const welv_assembly::Structure s = must(welv_assembly::build_structure(resolved(m)));
  const Eigen::MatrixXd mass = must(welv_assembly::to_dense(
      must(welv_assembly::assemble_mass(s.bars, s.dofs, s.rotations))));
  for (const Eigen::MatrixXd* with : {static_cast<const Eigen::MatrixXd*>(nullptr), &mass}) {
    const wd::RelativeCoordinates rc = wd::relative_coordinates(m, s, with);
    EXPECT_EQ(rc.bars, (std::vector<std::size_t>{1, 2, 3, 5, 7}));
    EXPECT_EQ(rc.roots.size(), 2u);
  }
  // Only as stiff as the others' median lets through, below the jump that sets the body apart,
  // they stay in the structure's coordinates.
  const Model mild = stiff_majority_portal(1e5);
  const welv_assembly::Structure sm = must(welv_assembly::build_structure(resolved(mild)));
  EXPECT_TRUE(wd::relative_coordinates(mild, sm).empty());
}

TEST(RelativeCoordinates, StayExactAcrossAReleasedStiffBarBesideAPivot) {
  // The massless posts released at one end about both bending axes (a pendulum post down to its
  // bearing), their ends unknowns of the pencil. With the mass, each post's bearing has DOFs
  // without mass and the deck node above is its cluster's pivot; the post's rigid motion and its
  // released end are then taken from the bearing, which a support holds (a hinge at the deck
  // carried into the bearing would move it where the support holds it). Without the mass
  // (buckling's coordinates), the bearing is the root.
  struct Row {
    const char* what;
    bool at_deck;
  };
  for (const Row row : {Row{"released at the deck", true}, Row{"released at the bearing", false}}) {
    for (const double turn : {0.0, 0.4}) {
      Model m = deck_on_posts(1e4, turn);
      for (std::size_t b = 3; b < 6; ++b) {
        EndReleases& r = m.bars[b].releases;
        r.ry_ex = r.rz_ex = row.at_deck;
        r.ry_or = r.rz_or = !row.at_deck;
      }
      const welv_assembly::Structure s = must(welv_assembly::build_structure(resolved(m)));
      const welv_assembly::ReleasedUnknowns ru = welv_assembly::released_unknowns(s);
      ASSERT_EQ(ru.count, 6u) << row.what;
      const std::size_t n = ru.size();
      const Eigen::MatrixXd mass = must(welv_assembly::augmented_mass(ru, s));
      Eigen::MatrixXd k =
          must(welv_assembly::to_dense(must(welv_assembly::linear_stiffness(s)), n));
      welv_assembly::augment_stiffness(ru, s, k);
      for (const Eigen::MatrixXd* with : {static_cast<const Eigen::MatrixXd*>(nullptr), &mass}) {
        const wd::RelativeCoordinates rc = wd::relative_coordinates(m, s, with, &ru);
        ASSERT_EQ(rc.roots.size(), 3u) << row.what << turn;
        for (const wd::ClusterRoot& r : rc.roots) {
          EXPECT_EQ(r.turn.size() > 0, with != nullptr) << row.what << turn;
        }
        const Eigen::MatrixXd t = change_of_coordinates(rc, n);
        const Eigen::MatrixXd k_new = wd::relative_stiffness(m, s, rc, &ru);
        const Eigen::MatrixXd k_carried = t.transpose() * k * t;
        EXPECT_LE((k_new - k_carried).cwiseAbs().maxCoeff(), 1e-12 * k.cwiseAbs().maxCoeff())
            << row.what << turn << (with != nullptr);
        // With the mass, a coordinate without mass keeps an exactly zero row, and one with mass
        // its mass.
        if (with == nullptr) continue;
        Eigen::MatrixXd m_new = mass;
        wd::carry_over(rc, m_new);
        for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(n); ++j) {
          EXPECT_EQ(mass.row(j).cwiseAbs().maxCoeff() > 0.0,
                    m_new.row(j).cwiseAbs().maxCoeff() > 0.0)
              << row.what << turn << " equation " << j;
        }
      }
    }
  }
}

}  // namespace
