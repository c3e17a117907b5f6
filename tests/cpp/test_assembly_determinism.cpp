// Every assembly gives the same bits with one thread and with all threads.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "assembly/bar_load.hpp"
#include "assembly/geometric.hpp"
#include "assembly/mass.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/csc_matrix.hpp"
#include "assembled.hpp"
#include "fixtures.hpp"

using namespace asmtest;
using namespace welv_assembly;

namespace {

// A grillage deck with every feature that changes a bar's matrices: varying sections, releases,
// rigid offsets, Winkler soil, rotated and elastic supports.
Model deck() {
  Model m = base_model();
  m.sections.push_back({2, "haunch", VarLinSection{props(0.04, 5e-4, 4e-4, 9e-4),
                                                   props(0.02, 3e-4, 2e-4, 4e-4), 'y'}});
  const int girders = 4;
  const int stations = 400;
  // Ids start at 1 and run along one girder before the next, so id(3, 0) is 1201. Loads and
  // supports that give a literal id depend on this numbering.
  auto id = [&](int j, int i) { return static_cast<Id>(j * stations + i + 1); };
  for (int j = 0; j < girders; ++j) {
    for (int i = 0; i < stations; ++i) {
      m.nodes.push_back({id(j, i), {2.0 * i, 3.0 * j, 0.01 * i * (j + 1)}});
    }
  }
  // Girder bars take ids 1 to 1596, 399 per girder, and the cross bars follow from 1597. The bar
  // loads below pick their targets by these ids, so bar 1300 is station 102 of the last girder and
  // has section 2.
  Id b = 1;
  for (int j = 0; j < girders; ++j) {
    for (int i = 0; i + 1 < stations; ++i) {
      Bar g = bar(b++, id(j, i), id(j, i + 1), i % 3 == 0 ? 2 : 1);
      if (j == 0) g.ecc_or = g.ecc_ex = Vec3{0, 0.1, -0.4};
      // The periods 3 and 7 are coprime, so at stations 0, 21, 42 and so on a bar has both the
      // varying section and the soil.
      if (j == 3 && i % 7 == 0) g.soil = SoilProps{1e5, 2e5, 3e5, 1e3};
      m.bars.push_back(g);
    }
  }
  for (int i = 0; i < stations; i += 4) {
    for (int j = 0; j + 1 < girders; ++j) {
      Bar c = bar(b++, id(j, i), id(j + 1, i));
      // Stations advance by 4 here, so the third flag alternates: true at 0, false at 4, true at
      // 8. This gives the cross bars two release patterns.
      c.releases = {true, true, i % 8 == 0, false};
      c.beta = 0.1;
      m.bars.push_back(c);
    }
  }
  for (int j = 0; j < girders; ++j) {
    m.supports.push_back(Support{id(j, 0), {true, true, true, false, false, false},
                                 RigidSupport{}, 0.2});
    m.supports.push_back(Support{id(j, stations - 1), {false, true, true, false, false, false},
                                 RigidSupport{}, -0.3});
    m.supports.push_back(Support{id(j, stations / 2), {}, ElasticDiagSupport{{1e6, 1e6, 5e7}},
                                 std::nullopt});
  }
  // A thermal load gives nothing without this coefficient, so the Thermal entry below would go
  // untested.
  m.materials[0].alpha_temp = 1e-5;
  // SupportDisp may only name held components, because a displacement on a free DOF is refused.
  // Node 1 has its first three components held, and the load moves the second and third.
  m.load_cases = {{{SelfWeight{0, 0, -9.81}, BarUniform{LoadFrame::Projected, 5, 0, 0, -1e4},
                    BarLinear{LoadFrame::Local, 9, {0, 1e3, 2e3}, {0, -1e3, 5e3}},
                    BarParabolic{LoadFrame::Global, 500, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                    BarConcentrated{LoadFrame::Global, 1300, 0.3, 1e3, 2e3, -3e3},
                    ImposedStrain{3, 1e-4, 1e-5, 2e-4, 3e-4},
                    ImposedStrainLinear{1200, 0.1, 0.9, {1, 2, 3, 4}, {4, 3, 2, 1}},
                    ImposedStrainParabolic{6, {1, 2, 3, 4}, {0, 0, 0, 0}, {4, 3, 2, 1}},
                    Dislocation{7, 0.3, {1e-3, 2e-3, 3e-3, 4e-3}},
                    ShearDislocation{8, 0.6, 1e-3, 2e-3}, Thermal{1500, 10, 5, -5},
                    SupportDisp{1, {std::nullopt, 0.01, -0.02}}, NodalForce{777, 1, 2, 3, 4, 5, 6}},
                   "all",
                   1}};
  return m;
}

// Owns the results of one run, so they outlive the local Assembled and two runs can be compared
// side by side.
struct Everything {
  std::vector<BarKinematics> bars;
  welv_solver::CscMatrix k;
  LoadVectors loads;
  welv_solver::CscMatrix mass;
  welv_solver::CscMatrix kg;
};

// The mass, load and geometric steps all take the bars, DOF numbering and rotations from the one
// assemble call, so it has to come first.
Everything run(const Model& m) {
  Everything e;
  const Assembled a = assemble(m);
  e.bars = a.bars;
  e.k = a.k;
  e.loads = loads(a, a.model.load_cases[0]);
  e.mass = must(assemble_mass(a.bars, a.dofs, a.rotations));
  welv_assembly::GeometricField axial(a.bars.size());
  for (std::size_t i = 0; i < axial.size(); ++i) {
    // An axial force that varies along each bar, as under an axial span load.
    axial[i].axial_origin = 1e5 * std::sin(0.37 * i);
    // The two ends use different frequencies and both signs occur. Bar 0 gets 0 at its origin and
    // 1e5 at its extremity.
    axial[i].axial_extremity = 1e5 * std::cos(0.23 * i);
  }
  e.kg = must(assemble_geometric(a.bars, a.dofs, axial, a.rotations));
  return e;
}

// Comparing bytes is stricter than ==, as 0.0 and -0.0 differ. The size test comes first so that
// memcmp stays within both buffers. T must have no padding bytes.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Overload resolution prefers this to the template for BarLoad, which is compared member by member
// instead of as one block of bytes. Lists of different length compare unequal.
bool same_bits(const std::vector<BarLoad>& a, const std::vector<BarLoad>& b) {
  return std::ranges::equal(a, b, [](const BarLoad& x, const BarLoad& y) {
    return x.bar_pos == y.bar_pos &&
           std::memcmp(x.loads.fixed_end.data(), y.loads.fixed_end.data(), sizeof(double) * 12) ==
               0 &&
           std::memcmp(&x.loads.span_load, &y.loads.span_load, sizeof x.loads.span_load) == 0 &&
           x.loads.point_loads == y.loads.point_loads;
  });
}

bool same_bits(const welv_solver::CscMatrix& a, const welv_solver::CscMatrix& b) {
  return same_bits(a.col_ptr, b.col_ptr) && same_bits(a.row_idx, b.row_idx) &&
         same_bits(a.values, b.values);
}

}  // namespace

TEST(AssemblyDeterminism, OneThreadAndAllThreadsGiveTheSameBits) {
  const Model m = deck();
  Everything one;
  Everything all;
  // execute returns only once the lambda has finished, so writing to a captured local is fine. The
  // arena's single slot keeps parallel loops inside it on one thread.
  tbb::task_arena(1).execute([&] { one = run(m); });
  const int threads = tbb::info::default_concurrency();
  tbb::task_arena(threads).execute([&] { all = run(m); });
  // Two empty matrices would compare equal, so this makes sure there is something to compare.
  ASSERT_GT(one.k.nnz(), 0u);

  ASSERT_EQ(one.bars.size(), all.bars.size());
  for (std::size_t i = 0; i < one.bars.size(); ++i) {
    // The 144 doubles are the 12 by 12 bar stiffness. Checking these before the assembled matrices
    // ties a difference to one bar instead of to a sum over several.
    ASSERT_EQ(std::memcmp(one.bars[i].k_global.data(), all.bars[i].k_global.data(),
                          sizeof(double) * 144),
              0)
        << "bar " << i;
  }
  EXPECT_TRUE(same_bits(one.k, all.k));
  EXPECT_TRUE(same_bits(one.mass, all.mass));
  EXPECT_TRUE(same_bits(one.kg, all.kg));
  EXPECT_TRUE(same_bits(one.loads.full, all.loads.full));
  EXPECT_TRUE(same_bits(one.loads.rhs, all.loads.rhs));
  EXPECT_TRUE(same_bits(one.loads.bar_loads, all.loads.bar_loads));
  EXPECT_EQ(one.loads.prescribed, all.loads.prescribed);
}

// The stiffness is the matrix of the triplet list "every bar's free non-zero entries in bar order,
// then the springs", as the generic sparse constructor builds it: same pattern, same sums.
TEST(AssemblyDeterminism, StiffnessEqualsTheTripletListMatrix) {
  Model m = deck();
  // Node 801 is id(2, 0), which already has a rigid, rotated support. Unlike the diagonal springs
  // of the deck, this one also has coupling terms.
  m.supports.push_back(Support{801, {}, ElasticFullSupport{{1e6, 2e5, 0, 0, 0, 3e5, 1e6, 0, 0, 0,
                                                            0, 1e6, 0, 0, 0, 1e8, 0, 0, 1e8, 0,
                                                            1e8}},
                               std::nullopt});
  const Assembled a = assemble(m);
  std::vector<welv_solver::Triplet> list;
  for (const BarKinematics& b : a.bars) {
    for (int i = 0; i < 12; ++i) {
      // Indices 0 to 5 belong to the bar's first node and 6 to 11 to its second, so i = 8 reads
      // entry n2_pos * 6 + 2. A held DOF has no equation and its optional is empty.
      const auto& r = a.dofs.eq[(i < 6 ? b.n1_pos : b.n2_pos) * 6 + i % 6];
      for (int j = 0; j < 12; ++j) {
        const auto& c = a.dofs.eq[(j < 6 ? b.n1_pos : b.n2_pos) * 6 + j % 6];
        // Exact zeros must be left out here, since a stored zero would add an entry to the
        // pattern.
        if (r && c && b.k_global(i, j) != 0.0) list.push_back({*r, *c, b.k_global(i, j)});
      }
    }
  }
  // Springs have to come after the bars: floating-point addition depends on order, and entries at
  // the same position are summed.
  for (const SpringTerm& s : a.springs) {
    const auto& r = a.dofs.eq[s.row];
    const auto& c = a.dofs.eq[s.col];
    if (r && c && s.k != 0.0) list.push_back({*r, *c, s.k});
  }
  const auto reference = welv_solver::csc_from_triplets(a.dofs.n_free, list);
  ASSERT_TRUE(reference.has_value());
  // No tolerance is allowed, so a change in summation order that alters the last bit of one value
  // fails here.
  EXPECT_TRUE(same_bits(a.k, *reference));
}
