// Timeline: the builders of the construction events, splicing of
// reusable groups, and the keyword parsers of the timeline events.
#include "model/support.hpp"
#include "py/timeline.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "py/binding.hpp"
#include "py/parse.hpp"
#include "py/phase_loads.hpp"
#include "py/tendon.hpp"

namespace welv {

namespace ph = welv_analysis::phasing;
using bind::raise_value_error;

// Fixed texts: users and tests match these exactly; change them only with their tests.
ph::JackMode parse_jack_mode(std::string_view text) {
  // The match is exact and case-sensitive: "Absolu", " fois" or an empty string falls through to
  // the error, which quotes the text as received.
  if (text == "absolu") return ph::JackMode::Absolu;
  if (text == "relatif") return ph::JackMode::Relatif;
  if (text == "fois") return ph::JackMode::Fois;
  // raise_value_error must not return: this parser and those below end on it without a return
  // value, so a version that came back would run off the end of a non-void function.
  raise_value_error(fmt::format("unknown jack mode '{}' (expected absolu / relatif / fois)", text));
}

// Shared by the three hinge events, so one spelling of the two ends and one error text hold for
// placing, closing and replacing a hinge.
welv_analysis::BarEnd parse_bar_end(std::string_view text) {
  if (text == "origin") return welv_analysis::BarEnd::Origin;
  if (text == "extremity") return welv_analysis::BarEnd::Extremity;
  raise_value_error(
      fmt::format("unknown bar end '{}' (expected 'origin' or 'extremity')", text));
}

// Has no default of its own: the "rel" a caller gets by leaving `mode` out comes from the argument
// table of activate_placed and is parsed here like typed text.
ph::PlacementMode parse_placement_mode(std::string_view text) {
  if (text == "rel") return ph::PlacementMode::Rel;
  if (text == "abs") return ph::PlacementMode::Abs;
  raise_value_error(fmt::format("unknown placement mode '{}' (expected 'rel' or 'abs')", text));
}

// As for the placement mode, the default "rigid_lever" is set in the argument table of
// activate_placed, so renaming a rule means changing both places and the error text.
ph::RepercussionRule parse_repercussion_rule(std::string_view text) {
  if (text == "rigid_lever") return ph::RepercussionRule::RigidLever;
  if (text == "dlm_compat") return ph::RepercussionRule::DlmCompat;
  raise_value_error(fmt::format(
      "unknown repercussion rule '{}' (expected 'rigid_lever' or 'dlm_compat')", text));
}

// Called when set_regime is called, so a misspelt regime raises at the line that wrote it and not
// when the timeline is run.
ph::AnalysisRegime parse_regime(std::string_view text) {
  if (text == "linear") return ph::AnalysisRegime::Linear;
  if (text == "second_order") return ph::AnalysisRegime::SecondOrder;
  if (text == "corotational") return ph::AnalysisRegime::Corotational;
  raise_value_error(fmt::format(
      "unknown analysis regime '{}' (expected 'linear', 'second_order' or 'corotational')",
      text));
}

// Runs once per order of tension_cables. Only the kind is judged here; the value that goes with it
// is stored as given.
ph::CableOrderKind parse_order_kind(std::string_view text) {
  if (text == "h") return ph::CableOrderKind::H;
  if (text == "t1") return ph::CableOrderKind::T1;
  if (text == "t2") return ph::CableOrderKind::T2;
  if (text == "l0") return ph::CableOrderKind::L0;
  raise_value_error(fmt::format(
      "unknown tension order kind '{}' (expected 'l0', 'h', 't1' or 't2')", text));
}

namespace {

using namespace welv::bind;
using Ids = std::vector<welv_model::Id>;

// Default of the optional id lists. It is handed over as a function pointer, so the constexpr
// argument tables hold no vector and a call that omits the list gets a fresh empty one.
Ids no_ids() { return {}; }

// The events of the tensionings that a piece of a named tendon may still join: the trailing
// prestress_losses events, those after the last event of another kind, from the first.
std::span<ph::PhaseEvent> trailing_tensionings(std::vector<ph::PhaseEvent>& events) {
  // Scans backwards from the end. For the kinds [Activate, PrestressLosses, PrestressLosses],
  // first goes 3, 2, 1 and stops at the Activate, so the result covers indices 1 and 2.
  std::size_t first = events.size();
  // The test first > 0 has to come before the index: on an empty timeline, or one made of
  // tensionings only, events[first - 1] would otherwise wrap around and read outside the vector.
  while (first > 0 &&
         std::holds_alternative<ph::PhaseEvent::PrestressLosses>(events[first - 1].kind)) {
    --first;
  }
  // The span points into the vector's own storage, so it is valid only until events grows or
  // shrinks. It is empty when the last event is of another kind.
  return std::span(events).subspan(first);
}

// Appends `event`. The pieces of a named tendon join the event that tensions that tendon when it
// is one of the trailing prestress_losses events: the pieces of one tendon listed together, in
// any order and among the pieces of other tendons, are tensioned together where its first piece
// is listed. A name given again after an event of another kind starts another tendon. The fault
// of a piece that departs from the tendon's earlier pieces, or lies on a bar the tendon passes
// already, nothing appended.
std::optional<std::string> append_event(std::vector<ph::PhaseEvent>& events,
                                        const ph::PhaseEvent& event) {
  // Null for an event of another kind, which goes straight to the push_back below. So does a
  // tensioning without a name, since it never joins another one.
  const auto* pieces = std::get_if<ph::PhaseEvent::PrestressLosses>(&event.kind);
  if (pieces != nullptr && pieces->name) {
    // At most one event in the run can carry the name, because a later piece with that name is
    // merged here and not appended. The first match therefore settles the outcome and the loop
    // returns from it.
    for (ph::PhaseEvent& earlier : trailing_tensionings(events)) {
      auto& tensioning = std::get<ph::PhaseEvent::PrestressLosses>(earlier.kind);
      // Compares two optionals. pieces->name is known to be set here, so an unnamed tensioning in
      // the run is always unequal and gets skipped.
      if (tensioning.name != pieces->name) continue;
      // All the new pieces are checked before any is inserted, so a fault in the last one leaves
      // the earlier event untouched. Comparing with the front entry is enough, as the others were
      // compared with it when they joined.
      for (const ph::TendonEntry& piece : pieces->tendons) {
        if (auto fault = ph::tendon_piece_fault(*pieces->name, tensioning.tendons.front(), piece)) {
          return "prestress_losses: " + *fault;
        }
      }
      // Separate from the comparison above because it needs the whole list: a new piece may agree
      // with the front entry in everything and still lie on a bar brought in by a later one.
      if (auto fault =
              ph::tendon_repeated_bar_fault(*pieces->name, tensioning.tendons, pieces->tendons)) {
        return "prestress_losses: " + *fault;
      }
      // The new pieces go at the end, which splice relies on: it undoes a join by cutting the list
      // back to its old length. `event` must not be an element of `events`, since a vector cannot
      // insert a range of itself.
      tensioning.tendons.insert(tensioning.tendons.end(), pieces->tendons.begin(),
                                pieces->tendons.end());
      // The event itself is not appended after a join, so the number of events stays the same and
      // the tendon keeps the place of its first piece.
      return std::nullopt;
    }
    // No event in the run has this name, so the pieces start a tendon. The empty list stands for
    // "no earlier pieces", which leaves only a bar repeated among the new pieces themselves to be
    // found.
    if (auto fault = ph::tendon_repeated_bar_fault(*pieces->name, {}, pieces->tendons)) {
      return "prestress_losses: " + *fault;
    }
  }
  // Stores a copy, so a group's events stay intact and can be spliced again.
  events.push_back(event);
  return std::nullopt;
}

// Its text also serves as the docstring of the Python class, through doc_of in type_object below.
// A new timeline starts with no events.
constexpr auto timeline_new = constructor<PyTimeline>(
    "A staged-construction timeline (phasage): one method per event kind, the events applied\n"
    "in call order when the timeline is run by `Model.solve_phasage`. `activate` and\n"
    "`deactivate` change the structure, `charg` applies sustained loads, `prestress` is the\n"
    "constant-force tendon and `prestress_losses` the full loss chain, `date` creep, shrinkage\n"
    "and deferred losses, `set_regime` the analysis regime of the following increments, `etat`\n"
    "keeps a result state; `jack`, `jack_to_zero`, `jack_reaction_to_zero` and\n"
    "`replace_support` act on supports, `place_hinge`, `replace_hinge` and `close_hinge` on\n"
    "phase hinges, `activate_placed` places new segments and `modify_section` swaps a bar's\n"
    "section. Nothing is computed or looked up while the timeline is built.",
    [] { return PyTimeline{}; });

// Goes through append_event and not a plain range insert, because the first pieces of the group
// may belong to a tendon already open at the end of `t`. The loop needs `group` and `t` to be
// different timelines: it would otherwise walk a vector while appending to it.
constexpr auto splice = method<PyTimeline>(
    "splice", Access::Exclusive,
    "Append copies of all of `group`'s events, in order: a reusable group,\n"
    "itself a timeline, built once and spliced many times runs exactly as if its events had\n"
    "been built inline (the pieces of a named tendon join its earlier pieces, or are refused,\n"
    "as `prestress_losses` says: a group holding a tendon's pieces, spliced twice in a row, would\n"
    "give that tendon each bar twice and is refused). Splicing a timeline into itself is refused.",
    [](PyTimeline& t, const Shared<PyTimeline>& group) {
      // A refused piece leaves the timeline as it was: the events appended are dropped and the
      // tensionings that pieces joined get their entries back.
      const std::size_t before = t.events.size();
      // One entry count for each trailing tensioning, in timeline order. Only these events can be
      // changed by a join, so they are all that has to be remembered besides the event count.
      std::vector<std::size_t> entries;
      for (const ph::PhaseEvent& e : trailing_tensionings(t.events)) {
        entries.push_back(std::get<ph::PhaseEvent::PrestressLosses>(e.kind).tendons.size());
      }
      // An upper bound: pieces that join an earlier tensioning take no new slot. It saves repeated
      // reallocation while the group is copied.
      t.events.reserve(t.events.size() + group->events.size());
      for (const ph::PhaseEvent& e : group->events) {
        // Events are appended one by one, so a fault can turn up after some have gone in and some
        // pieces have joined older tensionings. Both effects are undone below before the error is
        // raised.
        if (auto fault = append_event(t.events, e)) {
          // Drop the appended events first. After this the recorded tensionings are again the last
          // ones of the timeline, which is what the index computed next assumes.
          t.events.resize(before);
          // With 5 events before the splice, the last two of them tensionings holding 1 and 3
          // pieces, entries is {1, 3} and first is 5 - 2 = 3: event 3 is cut back to 1 piece and
          // event 4 to 3.
          const std::size_t first = before - entries.size();
          for (std::size_t i = 0; i < entries.size(); ++i) {
            // Shrinks or does nothing, never grows: joins only add at the end, so the first
            // entries[i] pieces are the ones that were there before.
            std::get<ph::PhaseEvent::PrestressLosses>(t.events[first + i].kind)
                .tendons.resize(entries[i]);
          }
          // Raised only once the timeline is restored, so a Python caller that catches the
          // ValueError can go on using it.
          raise_value_error(*fault);
        }
      }
    },
    arg<Shared<PyTimeline>>("group"));

// Counts events and not calls: pieces of "C1", "C2" and "C1" listed one after another give 2, as
// the third call joins the first event.
constexpr auto event_count = method<PyTimeline>(
    "event_count", Access::Shared,
    "The number of events so far (a group's size); the pieces of a named tendon that\n"
    "`prestress_losses` tensions together are one event.",
    [](const PyTimeline& t) -> std::uint64_t { return t.events.size(); });

// Both lists may be left out. The event is appended even when both are empty, and it then still
// separates the pieces of a named tendon listed before it from those listed after.
constexpr auto activate = method<PyTimeline>(
    "activate", Access::Exclusive,
    "Activate bars and/or supports: new bars are cast stress-free on the deformed structure,\n"
    "their creep clock starting at the current date; supports are switched on.",
    [](PyTimeline& t, Ids bars, Ids supports) {
      t.events.push_back({ph::PhaseEvent::Activate{std::move(bars), std::move(supports)}});
    },
    arg<Ids>("bars", &no_ids), arg<Ids>("supports", &no_ids));

// Keeps the ids only. Whether they exist or are active depends on the events before this one, so
// it cannot be told while the timeline is being built.
constexpr auto deactivate = method<PyTimeline>(
    "deactivate", Access::Exclusive,
    "Deactivate bars and/or supports: what they carried is released onto the reduced\n"
    "structure as one spring-back increment.",
    [](PyTimeline& t, Ids bars, Ids supports) {
      t.events.push_back({ph::PhaseEvent::Deactivate{std::move(bars), std::move(supports)}});
    },
    arg<Ids>("bars", &no_ids), arg<Ids>("supports", &no_ids));

constexpr auto charg = method<PyTimeline>(
    "charg", Access::Exclusive,
    "Apply the loads of a `PhaseLoads` as one sustained-load increment on the active\n"
    "structure. The list is copied now: loads added later do not reach this event.",
    [](PyTimeline& t, const Shared<PyPhaseLoads>& loads) {
      // Copying here lets one PhaseLoads be extended and passed again: the earlier event keeps the
      // list as it stood at its own call.
      t.events.push_back({ph::PhaseEvent::Charg{loads->loads}});
    },
    arg<Shared<PyPhaseLoads>>("loads"));

// Computes nothing, yet it is an event of another kind. An `etat` placed between two pieces of
// tendon "C1" ends the run of tensionings, and the second piece starts a new tendon.
constexpr auto etat = method<PyTimeline>(
    "etat", Access::Exclusive,
    "Keep the accumulated state under `label`, as one result case of the run's `Phasage`.",
    [](PyTimeline& t, std::string label) {
      t.events.push_back({ph::PhaseEvent::Etat{std::move(label)}});
    },
    arg<std::string>("label"));

// Like `etat`, it has no numeric effect itself but closes the run of tensionings, so it belongs
// after the last piece of a tendon and not between two pieces.
constexpr auto sauver = method<PyTimeline>(
    "sauver", Access::Exclusive,
    "Keep a full resumable image of the run state under `label`, with no numeric effect; it is\n"
    "read back as JSON text with `Phasage.snapshot_json(label)`. Refused under the hereditary\n"
    "creep kernels and once a non-linear regime has been used.",
    [](PyTimeline& t, std::string label) {
      t.events.push_back({ph::PhaseEvent::Sauver{std::move(label)}});
    },
    arg<std::string>("label"));

// Appended directly and not through append_event: this kind has no name to join by, and it ends
// the run of trailing prestress_losses events.
constexpr auto prestress = method<PyTimeline>(
    "prestress", Access::Exclusive,
    "Tension a `Tendon` at constant force, without losses: its equivalent loads (the curvature\n"
    "of the parabola and the two anchor forces with their eccentricity moments) are solved as\n"
    "one prestress increment.",
    [](PyTimeline& t, const Shared<PyTendon>& tendon) {
      t.events.push_back({ph::PhaseEvent::Prestress{{tendon->tendon}}});
    },
    arg<Shared<PyTendon>>("tendon"));

constexpr auto prestress_losses = method<PyTimeline>(
    "prestress_losses", Access::Exclusive,
    "Tension a `Tendon` with the full loss chain: friction (mu, alpha, k, at abscissa s) from\n"
    "the jacking force p0 (the tendon's force when p0 <= 0), anchorage set-back (draw-in\n"
    "delta), elastic shortening (ep, ap) and EC2 relaxation (class \"1\", \"2\" or \"3\",\n"
    "sigma_pi, fpk); later `date` events add the deferred losses. `bonded` true couples the\n"
    "tendon to the concrete section by section, false (unbonded) by the mean over its free\n"
    "length until a `grout`. Every value finite; mu, k, delta, ep, ap, sigma_pi and fpk not\n"
    "negative; `|p0|` at most 1e12; delta at most a hundredth of the tendon's length (`length`,\n"
    "else its bar's, judged when the run reaches it), in the same unit. Friction is `p0·exp(−(mu·|alpha| + k·s))`: `k` is the\n"
    "whole wobble term per unit length (EN 1992's k times mu).\n"
    "\n"
    "A tendon over several bars is entered as one `Tendon` per bar, each with its piece's\n"
    "abscissa `s` along the tendon (its mid-length, say), `alpha` the deviation from the jack\n"
    "up to there, `length` the whole tendon's length and `name` the tendon's: the draw-in is\n"
    "then the whole tendon's, `2·p·(w − s)` inside the wedge `w = √(ep·delta/p)` and nothing\n"
    "beyond, p the mean friction slope up to s, and the pieces are tensioned together. For the\n"
    "piece from 8 m to 10 m of the 80 m tendon \"C1\":\n"
    "`t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 0), p0=14e6, mu=0.19, alpha=0.0135, k=0.001,\n"
    "s=9.0, delta=0.006, ep=1.95e11, ap=0.0105, length=80.0, name=\"C1\")`. `length` None: the\n"
    "tendon is its bar. A loss leaving a tendon force <= 0 is refused when the timeline runs.\n"
    "\n"
    "`name` None: the call is a tendon of its own, tensioned after the tendons called before\n"
    "it, which it shortens. The calls naming one tendon, listed one after another in any order\n"
    "(among calls for other tendons, with no event of another kind in between), are its pieces:\n"
    "one event, tensioned where its first piece is listed; no piece shortens another, and\n"
    "together they shorten the tendons tensioned before. They share the jacking force, mu, k,\n"
    "delta, ep, ap, relaxation, sigma_pi, fpk, bonded and length; a piece that departs from the\n"
    "earlier ones is refused, and so is a second piece on a bar the tendon passes already (a\n"
    "piece given twice, or a group of pieces spliced twice). A name given again after an event\n"
    "of another kind starts another tendon.",
    [](PyTimeline& t, const Shared<PyTendon>& tendon, double p0, double mu, double alpha,
       double k, double s, double delta, double ep, double ap,
       std::optional<std::string> relaxation, double sigma_pi, double fpk, bool bonded,
       std::optional<double> length, std::optional<std::string> name) {
      // The aggregate is filled by position, in the field order of the loss parameters. The
      // relaxation class is left unset at first and filled in once the numbers have passed their
      // checks.
      ph::TendonEntry entry{tendon->tendon,
                            {p0, mu, alpha, k, s, delta, ep, ap, std::nullopt, sigma_pi, fpk,
                             bonded},
                            length};
      // Comes before the checks that compute with these numbers, so a bad parameter is reported as
      // itself and not as an odd result of the modulus or length check.
      if (auto fault = ph::tendon_losses_fault(entry.losses)) {
        raise_value_error("prestress_losses: " + *fault);
      }
      // Uses the jacking force worked out from the entry and not the argument p0, because p0 <= 0
      // means that the tendon's own force is taken.
      if (auto fault =
              welv_model::prestress::tendon_modulus_fault(ep, ph::jacking_force(entry), ap)) {
        raise_value_error("prestress_losses: " + *fault);
      }
      // Only a given length can be judged now. With None the length is that of the bar, which the
      // timeline does not know; that case waits until the run reaches the event.
      if (length) {
        if (auto fault = ph::tendon_length_fault(entry.losses, *length)) {
          raise_value_error("prestress_losses: " + *fault);
        }
      }
      // Must be set before the entry is handed to append_event: the class is among the values that
      // the pieces of one tendon have to share.
      if (relaxation) entry.losses.relaxation = parse_relax_class(*relaxation);
      // The one builder that may extend an earlier event. On a fault append_event has changed
      // nothing, so the error can be raised with no rollback, unlike in splice.
      if (auto fault = append_event(
              t.events, {ph::PhaseEvent::PrestressLosses{{std::move(entry)}, std::move(name)}})) {
        raise_value_error(*fault);
      }
    },
    arg<Shared<PyTendon>>("tendon"), arg<double>("p0", 0.0), arg<double>("mu", 0.0),
    arg<double>("alpha", 0.0), arg<double>("k", 0.0), arg<double>("s", 0.0),
    arg<double>("delta", 0.0), arg<double>("ep", 0.0), arg<double>("ap", 0.0),
    opt<std::string>("relaxation"), arg<double>("sigma_pi", 0.0), arg<double>("fpk", 0.0),
    arg<bool>("bonded", true), opt<double>("length"), opt<std::string>("name"));

// Names bars and not tendons: which live unbonded tendons lie on them is known only when the run
// reaches this event.
constexpr auto grout = method<PyTimeline>(
    "grout", Access::Exclusive,
    "Grout the live unbonded tendons of `bars`: they become bonded, without a solve. A bar with\n"
    "no live tendon, or whose live tendons are all bonded already, is rejected when run.",
    [](PyTimeline& t, Ids bars) { t.events.push_back({ph::PhaseEvent::Grout{std::move(bars)}}); },
    arg<Ids>("bars"));

// Takes the day as an absolute time on the timeline's clock and not as a duration: `date(28)`
// followed by `date(90)` makes the second window 62 days long.
constexpr auto date = method<PyTimeline>(
    "date", Access::Exclusive,
    "Advance the clock to `t` days: creep and shrinkage of every active concrete bar over the\n"
    "window (of every active bar when the `Concrete` names no `material`), then the deferred\n"
    "losses of the live loss-tracked tendons. The one-shot kernel takes the window as one\n"
    "increment; the hereditary kernels advance it in sub-windows, each within a doubling of\n"
    "the concrete's age, as if their ends had been given as dates, the force change of each\n"
    "creeping as it builds up.",
    [](PyTimeline& t, double day) { t.events.push_back({ph::PhaseEvent::Date{day}}); },
    arg<double>("t"));

// Acts through its place in the list: increments before it keep the regime they had, and the new
// one holds until the next `set_regime`.
constexpr auto set_regime = method<PyTimeline>(
    "set_regime", Access::Exclusive,
    "The analysis regime of the following increments: \"linear\" (the default),\n"
    "\"second_order\" (P-Delta) or \"corotational\"; every increment's regime is stamped on\n"
    "the result.",
    [](PyTimeline& t, std::string_view regime) {
      t.events.push_back({ph::PhaseEvent::SetRegime{parse_regime(regime)}});
    },
    arg<std::string_view>("regime"));

// Narrows the index to the byte that the jack events store for a DOF.
std::uint8_t dof_of(std::string_view name) { return static_cast<std::uint8_t>(dof_index(name)); }

constexpr auto activate_placed = method<PyTimeline>(
    "activate_placed", Access::Exclusive,
    "Activate bars and/or supports as `activate` does, and record where every node entering\n"
    "the structure through the bars is placed: mode \"rel\"\n"
    "continues the deformed structure (the frozen offset is the carrier's effective\n"
    "displacement carried over), \"abs\" catches the theoretical geometry (zero offset); rule\n"
    "\"rigid_lever\" moves a node as the carrier's displacement plus the carrier's rotation\n"
    "times the lever arm, \"dlm_compat\" copies the carrier's displacement. `carrier` names\n"
    "the node every fresh node levers from; otherwise each levers from its nearest placed\n"
    "neighbour, and equidistant distinct carriers are rejected.",
    [](PyTimeline& t, Ids bars, Ids supports, std::string_view mode, std::string_view rule,
       std::optional<welv_model::Id> carrier) {
      // Both texts are parsed before the lists are moved into the event, so a bad word leaves the
      // timeline unchanged. If both are wrong, the mode is the one reported.
      const ph::PlacementMode m = parse_placement_mode(mode);
      const ph::RepercussionRule r = parse_repercussion_rule(rule);
      // An absent carrier is stored as such; the search for the nearest placed neighbour needs the
      // geometry and is left to the run.
      t.events.push_back(
          {ph::PhaseEvent::ActivatePlaced{std::move(bars), std::move(supports), m, r, carrier}});
    },
    arg<Ids>("bars", &no_ids), arg<Ids>("supports", &no_ids), arg<std::string_view>("mode", "rel"),
    arg<std::string_view>("rule", "rigid_lever"), opt<welv_model::Id>("carrier"));

constexpr auto jack = method<PyTimeline>(
    "jack", Access::Exclusive,
    "Impose a displacement on the blocked DOF `dof` of the active rigid support at `node`\n"
    "(jacking): \"absolu\" sets the total, \"relatif\" adds `value`, \"fois\" scales the\n"
    "current displacement by `value` (rejected when it is exactly zero).",
    [](PyTimeline& t, welv_model::Id node, std::string_view dof, double value,
       std::string_view mode) {
      // The DOF name is looked up first, then the mode, then the value is checked while the event
      // is being built. All three precede push_back, so a refusal appends nothing.
      const std::uint8_t d = dof_of(dof);
      const ph::JackMode m = parse_jack_mode(mode);
      // A "fois" on a zero displacement cannot be refused here, since the current displacement is
      // known only during the run.
      t.events.push_back({ph::PhaseEvent::Jack{node, d, finite("jack value", value), m}});
    },
    arg<welv_model::Id>("node"), arg<std::string_view>("dof"), arg<double>("value"),
    arg<std::string_view>("mode", "relatif"));

// Takes no DOF: the event records the node alone, and which of its DOFs are blocked is settled by
// the support in place when the event is reached, after any earlier `replace_support`.
constexpr auto jack_to_zero = method<PyTimeline>(
    "jack_to_zero", Access::Exclusive,
    "Bring the blocked-DOF displacements of the support at `node` back to zero in one jack\n"
    "increment.",
    [](PyTimeline& t, welv_model::Id node) {
      t.events.push_back(
          {ph::PhaseEvent::JackToZero{ph::JackToZeroForm{ph::JackToZeroForm::Displacement{node}}}});
    },
    arg<welv_model::Id>("node"));

constexpr auto jack_reaction_to_zero = method<PyTimeline>(
    "jack_reaction_to_zero", Access::Exclusive,
    "Jack the blocked DOF `dof` of the support at `node` until its accumulated reaction is zero\n"
    "(one unit-jack solve, then the amount minus reaction over stiffness).",
    [](PyTimeline& t, welv_model::Id node, std::string_view dof) {
      const std::uint8_t d = dof_of(dof);
      // The same event kind as jack_to_zero with the other form inside, so code that handles
      // JackToZero has to tell Displacement from Reaction.
      t.events.push_back(
          {ph::PhaseEvent::JackToZero{ph::JackToZeroForm{ph::JackToZeroForm::Reaction{node, d}}}});
    },
    arg<welv_model::Id>("node"), arg<std::string_view>("dof"));

// ry and rz both default to false, so the caller has to name the rotations to release; leaving
// them out does not mean both.
constexpr auto place_hinge = method<PyTimeline>(
    "place_hinge", Access::Exclusive,
    "Release the local rotations ry and/or rz at the end (\"origin\" or \"extremity\") of `bar`\n"
    "from now on, only on a moment-free joint.",
    [](PyTimeline& t, welv_model::Id bar, std::string_view end, bool ry, bool rz) {
      const welv_analysis::BarEnd e = parse_bar_end(end);
      t.events.push_back({ph::PhaseEvent::PlaceHinge{bar, e, ry, rz}});
    },
    arg<welv_model::Id>("bar"), arg<std::string_view>("end"), arg<bool>("ry", false),
    arg<bool>("rz", false));

constexpr auto replace_support = method<PyTimeline>(
    "replace_support", Access::Exclusive,
    "Redefine the active rigid support at `node` on the deformed structure with the DOFs named\n"
    "in `dofs` blocked: released DOFs give their reactions back to the\n"
    "structure, newly blocked DOFs hold the current deformed position.",
    [](PyTimeline& t, welv_model::Id node, std::string_view dofs) {
      // Builds a complete support and not a change to the existing one: the DOFs named in `dofs`
      // are the whole new blocked set, and any left out is released.
      welv_model::Support support{node, dof_flags(dofs), welv_model::RigidSupport{}, std::nullopt};
      t.events.push_back({ph::PhaseEvent::ReplaceSupport{std::move(support)}});
    },
    arg<welv_model::Id>("node"), arg<std::string_view>("dofs"));

// Takes no ry or rz: it closes the hinge as a whole. To close one rotation and keep the other, use
// replace_hinge with the one that stays.
constexpr auto close_hinge = method<PyTimeline>(
    "close_hinge", Access::Exclusive,
    "Close the open hinge at the end of `bar` (clavage): the rotation accumulated while open is\n"
    "locked in; re-opening is rejected.",
    [](PyTimeline& t, welv_model::Id bar, std::string_view end) {
      const welv_analysis::BarEnd e = parse_bar_end(end);
      t.events.push_back({ph::PhaseEvent::CloseHinge{bar, e}});
    },
    arg<welv_model::Id>("bar"), arg<std::string_view>("end"));

// ry and rz give the new released set in full and not a change to it. On a hinge that releases ry,
// passing rz=True alone closes ry and opens rz.
constexpr auto replace_hinge = method<PyTimeline>(
    "replace_hinge", Access::Exclusive,
    "Change the released set of the open hinge at the end of `bar`: leaving rotations are\n"
    "closed, entering ones must be moment-free.",
    [](PyTimeline& t, welv_model::Id bar, std::string_view end, bool ry, bool rz) {
      const welv_analysis::BarEnd e = parse_bar_end(end);
      t.events.push_back({ph::PhaseEvent::ReplaceHinge{bar, e, ry, rz}});
    },
    arg<welv_model::Id>("bar"), arg<std::string_view>("end"), arg<bool>("ry", false),
    arg<bool>("rz", false));

// Stores two ids of the same type in the order bar, section; the compiler cannot catch them being
// swapped.
constexpr auto modify_section = method<PyTimeline>(
    "modify_section", Access::Exclusive,
    "Swap the section of the active `bar` without a solve: the accumulated forces stay with the\n"
    "old section, later increments act on the new one, and each swap is recorded\n"
    "(`Phasage.section_stages`); swapping to the current section does nothing.",
    [](PyTimeline& t, welv_model::Id bar, welv_model::Id section) {
      t.events.push_back({ph::PhaseEvent::ModifySection{bar, section}});
    },
    arg<welv_model::Id>("bar"), arg<welv_model::Id>("section"));

// Cables named in one call enter in one coupled increment; split over two calls they become two
// events, the second starting from the state the first one leaves.
constexpr auto activate_cables = method<PyTimeline>(
    "activate_cables", Access::Exclusive,
    "The named cable elements join the structure at their unstrained length, their pull being\n"
    "the event's coupled increment; both anchors must be active.",
    [](PyTimeline& t, Ids cables) {
      t.events.push_back({ph::PhaseEvent::ActivateCables{std::move(cables)}});
    },
    arg<Ids>("cables"));

// The orders stay together in one event because each is resolved against the state before it.
// Split into separate calls, the second order would start from a state already changed by the
// first.
constexpr auto tension_cables = method<PyTimeline>(
    "tension_cables", Access::Exclusive,
    "One simultaneous coupled increment for all `orders` (cable, kind, value), each resolved\n"
    "against the state before the event: \"l0\" sets the unstrained length; \"h\", \"t1\" and\n"
    "\"t2\" are tension targets turned into a length against the anchor chord before the event.",
    [](PyTimeline& t, const std::vector<std::tuple<welv_model::Id, std::string, double>>& orders) {
      // Every kind is matched before anything is appended.
      std::vector<ph::CableOrder> parsed;
      parsed.reserve(orders.size());
      for (const auto& [cable, kind, value] : orders) {
        // With orders (3, "h", 1e5) and (4, "x", 2e5), the second raises here while `parsed` is
        // still local, so the valid order for cable 3 is not applied on its own.
        parsed.push_back(ph::CableOrder{cable, parse_order_kind(kind), value});
      }
      t.events.push_back({ph::PhaseEvent::TensionCables{std::move(parsed)}});
    },
    arg<std::vector<std::tuple<welv_model::Id, std::string, double>>>("orders"));

// The factor applies to the current length, so successive events compound. With dt = 20 and alpha
// = 1.2e-5 it is 1.00024: a 50 m cable gains 12 mm of unstrained length.
constexpr auto cable_thermal = method<PyTimeline>(
    "cable_thermal", Access::Exclusive,
    "Each named active cable's current unstrained length is multiplied by 1 + dt * alpha\n"
    "(heating slackens a cable, cooling tightens it), then one coupled increment.",
    [](PyTimeline& t, Ids cables, double dt, double alpha) {
      t.events.push_back({ph::PhaseEvent::CableThermal{std::move(cables), dt, alpha}});
    },
    arg<Ids>("cables"), arg<double>("dt"), arg<double>("alpha"));

}  // namespace

}  // namespace welv

