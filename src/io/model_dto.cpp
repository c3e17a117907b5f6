// Reading a model file's text into its records.
#include "io/model_dto.hpp"

#include <array>
#include <limits>

#include "common/free_memory.hpp"
#include "io/value_reader.hpp"
#include "io/yaml_events.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace welv_io {
namespace {

using namespace detail;

// The forms of values, as readers that store into a record field.
template <class T, class Read>
auto list_of(Read read) {
  // Adapts read_list, which needs the element reader as a second argument, to the one-argument
  // form that read_optional is given. The lambda copies `read` because it is used after list_of
  // has returned, so a reference capture would dangle.
  return [read](Ctx c) { return read_list<T>(c, read); };
}

// A list of records that the lowering makes into `Lowered` records: each record
// read is charged with its model record too, which the lowering builds while
// the records read are still held.
template <class Lowered, class T>
Result<std::vector<T>> records(Ctx c, Result<T> (*read)(Ctx)) {
  // `Lowered` has to be named by the caller, as it appears in no parameter, while T is deduced
  // from the reader's return type. sizeof counts the model record itself and not storage it owns
  // elsewhere, so a list nested in a record needs its own records call to be charged.
  return read_list<T>(c, read, sizeof(Lowered));
}

// The opt_ readers serve keys whose absence must stay visible after reading. A load's `gz` is one:
// left out it stays empty, so the lowering can still choose 0 or -9.81 by load kind, which a plain
// double defaulting to 0 would make impossible.
Result<std::optional<double>> opt_f64(Ctx c) { return read_optional<double>(c, read_f64); }
Result<std::optional<std::int64_t>> opt_i64(Ctx c) { return read_optional<std::int64_t>(c, read_i64); }
Result<std::optional<std::string>> opt_text(Ctx c) { return read_optional<std::string>(c, read_text); }
Result<std::optional<AnyValue>> opt_any(Ctx c) { return read_optional<AnyValue>(c, read_any); }
Result<std::optional<std::size_t>> opt_count(Ctx c) { return read_optional<std::size_t>(c, read_count); }
// Not optional, unlike the number lists below: a missing `releases` or `fixed` key leaves the
// record's vector empty, so later code cannot tell it from a list written with no entries.
Result<std::vector<std::string>> text_list(Ctx c) { return read_list<std::string>(c, read_text); }
// Wraps a list reader in an optional one, so a missing list differs from an empty one. No length
// is imposed here; the support keys that use it rely on the lowering for that check.
Result<std::optional<std::vector<double>>> opt_f64_list(Ctx c) {
  return read_optional<std::vector<double>>(c, list_of<double>(read_f64));
}
// The length is part of the field's type, so a stored value holds exactly N numbers and code using
// it needs no size check. N must match the array in the record: 3 for `ecc_or`, 4 for `soil`.
template <std::size_t N>
Result<std::optional<std::array<double, N>>> opt_fixed(Ctx c) {
  return read_optional<std::array<double, N>>(c, read_fixed<N>);
}

// ---- Section properties, materials, sections, nodes, cable elements ----

const std::array<Field<PropsDto>, 13> kPropsFields{{
    {"sx", false, [](Ctx c, PropsDto& r) { return into(r.sx, opt_f64(c)); }},
    {"sy", false, [](Ctx c, PropsDto& r) { return into(r.sy, opt_f64(c)); }},
    {"sz", false, [](Ctx c, PropsDto& r) { return into(r.sz, opt_f64(c)); }},
    {"ix", false, [](Ctx c, PropsDto& r) { return into(r.ix, opt_f64(c)); }},
    {"iy", false, [](Ctx c, PropsDto& r) { return into(r.iy, opt_f64(c)); }},
    {"iz", false, [](Ctx c, PropsDto& r) { return into(r.iz, opt_f64(c)); }},
    {"ipol", false, [](Ctx c, PropsDto& r) { return into(r.ipol, opt_f64(c)); }},
    {"vy", false, [](Ctx c, PropsDto& r) { return into(r.vy, opt_f64(c)); }},
    {"wy", false, [](Ctx c, PropsDto& r) { return into(r.wy, opt_f64(c)); }},
    {"vz", false, [](Ctx c, PropsDto& r) { return into(r.vz, opt_f64(c)); }},
    {"wz", false, [](Ctx c, PropsDto& r) { return into(r.wz, opt_f64(c)); }},
    {"exty", false, [](Ctx c, PropsDto& r) { return into(r.exty, opt_f64(c)); }},
    {"extz", false, [](Ctx c, PropsDto& r) { return into(r.extz, opt_f64(c)); }},
}};
Result<PropsDto> read_props(Ctx c) { return read_struct(c, "struct PropsDto", kPropsFields); }
// Gives two levels of absence: a missing `props` key leaves the whole set empty, while a set that
// is present may still lack single values, since none of its 13 keys is required. Code using a
// section has to test both.
Result<std::optional<PropsDto>> opt_props(Ctx c) { return read_optional<PropsDto>(c, read_props); }

// The size is written by hand here and in the other tables. More rows than the size do not
// compile, but fewer can leave value-initialized entries at the end, so change the number with the
// rows. `nu` and `g_dyn` use the plain reader: when left out they keep the record's 0.2 and 9.81,
// whereas `rho` and `alpha_temp` stay empty.
const std::array<Field<MaterialDto>, 7> kMaterialFields{{
    {"id", true, [](Ctx c, MaterialDto& r) { return into(r.id, read_i64(c)); }},
    {"name", false, [](Ctx c, MaterialDto& r) { return into(r.name, opt_text(c)); }},
    {"E", true, [](Ctx c, MaterialDto& r) { return into(r.E, read_f64(c)); }},
    {"nu", false, [](Ctx c, MaterialDto& r) { return into(r.nu, read_f64(c)); }},
    {"rho", false, [](Ctx c, MaterialDto& r) { return into(r.rho, opt_f64(c)); }},
    {"g_dyn", false, [](Ctx c, MaterialDto& r) { return into(r.g_dyn, read_f64(c)); }},
    {"alpha_temp", false, [](Ctx c, MaterialDto& r) { return into(r.alpha_temp, opt_f64(c)); }},
}};
Result<MaterialDto> read_material(Ctx c) { return read_struct(c, "struct MaterialDto", kMaterialFields); }

// No rule between `kind` and the property sets is applied here: a section with just an id and a
// kind reads successfully with all four sets empty. `kind` and `axis` are kept as the text found.
const std::array<Field<SectionDto>, 8> kSectionFields{{
    {"id", true, [](Ctx c, SectionDto& r) { return into(r.id, read_i64(c)); }},
    {"name", false, [](Ctx c, SectionDto& r) { return into(r.name, opt_text(c)); }},
    {"kind", true, [](Ctx c, SectionDto& r) { return into(r.kind, read_text(c)); }},
    {"props", false, [](Ctx c, SectionDto& r) { return into(r.props, opt_props(c)); }},
    {"props_or", false, [](Ctx c, SectionDto& r) { return into(r.props_or, opt_props(c)); }},
    {"props_mi", false, [](Ctx c, SectionDto& r) { return into(r.props_mi, opt_props(c)); }},
    {"props_ex", false, [](Ctx c, SectionDto& r) { return into(r.props_ex, opt_props(c)); }},
    {"axis", false, [](Ctx c, SectionDto& r) { return into(r.axis, opt_text(c)); }},
}};
Result<SectionDto> read_section(Ctx c) { return read_struct(c, "struct SectionDto", kSectionFields); }

// All four keys are required, so the zeros in NodeDto never stand in for a forgotten coordinate: a
// node without `z` fails the read instead of landing at height 0.
const std::array<Field<NodeDto>, 4> kNodeFields{{
    {"id", true, [](Ctx c, NodeDto& r) { return into(r.id, read_i64(c)); }},
    {"x", true, [](Ctx c, NodeDto& r) { return into(r.x, read_f64(c)); }},
    {"y", true, [](Ctx c, NodeDto& r) { return into(r.y, read_f64(c)); }},
    {"z", true, [](Ctx c, NodeDto& r) { return into(r.z, read_f64(c)); }},
}};
Result<NodeDto> read_node(Ctx c) { return read_struct(c, "struct NodeDto", kNodeFields); }

// `w` is the one key that may be left out, and it then keeps 0.0. The end nodes are read as bare
// integers, so an unknown id, or the same id at both ends, passes this stage.
const std::array<Field<CableElementDto>, 6> kCableFields{{
    {"id", true, [](Ctx c, CableElementDto& r) { return into(r.id, read_i64(c)); }},
    {"n1", true, [](Ctx c, CableElementDto& r) { return into(r.n1, read_i64(c)); }},
    {"n2", true, [](Ctx c, CableElementDto& r) { return into(r.n2, read_i64(c)); }},
    {"l0", true, [](Ctx c, CableElementDto& r) { return into(r.l0, read_f64(c)); }},
    {"ea", true, [](Ctx c, CableElementDto& r) { return into(r.ea, read_f64(c)); }},
    {"w", false, [](Ctx c, CableElementDto& r) { return into(r.w, read_f64(c)); }},
}};
Result<CableElementDto> read_cable(Ctx c) { return read_struct(c, "struct CableElementDto", kCableFields); }

// ---- Bars, supports, loads, load cases, study stations ----

const std::array<Field<BarDto>, 11> kBarFields{{
    {"id", true, [](Ctx c, BarDto& r) { return into(r.id, read_i64(c)); }},
    {"n1", true, [](Ctx c, BarDto& r) { return into(r.n1, read_i64(c)); }},
    {"n2", true, [](Ctx c, BarDto& r) { return into(r.n2, read_i64(c)); }},
    {"section", true, [](Ctx c, BarDto& r) { return into(r.section, read_i64(c)); }},
    {"material", true, [](Ctx c, BarDto& r) { return into(r.material, read_i64(c)); }},
    {"beta", false, [](Ctx c, BarDto& r) { return into(r.beta, read_f64(c)); }},
    {"releases", false, [](Ctx c, BarDto& r) { return into(r.releases, text_list(c)); }},
    {"ecc_or", false, [](Ctx c, BarDto& r) { return into(r.ecc_or, opt_fixed<3>(c)); }},
    {"ecc_ex", false, [](Ctx c, BarDto& r) { return into(r.ecc_ex, opt_fixed<3>(c)); }},
    {"soil", false, [](Ctx c, BarDto& r) { return into(r.soil, opt_fixed<4>(c)); }},
    {"soil_zones", false,
     [](Ctx c, BarDto& r) { return into(r.soil_zones, records<welv_model::SoilZone>(c, read_fixed<5>)); }},
}};
// Ids of nodes, section and material are stored without lookup, so a bar may come before, or lack,
// what it names. In the table above, `soil` sits inside the bar record, while `soil_zones` is a
// separate list: each zone is five doubles, 40 bytes, and is charged with a SoilZone as well.
Result<BarDto> read_bar(Ctx c) { return read_struct(c, "struct BarDto", kBarFields); }

// The two elastic forms are independent keys here, so a record can carry both, either or neither.
// The words in `fixed` are stored unchecked.
const std::array<Field<SupportDto>, 5> kSupportFields{{
    {"node", true, [](Ctx c, SupportDto& r) { return into(r.node, read_i64(c)); }},
    {"fixed", false, [](Ctx c, SupportDto& r) { return into(r.fixed, text_list(c)); }},
    {"elastic_diag", false, [](Ctx c, SupportDto& r) { return into(r.elastic_diag, opt_f64_list(c)); }},
    {"elastic_full", false, [](Ctx c, SupportDto& r) { return into(r.elastic_full, opt_f64_list(c)); }},
    {"rot_alpha", false, [](Ctx c, SupportDto& r) { return into(r.rot_alpha, opt_f64(c)); }},
}};
Result<SupportDto> read_support(Ctx c) { return read_struct(c, "struct SupportDto", kSupportFields); }

// One table serves every load kind, so only `type` can be required, and a key that belongs to
// another kind is accepted. Forces keep 0 when left out, while `dx` to `rz` are optional so that a
// written 0 differs from a missing key. With only `x1: 0.25` given, `x2` keeps 1.0 and the segment
// covers the last three quarters of the bar.
const std::array<Field<LoadDto>, 35> kLoadFields{{
    {"type", true, [](Ctx c, LoadDto& r) { return into(r.type, read_text(c)); }},
    {"node", false, [](Ctx c, LoadDto& r) { return into(r.node, opt_i64(c)); }},
    {"bar", false, [](Ctx c, LoadDto& r) { return into(r.bar, opt_i64(c)); }},
    {"fx", false, [](Ctx c, LoadDto& r) { return into(r.fx, read_f64(c)); }},
    {"fy", false, [](Ctx c, LoadDto& r) { return into(r.fy, read_f64(c)); }},
    {"fz", false, [](Ctx c, LoadDto& r) { return into(r.fz, read_f64(c)); }},
    {"mx", false, [](Ctx c, LoadDto& r) { return into(r.mx, read_f64(c)); }},
    {"my", false, [](Ctx c, LoadDto& r) { return into(r.my, read_f64(c)); }},
    {"mz", false, [](Ctx c, LoadDto& r) { return into(r.mz, read_f64(c)); }},
    {"frame", false, [](Ctx c, LoadDto& r) { return into(r.frame, read_text(c)); }},
    {"dx", false, [](Ctx c, LoadDto& r) { return into(r.dx, opt_f64(c)); }},
    {"dy", false, [](Ctx c, LoadDto& r) { return into(r.dy, opt_f64(c)); }},
    {"dz", false, [](Ctx c, LoadDto& r) { return into(r.dz, opt_f64(c)); }},
    {"rx", false, [](Ctx c, LoadDto& r) { return into(r.rx, opt_f64(c)); }},
    {"ry", false, [](Ctx c, LoadDto& r) { return into(r.ry, opt_f64(c)); }},
    {"rz", false, [](Ctx c, LoadDto& r) { return into(r.rz, opt_f64(c)); }},
    {"dt", false, [](Ctx c, LoadDto& r) { return into(r.dt, read_f64(c)); }},
    {"gy", false, [](Ctx c, LoadDto& r) { return into(r.gy, read_f64(c)); }},
    {"gz", false, [](Ctx c, LoadDto& r) { return into(r.gz, read_f64(c)); }},
    {"gx", false, [](Ctx c, LoadDto& r) { return into(r.gx, read_f64(c)); }},
    {"at", false, [](Ctx c, LoadDto& r) { return into(r.at, read_f64(c)); }},
    {"w1", false, [](Ctx c, LoadDto& r) { return into(r.w1, opt_fixed<3>(c)); }},
    {"w2", false, [](Ctx c, LoadDto& r) { return into(r.w2, opt_fixed<3>(c)); }},
    {"wmid", false, [](Ctx c, LoadDto& r) { return into(r.wmid, opt_fixed<3>(c)); }},
    {"eps_x", false, [](Ctx c, LoadDto& r) { return into(r.eps_x, read_f64(c)); }},
    {"kappa_x", false, [](Ctx c, LoadDto& r) { return into(r.kappa_x, read_f64(c)); }},
    {"kappa_y", false, [](Ctx c, LoadDto& r) { return into(r.kappa_y, read_f64(c)); }},
    {"kappa_z", false, [](Ctx c, LoadDto& r) { return into(r.kappa_z, read_f64(c)); }},
    {"x1", false, [](Ctx c, LoadDto& r) { return into(r.x1, read_f64(c)); }},
    {"x2", false, [](Ctx c, LoadDto& r) { return into(r.x2, read_f64(c)); }},
    {"e1", false, [](Ctx c, LoadDto& r) { return into(r.e1, opt_fixed<4>(c)); }},
    {"e2", false, [](Ctx c, LoadDto& r) { return into(r.e2, opt_fixed<4>(c)); }},
    {"jump", false, [](Ctx c, LoadDto& r) { return into(r.jump, opt_fixed<4>(c)); }},
    {"vy", false, [](Ctx c, LoadDto& r) { return into(r.vy, read_f64(c)); }},
    {"vz", false, [](Ctx c, LoadDto& r) { return into(r.vz, read_f64(c)); }},
}};
// Passed by name to records, which takes a plain function pointer, so the signature must stay
// exactly Result of a record from a Ctx; the other element readers follow the same form.
Result<LoadDto> read_load(Ctx c) { return read_struct(c, "struct LoadDto", kLoadFields); }

// Charges nest: a case with three loads accounts for one LoadCase through the top-level list and
// three Load records through this one. A case without `loads` is accepted and has an empty list.
const std::array<Field<LoadCaseDto>, 3> kLoadCaseFields{{
    {"id", true, [](Ctx c, LoadCaseDto& r) { return into(r.id, read_i64(c)); }},
    {"name", false, [](Ctx c, LoadCaseDto& r) { return into(r.name, opt_text(c)); }},
    {"loads", false, [](Ctx c, LoadCaseDto& r) { return into(r.loads, records<welv_model::Load>(c, read_load)); }},
}};
Result<LoadCaseDto> read_load_case(Ctx c) { return read_struct(c, "struct LoadCaseDto", kLoadCaseFields); }

// `divisions`, `rel` and `abs` may appear together or not at all; nothing here picks between them.
const std::array<Field<StudySectionDto>, 5> kStudyFields{{
    {"bar", true, [](Ctx c, StudySectionDto& r) { return into(r.bar, read_i64(c)); }},
    {"name", false, [](Ctx c, StudySectionDto& r) { return into(r.name, opt_text(c)); }},
    {"divisions", false, [](Ctx c, StudySectionDto& r) { return into(r.divisions, opt_count(c)); }},
    {"rel", false, [](Ctx c, StudySectionDto& r) { return into(r.rel, opt_f64_list(c)); }},
    {"abs", false, [](Ctx c, StudySectionDto& r) { return into(r.abs, opt_f64_list(c)); }},
}};
// The top-level table reads these with read_list and not records, so no model record is charged
// for them. If the lowering ever builds something from a station, that call has to change too.
Result<StudySectionDto> read_study(Ctx c) { return read_struct(c, "struct StudySectionDto", kStudyFields); }

// ---- The top-level record ----

const std::array<Field<ModelDto>, 12> kModelFields{{
    {"option", true, [](Ctx c, ModelDto& r) { return into(r.option, read_text(c)); }},
    {"units", false, [](Ctx c, ModelDto& r) { return into(r.units, opt_any(c)); }},
    {"materials", false,
     [](Ctx c, ModelDto& r) { return into(r.materials, records<welv_model::Material>(c, read_material)); }},
    {"sections", false,
     [](Ctx c, ModelDto& r) { return into(r.sections, records<welv_model::Section>(c, read_section)); }},
    {"nodes", false, [](Ctx c, ModelDto& r) { return into(r.nodes, records<welv_model::Node>(c, read_node)); }},
    {"bars", false, [](Ctx c, ModelDto& r) { return into(r.bars, records<welv_model::Bar>(c, read_bar)); }},
    {"supports", false,
     [](Ctx c, ModelDto& r) { return into(r.supports, records<welv_model::Support>(c, read_support)); }},
    {"cable_elements", false,
     [](Ctx c, ModelDto& r) { return into(r.cable_elements, records<welv_model::CableElement>(c, read_cable)); }},
    {"load_cases", false,
     [](Ctx c, ModelDto& r) { return into(r.load_cases, records<welv_model::LoadCase>(c, read_load_case)); }},
    {"study", false, [](Ctx c, ModelDto& r) { return into(r.study, read_list<StudySectionDto>(c, read_study)); }},
    {"combinations", false, [](Ctx c, ModelDto& r) { return into(r.combinations, opt_any(c)); }},
    {"envelopes", false, [](Ctx c, ModelDto& r) { return into(r.envelopes, opt_any(c)); }},
}};

}  // namespace

