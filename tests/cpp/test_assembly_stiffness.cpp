// DOF numbering, support frames, per-bar element data, springs and the assembled stiffness.
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly/node_frames.hpp"
#include "elements/foundation.hpp"
#include "elements/frame.hpp"
#include "assembled.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

using namespace asmtest;
using namespace welv_assembly;
using welv_elements::Mat12;

namespace {

// Equation numbers as ints, -1 for a locked DOF.
std::vector<int> numbering(const DofMap& m) {
  std::vector<int> out;
  for (const auto& e : m.eq) out.push_back(e ? static_cast<int>(*e) : -1);
  return out;
}

std::string error_of(const AssemblyError& e) { return to_string(e); }

}  // namespace

TEST(DofMap, OptionLocksThenSupportsNodeByNode) {
  struct Row {
    const char* what;
    AnalysisOption option;
    std::vector<Support> supports;
    std::vector<int> expected;  // 12 entries: node 1 then node 2
  };
  const std::vector<Row> rows = {
      {"plane, node 1 fixed in its plane", AnalysisOption::Plane,
       {blocked(1, {true, true, false, false, false, true})},
       {-1, -1, -1, -1, -1, -1, 0, 1, -1, -1, -1, 2}},
      {"grill, node 1 fixed out of plane", AnalysisOption::Grill,
       {blocked(1, {false, false, true, true, true, false})},
       {-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, -1}},
      {"spatiale, dx at node 1, an empty rigid support at node 2", AnalysisOption::Spatiale,
       {blocked(1, {true, false, false, false, false, false}), blocked(2, {})},
       {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"blocked flags lock whatever the support kind", AnalysisOption::Spatiale,
       {Support{1, {true, true, true, false, false, false}, UnilateralSupport{}, std::nullopt},
        Support{2, {false, false, false, false, false, true}, ElasticDiagSupport{}, 0.5}},
       {-1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, -1}},
  };
  for (const Row& row : rows) {
    Model m = base_model();
    m.option = row.option;
    m.nodes = {{10, {0, 0, 0}}, {20, {4, 0, 0}}};
    m.bars = {bar(1, 10, 20)};
    for (Support s : row.supports) {
      s.node = s.node * 10;
      m.supports.push_back(s);
    }
    const DofMap map = must(DofMap::build(resolved(m)));
    EXPECT_EQ(numbering(map), row.expected) << row.what;
    EXPECT_EQ(map.n_nodes, 2u);
    int free = 0;
    for (int e : row.expected) free += e >= 0;
    EXPECT_EQ(map.n_free, static_cast<std::size_t>(free)) << row.what;
  }
}

// A validated model leaves assembly one failure of its own: no DOF left to number.
TEST(AssemblyErrors, NoFreeDofs) {
  const std::vector<std::pair<const char*, std::function<void(Model&)>>> rows = {
      {"every DOF locked", [](Model& m) { m.supports.push_back(fixed(2)); }},
      {"no nodes at all",
       [](Model& m) {
         m.nodes.clear();
         m.bars.clear();
         m.supports.clear();
       }},
  };
  for (const auto& [what, edit] : rows) {
    Model m = cantilever(4.0);
    edit(m);
    const auto r = DofMap::build(resolved(m));
    EXPECT_EQ(r ? std::string("ok") : error_of(r.error()), "no free DOFs after supports") << what;
  }
}

// A node has one support frame: that of its first support with a non-zero angle, the rule the
// soil and uplift drivers check too.
TEST(NodeRotations, FirstNonZeroAngleWinsZeroAngleGivesNothing) {
  Model m = cantilever(4.0);
  m.nodes.push_back({3, {8, 0, 0}});
  m.supports = {Support{1, {}, RigidSupport{}, 0.0}, Support{1, {}, RigidSupport{}, 0.5},
                Support{1, {}, RigidSupport{}, 0.3}, Support{2, {}, RigidSupport{}, 0.0},
                Support{3, {}, RigidSupport{}, std::nullopt},
                // Restrains a translation for validation; a spring frames nothing.
                Support{3, {}, ElasticDiagSupport{{1.0}}, std::nullopt}};
  const auto rot = node_rotations(resolved(m));
  ASSERT_EQ(rot.size(), 3u);
  ASSERT_TRUE(rot[0].has_value());
  EXPECT_FALSE(rot[1].has_value());
  EXPECT_FALSE(rot[2].has_value());
  // u_global = T u_support: the support's x axis is global (cos a, sin a, 0).
  const double a = 0.5;
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(0, 0), std::cos(a));
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(1, 0), std::sin(a));
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(0, 1), -std::sin(a));
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(4, 3), std::sin(a));
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(2, 2), 1.0);
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(5, 5), 1.0);
  EXPECT_DOUBLE_EQ(as_mat6(*rot[0])(0, 3), 0.0);
}

