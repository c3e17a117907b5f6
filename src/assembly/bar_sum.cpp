#include "assembly/bar_sum.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>

#include "common/fresh_pages.hpp"
#include "common/out_of_memory.hpp"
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
  for (std::size_t i = 0; i < n_items; ++i) {
    keys_of(i, [&](std::size_t k) { b.items[next[k]++] = i; });
  }
  return b;
}

// The bytes of a row index and of a value alike.
constexpr std::size_t kEntryBytes = sizeof(double);
static_assert(sizeof(std::uint64_t) == kEntryBytes);

// Storage for the entries one thread finds, in large blocks taken as they fill: the entries of
// a whole matrix run to megabytes, and lists grown entry by entry or allocated run by run would
// fault their fresh pages in one at a time and be copied as they grow.
class EntryBlocks {
 public:
  // Room for `count` more entries, contiguous: a new block when the last one has not that much
  // left. Until `used` claims some of it, the next call gives the same room again.
  std::pair<std::uint64_t*, double*> room(std::size_t count) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < count) {
      // Blocks grow with the matrix: a small model takes no megabytes it does not fill.
      const std::size_t grown =
          blocks_.empty() ? kFirstBlockEntries
                          : std::min(2 * blocks_.back().size, kMaxBlockEntries);
      Block b;
      b.size = std::max(count, grown);
      b.rows.reset(new std::uint64_t[b.size]);
      b.values.reset(new double[b.size]);
      for (void* data : {static_cast<void*>(b.rows.get()), static_cast<void*>(b.values.get())}) {
        welv_common::map_fresh_pages(data, b.size * kEntryBytes);
      }
      blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    return {b.rows.get() + b.used, b.values.get() + b.used};
  }
  void used(std::size_t count) { blocks_.back().used += count; }

 private:
  static constexpr std::size_t kFirstBlockEntries = std::size_t{1} << 12;
  static constexpr std::size_t kMaxBlockEntries = std::size_t{1} << 18;  // 2 MB of each
  struct Block {
    std::unique_ptr<std::uint64_t[]> rows;  // left uninitialised: written before read
    std::unique_ptr<double[]> values;
    std::size_t used = 0;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
};

// Where the entries of the columns of a run of nodes went.
struct ColumnRun {
  const std::uint64_t* rows = nullptr;
  const double* values = nullptr;
  std::size_t count = 0;
};

// What the sum reads of one bar, gathered once: its matrix and end nodes, and which of its 12
// DOFs are free (bit i for DOF i).
struct BarTerms {
  const welv_elements::Mat12* k;
  std::size_t n1;
  std::size_t n2;
  std::uint32_t free;
};

// The columns of one node summed onto the rows of one node (a neighbour, or itself):
// sum[c][q] for column component c and row component q, set where bit 6 c + q of `named` is.
struct NodeBlock {
  std::size_t node;
  std::uint64_t named;
  std::array<std::array<double, kDofsPerNode>, kDofsPerNode> sum;
};

// Per-thread scratch. `slot` is the block of each node in the columns being summed (-1 = none),
// always left all -1, so which thread runs which node never shows in the result.
struct ThreadScratch {
  std::vector<std::int32_t> slot;
  std::vector<NodeBlock> blocks;
  std::vector<const NodeBlock*> order;
  EntryBlocks entries;
};

