// Factor and solve the stiffness of a long bridge deck with both sparse solvers.
//
// The deck is a 3-D frame grillage: a few longitudinal girders, a cross-beam
// at every station, X-bracing in the deck plane every few bays, bearings at the
// piers. Its stiffness is assembled from 12x12 beam blocks (both triangles, as
// the assembly stores it), 6 DOFs per node, about 120,000 equations. 200 load
// vectors are solved in one multi-column call.
//
// Usage: bench_solvers [stations] [girders] [rhs]   (defaults 4000 5 200)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "elements/node_dofs.hpp"
#include "solver/linear_solver.hpp"

using welv_solver::CscMatrix;
using welv_solver::Triplet;
using welv_elements::kDofsPerNode;

namespace {

using Mat12 = Eigen::Matrix<double, 12, 12>;

// Starts timing on construction and never stops: seconds() can be read repeatedly, so each stage
// below makes its own Clock just before the call it times.
struct Clock {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

// Filled by position in deck_stiffness, so the field order matters. iy governs bending in x-z,
// which is vertical for a deck member, and iz bending in the deck plane.
struct BeamSection {
  double e, g, a, iy, iz, j;
};

// Euler-Bernoulli beam along local x, DOFs (u, v, w, rx, ry, rz) at each end.
Mat12 beam_local(const BeamSection& s, double l) {
  Mat12 k = Mat12::Zero();
  const double ea = s.e * s.a / l, gj = s.g * s.j / l;
  // For a girder (e 35e9, iz 0.05) over l = 0.5, z12 = 12 * 35e9 * 0.05 / 0.125 = 1.68e11.
  const double z12 = 12 * s.e * s.iz / (l * l * l), z6 = 6 * s.e * s.iz / (l * l);
  const double z4 = 4 * s.e * s.iz / l, z2 = 2 * s.e * s.iz / l;
  const double y12 = 12 * s.e * s.iy / (l * l * l), y6 = 6 * s.e * s.iy / (l * l);
  const double y4 = 4 * s.e * s.iy / l, y2 = 2 * s.e * s.iy / l;
  // Writes an entry and its mirror, so each off-diagonal pair is listed once below and k comes out
  // with both triangles filled.
  auto sym = [&](int r, int c, double v) { k(r, c) = v; k(c, r) = v; };
  sym(0, 0, ea), sym(6, 6, ea), sym(0, 6, -ea);
  sym(3, 3, gj), sym(9, 9, gj), sym(3, 9, -gj);
  // bending in x-y (v, rz)
  sym(1, 1, z12), sym(7, 7, z12), sym(1, 7, -z12);
  sym(1, 5, z6), sym(1, 11, z6), sym(5, 7, -z6), sym(7, 11, -z6);
  sym(5, 5, z4), sym(11, 11, z4), sym(5, 11, z2);
  // bending in x-z (w, ry)
  sym(2, 2, y12), sym(8, 8, y12), sym(2, 8, -y12);
  // The coupling signs are opposite to those of the x-y plane: a positive ry tips the x axis
  // towards -z, so the slope of w is -ry, while the slope of v is +rz.
  sym(2, 4, -y6), sym(2, 10, -y6), sym(4, 8, y6), sym(8, 10, y6);
  sym(4, 4, y4), sym(10, 10, y4), sym(4, 10, y2);
  return k;
}

// Global stiffness of a beam from a to b (horizontal members: local z = global Z).
Mat12 beam_global(const BeamSection& s, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const Eigen::Vector3d d = b - a;
  const double l = d.norm();
  // The two ends must differ, since the length divides here and in beam_local.
  const Eigen::Vector3d ex = d / l;
  const Eigen::Vector3d ez(0, 0, 1);
  // Completes a right-handed triad. It has unit length only while ex is horizontal; ex = (1, 0, 0)
  // gives ey = (0, 1, 0).
  const Eigen::Vector3d ey = ez.cross(ex);
  Eigen::Matrix3d r;
  // The rows are the local axes in global coordinates, so r turns a global vector into a local one
  // and the stiffness goes back to global as t^T k t.
  r.row(0) = ex;
  r.row(1) = ey;
  r.row(2) = ez;
  Mat12 t = Mat12::Zero();
  // Four equal blocks: displacements and rotations at each of the two ends.
  for (int q = 0; q < 4; ++q) t.block<3, 3>(3 * q, 3 * q) = r;
  return t.transpose() * beam_local(s, l) * t;
}

CscMatrix deck_stiffness(int stations, int girders) {
  const double spacing = 0.5, girder_gap = 3.0;
  const BeamSection girder{35e9, 14.6e9, 0.9, 0.35, 0.05, 0.02};
  const BeamSection cross{35e9, 14.6e9, 0.3, 0.02, 0.01, 0.004};
  const BeamSection brace{210e9, 81e9, 0.004, 1e-5, 1e-5, 2e-5};
  // The girder index runs fastest, so neighbouring stations are only `girders` numbers apart. With
  // 5 girders, station 2, girder 3 is node 13.
  auto node = [&](int s, int g) { return static_cast<std::uint64_t>(s * girders + g); };
  auto pos = [&](int s, int g) { return Eigen::Vector3d(s * spacing, g * girder_gap, 0.0); };

  std::vector<Triplet> t;
  // Capacity for three full 12x12 blocks per node. A node starts one girder and one cross-beam at
  // most, plus two braces at every fifth station.
  t.reserve(static_cast<std::size_t>(stations) * girders * 144 * 3);
  auto add_beam = [&](const BeamSection& sec, int s1, int g1, int s2, int g2) {
    const Mat12 k = beam_global(sec, pos(s1, g1), pos(s2, g2));
    const std::uint64_t n1 = node(s1, g1), n2 = node(s2, g2);
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 12; ++c) {
        // Exact zeros are left out of the sparsity pattern, which keeps uncoupled DOFs from adding
        // fill to the factor.
        if (k(r, c) == 0.0) continue;
        // Rows and columns 0-5 belong to the first end, 6-11 to the second: r = 8 is DOF 2 of n2.
        // Beams meeting at a node push the same positions again, and the stiffness relies on these
        // being summed.
        t.push_back({(r < 6 ? n1 : n2) * kDofsPerNode + r % 6,
                     (c < 6 ? n1 : n2) * kDofsPerNode + c % 6, k(r, c)});
      }
    }
  };
  // Members run only towards the next station or girder, so each is added once. The two braces of
  // a bay cross between its opposite corners.
  for (int s = 0; s < stations; ++s) {
    for (int g = 0; g < girders; ++g) {
      if (s + 1 < stations) add_beam(girder, s, g, s + 1, g);
      if (g + 1 < girders) add_beam(cross, s, g, s, g + 1);
      if (s + 1 < stations && g + 1 < girders && s % 5 == 0) {
        add_beam(brace, s, g, s + 1, g + 1);
        add_beam(brace, s + 1, g, s, g + 1);
      }
    }
  }
  // Bearings at the piers, every 50 m: vertical and transverse on every
  // girder, longitudinal at the first pier only.
  const double bearing = 1e9;
  // 100 stations of 0.5 m make the 50 m. These grounded springs go on the diagonal and remove the
  // deck's rigid-body motions, without which the stiffness would be singular and have no Cholesky
  // factor.
  for (int s = 0; s < stations; s += 100) {
    for (int g = 0; g < girders; ++g) {
      const std::uint64_t d = node(s, g) * kDofsPerNode;
      t.push_back({d + 1, d + 1, bearing});
      t.push_back({d + 2, d + 2, bearing});
      if (s == 0) t.push_back({d, d, bearing});
    }
  }
  const auto n = static_cast<std::uint64_t>(stations) * girders * kDofsPerNode;
  auto a = welv_solver::csc_from_triplets(n, t);
  if (!a) {
    std::fprintf(stderr, "matrix build failed: %s\n", a.error().c_str());
    std::exit(1);
  }
  return std::move(*a);
}

