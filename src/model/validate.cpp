// Model checking: one pass over each list in a fixed order; the first defect
// found is the one reported, so the order of the checks decides which message
// a user sees. Every reference is resolved through the id index (constant-time
// lookups), which keeps the whole check linear in the size of the model.
#include "model/model_error.hpp"
#include "model/validate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "model/active_dofs.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_model {

namespace {

using welv_common::Num;

constexpr double kSmallestNormal = std::numeric_limits<double>::min();  // 2.2250738585072014e-308

std::unexpected<ModelError> fail(ModelError::Kind kind) {
  return std::unexpected(ModelError{std::move(kind)});
}

std::unexpected<ModelError> unsupported(std::string message) {
  return fail(ModelError::Unsupported{std::move(message)});
}

// --- index -------------------------------------------------------------------

template <class Record>
std::expected<void, ModelError> insert_ids(IdMap& map, const std::vector<Record>& records,
                                           const char* kind) {
  map.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!map.try_emplace(records[i].id, i).second) {
      return fail(ModelError::DuplicateId{kind, records[i].id});
    }
  }
  return {};
}

// --- materials ---------------------------------------------------------------

std::expected<void, ModelError> check_material(const Material& m) {
  const auto bad = [&](std::string message) {
    return fail(ModelError::Material{m.id, std::move(message)});
  };
  // Written as negated acceptances so that a NaN always fails.
  if (!(std::isfinite(m.e) && m.e > 0.0)) {
    return bad(fmt::format("E must be finite and > 0 (got {})", Num{m.e}));
  }
  if (!(std::isfinite(m.nu) && m.nu > -1.0 && m.nu < 0.5)) {
    return bad(fmt::format("nu must be in (-1, 0.5) (got {})", Num{m.nu}));
  }
  if (!(std::isfinite(m.g_dyn) && m.g_dyn > 0.0)) {
    return bad(fmt::format("g_dyn must be finite and > 0 (got {})", Num{m.g_dyn}));
  }
  if (m.rho && !(std::isfinite(*m.rho) && *m.rho >= 0.0)) {
    return bad(fmt::format("rho must be finite and >= 0 (got {})", Num{*m.rho}));
  }
  if (m.alpha_temp && !std::isfinite(*m.alpha_temp)) {
    return bad(fmt::format("alpha_temp must be finite (got {})", Num{*m.alpha_temp}));
  }
  return {};
}

// --- sections ----------------------------------------------------------------

std::expected<void, ModelError> check_section(const Section& s, RequiredProps option_required) {
  return std::visit(
      welv_common::Overloaded{
          [&](const ConstantSection& c) -> std::expected<void, ModelError> {
            return check_props_station(s.id, "", c.props, option_required);
          },
          [&](const VarLinSection& v) -> std::expected<void, ModelError> {
            const char axis = (v.axis >= 'A' && v.axis <= 'Z') ? char(v.axis - 'A' + 'a') : v.axis;
            if (axis != 'y' && axis != 'z') {
              return unsupported(fmt::format("section {} VAR LIN axis '{}' (must be 'y' or 'z')",
                                             s.id, v.axis));
            }
            if (auto r = check_props_station(s.id, "or ", v.or_, option_required); !r) return r;
            return check_props_station(s.id, "ex ", v.ex, option_required);
          },
          [&](const VarParaSection& v) -> std::expected<void, ModelError> {
            // The reciprocal parabola needs every property positive at every
            // station, whatever the option.
            const RequiredProps all{};
            if (auto r = check_props_station(s.id, "or ", v.or_, all); !r) return r;
            if (auto r = check_props_station(s.id, "mi ", v.mi, all); !r) return r;
            return check_props_station(s.id, "ex ", v.ex, all);
          },
      },
      s.kind);
}

bool has_shear_area(const Props& p) { return p.sy.has_value() || p.sz.has_value(); }

// Whether any stored station of the section carries a reduced shear area.
bool section_has_shear_area(const SectionKind& kind) {
  return std::visit(welv_common::Overloaded{
                        [](const ConstantSection& c) { return has_shear_area(c.props); },
                        [](const VarLinSection& v) {
                          return has_shear_area(v.or_) || has_shear_area(v.ex);
                        },
                        [](const VarParaSection& v) {
                          return has_shear_area(v.or_) || has_shear_area(v.mi) ||
                                 has_shear_area(v.ex);
                        },
                    },
                    kind);
}

// --- DOFs the option locks ---------------------------------------------------

// How a component acts: as a force or displacement along an axis, or as a
// moment, rotation or curvature about it.
enum class Acts : std::uint8_t { Along, About };

// A share of an axis on the locked DOFs below this counts as none, so that the
// rounding of a rolled frame (cos(pi/2) = 6e-17) locks nothing.
constexpr double kLockedShareTol = 1e-9;

// A bar's local axes x, y, z in global components, by the bar frame's rule: z0
// is the upward normal to the bar (a vertical bar, whose normal is shorter than
// 1e-9, takes y0 along global Y and z0 = x × y0, both taken horizontal),
// y0 = z0 × x is horizontal, and both are rolled by beta about x.
using LocalAxes = std::array<std::array<double, 3>, 3>;

LocalAxes local_axes(const Vec3& p1, const Vec3& p2, double beta) {
  const double d[3] = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const std::array<double, 3> x{d[0] / length, d[1] / length, d[2] / length};
  const double t[3] = {-x[2] * x[0], -x[2] * x[1], 1.0 - x[2] * x[2]};  // Z - (Z.x) x
  const double t_norm = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  std::array<double, 3> y0{0.0, 1.0, 0.0};
  std::array<double, 3> z0{-x[2], 0.0, 0.0};
  if (t_norm >= 1e-9) {
    z0 = {t[0] / t_norm, t[1] / t_norm, t[2] / t_norm};
    y0 = {z0[1] * x[2] - z0[2] * x[1], z0[2] * x[0] - z0[0] * x[2], 0.0};
  }
  const double c = std::cos(beta);
  const double s = std::sin(beta);
  LocalAxes axes{x, {}, {}};
  for (std::size_t k = 0; k < 3; ++k) {
    axes[1][k] = c * y0[k] + s * z0[k];
    axes[2][k] = c * z0[k] - s * y0[k];
  }
  return axes;
}

