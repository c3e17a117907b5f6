// The mutable state of a staged run and the operations on it that no single event owns.
//
// Every state of a run is a CaseResult in the full layout of the model: six displacements and
// six reactions per model node, one bar record per model bar. Parts that are not active keep
// their last values (zero if never active); nothing is ever resized.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/phasing/events.hpp"
#include "analysis/phasing/increment.hpp"
#include "analysis/phasing/ledgers.hpp"

namespace welv_analysis::phasing {

// One recorded change of a bar's 12 local end forces, dated by its loading date.
struct HistEntry {
  std::array<double, 12> change{};
  double t_load = 0.0;
};

// The stress history of a live tendon under the hereditary kernels.
struct TendonHist {
  std::vector<std::pair<double, double>> samples;  // (date, stress change)
  double last = 0.0;
};

// The rate-type states of a Kelvin chain, per model bar and per retardation time.
struct KelvinBank {
  std::vector<std::vector<std::array<double, 12>>> states;
  std::vector<std::vector<std::array<double, 12>>> targets;
  std::vector<std::size_t> cursor;
};

// Per-bar force histories of the hereditary creep kernels.
struct HereditaryState {
  std::vector<std::vector<HistEntry>> histories;  // one per model bar
  std::vector<std::array<double, 12>> prev;       // end forces at the last recording
  // Every loading date some history entry was recorded at, ascending and distinct: the bars
  // share them, so a window's creep steps are taken once per date rather than once per entry.
  std::vector<double> dates;
  std::vector<TendonHist> tendon_hists;
  std::optional<KelvinBank> bank;

  // Empty histories, zero `prev`, and a zero bank of `units` units per bar when asked.
  [[nodiscard]] static HereditaryState make(std::size_t bars, bool with_bank, std::size_t units);
};

struct PhasingState {
  // Special members out of line: the header declares Support only, so a unit that holds or
  // passes a state needs no model/support.hpp.
  PhasingState();
  ~PhasingState();
  PhasingState(const PhasingState&);
  PhasingState(PhasingState&&) noexcept;
  PhasingState& operator=(const PhasingState&);
  PhasingState& operator=(PhasingState&&) noexcept;

  std::vector<LiveTendon> live_tendons;
  CaseResult acc;
  std::vector<std::pair<std::string, CaseResult>> etats;
  std::vector<SectionStage> section_stages;
  PrestressLedgers ledgers;
  std::vector<std::pair<std::string, AnalysisRegime>> regime_stamps;
  std::optional<HereditaryState> hereditary;
  IdSet active_bars;
  IdSet active_supports;
  std::unordered_map<Id, double> bar_t0;
  std::unordered_map<Id, welv_model::Support> support_overrides;
  std::unordered_map<Id, Id> section_overrides;
  std::map<std::pair<Id, BarEnd>, HingeEntry> hinges;
  double date = 0.0;
  double shr_prev = 0.0;
  std::map<Id, PlacementRecord> placements;
  std::map<Id, double> active_cables;
  AnalysisRegime regime = AnalysisRegime::Linear;

  // The zero state of a run on `ctx`, its clock at the context's start.
  [[nodiscard]] static PhasingState make(const PhasingCtx& ctx);

  // Adds bars and supports to the active structure. A new bar is cast stress-free at the clock
  // date: its 24 end values are zeroed in `acc` and the three ledgers and its hereditary history
  // is reset; an already active bar keeps its state and cast date. Unknown ids are accepted.
  void activate(const PhasingCtx& ctx, std::span<const Id> bars, std::span<const Id> supports);

  // The hinge records in ledger order (ascending by bar, origin before extremity).
  [[nodiscard]] std::vector<HingeRecord> hinge_ledger() const;

  // The view an increment solves on.
  [[nodiscard]] ActiveStructure active_structure() const;

  // The support in force at an active support node: its override, else the first model support
  // at the node. Refused when the node is not an active support or has no support record.
  [[nodiscard]] std::expected<welv_model::Support, AnalysisError> effective_support(
      const welv_model::Model& model, Id node) const;

  // Sets the ledger note of a jack whose magnitude comes from a state with a prestress share at
  // the jacked entry (`flag`); an existing note stays.
  void mark_jack_invalidation(std::string_view label, Id node, bool flag);

  // The end nodes of the active bars and the active support nodes.
  [[nodiscard]] IdSet active_structure_nodes(const PhasingCtx& ctx) const;

  // The placement record of `node` levered from `carrier`; the carrier's own offset is looked up
  // in `records` (this event's) first, then in `placements`.
  [[nodiscard]] PlacementRecord build_placement(const PhasingCtx& ctx, Id node, Id carrier,
                                                const std::map<Id, PlacementRecord>& records,
                                                PlacementMode mode, RepercussionRule rule) const;
};

// acc += factor increment over the shorter lengths: displacements, reactions and the 24 end
// values of each bar; nothing else of `acc` changes.
void accumulate(CaseResult& acc, const CaseResult& increment, double factor = 1.0);

// Multiplies the displacements, the reactions and the 24 end values of every bar by `factor`.
void scale_case(CaseResult& c, double factor);

}  // namespace welv_analysis::phasing
