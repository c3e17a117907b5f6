#include "analysis/recovery.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "assembly/loads.hpp"
#include "common/parallel.hpp"
#include "model/section_variation.hpp"
#include "common/overloaded.hpp"

namespace welv_analysis {

using welv_elements::Vec12;
using welv_elements::Vec3d;

namespace {

bool has_distributed_load(const welv_model::LoadCase& load_case) {
  return std::ranges::any_of(load_case.loads, [](const welv_model::Load& l) {
    return std::holds_alternative<welv_model::BarUniform>(l) ||
           std::holds_alternative<welv_model::BarLinear>(l) ||
           std::holds_alternative<welv_model::BarParabolic>(l) ||
           std::holds_alternative<welv_model::SelfWeight>(l);
  });
}

bool has_point_load(const welv_model::LoadCase& load_case) {
  return std::ranges::any_of(load_case.loads, [](const welv_model::Load& l) {
    return std::holds_alternative<welv_model::BarConcentrated>(l);
  });
}

// Adds to the rows the parabola through the values w0, wm, w1 at xi = 0, 0.5, 1.
void add_parabola(SpanLoadRows& rows, const Vec3d& w0, const Vec3d& wm, const Vec3d& w1) {
  for (int a = 0; a < 3; ++a) {
    rows[a][0] += w0[a];
    rows[a][1] += 4.0 * wm[a] - 3.0 * w0[a] - w1[a];
    rows[a][2] += 2.0 * (w0[a] + w1[a]) - 4.0 * wm[a];
  }
}

// Adds the line through w0 at xi = 0 and w1 at xi = 1.
void add_line(SpanLoadRows& rows, const Vec3d& w0, const Vec3d& w1) {
  for (int a = 0; a < 3; ++a) {
    rows[a][0] += w0[a];
    rows[a][1] += w1[a] - w0[a];
  }
}

void add_constant(SpanLoadRows& rows, const Vec3d& w) {
  for (int a = 0; a < 3; ++a) rows[a][0] += w[a];
}

Vec3d local_load(const welv_model::V3& w, welv_model::LoadFrame frame,
                 const welv_elements::Frame& r) {
  return welv_assembly::to_local_load(w, frame, r);
}

// Self weight of one bar: rho A(xi) times gravity in local axes, with the same section stations
// as load assembly.
void add_self_weight(SpanLoadRows& rows, const welv_assembly::BarKinematics& b,
                     const Vec3d& gravity) {
  const Vec3d g_local = b.frame * gravity;
  const auto& kind = *b.section_kind;
  auto q = [&](double xi) -> Vec3d {
    return b.rho * welv_model::props_at(kind, xi).sx * g_local;
  };
  if (std::holds_alternative<welv_model::VarLinSection>(kind)) {
    add_line(rows, q(0.0), q(1.0));
  } else if (std::holds_alternative<welv_model::VarParaSection>(kind)) {
    add_parabola(rows, q(0.0), q(0.5), q(1.0));
  } else {
    add_constant(rows, b.rho * b.sx * g_local);
  }
}

// Adds the distributed loads of one case, in load order, to the rows that `rows_of(bar_pos)`
// returns for each loaded bar. A load on an unknown bar is passed over.
template <class RowsOf>
void add_span_loads(std::span<const welv_assembly::BarKinematics> bars,
                    const welv_model::LoadCase& load_case, const welv_model::IdMap& bar_pos,
                    RowsOf&& rows_of) {
  auto at = [&](welv_model::Id id) -> const welv_assembly::BarKinematics* {
    const auto p = welv_model::lookup(bar_pos, id);
    if (!p || *p >= bars.size()) return nullptr;
    return &bars[*p];
  };
  for (const welv_model::Load& load : load_case.loads) {
    std::visit(
        welv_common::Overloaded{
            [&](const welv_model::BarUniform& l) {
              if (const auto* b = at(l.bar)) {
                add_constant(rows_of(b->bar_pos),
                             local_load({l.wx, l.wy, l.wz}, l.frame, b->frame));
              }
            },
            [&](const welv_model::BarLinear& l) {
              if (const auto* b = at(l.bar)) {
                add_line(rows_of(b->bar_pos), local_load(l.w1, l.frame, b->frame),
                         local_load(l.w2, l.frame, b->frame));
              }
            },
            [&](const welv_model::BarParabolic& l) {
              if (const auto* b = at(l.bar)) {
                add_parabola(rows_of(b->bar_pos), local_load(l.w0, l.frame, b->frame),
                             local_load(l.wm, l.frame, b->frame),
                             local_load(l.w1, l.frame, b->frame));
              }
            },
            [&](const welv_model::SelfWeight& l) {
              const Vec3d gravity(l.gx, l.gy, l.gz);
              for (const auto& b : bars) {
                if (b.rho != 0.0) add_self_weight(rows_of(b.bar_pos), b, gravity);
              }
            },
            // Every other kind acts at the ends or at a point, not along the span.
            [](const auto&) {},
        },
        load);
  }
}

// Appends the concentrated span loads of one case, in load order, to `list_of(bar_pos)`.
template <class ListOf>
void add_point_loads(std::span<const welv_assembly::BarKinematics> bars,
                     const welv_model::LoadCase& load_case, const welv_model::IdMap& bar_pos,
                     ListOf&& list_of) {
  for (const welv_model::Load& load : load_case.loads) {
    const auto* l = std::get_if<welv_model::BarConcentrated>(&load);
    if (!l) continue;
    const auto p = welv_model::lookup(bar_pos, l->bar);
    if (!p || *p >= bars.size()) continue;
    list_of(*p).push_back(
        SpanPointLoad{l->at, span_load_to_local({l->fx, l->fy, l->fz}, l->frame, bars[*p].frame)});
  }
}

// k v for a 12x12 matrix, column by column (contiguous columns: the loop vectorises). Called for
// every bar of every case, so it avoids the general product path.
Vec12 times(const welv_elements::Mat12& k, const Vec12& v) {
  // Summed in a local, not in the result: the result may be any memory, so every step would be
  // stored back to it.
  Vec12 sum = Vec12::Zero();
  for (int j = 0; j < 12; ++j) sum += k.col(j) * v[j];
  Vec12 out = sum;
  return out;
}

// k^T v, row by row of k^T (a dot product with each column of k).
Vec12 transpose_times(const welv_elements::Mat12& k, const Vec12& v) {
  Vec12 out;
  for (int i = 0; i < 12; ++i) out[i] = k.col(i).dot(v);
  return out;
}

}  // namespace

std::array<double, 3> span_load_to_local(const welv_model::V3& w, welv_model::LoadFrame frame,
                                         const welv_elements::Frame& bar_frame) {
  const Vec3d v = local_load(w, frame, bar_frame);
  return {v.x(), v.y(), v.z()};
}

std::optional<std::vector<SpanLoadRows>> span_load_polynomials(
    std::span<const welv_assembly::BarKinematics> bars, const welv_model::LoadCase& load_case,
    const welv_model::IdMap& bar_pos) {
  if (!has_distributed_load(load_case)) return std::nullopt;
  std::vector<SpanLoadRows> rows(bars.size(), SpanLoadRows{});
  add_span_loads(bars, load_case, bar_pos, [&](std::size_t p) -> SpanLoadRows& { return rows[p]; });
  return rows;
}

std::optional<std::vector<std::vector<SpanPointLoad>>> span_point_loads(
    std::span<const welv_assembly::BarKinematics> bars, const welv_model::LoadCase& load_case,
    const welv_model::IdMap& bar_pos) {
  if (!has_point_load(load_case)) return std::nullopt;
  std::vector<std::vector<SpanPointLoad>> out(bars.size());
  add_point_loads(bars, load_case, bar_pos,
                  [&](std::size_t p) -> std::vector<SpanPointLoad>& { return out[p]; });
  return out;
}

namespace {

// Writes every entry of `u` (6 per node): the rules of scatter_full_displacements.
void fill_full_displacements(const StaticPipeline& pipeline, std::span<const double> free_solution,
                             std::span<const Prescribed> prescribed, std::span<double> u) {
  const welv_assembly::DofMap& dofs = pipeline.dofs;
  const std::size_t dpn = dofs.dofs_per_node;
  for (std::size_t d = 0; d < u.size(); ++d) {
    const auto& e = dofs.eq[d];
    u[d] = e && *e < free_solution.size() ? free_solution[*e] : 0.0;
  }
  for (const auto& [d, v] : prescribed) {
    if (d < u.size()) u[d] = v;
  }
  for (std::size_t p = 0; p < pipeline.rotations.size(); ++p) {
    if (!pipeline.rotations[p]) continue;
    Eigen::Map<Eigen::Matrix<double, 6, 1>> node(u.data() + p * dpn);
    const Eigen::Matrix<double, 6, 1> support_frame = node;
    node = *pipeline.rotations[p] * support_frame;
  }
}

}  // namespace

std::vector<double> scatter_full_displacements(const StaticPipeline& pipeline,
                                               std::span<const double> free_solution,
                                               std::span<const Prescribed> prescribed) {
  std::vector<double> u(pipeline.dofs.n_nodes * pipeline.dofs.dofs_per_node);
  fill_full_displacements(pipeline, free_solution, prescribed, u);
  return u;
}

std::array<double, 6> node_displacements(const welv_assembly::DofMap& dofs,
                                         std::span<const welv_assembly::NodeRotation> rotations,
                                         std::span<const double> free_solution,
                                         std::span<const Prescribed> prescribed,
                                         std::size_t node_pos) {
  const std::size_t dpn = dofs.dofs_per_node;
  const std::size_t first = node_pos * dpn;
  Eigen::Matrix<double, 6, 1> u = Eigen::Matrix<double, 6, 1>::Zero();
  for (std::size_t c = 0; c < 6; ++c) {
    const auto& e = dofs.eq[first + c];
    if (e && *e < free_solution.size()) u[static_cast<int>(c)] = free_solution[*e];
  }
  for (const auto& [d, v] : prescribed) {
    if (d >= first && d < first + 6) u[static_cast<int>(d - first)] = v;
  }
  if (node_pos < rotations.size() && rotations[node_pos]) {
    const Eigen::Matrix<double, 6, 1> support_frame = u;
    u = *rotations[node_pos] * support_frame;
  }
  return {u[0], u[1], u[2], u[3], u[4], u[5]};
}

namespace {

// The end values of a bar from its 12 end-node displacements; `exc` is the bar's offset transform
// (built once by the caller for all the cases it recovers), null when the bar has none.
BarEndValues end_values(const welv_assembly::BarKinematics& bar, const welv_elements::Mat12* exc,
                        const Vec12& u12) {
  const Vec12 u = exc ? times(*exc, u12) : u12;
  BarEndValues out;
  for (int k = 0; k < 4; ++k) out.local_disp.segment<3>(3 * k) = bar.frame * u.segment<3>(3 * k);
  out.local_forces = times(bar.k_local, out.local_disp);
  for (int k = 0; k < 4; ++k) {
    out.global_forces.segment<3>(3 * k) =
        bar.frame.transpose() * out.local_forces.segment<3>(3 * k);
  }
  // Forces at the offset bar ends reach the nodes through the rigid links.
  if (exc) out.global_forces = transpose_times(*exc, out.global_forces);
  return out;
}

}  // namespace

BarEndValues recover_bar_forces(const welv_assembly::BarKinematics& bar, const Vec12& u12) {
  if (!bar.exc) return end_values(bar, nullptr, u12);
  const welv_elements::Mat12 exc = bar.exc->transform();
  return end_values(bar, &exc, u12);
}

namespace {

// The recovery of one case, bar by bar. Each case's sums run over the bars in model order
// whatever else runs between two bars, so `recover_case` and the blocked loop of
// `recover_cases` give the same bits.
class CaseRecovery {
 public:
  // Writes over `reuse` when it is given and has this pipeline's shapes (blank_results gives
  // such records; every value is overwritten), into a new record otherwise.
  CaseRecovery(const RecoveryContext& context, std::size_t j, CaseResult* reuse)
      : context_(context),
        j_(j),
        dpn_(context.pipeline.dofs.dofs_per_node),
        fixed_end_(context.loads.fixed_end[j]) {
    const StaticPipeline& p = context.pipeline;
    const std::size_t n = p.dofs.n_nodes * dpn_;
    in_place_ = reuse != nullptr && reuse->u_full.size() == n && reuse->reactions.size() == n &&
                reuse->bar_forces.size() == p.bars.size();
    // The reactions start at zero and sum the bars' end forces.
    if (in_place_) {
      out_ = std::move(*reuse);
      std::fill(out_.reactions.begin(), out_.reactions.end(), 0.0);
    } else {
      out_.u_full.resize(n);
      out_.reactions.resize(n);
      out_.bar_forces.reserve(p.bars.size());
    }
    const Eigen::MatrixXd& block = context.solution_block;
    const auto rows = static_cast<std::size_t>(block.rows());
    fill_full_displacements(p, std::span<const double>(block.data() + rows * j, rows),
                            context.loads.prescribed[j], out_.u_full);
  }

