// The symbolic analysis of a sparsity pattern and the storage of numeric factors,
// shared by both sparse solvers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

// The sparse package's factor object; only the solver's sources see its layout.
struct cholmod_factor_struct;

namespace welv_solver {

namespace detail {
struct SymbolicData;
}

// The fill-reducing ordering and elimination structure of one sparsity pattern,
// either column by column or in supernodes. It is immutable once built; copies
// of the handle share it through an atomic reference count, so factors that
// share an analysis may be released on any thread. Every factor made from it
// holds one reference.
struct SymbolicAnalysis {
  std::shared_ptr<const detail::SymbolicData> data;

  std::uint64_t n() const;            // number of equations
  std::uint64_t value_count() const;  // stored factor values, padding of supernodes included
  std::uint64_t nnz_l() const;        // structural non-zeros of L, diagonal included
  bool supernodal() const;
};

// How many symbolic analyses this process has made so far (both solvers): drivers that refactor
// on one analysis are checked by it.
[[nodiscard]] std::uint64_t symbolic_analyses_made();

// The values of one numeric factor, in the layout of the analysis it was
// computed on. Copying copies the values.
class FactorValues {
 public:
  FactorValues() = default;
  explicit FactorValues(cholmod_factor_struct* adopted) : factor_(adopted) {}
  FactorValues(const FactorValues& other);
  FactorValues(FactorValues&& other) noexcept : factor_(other.factor_) { other.factor_ = nullptr; }
  FactorValues& operator=(const FactorValues& other);
  FactorValues& operator=(FactorValues&& other) noexcept;
  ~FactorValues();

  bool empty() const { return factor_ == nullptr; }
  std::span<const double> view() const;

  cholmod_factor_struct* get() const { return factor_; }

 private:
  cholmod_factor_struct* factor_ = nullptr;
};

}  // namespace welv_solver
