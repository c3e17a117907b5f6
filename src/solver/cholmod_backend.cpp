// Everything that touches the sparse package (CHOLMOD) lives here.
//
// Rules kept by every call:
// - each call owns its own cholmod_common, so separate calls, and separate
//   solves on one factor, may run at the same time on different threads;
// - ordering is AMD only (dense-row threshold 10, aggressive absorption, the
//   package's defaults), followed by the weighted postorder;
// - only the lower triangle is read (stype -1 view of the stored matrix);
// - no regularisation (dbound 0) and no pivoting;
// - the package does not refuse every NaN or infinite pivot, so the pivots are
//   checked after each numeric phase;
// - calls that reach BLAS (the supernodal factorisation and solve) run inside
//   a `BlasUse`: the engine's BLAS at one thread (blas_use.hpp);
// - the package running out of memory is thrown on as running out of memory
//   (common/out_of_memory.hpp), with the size of what it was making: never
//   reported as a refused pivot, which drivers read as a mechanism or a
//   critical load.
#include "solver/cholmod_backend.hpp"

#include <cholmod.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/out_of_memory.hpp"
#include "solver/blas_use.hpp"

// The C library's stdout and stderr as the package's archives reach them: the archives are
// linked into the engine statically, and a few of their objects were not built
// position-independent, which a shared library cannot take with direct references to another
// library's data. The build renames those references to these two (CMakeLists.txt). The engine
// never lets the package print (print 0); should it, it prints where it always would.
extern "C" {
__attribute__((visibility("hidden"))) FILE* welv_suitesparse_stdout = stdout;
__attribute__((visibility("hidden"))) FILE* welv_suitesparse_stderr = stderr;
}

namespace welv_solver {

namespace detail {

// A pattern-only factor: permutation, column counts and, in the supernodal
// form, the supernode structure. Never modified after the analysis: numeric
// factors start from a copy of it.
struct SymbolicData {
  cholmod_factor* symbolic = nullptr;
  std::uint64_t n = 0;
  std::uint64_t value_count = 0;
  std::uint64_t nnz_l = 0;
  bool supernodal = false;

  SymbolicData() = default;
  SymbolicData(const SymbolicData&) = delete;
  SymbolicData& operator=(const SymbolicData&) = delete;
  ~SymbolicData();
};

}  // namespace detail

namespace {

using backend::Failure;
using backend::Form;

class Common {
 public:
  explicit Common(Form form = Form::LLt) {
    cholmod_l_start(&c_);
    c_.print = 0;  // the system writes no log
    c_.error_handler = nullptr;
    c_.useGPU = 0;
    // One method, AMD: the analysis never tries METIS (the stand-ins at the end of this file
    // rely on it).
    c_.nmethods = 1;
    c_.method[0].ordering = CHOLMOD_AMD;
    c_.method[0].prune_dense = 10.0;
    c_.method[0].aggressive = 1;
    c_.postorder = 1;
    c_.supernodal = form == Form::LLt ? CHOLMOD_AUTO : CHOLMOD_SUPERNODAL;
    c_.dbound = 0.0;  // no pivot is ever replaced
    c_.final_asis = 0;
    c_.final_super = 1;
    c_.final_ll = form == Form::LLt ? 1 : 0;
    c_.final_pack = 1;
    c_.final_monotonic = 1;
    c_.final_resymbol = 0;
    c_.quick_return_if_not_posdef = form == Form::LLt ? 1 : 0;
    c_.grow2 = 0;  // factors are never updated: columns get exactly their counts
  }
  Common(const Common&) = delete;
  Common& operator=(const Common&) = delete;
  ~Common() { cholmod_l_finish(&c_); }

  cholmod_common* get() { return &c_; }
  int status() const { return c_.status; }