// Tip displacements of a skew cantilever under unit end actions along its local axes, against
// the beam closed forms; the stiffness is assembled, both triangles, and solved densely.
TEST(AssembleStiffness, SkewCantileverMatchesBeamClosedForms) {
  const double l = 6.0;
  const Vec3 dir{1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
  const double g = kE / (2.0 * (1.0 + kNu));
  struct Row {
    const char* what;
    std::optional<double> sy;
    int local_dof;  // 0..5 at the tip, local axes
    double expected;
  };
  const double sy = 0.01;
  const std::vector<Row> rows = {
      {"axial", std::nullopt, 0, l / (kE * kA)},
      {"bending in x-y", std::nullopt, 1, l * l * l / (3 * kE * kIz)},
      {"bending in x-z", std::nullopt, 2, l * l * l / (3 * kE * kIy)},
      {"torsion", std::nullopt, 3, l / (g * kJ)},
      {"end moment about y", std::nullopt, 4, l / (kE * kIy)},
      {"end moment about z", std::nullopt, 5, l / (kE * kIz)},
      {"x-y with shear area", sy, 1, l * l * l / (3 * kE * kIz) + l / (g * sy)},
  };
  for (const Row& row : rows) {
    Model m = cantilever(l, dir);
    m.bars[0].beta = 0.3;
    std::get<ConstantSection>(m.sections[0].kind).props.sy = row.sy;
    const Assembled a = assemble(m);
    const Eigen::MatrixXd k = dense(a.k);
    ASSERT_EQ(k.rows(), 6);
    EXPECT_LT((k - k.transpose()).cwiseAbs().maxCoeff(), 1e-12 * k.cwiseAbs().maxCoeff())
        << "both triangles stored";

    const welv_elements::Frame& f = a.bars[0].beam.frame;
    Eigen::Vector3d local = Eigen::Vector3d::Zero();
    local[row.local_dof % 3] = 1.0;
    const Eigen::Vector3d global = f.transpose() * local;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(6);
    rhs.segment<3>(row.local_dof < 3 ? 0 : 3) = global;
    const Eigen::VectorXd u = k.ldlt().solve(rhs);
    const Eigen::Vector3d u_local = f * u.segment<3>(row.local_dof < 3 ? 0 : 3);
    EXPECT_TRUE(close(u_local[row.local_dof % 3], row.expected, 1e-9)) << row.what;
  }
}

// A cantilever on a linearly tapered section: tip flexibilities against the integrals of the
// section law (force-based element: exact up to the quadrature).
TEST(BarKinematics, VaryingSectionIntegratesTheSectionLaw) {
  const double l = 5.0;
  Props p0 = props(0.03, 4e-4, 3e-4, 6e-4);
  Props p1 = props(0.015, 2e-4, 1.5e-4, 1.5e-4);
  Model m = cantilever(l);
  m.sections = {{1, "taper", VarLinSection{p0, p1, 'y'}}};
  const Assembled a = assemble(m);
  const Eigen::MatrixXd k = dense(a.k);
  const Eigen::MatrixXd flex = k.inverse();

  // Axial: integral of 1/(E A(x)) with A linear.
  const double axial = l * std::log(p1.sx / p0.sx) / (kE * (p1.sx - p0.sx));
  EXPECT_TRUE(close(flex(0, 0), axial, 1e-10));
  // Bending in x-y with iz following the cube of a linear height: Simpson on a fine grid.
  auto iz = [&](double xi) {
    const double c = std::cbrt(p0.iz) + (std::cbrt(p1.iz) - std::cbrt(p0.iz)) * xi;
    return c * c * c;
  };
  const int n = 20000;
  double tip = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double xi = static_cast<double>(i) / n;
    const double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    tip += w * (l - xi * l) * (l - xi * l) / (kE * iz(xi));
  }
  tip *= l / (3.0 * n);
  EXPECT_TRUE(close(flex(1, 1), tip, 1e-8));
  // iy varies linearly for axis 'y'.
  auto iy = [&](double xi) { return p0.iy + (p1.iy - p0.iy) * xi; };
  double tip_z = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double xi = static_cast<double>(i) / n;
    const double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    tip_z += w * (l - xi * l) * (l - xi * l) / (kE * iy(xi));
  }
  tip_z *= l / (3.0 * n);
  EXPECT_TRUE(close(flex(2, 2), tip_z, 1e-8));
  // Mid-length properties are kept for the other assemblies.
  EXPECT_DOUBLE_EQ(a.bars[0].beam.sx, (p0.sx + p1.sx) / 2);
  EXPECT_DOUBLE_EQ(a.bars[0].beam.ipol, 0.0);

  // Equal end stations integrate to the prismatic closed form.
  Model same = cantilever(l);
  same.sections = {{1, "flat", VarParaSection{p0, p0, p0}}};
  Model flat = cantilever(l);
  flat.sections = {{1, "flat", ConstantSection{p0}}};
  const Mat12 kv = assemble(same).bars[0].beam.k_local;
  const Mat12 kc = assemble(flat).bars[0].beam.k_local;
  EXPECT_LT((kv - kc).cwiseAbs().maxCoeff(), 1e-9 * kc.cwiseAbs().maxCoeff());
}

