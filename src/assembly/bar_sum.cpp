#include "assembly/bar_sum.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>

#include "common/parallel.hpp"

namespace welv_assembly {

namespace {

// Compressed lists: the items of key k are items[start[k] .. start[k+1]).
struct Buckets {
  std::vector<std::size_t> start;
  std::vector<std::size_t> items;

  std::span<const std::size_t> of(std::size_t k) const {
    return {items.data() + start[k], start[k + 1] - start[k]};
  }
};

// Items 0..n-1 grouped by key, ascending within each key.
template <class KeysOf>
Buckets bucket(std::size_t n_keys, std::size_t n_items, KeysOf&& keys_of) {
  Buckets b;
  b.start.assign(n_keys + 1, 0);
  for (std::size_t i = 0; i < n_items; ++i) keys_of(i, [&](std::size_t k) { ++b.start[k + 1]; });
  for (std::size_t k = 0; k < n_keys; ++k) b.start[k + 1] += b.start[k];
  b.items.resize(b.start[n_keys]);
  std::vector<std::size_t> next(b.start.begin(), b.start.end() - 1);
  for (std::size_t i = 0; i < n_items; ++i) keys_of(i, [&](std::size_t k) { b.items[next[k]++] = i; });
  return b;
}

// The stored entries of a run of columns.
struct ColumnRun {
  std::vector<std::uint64_t> rows;
  std::vector<double> values;
  std::vector<std::uint64_t> counts;  // per column of the run
};

welv_solver::CscMatrix build(std::span<const BarKinematics> bars, const DofMap& dofs,
                             const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
                             std::span<const welv_solver::Triplet> extra) {
  const std::size_t n = dofs.n_free;
  std::vector<std::size_t> full_of(n);
  for (std::size_t d = 0; d < dofs.eq.size(); ++d) {
    if (dofs.eq[d]) full_of[*dofs.eq[d]] = d;
  }
  // Which of the 12 DOFs of every bar are free.
  std::vector<std::array<bool, 12>> bar_free(bars.size());
  welv_common::parallel_for_index(
      bars.size(),
      [&](std::size_t b) {
        for (std::size_t i = 0; i < 12; ++i) {
          const std::size_t end = i < 6 ? bars[b].n1_pos : bars[b].n2_pos;
          bar_free[b][i] = dofs.eq[end * kDofsPerNode + i % 6].has_value();
        }
      },
      1024);
  // Bars by node and extra terms by column, each in list order: walking them reproduces the
  // order in which a triplet list would hold the contributions to any one position.
  const Buckets by_node = bucket(dofs.n_nodes, bars.size(), [&](std::size_t b, auto&& put) {
    put(bars[b].n1_pos);
    put(bars[b].n2_pos);
  });
  const Buckets by_col = bucket(n, extra.size(), [&](std::size_t t, auto&& put) {
    put(static_cast<std::size_t>(extra[t].col));
  });

  // Per-thread scratch: the slot of each node in the column being summed (-1 = none). Always
  // left all -1, so which thread runs which column never shows in the result.
  tbb::enumerable_thread_specific<std::vector<std::int32_t>> slots(
      [&] { return std::vector<std::int32_t>(dofs.n_nodes, -1); });

  constexpr std::size_t kColumnsPerRun = 512;
  const std::size_t n_runs = (n + kColumnsPerRun - 1) / kColumnsPerRun;
  std::vector<ColumnRun> runs = welv_common::parallel_map(n_runs, [&](std::size_t r) {
    const std::size_t first = r * kColumnsPerRun;
    const std::size_t last = std::min(n, first + kColumnsPerRun);
    std::vector<std::int32_t>& slot = slots.local();
    ColumnRun run;
    run.counts.resize(last - first);
    // The rows of one column, gathered node by node: the nodes met, and per node the sums of the
    // six components and whether any contribution named them.
    struct NodeRows {
      std::size_t node;
      std::array<double, kDofsPerNode> sum;
      std::array<bool, kDofsPerNode> named;
    };
    std::vector<NodeRows> col;
    col.reserve(16);
    // Contributions to one position are summed in the order met: bars in bar order, then the
    // extra terms.
    auto add = [&](std::size_t node, std::size_t comp, double v) {
      std::int32_t& s = slot[node];
      if (s < 0) {
        s = static_cast<std::int32_t>(col.size());
        col.push_back(NodeRows{node, {}, {}});
      }
      NodeRows& nr = col[static_cast<std::size_t>(s)];
      if (nr.named[comp]) {
        nr.sum[comp] += v;
      } else {
        nr.sum[comp] = v;
        nr.named[comp] = true;
      }
    };
    for (std::size_t c = first; c < last; ++c) {
      col.clear();
      const std::size_t d = full_of[c];
      const std::size_t node = d / kDofsPerNode;
      const std::size_t comp = d % kDofsPerNode;
      for (std::size_t b : by_node.of(node)) {
        const BarKinematics& bar = bars[b];
        const int j = static_cast<int>(bar.n1_pos == node ? comp : kDofsPerNode + comp);
        const welv_elements::Mat12& k = matrix(b);
        const std::array<bool, 12>& free = bar_free[b];
        for (int i = 0; i < 12; ++i) {
          if (!free[i]) continue;
          const double v = k(i, j);
          if (v == 0.0) continue;
          add(i < 6 ? bar.n1_pos : bar.n2_pos, static_cast<std::size_t>(i % 6), v);
        }
      }
      for (std::size_t t : by_col.of(c)) {
        const std::size_t row_dof = full_of[extra[t].row];
        add(row_dof / kDofsPerNode, row_dof % kDofsPerNode, extra[t].value);
      }
      // Equations are numbered node by node: nodes in ascending order give ascending rows.
      for (const NodeRows& nr : col) slot[nr.node] = -1;
      std::sort(col.begin(), col.end(),
                [](const NodeRows& a, const NodeRows& b) { return a.node < b.node; });
      std::uint64_t count = 0;
      for (const NodeRows& nr : col) {
        for (std::size_t q = 0; q < kDofsPerNode; ++q) {
          if (!nr.named[q]) continue;
          run.rows.push_back(*dofs.eq[nr.node * kDofsPerNode + q]);
          run.values.push_back(nr.sum[q]);
          ++count;
        }
      }
      run.counts[c - first] = count;
    }
    return run;
  });

  welv_solver::CscMatrix a;
  a.nrows = n;
  a.ncols = n;
  a.col_ptr.assign(n + 1, 0);
  std::vector<std::uint64_t> run_start(n_runs + 1, 0);
  for (std::size_t r = 0; r < n_runs; ++r) {
    const std::size_t first = r * kColumnsPerRun;
    for (std::size_t k = 0; k < runs[r].counts.size(); ++k) {
      a.col_ptr[first + k + 1] = a.col_ptr[first + k] + runs[r].counts[k];
    }
    run_start[r + 1] = run_start[r] + runs[r].rows.size();
  }
  a.row_idx.resize(a.col_ptr[n]);
  a.values.resize(a.col_ptr[n]);
  welv_common::parallel_for_index(n_runs, [&](std::size_t r) {
    std::copy(runs[r].rows.begin(), runs[r].rows.end(), a.row_idx.begin() + run_start[r]);
    std::copy(runs[r].values.begin(), runs[r].values.end(), a.values.begin() + run_start[r]);
    runs[r] = {};
  });
  return a;
}

}  // namespace

std::expected<welv_solver::CscMatrix, AssemblyError> sum_bar_matrices(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
    std::span<const welv_solver::Triplet> extra) {
  try {
    return build(bars, dofs, matrix, extra);
  } catch (const std::bad_alloc&) {
    return std::unexpected(AssemblyError{AssemblyError::SparseBuild{
        fmt::format("out of memory building a {} x {} matrix from {} bars", dofs.n_free,
                    dofs.n_free, bars.size())}});
  }
}

}  // namespace welv_assembly
