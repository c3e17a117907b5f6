// The dense optimiser of cable and load adjustment.
//
// Find the factors x (n unknowns) that minimise a weighted norm of x subject to
// equality rows a·x = b and inequality rows a·x <= b:
//   L1    sum w_i |x_i|          (exact linear programme, two-phase simplex)
//   L2    sum (w_i x_i)^2        (primal active-set QP from an LP-feasible start)
//   Linf  max w_i |x_i|          (exact linear programme with a bound t)
// The solve runs on a normalised copy (weights by the largest, each row by its largest
// coefficient) and maps x, the objective and the multipliers back. Every candidate is
// checked against its optimality conditions; a violated condition is an error.
//
// Multiplier convention: L = f(x) + sum lambda_k (a_k·x - b_k) + sum mu_j (a_j·x - b_j),
// stationarity grad f + A^T lambda + A^T mu = 0, mu_j >= 0 at an optimum.
//
// Everything is dense and sequential; the caller bounds the problem size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace welv_optim {

enum class ObjectiveNorm : std::uint8_t { L1 = 0, L2 = 1, Linf = 2 };

// The origin of one constraint row.
struct ConstraintRef {
  enum class Tag : std::uint8_t {
    TargetEquality = 0,
    TargetUpper = 1,
    TargetLower = 2,
    UnknownUpper = 3,
    UnknownLower = 4,
  };
  Tag tag = Tag::TargetEquality;
  std::size_t index = 0;
  bool operator==(const ConstraintRef&) const = default;
};

// "target 3 (equality)", "unknown 0 (lower bound)", ...
std::string constraint_text(const ConstraintRef& ref);

struct LinRow {
  ConstraintRef origin;
  std::vector<double> coeffs;  // n values
  double rhs = 0.0;
};

struct OptimProblem {
  std::vector<double> weights;  // n values, finite and positive (checked by the caller)
  std::vector<LinRow> eq;       // coeffs · x = rhs
  std::vector<LinRow> ineq;     // coeffs · x <= rhs
  std::size_t n = 0;
  // Rows of the working systems whose dependence reaches this relative level (after the
  // unknowns and rows are scaled) are refused as singular.
  double rank_tol = 1e-10;
};

// The normalised constraint set: kept rows, scaled, with their scale and caller position.
struct NormRows {
  std::vector<LinRow> eq;
  std::vector<LinRow> ineq;
  std::vector<double> eq_scale;
  std::vector<std::size_t> eq_pos;
  std::vector<double> ineq_scale;
  std::vector<std::size_t> ineq_pos;
};

struct OptimSolution {
  std::vector<double> x;
  std::vector<double> eq_multipliers;    // one per caller equality row
  std::vector<double> ineq_multipliers;  // one per caller inequality row
  double objective = 0.0;
  // stationarity, primal feasibility, dual feasibility, complementary slackness
  std::array<double, 4> kkt{};
};

struct OptimError {
  struct Infeasible {
    std::vector<ConstraintRef> offending;
    bool operator==(const Infeasible&) const = default;
  };
  struct PivotCap {
    std::string operation;
    std::size_t iterations = 0;
    bool operator==(const PivotCap&) const = default;
  };
  struct SingularKkt {
    std::string operation;
    bool operator==(const SingularKkt&) const = default;
  };
  struct KktViolated {
    std::string condition;
    double residual = 0.0;
    double tolerance = 0.0;
    bool operator==(const KktViolated&) const = default;
  };
  // A pending interrupt (Ctrl-C) stopped the solve; nothing of it is returned.
  struct Interrupted {
    bool operator==(const Interrupted&) const = default;
  };
  std::variant<Infeasible, PivotCap, SingularKkt, KktViolated, Interrupted> kind;
  bool operator==(const OptimError&) const = default;
};

std::string message(const OptimError& e);

// --- Standard-form linear programme: minimise c·z, A z = b, z >= 0, b >= 0 ----------------

enum class LpObjective : std::uint8_t { None, L1, Linf };

struct StandardLp {
  std::vector<std::vector<double>> rows;  // m rows of N values
  std::vector<double> rhs;                // m values, each >= 0
  std::vector<double> cost;               // N values
  std::vector<ConstraintRef> origins;     // one per row
};

struct SimplexResult {
  std::vector<double> z;  // N values
  std::vector<double> y;  // one dual value per row
  double objective = 0.0;
  std::size_t pivots = 0;  // both phases and the drive-out
};

// Work counts of one solve, for benchmarks.
struct OptimStats {
  std::size_t pivots = 0;     // simplex pivots
  std::size_t qp_solves = 0;  // working-set systems solved
};

// Columns: x+ (n), x- (n), [Linf: t], one slack per inequality row, [Linf: 2n norm slacks].
// Rows: equality rows, inequality rows, [Linf: two norm rows per unknown]. A row with a
// negative right-hand side is negated.
StandardLp encode_lp(const NormRows& rows, std::size_t n, LpObjective objective,
                     const std::vector<double>& weights);

// Dense two-phase tableau simplex under Bland's rule.
std::expected<SimplexResult, OptimError> simplex(const StandardLp& lp);

// Pivot cap of the simplex with m rows and N columns: 100·(2m + N) + 200.
std::size_t simplex_pivot_cap(std::size_t m, std::size_t n_columns);
// Working-set solve cap of the QP: 50·(n + m_e + m_i) + 50.
std::size_t qp_solve_cap(std::size_t n, std::size_t m_eq, std::size_t m_ineq);

// The optimality check of a candidate: r = g + A^T lambda + A^T mu over the kept rows, four
// scaled residuals (stationarity, primal feasibility, dual feasibility, complementary
// slackness), the first above 1e-9 (or NaN) being a `KktViolated` error.
std::expected<std::array<double, 4>, OptimError> check_kkt(const std::vector<double>& x,
                                                          const std::vector<double>& g,
                                                          const NormRows& rows, double g_scale,
                                                          const std::vector<double>& lambda,
                                                          const std::vector<double>& mu);

// The unit of each of `n` unknowns over the coefficient rows `rows`: the largest finite
// |coefficient| of its column, or 1 for a column with none (or whose largest one has no finite
// reciprocal). Each unknown measured in its unit has largest coefficient 1, so that a rank or a
// solve does not depend on the units the caller chose.
std::vector<double> column_units(std::size_t n, std::span<const std::span<const double>> rows);

// How far the optimum `solution` of `problem` moves when the right-hand sides move by their
// rounding (`rounding`: one value per row, the equality rows then the inequality rows): per
// unknown, the sum over the rows that hold the optimum of |dx_k / db_j| · rounding_j, the
// derivative taken with the structure of the optimum kept (solution_spread.cpp). Two solves of
// problems that differ only by that rounding can put an unknown this far apart.
std::vector<double> rounding_spread(const OptimProblem& problem, const OptimSolution& solution,
                                    ObjectiveNorm objective, std::span<const double> rounding);

// `stats`, when given, receives the work counts.
std::expected<OptimSolution, OptimError> solve(const OptimProblem& problem,
                                               ObjectiveNorm objective,
                                               OptimStats* stats = nullptr);

}  // namespace welv_optim
