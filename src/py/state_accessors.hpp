// Accessors shared by the result classes of the nonlinear analyses whose record holds a state in
// the full layout: `u_full` and `reactions` (6 values per node in model node order, dx .. rz),
// `node_ids` (the model's node ids in that order), `residual_trace` and `iterations`.
//
// A class `PyX` holding such a record as its member `record` declares its members with the
// templates below and a `Docs` type naming the texts of its own documentation:
//   struct Docs { static constexpr const char* node_disp = "..."; ... };
//   method_def<node_disp_method<PyX, Docs>>(), getter_def<iterations_property<PyX, Docs>>(), ...
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "py/binding.hpp"

namespace welv {

// Component `dof` (parsed first, by dof_index) of node `node` in a full-layout vector: at
// 6 p + d, p the position of the first entry of `node_ids` equal to `node`. ValueError
// "unknown node {}" when no entry is, or when the vector does not reach that far.
[[nodiscard]] double node_component(std::span<const double> full,
                                    std::span<const std::int64_t> node_ids, std::int64_t node,
                                    std::string_view dof);

template <class PyX, class Docs>
inline constexpr auto node_disp_method = bind::method<PyX>(
    "node_disp", bind::Access::Shared, Docs::node_disp,
    [](const PyX& x, std::int64_t node, std::string_view dof) {
      return node_component(x.record.u_full, x.record.node_ids, node, dof);
    },
    bind::arg<std::int64_t>("node"), bind::arg<std::string_view>("dof"));

template <class PyX, class Docs>
inline constexpr auto reaction_method = bind::method<PyX>(
    "reaction", bind::Access::Shared, Docs::reaction,
    [](const PyX& x, std::int64_t node, std::string_view dof) {
      return node_component(x.record.reactions, x.record.node_ids, node, dof);
    },
    bind::arg<std::int64_t>("node"), bind::arg<std::string_view>("dof"));

template <class PyX, class Docs>
inline constexpr auto iterations_property = bind::property<PyX>(
    "iterations", bind::Access::Shared, Docs::iterations,
    [](const PyX& x) -> std::uint64_t { return x.record.iterations; });

template <class PyX, class Docs>
inline constexpr auto residual_trace_property = bind::property<PyX>(
    "residual_trace", bind::Access::Shared, Docs::residual_trace,
    [](const PyX& x) -> std::vector<double> { return x.record.residual_trace; });

}  // namespace welv
