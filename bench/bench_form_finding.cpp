// Initial-state form finding on a generated cable-stayed deck: 20 stay lengths found so that
// the 20 stay anchors on the deck reach given elevations.
//
// The deck is the shared grillage (10 girders, 2 m stations) with two towers and a fan of stays
// on each tower column, as in bench_cable_static; 200 stations give 2 000 deck nodes (2 044
// nodes in all). The targets are the anchor elevations of the deck solved with the stays cut
// 0.1 % short of their chords; the search starts from lengths 0.02 % longer than those.
//
// Prints the time of one cold cable-statics solve, the form-finding time with its Gauss-Newton
// iterations and cold cable-statics solves (the first state plus one per line-search trial),
// and the time per iteration net of the first solve.
//
// Usage: bench_form_finding [stations]   (default 200)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_static.hpp"
#include "analysis/form_finding/initial_state.hpp"
#include "cable_stayed_deck.hpp"
#include "elements/node_dofs.hpp"
#include "grillage_deck.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace wm = welv_model;
namespace wcs = welv_analysis::cables;
namespace wff = welv_analysis::form_finding;

namespace {

using Clock = std::chrono::steady_clock;
using welv_elements::kDofsPerNode;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}


}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 200;
  constexpr int kCables = 20;
  const wm::Model m = bench::cable_stayed(stations, kCables);
  const wcs::CableStaticOptions inner{{100, 1e-13, 200, 1e-13}, 60, 1e-12, 1, 40, {}};

  auto t0 = Clock::now();
  // Validation, then the solve: the whole call on a bare model.
  auto validated = welv_analysis::validate_model(m);
  if (!validated) {
    std::fprintf(stderr, "bench_form_finding: %s\n",
                 welv_analysis::to_string(validated.error()).c_str());
    return 1;
  }
  auto solved = wcs::solve_cable_static_impl(*validated, inner, std::nullopt);
  const double t_cold = seconds_since(t0);
  if (!solved) {
    std::fprintf(stderr, "bench_form_finding: %s\n", wcs::to_string(solved.error()).c_str());
    return 1;
  }
  const auto& u = solved->results.cases.front().u_full;
  std::vector<wff::FormFindingUnknown> unknowns;
  std::vector<wff::FormFindingTarget> targets;
  std::vector<double> init;
  for (const wm::CableElement& c : m.cable_elements) {
    const auto p = static_cast<std::size_t>(c.n2 - 1);  // node ids are positions + 1
    unknowns.push_back({wff::FormFindingUnknown::Kind::Cable, c.id});
    targets.push_back({c.n2, 2, m.nodes[p].pos.z + u[kDofsPerNode * p + 2]});
    init.push_back(c.l0 * 1.0002);
  }
  wff::FormFindingOptions options;
  options.inner = inner;
  t0 = Clock::now();
  auto found = wff::solve_initial_state(*validated, unknowns, targets, init, options);
  const double t_ff = seconds_since(t0);
  if (!found) {
    std::fprintf(stderr, "bench_form_finding: %s\n", wff::to_string(found.error()).c_str());
    return 1;
  }
  double worst = 0.0;
  for (std::size_t j = 0; j < init.size(); ++j) {
    worst = std::max(worst, std::abs(found->values[j] - m.cable_elements[j].l0));
  }
  const auto iterations = found->iterations;
  std::printf("model: %zu nodes, %zu bars, %zu cables; %d unknowns, %d targets\n",
              m.nodes.size(), m.bars.size(), m.cable_elements.size(), kCables, kCables);
  std::printf("one cold cable-statics solve: %.3f s (%llu Newton iterations)\n", t_cold,
              static_cast<unsigned long long>(solved->iterations));
  std::printf("form finding: %.3f s, %llu Gauss-Newton iterations, %llu cold cable-statics "
              "solves (%llu trials)\n",
              t_ff, static_cast<unsigned long long>(iterations),
              static_cast<unsigned long long>(found->equilibrium_solves),
              static_cast<unsigned long long>(found->equilibrium_solves - 1));
  if (iterations > 0) {
    std::printf("per iteration (net of the first solve): %.3f s\n",
                (t_ff - t_cold) / static_cast<double>(iterations));
  }
  std::printf("max deviation %.3e (tol %.3e); max |l0 - l0 of the targets| %.3e\n",
              found->max_deviation, options.tol_dev_rel * found->span_scale, worst);
  return 0;
}
