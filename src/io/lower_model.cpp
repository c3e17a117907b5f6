/*
 * Builds a model from YAML text in two stages: load_model_text parses the text into a ModelDto,
 * and lower_model converts that into the model's own types. lower does the conversion list by list
 * and stops at the first failure, so no partial model comes back. The helpers return plain message
 * strings, which lower_model wraps as IoError::Model; parse failures become IoError::Yaml. The
 * option must be known before the supports, and one StopCheck and one SupportFrames carry state
 * across records. Ids that refer to other records are copied without being looked up.
 */
#include "io/lower_model.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "io/lower_loads.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_io {
namespace {

using welv_common::Num;
using welv_model::AnalysisOption;

// Lowering failures are plain messages until they leave lower_model.
template <class T>
using Lowered = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

std::optional<AnalysisOption> option_of(std::string_view lowered) {
  if (lowered == "plane") return AnalysisOption::Plane;
  if (lowered == "grill") return AnalysisOption::Grill;
  if (lowered == "spatiale") return AnalysisOption::Spatiale;
  return std::nullopt;
}


// A combination or envelope block is only accepted when it carries nothing.
bool block_is_empty(const std::optional<AnyValue>& block) {
  // Absent, null, [] and {} pass; a value of another kind counts as content.
  if (!block) return true;
  switch (block->kind) {
    case AnyValue::Kind::Null:
      return true;
    case AnyValue::Kind::Sequence:
      return block->items.empty();
    case AnyValue::Kind::Mapping:
      return block->entries.empty();
    default:
      return false;
  }
}

std::string declarative_block_message(std::string_view key) {
  return fmt::format(
      "`{}` is present in the YAML deck but the YAML front-end does not lower declarative COMB/ENV "
      "(use the Python API); remove the block or leave it empty",
      key);
}

// Absent sx, ix, iy and iz become 0 here; the other fields are handed on as given, with no default
// chosen.
welv_model::Props props_of(const PropsDto& p) {
  welv_model::Props out;
  out.sx = p.sx.value_or(0.0);
  out.sy = p.sy;
  out.sz = p.sz;
  out.ix = p.ix.value_or(0.0);
  out.iy = p.iy.value_or(0.0);
  out.iz = p.iz.value_or(0.0);
  out.ipol = p.ipol;
  out.vy = p.vy;
  out.wy = p.wy;
  out.vz = p.vz;
  out.wz = p.wz;
  out.exty = p.exty;
  out.extz = p.extz;
  return out;
}

// Takes the record by non-const reference because the name is moved out of it, so a section should
// be lowered only once. Each props block is tested before it is dereferenced.
Lowered<welv_model::Section> lower_section(SectionDto& s) {
  const std::string kind = ascii_lower(s.kind);
  welv_model::Section out;
  out.id = s.id;
  out.name = std::move(s.name);
  if (kind == "constant") {
    if (!s.props) return fail(fmt::format("section {} constant requires props", s.id));
    out.kind = welv_model::ConstantSection{props_of(*s.props)};
  } else if (kind == "var_lin") {
    if (!s.props_or) return fail(fmt::format("section {} var_lin requires props_or", s.id));
    if (!s.props_ex) return fail(fmt::format("section {} var_lin requires props_ex", s.id));
    // The axis letter is kept as written; validation accepts only y and z.
    const char axis = (s.axis && !s.axis->empty()) ? s.axis->front() : 'y';
    // Only the first character of the axis text counts: "z" gives z, while an absent or empty text
    // gives y.
    out.kind = welv_model::VarLinSection{props_of(*s.props_or), props_of(*s.props_ex), axis};
  } else if (kind == "var_para") {
    if (!s.props_or) return fail(fmt::format("section {} var_para requires props_or", s.id));
    if (!s.props_mi) return fail(fmt::format("section {} var_para requires props_mi", s.id));
    if (!s.props_ex) return fail(fmt::format("section {} var_para requires props_ex", s.id));
    out.kind = welv_model::VarParaSection{props_of(*s.props_or), props_of(*s.props_mi), props_of(*s.props_ex)};
  } else {
    return fail(fmt::format("section {} unknown kind '{}'", s.id, kind));
  }
  return out;
}

welv_model::SoilProps soil_of(double kfx, double kfy, double kfz, double kmx) {
  return welv_model::SoilProps{kfx, kfy, kfz, kmx};
}

welv_model::Vec3 vec_of(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

// The release words set the flags; whether a release acts about a rotation the option keeps
// depends on the bar's roll and direction, which model validation judges for files and scripts
// alike.
Lowered<welv_model::Bar> lower_bar(const BarDto& b) {
  welv_model::EndReleases rel;
  for (const std::string& raw : b.releases) {
    const std::string word = ascii_lower(raw);
    if (word == "ry_or") {
      rel.ry_or = true;
    } else if (word == "rz_or") {
      rel.rz_or = true;
    } else if (word == "ry_ex") {
      rel.ry_ex = true;
    } else if (word == "rz_ex") {
      rel.rz_ex = true;
    } else {
      return fail(fmt::format("unknown release '{}'", word));
    }
  }

  welv_model::Bar out;
  out.id = b.id;
  out.n1 = b.n1;
  out.n2 = b.n2;
  out.section = b.section;
  out.material = b.material;
  out.beta = b.beta;
  out.releases = rel;
  if (b.ecc_or) out.ecc_or = vec_of(*b.ecc_or);
  if (b.ecc_ex) out.ecc_ex = vec_of(*b.ecc_ex);
  if (b.soil) {
    const auto& s = *b.soil;
    out.soil = soil_of(s[0], s[1], s[2], s[3]);
  }
  out.soil_zones.reserve(b.soil_zones.size());
  // A zone holds five numbers: the first four go to soil_of in the order used for the whole bar,
  // and the fifth is kept beside them. {1, 2, 3, 4, 2.5} becomes soil (1, 2, 3, 4) with 2.5.
  for (const auto& z : b.soil_zones) out.soil_zones.push_back({soil_of(z[0], z[1], z[2], z[3]), z[4]});
  return out;
}


// One support frame per node, as the scripted builders enforce: a present,
// non-zero angle must equal the non-zero angle already set on the node (an
// absent or zero angle is never refused; NaN differs from every angle).
// Because every accepted non-zero angle on a node equals the first one, the
// first is all that needs keeping.
class SupportFrames {
 public:
  // Returns a message on conflict and nothing otherwise. Angles 30, absent, 0 and 30 on one node
  // all pass; a later 45 is refused as 30 vs 45.
  std::optional<std::string> check_and_record(welv_model::Id node, std::optional<double> rot_alpha) {
    const double a = rot_alpha.value_or(0.0);
    if (a == 0.0) return std::nullopt;
    // try_emplace leaves an existing entry alone, so it->second is the first angle. A stored NaN
    // makes every later non-zero angle on the node fail the comparison, another NaN included.
    const auto [it, inserted] = first_angle_.try_emplace(node, a);
    if (inserted) return std::nullopt;
    const double b = it->second;
    if (b != a) {
      return fmt::format("node {}: conflicting support rot_alpha ({} vs {}); a node has a single support frame",
                         node, Num{b}, Num{a});
    }
    return std::nullopt;
  }

 private:
  std::unordered_map<welv_model::Id, double> first_angle_;
};

// The option decides which DOFs may be fixed, and frames must be the same object for all supports
// of a model, or conflicts between two records for one node go unnoticed.
Lowered<welv_model::Support> lower_support(const SupportDto& s, AnalysisOption option, SupportFrames& frames) {
  welv_model::Support out;
  out.node = s.node;
  for (const std::string& raw : s.fixed) {
    const std::string word = ascii_lower(raw);
    // The place of the word in kDofNames is also its index in blocked; -1 marks a word that
    // matched none and must be refused before the casts below turn it into a huge index.
    int dof = -1;
    for (std::size_t i = 0; i < welv_model::kDofNames.size(); ++i) {
      if (welv_model::kDofNames[i] == word) dof = static_cast<int>(i);
    }
    if (dof < 0) return fail(fmt::format("unknown DOF '{}'", word));
    if (welv_model::option_locks_dof(option, static_cast<std::size_t>(dof))) {
      return fail(fmt::format("DOF '{}' is inactive under {} (only the option's active DOFs may be fixed)", word,
                              welv_model::option_text(option)));
    }
    out.blocked[static_cast<std::size_t>(dof)] = true;
  }

  if (s.elastic_full) {
    const std::vector<double>& k = *s.elastic_full;
    // A symmetric 6 by 6 matrix has 6 * 7 / 2 = 21 entries in its lower triangle. The size must be
    // settled before std::copy, which does not check the room in full.k. An empty list is still a
    // given list, so it is refused rather than read as rigid.
    if (k.size() != 21) {
      return fail(fmt::format("support node {} elastic_full needs 21 entries (column-packed lower triangle), got {}",
                              s.node, k.size()));
    }
    // The full matrix would otherwise silently replace the diagonal springs.
    if (s.elastic_diag) {
      return fail(fmt::format("support node {} gives both elastic_full and elastic_diag; give one spring list",
                              s.node));
    }
    welv_model::ElasticFullSupport full;
    std::copy(k.begin(), k.end(), full.k.begin());
    out.kind = full;
  } else if (s.elastic_diag) {
    const std::vector<double>& k = *s.elastic_diag;
    // The loop below reads six entries without a bounds check, so a short list must be refused
    // first.
    if (k.size() != 6) {
      return fail(
          fmt::format("support node {} elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got {}", s.node, k.size()));
    }
    welv_model::ElasticDiagSupport diag;
    for (std::size_t i = 0; i < 6; ++i) diag.k[i] = k[i];
    out.kind = diag;
  } else {
    out.kind = welv_model::RigidSupport{};
  }

  if (auto conflict = frames.check_and_record(s.node, s.rot_alpha)) return fail(std::move(*conflict));
  out.rot_alpha = s.rot_alpha;
  return out;
}

// Leaves the record partly emptied, since names and load cases are moved out of it. Each list
// keeps the order of the record.
Lowered<welv_model::Model> lower(ModelDto& dto) {
  welv_model::Model model;
  // Shared by all the loops, so that many short lists still add up to a poll.
  StopCheck stop;
  const auto interrupted = [] { return fail(std::string(kInterrupted)); };

  const std::string option_word = ascii_lower(dto.option);
  const std::optional<AnalysisOption> option = option_of(option_word);
  if (!option) return fail(fmt::format("unknown option '{}'", option_word));
  model.option = *option;

  if (!block_is_empty(dto.combinations)) return fail(declarative_block_message("combinations"));
  if (!block_is_empty(dto.envelopes)) return fail(declarative_block_message("envelopes"));

  model.sections.reserve(dto.sections.size());
  for (SectionDto& s : dto.sections) {
    if (stop.requested()) return interrupted();
    auto section = lower_section(s);
    if (!section) return fail(std::move(section.error()));
    model.sections.push_back(std::move(*section));
  }

  model.nodes.reserve(dto.nodes.size());
  for (const NodeDto& n : dto.nodes) {
    if (stop.requested()) return interrupted();
    // The braces fill fields by position, here as for materials and cables, so the values must
    // follow the order in which the type declares them.
    model.nodes.push_back({n.id, {n.x, n.y, n.z}});
  }

  model.materials.reserve(dto.materials.size());
  for (MaterialDto& m : dto.materials) {
    if (stop.requested()) return interrupted();
    model.materials.push_back({m.id, std::move(m.name), m.E, m.nu, m.rho, m.g_dyn, m.alpha_temp});
  }

  model.bars.reserve(dto.bars.size());
  for (const BarDto& b : dto.bars) {
    if (stop.requested()) return interrupted();
    auto bar = lower_bar(b);
    if (!bar) return fail(std::move(bar.error()));
    model.bars.push_back(std::move(*bar));
  }

  SupportFrames frames;
  model.supports.reserve(dto.supports.size());
  for (const SupportDto& s : dto.supports) {
    if (stop.requested()) return interrupted();
    auto support = lower_support(s, model.option, frames);
    if (!support) return fail(std::move(support.error()));
    model.supports.push_back(std::move(*support));
  }

  model.load_cases.reserve(dto.load_cases.size());
  for (LoadCaseDto& c : dto.load_cases) {
    if (stop.requested()) return interrupted();
    // The loop counts the case itself and this call counts its loads on the same check, so a case
    // of 3 loads adds 4.
    auto load_case = lower_load_case(std::move(c), stop);
    if (!load_case) return fail(std::move(load_case.error()));
    model.load_cases.push_back(std::move(*load_case));
  }

  model.cable_elements.reserve(dto.cable_elements.size());
  for (const CableElementDto& c : dto.cable_elements) {
    if (stop.requested()) return interrupted();
    model.cable_elements.push_back({c.id, c.n1, c.n2, c.l0, c.ea, c.w});
  }
  return model;
}

}  // namespace

// Takes the record by value so that lower may empty it without touching an object the caller kept.
std::expected<welv_model::Model, IoError> lower_model(ModelDto dto) {
  auto model = lower(dto);
  if (!model) return std::unexpected(IoError{IoError::Model{std::move(model.error())}});
  // The local expected has a different error type from the one returned, so the value is moved out
  // by hand; a plain *model would copy the whole model.
  return std::move(*model);
}

std::expected<welv_model::Model, IoError> ModelDto::lower() && { return lower_model(std::move(*this)); }

std::expected<welv_model::Model, IoError> load_model_text(std::string_view text) {
  auto dto = ModelDto::deserialize(text);
  if (!dto) return std::unexpected(IoError{IoError::Yaml{std::move(dto.error())}});
  // Text that parses but cannot be lowered fails here with IoError::Model, not IoError::Yaml. The
  // move is required because lower is callable only on an rvalue.
  return std::move(*dto).lower();
}

}  // namespace welv_io
