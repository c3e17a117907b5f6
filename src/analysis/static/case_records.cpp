/*
 * Recovers bar records and nodal reactions from a case's displacements when they are asked for. A
 * CaseState computes the values of one node or one bar from its basis, displacements and loads. A
 * RecordList is either a stored vector or a handle on a Source, which names a case, a linear
 * combination of lists or an extreme over lists; reading an entry walks that tree down to its
 * leaves. Asking for the whole list evaluates it once and caches it in the Source, and asking to
 * change it turns it into a stored list. The range checks try a cheap bound first and recover
 * records one by one only if that bound is too large.
 */
#include "analysis/static/case_records.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <variant>

#include "analysis/static/case_state.hpp"
#include "analysis/static/recovery.hpp"
#include "common/extremes.hpp"
#include "common/parallel.hpp"
#include "elements/beam_loads.hpp"

namespace welv_analysis {

using welv_assembly::kDofsPerNode;
using welv_elements::Vec12;

namespace {

// The twelve node displacements of bar `k` of the basis under the displacements `u`.
Vec12 end_motion(const RecoveryBasis& b, std::size_t k, std::span<const double> u) {
  // The six DOFs of a node lie next to each other in `u`, so the node position times kDofsPerNode
  // is the offset of its first one. `u` must be the full vector, supported DOFs included.
  Vec12 u12;
  const double* u1 = u.data() + b.n1[k] * kDofsPerNode;
  const double* u2 = u.data() + b.n2[k] * kDofsPerNode;
  for (std::size_t c = 0; c < 6; ++c) {
    u12[static_cast<int>(c)] = u1[c];
    u12[static_cast<int>(6 + c)] = u2[c];
  }
  return u12;
}

// The end values of bar `k` of the basis under the displacements `u`.
welv_elements::BeamEndValues end_values(const RecoveryBasis& b, std::size_t k,
                                        std::span<const double> u) {
  return welv_elements::beam_end_values(b.beam(k), end_motion(b, k, u));
}

}  // namespace

// Multiplies the loads by 2^e in place and takes displacements that the caller has already brought
// to the same size; `u_full` keeps its own size. From then on recovery runs on the raised values
// and scales its results back by 2^-e. Call it at most once per state: a second call would scale
// the loads again while `exponent` holds only the latest value.
void CaseState::bring_up(int e, std::vector<double> u_brought) {
  exponent = e;
  brought = std::move(u_brought);
  for (auto& [dof, v] : loads) v = std::ldexp(v, e);
  for (welv_assembly::BarLoad& l : bar_loads) {
    welv_elements::BeamLoads& b = l.loads;
    for (int k = 0; k < 12; ++k) {
      b.fixed_end[k] = std::ldexp(b.fixed_end[k], e);
      b.fixed_end_unreleased[k] = std::ldexp(b.fixed_end_unreleased[k], e);
    }
    for (auto& row : b.span_load) {
      for (double& c : row) c = std::ldexp(c, e);
    }
    // Only the load components are scaled; the position `at` is no load and must stay as it is.
    for (welv_elements::SpanPointLoad& pl : b.point_loads) {
      for (double& c : pl.p) c = std::ldexp(c, e);
    }
  }
}

// Adds the global end forces that the bars at node `p` carry there and subtracts the loads on its
// DOFs; the remainder is what a support has to supply.
std::array<double, 6> CaseState::node_reactions(std::size_t p) const {
  const RecoveryBasis& b = *basis;
  // Displacements and loads must be of one size. The loads were scaled in place by bring_up, so a
  // raised state has to read `brought`, not `u_full`.
  const std::span<const double> u = exponent != 0 ? std::span<const double>(brought)
                                                  : u_full.values();
  std::array<double, 6> r{};
  // The bars of node `p` are the slice of `node_bars` between two consecutive entries of
  // `node_bars_start`; an empty slice leaves only the loads.
  for (std::size_t i = b.node_bars_start[p]; i < b.node_bars_start[p + 1]; ++i) {
    const std::size_t k = b.node_bars[i];
    welv_elements::BeamEndValues v = end_values(b, k, u);
    const welv_elements::Beam& beam = b.beam(k);
    if (beam.released && beam.released->with_bed) {
      // A bed condensed with the released ends: the forces the bar passes its nodes follow its
      // loads too (welv_elements::bedded_end_values).
      const welv_elements::BeamLoads* l = welv_assembly::loads_of(bar_loads, k);
      v.global_forces = welv_elements::bedded_end_values(
                            beam, end_motion(b, k, u),
                            l ? l->fixed_end_unreleased : Vec12::Zero(),
                            l ? l->fixed_end : Vec12::Zero())
                            .global_forces;
    }
    // The two ends are tested independently, so an entry with both ends at `p` adds both end
    // forces.
    if (b.n1[k] == p) {
      for (std::size_t c = 0; c < 6; ++c) r[c] += v.global_forces[static_cast<int>(c)];
    }
    if (b.n2[k] == p) {
      for (std::size_t c = 0; c < 6; ++c) r[c] += v.global_forces[static_cast<int>(6 + c)];
    }
  }
  // The loads list holds every entry that is not +0.0; subtracting +0.0 changes no bit.
  const std::size_t first = p * kDofsPerNode;
  // Needs `loads` sorted by DOF. With six DOFs a node, node 2 takes the entries from 12 up to but
  // not including 18; several entries on one DOF are subtracted one after the other.
  auto it = std::ranges::lower_bound(loads, first, {}, &std::pair<std::size_t, double>::first);
  for (; it != loads.end() && it->first < first + kDofsPerNode; ++it) r[it->first - first] -= it->second;
  // Scaling down comes last, so that the sums and differences are formed at the raised size, where
  // small values still have their full precision.
  if (exponent != 0) {
    for (double& v : r) v = std::ldexp(v, -exponent);
  }
  return r;
}

// Recovers the record at the raised size if there is one, then brings it down. Forces,
// displacements and load values are scaled; the bar's id, length, rigidities and the positions of
// point loads do not depend on the load size and are left alone.
BarForces CaseState::bar_record(std::size_t k) const {
  const RecoveryBasis& b = *basis;
  const std::span<const double> u = exponent != 0 ? std::span<const double>(brought)
                                                  : u_full.values();
  BarForces out;
  fill_bar_record(out, b.bar_ids[k], b.beam(k), end_values(b, k, u),
                  welv_assembly::loads_of(bar_loads, k));
  if (exponent != 0) {
    const auto down = [&](double& v) { v = std::ldexp(v, -exponent); };
    std::ranges::for_each(out.f_local, down);
    std::ranges::for_each(out.d_local, down);
    for (auto& row : out.span_load) std::ranges::for_each(row, down);
    for (welv_elements::SpanPointLoad& pl : out.point_loads) std::ranges::for_each(pl.p, down);
  }
  return out;
}

namespace {

using welv_elements::kLoadMargin;

// Whether a value stays within the range of doubles with the margin a load keeps.
bool in_range(double v) { return std::isfinite(v * kLoadMargin); }

// A bound on the field a bar's summed span loads make inside it, as action_in_range bounds one
// action's: each term a load value times at most the fourth power of the span (or 1 below 1),
// over a rigidity where it is a displacement, fewer than 128 of them, each times less than 2.
double span_field_bound(const welv_elements::Beam& beam, const welv_elements::BeamLoads& loads) {
  double largest = 0.0;  // NaN once a value is not a number
  const auto note = [&largest](double v) {
    // The order of the arguments matters: std::max returns its first argument when the comparison
    // is false, so a NaN already in `largest` survives every later value.
    largest = std::isnan(v) ? v : std::max(largest, std::abs(v));
  };
  for (int k = 0; k < 12; ++k) note(loads.fixed_end[k]);
  for (const auto& row : loads.span_load) {
    for (double c : row) note(c);
  }
  for (const welv_elements::SpanPointLoad& p : loads.point_loads) {
    for (double c : p.p) note(c);
  }
  const double l = std::max(1.0, beam.length);
  double flexibility = 1.0;
  for (double rigidity : {beam.e * beam.iy, beam.e * beam.iz, beam.sy ? beam.g * *beam.sy : 0.0,
                          beam.sz ? beam.g * *beam.sz : 0.0}) {
    // A rigidity of zero, or an absent shear rigidity, divides nothing and is passed over.
    // Starting from 1 keeps the force terms, which have no rigidity below them, inside the bound.
    if (rigidity != 0.0) flexibility = std::max(flexibility, 1.0 / std::abs(rigidity));
  }
  // The factor 256 is the 128 terms times 2. For a largest load value of 3, a span of 2 and
  // rigidities of at least 1 the bound is 3 * 256 * 16 * 1 = 12288. An overflow to infinity here
  // only sends the caller on to the exact scan.
  return largest * 256.0 * (l * l * l * l) * flexibility;
}

// Whether a bar's record stays within the range: its end values, and its field at the ends, at
// mid-span and at each point load's section (each term of the field grows with the abscissa, so
// the margin covers the sections between).
bool record_in_range(const BarForces& r) {
  // A NaN fails in_range just as an infinity does, so a record holding one is reported as out of
  // range.
  const auto all_in = [](const auto& values) { return std::ranges::all_of(values, in_range); };
  const auto at = [&](double xi) { return all_in(r.forces_at(xi)) && all_in(r.local_disp_at(xi)); };
  if (!all_in(r.f_local) || !all_in(r.d_local) || !at(0.0) || !at(0.5) || !at(1.0)) return false;
  return std::ranges::all_of(r.point_loads,
                             [&](const welv_elements::SpanPointLoad& p) { return at(p.at); });
}

// Room the quick bound leaves for sums of its terms (a reaction sums its bars', a section's field
// its span loads'), beyond the margin a load keeps.
constexpr double kQuickHeadroom = 1024.0;

}  // namespace

// An upper estimate of the case's results, made without recovering a single bar: the largest
// displacement times the basis's `response_gain`, the nodal loads, and the field that the span
// loads make inside each loaded bar.
double CaseState::result_bound() const {
  const RecoveryBasis& b = *basis;
  // A case brought up from a subnormal size is bounded at its own size.
  const double down = std::ldexp(1.0, -exponent);
  // A negative `u_largest` stands for a maximum not yet known, which is then taken from the
  // vector.
  const double largest = u_largest >= 0.0 ? u_largest : largest_magnitude(u_full.values());
  double bound = b.response_gain * largest;
  for (const auto& [dof, v] : loads) {
    bound = std::isnan(v) ? v : std::max(bound, std::abs(v) * down);
  }
  for (const welv_assembly::BarLoad& l : bar_loads) {
    bound = std::max(bound, span_field_bound(b.beam(l.bar_pos), l.loads) * down);
  }
  return bound;
}

// Returns the first result found outside the range, or nullopt. The index in the answer is a DOF
// for a displacement or a reaction and the bar's position in the basis for a bar.
std::optional<ResultOverflow> CaseState::beyond_range() const {
  using K = ResultOverflow::Kind;
  const RecoveryBasis& b = *basis;
  const std::span<const double> u = u_full.values();
  // The usual way out, without recovering anything. A NaN or infinite bound fails the test and
  // leads to the full scan, which decides on the actual values.
  if (std::isfinite(result_bound() * kLoadMargin * kQuickHeadroom)) return std::nullopt;

  for (std::size_t d = 0; d < u.size(); ++d) {
    if (!in_range(u[d])) return ResultOverflow{K::Displacement, d};
  }
  // A bar's forces before the reactions its nodes sum them into.
  for (std::size_t k = 0; k < b.bar_ids.size(); ++k) {
    if (!record_in_range(bar_record(k))) return ResultOverflow{K::Bar, k};
  }
  // `node_bars_start` has one entry more than there are nodes; the test for empty keeps the
  // unsigned subtraction from wrapping round.
  const std::size_t n_nodes = b.node_bars_start.empty() ? 0 : b.node_bars_start.size() - 1;
  for (std::size_t p = 0; p < n_nodes; ++p) {
    const std::array<double, 6> r = node_reactions(p);
    for (std::size_t c = 0; c < 6; ++c) {
      if (!in_range(r[c])) return ResultOverflow{K::Reaction, p * kDofsPerNode + c};
    }
  }
  return std::nullopt;
}

// The same two stages as CaseState::beyond_range, for lists that may also be combinations or
// extremes.
std::optional<ResultOverflow> results_beyond_range(std::span<const double> u,
                                                   const BarRecordList& bars,
                                                   const ReactionList& reactions) {
  using K = ResultOverflow::Kind;
  const std::optional<double> bar_bound = bars.magnitude_bound();
  const std::optional<double> reaction_bound = reactions.magnitude_bound();
  // A list that rests on stored values has no bound. Nothing is scanned then, so nullopt from here
  // says nothing about the size of the values.
  if (!bar_bound || !reaction_bound) return std::nullopt;
  double bound = std::max(*bar_bound, *reaction_bound);
  for (double v : u) bound = std::isnan(v) ? v : std::max(bound, std::abs(v));
  if (std::isfinite(bound * kLoadMargin * kQuickHeadroom)) return std::nullopt;
  for (std::size_t d = 0; d < u.size(); ++d) {
    if (!in_range(u[d])) return ResultOverflow{K::Displacement, d};
  }
  // Reads the records one at a time through value(), so the check does not fill the list's cache.
  for (std::size_t k = 0; k < bars.size(); ++k) {
    if (!record_in_range(bars.value(k))) return ResultOverflow{K::Bar, k};
  }
  for (std::size_t k = 0; k < reactions.size(); ++k) {
    if (!in_range(reactions.value(k))) return ResultOverflow{K::Reaction, k};
  }
  return std::nullopt;
}

// The recipe of a list that is not stored. Copies of such a list share one Source, and with it the
// cached values.
template <class T>
struct RecordList<T>::Source {
  struct Combined {
    // Supplies the size, ids and bar properties only. Its values enter the sum only if it is also
    // among `terms`.
    RecordList first;
    std::vector<double> coefficients;
    std::vector<RecordList> terms;
  };
  struct Extreme {
    std::vector<RecordList> states;
    bool maximum = false;
  };