  // Bars come in model order; `exc` is the bar's offset transform or null.
  void add_bar(const welv_assembly::BarKinematics& b, const welv_elements::Mat12* exc) {
    const double* u1 = out_.u_full.data() + b.n1_pos * dpn_;
    const double* u2 = out_.u_full.data() + b.n2_pos * dpn_;
    Vec12 u12;
    for (std::size_t c = 0; c < 6; ++c) {
      u12[static_cast<int>(c)] = u1[c];
      u12[static_cast<int>(6 + c)] = u2[c];
    }
    const BarEndValues v = end_values(b, exc, u12);
    double* a1 = out_.reactions.data() + b.n1_pos * dpn_;
    double* a2 = out_.reactions.data() + b.n2_pos * dpn_;
    for (std::size_t c = 0; c < 6; ++c) {
      a1[c] += v.global_forces[static_cast<int>(c)];
      a2[c] += v.global_forces[static_cast<int>(6 + c)];
    }

    BarForces& bf = record(b.bar_pos);
    bf.bar = context_.model.bars[b.bar_pos].id;
    bf.length = b.length;
    // The fixed-end list is in bar order: one cursor walks it along with the bars.
    while (next_fixed_end_ < fixed_end_.size() && fixed_end_[next_fixed_end_].bar_pos < b.bar_pos) {
      ++next_fixed_end_;
    }
    const bool loaded =
        next_fixed_end_ < fixed_end_.size() && fixed_end_[next_fixed_end_].bar_pos == b.bar_pos;
    // A bar without span actions has a zero fixed-end vector: subtracting it would change no bit.
    const Vec12 f = loaded ? Vec12(v.local_forces - fixed_end_[next_fixed_end_].f) : v.local_forces;
    for (int k = 0; k < 12; ++k) {
      bf.f_local[static_cast<std::size_t>(k)] = f[k];
      bf.d_local[static_cast<std::size_t>(k)] = v.local_disp[k];
    }
    bf.eiy = b.e * b.iy;
    bf.eiz = b.e * b.iz;
    bf.gasy = b.sy ? b.g * *b.sy : 0.0;
    bf.gasz = b.sz ? b.g * *b.sz : 0.0;
  }