// The DOF the option locks that a component along (or about) the unit
// direction `dir` acts on the most, beyond the rounding of a frame: Plane locks
// dz, rx, ry and Grill dx, dy, rz.
std::optional<std::size_t> locked_dof(AnalysisOption option, Acts acts,
                                      const std::array<double, 3>& dir) {
  const std::size_t first = acts == Acts::Along ? 0 : 3;
  std::optional<std::size_t> dof;
  double largest = kLockedShareTol;
  for (std::size_t k = 0; k < 3; ++k) {
    if (!option_locks_dof(option, first + k) || !(std::abs(dir[k]) > largest)) continue;
    largest = std::abs(dir[k]);
    dof = first + k;
  }
  return dof;
}

// A non-zero term (a NaN counts as one) that acts on a DOF the option locks
// would be dropped with the DOF: "{what}: dz is inactive under Plane (its DOFs
// are dx, dy, rz)".
std::expected<void, ModelError> refuse_locked(AnalysisOption option,
                                              std::optional<std::size_t> dof,
                                              std::string_view what) {
  if (!dof) return {};
  return unsupported(fmt::format("{}: {}", what, *inactive_dof_text(option, *dof)));
}

// A bed's moduli along the bar's local x, y, z and about x.
std::expected<void, ModelError> check_bed(AnalysisOption option, const LocalAxes& axes,
                                          const SoilProps& bed, std::string_view what) {
  const auto moduli = bed_moduli(bed);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto [name, value] = moduli[k];
    if (value == 0.0) continue;
    const Acts acts = k == 3 ? Acts::About : Acts::Along;
    const auto dof = locked_dof(option, acts, axes[k == 3 ? 0 : k]);
    if (auto r = refuse_locked(option, dof, fmt::format("{} {}={}", what, name, Num{value})); !r) {
      return r;
    }
  }
  return {};
}

// The springs of an elastic support, in its frame turned about global Z: the
// turn keeps the locked DOFs among themselves (dz, and rx with ry, under Plane;
// dx with dy, and rz, under Grill), so a spring's own DOF says whether it acts
// on a locked one. A coupling term acts on its row and its column.
std::expected<void, ModelError> check_support_springs(AnalysisOption option, const Support& s) {
  if (option == AnalysisOption::Spatiale) return {};
  const auto locked = [&](std::size_t dof) {
    return option_locks_dof(option, dof) ? std::optional<std::size_t>(dof) : std::nullopt;
  };
  if (const auto* diag = std::get_if<ElasticDiagSupport>(&s.kind)) {
    for (std::size_t d = 0; d < 6; ++d) {
      if (!diag->k[d] || *diag->k[d] == 0.0) continue;
      const std::string what = fmt::format("elastic support at node {} {}={}", s.node,
                                           kSpringNames[d], Num{*diag->k[d]});
      if (auto r = refuse_locked(option, locked(d), what); !r) return r;
    }
  } else if (const auto* full = std::get_if<ElasticFullSupport>(&s.kind)) {
    // The lower triangle packed column by column.
    std::size_t t = 0;
    for (std::size_t col = 0; col < 6; ++col) {
      for (std::size_t row = col; row < 6; ++row, ++t) {
        if (full->k[t] == 0.0) continue;
        const std::string what = fmt::format("coupled elastic support at node {} K{}{}={}",
                                             s.node, row, col, Num{full->k[t]});
        const auto dof = locked(col) ? locked(col) : locked(row);
        if (auto r = refuse_locked(option, dof, what); !r) return r;
      }
    }
  }
  return {};
}

// --- releases the option lacks -----------------------------------------------

// The rounding a bar's local axes carry, as a share of a unit axis, so that an axis meant to lie
// on a global one is judged to lie there: the roll is read as a double within half an ulp of the
// angle meant (a share meant to be 0 is then within eps |beta| of 0, 6e-17 for the double nearest
// pi/2), the direction from the ends within eps times their coordinates over the length, and the
// frame's own products and roots add a few eps. Unit-free: an angle, and coordinates over a length.
double frame_rounding(const BarEnds& ends, double beta, double length) {
  const double reach = std::max({std::abs(ends.origin.x), std::abs(ends.origin.y),
                                 std::abs(ends.origin.z), std::abs(ends.extremity.x),
                                 std::abs(ends.extremity.y), std::abs(ends.extremity.z)});
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  return 16.0 * kEps * (1.0 + std::abs(beta) + reach / length);
}

// The rotations the option keeps, named: "rz" (Plane), "rx and ry" (Grill).
std::string_view kept_rotations_text(AnalysisOption option) {
  return option == AnalysisOption::Plane ? "rz" : "rx and ry";
}

// How a unit rotation axis lies on the option's rotations: the norms of its parts on the locked
// and on the kept ones, and the locked rotation it turns about the most (the first locked one
// when the axis is not a number).
struct RotationSplit {
  double locked = 0.0;
  double kept = 0.0;
  std::size_t locked_dof = 3;
  double locked_dof_share = 0.0;
};

RotationSplit split_rotation(AnalysisOption option, const std::array<double, 3>& axis) {
  RotationSplit s;
  bool named = false;
  for (std::size_t k = 0; k < 3; ++k) {
    const double share = std::abs(axis[k]);
    if (!option_locks_dof(option, 3 + k)) {
      s.kept = std::hypot(s.kept, share);
      continue;
    }
    s.locked = std::hypot(s.locked, share);
    if (!named || share > s.locked_dof_share) {
      s.locked_dof = 3 + k;
      s.locked_dof_share = share;
      named = true;
    }
  }
  return s;
}