  std::variant<std::shared_ptr<const CaseState>, Combined, Extreme> how;
  std::size_t count = 0;
  // Guards `all`, which is filled from const methods and possibly by several threads at once.
  mutable std::once_flag once;
  mutable std::vector<T> all;

  T value(std::size_t k) const;
  void materialise() const;
};

namespace {

// With coefficients 1.35 and 1.5 on values 10 and 4 the result is 13.5 + 6 = 19.5; without terms
// it is 0.
double combine_value(const RecordList<double>::Source::Combined& c, std::size_t k) {
  double r = 0.0;
  for (std::size_t t = 0; t < c.terms.size(); ++t) r += c.coefficients[t] * c.terms[t].value(k);
  return r;
}

BarForces combine_value(const RecordList<BarForces>::Source::Combined& c, std::size_t k) {
  // Bar `k` must be the same bar in `first` and in every term, as the records are matched by
  // position alone.
  const BarForces b0 = c.first.value(k);
  BarForces b;
  b.bar = b0.bar;
  b.length = b0.length;
  b.eiy = b0.eiy;
  b.eiz = b0.eiz;
  b.gasy = b0.gasy;
  b.gasz = b0.gasz;
  for (std::size_t t = 0; t < c.terms.size(); ++t) {
    const double f = c.coefficients[t];
    const BarForces src = c.terms[t].value(k);
    for (std::size_t i = 0; i < 12; ++i) b.f_local[i] += f * src.f_local[i];
    for (std::size_t i = 0; i < 12; ++i) b.d_local[i] += f * src.d_local[i];
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t i = 0; i < 3; ++i) b.span_load[r][i] += f * src.span_load[r][i];
    }
    // Point loads superpose as scaled copies of each term's loads.
    for (const welv_elements::SpanPointLoad& pl : src.point_loads) {
      // Loads are appended, not merged, even at the same section: terms with one and two point
      // loads give a record with three. A load of -10 under a coefficient of 1.5 becomes -15 at an
      // unchanged position.
      b.point_loads.push_back({pl.at, {f * pl.p[0], f * pl.p[1], f * pl.p[2]}});
    }
  }
  return b;
}