  CaseResult finish() && {
    const StaticPipeline& p = context_.pipeline;
    const welv_model::LoadCase& load_case = context_.cases[j_];
    // Span loads go straight into the records (indexed by bar position): the same sums, in the
    // same order, as the tables of span_load_polynomials and span_point_loads, without
    // allocating them.
    auto& records = out_.bar_forces;
    add_span_loads(p.bars, load_case, p.index.bars,
                   [&](std::size_t pos) -> SpanLoadRows& { return records[pos].span_load; });
    add_point_loads(p.bars, load_case, p.index.bars,
                    [&](std::size_t pos) -> std::vector<SpanPointLoad>& {
                      return records[pos].point_loads;
                    });

    // The bars' end forces (fixed-end parts included, through `full`) minus the nodal loads.
    const std::vector<double>& full = context_.loads.full[j_];
    const std::size_t n = std::min(out_.reactions.size(), full.size());
    for (std::size_t i = 0; i < n; ++i) out_.reactions[i] -= full[i];

    out_.case_id = load_case.id;
    out_.non_superposable = false;
    return std::move(out_);
  }

 private:
  // The record of the bar at `pos`; bars come in order, so a new record is the next one.
  BarForces& record(std::size_t pos) {
    if (!in_place_) return out_.bar_forces.emplace_back();
    BarForces& bf = out_.bar_forces[pos];
    bf.span_load = {};
    bf.point_loads.clear();
    return bf;
  }