TEST(BarKinematics, ReleasesAreCondensedInFixedOrder) {
  Model m = cantilever(4.0);
  m.bars[0].releases = {true, false, true, false};
  m.supports = {fixed(1), fixed(2)};
  m.nodes.push_back({3, {0, 4, 0}});
  m.bars.push_back(bar(2, 1, 3));
  m.bars[1].releases = {true, true, true, true};
  const auto v = resolved(m);
  const auto bars = bar_kinematics(v, node_rotations(v));
  ASSERT_EQ(bars[0].beam.release_ops.size(), 2u);
  EXPECT_EQ(bars[0].beam.release_ops[0].dof, 4);
  EXPECT_EQ(bars[0].beam.release_ops[1].dof, 10);
  ASSERT_EQ(bars[1].beam.release_ops.size(), 4u);
  EXPECT_EQ(bars[1].beam.release_ops[2].dof, 10);
  // Pinned-pinned: axial and torsion stay, transverse bending cancels to rounding.
  const Mat12& k = bars[1].beam.k_local;
  EXPECT_DOUBLE_EQ(k(0, 0), kE * kA / 4.0);
  EXPECT_DOUBLE_EQ(k(3, 3), kE / (2 * (1 + kNu)) * kJ / 4.0);
  for (int i : {1, 2, 4, 5, 7, 8, 10, 11}) {
    for (int j : {1, 2, 4, 5, 7, 8, 10, 11}) {
      EXPECT_LT(std::abs(k(i, j)), 1e-6 * kE * kIz / 64.0) << i << "," << j;
    }
  }
}

// Rigid end offsets and rotated support frames change the DOFs a bar matrix acts on, never its
// rigid-body modes: any rigid motion of the two nodes, written in their node frames, is stress
// free. The offsets differ, so the bar's ends are not parallel to its nodes: the bar runs
// between its ends, and a bar taken between its nodes would strain under a rigid rotation.
TEST(BarKinematics, OffsetsAndSupportFramesKeepRigidBodyModesStressFree) {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {3, 4, 1}}};
  Bar b = bar(1, 1, 2);
  b.beta = 0.4;
  b.ecc_or = Vec3{0.4, -0.2, 0.5};
  b.ecc_ex = Vec3{-0.3, 0.1, -0.6};
  b.releases.rz_ex = true;
  m.bars = {b};
  m.supports = {Support{1, {true, true, true, true, true, true}, RigidSupport{}, 0.7},
                Support{2, {}, RigidSupport{}, -1.1}};
  const Assembled a = assemble(m);
  const Mat12& k = a.bars[0].k_global;
  ASSERT_TRUE(a.bars[0].beam.exc.has_value());
  for (int mode = 0; mode < 6; ++mode) {
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    Eigen::Vector3d th = Eigen::Vector3d::Zero();
    (mode < 3 ? t : th)[mode % 3] = 1.0;
    welv_elements::Vec12 u;
    const Vec3 pos[2] = {m.nodes[0].pos, m.nodes[1].pos};
    for (int n = 0; n < 2; ++n) {
      const Eigen::Vector3d r(pos[n].x, pos[n].y, pos[n].z);
      Eigen::Matrix<double, 6, 1> g;
      g << t + th.cross(r), th;
      // into the support frame
      u.segment<6>(6 * n) = as_mat6(*a.rotations[n]).transpose() * g;
    }
    EXPECT_LT((k * u).cwiseAbs().maxCoeff(), 1e-6 * k.cwiseAbs().maxCoeff()) << mode;
  }
  // A strained motion is not stress free (guards against a vanishing matrix).
  welv_elements::Vec12 stretch = welv_elements::Vec12::Zero();
  stretch[6] = 1.0;
  EXPECT_GT((k * stretch).norm(), 1e-3 * k.cwiseAbs().maxCoeff());
}