namespace welv::bind {

// Links the C++ type to its Python class. A method defined above can be reached from Python only
// if it is also listed in this table.
template <>
PyTypeObject* type_object<welv::PyTimeline>() {
  // Static because a Python type keeps pointing at its method definitions after it is created; a
  // table on the stack would dangle once this function returned.
  static PyMethodDef methods[] = {
      method_def<welv::splice>(),           method_def<welv::event_count>(),
      method_def<welv::activate>(),         method_def<welv::deactivate>(),
      method_def<welv::activate_placed>(),  method_def<welv::charg>(),
      method_def<welv::prestress>(),        method_def<welv::prestress_losses>(),
      method_def<welv::grout>(),            method_def<welv::date>(),
      method_def<welv::etat>(),             method_def<welv::sauver>(),
      method_def<welv::set_regime>(),
      method_def<welv::jack>(),             method_def<welv::jack_to_zero>(),
      method_def<welv::jack_reaction_to_zero>(), method_def<welv::place_hinge>(),
      method_def<welv::replace_support>(),  method_def<welv::close_hinge>(),
      method_def<welv::replace_hinge>(),    method_def<welv::modify_section>(),
      method_def<welv::activate_cables>(),  method_def<welv::tension_cables>(),
      method_def<welv::cable_thermal>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // The class is made on the first call and the same pointer is returned afterwards, so all
  // timelines share one Python type. If make_class yields null, nothing is cached and the next
  // call tries again.
  if (type == nullptr) {
    type = make_class<welv::PyTimeline>(doc_of<welv::timeline_new>(),
                                        new_slot<welv::timeline_new>(), methods);
  }
  return type;
}

}  // namespace welv::bind
