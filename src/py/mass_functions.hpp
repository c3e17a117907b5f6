// Module functions that prepare masses and damping for dynamic analyses: lumped and consistent
// line masses, eccentric and lower-half-matrix nodal blocks, Rayleigh calibration and modal
// ratios, strain-energy damping. Errors raise ValueError with the message alone. The bodies are
// in mass_functions.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/dynamics/mass_damping.hpp"
#include "py/binding.hpp"

namespace welv {

// The law of a keyword "uni", "lin" or "parabol" (ASCII case-insensitive) and its values.
[[nodiscard]] std::expected<welv_analysis::dynamics::LineMassLaw, std::string>
line_mass_from(std::string_view kind, const std::vector<double>& values);

using MassRows = std::vector<std::vector<double>>;

// Statics fixes the split: the extremity gets total mass times centroid abscissa over `l`, the
// origin the rest. A mass per length rising from 0 at the origin to 6 over `l` = 3 totals 9 with
// its centroid at 2, so the result is (3, 6); a constant 10 over `l` = 4 gives (20, 20).
std::tuple<double, double> line_mass_lumped(std::string_view kind,
                                            const std::vector<double>& params, double l);
// The translational part keeps the bar's whole mass under a rigid shift: for a uniform law the
// transverse terms 156, 54, 54 and 156 times `μl/420` add up to `μl`. The four laws are
// independent, each a kind with its own values, and all of them run over the same `l`.
MassRows consistent_line_mass_block(std::string_view mu_kind, const std::vector<double>& mu_params,
                                double l, std::string_view iota_kind,
                                const std::vector<double>& iota_params, std::string_view riy_kind,
                                const std::vector<double>& riy_params, std::string_view riz_kind,
                                const std::vector<double>& riz_params);
// For m = 2 and d = (0, 0, 3) with no own inertia, the coupling terms are +6 between ux and ry and
// -6 between uy and rx, and the rotational diagonal is (18, 18, 0): an offset along z adds nothing
// about z.
MassRows eccentric_point_mass(double m, std::array<double, 3> d, std::array<double, 3> j);
// Row i of the triangle brings i + 1 terms, hence 1+2+3 = 6 or 1+...+6 = 21. Counting from 0,
// entry (i, j) with j <= i is term i(i+1)/2 + j, so (2, 1) is term 4.
MassRows nodal_mass_from_lower(const std::vector<double>& terms);
// Solves `z = α/(2w) + βw/2` written at both frequencies, which needs w1 and w2 to differ. With
// both ratios 0.05 at w = 10 and 30, β = 0.0025 and α = 0.75.
std::tuple<double, double> rayleigh_from_damping(double z1, double w1, double z2, double w2);
// The inverse reading of `rayleigh_from_damping`: α = 0.75 and β = 0.0025 give back 0.05 at ω = 10
// and 30, but 0.04375 at ω = 20, since the curve dips between the calibration points.
double rayleigh_modal_ratio(double alpha, double beta, double omega, double pond);
// An average weighted by energy, so the energies need only a common scale: (0.02, 30) and (0.05,
// 10) give (0.6 + 0.5)/40 = 0.0275.
double strain_energy_damping(const std::vector<std::tuple<double, double>>& contributions);
// The size of `k_sub` has to match `phi`. With phi = (1, 2) and K = [[4, -1], [-1, 3]], `φᵀKφ` is
// 12 and the energy 6.
double modal_strain_energy(const std::vector<double>& phi, const MassRows& k_sub);

// Passed to `arg` as a function, because a vector that owns heap storage cannot be part of a
// constexpr object.
std::vector<double> zero_law_values();
std::array<double, 3> zero_vector3();

namespace functions {

using bind::arg;

// The `welv::` in the function pointer is required here and below: inside `functions` the bare
// name already means the constant being defined. The `arg` entries follow the order of the C++
// parameters; as all four are doubles, a swapped pair would still compile.
inline constexpr auto rayleigh_from_damping = bind::function(
    "rayleigh_from_damping",
    "Rayleigh damping `(α, β)` (`C=αM+βK`) calibrated to damping ratios `z1`/`z2` at angular "
    "frequencies\n`w1`/`w2` (two-mode calibration of modal damping).",
    &welv::rayleigh_from_damping, arg<double>("z1"), arg<double>("w1"), arg<double>("z2"),
    arg<double>("w2"));

inline constexpr auto line_mass_lumped = bind::function(
    "line_mass_lumped",
    "**Lumped line mass**: reduce a distributed line mass over a bar\nof length `l` to two translational point masses, conserving total mass and "
    "centroid. `kind` ∈\n{`\"uni\"`,`\"lin\"`,`\"parabol\"`}, `params` the law values. Returns "
    "`(m_origin, m_extremity)`.",
    &welv::line_mass_lumped, arg<std::string_view>("kind"), arg<std::vector<double>>("params"),
    arg<double>("l"));

// Only the translational law and `l` must be given. Values passed for another law without its kind
// are read under "uni".
inline constexpr auto consistent_line_mass_block = bind::function(
    "consistent_line_mass_block",
    "**Consistent line-mass 12×12 local block**: `∫₀ˡ μ(x) NᵀN dx` with "
    "cubic-Hermite\nbending + linear axial shapes, plus the linear-θ **bending rotary inertia** "
    "`∫ρI θ̇²`. `mu_kind` /\n`mu_params` give the translational line mass; `iota_kind` / "
    "`iota_params` the polar-inertia line\ndensity `ρ·Ip` for torsion; `riy_kind`/`riy_params` "
    "and `riz_kind`/`riz_params` the bending\nrotational densities `ρ·Iy` / `ρ·Iz` (use "
    "`\"uni\"`,`[0.0]` for any unused). Returns a 12×12 nested\nlist (local DOF order "
    "`[ux,uy,uz,rx,ry,rz]` × 2 nodes). For a uniform `μ` the transverse block is\n`μl/420`; "
    "with matching `riy/riz` the block equals the default modal mass.",
    &welv::consistent_line_mass_block, arg<std::string_view>("mu_kind"),
    arg<std::vector<double>>("mu_params"), arg<double>("l"),
    arg<std::string_view>("iota_kind", "uni").shown_as("..."),
    arg<std::vector<double>>("iota_params", &welv::zero_law_values),
    arg<std::string_view>("riy_kind", "uni").shown_as("..."),
    arg<std::vector<double>>("riy_params", &welv::zero_law_values),
    arg<std::string_view>("riz_kind", "uni").shown_as("..."),
    arg<std::vector<double>>("riz_params", &welv::zero_law_values));

// Leaving out `j` means a pure point mass, whose rotational inertia comes from the offset alone.
inline constexpr auto eccentric_point_mass = bind::function(
    "eccentric_point_mass",
    "**Eccentric point mass 6×6 nodal block** (global frame): a lumped mass `m` rigidly "
    "offset by\n`d=(dx,dy,dz)` from the node, with optional own rotational inertia "
    "`j=(Jxx,Jyy,Jzz)` about its\ncentroid. Returns the symmetric 6×6 (rows of 6) `M = "
    "[[mI₃,−m[d]ₓ],[m[d]ₓ, J−m[d]ₓ[d]ₓ]]` — the\nparallel-axis rotational inertia + "
    "translation–rotation coupling. Feed to `modal_analysis_full`. `m` and `j` must be finite "
    "and\n>= 0, `d` finite, and the block within the range of doubles (else `ValueError`).",
    &welv::eccentric_point_mass, arg<double>("m"), arg<std::array<double, 3>>("d"),
    arg<std::array<double, 3>>("j", &welv::zero_vector3));

inline constexpr auto nodal_mass_from_lower = bind::function(
    "nodal_mass_from_lower",
    "**Nodal mass from its lower half-matrix list**: 6 terms (plane,\n3 DOF) or 21 terms (spatial, 6 DOF), row-by-row lower triangle. Returns the full "
    "symmetric 6×6\n(rows of 6). A wrong length, or terms that are no nodal mass (an entry not "
    "finite, a\nnegative mass or inertia, a block not positive semi-definite), raise "
    "`ValueError` naming the\nentry.",
    &welv::nodal_mass_from_lower, arg<std::vector<double>>("terms"));

inline constexpr auto strain_energy_damping = bind::function(
    "strain_energy_damping",
    "**EN 1998-2 §4.1.3 strain-energy (composite) modal damping**:\n`ξ_eff,j = (Σ_k ξ_k "
    "E_dj^k)/(Σ_k E_dj^k)`. `contributions` = list of `(ξ_k, E_dj^k)`\n(per-substructure "
    "material damping ratio + modal strain energy). 0 if total energy is 0.",
    &welv::strain_energy_damping,
    arg<std::vector<std::tuple<double, double>>>("contributions"));

// One call yields the energy of one substructure; the caller pairs it with that substructure's
// damping ratio to form an entry of `contributions`.
inline constexpr auto modal_strain_energy = bind::function(
    "modal_strain_energy",
    "**Modal strain energy** `E_d = ½ φᵀ K φ` of a mode shape `phi` (free DOFs) for a "
    "substructure\nstiffness `k_sub` (nested list, same free-DOF order). Feed into "
    "`strain_energy_damping`.",
    &welv::modal_strain_energy, arg<std::vector<double>>("phi"), arg<MassRows>("k_sub"));

inline constexpr auto rayleigh_modal_ratio = bind::function(
    "rayleigh_modal_ratio",
    "**Rayleigh per-mode damping ratio** `ξ_n = pond·(α/(2ω) + βω/2)`, `pond` a weighting "
    "factor\n(1 by default).",
    &welv::rayleigh_modal_ratio, arg<double>("alpha"), arg<double>("beta"), arg<double>("omega"),
    arg<double>("pond", 1.0));

}  // namespace functions
}  // namespace welv