// The forces a bar's motion gives through its deformation (what the refinement's residual sums,
// bar by bar) are those of its assembled matrix, with offsets at one end, at both or at none.
TEST(BarKinematics, ForcesOfAMotionAreTheStiffnessTimesTheMotion) {
  const std::optional<Vec3> none;
  const std::optional<Vec3> offsets[][2] = {{none, none},
                                            {none, Vec3{-0.5, 0.2, -0.3}},
                                            {Vec3{0.3, 0, 0.1}, none},
                                            {Vec3{0.4, -0.2, 0.5}, Vec3{-0.3, 0.1, -0.6}}};
  for (const auto& [e1, e2] : offsets) {
    Model m = base_model();
    m.nodes = {{1, {0, 0, 0}}, {2, {3, 4, 1}}};
    Bar b = bar(1, 1, 2);
    b.beta = -0.7;
    b.ecc_or = e1;
    b.ecc_ex = e2;
    b.releases.ry_or = true;
    m.bars = {b};
    m.supports = {Support{1, {true, true, true, true, true, true}, RigidSupport{}, std::nullopt}};
    const Assembled a = assemble(m);
    Mat12 k;
    welv_elements::beam_global_stiffness(a.bars[0].beam, m.bars[0], k);
    welv_elements::Vec12 u;
    for (int i = 0; i < 12; ++i) u[i] = std::sin(1.0 + 3.7 * i) * (i % 6 < 3 ? 1e-3 : 1e-4);
    const welv_elements::Vec12 f =
        welv_elements::beam_forces_of_motion(a.bars[0].beam, m.bars[0], {3, 4, 1}, u);
    EXPECT_LT((f - k * u).cwiseAbs().maxCoeff(), 1e-12 * (k.cwiseAbs() * u.cwiseAbs()).maxCoeff())
        << e1.has_value() << e2.has_value();
  }
}

// A support rotated by 90 degrees blocks its own x axis, global Y: the tip of a cantilever along
// X is then held across and free along the bar.
TEST(AssembleStiffness, RotatedSupportBlocksAlongItsOwnAxes) {
  const double l = 4.0;
  Model m = cantilever(l);
  m.supports.push_back(
      Support{2, {true, false, false, false, false, false}, RigidSupport{}, std::numbers::pi / 2});
  const Assembled a = assemble(m);
  ASSERT_EQ(a.dofs.n_free, 5u);
  const double p = 1000.0;
  const auto u = solve_case(a, {NodalForce{2, p, 0, 0, 0, 0, 0}});
  // Support-frame components at node 2: x_s = global Y (blocked), y_s = global -X.
  EXPECT_EQ(u[6], 0.0);
  EXPECT_TRUE(close(u[7], -p * l / (kE * kA)));
  const Eigen::Vector3d global =
      as_mat6(*a.rotations[1]).topLeftCorner<3, 3>() * Eigen::Vector3d(u[6], u[7], u[8]);
  EXPECT_TRUE(close(global.x(), p * l / (kE * kA)));
  EXPECT_LT(std::abs(global.y()), 1e-20);
}

TEST(ElasticSprings, TermsAndWhatTheStiffnessKeeps) {
  Model m = cantilever(3.0);
  m.nodes.push_back({3, {0, 3, 0}});
  m.bars.push_back(bar(2, 1, 3));
  ElasticFullSupport full;
  full.k[0] = 5.0;  // K00
  full.k[1] = 2.0;  // K10
  full.k[6] = 7.0;  // K11
  m.supports = {
      fixed(1),
      Support{2, {false, false, true, false, false, false}, ElasticDiagSupport{{1.0, 0.0, 3.0}},
              std::nullopt},
      Support{3, {}, full, std::nullopt},
  };
  const auto terms = elastic_springs(resolved(m));
  struct T {
    std::size_t r, c;
    double k;
  };
  const std::vector<T> expected = {{6, 6, 1.0}, {7, 7, 0.0},   {8, 8, 3.0},  {12, 12, 5.0},
                                   {12, 13, 2.0}, {13, 12, 2.0}, {13, 13, 7.0}};
  ASSERT_EQ(terms.size(), expected.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    EXPECT_EQ(terms[i].row, expected[i].r) << i;
    EXPECT_EQ(terms[i].col, expected[i].c) << i;
    EXPECT_EQ(terms[i].k, expected[i].k) << i;
  }

  // Against the stiffness of the bars alone: the zero spring and the one on the blocked dz add
  // nothing, the others add exactly their values.
  const Assembled with = assemble(m);
  const Eigen::MatrixXd ks = dense(with.k);
  const DofMap& d = with.dofs;
  const Eigen::MatrixXd kb =
      dense(must(assemble_stiffness(with.bars, d, std::span<const SpringTerm>{})));
  Eigen::MatrixXd diff = ks - kb;
  auto eq = [&](std::size_t full_dof) { return static_cast<Eigen::Index>(*d.eq[full_dof]); };
  EXPECT_EQ(diff(eq(6), eq(6)), 1.0);
  EXPECT_EQ(diff(eq(12), eq(12)), 5.0);
  EXPECT_EQ(diff(eq(12), eq(13)), 2.0);
  EXPECT_EQ(diff(eq(13), eq(12)), 2.0);
  EXPECT_EQ(diff(eq(13), eq(13)), 7.0);
  diff(eq(6), eq(6)) = diff(eq(12), eq(12)) = diff(eq(12), eq(13)) = diff(eq(13), eq(12)) =
      diff(eq(13), eq(13)) = 0.0;
  EXPECT_EQ(diff.cwiseAbs().maxCoeff(), 0.0);
}

