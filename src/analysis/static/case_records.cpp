#include "analysis/static/case_records.hpp"

#include <algorithm>
#include <mutex>
#include <variant>

#include "analysis/static/case_state.hpp"
#include "analysis/static/recovery.hpp"
#include "common/extremes.hpp"
#include "common/parallel.hpp"

namespace welv_analysis {

using welv_assembly::kDofsPerNode;
using welv_elements::Vec12;

namespace {

// The twelve node displacements of bar `k` of the basis under the displacements `u`.
Vec12 end_motion(const RecoveryBasis& b, std::size_t k, std::span<const double> u) {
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

std::array<double, 6> CaseState::node_reactions(std::size_t p) const {
  const RecoveryBasis& b = *basis;
  std::array<double, 6> r{};
  for (std::size_t i = b.node_bars_start[p]; i < b.node_bars_start[p + 1]; ++i) {
    const std::size_t k = b.node_bars[i];
    welv_elements::BeamEndValues v = end_values(b, k, u_full.values());
    const welv_elements::Beam& beam = b.beam(k);
    if (beam.released && beam.released->with_bed) {
      // A bed condensed with the released ends: the forces the bar passes its nodes follow its
      // loads too (welv_elements::bedded_end_values).
      const welv_elements::BeamLoads* l = welv_assembly::loads_of(bar_loads, k);
      v.global_forces = welv_elements::bedded_end_values(
                            beam, end_motion(b, k, u_full.values()),
                            l ? l->fixed_end_unreleased : Vec12::Zero(),
                            l ? l->fixed_end : Vec12::Zero())
                            .global_forces;
    }
    if (b.n1[k] == p) {
      for (std::size_t c = 0; c < 6; ++c) r[c] += v.global_forces[static_cast<int>(c)];
    }
    if (b.n2[k] == p) {
      for (std::size_t c = 0; c < 6; ++c) r[c] += v.global_forces[static_cast<int>(6 + c)];
    }
  }
  // The loads list holds every entry that is not +0.0; subtracting +0.0 changes no bit.
  const std::size_t first = p * kDofsPerNode;
  auto it = std::ranges::lower_bound(loads, first, {}, &std::pair<std::size_t, double>::first);
  for (; it != loads.end() && it->first < first + kDofsPerNode; ++it) r[it->first - first] -= it->second;
  return r;
}

BarForces CaseState::bar_record(std::size_t k) const {
  const RecoveryBasis& b = *basis;
  BarForces out;
  fill_bar_record(out, b.bar_ids[k], b.beam(k), end_values(b, k, u_full.values()),
                  welv_assembly::loads_of(bar_loads, k));
  return out;
}

template <class T>
struct RecordList<T>::Source {
  struct Combined {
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
  mutable std::once_flag once;
  mutable std::vector<T> all;

  T value(std::size_t k) const;
  void materialise() const;
};

namespace {

double combine_value(const RecordList<double>::Source::Combined& c, std::size_t k) {
  double r = 0.0;
  for (std::size_t t = 0; t < c.terms.size(); ++t) r += c.coefficients[t] * c.terms[t].value(k);
  return r;
}

BarForces combine_value(const RecordList<BarForces>::Source::Combined& c, std::size_t k) {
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
      b.point_loads.push_back({pl.at, {f * pl.p[0], f * pl.p[1], f * pl.p[2]}});
    }
  }
  return b;
}

double fold(double a, double b, bool maximum) {
  return maximum ? welv_common::nan_max(a, b) : welv_common::nan_min(a, b);
}

double extreme_value(const RecordList<double>::Source::Extreme& e, std::size_t k) {
  double v = e.states[0].value(k);
  for (std::size_t s = 1; s < e.states.size(); ++s) v = fold(v, e.states[s].value(k), e.maximum);
  return v;
}

BarForces extreme_value(const RecordList<BarForces>::Source::Extreme& e, std::size_t k) {
  BarForces v = e.states[0].value(k);
  for (std::size_t s = 1; s < e.states.size(); ++s) {
    const BarForces other = e.states[s].value(k);
    for (std::size_t i = 0; i < 12; ++i) v.f_local[i] = fold(v.f_local[i], other.f_local[i], e.maximum);
    for (std::size_t i = 0; i < 12; ++i) v.d_local[i] = fold(v.d_local[i], other.d_local[i], e.maximum);
  }
  return v;
}

double state_value(const CaseState& s, std::size_t k, const double*) {
  return s.node_reactions(k / kDofsPerNode)[k % kDofsPerNode];
}

BarForces state_value(const CaseState& s, std::size_t k, const BarForces*) {
  return s.bar_record(k);
}

}  // namespace

template <class T>
T RecordList<T>::Source::value(std::size_t k) const {
  if (const auto* s = std::get_if<std::shared_ptr<const CaseState>>(&how)) {
    return state_value(**s, k, static_cast<const T*>(nullptr));
  }
  if (const auto* c = std::get_if<Combined>(&how)) return combine_value(*c, k);
  return extreme_value(std::get<Extreme>(how), k);
}

template <class T>
void RecordList<T>::Source::materialise() const {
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
  source->how = std::move(state);
  out.lazy_ = std::move(source);
  return out;
}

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

template <class T>
RecordList<T> RecordList<T>::extreme(std::vector<RecordList> states, bool maximum) {
  RecordList out;
  auto source = std::make_shared<Source>();
  source->count = states.front().size();
  source->how = typename Source::Extreme{std::move(states), maximum};
  out.lazy_ = std::move(source);
  return out;
}

template <class T>
std::size_t RecordList<T>::size() const {
  return lazy_ ? lazy_->count : stored_.size();
}

template <class T>
T RecordList<T>::value(std::size_t k) const {
  return lazy_ ? lazy_->value(k) : stored_[k];
}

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

template <class T>
bool RecordList<T>::same_bars_as(const RecordList& other) const
  requires std::same_as<T, BarForces>
{
  if (!lazy_ || !other.lazy_) return false;
  const auto* a = std::get_if<std::shared_ptr<const CaseState>>(&lazy_->how);
  const auto* b = std::get_if<std::shared_ptr<const CaseState>>(&other.lazy_->how);
  return a && b && (*a)->basis == (*b)->basis;
}

template <class T>
const std::vector<T>& RecordList<T>::all() const {
  if (!lazy_) return stored_.get();
  lazy_->materialise();
  return lazy_->all;
}

template <class T>
std::vector<T>& RecordList<T>::mutate() {
  if (lazy_) {
    stored_ = welv_common::CowVector<T>(all());
    lazy_.reset();
  }
  return stored_.mutate();
}

template class RecordList<double>;
template class RecordList<BarForces>;

}  // namespace welv_analysis
