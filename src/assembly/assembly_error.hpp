// The error of degree-of-freedom numbering and global assembly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "assembly/assembly_error_fwd.hpp"

namespace welv_assembly {

struct AssemblyError {
  // A record names an id that the model does not hold ("bar 7 node 12").
  struct BadReference {
    std::string what;
    bool operator==(const BadReference&) const = default;
  };
  // A request that assembly (or a driver built on it) refuses.
  struct Unsupported {
    std::string what;
    bool operator==(const Unsupported&) const = default;
  };
  // The sparse matrix could not be built; `what` is the library's description.
  struct SparseBuild {
    std::string what;
    bool operator==(const SparseBuild&) const = default;
  };
  // Supports and the structure option lock every DOF.
  struct NoFreeDofs {
    bool operator==(const NoFreeDofs&) const = default;
  };
  // A load of a case whose values, or the products the analysis forms from them, leave the
  // range of doubles: `load_index` is its position in the case (0-based), `load` names it as the
  // load checks do (welv_model::load_text), `overflow` says what overflows, where.
  struct LoadOverflow {
    std::int64_t case_id = 0;
    std::optional<std::string> case_name;
    std::size_t load_index = 0;
    std::string load;
    std::string overflow;
    bool operator==(const LoadOverflow&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<BadReference, Unsupported, SparseBuild, NoFreeDofs, LoadOverflow>;
  Kind kind;

  bool operator==(const AssemblyError&) const = default;
};

// The one-line message of an assembly error.
std::string to_string(const AssemblyError& e);

}  // namespace welv_assembly