  const RecoveryContext& context_;
  std::size_t j_;
  std::size_t dpn_;
  std::span<const welv_assembly::BarFixedEnd> fixed_end_;
  std::size_t next_fixed_end_ = 0;
  bool in_place_ = false;
  CaseResult out_;
};

// Cases recovered together by one task: each bar's matrices are read from memory once for all
// of them instead of once per case (the matrices of all bars do not stay in cache from one case
// to the next).
constexpr std::size_t kMaxCasesPerTask = 16;
constexpr std::size_t kTasksPerWorker = 4;

bool all_finite(const std::vector<double>& v) {
  return std::ranges::all_of(v, [](double x) { return std::isfinite(x); });
}

}  // namespace

CaseResult recover_case(const RecoveryContext& context, std::size_t j) {
  CaseRecovery r(context, j, nullptr);
  const auto& bars = context.pipeline.bars;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    if (!bars[b].exc) {
      r.add_bar(bars[b], nullptr);
      continue;
    }
    const welv_elements::Mat12 exc = bars[b].exc->transform();
    r.add_bar(bars[b], &exc);
  }
  return std::move(r).finish();
}

std::vector<CaseResult> StaticPipeline::blank_results(std::size_t count) const {
  const std::size_t n = dofs.n_nodes * dofs.dofs_per_node;
  std::vector<CaseResult> out(count);
  welv_common::parallel_for_index(count, [&](std::size_t j) {
    out[j].u_full.resize(n);
    out[j].reactions.resize(n);
    out[j].bar_forces.resize(bars.size());
  });
  return out;
}

