/*
 * Renders a cable error as its one-line message and compares two errors. to_string visits the
 * variant, and the type of the kind held selects the overload of Render. There is no catch-all
 * overload, so a kind added to the variant without a text here does not compile.
 */
#include "cable/cable_error.hpp"

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_cable {

using welv_common::Num;

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const CableError::NonFinite& e) const {
    return fmt::format("non-finite cable input: {}", e.input);
  }
  std::string operator()(const CableError::EaNotPositive& e) const {
    return fmt::format("cable EA must be > 0 (got {})", Num{e.ea});
  }
  std::string operator()(const CableError::L0NotPositive& e) const {
    return fmt::format("cable L0 must be > 0 (got {})", Num{e.l0});
  }
  std::string operator()(const CableError::NegativeWeight& e) const {
    return fmt::format("cable weight per length must be >= 0 (got {})", Num{e.w});
  }
  std::string operator()(const CableError::VerticalChord& e) const {
    return fmt::format(
        "vertical cable chord (horizontal projection {} vs scale {}): the (H,V) catenary "
        "parameterization degenerates; vertical hangers are not supported",
        Num{e.horizontal_projection}, Num{e.scale});
  }
  std::string operator()(const CableError::ChordTooLong& e) const {
    // The strain limit is printed from the constant itself, so the text follows a change of its
    // value.
    return fmt::format(
        "chord length {} exceeds the stretched cable length admissible within the "
        "linear-elastic model ({} at {} mean strain)",
        Num{e.chord}, Num{e.admissible_length}, Num{kAdmissibleMeanStrain});
  }
  std::string operator()(const CableError::WeightlessSlack& e) const {
    // Equality counts as slack too: at a chord equal to L0 the cable is unstretched, and without
    // weight nothing else tensions it.
    return fmt::format(
        "weightless cable with chord {} <= L0 {}: zero tension, indeterminate geometry",
        Num{e.chord}, Num{e.l0});
  }
  std::string operator()(const CableError::NotConverged& e) const {
    return fmt::format("{} did not converge within {} iterations", e.solver, e.iterations);
  }
  std::string operator()(const CableError::BracketFailed& e) const {
    // solve_tension_control gives two equal bounds when the tension at its shortest length is
    // already below the target: a chord of 10.45 gives 10 for both.
    return fmt::format(
        "tension control could not bracket the taut-branch root on L0 in [{}, {}]: target "
        "tension above the elastic cap or below the self-weight floor",
        Num{e.lower}, Num{e.upper});
  }
  std::string operator()(const CableError::TargetNotPositive& e) const {
    // Zero is refused as well as negative targets; solve_tension_control reports a NaN or infinite
    // one earlier, as NonFinite.
    return fmt::format("tension-control target must be > 0 (got {})", Num{e.target});
  }
};

}  // namespace

// Errors of different kinds are unequal, and an error that holds a NaN is unequal even to itself.
bool same_value(const CableError& a, const CableError& b) { return a == b; }

std::string to_string(const CableError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_cable
