// What an influence line or surface is of: a support reaction, a nodal displacement or an
// internal force at a section of a bar. Apart from influence_line.hpp so that the unit-load sweep,
// which reads the effect, does not depend on the lines built from its ordinates.
#pragma once

#include <cstdint>
#include <variant>

namespace welv_analysis {

// The effect whose influence line (or surface) is wanted. An effect that names a node or bar the
// model lacks, a component of 6 or more, or a reaction on a DOF that no support blocks or springs
// is refused: its line would be zeros that read like a result.
struct IlEffect {
  // Reaction component `comp` (0..5: dx, dy, dz, rx, ry, rz, global axes) at a node.
  struct Reaction {
    std::int64_t node = 0;
    std::uint64_t comp = 0;
    bool operator==(const Reaction&) const = default;
  };
  // Global displacement component `comp` of a node.
  struct Displacement {
    std::int64_t node = 0;
    std::uint64_t comp = 0;
    bool operator==(const Displacement&) const = default;
  };
  // Internal force `comp` (0..5: N, Ty, Tz, Mx, My, Mz) at relative abscissa `xi` of a bar,
  // evaluated as BarForces::force_at does (xi is not clamped).
  struct BarForce {
    std::int64_t bar = 0;
    double xi = 0.0;
    std::uint8_t comp = 0;
    bool operator==(const BarForce&) const = default;
  };

  // The alternative index is the kind's tag: 0 reaction, 1 displacement, 2 bar force.
  using Kind = std::variant<Reaction, Displacement, BarForce>;
  Kind kind;

  bool operator==(const IlEffect&) const = default;
};

}  // namespace welv_analysis