std::expected<ModelDto, ReaderError> ModelDto::deserialize(std::string_view text) {
  // Available memory is sampled once, before any parsing, and stays the limit for the whole read.
  // When it is unknown, the largest 64-bit value takes its place, which no real text can reach.
  return deserialize(text,
                     welv_common::available_memory().value_or(std::numeric_limits<std::uint64_t>::max()));
}

std::expected<ModelDto, ReaderError> ModelDto::deserialize(std::string_view text,
                                                         std::uint64_t memory_budget) {
  // The stream works on a view of the caller's text, which must stay valid until this call
  // returns.
  EventStream stream(text, memory_budget);
  std::size_t pos = 0;
  // Position and path are named locals, not temporaries inside the Ctx expression, so they outlive
  // the whole nested read that is handed them.
  const Path root;
  // Every nested reader is reached from this one call through the field tables. `option` is the
  // sole required key at this level, so a file with nothing else yields a record whose lists are
  // all empty.
  auto model = read_struct(Ctx{stream, pos, root, kMaxDepth}, "struct ModelDto", kModelFields);
  // Returning before finish keeps the first error: a later complaint about the rest of the text
  // cannot replace it.
  if (!model) return std::unexpected(std::move(model.error()));
  // A complete top-level record is not yet success. finish can still fail, and the model already
  // read is then dropped.
  if (auto rest = stream.finish(); !rest) return std::unexpected(std::move(rest.error()));
  // The explicit move matters: `*model` is an lvalue, so returning it plainly would copy every
  // list and hold the records twice, outside the budget.
  return std::move(*model);
}

}  // namespace welv_io