// A release frees one end's turn about a local axis of the bar (y or z, as its roll sets them).
// Under Plane and Grill the nodes turn only about the rotations the option keeps, so a release
// means what it says only when its axis lies wholly on them (within the frame's rounding): one
// wholly about a locked rotation would free nothing the model carries and be dropped in silence,
// and one partly on each would free part of the end's turn in the model's plane. Both are
// refused, naming the bar, the release and the roll, as springs, beds and loads on locked DOFs
// are. Whatever name the roll gives it, the release about the kept rotations is taken.
std::expected<void, ModelError> check_releases(AnalysisOption option, const Bar& bar,
                                               const BarEnds& ends, double length) {
  if (option == AnalysisOption::Spatiale) return {};
  const EndReleases& r = bar.releases;
  if (!(r.ry_or || r.rz_or || r.ry_ex || r.rz_ex)) return {};
  const LocalAxes axes = local_axes(ends.origin, ends.extremity, bar.beta);
  const double tol = frame_rounding(ends, bar.beta, length);
  struct End {
    bool released[2];
    const char* words[2];
  };
  const End sides[] = {{{r.ry_or, r.rz_or}, {"ry_or", "rz_or"}},
                       {{r.ry_ex, r.rz_ex}, {"ry_ex", "rz_ex"}}};
  constexpr std::array<std::string_view, 2> kAxisNames{"y", "z"};
  for (const End& end : sides) {
    for (std::size_t a = 0; a < 2; ++a) {
      if (!end.released[a]) continue;
      const RotationSplit s = split_rotation(option, axes[1 + a]);
      if (s.locked <= tol) continue;
      const std::string what = fmt::format("bar {} release {} at roll {} turns about local {}",
                                           bar.id, end.words[a], Num{bar.beta}, kAxisNames[a]);
      const std::string inactive = *inactive_dof_text(option, s.locked_dof);
      if (s.kept <= tol) {
        // Wholly about a locked rotation: the end's other local axis is then the one in the
        // model's plane, for a bar that lies there.
        const RotationSplit other = split_rotation(option, axes[2 - a]);
        const std::string hint =
            other.locked <= tol ? fmt::format("; at this roll that end's release about {} is {}",
                                              kept_rotations_text(option), end.words[1 - a])
                                : std::string();
        return unsupported(fmt::format("{}: {}{}", what, inactive, hint));
      }
      const bool plural = option == AnalysisOption::Grill;
      return unsupported(fmt::format(
          "{}, partly about {} ({:.3g} of the axis): {}; a release must turn wholly about {}: "
          "give the bar a roll that sets local y or z about {}",
          what, kDofNames[s.locked_dof], Num{s.locked_dof_share}, inactive,
          kept_rotations_text(option), plural ? "them" : "it"));
    }
  }
  return {};
}

// --- bars --------------------------------------------------------------------