double fold(double a, double b, bool maximum) {
  return maximum ? welv_common::nan_max(a, b) : welv_common::nan_min(a, b);
}

double extreme_value(const RecordList<double>::Source::Extreme& e, std::size_t k) {
  // At least one state is required; the first one is read without a test.
  double v = e.states[0].value(k);
  for (std::size_t s = 1; s < e.states.size(); ++s) v = fold(v, e.states[s].value(k), e.maximum);
  return v;
}

// Each component is folded by itself, so the result may mix states: the maximum of end values (5,
// -2) and (3, 4) is (5, 4), which neither state has.
BarForces extreme_value(const RecordList<BarForces>::Source::Extreme& e, std::size_t k) {
  BarForces v = e.states[0].value(k);
  for (std::size_t s = 1; s < e.states.size(); ++s) {
    const BarForces other = e.states[s].value(k);
    for (std::size_t i = 0; i < 12; ++i) v.f_local[i] = fold(v.f_local[i], other.f_local[i], e.maximum);
    for (std::size_t i = 0; i < 12; ++i) v.d_local[i] = fold(v.d_local[i], other.d_local[i], e.maximum);
  }
  return v;
}

// The unnamed pointer only selects the overload for the list's value type. Index 14 is component 2
// of node 2, and the whole node is recovered to read it.
double state_value(const CaseState& s, std::size_t k, const double*) {
  return s.node_reactions(k / kDofsPerNode)[k % kDofsPerNode];
}

