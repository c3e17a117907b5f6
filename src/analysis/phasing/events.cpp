/*
 * Checks the values of tendons in a construction timeline and turns events and regimes into fixed
 * text. The tendon checks return the first fault as text, or nullopt when there is none, so the
 * order of their tests decides which fault is reported. They go from one entry's loss values, to
 * those values against a stated length, to the pieces of one tendon compared with each other.
 * Event texts come from tables read by the variant's index, so the tables must follow the order of
 * PhaseEvent::Kind.
 */
#include "analysis/phasing/events.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_analysis::phasing {

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string_view regime_text(AnalysisRegime regime) {
  switch (regime) {
    case AnalysisRegime::Linear:
      return "linear";
    case AnalysisRegime::SecondOrder:
      return "second_order";
    case AnalysisRegime::Corotational:
      return "corotational";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "linear";
}

std::optional<std::string> tendon_losses_fault(const TendonLosses& l) {
  namespace pr = welv_model::prestress;
  if (auto f = pr::tendon_force_fault("p0", l.p0)) return f;
  if (auto f = pr::mu_fault(l.mu)) return f;
  if (auto f = pr::wobble_fault(l.k)) return f;
  // The table's order is the reporting order: with delta and fpk both negative, delta is reported.
  const std::pair<const char*, double> non_negative[] = {
      {"delta", l.delta}, {"ep", l.ep}, {"ap", l.ap}, {"sigma_pi", l.sigma_pi}, {"fpk", l.fpk}};
  for (const auto& [field, v] : non_negative) {
    if (auto f = pr::non_negative_fault(field, v)) return f;
  }
  // Compares two stresses that have each passed the non-negative check above.
  if (auto f = pr::relaxation_stress_fault(l.sigma_pi, l.fpk)) return f;
  // alpha and s are not put through the non-negative check; tendon_length_fault holds s against
  // the tendon's length.
  if (auto f = pr::finite_fault("alpha", l.alpha)) return f;
  return pr::finite_fault("s", l.s);
}

double jacking_force(const TendonEntry& entry) {
  // With p0 at its default 0 and a tendon force of 1000 the result is 1000; with p0 = 1200 it is
  // 1200, whatever the tendon's force.
  return entry.losses.p0 > 0.0 ? entry.losses.p0 : entry.tendon.force;
}

std::optional<std::string> tendon_length_fault(const TendonLosses& l, double length) {
  using welv_common::Num;
  // Must come first: a NaN length would make the comparison with s below false and so pass it.
  if (!(std::isfinite(length) && length > 0.0)) {
    return fmt::format("length must be finite and > 0 (got {})", Num{length});
  }
  // A piece may start exactly at the end: with length 30, s = 30 passes and s = 30.5 is refused.
  if (l.s > length) {
    return fmt::format("s = {} lies beyond the tendon's length {}", Num{l.s}, Num{length});
  }
  return welv_model::prestress::draw_in_length_fault(l.delta, length, "length");
}

namespace {

std::string relaxation_text(const std::optional<RelaxationClass>& relaxation) {
  if (!relaxation) return "None";
  switch (*relaxation) {
    case RelaxationClass::Class1Ordinary:
      return "'1'";
    case RelaxationClass::Class2LowRelaxation:
      return "'2'";
    case RelaxationClass::Class3Bars:
      return "'3'";
  }
  return "None";
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::optional<std::string> tendon_piece_fault(std::string_view name, const TendonEntry& first,
                                              const TendonEntry& piece) {
  using welv_common::Num;
  const auto length = [](const TendonEntry& e) {
    return e.length ? fmt::format("{}", Num{*e.length}) : std::string("None");
  };
  const TendonLosses& a = first.losses;
  const TendonLosses& b = piece.losses;
  // The jacking forces are compared as resolved, so a piece with p0 = 1000 agrees with one that
  // has p0 = 0 and a tendon force of 1000.
  const std::pair<const char*, std::pair<double, double>> numbers[] = {
      {"the jacking force", {jacking_force(first), jacking_force(piece)}},
      {"mu", {a.mu, b.mu}},
      {"k", {a.k, b.k}},
      {"delta", {a.delta, b.delta}},
      {"ep", {a.ep, b.ep}},
      {"ap", {a.ap, b.ap}},
      {"sigma_pi", {a.sigma_pi, b.sigma_pi}},
      {"fpk", {a.fpk, b.fpk}}};
  std::optional<std::pair<std::string, std::string>> differs;  // (what the piece has, earlier)
  for (const auto& [field, v] : numbers) {
    // Exact comparison without tolerance: mu values of 0.19 and 0.1900001 count as different.
    if (v.first != v.second) {
      differs.emplace(fmt::format("{} {}", field, Num{v.second}), fmt::format("{}", Num{v.first}));
      break;
    }
  }
  // From here each test runs only while no difference is found, so the message names a single
  // value.
  if (!differs && a.relaxation != b.relaxation) {
    differs.emplace("relaxation " + relaxation_text(b.relaxation), relaxation_text(a.relaxation));
  }
  if (!differs && a.bonded != b.bonded) {
    differs.emplace(fmt::format("bonded {}", b.bonded ? "True" : "False"),
                    a.bonded ? "True" : "False");
  }
  // Two unstated lengths agree, while a stated one differs from an unstated one and is shown
  // against None.
  if (!differs && first.length != piece.length) {
    differs.emplace("length " + length(piece), length(first));
  }
  if (!differs) return std::nullopt;
  return fmt::format(
      "the piece of tendon '{}' on bar {} has {}, its earlier pieces {}: the jacking force, mu, "
      "k, delta, ep, ap, relaxation, sigma_pi, fpk, bonded and length are the whole tendon's",
      name, piece.tendon.bar, differs->first, differs->second);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::optional<std::string> tendon_repeated_bar_fault(std::string_view name,
                                                     std::span<const TendonEntry> earlier,
                                                     std::span<const TendonEntry> added) {
  using welv_common::Num;
  for (std::size_t i = 0; i < added.size(); ++i) {
    const TendonEntry& piece = added[i];
    const TendonEntry* first = nullptr;
    // Pieces from before are searched first, so they are the ones cited when the bar also occurs
    // within the added pieces.
    for (const TendonEntry& e : earlier) {
      if (e.tendon.bar == piece.tendon.bar) {
        first = &e;
        break;
      }
    }
    // Stops short of i so that a piece never matches itself. With nothing earlier and added bars
    // 4, 7, 4, the piece at i = 2 matches k = 0, and the message gives the s of those two.
    for (std::size_t k = 0; first == nullptr && k < i; ++k) {
      if (added[k].tendon.bar == piece.tendon.bar) first = &added[k];
    }
    if (first == nullptr) continue;
    return fmt::format(
        "tendon '{}' passes bar {} twice (its pieces at s = {} and s = {}): a tendon passes a bar "
        "once, and a second piece there would double its force on the bar",
        name, piece.tendon.bar, Num{first->losses.s}, Num{piece.losses.s});
  }
  return std::nullopt;
}

std::string_view event_name(const PhaseEvent& event) {
  static constexpr std::string_view names[] = {
      "Activate",      "Deactivate",     "Charg",          "Prestress",    "PrestressLosses",
      "Grout",         "Date",           "Etat",           "Sauver",       "Jack",
      "JackToZero",    "ReplaceSupport", "PlaceHinge",     "CloseHinge",   "ReplaceHinge",
      "ActivatePlaced", "ModifySection", "ActivateCables", "TensionCables", "CableThermal",
      "SetRegime"};
  // Guards the count only: reordering the alternatives without the table would still compile and
  // give wrong names.
  static_assert(std::size(names) == std::variant_size_v<PhaseEvent::Kind>);
  return names[event.kind.index()];
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string_view event_word(const PhaseEvent& event) {
  static constexpr std::string_view words[] = {
      "activate",        "deactivate",      "charg",          "prestress",
      "prestress_losses", "grout",           "date",           "etat",
      "sauver",          "jack",            "jack_to_zero",   "replace_support",
      "place_hinge",     "close_hinge",     "replace_hinge",  "activate_placed",
      "modify_section",  "activate_cables", "tension_cables", "cable_thermal",
      "set_regime"};
  static_assert(std::size(words) == std::variant_size_v<PhaseEvent::Kind>);
  // JackToZero is the one kind with two words, so its reaction form is picked out before the
  // table, whose entry 10 serves the displacement form.
  if (const auto* j = std::get_if<PhaseEvent::JackToZero>(&event.kind);
      j != nullptr && std::holds_alternative<JackToZeroForm::Reaction>(j->form.form)) {
    return "jack_reaction_to_zero";
  }
  return words[event.kind.index()];
}

}  // namespace welv_analysis::phasing
