// Model checking helpers shared with the drivers that re-check working models.
// The whole check is `Model::validate` (declared with the records).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_model {

// Which of the required section properties must be > 0.
struct RequiredProps {
  bool sx = true;
  bool ix = true;
  bool iy = true;
  bool iz = true;
};

// Plane needs sx, iz; Grill needs ix, iy; Spatiale needs all four.
RequiredProps required_props(AnalysisOption option);

// Checks the properties of one station of section `section`. `label` is put in
// front of every message: "" for a constant section, "or ", "mi ", "ex " for
// the stations of varying sections. Fails with `ModelError::Section` only.
std::expected<void, ModelError> check_props_station(Id section, std::string_view label,
                                                    const Props& props, RequiredProps required);

// Whether a support holds the structure against a rigid translation: a rigid or unilateral
// support blocking a translation, or an elastic support with a non-zero translational spring.
bool restrains_translation(const Support& s);

// The first spring of an elastic support (diagonal or coupled) whose value is not a stiffness
// (NaN; -inf; an infinite coupling term), as its text: "elastic support at node 6: spring ky = NaN
// is not a stiffness (not a number)", "coupled elastic support at node 6: spring term K10 (k[1]) =
// inf is not a stiffness (...)". None for other supports, and for a +inf spring on its own DOF (a
// rigid restraint, judged by the analyses as a stiffness). Validation refuses it as Unsupported.
std::optional<std::string> support_stiffness_fault(const Support& s);

// The first modulus of a bed that is not a stiffness (NaN or infinite): "bar 5 soil: bed modulus
// kfy = NaN is not a stiffness (not a number)", with a zone "bar 5 soil zone 1: ...".
std::optional<std::string> bed_stiffness_fault(Id bar, const SoilProps& bed,
                                               std::optional<std::size_t> zone);

// The DOF the structure option locks that a force along a bar's local axis `axis` (0..2: x, y,
// z), or a moment about it when `about`, acts on the most, beyond the rounding of the bar's
// frame: dz for a bed along z of a plane frame's bar. Nothing under Spatiale or for an axis on
// the option's active DOFs alone. `ends` are the bar's ends (bar_ends), apart; `beta` its roll.
std::optional<std::size_t> bar_axis_locked_dof(AnalysisOption option, const BarEnds& ends,
                                               double beta, std::size_t axis, bool about);

// A load as the load checks name it: its kind as its builder writes it and what carries it
// ("bar_uniform on bar 3", "nodal force on node 2", "self_weight").
std::string load_text(const Load& load);

// Geometric tolerance of the model: 1e-9 x the diagonal of the bounding box of
// all node positions (NaN coordinates ignored), floored at the smallest
// positive normal double.
double len_tol(const Model& model);

}  // namespace welv_model
