// The Python class Timeline: an ordered list of construction events, built before anything is
// computed and handed unchanged to the staged-construction runs. Builders append exactly one
// event each; no id or value is judged here, the engine does that when it applies the event.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <vector>

#include "analysis/phasing/events.hpp"
#include "py/object.hpp"

namespace welv {

struct PyTimeline {
  std::vector<welv_analysis::phasing::PhaseEvent> events;  // in call order
};

// The timeline keywords, matched byte for byte (no case folding, no trimming); anything else
// raises ValueError with the text as given.
welv_analysis::phasing::JackMode parse_jack_mode(std::string_view text);
welv_analysis::BarEnd parse_bar_end(std::string_view text);
welv_analysis::phasing::PlacementMode parse_placement_mode(std::string_view text);
welv_analysis::phasing::RepercussionRule parse_repercussion_rule(std::string_view text);
welv_analysis::phasing::AnalysisRegime parse_regime(std::string_view text);
welv_analysis::phasing::CableOrderKind parse_order_kind(std::string_view text);

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyTimeline> {
  static constexpr const char* name = "Timeline";
};

template <>
PyTypeObject* type_object<welv::PyTimeline>();

}  // namespace welv::bind
