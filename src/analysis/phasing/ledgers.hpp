// The origin ledgers of a staged run and the weighted final state.
//
// Every increment of a run goes into the accumulated state and into exactly one ledger: S(G) for
// permanent actions, releases and creep, S(Po) for the prestress at tensioning and its elastic
// redistribution, S(DeltaP) for the deferred losses. Writes of zeros (a new bar cast stress-free,
// a released support) go into the accumulated state and all three ledgers alike, so the ledgers
// always sum to the accumulated state. An increment that cannot be split by origin leaves a note;
// the first note stays and the weighted state is refused from then on.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_results.hpp"

namespace welv_analysis::phasing {

struct PrestressLedgers {
  CaseResult s_g;
  CaseResult s_po;
  CaseResult s_dp;
  std::optional<std::string> invalidated_by;

  // final + (w_g - 1) S(G) + (w_po - 1) S(Po) + (w_dp - 1) S(DeltaP), evaluated component by
  // component in that order on the displacements, the reactions and the 24 end values of every
  // bar; the rest is `final`'s. Refused, first failing check wins: a non-finite weight (w_g, then
  // w_po, then w_dp), an invalidation note, a ledger whose displacement, reaction or bar count
  // differs from `final`'s (s_g, s_po, s_dp in turn). Reads only.
  [[nodiscard]] std::expected<CaseResult, AnalysisError> weighted(const CaseResult& final_state,
                                                                  double w_g, double w_po,
                                                                  double w_dp) const;
};

// Writes `note` unless a note is already there: the first note is the one kept.
void write_note(PrestressLedgers& ledgers, std::string note);

// The note texts; numbers are written by the message number rule.
std::string charg_gnl_note(std::string_view regime, double date);
std::string date_creep_gnl_note(std::string_view regime, double date);
std::string deactivate_note(const std::vector<std::int64_t>& bars, double date);
std::string jack_note(std::string_view what, std::int64_t node, double date);
std::string replace_support_note(std::int64_t node, double date);
std::string tension_target_note(double date);

}  // namespace welv_analysis::phasing
