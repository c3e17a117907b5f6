// The image of a staged run that a SAUVER event freezes, and the state rebuilt from one.
//
// The image is plain data owned by value. Its keyed lists come out strictly ascending by key and
// its event lists (`live_tendons`, `etats`, `section_stages`) in event order, so one state always
// gives one image and the text written from it is deterministic. Only what a resume needs is
// imaged: the regime stamps, the hereditary histories and the regime are not (a SAUVER refuses
// a run where they would matter).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/phasing/events.hpp"
#include "analysis/phasing/working_model.hpp"
#include "analysis/static/static_results.hpp"
#include "model/creep.hpp"
#include "model/record_decls.hpp"

namespace welv_analysis::phasing {

struct PhasingState;
struct PhasingCtx;

struct PhasingSnapshot {
  // Special members out of line: the header declares Support only, so a unit that holds or
  // passes an image needs no model/support.hpp.
  PhasingSnapshot();
  ~PhasingSnapshot();
  PhasingSnapshot(const PhasingSnapshot&);
  PhasingSnapshot(PhasingSnapshot&&) noexcept;
  PhasingSnapshot& operator=(const PhasingSnapshot&);
  PhasingSnapshot& operator=(PhasingSnapshot&&) noexcept;

  std::string label;
  std::uint64_t model_fingerprint = 0;
  std::uint64_t concrete_fingerprint = 0;
  double t0_start = 0.0;
  double date = 0.0;
  double shr_prev = 0.0;
  std::vector<Id> active_bars;                   // strictly ascending
  std::vector<Id> active_supports;               // strictly ascending
  std::vector<std::pair<Id, double>> bar_t0;     // ascending by bar
  std::vector<LiveTendon> live_tendons;          // tensioning order
  std::vector<HingeRecord> hinges;               // ascending by (bar, end)
  CaseResult acc;
  std::vector<std::pair<std::string, CaseResult>> etats;  // timeline order
  std::vector<welv_model::Support> support_overrides;     // ascending by node
  CaseResult ledger_g;
  CaseResult ledger_po;
  CaseResult ledger_dp;
  std::optional<std::string> ledger_invalidated_by;
  std::vector<PlacementRecord> placements;           // ascending by node
  std::vector<std::pair<Id, Id>> section_overrides;  // ascending by bar
  std::vector<SectionStage> section_stages;          // swap order
  std::vector<std::pair<Id, double>> active_cables;  // ascending by cable
};

// "TimeDependentConcrete { code: Ec2, fck: 40.0, ... }": the record's twenty fields in order.
[[nodiscard]] std::string concrete_law_text(const welv_model::creep::TimeDependentConcrete& law);

// FNV-1a 64 over the bytes of `concrete_law_text`, with no separator.
[[nodiscard]] std::uint64_t concrete_law_fingerprint(
    const welv_model::creep::TimeDependentConcrete& law);

// The image of `state` on `ctx` under `label`. Reads only.
[[nodiscard]] PhasingSnapshot to_snapshot(const PhasingState& state, const PhasingCtx& ctx,
                                          std::string label);

// The lengths of one imaged state against `model`: 6 displacements and 6 reactions per node, one
// bar record per bar; the field is named "{name}.u_full" and so on.
[[nodiscard]] std::expected<void, AnalysisError> check_state_lengths(
    const welv_model::Model& model, const CaseResult& state, const std::string& name);

// The layout checks of an image against `model`, in order: the lengths of `acc`, of every ETAT
// state, then of the three ledgers; then the bar order of `acc`.
[[nodiscard]] std::expected<void, AnalysisError> check_snapshot_layout(
    const welv_model::Model& model, const PhasingSnapshot& snap);

// A fresh state from an image, checked against the context's model: the layout, the canonical
// order of the keyed lists, section overrides and stages, active cables, then the ids that a run
// only ever takes from the model (hinge and tendon bars, override nodes, placement nodes and
// carriers) and the bar order of every ETAT and ledger state. The state starts linear, with no
// regime stamps and no hereditary histories.
[[nodiscard]] std::expected<PhasingState, AnalysisError> from_snapshot(
    const PhasingCtx& ctx, const PhasingSnapshot& snap);

}  // namespace welv_analysis::phasing
