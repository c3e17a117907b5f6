#include "analysis/recovery.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "assembly/loads.hpp"
#include "common/parallel.hpp"
#include "model/section_variation.hpp"

namespace welv_analysis {

using welv_elements::Vec12;
using welv_elements::Vec3d;

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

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
  const auto& kind = b.section_kind;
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
        Overloaded{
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
  Vec12 out = Vec12::Zero();
  for (int j = 0; j < 12; ++j) out += k.col(j) * v[j];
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

std::vector<double> scatter_full_displacements(const StaticPipeline& pipeline,
                                               std::span<const double> free_solution,
                                               std::span<const Prescribed> prescribed) {
  const welv_assembly::DofMap& dofs = pipeline.dofs;
  const std::size_t dpn = dofs.dofs_per_node;
  std::vector<double> u(dofs.n_nodes * dpn, 0.0);
  for (std::size_t d = 0; d < u.size(); ++d) {
    if (dofs.eq[d] && *dofs.eq[d] < free_solution.size()) u[d] = free_solution[*dofs.eq[d]];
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

BarEndValues recover_bar_forces(const welv_assembly::BarKinematics& bar, const Vec12& u12) {
  const Vec12 u = bar.exc ? times(*bar.exc, u12) : u12;
  BarEndValues out;
  for (int k = 0; k < 4; ++k) out.local_disp.segment<3>(3 * k) = bar.frame * u.segment<3>(3 * k);
  out.local_forces = times(bar.k_local, out.local_disp);
  for (int k = 0; k < 4; ++k) {
    out.global_forces.segment<3>(3 * k) =
        bar.frame.transpose() * out.local_forces.segment<3>(3 * k);
  }
  // Forces at the offset bar ends reach the nodes through the rigid links.
  if (bar.exc) out.global_forces = transpose_times(*bar.exc, out.global_forces);
  return out;
}

namespace {

// The recovery of one case, bar by bar. Each case's sums run over the bars in model order
// whatever else runs between two bars, so `recover_case` and the blocked loop of
// `recover_cases` give the same bits.
class CaseRecovery {
 public:
  CaseRecovery(const RecoveryContext& context, std::size_t j)
      : context_(context), j_(j), dpn_(context.pipeline.dofs.dofs_per_node) {
    const Eigen::MatrixXd& block = context.solution_block;
    const auto rows = static_cast<std::size_t>(block.rows());
    out_.u_full = scatter_full_displacements(
        context.pipeline, std::span<const double>(block.data() + rows * j, rows),
        context.loads.prescribed[j]);
    acc_.assign(context.pipeline.dofs.n_nodes * dpn_, 0.0);
    out_.bar_forces.reserve(context.pipeline.bars.size());
  }

  void add_bar(const welv_assembly::BarKinematics& b) {
    Vec12 u12;
    for (std::size_t c = 0; c < 6; ++c) {
      u12[static_cast<int>(c)] = out_.u_full[b.n1_pos * dpn_ + c];
      u12[static_cast<int>(6 + c)] = out_.u_full[b.n2_pos * dpn_ + c];
    }
    const BarEndValues v = recover_bar_forces(b, u12);
    for (std::size_t c = 0; c < 6; ++c) {
      acc_[b.n1_pos * dpn_ + c] += v.global_forces[static_cast<int>(c)];
      acc_[b.n2_pos * dpn_ + c] += v.global_forces[static_cast<int>(6 + c)];
    }

    BarForces& bf = out_.bar_forces.emplace_back();
    bf.bar = context_.model.bars[b.bar_pos].id;
    bf.length = b.length;
    const std::vector<Vec12>& fixed_end = context_.loads.fixed_end[j_];
    const Vec12 f = b.bar_pos < fixed_end.size() ? Vec12(v.local_forces - fixed_end[b.bar_pos])
                                                 : v.local_forces;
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
    out_.reactions = std::move(acc_);
    const std::size_t n = std::min(out_.reactions.size(), full.size());
    for (std::size_t i = 0; i < n; ++i) out_.reactions[i] -= full[i];

    out_.case_id = load_case.id;
    out_.non_superposable = false;
    return std::move(out_);
  }

 private:
  const RecoveryContext& context_;
  std::size_t j_;
  std::size_t dpn_;
  std::vector<double> acc_;
  CaseResult out_;
};

// Cases recovered together by one task: each bar's matrices are read from memory once for all
// of them instead of once per case (the matrices of all bars do not stay in cache from one case
// to the next).
constexpr std::size_t kMaxCasesPerTask = 16;
constexpr std::size_t kBarsPerRun = 64;

}  // namespace

CaseResult recover_case(const RecoveryContext& context, std::size_t j) {
  CaseRecovery r(context, j);
  for (const welv_assembly::BarKinematics& b : context.pipeline.bars) r.add_bar(b);
  return std::move(r).finish();
}

std::expected<std::vector<CaseResult>, AnalysisError> StaticPipeline::recover_cases(
    const welv_model::Model& model, std::span<const welv_model::LoadCase> cases,
    const Eigen::MatrixXd& solution_block, const CaseLoads& loads) const {
  const RecoveryContext context{model, cases, *this, solution_block, loads};
  // Blocks of cases small enough to keep every worker busy. The grouping changes nothing in the
  // results: every case is computed on its own.
  const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t per_task =
      std::clamp<std::size_t>(cases.size() / (4 * std::max<std::size_t>(workers, 1)), 1,
                              kMaxCasesPerTask);
  const std::size_t tasks = (cases.size() + per_task - 1) / per_task;
  std::vector<CaseResult> results(cases.size());
  welv_common::parallel_for_index(tasks, [&](std::size_t t) {
    const std::size_t first = t * per_task;
    const std::size_t last = std::min(cases.size(), first + per_task);
    std::vector<CaseRecovery> block;
    block.reserve(last - first);
    for (std::size_t j = first; j < last; ++j) block.emplace_back(context, j);
    // Bars in short runs: a run's matrices stay in cache while every case of the block goes
    // through it, and each case still walks its own vectors in order.
    for (std::size_t run = 0; run < bars.size(); run += kBarsPerRun) {
      const std::size_t run_end = std::min(bars.size(), run + kBarsPerRun);
      for (CaseRecovery& r : block) {
        for (std::size_t b = run; b < run_end; ++b) r.add_bar(bars[b]);
      }
    }
    for (std::size_t j = first; j < last; ++j) results[j] = std::move(block[j - first]).finish();
  });
  const auto finite = [](const std::vector<double>& v) {
    return std::ranges::all_of(v, [](double x) { return std::isfinite(x); });
  };
  for (const CaseResult& r : results) {
    if (!finite(r.u_full) || !finite(r.reactions)) {
      return std::unexpected(AnalysisError{AnalysisError::Solve{welv_solver::SolveError{
          welv_solver::SolveError::Kind::NonFinite, fmt::format("load case {}", r.case_id)}}});
    }
  }
  return results;
}

}  // namespace welv_analysis