 private:
  cholmod_common c_;
};

// Throws OutOfMemory when the package's status says it ran out of memory making `what` (made only
// then), of about `bytes`.
template <class What>
void throw_if_out_of_memory(int status, What&& what, double bytes) {
  if (status == CHOLMOD_OUT_OF_MEMORY) {
    throw welv_common::OutOfMemory(welv_common::out_of_memory_text(what(), bytes));
  }
}

// The numeric factor of `l`, `values` values, in the text of a failure.
std::string factor_text(const cholmod_factor* l, std::uint64_t values) {
  return fmt::format("the numeric factor of a {} x {} sparse matrix ({} values)", l->n, l->n,
                     values);
}

// The bytes of a numeric factor on `analysis`: its values, and as much again for its pattern at
// the most.
double factor_bytes(std::uint64_t value_count) { return 16.0 * static_cast<double>(value_count); }

// The bytes of a solve's work on `n` equations and `columns` right-hand sides: the package's
// permuted copy and its solution, n values each per column.
double solve_bytes(std::size_t n, Eigen::Index columns) {
  return 16.0 * static_cast<double>(n) * static_cast<double>(columns);
}

std::string solve_text(std::size_t n, Eigen::Index columns) {
  return fmt::format("the solution of {} right-hand sides of a {} x {} sparse system", columns, n,
                     n);
}

std::string status_text(int status) {
  switch (status) {
    case CHOLMOD_OUT_OF_MEMORY:
      return "out of memory";
    case CHOLMOD_TOO_LARGE:
      return "problem too large: the factor's size overflows the index type";
    case CHOLMOD_INVALID:
      return "invalid input";
    case CHOLMOD_NOT_INSTALLED:
      return "method not installed";
    default:
      return fmt::format("package status {}", status);
  }
}

// A read-only view of the stored matrix as a symmetric matrix whose lower
// triangle holds the values. Pinned in place: it points into itself when the
// matrix stores no entry (the package wants non-null arrays).
struct LowerView {
  cholmod_sparse s{};
  SuiteSparse_long no_index = 0;
  double no_value = 0.0;