BarForces state_value(const CaseState& s, std::size_t k, const BarForces*) {
  return s.bar_record(k);
}

}  // namespace

template <class T>
T RecordList<T>::Source::value(std::size_t k) const {
  // Computes afresh on each call and does not look into `all`, so a caller that reads many entries
  // repeatedly is better served by the whole list.
  if (const auto* s = std::get_if<std::shared_ptr<const CaseState>>(&how)) {
    return state_value(**s, k, static_cast<const T*>(nullptr));
  }
  if (const auto* c = std::get_if<Combined>(&how)) return combine_value(*c, k);
  return extreme_value(std::get<Extreme>(how), k);
}

template <class T>
void RecordList<T>::Source::materialise() const {
  // Concurrent callers wait until the first has finished. If the evaluation throws, the flag stays
  // unset and the next call tries again.
  std::call_once(once, [&] {
    if constexpr (std::is_same_v<T, double>) {
      if (const auto* s = std::get_if<std::shared_ptr<const CaseState>>(&how)) {
        // Six reactions a node: each bar that touches it is recovered once for all six.
        all.resize(count);
        welv_common::parallel_for_index(count / kDofsPerNode, [&](std::size_t p) {
          const std::array<double, 6> r = (*s)->node_reactions(p);
          std::copy(r.begin(), r.end(), all.begin() + static_cast<std::ptrdiff_t>(p * kDofsPerNode));
        });
        return;
      }
    }
    // Combined and extreme reaction lists come this way too, one DOF at a time.
    all = welv_common::parallel_map(count, [&](std::size_t k) { return value(k); }, 64);
  });
}

