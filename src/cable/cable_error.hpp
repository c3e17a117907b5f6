// The error of the elastic-catenary cable kernel.
//
// Each kind carries the values its one-line message needs; other areas embed a
// CableError and print its text inside their own messages.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "cable/cable_error_fwd.hpp"

namespace welv_cable {

// Mean strain above which a chord is judged too long for the linear-elastic
// cable model; it is printed in the ChordTooLong message.
inline constexpr double kAdmissibleMeanStrain = 0.05;

struct CableError {
  // An input value (named by `input`) is NaN or infinite.
  struct NonFinite {
    std::string input;
    bool operator==(const NonFinite&) const = default;
  };
  struct EaNotPositive {
    double ea = 0.0;
    bool operator==(const EaNotPositive&) const = default;
  };
  struct L0NotPositive {
    double l0 = 0.0;
    bool operator==(const L0NotPositive&) const = default;
  };
  struct NegativeWeight {
    double w = 0.0;
    bool operator==(const NegativeWeight&) const = default;
  };
  // The chord is (nearly) vertical: the (H, V) parameterisation degenerates.
  struct VerticalChord {
    double horizontal_projection = 0.0;
    double scale = 0.0;
    bool operator==(const VerticalChord&) const = default;
  };
  // The chord is longer than the cable can stretch at the admissible mean strain.
  struct ChordTooLong {
    double chord = 0.0;
    double admissible_length = 0.0;
    bool operator==(const ChordTooLong&) const = default;
  };
  struct WeightlessSlack {
    double chord = 0.0;
    double l0 = 0.0;
    bool operator==(const WeightlessSlack&) const = default;
  };
  // `solver` is "catenary-newton", "catenary-l0-newton" or "brent-tension-control".
  struct NotConverged {
    std::string solver;
    std::uint64_t iterations = 0;
    bool operator==(const NotConverged&) const = default;
  };
  struct BracketFailed {
    double lower = 0.0;
    double upper = 0.0;
    bool operator==(const BracketFailed&) const = default;
  };
  struct TargetNotPositive {
    double target = 0.0;
    bool operator==(const TargetNotPositive&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<NonFinite, EaNotPositive, L0NotPositive, NegativeWeight, VerticalChord,
                            ChordTooLong, WeightlessSlack, NotConverged, BracketFailed,
                            TargetNotPositive>;
  Kind kind;

  bool operator==(const CableError&) const = default;
};

// The one-line message of a cable error.
std::string to_string(const CableError& e);

}  // namespace welv_cable
