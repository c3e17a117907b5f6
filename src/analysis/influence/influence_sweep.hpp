// The unit-load sweep behind influence lines and surfaces: the one place that reaches into the
// static pipeline for them. Everything else about lines and surfaces works on the ordinates this
// returns and never sees the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/influence/influence_effect.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_solver {
struct CscMatrix;
}

namespace welv_analysis {

struct StaticPipeline;

// The ordinates of `effect` for a unit nodal force +1.0 along global DOF `load_comp` (at most 5,
// checked by the caller) at each load node, in load-node order: the model is copied without its
// load cases, given one unit case per load node (ids 1, 2, ... in load-node order), validated
// (a failure is a Model error), built into a static pipeline (its errors unchanged) and swept
// by `solve_effect_sweep`. `chunk_columns` as there. With `saved`, the pipeline solves on that
// operator, saved for the model's structure, instead of assembling and factoring a stiffness
// (pipeline_on_operator).
[[nodiscard]] std::expected<std::vector<double>, AnalysisError> unit_load_ordinates(
    const welv_model::Model& model, const IlEffect& effect,
    std::span<const std::int64_t> load_nodes, std::uint64_t load_comp,
    std::size_t chunk_columns = 0, const welv_solver::CscMatrix* saved = nullptr);

// The ordinate of `effect` under every load case of `work` (the model `pipeline` was built
// from), in case order, read as static recovery reads results: a displacement component, a
// reaction (the attached bars' global end forces at the reaction DOF minus the nodal load
// there) or a bar's internal force at a relative abscissa. An effect whose node or bar `work`
// lacks, whose component is 6 or more, or a reaction on a DOF that no support of `work` blocks or
// springs, is refused (Assembly, Unsupported) before anything is solved.
//
// The cases are solved `chunk_columns` at a time (0: the engine's width, kSolveBlockColumns) on
// the one factor, chunks side by side on the worker pool: each chunk's loads are assembled,
// solved, gated and read in one task, into storage the task's thread keeps from chunk to chunk,
// and each ordinate is written into its place. Memory stays bounded by one chunk per thread
// however many cases there are. A column's bits may depend on the width of the solve that takes
// it (to about 1e-13 relative), so the engine keeps one width whatever the thread count: tests
// pass others to cross chunk boundaries on small models. Errors come in the order of a sweep in
// one block: the first load-assembly failure in case order, then the first gate failure in case
// order, then the first non-finite ordinate in case order (a Solve error "load case {id}"). A
// gate failure stops the solves of the later chunks but not their assembly; a non-finite
// ordinate is held back until every later chunk has passed the gate. A stop requested while
// the chunks run (common/interrupt.hpp) gives the Interrupted error.
[[nodiscard]] std::expected<std::vector<double>, AnalysisError> solve_effect_sweep(
    const StaticPipeline& pipeline, const welv_model::Model& work, const IlEffect& effect,
    std::size_t chunk_columns = 0);

}  // namespace welv_analysis
