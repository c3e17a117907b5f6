/*
 * Expands an assembly result, taken unopened, into a dense matrix; a failure of either stage
 * leaves under the same Assembly alternative.
 */
#include "analysis/dynamics/dense_form.hpp"

#include <utility>

#include "analysis/base/analysis_error.hpp"
#include "assembly/assembly_error.hpp"
#include "assembly/mass.hpp"

namespace welv_analysis::dynamics::detail {

std::expected<Eigen::MatrixXd, AnalysisError> dense(
    std::expected<welv_solver::CscMatrix, welv_assembly::AssemblyError> sparse) {
  using E = AnalysisError;
  // Must come before the dereference below: a result that holds an error has no matrix to read.
  if (!sparse) return std::unexpected(E{E::Assembly{std::move(sparse.error())}});
  auto d = welv_assembly::to_dense(*sparse);
  if (!d) return std::unexpected(E{E::Assembly{std::move(d.error())}});
  return std::move(*d);
}

}  // namespace welv_analysis::dynamics::detail