template <class T>
RecordList<T> RecordList<T>::of_case(std::shared_ptr<const CaseState> state) {
  RecordList out;
  auto source = std::make_shared<Source>();
  if constexpr (std::is_same_v<T, double>) {
    source->count = state->u_full.size();
  } else {
    source->count = state->basis->bar_ids.size();
  }
  // Moved last, because the counts above are read through `state`.
  source->how = std::move(state);
  out.lazy_ = std::move(source);
  return out;
}

// `coefficients` and `terms` are paired by index, so there must be a coefficient for every term.
// The count is read from `first` before it is moved into the Source.
template <class T>
RecordList<T> RecordList<T>::combined(RecordList first, std::vector<double> coefficients,
                                      std::vector<RecordList> terms) {
  RecordList out;
  auto source = std::make_shared<Source>();
  source->count = first.size();
  source->how = typename Source::Combined{std::move(first), std::move(coefficients), std::move(terms)};
  out.lazy_ = std::move(source);
  return out;
}

// `states` must not be empty, and its lists must match in size and order, since the first one
// alone sets the count.
template <class T>
RecordList<T> RecordList<T>::extreme(std::vector<RecordList> states, bool maximum) {
  RecordList out;
  auto source = std::make_shared<Source>();
  source->count = states.front().size();
  source->how = typename Source::Extreme{std::move(states), maximum};
  out.lazy_ = std::move(source);
  return out;
}

// Bounds the list's values without computing them, or gives nullopt as soon as a list it needs is
// stored.
template <class T>
std::optional<double> RecordList<T>::magnitude_bound() const {
  if (!lazy_) return std::nullopt;
  if (const auto* s = std::get_if<std::shared_ptr<const CaseState>>(&lazy_->how)) {
    return (*s)->result_bound();
  }
  double bound = 0.0;
  if (const auto* c = std::get_if<typename Source::Combined>(&lazy_->how)) {
    for (std::size_t t = 0; t < c->terms.size(); ++t) {
      const std::optional<double> b = c->terms[t].magnitude_bound();
      if (!b) return std::nullopt;
      // By the triangle inequality a sum is at most the sum of its terms' sizes: coefficients 1.5
      // and -1 on bounds 10 and 4 give 15 + 4 = 19.
      bound += std::abs(c->coefficients[t]) * *b;
    }
    return bound;
  }
  for (const RecordList& state : std::get<typename Source::Extreme>(lazy_->how).states) {
    const std::optional<double> b = state.magnitude_bound();
    if (!b) return std::nullopt;
    // An extreme is a value of one of its states, so the largest of their bounds covers it. A NaN
    // is taken over explicitly and then stays, being the first argument of std::max.
    bound = std::isnan(*b) ? *b : std::max(bound, *b);
  }
  return bound;
}

