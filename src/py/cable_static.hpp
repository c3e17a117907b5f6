// The Python class CableStaticResults: one converged cable-and-frame equilibrium, made by
// Model.solve_cable_static and solve_cable_static_about and, later, handed out by the results of
// the analyses that end on a cable state. A read-only owner of the engine's record that never
// refers back to the model.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/cables/cable_static.hpp"
#include "py/object.hpp"

namespace welv {

struct PyCableStaticResults {
  welv_analysis::cables::CableStaticResults record;
  // For a state an analysis solved on a working copy of the model (form finding, adjustment):
  // the note a tangent refused by the fingerprint carries, saying which model accepts the state.
  // Empty for a state of the model itself.
  std::string accepted_by{};
};

// The note of a state solved at the cable lengths an analysis found: the analysis, and how the
// model that accepts the state is built (`built_with`, the results attribute that holds the
// lengths, for instance).
[[nodiscard]] std::string found_lengths_note(std::string_view found_by,
                                             std::string_view built_with);

// One cable of a cable state as Python sees it: (cable_id, f1, f2, h, t1, t2, regime,
// taut_series), the anchor forces f1, f2 as (fx, fy, fz) in global axes.
using CableForceTuple =
    std::tuple<std::int64_t, std::array<double, 3>, std::array<double, 3>, double, double, double,
               std::string_view, bool>;

// The cable-statics options of every binding that solves cable statics, itself or inside another
// analysis: the default catenary options (catenary Newton of 100 iterations, tension control's
// root search of 200 iterations to 1e-13 of the chord) but the catenary Newton's tolerance
// `catenary_tol` (relative to the chord), and a Newton step halved 40 times at most.
// `substeps_argument` is the binding's own argument for the substeps ("inner_substeps"), which a
// refusal may advise raising; empty where the binding takes none.
[[nodiscard]] welv_analysis::cables::CableStaticOptions cable_static_options(
    std::uint64_t max_iterations, double tol_rel, std::uint64_t substeps,
    std::string_view substeps_argument,
    double catenary_tol = welv_cable::CatenaryOptions{}.tol);

// The tuples of a cable state's records, in their order. A class whose record holds a cable
// state returns this from its accessors, and `PyCableStaticResults{record.state}` (a deep copy)
// from its `state()`.
[[nodiscard]] std::vector<CableForceTuple> cable_force_tuples(
    const std::vector<welv_analysis::cables::CableForceRecord>& records);

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyCableStaticResults> {
  static constexpr const char* name = "CableStaticResults";
};

template <>
PyTypeObject* type_object<welv::PyCableStaticResults>();

}  // namespace welv::bind