  explicit LowerView(const CscMatrix& a) {
    static_assert(sizeof(SuiteSparse_long) == sizeof(std::uint64_t));
    s.nrow = a.nrows;
    s.ncol = a.ncols;
    s.nzmax = a.values.size();
    s.p = const_cast<std::uint64_t*>(a.col_ptr.data());
    s.i = a.row_idx.empty() ? static_cast<void*>(&no_index)
                            : const_cast<std::uint64_t*>(a.row_idx.data());
    s.x = a.values.empty() ? static_cast<void*>(&no_value) : const_cast<double*>(a.values.data());
    s.nz = a.col_count ? const_cast<std::uint64_t*>(a.col_count->data()) : nullptr;
    s.z = nullptr;
    s.stype = -1;
    s.itype = CHOLMOD_LONG;
    s.xtype = CHOLMOD_REAL;
    s.dtype = CHOLMOD_DOUBLE;
    s.sorted = 1;
    s.packed = a.col_count ? 0 : 1;
  }
  LowerView(const LowerView&) = delete;
  LowerView& operator=(const LowerView&) = delete;
};

// The package's description of a dense block of ours (real, column-major, its own leading
// dimension); the package reads and writes the block's storage through it.
cholmod_dense dense_view(Eigen::Ref<Eigen::MatrixXd> m) {
  cholmod_dense d{};
  d.nrow = static_cast<std::size_t>(m.rows());
  d.ncol = static_cast<std::size_t>(m.cols());
  d.d = static_cast<std::size_t>(m.outerStride());
  d.nzmax = d.d * d.ncol;
  d.x = m.data();
  d.z = nullptr;
  d.xtype = CHOLMOD_REAL;
  d.dtype = CHOLMOD_DOUBLE;
  return d;
}

std::vector<double> diagonal_of(const cholmod_factor* l) {
  const std::size_t n = l->n;
  std::vector<double> d(n);
  if (l->xtype == CHOLMOD_PATTERN) return d;
  const auto* x = static_cast<const double*>(l->x);
  if (l->is_super) {
    const auto* super = static_cast<const SuiteSparse_long*>(l->super);
    const auto* pi = static_cast<const SuiteSparse_long*>(l->pi);
    const auto* px = static_cast<const SuiteSparse_long*>(l->px);
    for (std::size_t s = 0; s < l->nsuper; ++s) {
      const SuiteSparse_long nsrow = pi[s + 1] - pi[s];
      for (SuiteSparse_long k = super[s]; k < super[s + 1]; ++k) {
        const SuiteSparse_long local = k - super[s];
        d[k] = x[px[s] + local * nsrow + local];
      }
    }
  } else {
    // Column by column: the diagonal is the first stored entry of its column.
    const auto* p = static_cast<const SuiteSparse_long*>(l->p);
    for (std::size_t j = 0; j < n; ++j) d[j] = x[p[j]];
  }
  return d;
}

bool pivot_refused(double d, Form form) {
  if (!std::isfinite(d)) return true;
  return form == Form::LLt ? !(d > 0.0) : d == 0.0;
}

// The first refused pivot in elimination order, described in one line, or
// nothing. The package stops at a zero pivot (either form) or a negative one
// (LL^T) and records its position as `minor`; NaN and infinite pivots pass
// through it and are found by the scan.
std::optional<Failure> refused_pivot(const cholmod_factor* l, Form form) {
  const std::size_t n = l->n;
  const std::size_t stop = std::min<std::size_t>(l->minor, n);
  const std::vector<double> d = diagonal_of(l);
  std::size_t k = 0;
  while (k < stop && !pivot_refused(d[k], form)) ++k;
  if (k == n) return std::nullopt;

  std::string what;
  if (k < stop || !std::isfinite(d[k])) {
    what = d[k] == 0.0 ? "zero" : fmt::format("{}", welv_common::Num{d[k]});
  } else {
    what = form == Form::LLt ? "zero or negative" : "zero";
  }
  const auto* perm = static_cast<const SuiteSparse_long*>(l->Perm);
  const long long equation = perm != nullptr ? static_cast<long long>(perm[k])
                                             : static_cast<long long>(k);
  return Failure{true,
                 fmt::format("pivot at elimination step {} of {} (equation {}) is {}", k, n,
                             equation, what),
                 static_cast<std::uint64_t>(equation)};
}

std::expected<cholmod_factor*, std::string> copy_symbolic(const detail::SymbolicData& data,
                                                          Form form, Common& c) {
  const auto what = [&] { return factor_text(data.symbolic, data.value_count); };
  cholmod_factor* l = cholmod_l_copy_factor(data.symbolic, c.get());
  if (l == nullptr) {
    throw_if_out_of_memory(c.status(), what, factor_bytes(data.value_count));
    return std::unexpected(status_text(c.status()));
  }
  if (form == Form::LDLt && l->is_super) {
    // The package factors LDL^T column by column only: drop the supernodes,
    // keep the ordering and the column counts.
    if (!cholmod_l_change_factor(CHOLMOD_PATTERN, 0, 0, 1, 1, l, c.get())) {
      const int status = c.status();
      cholmod_l_free_factor(&l, c.get());
      throw_if_out_of_memory(status, what, factor_bytes(data.value_count));
      return std::unexpected(status_text(status));
    }
  }
  return l;
}

}  // namespace

namespace detail {

SymbolicData::~SymbolicData() {
  if (symbolic != nullptr) {
    Common c;
    cholmod_l_free_factor(&symbolic, c.get());
  }
}

}  // namespace detail

// ---- SymbolicAnalysis ----

namespace {
std::atomic<std::uint64_t> analyses_made{0};
}

std::uint64_t symbolic_analyses_made() { return analyses_made.load(std::memory_order_relaxed); }

std::uint64_t SymbolicAnalysis::n() const { return data ? data->n : 0; }
std::uint64_t SymbolicAnalysis::value_count() const { return data ? data->value_count : 0; }
std::uint64_t SymbolicAnalysis::nnz_l() const { return data ? data->nnz_l : 0; }
bool SymbolicAnalysis::supernodal() const { return data && data->supernodal; }

// ---- FactorValues ----

FactorValues::FactorValues(const FactorValues& other) {
  if (other.factor_ != nullptr) {
    Common c;
    factor_ = cholmod_l_copy_factor(other.factor_, c.get());
    if (factor_ == nullptr) {
      // A copy that is not made must not pass for an empty factor.
      const auto* l = other.factor_;
      const std::uint64_t values = l->is_super ? l->xsize : l->nzmax;
      throw welv_common::OutOfMemory(welv_common::out_of_memory_text(
          "a copy of " + factor_text(l, values), factor_bytes(values)));
    }
  }
}

FactorValues& FactorValues::operator=(const FactorValues& other) {
  if (this != &other) *this = FactorValues(other);
  return *this;
}

FactorValues& FactorValues::operator=(FactorValues&& other) noexcept {
  if (this != &other) {
    FactorValues old(std::move(*this));
    factor_ = other.factor_;
    other.factor_ = nullptr;
  }
  return *this;
}

FactorValues::~FactorValues() {
  if (factor_ != nullptr) {
    Common c;
    cholmod_l_free_factor(&factor_, c.get());
  }
}

std::span<const double> FactorValues::view() const {
  if (factor_ == nullptr || factor_->xtype == CHOLMOD_PATTERN) return {};
  const std::size_t count = factor_->is_super ? factor_->xsize : factor_->nzmax;
  return {static_cast<const double*>(factor_->x), count};
}

SolveScratch::~SolveScratch() {
  if (y != nullptr || e != nullptr) {
    Common c;
    cholmod_l_free_dense(&y, c.get());
    cholmod_l_free_dense(&e, c.get());
  }
}

// ---- the package calls ----

namespace backend {

std::expected<SymbolicAnalysis, std::string> analyse(const CscMatrix& a, Form form) {
  analyses_made.fetch_add(1, std::memory_order_relaxed);
  Common c(form);
  LowerView view(a);
  cholmod_factor* l = cholmod_l_analyze(&view.s, c.get());
  if (l == nullptr) {
    // The analysis's own memory is not known beforehand: the matrix's size is said instead.
    throw_if_out_of_memory(
        c.status(),
        [&] {
          return fmt::format(
              "the symbolic analysis (ordering and elimination tree) of a {} x {} sparse matrix "
              "with {} stored entries",
              a.nrows, a.ncols, a.values.size());
        },
        0.0);
    return std::unexpected("symbolic analysis failed: " + status_text(c.status()));
  }

  auto data = std::make_shared<detail::SymbolicData>();
  data->symbolic = l;
  data->n = l->n;
  data->supernodal = l->is_super != 0;
  data->nnz_l = static_cast<std::uint64_t>(c.get()->lnz);
  if (l->is_super) {
    data->value_count = l->xsize;
  } else {
    const auto* counts = static_cast<const SuiteSparse_long*>(l->ColCount);
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < l->n; ++j) sum += static_cast<std::uint64_t>(counts[j]);
    data->value_count = sum;
  }
  return SymbolicAnalysis{std::move(data)};
}

std::expected<void, Failure> factorize(const SymbolicAnalysis& analysis, FactorValues& values,
                                       const CscMatrix& a, Form form, bool reuse) {
  Common c(form);
  if (!reuse || values.empty()) {
    auto fresh = copy_symbolic(*analysis.data, form, c);
    if (!fresh) return std::unexpected(Failure{false, "numeric factorisation failed: " + fresh.error()});
    values = FactorValues(*fresh);
  }
  cholmod_factor* l = values.get();
  LowerView view(a);
  // The supernodal form factors its dense blocks with BLAS and LAPACK; the
  // column-by-column form calls neither. CHOLMOD's parallel regions (copies
  // and zeroing, no arithmetic) are in the supernodal code too.
  std::optional<BlasUse> blas;
  if (l->is_super) blas.emplace();
  const int ok = cholmod_l_factorize(&view.s, l, c.get());
  blas.reset();
  if (!ok || c.status() < CHOLMOD_OK) {
    throw_if_out_of_memory(
        c.status(), [&] { return factor_text(l, analysis.value_count()); },
        factor_bytes(analysis.value_count()));
    return std::unexpected(
        Failure{false, "numeric factorisation failed: " + status_text(c.status())});
  }
  if (auto refused = refused_pivot(l, form)) {
    return std::unexpected(std::move(*refused));
  }
  return {};
}

namespace {

SupernodalLayout layout_of(const cholmod_factor* l) {
  static_assert(sizeof(SuiteSparse_long) == sizeof(std::int64_t));
  SupernodalLayout s;
  s.n = static_cast<std::int64_t>(l->n);
  s.nsuper = static_cast<std::int64_t>(l->nsuper);
  s.super = static_cast<const std::int64_t*>(l->super);
  s.pi = static_cast<const std::int64_t*>(l->pi);
  s.px = static_cast<const std::int64_t*>(l->px);
  s.rows = static_cast<const std::int64_t*>(l->s);
  s.perm = static_cast<const std::int64_t*>(l->Perm);
  s.x = static_cast<double*>(l->x);
  s.x_size = static_cast<std::int64_t>(l->xsize);
  return s;
}

}  // namespace

std::expected<SupernodalLayout, std::string> supernodal_storage(const SymbolicAnalysis& analysis,
                                                                FactorValues& values,
                                                                bool reuse) {
  if (!reuse || values.empty() || !values.get()->is_super ||
      values.get()->xtype == CHOLMOD_PATTERN) {
    Common c;
    const auto what = [&] {
      return factor_text(analysis.data->symbolic, analysis.value_count());
    };
    const double bytes = factor_bytes(analysis.value_count());
    cholmod_factor* l = cholmod_l_copy_factor(analysis.data->symbolic, c.get());
    if (l == nullptr) {
      throw_if_out_of_memory(c.status(), what, bytes);
      return std::unexpected(status_text(c.status()));
    }
    values = FactorValues(l);
    if (!l->is_super) return std::unexpected(std::string("the analysis is not supernodal"));
    // Allocates the values of every supernode; the package's LL^T flag stays set, the
    // solver knows the factor by the solver that made it.
    if (!cholmod_l_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, l, c.get())) {
      throw_if_out_of_memory(c.status(), what, bytes);
      return std::unexpected(status_text(c.status()));
    }
  }
  return layout_of(values.get());
}