template <class T>
std::size_t RecordList<T>::size() const {
  return lazy_ ? lazy_->count : stored_.size();
}

template <class T>
T RecordList<T>::value(std::size_t k) const {
  return lazy_ ? lazy_->value(k) : stored_[k];
}

// Finds the bar's id without recovering its record, by following the first list of a combination
// or an extreme down to a case or a stored record.
template <class T>
std::int64_t RecordList<T>::id(std::size_t k) const
  requires std::same_as<T, BarForces>
{
  if (!lazy_) return stored_[k].bar;
  if (const auto* s = std::get_if<std::shared_ptr<const CaseState>>(&lazy_->how)) {
    return (*s)->basis->bar_ids[k];
  }
  if (const auto* c = std::get_if<typename Source::Combined>(&lazy_->how)) return c->first.id(k);
  return std::get<typename Source::Extreme>(lazy_->how).states.front().id(k);
}

// For a list straight from a case one recovery serves all six components; other lists are read DOF
// by DOF.
template <class T>
std::array<double, 6> RecordList<T>::node_values(std::size_t p) const
  requires std::same_as<T, double>
{
  if (lazy_) {
    if (const auto* s = std::get_if<std::shared_ptr<const CaseState>>(&lazy_->how)) {
      return (*s)->node_reactions(p);
    }
  }
  std::array<double, 6> out{};
  for (std::size_t c = 0; c < 6; ++c) out[c] = value(p * kDofsPerNode + c);
  return out;
}

template <class T>
std::vector<double> RecordList<T>::section_values(std::size_t k, const SectionRead& read) const
  requires std::same_as<T, BarForces>
{
  const auto* e = lazy_ ? std::get_if<typename Source::Extreme>(&lazy_->how) : nullptr;
  if (e == nullptr) return read(value(k));
  // The extreme record holds the extremes of the end values with the span loads of the first
  // state: inside the bar it would be no state's field. Each state is read at the section.
  std::vector<double> v = e->states[0].section_values(k, read);
  for (std::size_t s = 1; s < e->states.size(); ++s) {
    const std::vector<double> other = e->states[s].section_values(k, read);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = fold(v[i], other[i], e->maximum);
  }
  return v;
}

// True only for two lists taken straight from cases that share the same basis object. False
// therefore means "not known to be the same", not "different".
template <class T>
bool RecordList<T>::same_bars_as(const RecordList& other) const
  requires std::same_as<T, BarForces>
{
  if (!lazy_ || !other.lazy_) return false;
  const auto* a = std::get_if<std::shared_ptr<const CaseState>>(&lazy_->how);
  const auto* b = std::get_if<std::shared_ptr<const CaseState>>(&other.lazy_->how);
  return a && b && (*a)->basis == (*b)->basis;
}

// The reference points into the stored vector or the Source's cache. It must not be kept across a
// mutate() of this list, which gives up its hold on the Source.
template <class T>
const std::vector<T>& RecordList<T>::all() const {
  if (!lazy_) return stored_.get();
  lazy_->materialise();
  return lazy_->all;
}

template <class T>
std::vector<T>& RecordList<T>::mutate() {
  if (lazy_) {
    // Copies the values before the Source is released, since all() refers into it; other lists on
    // the same Source are unaffected. Afterwards the list has no magnitude bound, and a former
    // extreme is read inside a bar from its folded record instead of state by state.
    stored_ = welv_common::CowVector<T>(all());
    lazy_.reset();
  }
  return stored_.mutate();
}

// The member templates are defined in this source file, so these are the value types other code
// can link against; members with a `requires` clause are instantiated only for the type that meets
// it.
template class RecordList<double>;
template class RecordList<BarForces>;

}  // namespace welv_analysis
