// The Python class Phasage: the result of a staged-construction run, and Model.solve_phasage.
// A Phasage owns copies of everything it shows (states, ledgers, records and a copy of the
// model for the node positions of its result views) and never refers back to the Model.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/phasing/run.hpp"
#include "analysis/static/static_results.hpp"
#include "model/model.hpp"
#include "py/object.hpp"

namespace welv {

struct PyPhasage {
  welv_analysis::StaticResults results;  // the ETAT states, then the final state
  std::vector<std::string> etat_labels;
  welv_analysis::phasing::PrestressLedgers ledgers;
  welv_analysis::CaseResult final_state;
  welv_model::Model model;
  std::vector<welv_analysis::phasing::PlacementRecord> placements;
  std::vector<welv_analysis::phasing::SectionStage> section_stages;
  std::vector<std::pair<std::string, welv_analysis::phasing::AnalysisRegime>> regime_stamps;
  std::vector<std::pair<std::string, welv_analysis::CaseResult>> etats;
  std::optional<std::pair<std::string, double>> resumed_from;
  std::vector<std::pair<std::string, std::string>> snapshots;  // (SAUVER label, JSON text)
};

// The Phasage of a run made on `model`. Every SAUVER image is written as JSON text here; the
// first that cannot be written raises ValueError "snapshot serialization failed: {}".
[[nodiscard]] PyPhasage phasage_to_py(const welv_model::Model& model,
                                      welv_analysis::phasing::PhasageResult result);

// The creep kernel named by a `kernel` keyword ("one_shot", "volterra", "kelvin_chain"; the
// Kelvin chain fitted to `law` here), or ValueError: the one parser of every method that takes
// the keyword.
[[nodiscard]] welv_analysis::phasing::CreepKernel parse_kernel(
    std::string_view text, const welv_model::creep::TimeDependentConcrete& law);

// Model.solve_phasage.
std::span<const PyMethodDef> model_phasing_methods();

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyPhasage> {
  static constexpr const char* name = "Phasage";
};

template <>
PyTypeObject* type_object<welv::PyPhasage>();

}  // namespace welv::bind
