// Model: the ruin-load search and arc-length tracing, and the classes RuinLoad and ArcTrace that
// hold what they return. Each method reads the model under shared access, builds the engine's
// option record (the values the signature does not expose are fixed here), runs the engine and
// wraps its record in a new object; an engine error becomes a ValueError behind the method's
// prefix. The binding checks no option value: the engine does, first.
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "elements/node_dofs.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/nonlinear_paths.hpp"
#include "py/parse.hpp"
#include "py/state_accessors.hpp"

namespace welv {

using welv_elements::kDofsPerNode;

namespace {

using namespace welv::bind;
using welv_analysis::nonlinear::ArcError;
using welv_analysis::nonlinear::ArcLengthOptions;
using welv_analysis::nonlinear::RuinLoadOptions;
using welv_analysis::nonlinear::RuinOracle;
using welv_common::Num;

// Default of both stop thresholds of arc_length_trace. No finite load factor or displacement
// reaches it, so by default neither threshold is a limit.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The model's defect as the path drivers report it: a refusal of the co-rotational system.
welv_analysis::nonlinear::NonlinearError model_defect(welv_analysis::AnalysisError e) {
  // First of two wrappings: the caller puts the result into RuinError::Corot or ArcError::Corot,
  // so a model defect arrives in the same shape as a refusal by the co-rotational system.
  return welv_analysis::nonlinear::NonlinearError{
      welv_analysis::nonlinear::NonlinearError::Analysis{std::move(e)}};
}

// ---- Model methods ----

// ValueError with the error's text behind the method's prefix. A failed step still has the
// points it converged: they go with the exception, as an ArcTrace in its attribute `trace`.
[[noreturn]] void raise_arc_error(ArcError error) {
  // The text is made while the error is still whole; the last line of this function moves the
  // trace out of it.
  std::string text = "arc-length trace failed: " + to_string(error);
  // get_if gives null for any other kind of error. Otherwise the pointer leads into the local
  // error and is not const, so the trace can be moved out instead of copied.
  auto* failed = std::get_if<ArcError::StepFailed>(&error.kind);
  if (failed == nullptr) {
    Raise raise{PyExc_ValueError, std::move(text)};
    // The context has to be added before the throw, because throw makes its own copy of the
    // object.
    add_context(error, raise);
    throw raise;
  }
  // The converged points become an ArcTrace, the class a successful call returns, so Python code
  // can read a partial path with the same methods. This call must not return either: the function
  // is marked noreturn and its callers go on as if no error existed.
  raise_value_error_with(text, "trace", wrap(PyArcTrace{std::move(failed->failure.trace)}));
}

constexpr auto ruin_load = method<PyModel>(
    "ruin_load", Access::Shared,
    "Ruin load: bisection on the load multiplier `lambda` for the first limit or failure point\n"
    "of the load case on the co-rotational kernel, with the LDLT inertia of every converged\n"
    "tangent as stability monitor. Probes warm-start from the certified lower bracket and ramp\n"
    "in `substeps` increments; the bracket grows from `lambda_init` by `growth` up to\n"
    "`lambda_max`, then is bisected. Returns a `RuinLoad`: the certified bracket\n"
    "`[lambda_lower, lambda_upper]`, the oracle that fired at the upper bound and the\n"
    "near-limit state. `lambda_tol_rel = 1e-6` is the documented width floor (square-root fold\n"
    "conditioning). Inherits the whole gate surface of `solve_nonlinear`.",
    [](const PyModel& m, double lambda_init, double growth, double lambda_max,
       double lambda_tol_rel, std::uint64_t substeps, std::uint64_t max_iterations,
       double tol_rel, std::uint64_t max_backtracks) -> PyRuinLoad {
      // Filled by position. The constants 0.0, 1e-12 and 0.0 equal the defaults of tol_abs,
      // tol_energy_rel and tol_energy_abs in solve_nonlinear and stand in the same places. With
      // the defaults the record is {30, 1e-10, 0.0, 1e-12, 0.0, 4, 40, 1.0, 2.0, 1e12, 1e-6}.
      const RuinLoadOptions options{max_iterations, tol_rel,     0.0,    1e-12,
                                    0.0,            substeps,    max_backtracks,
                                    lambda_init,    growth,      lambda_max,
                                    lambda_tol_rel};
      namespace nl = welv_analysis::nonlinear;
      constexpr const char* failed = "ruin-load failed: ";
      // Option refusals surface here, before on_kept is entered and before the first probe.
      unwrap(nl::check_ruin_load_arguments(m.model, options), failed);
      auto ruin = on_kept(
          m.validated, m.model, [&](const auto& vm) { return nl::ruin_load(vm, options); },
          [](welv_analysis::AnalysisError e) {
            // A model defect gets three layers: Analysis and NonlinearError from model_defect,
            // then Corot inside RuinError, the type unwrap expects from this engine call.
            return nl::RuinError{nl::RuinError::Corot{model_defect(std::move(e))}};
          });
      return PyRuinLoad{unwrap(std::move(ruin), failed)};
    },
    arg<double>("lambda_init", 1.0), arg<double>("growth", 2.0),
    arg<double>("lambda_max", 1e12).shown_as("1e12"),
    arg<double>("lambda_tol_rel", 1e-6).shown_as("1e-6"), arg<std::uint64_t>("substeps", 4),
    arg<std::uint64_t>("max_iterations", 30), arg<double>("tol_rel", 1e-10),
    arg<std::uint64_t>("max_backtracks", 40));

// arc_length is the one argument without a default, since a step length depends on the model's
// size and units. Errors go through raise_arc_error instead of unwrap, because a failed step has a
// partial trace to hand over.
constexpr auto arc_length_trace = method<PyModel>(
    "arc_length_trace", Access::Shared,
    "Cylindrical (Crisfield) arc-length continuation of the load case through limit points on\n"
    "the co-rotational kernel. `arc_length` is the L2 norm of the free-DOF displacement\n"
    "increment per step (to be scaled to the model). Per converged point: the load factor\n"
    "`lambda`, the LDLT negative-pivot count `n_neg` and the displacement state; `crossings`\n"
    "flags passed critical points. Reaching `max_steps` or a stop threshold ends the trace (it\n"
    "is an observation window); an exhausted cut budget raises a typed `ValueError`. Inherits\n"
    "the gate surface of `solve_nonlinear`. Returns an `ArcTrace`.",
    [](const PyModel& m, double arc_length, std::uint64_t max_steps,
       std::uint64_t max_iterations, double tol_rel, double tol_abs, std::uint64_t max_cuts,
       std::uint64_t desired_iterations, double stop_lambda, double stop_disp_inf) -> PyArcTrace {
      // All nine values come from the signature; nothing is fixed here. The order is that of the
      // fields and differs from the other option records: max_iterations stands third, after the
      // arc length and max_steps.
      const ArcLengthOptions options{arc_length, max_steps,          max_iterations,
                                     tol_rel,    tol_abs,            max_cuts,
                                     desired_iterations, stop_lambda, stop_disp_inf};
      namespace nl = welv_analysis::nonlinear;
      // The check's result lives only inside this if, and its error is moved straight into the
      // exception.
      if (auto ok = nl::check_arc_length_arguments(m.model, options); !ok) {
        raise_arc_error(std::move(ok.error()));
      }
      auto traced = on_kept(
          m.validated, m.model, [&](const auto& vm) { return nl::arc_length_trace(vm, options); },
          [](welv_analysis::AnalysisError e) {
            return ArcError{ArcError::Corot{model_defect(std::move(e))}};
          });
      // Must precede the dereference below, which needs a value. raise_arc_error does not return,
      // so no else is needed.
      if (!traced) raise_arc_error(std::move(traced.error()));
      return PyArcTrace{std::move(*traced)};
    },
    arg<double>("arc_length"), arg<std::uint64_t>("max_steps", 100),
    arg<std::uint64_t>("max_iterations", 20), arg<double>("tol_rel", 1e-10),
    arg<double>("tol_abs", 0.0), arg<std::uint64_t>("max_cuts", 8),
    arg<std::uint64_t>("desired_iterations", 0), arg<double>("stop_lambda", kInf).shown_as("..."),
    arg<double>("stop_disp_inf", kInf).shown_as("..."));

// ---- RuinLoad ----

// The oracle as a tag: the multiplier with twelve decimals, the residual with three, both in
// exponent form.
std::string oracle_tag(const RuinOracle& oracle) {
  // Each alternative has its own lambda and there is no catch-all, so a new kind of oracle stops
  // the build here until it gets a tag.
  return std::visit(
      welv_common::Overloaded{
          [](const RuinOracle::TangentIndefinite& o) {
            // Num wraps the floating-point values and the counts are passed bare. A multiplier of
            // 1.5 is written with the mantissa 1.500000000000, so two close brackets can still be
            // told apart in the tag.
            return fmt::format("tangent_indefinite(lambda={:.12e}, n_neg={})", Num{o.lambda},
                               o.n_neg);
          },
          [](const RuinOracle::SingularTangent& o) {
            return fmt::format("singular_tangent(lambda={:.12e})", Num{o.lambda});
          },
          [](const RuinOracle::Diverged& o) {
            // The field is called iterations but the tag says iters. Code that reads the tag
            // depends on this spelling, as it does on the names before the parentheses.
            return fmt::format("diverged(lambda={:.12e}, iters={}, residual={:.3e})",
                               Num{o.lambda}, o.iterations, Num{o.residual});
          },
          [](const RuinOracle::LostStability& o) {
            return fmt::format("lost_stability(lambda={:.12e}, n_neg={})", Num{o.lambda},
                               o.n_neg);
          },
      },
      oracle.kind);
}

constexpr auto lambda_lower = property<PyRuinLoad>(
    "lambda_lower", Access::Shared,
    "Largest certified-stable multiplier (a converged equilibrium with a\n"
    "positive-definite tangent exists there).",
    [](const PyRuinLoad& r) { return r.record.lambda_lower; });

constexpr auto lambda_upper = property<PyRuinLoad>(
    "lambda_upper", Access::Shared,
    "Smallest certified-beyond multiplier (see `oracle` for the evidence class).",
    [](const PyRuinLoad& r) { return r.record.lambda_upper; });

constexpr auto probes = property<PyRuinLoad>(
    "probes", Access::Shared, "Probe solves performed (growth + bisection).",
    [](const PyRuinLoad& r) -> std::uint64_t { return r.record.probes; });

// The tag is formatted anew at each read; the record keeps the oracle itself, not its text.
constexpr auto oracle = property<PyRuinLoad>(
    "oracle", Access::Shared,
    "The oracle that fired at the final upper bracket, as a readable tag:\n"
    "`tangent_indefinite(...)` / `singular_tangent(...)` (an equilibrium at the upper bound\n"
    "whose tangent has negative or zero pivots: structural limit-point evidence),\n"
    "`lost_stability(...)` (Newton's iterates toward the upper bound, still on the path from the\n"
    "certified state, reached a tangent with negative pivots: the path lost its stability on\n"
    "the way, at the bifurcation of a perfect structure or at a limit point) or `diverged(...)`\n"
    "(Newton found no equilibrium near the path: conservative solver evidence).",
    [](const PyRuinLoad& r) { return oracle_tag(r.record.oracle); });

constexpr auto ruin_node_disp = method<PyRuinLoad>(
    "node_disp", Access::Shared,
    "Displacement component (`\"dx\"..\"rz\"`) of node `node` at the certified\n"
    "`lambda_lower` state (the near-limit deformation).",
    [](const PyRuinLoad& r, std::int64_t node, std::string_view dof) {
      // A RuinLoad holds a single state, so the ids and that one vector are enough for the shared
      // lookup. An ArcTrace has a state for each point and does its own lookup in arc_node_disp.
      return node_component(r.record.state, r.record.node_ids, node, dof);
    },
    arg<std::int64_t>("node"), arg<std::string_view>("dof"));

// ---- ArcTrace ----

constexpr auto lambdas = method<PyArcTrace>(
    "lambdas", Access::Shared, "Load factor of every path point.", [](const PyArcTrace& t) {
      std::vector<double> out;
      out.reserve(t.record.points.size());
      // Goes through the points in path order, as n_neg does, so entry i of both lists and
      // node_disp(i, ...) describe the same point.
      for (const auto& p : t.record.points) out.push_back(p.lambda);
      return out;
    });

constexpr auto n_neg = method<PyArcTrace>(
    "n_neg", Access::Shared, "Negative-pivot count (inertia stamp) of every path point.",
    [](const PyArcTrace& t) {
      std::vector<std::uint64_t> out;
      out.reserve(t.record.points.size());
      for (const auto& p : t.record.points) out.push_back(p.n_neg);
      return out;
    });

// By this definition, counts of 0, 0, 1, 1, 0 give the indices 2 and 4: each index names the point
// after the change. The list is returned as a copy.
constexpr auto crossings = method<PyArcTrace>(
    "crossings", Access::Shared,
    "Indices `i` where `n_neg` changed between points `i-1` and `i`: a critical point\n"
    "(fold or bifurcation) was passed there.",
    [](const PyArcTrace& t) { return t.record.crossings; });

constexpr auto total_iterations = property<PyArcTrace>(
    "total_iterations", Access::Shared, "Total corrector iterations over the trace.",
    [](const PyArcTrace& t) -> std::uint64_t { return t.record.total_iterations; });

constexpr auto total_cuts = property<PyArcTrace>(
    "total_cuts", Access::Shared, "Total step cuts over the trace.",
    [](const PyArcTrace& t) -> std::uint64_t { return t.record.total_cuts; });

constexpr auto arc_node_disp = method<PyArcTrace>(
    "node_disp", Access::Shared,
    "Displacement component (`\"dx\"..\"rz\"`) of node `node` at path point `point`.",
    [](const PyArcTrace& t, std::uint64_t point, std::int64_t node, std::string_view dof) {
      // The DOF name is resolved before the point and the node are looked up, so a failure there
      // takes precedence over the error at the end.
      const auto d = static_cast<std::size_t>(dof_index(dof));
      const auto& points = t.record.points;
      const auto& ids = t.record.node_ids;
      // Points count from 0, so a trace of 5 points accepts 0 to 4. The argument is unsigned and
      // has no Python-style counting from the end.
      if (point < points.size()) {
        for (std::size_t p = 0; p < ids.size(); ++p) {
          if (ids[p] != node) continue;
          const std::vector<double>& state = points[point].state;
          // A node's position in ids, not its id, selects its block of the state. With six DOFs
          // per node, the third node (p = 2) and d = 1 read entry 13. The bound check keeps a
          // state too short for the ids from being read past its end.
          if (kDofsPerNode * p + d < state.size()) return state[kDofsPerNode * p + d];
          // The id was found but its entry was not, so further search is pointless; control falls
          // to the error below.
          break;
        }
      }
      // One message covers an unknown node, a point out of range and a state that is too short, so
      // it names both arguments.
      raise_value_error(fmt::format("unknown node {} or point {}", node, point));
    },
    arg<std::uint64_t>("point"), arg<std::int64_t>("node"), arg<std::string_view>("dof"));

// Not listed in the method table: it reaches the type as a slot in type_object<PyArcTrace>. As
// Python takes truth from the length, a trace without points counts as false in an if.
constexpr auto length = method<PyArcTrace>(
    "__len__", Access::Shared, "The number of path points.",
    [](const PyArcTrace& t) -> std::uint64_t { return t.record.points.size(); });

}  // namespace

// The span refers to the static table and knows its length, 2, so this table needs no closing null
// entry, unlike those given to make_class below.
std::span<const PyMethodDef> model_path_methods() {
  static const PyMethodDef methods[] = {
      method_def<ruin_load>(),
      method_def<arc_length_trace>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

// Builds the type once and returns the same pointer afterwards, so that all RuinLoad objects share
// one Python type.
template <>
PyTypeObject* type_object<welv::PyRuinLoad>() {
  // CPython holds on to the entries of this table and the next one, so both are static, and it
  // finds their ends by the null entries, which must stay last.
  static PyMethodDef methods[] = {
      method_def<welv::ruin_node_disp>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // The bracket, the probe count and the oracle are plain attributes; node_disp needs arguments
  // and so is a method.
  static PyGetSetDef getset[] = {
      getter_def<welv::lambda_lower>(), getter_def<welv::lambda_upper>(),
      getter_def<welv::probes>(),       getter_def<welv::oracle>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyRuinLoad>(
        "The certified ruin-load bracket from `Model.ruin_load`.", nullptr, methods, getset);
  }
  return type;
}

// raise_arc_error wraps its partial trace in this class too, so the type may be first needed while
// an error is being raised.
template <>
PyTypeObject* type_object<welv::PyArcTrace>() {
  static PyMethodDef methods[] = {
      method_def<welv::lambdas>(),
      method_def<welv::n_neg>(),
      method_def<welv::crossings>(),
      method_def<welv::arc_node_disp>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::total_iterations>(),
      getter_def<welv::total_cuts>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // Installs length in the type's length slot, which is what the built-in len() calls.
  static const PyType_Slot extra[] = {length_slot<welv::length>()};
  static PyTypeObject* type = nullptr;
  // type is set only once make_class has returned, so a throw from it leaves null and the next
  // call builds again.
  if (type == nullptr) {
    type = make_class<welv::PyArcTrace>(
        "The traced equilibrium path from `Model.arc_length_trace` \u2014 through limit "
        "points,\nwith per-point LDLT inertia stamps.",
        nullptr, methods, getset, extra);
  }
  return type;
}

}  // namespace welv::bind
