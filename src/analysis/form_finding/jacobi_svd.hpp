// The dense singular value decomposition of the small problems of form finding and cable
// adjustment: one-sided (Hestenes) Jacobi rotations on a matrix held as a list of columns.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

namespace welv_analysis::form_finding {

// The sweep limit of jacobi_svd.
inline constexpr std::uint64_t kJacobiMaxSweeps = 60;

// Decomposes `a` (n columns of m values) in place: on success its columns hold U·Σ, `v` (n
// columns of n values, supplied with that shape; its contents are overwritten) the right
// singular vectors, and the result the n column norms σ_k in column order, unsorted. Sweeps are
// row-cyclic; a pair is skipped when a column is zero or |γ| <= 1e-13·sqrt(αβ). Fails with the
// sweep limit when the last permitted sweep still rotated a pair; `a` and `v` are then left
// partly rotated. Nothing is allocated during the sweeps.
[[nodiscard]] std::expected<std::vector<double>, std::uint64_t> jacobi_svd(
    std::vector<std::vector<double>>& a, std::vector<std::vector<double>>& v);

}  // namespace welv_analysis::form_finding