double distance(const Vec3& a, const Vec3& b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::expected<void, ModelError> check_bar(const Model& model, const Index& index, const Bar& bar,
                                          double tol) {
  const auto p1 = lookup(index.nodes, bar.n1);
  if (!p1) return fail(ModelError::MissingNode{bar.id, bar.n1});
  const auto p2 = lookup(index.nodes, bar.n2);
  if (!p2) return fail(ModelError::MissingNode{bar.id, bar.n2});
  const auto ps = lookup(index.sections, bar.section);
  if (!ps) return fail(ModelError::MissingSection{bar.id, bar.section});
  if (!index.materials.contains(bar.material)) {
    return fail(ModelError::MissingMaterial{bar.id, bar.material});
  }

  const Vec3& a = model.nodes[*p1].pos;
  const Vec3& b = model.nodes[*p2].pos;
  if (distance(a, b) <= tol) return fail(ModelError::ZeroLength{bar.id, {}});
  for (const auto& [name, offset] : {std::pair{"ecc_or", &bar.ecc_or}, {"ecc_ex", &bar.ecc_ex}}) {
    if (*offset && !(std::isfinite((*offset)->x) && std::isfinite((*offset)->y) &&
                     std::isfinite((*offset)->z))) {
      return unsupported(fmt::format("bar {}: its rigid end offset {} ({}, {}, {}) is not finite",
                                     bar.id, name, Num{(*offset)->x}, Num{(*offset)->y},
                                     Num{(*offset)->z}));
    }
  }
  // The bar runs between its ends, the nodes carried by their rigid offsets: offsets that
  // bring the ends together leave no bar, and offsets that turn the ends about leave a bar that
  // runs against its nodes' order (its origin end past its extremity), which no model means.
  const BarEnds ends = bar_ends(bar, a, b);
  const double length = distance(ends.origin, ends.extremity);
  if (length <= tol) {
    // The nodes are apart: the offsets brought the ends together, and the text names them.
    std::string given;
    for (const auto& [name, offset] : {std::pair{"ecc_or", &bar.ecc_or}, {"ecc_ex", &bar.ecc_ex}}) {
      if (!*offset) continue;
      if (!given.empty()) given += " and ";
      given += fmt::format("{} ({}, {}, {})", name, Num{(*offset)->x}, Num{(*offset)->y},
                           Num{(*offset)->z});
    }
    const bool both = bar.ecc_or && bar.ecc_ex;
    return fail(ModelError::ZeroLength{
        bar.id, fmt::format("its rigid end offset{} {} bring{} its ends together at ({}, {}, {})",
                            both ? "s" : "", given, both ? "" : "s", Num{ends.origin.x},
                            Num{ends.origin.y}, Num{ends.origin.z})});
  }
  if (bar.ecc_or || bar.ecc_ex) {
    const double along = (ends.extremity.x - ends.origin.x) * (b.x - a.x) +
                         (ends.extremity.y - ends.origin.y) * (b.y - a.y) +
                         (ends.extremity.z - ends.origin.z) * (b.z - a.z);
    if (!(along > 0.0)) {
      return unsupported(fmt::format(
          "bar {}: its rigid end offsets reverse it (its ends run from ({}, {}, {}) to "
          "({}, {}, {}), against the direction from node {} to node {}); give offsets that leave "
          "the bar's origin end before its extremity",
          bar.id, Num{ends.origin.x}, Num{ends.origin.y}, Num{ends.origin.z},
          Num{ends.extremity.x}, Num{ends.extremity.y}, Num{ends.extremity.z}, bar.n1, bar.n2));
    }
  }
  if (auto r = check_releases(model.option, bar, ends, length); !r) return r;

  if (!bar.soil_zones.empty()) {
    double prev = 0.0;
    for (std::size_t k = 0; k < bar.soil_zones.size(); ++k) {
      const double x_end = bar.soil_zones[k].x_end;
      if (!(std::isfinite(x_end) && x_end > prev)) {
        return unsupported(fmt::format(
            "bar {} soil_zones must be strictly ascending within (0, L]; zone {} ends at {} "
            "(after {})",
            bar.id, k, Num{x_end}, Num{prev}));
      }
      prev = x_end;
    }
    if (std::abs(prev - length) > 1e-6 * length) {
      return unsupported(
          fmt::format("bar {} soil_zones last zone ends at {} but must reach the bar length {}",
                      bar.id, Num{prev}, Num{length}));
    }
  }

  // A modulus that is not a stiffness (NaN, infinite), of the uniform bed and then of each zone.
  if (bar.soil) {
    if (auto fault = bed_stiffness_fault(bar.id, *bar.soil, std::nullopt)) {
      return unsupported(std::move(*fault));
    }
  }
  for (std::size_t k = 0; k < bar.soil_zones.size(); ++k) {
    if (auto fault = bed_stiffness_fault(bar.id, bar.soil_zones[k].props, k)) {
      return unsupported(std::move(*fault));
    }
  }

  if (!bar.soil_zones.empty() || bar.soil) {
    if (section_has_shear_area(model.sections[*ps].kind)) {
      return unsupported(fmt::format(
          "bar {} combines a Winkler foundation with reduced shear sections (sy/sz), which is "
          "not supported: give the section no sy/sz or the bar no soil",
          bar.id));
    }
    if (bar.ecc_or || bar.ecc_ex) {
      return unsupported(fmt::format(
          "bar {} combines an eccentric rigid link (EXC) with a Winkler foundation, which is not "
          "supported (the foundation would attach at bar-end, not node, DOFs)",
          bar.id));
    }
    if (model.option != AnalysisOption::Spatiale) {
      const LocalAxes axes = local_axes(ends.origin, ends.extremity, bar.beta);
      if (bar.soil) {
        if (auto r = check_bed(model.option, axes, *bar.soil, fmt::format("bar {} soil", bar.id));
            !r) {
          return r;
        }
      }
      for (std::size_t k = 0; k < bar.soil_zones.size(); ++k) {
        const std::string what = fmt::format("bar {} soil zone {}", bar.id, k);
        if (auto r = check_bed(model.option, axes, bar.soil_zones[k].props, what); !r) return r;
      }
    }
  }
  return {};
}

// --- cable elements ----------------------------------------------------------

std::expected<void, ModelError> check_cable(const Model& model, const Index& index,
                                            const CableElement& c, double tol) {
  const auto bad = [&](std::string message) {
    return fail(ModelError::Cable{c.id, std::move(message)});
  };
  const std::pair<const char*, double> inputs[] = {{"l0", c.l0}, {"ea", c.ea}, {"w", c.w}};
  for (const auto& [name, value] : inputs) {
    if (!std::isfinite(value)) {
      return bad(fmt::format("{} must be finite (got {})", name, Num{value}));
    }
  }
  if (!(c.ea > 0.0)) return bad(fmt::format("ea must be > 0 (got {})", Num{c.ea}));
  if (!(c.l0 > 0.0)) return bad(fmt::format("l0 must be > 0 (got {})", Num{c.l0}));
  if (!(c.w >= 0.0)) return bad(fmt::format("w must be >= 0 (got {})", Num{c.w}));

  const auto p1 = lookup(index.nodes, c.n1);
  if (!p1) return fail(ModelError::CableMissingNode{c.id, c.n1});
  const auto p2 = lookup(index.nodes, c.n2);
  if (!p2) return fail(ModelError::CableMissingNode{c.id, c.n2});

  const Vec3& a = model.nodes[*p1].pos;
  const Vec3& b = model.nodes[*p2].pos;
  const double h = std::hypot(b.x - a.x, b.y - a.y);
  const double chord = std::hypot(h, b.z - a.z);
  if (chord <= tol) {
    return bad(fmt::format("anchor nodes {} and {} coincide (chord {} <= len_tol {})", c.n1, c.n2,
                           Num{chord}, Num{tol}));
  }
  const double scale = std::max(chord, c.l0);
  if (h <= 1e-12 * scale) {
    return bad(fmt::format(
        "vertical chord (horizontal projection {} vs scale {}): the (H,V) catenary "
        "parameterization degenerates; vertical hangers are not supported",
        Num{h}, Num{scale}));
  }
  // The catenary kernel admits at most a 5 % mean strain.
  constexpr double kMaxMeanStrain = 0.05;
  const double stretched = 1.05 * c.l0;
  if (stretched <= chord) {
    return bad(fmt::format(
        "chord {} exceeds the stretched length {} the linear-elastic catenary admits (l0 = {}, max "
        "mean strain {})",
        Num{chord}, Num{stretched}, Num{c.l0}, Num{kMaxMeanStrain}));
  }
  if (c.w == 0.0 && chord <= c.l0) {
    return bad(fmt::format(
        "weightless (w = 0) and slack (chord {} <= l0 {}): zero tension, indeterminate geometry "
        "— a cable cannot push",
        Num{chord}, Num{c.l0}));
  }
  return {};
}

std::expected<void, ModelError> check_cables(const Model& model, const Index& index, double tol) {
  if (model.cable_elements.empty()) return {};
  if (model.option != AnalysisOption::Spatiale) {
    return unsupported(fmt::format(
        "cable elements require the SPATIALE option (a catenary needs dx, dy, dz and the global -Z "
        "weight; {} auto-blocks some of them)",
        option_text(model.option)));
  }
  for (const CableElement& c : model.cable_elements) {
    if (auto r = check_cable(model, index, c, tol); !r) return r;
  }
  for (const Support& s : model.supports) {
    if (std::holds_alternative<UnilateralSupport>(s.kind)) {
      return unsupported(
          "cable elements combined with DECOL unilateral supports: no driver couples the uplift "
          "active-set with the cable Newton (rejected by design)");
    }
  }
  return {};
}

// --- spring and bed stiffnesses ----------------------------------------------

// Where a stiffness value is given: a spring on its own DOF (an elastic support's diagonal
// term), a coupling between two DOFs (an off-diagonal term), a bed's modulus.
enum class StiffnessUse : std::uint8_t { Spring, Coupling, Bed };

// Why `value`, given for `use`, is not a stiffness; none when it is one. A stiffness is a number.
// Infinity has a meaning only on a spring's own DOF: the limit of a stiffer and stiffer spring, a
// rigid restraint, which the analyses judge beside the other stiffnesses. A coupling between two
// DOFs cannot be infinite without their own terms (the matrix is not positive otherwise), a bed
// spreads its modulus along the bar where no finite term holds it, and a spring cannot be
// infinitely negative. A finite negative stiffness is the analyses' to judge: answered while the
// structure stays stable against it.
std::optional<std::string_view> stiffness_value_fault(StiffnessUse use, double value) {
  if (std::isnan(value)) return "not a number";
  if (!std::isinf(value)) return std::nullopt;
  switch (use) {
    case StiffnessUse::Spring:
      if (value > 0.0) return std::nullopt;
      return "a spring infinitely negative has no meaning";
    case StiffnessUse::Coupling:
      return "an infinite coupling between two DOFs has no meaning: a spring matrix with it is "
             "not positive";
    case StiffnessUse::Bed:
      return "an infinitely stiff bed has no meaning: hold the bar's nodes with supports";
  }
  return std::nullopt;
}

std::string stiffness_value_text(std::string_view what, std::string_view name, double value,
                                 std::string_view why) {
  return fmt::format("{}: {} = {} is not a stiffness ({})", what, name, Num{value}, why);
}

// --- supports ----------------------------------------------------------------

// A spring restrains when present and not 0. A NaN stiffness counts as not 0:
// it is a bad value rather than an absent spring, which the supports' check
// refuses before (support_stiffness_fault).
bool restrains(const std::optional<double>& k) { return k.has_value() && *k != 0.0; }


// --- loads -------------------------------------------------------------------

bool in_unit_interval(double x) { return x >= 0.0 && x <= 1.0; }

// The vertical (global Z) components of three unit axes: global X, Y, Z, or
// a bar's local x, y, z.
using AxisHeights = std::array<double, 3>;
constexpr AxisHeights kGlobalAxes{0.0, 0.0, 1.0};

// The share of a unit axis, given by its vertical component, that falls on the
// DOFs the option locks: Plane locks translation along Z and rotation about X
// and Y; Grill locks translation along X and Y and rotation about Z.
double locked_share(AnalysisOption option, Acts acts, double height) {
  if (option == AnalysisOption::Spatiale) return 0.0;
  const bool vertical_locked = (option == AnalysisOption::Plane) == (acts == Acts::Along);
  return vertical_locked ? std::abs(height) : std::sqrt(std::max(0.0, 1.0 - height * height));
}

// The heights of a bar's local axes.
AxisHeights local_axis_heights(const Vec3& p1, const Vec3& p2, double beta) {
  const LocalAxes axes = local_axes(p1, p2, beta);
  return {axes[0][2], axes[1][2], axes[2][2]};
}

// The name of a load component as its builder writes it, in up to three
// pieces put together only for a message: "w", "x", "1" or "e1.", "kappa_y".
struct ComponentName {
  std::string_view a;
  std::string_view b = {};
  std::string_view c = {};
};

constexpr std::array<std::string_view, 4> kStrainNames{"eps_x", "kappa_x", "kappa_y", "kappa_z"};
constexpr std::array<std::string_view, 4> kJumpNames{"dx", "rx", "ry", "rz"};
// An imposed strain or a jump: along the bar axis, then about x, y and z.
constexpr std::array<Acts, 4> kStrainActs{Acts::Along, Acts::About, Acts::About, Acts::About};
constexpr std::array<std::size_t, 4> kStrainAxes{0, 0, 1, 2};

// A load value that is not a number or is infinite has no force to apply: left in, it would
// reach the solve and be reported there as a near-singular system. Each kind's values are
// named as its builder writes them, in the order of the load's fields.
using NamedValue = std::pair<ComponentName, double>;

void add_force(std::vector<NamedValue>& out, std::string_view prefix, std::string_view suffix,
               const V3& w) {
  static constexpr std::array<std::string_view, 3> kAxes{"x", "y", "z"};
  for (std::size_t k = 0; k < 3; ++k) out.push_back({{prefix, kAxes[k], suffix}, w[k]});
}

void add_strain(std::vector<NamedValue>& out, std::string_view vector,
                const std::array<std::string_view, 4>& names, const V4& e) {
  for (std::size_t k = 0; k < 4; ++k) out.push_back({{vector, names[k]}, e[k]});
}

// What carries the load, as the load checks name it, and its values.
std::pair<std::string, std::vector<NamedValue>> load_values(const Load& load) {
  std::vector<NamedValue> v;
  const auto on_bar = [](std::string_view kind, Id bar) {
    return fmt::format("{} on bar {}", kind, bar);
  };
  std::string what = std::visit(
      welv_common::Overloaded{
          [&](const NodalForce& f) {
            v = {{{"fx"}, f.fx}, {{"fy"}, f.fy}, {{"fz"}, f.fz},
                 {{"mx"}, f.mx}, {{"my"}, f.my}, {{"mz"}, f.mz}};
            return fmt::format("nodal force on node {}", f.node);
          },
          [&](const BarUniform& l) {
            add_force(v, "w", "", V3{l.wx, l.wy, l.wz});
            return on_bar("bar_uniform", l.bar);
          },
          [&](const BarLinear& l) {
            add_force(v, "w", "1", l.w1);
            add_force(v, "w", "2", l.w2);
            return on_bar("bar_linear", l.bar);
          },
          [&](const BarParabolic& l) {
            add_force(v, "w", "0", l.w0);
            add_force(v, "w", "m", l.wm);
            add_force(v, "w", "1", l.w1);
            return on_bar("bar_parabolic", l.bar);
          },
          [&](const ImposedStrain& l) {
            add_strain(v, "", kStrainNames, V4{l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z});
            return on_bar("imposed_strain", l.bar);
          },
          [&](const ImposedStrainLinear& l) {
            add_strain(v, "e1.", kStrainNames, l.e1);
            add_strain(v, "e2.", kStrainNames, l.e2);
            return on_bar("imposed_strain_linear", l.bar);
          },
          [&](const ImposedStrainParabolic& l) {
            add_strain(v, "e0.", kStrainNames, l.e0);
            add_strain(v, "emid.", kStrainNames, l.emid);
            add_strain(v, "e1.", kStrainNames, l.e1);
            return on_bar("imposed_strain_parabolic", l.bar);
          },
          [&](const Dislocation& l) {
            add_strain(v, "jump.", kJumpNames, l.jump);
            return on_bar("dislocation", l.bar);
          },
          [&](const ShearDislocation& l) {
            v = {{{"vy"}, l.vy}, {{"vz"}, l.vz}};
            return on_bar("shear_dislocation", l.bar);
          },
          [&](const SupportDisp& l) {
            for (std::size_t d = 0; d < 6; ++d) {
              if (l.values[d]) v.push_back({{kDofNames[d]}, *l.values[d]});
            }
            return fmt::format("support displacement on node {}", l.node);
          },
          [&](const Thermal& l) {
            v = {{{"dt"}, l.dt}, {{"gy"}, l.gy}, {{"gz"}, l.gz}};
            return on_bar("thermal load", l.bar);
          },
          [&](const SelfWeight& l) {
            add_force(v, "g", "", V3{l.gx, l.gy, l.gz});
            return std::string("self_weight");
          },
          [&](const BarConcentrated& l) {
            add_force(v, "f", "", V3{l.fx, l.fy, l.fz});
            return on_bar("bar_concentrated", l.bar);
          },
      },
      load);
  return {std::move(what), std::move(v)};
}

std::expected<void, ModelError> check_finite_values(Id case_id, const Load& load) {
  const auto [what, values] = load_values(load);
  for (const auto& [name, value] : values) {
    if (std::isfinite(value)) continue;
    return unsupported(fmt::format("{} (case {}) has a non-finite {}{}{} component ({})", what,
                                   case_id, name.a, name.b, name.c, Num{value}));
  }
  return {};
}

}  // namespace

