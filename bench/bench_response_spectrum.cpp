// The response-spectrum analysis of a modal result with many modes: the CQC combination of every
// DOF's modal displacements over 1 200 and about 3 500 modes, beside the SRSS combination of the
// same result and the matrix product that bounds CQC from below (the modal displacements of all
// DOFs times the correlation matrix, one dgemm), timed in the same run.
//
// The deck is the shared grillage (grillage_deck.hpp) with four girders and 150 stations: 600
// nodes and about 3 500 free DOFs. Its modal analysis runs once (dense, about ten seconds);
// the smaller mode counts take the leading modes of that result.
//
// The product of the limit runs on the engine's own BLAS, at one thread as the engine's calls.
//
//   bench_response_spectrum              1 200 modes, then every mode
//   bench_response_spectrum M1 M2 ...    the given mode counts (at most every mode)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "grillage_deck.hpp"
#include "machine.hpp"

#include "analysis/base/analysis_error.hpp"
#include "analysis/dynamics/modal.hpp"
#include "analysis/dynamics/spectrum.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"

#include "solver/blas_use.hpp"

namespace {

namespace dyn = welv_analysis::dynamics;

// Seconds of one dgemm of (full DOFs x modes) by (modes x modes): the product CQC cannot avoid.
double product_limit(std::size_t rows, std::size_t modes) {
  const int m = static_cast<int>(rows);
  const int k = static_cast<int>(modes);
  std::vector<double> a(rows * modes, 1e-3);
  std::vector<double> b(modes * modes, 0.5);
  std::vector<double> c(rows * modes, 0.0);
  const double one = 1.0;
  const double zero = 0.0;
  const welv_solver::BlasUse blas;
  return bench::seconds([&] {
    blas->dgemm("N", "N", &m, &k, &k, &one, a.data(), &m, b.data(), &k, &zero, c.data(), &m, 1, 1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::print_load("start");
  const bench::Deck deck{4, 150};
  const welv_model::Model model = bench::grillage(deck);
  const auto vm = welv_model::validate(model);
  if (!vm) {
    std::fprintf(stderr, "bench_response_spectrum: the generated deck fails validation\n");
    return 1;
  }
  dyn::ModalResult all;
  const double t_modal = bench::seconds([&] {
    auto r = dyn::modal_analysis(*vm, {});
    if (!r) {
      std::fprintf(stderr, "modal analysis: %s\n", welv_analysis::to_string(r.error()).c_str());
      std::exit(1);
    }
    all = std::move(*r);
  });
  const std::size_t n_full = all.modes.empty() ? 0 : all.modes.front().shape.size();
  std::printf("deck: %zu nodes, %zu full DOFs, %zu modes; modal analysis %.1f s\n",
              model.nodes.size(), n_full, all.modes.size(), t_modal);
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {1200, all.modes.size()};
  const dyn::Spectrum spectrum{dyn::Spectrum::Ec8Elastic{2.0, 1.2, 0.15, 0.5, 2.0, 1.0}};
  std::printf("  modes |  cqc (s)  srss (s) | U*rho dgemm (s) | base shear cqc\n");
  for (const std::size_t want : counts) {
    dyn::ModalResult r = all;
    r.modes.resize(std::min(want, all.modes.size()));
    r.cumulative_ratio.resize(r.modes.size());
    double shear = 0.0;
    const double t_cqc = bench::seconds([&] {
      shear = dyn::response_spectrum(r, 2, spectrum, true, 0.05).base_shear;
    });
    const double t_srss =
        bench::seconds([&] { (void)dyn::response_spectrum(r, 2, spectrum, false, 0.05); });
    const double t_limit = product_limit(n_full, r.modes.size());
    std::printf("%7zu | %8.3f %8.3f | %15.3f | %.10g\n", r.modes.size(), t_cqc, t_srss, t_limit,
                shear);
    std::fflush(stdout);
  }
  bench::print_load("end");
  return 0;
}
