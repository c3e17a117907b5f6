// Small parsers shared by the binding classes. Each refusal raises ValueError
// with its text (thrown as `bind::Raise`, mapped by the entry shim).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/base/bar_end.hpp"
#include "common/ascii.hpp"
#include "model/geometry.hpp"
#include "model/prestress_losses.hpp"
#include "model/record_decls.hpp"

namespace welv {

// "dx", "dy", "dz", "rx", "ry", "rz" (ASCII case ignored, nothing trimmed)
// to 0..5; otherwise "unknown DOF '{}'" with the lowered text.
int dof_index(std::string_view name);

// The DOFs named in a list such as "dx dy\trz": pieces split at runs of
// Unicode white space, each mapped by `dof_index` from left to right (the
// first unknown piece is refused); a DOF named twice is set once, an empty or
// blank list sets nothing.
std::array<bool, 6> dof_flags(std::string_view dofs);

// Refuses DOF `dof` (0..5) when the model's kind does not carry it, with the text of every call
// that takes a DOF component: "{what}: dz is inactive under Plane (its DOFs are dx, dy, rz)".
void reject_inactive_dof(welv_model::AnalysisOption option, std::size_t dof,
                         std::string_view what);

// `dof_flags`, then every DOF named refused as `reject_inactive_dof` refuses it.
std::array<bool, 6> model_dof_flags(welv_model::AnalysisOption option, std::string_view dofs,
                                    std::string_view what);

// Whether the UTF-8 text is empty or holds only characters with the Unicode
// White_Space property.
bool is_blank(std::string_view text);

// Section properties of one station from the keys "sx", "sy", "sz", "ix",
// "iy", "iz" and "ipol" (exact, case-sensitive). Missing sx, ix, iy, iz are
// 0.0; missing optional properties stay absent; every other key is ignored.
welv_model::Props props_from_map(const std::map<std::string, double>& map);

// One support frame per node: refuses a new non-zero `rot_alpha` when a
// support of the same node already has a different non-zero angle.
void reject_conflicting_rot_alpha(const std::vector<welv_model::Support>& supports,
                                  welv_model::Id node, std::optional<double> rot_alpha);

// Bar force component names "n", "ty", "tz", "mx", "my", "mz" (ASCII case
// ignored) to 0..5; otherwise "unknown component '{}'" with the lowered text.
int parse_component(std::string_view name);

// A section of a bar read at relative position `xi`: refused unless 0 <= xi <= 1 (a NaN and
// the infinities included), with "xi must be between 0 and 1 on bar {} (got {}): ...", for
// beyond its ends the bar's span polynomials would answer for a structure that is not there.
void check_section(welv_model::Id bar, double xi);

// The names of a generalized stress's seven weights, in their order in a row.
inline constexpr std::array<std::string_view, 7> kWeightNames{"cfn",  "cfty", "cftz", "cfmx",
                                                              "cfmy", "cfmz", "cst"};

// Refuses weight `i` of a generalized stress's row `row` ("coeffs", or a CONTRG station's "or_",
// "mi", "ex") when it is not finite, in the words of the section's refusal:
// "{prefix}coeffs[0] (cfn) must be finite (got NaN): the weight of N in the generalized stress";
// weight 6 is the constant term cst.
void check_weight(std::string_view prefix, std::string_view row, std::size_t i, double value);
// The same for a section asked of no bar in particular, the text after `prefix` (the caller's
// name): "{prefix}xi must be between 0 and 1 (got {}): ...".
void check_section_position(std::string_view prefix, double xi);

// "o", "or", "origin" / "e", "ex", "extremity" (ASCII case ignored) to the bar
// end; otherwise "end must be 'origin' or 'extremity' (got '{}')".
welv_analysis::BarEnd parse_end(std::string_view text);

// Relaxation classes after ASCII lower-casing (nothing trimmed): "1",
// "class1", "ordinary"; "2", "class2", "low", "low_relaxation"; "3",
// "class3", "bars"; otherwise "unknown relaxation class '{}' (expected 1/2/3)"
// with the lowered text.
welv_model::prestress::RelaxationClass parse_relax_class(std::string_view text);

using welv_common::ascii_lower;

}  // namespace welv
