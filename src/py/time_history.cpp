// Model: time_history, seismic_force, harmonic_force, moving_convoy_force, bar_force_history and
// hslm_resonance_sweep.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/dynamics/hslm_sweep.hpp"
#include "analysis/dynamics/moving_loads.hpp"
#include "analysis/dynamics/time_history.hpp"
#include "common/number_text.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"

namespace welv {

namespace {

using namespace welv::bind;
namespace dyn = welv_analysis::dynamics;
using welv_model::Id;

using Rows = std::vector<std::vector<double>>;
using Pair = std::tuple<double, double>;
using PathArg = std::vector<std::tuple<Id, double>>;
using AxleArg = std::vector<std::tuple<double, double>>;
using SegmentArg = std::vector<std::tuple<double, double, double>>;

// The scheme constants of a keyword, ASCII lower-cased; alpha is read by "hht" only, and only
// within [-1/3, 0], where the scheme is unconditionally stable (above 0 it amplifies every
// mode, step after step).
dyn::NewmarkParameters scheme_of(std::string_view keyword, double alpha) {
  std::string lower(keyword);
  // Letters are lowered by hand so that the process locale plays no part. Bytes outside A to Z,
  // including those of multi-byte characters, stay as they are.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The three numbers are gamma, beta and alpha, in that order. These two schemes put 0 for alpha
  // whatever the caller passed, and no error is raised for a value they ignore.
  if (lower == "average" || lower == "average_acceleration") return {0.5, 0.25, 0.0};
  if (lower == "linear" || lower == "linear_acceleration") return {0.5, 1.0 / 6.0, 0.0};
  if (lower == "hht") {
    // The condition is written as a negation so that a NaN, for which every comparison is false,
    // is refused too.
    if (!(alpha >= -1.0 / 3.0 && alpha <= 0.0)) {
      raise_value_error(fmt::format("alpha must be in [-1/3, 0] for scheme 'hht' (got {})",
                                    welv_common::Num{alpha}));
    }
    // alpha = 0 gives gamma 0.5 and beta 0.25, the same as "average". alpha = −0.1 gives 1.2·0.5 =
    // 0.6 and 1.21·0.25 = 0.3025, and the lower limit −1/3 gives 5/6 and 4/9.
    return {(1.0 - 2.0 * alpha) * 0.5, (1.0 - alpha) * (1.0 - alpha) * 0.25, alpha};
  }
  // The message shows the lowered keyword, not the caller's spelling. The call does not return,
  // which is why the function ends without a value.
  raise_value_error(fmt::format("unknown scheme '{}'", lower));
}

// Stations keep the order given; whether their arc lengths ascend is not looked at here.
std::vector<dyn::PathStation> path_of(const PathArg& in) {
  std::vector<dyn::PathStation> out;
  out.reserve(in.size());
  for (const auto& [node, s] : in) out.push_back({node, s});
  return out;
}

// Fields are filled by position: offset and load for an axle, then start, length and total for a
// segment. The third number of a segment is its whole load, not a load per length: 80 over a
// length of 20 acts as 4 per unit.
dyn::Convoy convoy_of(AxleArg axles, const SegmentArg& segments) {
  dyn::Convoy c;
  c.axles.reserve(axles.size());
  for (const auto& [o, p] : axles) c.axles.emplace_back(o, p);
  for (const auto& [s, l, t] : segments) c.segments.push_back({s, l, t});
  return c;
}

// The lists a history becomes, made while the engine's rows still live: per value a float object
// and its place in the row's list, per row the row's list (py/result_size.hpp).
constexpr dyn::HistoryCopy kListCopy{kPythonValueBytes, kPythonListBytes};

// Default for an omitted `rayleigh`: both coefficients 0 make C = 0, an undamped run.
Pair zero_pair() { return {0.0, 0.0}; }
// Default for `u0` and `v0`: an empty list means that the run starts at rest.
DeferredList<double> no_list() { return {}; }

constexpr auto time_history = method<PyModel>(
    "time_history", Access::Shared,
    "Newmark / HHT-α **time integration** of `Mü+Cu̇+Ku=F(t)` on the free DOFs. `force` is the "
    "per-step\nfree-DOF load, `nsteps+1` rows at spacing `dt`; `u0`, `v0` start the run (empty: "
    "at rest);\n`rayleigh = (α, β)` gives `C = α·M + β·K`. `scheme` is \"average\" (γ ½, β ¼), "
    "\"linear\" (γ ½,\nβ 1/6) or \"hht\" (`alpha∈[−1/3,0]`, γ = (1−2α)/2, β = (1−α)²/4). Returns "
    "`(displacements,\nvelocities, accelerations, energy)`, station 0 the initial state.\n`dt` must be finite and > 0, `rayleigh` two finite values ≥ 0, "
    "and neither so large that a\nstep's matrix M + γ·dt·C + β·dt²·K overflows; \"hht\" refuses "
    "`alpha` outside [−1/3, 0]; \"linear\"\nrefuses a `dt` that any mode would not be stable "
    "with (ω·dt ≤ 2√3). M is the consistent mass of the\nbars' densities `rho`: the nodal masses "
    "given to `modal_analysis` belong to that call and do not\nenter here. A bar's consistent "
    "mass carries ρ·A on its translations (linear along the bar,\nHermite cubic across it) "
    "and the rotary inertia of its section: ρ·Iy and ρ·Iz on its bending\nrotations ry and "
    "rz, and ρ·Ip on its twist (Ip the section's `ipol`, else Iy + Iz), each\nlinear between "
    "the ends (ρ·I·L/3 at an end, ρ·I·L/6 between them) and not coupled to the\ntranslations. "
    "With it the local modes of a truss come 0.1–0.5 % below those of an\nEuler–Bernoulli "
    "mass without rotary inertia.",
    [](const PyModel& m, double dt, const DeferredList<std::vector<double>>& force_list,
       const DeferredList<double>& u0_list, const DeferredList<double>& v0_list,
       const Pair& rayleigh, const std::string& scheme, double alpha) {
      // The keyword is judged first, so a misspelt scheme is reported before the model or a long
      // force list is touched. Its message comes without the "time history failed" prefix, because
      // scheme_of raises by itself.
      const dyn::NewmarkParameters p = scheme_of(scheme, alpha);
      constexpr const char* failed = "time history failed: ";
      // These checks need just the model and a few numbers, so they run ahead of the work under
      // on_kept. A bad `dt` is then reported without reading a single force row.
      unwrap(dyn::check_time_integration_arguments(
                 m.model, dt, {std::get<0>(rayleigh), std::get<1>(rayleigh)}),
             failed);
      // Errors leave this block in two ways: the inner unwraps raise from inside the lambda, and a
      // failed integration is returned and raised by the outer unwrap. Both use the same prefix.
      auto h = unwrap(
          on_kept(m.validated, m.model,
                  [&](const auto& vm) {
                    // The lengths the model knows (rows within the step bound and the memory,
                    // u0, v0 and every row one value per free DOF) are judged by len() before
                    // the values are read.
                    const std::size_t n = unwrap(
                        dyn::check_history_sizes(vm, length_of(force_list).value_or(0),
                                                 length_of(u0_list).value_or(0),
                                                 length_of(v0_list).value_or(0), kListCopy),
                        failed);
                    // rows_of hands the callback each row's index and length, and the callback
                    // compares the length with `n`. With 12 free DOFs, a row of 11 values at index
                    // 3 is refused with that index, so the integrator receives a rectangular
                    // table.
                    const Rows force = rows_of(force_list, "force", [&](std::size_t i,
                                                                        std::size_t len) {
                      unwrap(dyn::check_force_row(i, len, n), failed);
                    });
                    const std::vector<double> u0 = items_of(u0_list, "u0");
                    const std::vector<double> v0 = items_of(v0_list, "v0");
                    // The lists are plain vectors from here on. An empty `u0` or `v0` is passed on
                    // as it is and stands for zeros.
                    return dyn::time_integrate(vm, dt, force, u0, v0,
                                               {std::get<0>(rayleigh), std::get<1>(rayleigh)},
                                               p);
                  }),
          failed);
      // The histories are moved because each holds a value per free DOF and station and a copy
      // would double the memory. The order is that of the returned tuple; the first three have the
      // same type, so a swap would go unnoticed by the compiler.
      return std::make_tuple(std::move(h.displacements), std::move(h.velocities),
                             std::move(h.accelerations), std::move(h.energy));
    },
    arg<double>("dt"), arg<DeferredList<std::vector<double>>>("force"),
    arg<DeferredList<double>>("u0", &no_list), arg<DeferredList<double>>("v0", &no_list),
    arg<Pair>("rayleigh", &zero_pair),
    arg<std::string>("scheme", "average"), arg<double>("alpha", 0.0));

constexpr auto seismic_force = method<PyModel>(
    "seismic_force", Access::Shared,
    "**Seismic force history** `F_n = −(M r_dir)·a_g(t_n)` for ground acceleration samples "
    "`accel`\nalong global direction `dir` (0..5 for dx, dy, dz, rx, ry, rz, one the model's "
    "kind carries: 0, 1\nor 5 in a plane model), one free-DOF row per sample. M is the "
    "consistent mass of the bars'\ndensities `rho`, with the rotary inertia of their sections "
    "(`time_history` says which); nodal\nmasses given to `modal_analysis` do not enter.",
    [](const PyModel& m, std::uint64_t dir, const std::vector<double>& accel) {
      constexpr const char* failed = "seismic force failed: ";
      // The direction is checked against the kind of model before on_kept is entered: direction 2,
      // for instance, is refused in a plane model.
      unwrap(dyn::check_seismic_force_arguments(m.model, dir), failed);
      return unwrap(on_kept(m.validated, m.model,
                            [&](const auto& vm) {
                              // Where M·r_dir is 2 on a DOF, a sample of 3 gives −6. No time step
                              // enters: the rows are spaced as the samples are, so the caller
                              // passes that spacing as `dt` to `time_history`. There 1001 samples
                              // make 1000 steps.
                              return dyn::seismic_force_history(vm, dir, accel, kListCopy);
                            }),
                    failed);
    },
    arg<std::uint64_t>("dir"), arg<std::vector<double>>("accel"));

constexpr auto harmonic_force = method<PyModel>(
    "harmonic_force", Access::Shared,
    "**Harmonic force history** `F(t)=amplitude·sin(ω t)` on `(node, comp)`, `nsteps+1` "
    "samples at `dt`;\n`comp` 0..5 for dx, dy, dz, rx, ry, rz, a DOF the model's kind carries.",
    [](const PyModel& m, Id node, std::uint64_t comp, double amplitude, double omega, double dt,
       std::uint64_t nsteps) {
      constexpr const char* failed = "harmonic force failed: ";
      // This check sees `comp` and not `node`; the node goes to the history function below.
      unwrap(dyn::check_harmonic_force_arguments(m.model, comp), failed);
      return unwrap(on_kept(m.validated, m.model,
                            [&](const auto& vm) {
                              // The engine takes nsteps before the amplitude, while the Python
                              // signature has it last. Integers and doubles convert into each
                              // other silently, so keep the order in mind when changing either
                              // side. With amplitude 10, omega = 2π, dt = 0.25 and nsteps = 4 the
                              // five samples are 0, 10, 0, −10, 0, up to rounding.
                              return dyn::harmonic_force_history(vm, node, comp, nsteps,
                                                                 amplitude, omega, dt, kListCopy);
                            }),
                    failed);
    },
    arg<Id>("node"), arg<std::uint64_t>("comp"), arg<double>("amplitude"), arg<double>("omega"),
    arg<double>("dt"), arg<std::uint64_t>("nsteps"));

// An example of the lever rule: with r0 = −10, an offset of 4, speed 20 and dt = 0.1, the axle
// stands at −10 + 4 + 8 = 2 at step 4. Between stations at s = 0 and s = 5 its load of −100 splits
// into −60 on the first and −40 on the second, the nearer station taking more.
constexpr auto moving_convoy_force = method<PyModel>(
    "moving_convoy_force", Access::Shared,
    "**Moving-convoy force history**: the convoy reference moves as `r0 + speed·dt·n` along "
    "`path`\n(`(node, s)` stations of ascending arc length). `axles` are `(offset, load)`: an "
    "axle stands at\n`s = r0 + offset + speed·t`, its load shared between the two stations "
    "about it by the lever rule.\n`segments` are uniform blocks `(start, length, total)`: the "
    "load `total` spread evenly over\n`length` from `s = r0 + start + speed·t`, each station "
    "taking what lies halfway to its neighbours\n(`[]` for a train of axles alone). `comp` is "
    "the global DOF every load acts along, 0..5 for\ndx, dy, dz, rx, ry, rz: 2 (dz) for the "
    "vertical of a 3-D or grillage model, 1 (dy) in a plane\nmodel, whose DOFs are dx, dy, rz; "
    "a DOF the model's kind lacks is refused. Give a negative load\nfor a downward convoy "
    "when the axis of `comp` points up. `nsteps+1` free-DOF rows.",
    [](const PyModel& m, const PathArg& path, AxleArg axles, const SegmentArg& segments,
       double speed, std::uint64_t comp, double r0, double dt, std::uint64_t nsteps) {
      const auto p = path_of(path);
      // `axles` was taken by value, so it is handed over here and must not be used afterwards.
      const dyn::Convoy convoy = convoy_of(std::move(axles), segments);
      constexpr const char* failed = "moving convoy force failed: ";
      unwrap(dyn::check_moving_convoy_force_arguments(m.model, comp), failed);
      return unwrap(on_kept(m.validated, m.model,
                            [&](const auto& vm) {
                              // `comp` precedes `speed` here but follows it in the Python
                              // signature, and a swap would compile through silent conversions.
                              return dyn::moving_convoy_force_history(
                                  vm, p, convoy, comp, speed, r0, dt, nsteps, kListCopy);
                            }),
                    failed);
    },
    arg<PathArg>("path"), arg<AxleArg>("axles"), arg<SegmentArg>("segments"),
    arg<double>("speed"), arg<std::uint64_t>("comp"), arg<double>("r0"), arg<double>("dt"),
    arg<std::uint64_t>("nsteps"));

constexpr auto bar_force_history = method<PyModel>(
    "bar_force_history", Access::Shared,
    "**Bar end forces along a displacement history** `u` (the first element of "
    "`time_history`):\n`f_local = Ke_local·(R·u_global_12)` per station, `[N, Ty, Tz, Mx, My, "
    "Mz]` at the origin then at\nthe extremity. Bars with ART releases, EXC eccentricity or a "
    "ROT support frame at an end are\nrefused.",
    [](const PyModel& m, Rows u, Id bar) {
      dyn::TimeHistory h;
      // Displacements are the one part of the history that is filled in; velocities, accelerations
      // and energy stay empty. The rows are moved in, so `u` is spent after this line.
      h.displacements = std::move(u);
      auto f = unwrap(on_kept(m.validated, m.model,
                              [&](const auto& vm) { return dyn::bar_force_history(vm, h, bar); }),
                      "bar force history failed: ");
      std::vector<std::vector<double>> out;
      out.reserve(f.size());
      // Each station's row is copied into a vector, the form that becomes a Python list. Entries 0
      // to 5 belong to the origin and 6 to 11 to the extremity, so the extremity's Ty is at index
      // 7.
      for (const auto& row : f) out.emplace_back(row.begin(), row.end());
      return out;
    },
    arg<Rows>("u"), arg<Id>("bar"));

constexpr auto hslm_resonance_sweep = method<PyModel>(
    "hslm_resonance_sweep", Access::Shared,
    "**HSLM resonance sweep**: for every speed the train `(axles, segments)` crosses `path` "
    "from rest\nand the peak absolute response of `privileged_free_dof` is recorded; the peak "
    "lies at the\ncritical speed `v = D·f₀`. Returns `(speed, peak)` per speed, in order.\n"
    "The train loads the path as `moving_convoy_force` does: `axles` are `(offset, load)`, "
    "`segments`\nuniform blocks `(start, length, total)` (`[]` for `hslm_a`'s axles alone), "
    "and `comp` is the\nglobal DOF the loads act along, 0..5 for dx, dy, dz, rx, ry, rz: 2 "
    "(dz) for the vertical of a\n3-D or grillage model, 1 (dy) in a plane model, whose DOFs "
    "are dx, dy, rz; a DOF the model's\nkind lacks is refused. `privileged_free_dof` is a "
    "position in the free-DOF vectors (README,\nFree-DOF numbering).\n"
    "`path` lists `(node, s)` stations of ascending arc length `s`. The train runs toward "
    "increasing `s`:\nan axle of offset `o` stands at `s = r0 + o + v·t`, so the axle of "
    "largest offset leads. `r0`\ndefaults to the first station less the largest offset, the "
    "leading axle on the first station\nand the train just before the deck (`hslm_a` gives "
    "offsets from 0 to the train's length, so on a path\nfrom s = 0 the default is minus "
    "that length); a given `r0` must not put an axle past the first\nstation. A crossing "
    "ends when the last axle reaches the last station.\n"
    "**Step**: without `nsteps_per_crossing` the step is 1/60 of the period of the highest "
    "frequency\nto consider, the greatest of 30 Hz, 1.5·f₁ and f₃ (the model's first and "
    "third modes, whatever\ntheir direction, from `modal_frequencies`), so that a crossing "
    "at speed v takes\n`ceil(crossing length / v · 60 · f_max)` steps; measured on spans of "
    "10 to 25 m, it brings the\npeaks at and beside resonance within 0.5 % of converged "
    "runs. A given `nsteps_per_crossing`\ndivides every crossing into that many steps "
    "(0 is taken as 1), whatever the structure.\n"
    "The rail damping `rayleigh` is NOT defaulted to a code value: pass it. Without it the "
    "runs are\nundamped and the peaks at resonance too high. M is the consistent mass of "
    "the bars' densities\n`rho` (carry ballast as density), with the rotary inertia of "
    "their sections (`time_history`\nsays which); nodal masses given to `modal_analysis` do "
    "not enter.",
    [](const PyModel& m, const PathArg& path, AxleArg axles, const SegmentArg& segments,
       std::uint64_t comp, std::uint64_t j, const std::vector<double>& speeds,
       const Pair& rayleigh, const std::string& scheme, double alpha,
       std::optional<double> r0, std::optional<std::uint64_t> nsteps) {
      // As in `time_history`, the scheme is settled before the path and the train are converted,
      // and its errors carry no prefix.
      const dyn::NewmarkParameters p = scheme_of(scheme, alpha);
      const auto st = path_of(path);
      const dyn::Convoy convoy = convoy_of(std::move(axles), segments);
      namespace tr = welv_analysis::traffic;
      constexpr const char* failed = "HSLM resonance sweep failed: ";
      // The arguments are judged as a whole before any crossing is run, so a wrong path or speed
      // does not surface after minutes of integration. The damping and the free-DOF position are
      // not part of this check.
      unwrap(tr::check_hslm_sweep_arguments(m.model, st, convoy, comp, r0, speeds, nsteps),
             failed);
      std::vector<Pair> pairs;
      // This comes after the argument check, so a wrong `comp` is still refused when the list of
      // speeds is empty. The result is then an empty list, not an error.
      if (speeds.empty()) return pairs;  // nothing runs: the model is not read
      auto out = unwrap(on_kept(m.validated, m.model,
                                [&](const auto& vm) {
                                  // Omitted `r0` and `nsteps` are passed on as empty optionals,
                                  // and the defaults are worked out by the engine. With offsets
                                  // from 0 to 400 and a path from 0 to 25, r0 becomes −400 and the
                                  // crossing is 425 long. At speed 50 that takes 8.5 s; if 30 Hz
                                  // is the highest frequency to consider, the run has 8.5·1800 =
                                  // 15300 steps.
                                  return tr::hslm_resonance_sweep_dynamic(
                                      vm, st, convoy, comp, std::get<0>(rayleigh),
                                      std::get<1>(rayleigh), r0, j, speeds, p, nsteps);
                                }),
                        failed);
      pairs.reserve(out.size());
      // The engine's order is kept, so entry i belongs to speeds[i]. Each result is rebuilt as a
      // tuple of speed and peak for the conversion to Python.
      for (const auto& [v, peak] : out) pairs.emplace_back(v, peak);
      return pairs;
    },
    arg<PathArg>("path"), arg<AxleArg>("axles"), arg<SegmentArg>("segments"),
    arg<std::uint64_t>("comp"), arg<std::uint64_t>("privileged_free_dof"),
    arg<std::vector<double>>("speeds"), arg<Pair>("rayleigh", &zero_pair),
    arg<std::string>("scheme", "average"), arg<double>("alpha", 0.0), opt<double>("r0"),
    opt<std::uint64_t>("nsteps_per_crossing"));

}  // namespace

std::span<const PyMethodDef> model_time_history_methods() {
  // The array is static because the returned span points into it without owning it. It has no
  // closing null entry, unlike the tables given to a type: the span carries its length, and a null
  // entry here would be taken for a method.
  static const PyMethodDef methods[] = {
      method_def<time_history>(),        method_def<seismic_force>(),
      method_def<harmonic_force>(),      method_def<moving_convoy_force>(),
      method_def<bar_force_history>(),   method_def<hslm_resonance_sweep>(),
  };
  return methods;
}

}  // namespace welv