std::expected<std::vector<CaseResult>, AnalysisError> StaticPipeline::recover_cases(
    const welv_model::Model& model, std::span<const welv_model::LoadCase> cases,
    const Eigen::MatrixXd& solution_block, const CaseLoads& loads,
    std::vector<CaseResult> blank) const {
  const RecoveryContext context{model, cases, *this, solution_block, loads};
  const std::size_t n = cases.size();
  const bool reuse = blank.size() == n;
  // Blocks of nearly equal size, a few per worker: every worker stays busy to the end. The
  // grouping changes nothing in the results: every case is computed on its own.
  const auto workers =
      static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
  const std::size_t tasks = std::max(std::min(n, kTasksPerWorker * workers),
                                     (n + kMaxCasesPerTask - 1) / kMaxCasesPerTask);
  std::vector<CaseResult> results(n);
  std::vector<unsigned char> finite(n, 0);
  welv_common::parallel_for_index(tasks, [&](std::size_t t) {
    const std::size_t first = t * n / tasks;
    const std::size_t last = (t + 1) * n / tasks;
    std::vector<CaseRecovery> block;
    block.reserve(last - first);
    for (std::size_t j = first; j < last; ++j) {
      block.emplace_back(context, j, reuse ? &blank[j] : nullptr);
    }
    // Bar by bar, every case of the block: the bar's matrices stay in cache while the cases go
    // through it, and each case still walks its own vectors in bar order.
    for (std::size_t b = 0; b < bars.size(); ++b) {
      if (!bars[b].exc) {
        for (CaseRecovery& r : block) r.add_bar(bars[b], nullptr);
        continue;
      }
      const welv_elements::Mat12 exc = bars[b].exc->transform();
      for (CaseRecovery& r : block) r.add_bar(bars[b], &exc);
    }
    for (std::size_t j = first; j < last; ++j) {
      results[j] = std::move(block[j - first]).finish();
      finite[j] = all_finite(results[j].u_full) && all_finite(results[j].reactions);
    }
  });
  for (std::size_t j = 0; j < n; ++j) {
    if (!finite[j]) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
          welv_solver::SolveError::Kind::NonFinite,
          fmt::format("load case {}", results[j].case_id)}}});
    }
  }
  return results;
}

}  // namespace welv_analysis