TEST(ElasticSprings, TipSpringActsInSeriesWithTheBar) {
  const double l = 3.0;
  const double kz = 2.0e6;
  Model m = cantilever(l);
  m.supports.push_back(Support{2, {}, ElasticDiagSupport{{std::nullopt, std::nullopt, kz}},
                               std::nullopt});
  const Assembled a = assemble(m);
  const auto u = solve_case(a, {NodalForce{2, 0, 0, -1000.0, 0, 0, 0}});
  EXPECT_TRUE(close(u[8], -1000.0 / (kz + 3 * kE * kIy / (l * l * l))));
}

// The Winkler foundation acts on the bar's own deflection: a released end turns as stiffness and
// bed together leave it, so the element's stiffness is their sum condensed over the released DOF
// (the Schur complement, taken here apart from the engine's condensation); soil zones take
// precedence over a uniform soil given on the same bar.
TEST(BarKinematics, SoilZonesWinAndTheSoilIsCondensedWithTheStiffness) {
  const double l = 6.0;
  Model m = cantilever(l, {0.6, 0.0, 0.8});
  m.bars[0].releases.rz_ex = true;
  m.bars[0].soil = SoilProps{9e6, 9e6, 9e6, 9e4};
  m.bars[0].soil_zones = {SoilZone{SoilProps{1e5, 2e6, 3e6, 4e3}, 2.5},
                          SoilZone{SoilProps{0.0, 5e6, 0.0, 0.0}, 6.0}};
  const Assembled a = assemble(m);
  const BarKinematics& b = a.bars[0];
  ASSERT_EQ(b.beam.release_ops.size(), 1u);
  const Mat12 soil = welv_elements::foundation_stiffness_zones(m.bars[0].soil_zones, l);
  const Mat12 whole =
      welv_elements::local_stiffness_constant(props(kA, kJ, kIy, kIz), kE, b.beam.g, l) +
      soil;
  Mat12 schur = whole - whole.col(11) * whole.row(11) / whole(11, 11);
  schur.row(11).setZero();
  schur.col(11).setZero();
  const Mat12 expected = welv_elements::transform_to_global(schur, b.beam.frame);
  EXPECT_LT((b.k_global - expected).cwiseAbs().maxCoeff(), 1e-9 * soil.cwiseAbs().maxCoeff());
  EXPECT_GT((b.k_global - welv_elements::transform_to_global(b.beam.k_local, b.beam.frame) -
             welv_elements::transform_to_global(soil, b.beam.frame))
                .cwiseAbs()
                .maxCoeff(),
            1e-3 * soil.cwiseAbs().maxCoeff())
      << "the bed reaches the released end's own rotation";
  EXPECT_EQ(b.beam.k_local(11, 11), 0.0) << "the released DOF keeps no bar stiffness";
}

// A varying section whose inertia about one axis is 0 (legal where the structure option does
// not use that plane) carries no bending in that plane instead of filling the bar with NaN.
TEST(BarKinematics, VaryingSectionWithoutInertiaInOnePlaneStaysFinite) {
  Props p0;
  p0.sx = 1.0;
  p0.iz = 2.0;
  Props p1 = p0;
  p1.sx = 2.0;
  p1.iz = 4.0;
  const Mat12 k = welv_elements::local_stiffness(VarLinSection{p0, p1, 'y'}, 2e11, 8e10, 5.0);
  EXPECT_TRUE(k.allFinite());
  for (int dof : {2, 4, 8, 10}) EXPECT_EQ(k.row(dof).cwiseAbs().maxCoeff(), 0.0) << dof;
  EXPECT_GT(k(1, 1), 0.0);
}