std::optional<SupernodalLayout> supernodal_layout(const FactorValues& values) {
  const cholmod_factor* l = values.get();
  if (l == nullptr || !l->is_super || l->xtype == CHOLMOD_PATTERN) return std::nullopt;
  return layout_of(l);
}

void solve(const FactorValues& values, Eigen::Ref<Eigen::MatrixXd> rhs) {
  if (rhs.cols() == 0 || rhs.rows() == 0) return;
  cholmod_factor* l = values.get();
  // A solve has no error result; a failure must not pass for a solution, so
  // it leaves NaN, which every caller's finite-value check catches.
  if (l == nullptr || static_cast<std::size_t>(rhs.rows()) != l->n) {
    rhs.setConstant(std::nan(""));
    return;
  }
  std::optional<BlasUse> blas;
  if (l->is_super) blas.emplace();
  Common c;
  cholmod_dense b = dense_view(rhs);
  cholmod_dense* x = nullptr;
  cholmod_dense* y = nullptr;  // scratch for this call only
  cholmod_dense* e = nullptr;
  const int ok = cholmod_l_solve2(CHOLMOD_A, l, &b, nullptr, &x, nullptr, &y, &e, c.get());
  blas.reset();
  if (!ok && c.status() == CHOLMOD_OUT_OF_MEMORY) {
    cholmod_l_free_dense(&x, c.get());
    cholmod_l_free_dense(&y, c.get());
    cholmod_l_free_dense(&e, c.get());
    throw_if_out_of_memory(
        CHOLMOD_OUT_OF_MEMORY, [&] { return solve_text(l->n, rhs.cols()); },
        solve_bytes(l->n, rhs.cols()));
  }
  if (ok && x != nullptr) {
    const auto* xs = static_cast<const double*>(x->x);
    for (Eigen::Index col = 0; col < rhs.cols(); ++col) {
      std::memcpy(rhs.col(col).data(), xs + static_cast<std::size_t>(col) * x->d,
                  sizeof(double) * b.nrow);
    }
  } else {
    rhs.setConstant(std::nan(""));
  }
  cholmod_l_free_dense(&x, c.get());
  cholmod_l_free_dense(&y, c.get());
  cholmod_l_free_dense(&e, c.get());
}

