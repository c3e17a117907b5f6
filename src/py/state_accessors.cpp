/*
 * Reads one component of one node from a flat vector of six values per node, finding the node by a
 * linear search of the id list.
 */
#include "py/state_accessors.hpp"

#include <fmt/format.h>

#include "elements/node_dofs.hpp"
#include "py/parse.hpp"

namespace welv {

using welv_elements::kDofsPerNode;

double node_component(std::span<const double> full, std::span<const std::int64_t> node_ids,
                      std::int64_t node, std::string_view dof) {
  const auto d = static_cast<std::size_t>(dof_index(dof));
  for (std::size_t p = 0; p < node_ids.size(); ++p) {
    if (node_ids[p] != node) continue;
    // The node at position 2 with `d` = 4 reads entry 16. A vector too short for that leaves the
    // loop and gets the unknown-node error.
    if (kDofsPerNode * p + d >= full.size()) break;
    return full[kDofsPerNode * p + d];
  }
  bind::raise_value_error(fmt::format("unknown node {}", node));
}

}  // namespace welv
