// The reactions and bar records of a result case, kept or recovered when read.
//
// A case solved by the static pipeline keeps what only it has — its displacements and the loads
// it carries — and shares the bar elements of its structure with the other cases of the solve;
// a reaction or a bar record is recovered from them when it is read, by the same operations in
// the same order as recovery would have used, so every value has the bits it would have had
// if it had been kept. A combination keeps its terms and an envelope its combinations, and
// evaluates them when read. Records built otherwise (snapshots, hand-made sets) are kept as
// they are. A list that is changed, or read as a whole vector, is materialised first.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/cow_vector.hpp"
#include "elements/bar_forces.hpp"

namespace welv_analysis {

using welv_elements::BarForces;

// One solved case, as recovery on read needs it (case_state.hpp).
struct CaseState;

// A list of reactions (one per full DOF) or of bar records (one per bar) of one case.
template <class T>
class RecordList {
 public:
  struct Source;

  RecordList() = default;
  RecordList(std::vector<T> stored)  // NOLINT: a kept list converts implicitly
      : stored_(std::move(stored)) {}
  RecordList(std::initializer_list<T> items) : stored_(std::vector<T>(items)) {}

  // The list of a solved case, recovered when read.
  [[nodiscard]] static RecordList of_case(std::shared_ptr<const CaseState> state);
  // sum_i coefficients[i] * terms[i], with what is not summed (a bar's id, length and
  // rigidities) taken from `first`.
  [[nodiscard]] static RecordList combined(RecordList first, std::vector<double> coefficients,
                                           std::vector<RecordList> terms);
  // The pointwise minimum or maximum over `states` (NaN ignored); a bar's span loads and
  // rigidities are those of the first state.
  [[nodiscard]] static RecordList extreme(std::vector<RecordList> states, bool maximum);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  // Item k, recovered on its own when the list is recovered; nothing else is computed.
  [[nodiscard]] T value(std::size_t k) const;
  // Items 6p .. 6p+5 (the six reactions of node position p), recovered together.
  [[nodiscard]] std::array<double, 6> node_values(std::size_t p) const
    requires std::same_as<T, double>;
  // The id of bar k, without recovering its record.
  [[nodiscard]] std::int64_t id(std::size_t k) const
    requires std::same_as<T, BarForces>;

  // The values `read` takes from bar k's record at one section (the six forces at a point, the
  // stresses at a list of fibres). For a list of pointwise extremes each value is the minimum
  // or maximum over the states of the value read from the state's own record, so that each
  // state's own span loads act at the section; for any other list, the values read from its
  // record. Nothing but bar k's records is recovered.
  using SectionRead = std::function<std::vector<double>(const BarForces&)>;
  [[nodiscard]] std::vector<double> section_values(std::size_t k, const SectionRead& read) const
    requires std::same_as<T, BarForces>;

  // A bound on the size of every value of the list and of the fields of its bar records, where
  // one is known without reading them: a solved case's (CaseState::result_bound), summed over a
  // combination's terms by the sizes of their coefficients, the largest over an envelope's
  // states. Nothing for a list kept as it is (a set made otherwise), whose values are taken as
  // given.
  [[nodiscard]] std::optional<double> magnitude_bound() const;

  // Whether this list and `other` are the bar lists of cases solved on one structure: then they
  // list the same bars in the same order, known without reading them.
  [[nodiscard]] bool same_bars_as(const RecordList& other) const
    requires std::same_as<T, BarForces>;

  // The whole list, materialised once when it is recovered.
  [[nodiscard]] const std::vector<T>& all() const;
  operator const std::vector<T>&() const { return all(); }  // NOLINT: reads as a vector
  const T& operator[](std::size_t k) const { return all()[k]; }
  [[nodiscard]] const T& at(std::size_t k) const { return all().at(k); }
  [[nodiscard]] auto begin() const { return all().begin(); }
  [[nodiscard]] auto end() const { return all().end(); }
  [[nodiscard]] const T& front() const { return all().front(); }
  [[nodiscard]] const T& back() const { return all().back(); }

  // Changes: a recovered list is materialised and kept from then on.
  std::vector<T>& mutate();
  T& operator[](std::size_t k) { return mutate()[k]; }
  auto begin() { return mutate().begin(); }
  auto end() { return mutate().end(); }
  T& front() { return mutate().front(); }
  T& back() { return mutate().back(); }
  void push_back(T v) { mutate().push_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return mutate().emplace_back(std::forward<A>(a)...);
  }
  void pop_back() { mutate().pop_back(); }
  void resize(std::size_t n) { mutate().resize(n); }
  void reserve(std::size_t n) { mutate().reserve(n); }
  void assign(std::size_t n, const T& v) { mutate().assign(n, v); }
  void clear() {
    lazy_.reset();
    stored_.clear();
  }

  friend bool operator==(const RecordList& a, const RecordList& b) { return a.all() == b.all(); }
  friend bool operator==(const RecordList& a, const std::vector<T>& b) { return a.all() == b; }

 private:
  welv_common::CowVector<T> stored_;
  std::shared_ptr<const Source> lazy_;  // set while the list is recovered when read
};

using ReactionList = RecordList<double>;
using BarRecordList = RecordList<BarForces>;

// Where results leave the range of doubles with the margin a load keeps (CaseState::
// beyond_range): the displacements `u`, then each bar record of `bars` (its end values and its
// field at the ends, mid-span and its point loads' sections), then the reactions. Lists whose
// bounds (magnitude_bound) keep them far inside the range are not read; lists whose values are
// taken as given (no bound) are not judged.
struct ResultOverflow;
[[nodiscard]] std::optional<ResultOverflow> results_beyond_range(std::span<const double> u,
                                                                 const BarRecordList& bars,
                                                                 const ReactionList& reactions);

extern template class RecordList<double>;
extern template class RecordList<BarForces>;

}  // namespace welv_analysis