// Largest ||Ax - b|| / ||b|| over the columns. Each r starts at -b and gathers A x column by
// column, which gives the whole product only because both triangles are stored. No column of b may
// be zero, as its norm divides.
double max_relative_residual(const CscMatrix& a, const Eigen::MatrixXd& x,
                             const Eigen::MatrixXd& b) {
  double worst = 0.0;
  for (Eigen::Index c = 0; c < b.cols(); ++c) {
    Eigen::VectorXd r = -b.col(c);
    for (std::uint64_t j = 0; j < a.ncols; ++j) {
      for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
        r(static_cast<Eigen::Index>(a.row_idx[p])) += a.values[p] * x(static_cast<Eigen::Index>(j), c);
      }
    }
    worst = std::max(worst, r.norm() / b.col(c).norm());
  }
  return worst;
}

// Times the stages in the order they depend on each other: analysis, factor, refactor, solves. A
// failed stage prints its error and returns, so main still goes on to the next solver.
template <welv_solver::LinearSolver S>
void run(const char* name, const CscMatrix& a, const Eigen::MatrixXd& b) {
  const S solver;
  Clock sym_clock;
  auto analysis = solver.symbolic(a);
  const double t_sym = sym_clock.seconds();
  if (!analysis) {
    std::printf("%s: %s\n", name, welv_solver::to_string(analysis.error()).c_str());
    return;
  }
  Clock num_clock;
  auto factor = solver.factor_with_symbolic(*analysis, a);
  const double t_num = num_clock.seconds();
  if (!factor) {
    std::printf("%s: %s\n", name, welv_solver::to_string(factor.error()).c_str());
    return;
  }
  Clock re_clock;
  // Same matrix and same analysis as the first factorisation, so the two times can be compared
  // directly.
  auto re = solver.refactor(*analysis, *factor, a);
  const double t_re = re_clock.seconds();
  if (!re) {
    std::printf("%s: refactor %s\n", name, welv_solver::to_string(re.error()).c_str());
    return;
  }
  // The solve overwrites its argument, so it works on a copy; b is still needed for the residual.
  // The copy is made before the clock starts.
  Eigen::MatrixXd x = b;
  Clock solve_clock;
  solver.solve_in_place(*factor, x);
  const double t_solve = solve_clock.seconds();

  // A single column solved alone, to set against the per-column time of the batch.
  Eigen::VectorXd one = b.col(0);
  Clock one_clock;
  solver.solve_in_place(*factor, one);
  const double t_one = one_clock.seconds();

  std::printf("%s (%s form)\n", name, analysis->supernodal() ? "supernodal" : "column-by-column");
  std::printf("  symbolic analysis       %8.3f s\n", t_sym);
  std::printf("  numeric factorisation   %8.3f s   (refactor on the same analysis %.3f s)\n",
              t_num, t_re);
  std::printf("  solve, %3lld columns     %8.3f s   (%.2f ms per column; one-column solve %.2f ms)\n",
              static_cast<long long>(b.cols()), t_solve, 1e3 * t_solve / b.cols(), 1e3 * t_one);
  std::printf("  nnz(L)                  %10llu   (stored values %llu)\n",
              static_cast<unsigned long long>(analysis->nnz_l()),
              static_cast<unsigned long long>(analysis->value_count()));
  // Computed after every clock has been read, on the batched solution.
  std::printf("  max relative residual   %10.2e\n", max_relative_residual(a, x, b));
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults give 4000 * 5 * 6 = 120,000 equations.
  const int stations = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int girders = argc > 2 ? std::atoi(argv[2]) : 5;
  const int nrhs = argc > 3 ? std::atoi(argv[3]) : 200;

  Clock build_clock;
  const CscMatrix a = deck_stiffness(stations, girders);
  const double t_build = build_clock.seconds();
  std::printf("bridge deck: %d stations x %d girders = %d nodes, %llu equations, %llu stored "
              "entries (both triangles); built from triplets in %.3f s\n",
              stations, girders, stations * girders, static_cast<unsigned long long>(a.nrows),
              static_cast<unsigned long long>(a.nnz()), t_build);

  // The fixed seed repeats the same loads from run to run, and both solvers receive the same b.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(-1e5, 1e5);
  Eigen::MatrixXd b(static_cast<Eigen::Index>(a.nrows), nrhs);
  for (Eigen::Index c = 0; c < b.cols(); ++c)
    for (Eigen::Index r = 0; r < b.rows(); ++r) b(r, c) = u(rng);

  run<welv_solver::SparseCholesky>("SparseCholesky", a, b);
  run<welv_solver::SparseLdlt>("SparseLdlt", a, b);

  // ru_maxrss is the high-water mark of the whole process, in kilobytes on Linux, so it covers the
  // matrix build and both solvers together.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory %.0f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
