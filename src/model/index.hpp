// The id index of a validated model: user ids to positions in the model lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace welv_model {

// One id -> 0-based list position map. Used for lookups only; its iteration
// order never reaches a result.
using IdMap = std::unordered_map<std::int64_t, std::size_t>;

struct Index {
  IdMap nodes;
  IdMap sections;
  IdMap materials;
  IdMap bars;
  IdMap cables;  // cable elements
};

// Position of `id` in `map`, or nothing when the id is unknown.
inline std::optional<std::size_t> lookup(const IdMap& map, std::int64_t id) {
  const auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace welv_model