welv_solver::CscMatrix build(std::span<const BarKinematics> bars, const DofMap& dofs,
                             const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
                             std::span<const welv_solver::Triplet> extra) {
  const std::size_t n = dofs.n_free;
  const std::size_t n_nodes = dofs.n_nodes;
  std::vector<std::size_t> full_of(n);
  // The first equation of each node: equations are numbered node by node.
  std::vector<std::size_t> first_eq(n_nodes + 1, 0);
  for (std::size_t d = 0; d < dofs.eq.size(); ++d) {
    if (!dofs.eq[d]) continue;
    full_of[*dofs.eq[d]] = d;
    ++first_eq[d / kDofsPerNode + 1];
  }
  for (std::size_t p = 0; p < n_nodes; ++p) first_eq[p + 1] += first_eq[p];
  std::vector<BarTerms> terms(bars.size());
  welv_common::parallel_for_index(
      bars.size(),
      [&](std::size_t b) {
        BarTerms& t = terms[b];
        t.k = &matrix(b);
        t.n1 = bars[b].n1_pos;
        t.n2 = bars[b].n2_pos;
        t.free = 0;
        for (std::size_t i = 0; i < 12; ++i) {
          const std::size_t end = i < 6 ? t.n1 : t.n2;
          if (dofs.eq[end * kDofsPerNode + i % 6]) t.free |= std::uint32_t{1} << i;
        }
      },
      1024);
  // Bars by node and extra terms by column, each in list order: walking them reproduces the
  // order in which a triplet list would hold the contributions to any one position.
  const Buckets by_node = bucket(n_nodes, bars.size(), [&](std::size_t b, auto&& put) {
    put(terms[b].n1);
    put(terms[b].n2);
  });
  const Buckets by_col = bucket(n, extra.size(), [&](std::size_t t, auto&& put) {
    put(static_cast<std::size_t>(extra[t].col));
  });

  welv_solver::CscMatrix a;
  a.nrows = n;
  a.ncols = n;
  a.col_ptr.assign(n + 1, 0);  // column counts first, at col_ptr[column + 1]
  tbb::enumerable_thread_specific<ThreadScratch> scratches([&] {
    ThreadScratch t;
    t.slot.assign(n_nodes, -1);
    t.blocks.reserve(16);
    t.order.reserve(16);
    return t;
  });

  // The columns of a node are summed together: each bar's matrix and the blocks of its end
  // nodes are then looked up once per node rather than once per column.
  constexpr std::size_t kNodesPerRun = 96;
  // The matrices are read from scattered records: those of the node this far ahead are asked
  // for while a node is summed.
  constexpr std::size_t kPrefetchAhead = 2;
  const std::size_t n_runs = (n_nodes + kNodesPerRun - 1) / kNodesPerRun;
  std::vector<ColumnRun> runs = welv_common::parallel_map(n_runs, [&](std::size_t r) {
    const std::size_t first_node = r * kNodesPerRun;
    const std::size_t last_node = std::min(n_nodes, first_node + kNodesPerRun);
    ThreadScratch& scratch = scratches.local();
    std::vector<std::int32_t>& slot = scratch.slot;
    std::vector<NodeBlock>& blocks = scratch.blocks;
    std::vector<const NodeBlock*>& order = scratch.order;
    // At most one entry per contribution.
    std::size_t bound = 0;
    for (std::size_t p = first_node; p < last_node; ++p) {
      std::size_t rows = 0;
      for (std::size_t b : by_node.of(p)) {
        rows += static_cast<std::size_t>(std::popcount(terms[b].free));
      }
      bound += rows * (first_eq[p + 1] - first_eq[p]);
    }
    for (std::size_t c = first_eq[first_node]; c < first_eq[last_node]; ++c) {
      bound += by_col.of(c).size();
    }
    const auto [rows_out, values_out] = scratch.entries.room(bound);
    ColumnRun run{rows_out, values_out, 0};

    auto block_of = [&](std::size_t node) -> NodeBlock& {
      std::int32_t& s = slot[node];
      if (s < 0) {
        s = static_cast<std::int32_t>(blocks.size());
        NodeBlock& blk = blocks.emplace_back();
        blk.node = node;
        blk.named = 0;
      }
      return blocks[static_cast<std::size_t>(s)];
    };
    // Contributions to one position are summed in the order met: bars in bar order (within a
    // bar, its rows in order), then the extra terms.
    auto add = [](NodeBlock& blk, std::size_t c, std::size_t q, double v) {
      const std::uint64_t bit = std::uint64_t{1} << (c * kDofsPerNode + q);
      if (blk.named & bit) {
        blk.sum[c][q] += v;
      } else {
        blk.sum[c][q] = v;
        blk.named |= bit;
      }
    };
    for (std::size_t node = first_node; node < last_node; ++node) {
      if (node + kPrefetchAhead < last_node) {
        const std::size_t ahead = node + kPrefetchAhead;
        for (std::size_t b : by_node.of(ahead)) {
          // The six columns of the bar's end at that node.
          const double* half = terms[b].k->data() + (terms[b].n1 == ahead ? 0 : 72);
          for (std::size_t i = 0; i < 72; i += 8) __builtin_prefetch(half + i);
        }
      }
      // The node's free components, in order: its columns.
      std::array<std::size_t, kDofsPerNode> comps{};
      std::size_t n_comps = 0;
      for (std::size_t c = 0; c < kDofsPerNode; ++c) {
        if (dofs.eq[node * kDofsPerNode + c]) comps[n_comps++] = c;
      }
      if (n_comps == 0) continue;
      blocks.clear();
      for (std::size_t b : by_node.of(node)) {
        const BarTerms& t = terms[b];
        const std::size_t side = t.n1 == node ? 0 : kDofsPerNode;
        for (std::size_t e = 0; e < 2; ++e) {
          const std::uint32_t free = (t.free >> (e * kDofsPerNode)) & 0x3f;
          if (free == 0) continue;
          NodeBlock& blk = block_of(e == 0 ? t.n1 : t.n2);
          for (std::size_t m = 0; m < n_comps; ++m) {
            const std::size_t c = comps[m];
            const double* col = t.k->data() + 12 * (side + c) + e * kDofsPerNode;
            for (std::size_t q = 0; q < kDofsPerNode; ++q) {
              if (!(free & (1u << q))) continue;
              const double v = col[q];
              if (v == 0.0) continue;
              add(blk, c, q, v);
            }
          }
        }
      }
      for (std::size_t m = 0; m < n_comps; ++m) {
        for (std::size_t t : by_col.of(first_eq[node] + m)) {
          const std::size_t row_dof = full_of[extra[t].row];
          add(block_of(row_dof / kDofsPerNode), comps[m], row_dof % kDofsPerNode,
              extra[t].value);
        }
      }
      // Equations are numbered node by node: nodes in ascending order give ascending rows.
      order.clear();
      for (const NodeBlock& blk : blocks) {
        slot[blk.node] = -1;
        order.push_back(&blk);
      }
      std::sort(order.begin(), order.end(),
                [](const NodeBlock* x, const NodeBlock* y) { return x->node < y->node; });
      for (std::size_t m = 0; m < n_comps; ++m) {
        const std::size_t c = comps[m];
        const std::size_t before = run.count;
        for (const NodeBlock* blk : order) {
          for (std::size_t q = 0; q < kDofsPerNode; ++q) {
            if (!(blk->named & (std::uint64_t{1} << (c * kDofsPerNode + q)))) continue;
            rows_out[run.count] = *dofs.eq[blk->node * kDofsPerNode + q];
            values_out[run.count] = blk->sum[c][q];
            ++run.count;
          }
        }
        a.col_ptr[first_eq[node] + m + 1] = run.count - before;
      }
    }
    scratch.entries.used(run.count);
    return run;
  });

  for (std::size_t c = 0; c < n; ++c) a.col_ptr[c + 1] += a.col_ptr[c];
  std::vector<std::uint64_t> run_start(n_runs + 1, 0);
  for (std::size_t r = 0; r < n_runs; ++r) run_start[r + 1] = run_start[r] + runs[r].count;
  const std::size_t nnz = a.col_ptr[n];
  a.row_idx.reserve(nnz);
  a.values.reserve(nnz);
  for (void* data : {static_cast<void*>(a.row_idx.data()), static_cast<void*>(a.values.data())}) {
    welv_common::map_fresh_pages(data, nnz * kEntryBytes);
  }
  a.row_idx.resize(nnz);
  a.values.resize(nnz);
  welv_common::parallel_for_index(n_runs, [&](std::size_t r) {
    std::copy_n(runs[r].rows, runs[r].count, a.row_idx.begin() + run_start[r]);
    std::copy_n(runs[r].values, runs[r].count, a.values.begin() + run_start[r]);
  });
  return a;
}

}  // namespace

std::expected<welv_solver::CscMatrix, AssemblyError> sum_bar_matrices(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
    std::span<const welv_solver::Triplet> extra) {
  // The matrix's entries, a row index and a value each, at most 144 per bar.
  return welv_common::building(
      [&] {
        return welv_common::out_of_memory_text(
            fmt::format("a {} x {} sparse matrix from {} bars", dofs.n_free, dofs.n_free,
                        bars.size()),
            144.0 * 16.0 * static_cast<double>(bars.size()));
      },
      [&] { return build(bars, dofs, matrix, extra); });
}

}  // namespace welv_assembly