namespace {

// block := A^-1 block for a supernodal LL^T factor, in the block's own storage: each column is
// permuted in place into elimination order, the two supernodal triangular solves run over the
// block, and each column is permuted back. These are the steps the package's solve takes for
// this factor, on the same values and with the same BLAS calls, so the bits are the same; what
// it saves is the package's permuted copy of the whole block (n x ncols values per solve in
// flight). Only the triangular solves reach BLAS: the permutations run outside its lock.
void supernodal_over(cholmod_factor* l, Eigen::Ref<Eigen::MatrixXd> block,
                     SolveScratch* scratch) {
  const auto n = static_cast<std::size_t>(l->n);
  const auto ncols = static_cast<std::size_t>(block.cols());
  const auto* perm = static_cast<const SuiteSparse_long*>(l->Perm);
  std::vector<double> own_column;
  std::vector<double> own_e;
  std::vector<double>& t = scratch != nullptr ? scratch->column : own_column;
  std::vector<double>& e_values = scratch != nullptr ? scratch->e_values : own_e;
  t.resize(n);
  for (std::size_t col = 0; col < ncols; ++col) {
    double* x = block.col(static_cast<Eigen::Index>(col)).data();
    std::copy_n(x, n, t.data());
    for (std::size_t k = 0; k < n; ++k) x[k] = t[static_cast<std::size_t>(perm[k])];
  }
  const std::size_t e_size = ncols * static_cast<std::size_t>(l->maxesize);
  if (e_values.size() < e_size) e_values.resize(e_size);
  cholmod_dense x = dense_view(block);
  cholmod_dense e{};
  e.nrow = std::max<std::size_t>(e_size, 1);
  e.ncol = 1;
  e.d = e.nrow;
  e.nzmax = e.nrow;
  if (e_values.empty()) e_values.resize(1);
  e.x = e_values.data();
  e.z = nullptr;
  e.xtype = CHOLMOD_REAL;
  e.dtype = CHOLMOD_DOUBLE;
  int ok = 0;
  {
    BlasUse blas;
    Common c;
    ok = cholmod_l_super_lsolve(l, &x, &e, c.get()) &&
         cholmod_l_super_ltsolve(l, &x, &e, c.get());
    if (!ok) {
      throw_if_out_of_memory(
          c.status(), [&] { return solve_text(n, block.cols()); }, solve_bytes(n, block.cols()));
    }
  }
  // A failure shows as NaN, which every caller's finite-value check catches.
  if (!ok) {
    block.setConstant(std::nan(""));
    return;
  }
  for (std::size_t col = 0; col < ncols; ++col) {
    double* y = block.col(static_cast<Eigen::Index>(col)).data();
    std::copy_n(y, n, t.data());
    for (std::size_t k = 0; k < n; ++k) y[static_cast<std::size_t>(perm[k])] = t[k];
  }
}

// The package's solve scratch after a solve: kept in `scratch` for the next solve, or freed.
void keep_or_free(SolveScratch* scratch, cholmod_dense* y, cholmod_dense* e, Common& c) {
  if (scratch != nullptr) {
    scratch->y = y;
    scratch->e = e;
  } else {
    cholmod_l_free_dense(&y, c.get());
    cholmod_l_free_dense(&e, c.get());
  }
}

// Columns the package's column-by-column solve takes together: it permutes, solves and permutes
// back the right-hand sides this many at a time, whatever their number.
constexpr Eigen::Index kSimplicialGroup = 4;

// block := A^-1 block for a column-by-column factor, the block's columns lying apart (a leading
// dimension above n): the package solves each group of columns it would take together from the
// block into a contiguous solution of the group's width, copied back over the group. Each group
// is solved as within one solve of the whole block, with the same bits, and no solution the
// size of the block is allocated.
void simplicial_apart(cholmod_factor* l, Eigen::Ref<Eigen::MatrixXd> block, SolveScratch* scratch) {
  const Eigen::Index n = block.rows();
  Common c;
  cholmod_dense* y = scratch != nullptr ? scratch->y : nullptr;
  cholmod_dense* e = scratch != nullptr ? scratch->e : nullptr;
  std::vector<double> own;
  std::vector<double>& solution = scratch != nullptr ? scratch->column : own;
  bool ok = true;
  bool out_of_memory = false;
  try {
    for (Eigen::Index first = 0; ok && first < block.cols(); first += kSimplicialGroup) {
      const Eigen::Index count = std::min(kSimplicialGroup, block.cols() - first);
      auto group = block.middleCols(first, count);
      solution.resize(static_cast<std::size_t>(n * count));
      Eigen::Map<Eigen::MatrixXd> into(solution.data(), n, count);
      cholmod_dense b = dense_view(group);
      // The package reuses a solution of exactly the shape, leading dimension and type it
      // needs, which `into` is (as in solve_over below).
      cholmod_dense xv = dense_view(into);
      cholmod_dense* x = &xv;
      ok = cholmod_l_solve2(CHOLMOD_A, l, &b, nullptr, &x, nullptr, &y, &e, c.get()) != 0;
      if (ok) group = into;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
    out_of_memory = true;
  }
  // The scratch the package may have replaced is kept (or freed) before anything is thrown.
  out_of_memory = out_of_memory || (!ok && c.status() == CHOLMOD_OUT_OF_MEMORY);
  keep_or_free(scratch, y, e, c);
  if (out_of_memory) {
    throw_if_out_of_memory(
        CHOLMOD_OUT_OF_MEMORY, [&] { return solve_text(l->n, block.cols()); },
        solve_bytes(l->n, block.cols()));
  }
  // A failure shows as NaN, which every caller's finite-value check catches.
  if (!ok) block.setConstant(std::nan(""));
}

}  // namespace

void solve_over(const FactorValues& values, Eigen::Ref<Eigen::MatrixXd> block,
                SolveScratch* scratch) {
  if (block.cols() == 0 || block.rows() == 0) return;
  cholmod_factor* l = values.get();
  if (l == nullptr || static_cast<std::size_t>(block.rows()) != l->n) {
    block.setConstant(std::nan(""));
    return;
  }
  if (l->is_super && l->is_ll && l->xtype == CHOLMOD_REAL && l->Perm != nullptr) {
    welv_common::building(
        [&] {
          return welv_common::out_of_memory_text(solve_text(l->n, block.cols()),
                                                 solve_bytes(l->n, block.cols()));
        },
        [&] { supernodal_over(l, block, scratch); });
    return;
  }
  if (block.outerStride() != block.rows()) {
    simplicial_apart(l, block, scratch);
    return;
  }
  std::optional<BlasUse> blas;
  if (l->is_super) blas.emplace();
  Common c;
  const cholmod_dense view = dense_view(block);  // leading dimension n: contiguous columns
  // The right-hand sides and the solution are two descriptions of one storage. The package
  // reuses a solution of exactly the shape, leading dimension and type it needs (n x ncols,
  // leading dimension n, real), which `view` is; it reads the right-hand sides into its own
  // permuted scratch before it writes the solution of the same columns back from it, so every
  // column is read before it is overwritten (a test pins this against solve_in_place, for the
  // supernodal and the column-by-column forms).
  cholmod_dense b = view;
  cholmod_dense x = view;
  cholmod_dense* xp = &x;
  // The package reuses scratch of the shape it needs and replaces any other, so a kept scratch
  // is always the package's own storage.
  cholmod_dense* y = scratch != nullptr ? scratch->y : nullptr;
  cholmod_dense* e = scratch != nullptr ? scratch->e : nullptr;
  const int ok = cholmod_l_solve2(CHOLMOD_A, l, &b, nullptr, &xp, nullptr, &y, &e, c.get());
  blas.reset();
  const int status = c.status();
  keep_or_free(scratch, y, e, c);
  if (!ok) {
    throw_if_out_of_memory(
        status, [&] { return solve_text(l->n, block.cols()); }, solve_bytes(l->n, block.cols()));
  }
  // A failure shows as NaN, which every caller's finite-value check catches.
  if (!ok) block.setConstant(std::nan(""));
}

std::vector<double> stored_diagonal(const FactorValues& values) {
  if (values.empty()) return {};
  return diagonal_of(values.get());
}

}  // namespace backend

}  // namespace welv_solver

// Newer releases of the sparse package carry METIS inside their archive, in an object the build
// leaves out (CMakeLists.txt: a shared object cannot take its thread-local variables). These two
// entry points stand in for it only so that the package's references to them resolve: nothing
// calls them. The package reaches METIS only from an analysis asked to try it (an ordering method
// CHOLMOD_METIS or CHOLMOD_NESDIS, or nmethods 0, its default, which tries METIS after AMD when
// AMD's ordering is poor), and the engine's one analysis (backend::analyse, cholmod_l_analyze
// without a given permutation) runs on a `Common` above, which sets nmethods 1 and method[0] to
// AMD: AMD alone. What they return (METIS_ERROR) is no safeguard, as the package does not treat
// every METIS error code as a failure: the guarantee is those options. With an older release
// these names are not referred to and stay unused.
extern "C" __attribute__((visibility("hidden"))) int SuiteSparse_metis_METIS_NodeND(
    std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,
    std::int64_t*) {
  return -4;
}
extern "C" __attribute__((visibility("hidden"))) int SuiteSparse_metis_METIS_ComputeVertexSeparator(
    std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,
    std::int64_t*) {
  return -4;
}