// --- public helpers ----------------------------------------------------------

std::optional<std::string> support_stiffness_fault(const Support& s) {
  if (const auto* diag = std::get_if<ElasticDiagSupport>(&s.kind)) {
    for (std::size_t d = 0; d < 6; ++d) {
      if (!diag->k[d]) continue;
      if (const auto why = stiffness_value_fault(StiffnessUse::Spring, *diag->k[d])) {
        return stiffness_value_text(fmt::format("elastic support at node {}", s.node),
                                    fmt::format("spring {}", kSpringNames[d]), *diag->k[d], *why);
      }
    }
  } else if (const auto* full = std::get_if<ElasticFullSupport>(&s.kind)) {
    // The lower triangle packed column by column.
    std::size_t t = 0;
    for (std::size_t col = 0; col < 6; ++col) {
      for (std::size_t row = col; row < 6; ++row, ++t) {
        const StiffnessUse use = row == col ? StiffnessUse::Spring : StiffnessUse::Coupling;
        if (const auto why = stiffness_value_fault(use, full->k[t])) {
          return stiffness_value_text(fmt::format("coupled elastic support at node {}", s.node),
                                      fmt::format("spring term K{}{} (k[{}])", row, col, t),
                                      full->k[t], *why);
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> bed_stiffness_fault(Id bar, const SoilProps& bed,
                                               std::optional<std::size_t> zone) {
  for (const auto& [name, value] : bed_moduli(bed)) {
    if (const auto why = stiffness_value_fault(StiffnessUse::Bed, value)) {
      const std::string what = zone ? fmt::format("bar {} soil zone {}", bar, *zone)
                                    : fmt::format("bar {} soil", bar);
      return stiffness_value_text(what, fmt::format("bed modulus {}", name), value, *why);
    }
  }
  return std::nullopt;
}

std::string load_text(const Load& load) { return load_values(load).first; }

std::optional<std::size_t> bar_axis_locked_dof(AnalysisOption option, const BarEnds& ends,
                                               double beta, std::size_t axis, bool about) {
  if (option == AnalysisOption::Spatiale || axis > 2) return std::nullopt;
  const LocalAxes axes = local_axes(ends.origin, ends.extremity, beta);
  return locked_dof(option, about ? Acts::About : Acts::Along, axes[axis]);
}

bool restrains_translation(const Support& s) {
  const bool blocks = s.blocked[0] || s.blocked[1] || s.blocked[2];
  return std::visit(
      welv_common::Overloaded{
          [&](const RigidSupport&) { return blocks; },
          [&](const UnilateralSupport&) { return blocks; },
          [](const ElasticDiagSupport& e) {
            return restrains(e.k[0]) || restrains(e.k[1]) || restrains(e.k[2]);
          },
          // K00, K11, K22 of the packed lower triangle.
          [](const ElasticFullSupport& e) {
            return e.k[0] != 0.0 || e.k[6] != 0.0 || e.k[11] != 0.0;
          },
      },
      s.kind);
}

RequiredProps required_props(AnalysisOption option) {
  switch (option) {
    case AnalysisOption::Plane:
      return {.sx = true, .ix = false, .iy = false, .iz = true};
    case AnalysisOption::Grill:
      return {.sx = false, .ix = true, .iy = true, .iz = false};
    case AnalysisOption::Spatiale:
      break;
  }
  return {};
}

std::expected<void, ModelError> check_props_station(Id section, std::string_view label,
                                                    const Props& props, RequiredProps required) {
  const auto bad = [&](std::string message) {
    return fail(ModelError::Section{section, fmt::format("{}{}", label, message)});
  };
  const std::pair<const char*, double> main_props[] = {
      {"sx", props.sx}, {"ix", props.ix}, {"iy", props.iy}, {"iz", props.iz}};
  const bool needed[] = {required.sx, required.ix, required.iy, required.iz};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [name, value] = main_props[i];
    if (!std::isfinite(value)) {
      return bad(fmt::format("{} must be finite (got {})", name, Num{value}));
    }
    if (value <= 0.0 && needed[i]) {
      return bad(fmt::format("{} must be > 0 for this option (got {})", name, Num{value}));
    }
  }
  const std::pair<const char*, const std::optional<double>*> positive[] = {
      {"sy", &props.sy}, {"sz", &props.sz}, {"ipol", &props.ipol}};
  for (const auto& [name, value] : positive) {
    if (*value && !(std::isfinite(**value) && **value > 0.0)) {
      return bad(fmt::format("{} must be finite and > 0 (got {})", name, Num{**value}));
    }
  }
  const std::pair<const char*, const std::optional<double>*> finite[] = {
      {"vy", &props.vy}, {"wy", &props.wy},     {"vz", &props.vz},
      {"wz", &props.wz}, {"exty", &props.exty}, {"extz", &props.extz}};
  for (const auto& [name, value] : finite) {
    if (*value && !std::isfinite(**value)) {
      return bad(fmt::format("{} must be finite (got {})", name, Num{**value}));
    }
  }
  return {};
}

double len_tol(const Model& model) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double lo[3] = {nan, nan, nan};
  double hi[3] = {nan, nan, nan};
  for (const Node& n : model.nodes) {
    const double c[3] = {n.pos.x, n.pos.y, n.pos.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = welv_common::nan_min(lo[k], c[k]);
      hi[k] = welv_common::nan_max(hi[k], c[k]);
    }
  }
  const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  const double tol = 1e-9 * diagonal;
  // Also catches no node and an all-NaN axis (a NaN diagonal).
  return tol > kSmallestNormal ? tol : kSmallestNormal;
}

// --- Model members -----------------------------------------------------------

std::expected<Index, ModelError> Model::build_index() const {
  Index index;
  if (auto r = insert_ids(index.nodes, nodes, "node"); !r) return std::unexpected(r.error());
  if (auto r = insert_ids(index.sections, sections, "section"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = insert_ids(index.materials, materials, "material"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = insert_ids(index.bars, bars, "bar"); !r) return std::unexpected(r.error());
  if (auto r = insert_ids(index.cables, cable_elements, "cable element"); !r) {
    return std::unexpected(r.error());
  }
  return index;
}

std::expected<void, ModelError> Model::check_translational_restraint() const {
  if (bars.empty()) return {};
  for (const Bar& b : bars) {
    if (b.soil || !b.soil_zones.empty()) return {};
  }
  for (const Support& s : supports) {
    if (restrains_translation(s)) return {};
  }
  return fail(ModelError::RigidBodyTranslation{});
}

std::expected<void, ModelError> Model::validate_load_case(const Index& index,
                                                          const LoadCase& load_case) const {
  const auto missing_node = [&](Id node) {
    return fail(ModelError::LoadCaseMissing{load_case.id, fmt::format("node {}", node)});
  };
  const auto missing_bar = [&](Id bar) {
    return fail(ModelError::LoadCaseMissing{load_case.id, fmt::format("bar {}", bar)});
  };
  const auto need_bar = [&](Id bar) -> std::expected<void, ModelError> {
    if (!index.bars.contains(bar)) return missing_bar(bar);
    return {};
  };
  const auto need_at = [&](const char* kind, double at, Id bar) -> std::expected<void, ModelError> {
    if (auto r = need_bar(bar); !r) return r;
    if (!in_unit_interval(at)) {
      return unsupported(
          fmt::format("{} 'at'={} on bar {} must be in [0,1]", kind, Num{at}, bar));
    }
    return {};
  };

  // A bar load's components that act on the DOFs the option locks would go
  // into the option's implicit restraints, carried by nothing: refuse them, as
  // the nodal forces' components, each in the order of the load's fields.
  // Checked after the load's other checks, on a bar known to the index.
  const auto heights = [&](Id bar, bool local) -> AxisHeights {
    if (!local || option == AnalysisOption::Spatiale) return kGlobalAxes;
    const Bar& b = bars[*lookup(index.bars, bar)];
    const auto p1 = lookup(index.nodes, b.n1);
    const auto p2 = lookup(index.nodes, b.n2);
    // Without its nodes (only when checked outside a whole validation) the
    // frame is unknown and the assembly reports the bar.
    if (!p1 || !p2) return kGlobalAxes;
    const BarEnds ends = bar_ends(b, nodes[*p1].pos, nodes[*p2].pos);
    return local_axis_heights(ends.origin, ends.extremity, b.beta);
  };
  const auto check_component = [&](std::string_view kind, Id bar, ComponentName name, double value,
                                   Acts acts, double height) -> std::expected<void, ModelError> {
    if (value == 0.0 || locked_share(option, acts, height) <= kLockedShareTol) return {};
    return unsupported(fmt::format(
        "{} on bar {} (case {}) has a non-zero {}{}{} component ({}), which acts on DOFs "
        "inactive under {}",
        kind, bar, load_case.id, name.a, name.b, name.c, Num{value}, option_text(option)));
  };
  // A force density or force with components along the three axes.
  const auto check_force = [&](std::string_view kind, Id bar, const AxisHeights& h,
                               std::string_view prefix, std::string_view suffix,
                               const V3& w) -> std::expected<void, ModelError> {
    static constexpr std::array<std::string_view, 3> kAxes{"x", "y", "z"};
    for (std::size_t k = 0; k < 3; ++k) {
      if (auto r = check_component(kind, bar, {prefix, kAxes[k], suffix}, w[k], Acts::Along, h[k]);
          !r) {
        return r;
      }
    }
    return {};
  };
  using Names4 = std::array<std::string_view, 4>;
  const auto check_strain = [&](std::string_view kind, Id bar, const AxisHeights& h,
                                std::string_view vector, const Names4& names,
                                const V4& e) -> std::expected<void, ModelError> {
    for (std::size_t k = 0; k < 4; ++k) {
      if (auto r = check_component(kind, bar, {vector, names[k]}, e[k], kStrainActs[k],
                                   h[kStrainAxes[k]]);
          !r) {
        return r;
      }
    }
    return {};
  };
  using Named3 = std::pair<std::string_view, const V3*>;
  using Named4 = std::pair<std::string_view, const V4*>;
  const auto span_load = [&](std::string_view kind, LoadFrame frame, Id bar,
                             std::initializer_list<Named3> vectors)
      -> std::expected<void, ModelError> {
    if (auto r = need_bar(bar); !r) return r;
    // Global and projected densities are given in global axes.
    const AxisHeights h = heights(bar, frame == LoadFrame::Local);
    for (const auto& [suffix, w] : vectors) {
      if (auto r = check_force(kind, bar, h, "w", suffix, *w); !r) return r;
    }
    return {};
  };
  const auto strain_load = [&](std::string_view kind, Id bar, std::initializer_list<Named4> vectors)
      -> std::expected<void, ModelError> {
    const AxisHeights h = heights(bar, true);
    for (const auto& [vector, e] : vectors) {
      if (auto r = check_strain(kind, bar, h, vector, kStrainNames, *e); !r) return r;
    }
    return {};
  };

  for (const Load& load : load_case.loads) {
    auto r = std::visit(
        welv_common::Overloaded{
            [&](const NodalForce& f) -> std::expected<void, ModelError> {
              if (!index.nodes.contains(f.node)) return missing_node(f.node);
              // Components outside the option's active DOFs would be dropped
              // silently by the DOF map; refuse them instead.
              const double comp[6] = {f.fx, f.fy, f.fz, f.mx, f.my, f.mz};
              for (std::size_t d = 0; d < 6; ++d) {
                if (option_locks_dof(option, d) && comp[d] != 0.0) {
                  return unsupported(fmt::format(
                      "nodal force on node {} (case {}) has a non-zero {} component ({}), which "
                      "is inactive under {}",
                      f.node, load_case.id, kDofNames[d], Num{comp[d]}, option_text(option)));
                }
              }
              return {};
            },
            [&](const BarUniform& l) {
              const V3 w{l.wx, l.wy, l.wz};
              return span_load("bar_uniform", l.frame, l.bar, {{"", &w}});
            },
            [&](const BarLinear& l) {
              return span_load("bar_linear", l.frame, l.bar, {{"1", &l.w1}, {"2", &l.w2}});
            },
            [&](const BarParabolic& l) {
              return span_load("bar_parabolic", l.frame, l.bar,
                               {{"0", &l.w0}, {"m", &l.wm}, {"1", &l.w1}});
            },
            [&](const ImposedStrain& l) -> std::expected<void, ModelError> {
              if (auto r = need_bar(l.bar); !r) return r;
              const V4 e{l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z};
              return strain_load("imposed_strain", l.bar, {{"", &e}});
            },
            [&](const ImposedStrainParabolic& l) -> std::expected<void, ModelError> {
              if (auto r = need_bar(l.bar); !r) return r;
              return strain_load("imposed_strain_parabolic", l.bar,
                                 {{"e0.", &l.e0}, {"emid.", &l.emid}, {"e1.", &l.e1}});
            },
            [&](const ImposedStrainLinear& l) -> std::expected<void, ModelError> {
              if (auto r = need_bar(l.bar); !r) return r;
              if (!(l.x1 >= 0.0 && l.x1 <= l.x2 && l.x2 <= 1.0)) {
                return unsupported(fmt::format(
                    "imposed_strain_linear on bar {} needs 0 ≤ x1 ≤ x2 ≤ 1 (got x1={}, x2={})",
                    l.bar, Num{l.x1}, Num{l.x2}));
              }
              return strain_load("imposed_strain_linear", l.bar, {{"e1.", &l.e1}, {"e2.", &l.e2}});
            },
            [&](const Dislocation& l) -> std::expected<void, ModelError> {
              if (auto r = need_at("dislocation", l.at, l.bar); !r) return r;
              return check_strain("dislocation", l.bar, heights(l.bar, true), "jump.", kJumpNames,
                                  l.jump);
            },
            [&](const ShearDislocation& l) -> std::expected<void, ModelError> {
              if (auto r = need_at("dislocation", l.at, l.bar); !r) return r;
              const AxisHeights h = heights(l.bar, true);
              const char* kind = "shear_dislocation";
              if (auto r = check_component(kind, l.bar, {"vy"}, l.vy, Acts::Along, h[1]); !r) {
                return r;
              }
              return check_component(kind, l.bar, {"vz"}, l.vz, Acts::Along, h[2]);
            },
            [&](const SupportDisp& l) -> std::expected<void, ModelError> {
              if (!index.nodes.contains(l.node)) return missing_node(l.node);
              return {};
            },
            [&](const Thermal& l) -> std::expected<void, ModelError> {
              const auto pb = lookup(index.bars, l.bar);
              if (!pb) return missing_bar(l.bar);
              if (l.dt == 0.0 && l.gy == 0.0 && l.gz == 0.0) return {};
              const Id material = bars[*pb].material;
              const auto pm = lookup(index.materials, material);
              if (!pm) return fail(ModelError::MissingMaterial{l.bar, material});
              if (!materials[*pm].alpha_temp) {
                return unsupported(fmt::format(
                    "thermal load on bar {} but material {} has no alpha_temp", l.bar, material));
              }
              // A uniform change stretches the bar; a gradient across y bends it
              // about z, one across z about y.
              const AxisHeights h = heights(l.bar, true);
              const std::pair<ComponentName, std::pair<double, std::size_t>> parts[] = {
                  {{"dt"}, {l.dt, 0}}, {{"gy"}, {l.gy, 2}}, {{"gz"}, {l.gz, 1}}};
              for (const auto& [name, part] : parts) {
                const Acts acts = part.second == 0 ? Acts::Along : Acts::About;
                if (auto r = check_component("thermal load", l.bar, name, part.first, acts,
                                             h[part.second]);
                    !r) {
                  return r;
                }
              }
              return {};
            },
            [&](const SelfWeight& l) -> std::expected<void, ModelError> {
              // Named by the first bar it weighs on: one whose material has a
              // density. Gravity is given in global axes.
              const V3 g{l.gx, l.gy, l.gz};
              bool locked = false;
              for (std::size_t k = 0; k < 3; ++k) {
                const double share = locked_share(option, Acts::Along, kGlobalAxes[k]);
                locked = locked || (g[k] != 0.0 && share > kLockedShareTol);
              }
              if (!locked) return {};
              for (const Bar& b : bars) {
                const auto pm = lookup(index.materials, b.material);
                if (!pm) return fail(ModelError::MissingMaterial{b.id, b.material});
                if (materials[*pm].rho.value_or(0.0) == 0.0) continue;
                return check_force("self_weight", b.id, kGlobalAxes, "g", "", g);
              }
              return {};
            },
            [&](const BarConcentrated& l) -> std::expected<void, ModelError> {
              if (auto r = need_at("bar_concentrated", l.at, l.bar); !r) return r;
              const V3 f{l.fx, l.fy, l.fz};
              const AxisHeights h = heights(l.bar, l.frame == LoadFrame::Local);
              return check_force("bar_concentrated", l.bar, h, "f", "", f);
            },
        },
        load);
    if (!r) return r;
    if (auto f = check_finite_values(load_case.id, load); !f) return f;
  }
  return {};
}

std::expected<Index, ModelError> Model::validate() const {
  auto index = build_index();
  if (!index) return index;

  for (const Material& m : materials) {
    if (auto r = check_material(m); !r) return std::unexpected(r.error());
  }
  const RequiredProps required = required_props(option);
  for (const Section& s : sections) {
    if (auto r = check_section(s, required); !r) return std::unexpected(r.error());
  }

  const double tol = len_tol(*this);
  for (const Bar& b : bars) {
    if (auto r = check_bar(*this, *index, b, tol); !r) return std::unexpected(r.error());
  }
  for (const Support& s : supports) {
    if (!index->nodes.contains(s.node)) return fail(ModelError::SupportMissingNode{s.node});
    if (auto fault = support_stiffness_fault(s)) return unsupported(std::move(*fault));
    if (auto r = check_support_springs(option, s); !r) return std::unexpected(r.error());
  }
  if (auto r = check_cables(*this, *index, tol); !r) return std::unexpected(r.error());
  if (auto r = check_translational_restraint(); !r) return std::unexpected(r.error());
  for (const LoadCase& lc : load_cases) {
    if (auto r = validate_load_case(*index, lc); !r) return std::unexpected(r.error());
  }
  return index;
}

}  // namespace welv_model
