#include "analysis/phasing/events.hpp"

namespace welv_analysis::phasing {

std::string_view regime_text(AnalysisRegime regime) {
  switch (regime) {
    case AnalysisRegime::Linear:
      return "linear";
    case AnalysisRegime::SecondOrder:
      return "second_order";
    case AnalysisRegime::Corotational:
      return "corotational";
  }
  return "linear";
}

std::string_view event_name(const PhaseEvent& event) {
  static constexpr std::string_view names[] = {
      "Activate",      "Deactivate",     "Charg",          "Prestress",    "PrestressLosses",
      "Grout",         "Date",           "Etat",           "Sauver",       "Jack",
      "JackToZero",    "ReplaceSupport", "PlaceHinge",     "CloseHinge",   "ReplaceHinge",
      "ActivatePlaced", "ModifySection", "ActivateCables", "TensionCables", "CableThermal",
      "SetRegime"};
  static_assert(std::size(names) == std::variant_size_v<PhaseEvent::Kind>);
  return names[event.kind.index()];
}

}  // namespace welv_analysis::phasing
