// The records of a model file, as read from its text: every key's form is
// checked and every default applied, but no id is resolved and no keyword
// interpreted (that is the lowering's work).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/any_value.hpp"
#include "io/io_error.hpp"
#include "io/reader_error.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_io {

// Section properties; none of them is required here.
struct PropsDto {
  std::optional<double> sx;
  std::optional<double> sy;
  std::optional<double> sz;
  std::optional<double> ix;
  std::optional<double> iy;
  std::optional<double> iz;
  std::optional<double> ipol;
  std::optional<double> vy;
  std::optional<double> wy;
  std::optional<double> vz;
  std::optional<double> wz;
  std::optional<double> exty;
  std::optional<double> extz;

  friend bool operator==(const PropsDto&, const PropsDto&) = default;
};

struct MaterialDto {
  std::int64_t id = 0;
  std::optional<std::string> name;
  double E = 0.0;
  double nu = 0.2;
  std::optional<double> rho;
  double g_dyn = 9.81;
  std::optional<double> alpha_temp;

  friend bool operator==(const MaterialDto&, const MaterialDto&) = default;
};

struct SectionDto {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string kind;
  std::optional<PropsDto> props;
  std::optional<PropsDto> props_or;
  std::optional<PropsDto> props_mi;
  std::optional<PropsDto> props_ex;
  std::optional<std::string> axis;

  friend bool operator==(const SectionDto&, const SectionDto&) = default;
};

struct NodeDto {
  std::int64_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend bool operator==(const NodeDto&, const NodeDto&) = default;
};

struct CableElementDto {
  std::int64_t id = 0;
  std::int64_t n1 = 0;
  std::int64_t n2 = 0;
  double l0 = 0.0;
  double ea = 0.0;
  double w = 0.0;

  friend bool operator==(const CableElementDto&, const CableElementDto&) = default;
};

struct BarDto {
  std::int64_t id = 0;
  std::int64_t n1 = 0;
  std::int64_t n2 = 0;
  std::int64_t section = 0;
  std::int64_t material = 0;
  double beta = 0.0;
  std::vector<std::string> releases;
  // Rigid end offsets [ex, ey, ez], global, from the node to the bar's end: the bar runs between
  // its ends, and its length, axes and positions along it are theirs.
  std::optional<std::array<double, 3>> ecc_or;
  std::optional<std::array<double, 3>> ecc_ex;
  std::optional<std::array<double, 4>> soil;      // kfx, kfy, kfz, kmx
  std::vector<std::array<double, 5>> soil_zones;  // kfx, kfy, kfz, kmx, x_end

  friend bool operator==(const BarDto&, const BarDto&) = default;
};

struct SupportDto {
  std::int64_t node = 0;
  std::vector<std::string> fixed;
  std::optional<std::vector<double>> elastic_diag;  // length checked by the lowering
  std::optional<std::vector<double>> elastic_full;  // length checked by the lowering
  std::optional<double> rot_alpha;

  friend bool operator==(const SupportDto&, const SupportDto&) = default;
};

// One flat record for every load kind; `type` names the kind and the lowering
// picks the keys that kind uses.
struct LoadDto {
  std::string type;
  std::optional<std::int64_t> node;
  std::optional<std::int64_t> bar;
  double fx = 0.0;
  double fy = 0.0;
  double fz = 0.0;
  double mx = 0.0;
  double my = 0.0;
  double mz = 0.0;
  std::string frame = "global";
  std::optional<double> dx;
  std::optional<double> dy;
  std::optional<double> dz;
  std::optional<double> rx;
  std::optional<double> ry;
  std::optional<double> rz;
  double dt = 0.0;
  double gy = 0.0;
  std::optional<double> gz;  // absent: 0 for a thermal gradient, -9.81 for self weight
  double gx = 0.0;
  double at = 0.0;
  std::optional<std::array<double, 3>> w1;
  std::optional<std::array<double, 3>> w2;
  std::optional<std::array<double, 3>> wmid;
  double eps_x = 0.0;
  double kappa_x = 0.0;
  double kappa_y = 0.0;
  double kappa_z = 0.0;
  double x1 = 0.0;
  double x2 = 1.0;  // with x1 absent too, the segment is the whole bar
  std::optional<std::array<double, 4>> e1;
  std::optional<std::array<double, 4>> e2;
  std::optional<std::array<double, 4>> jump;
  double vy = 0.0;
  double vz = 0.0;

  friend bool operator==(const LoadDto&, const LoadDto&) = default;
};

struct LoadCaseDto {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::vector<LoadDto> loads;

  friend bool operator==(const LoadCaseDto&, const LoadCaseDto&) = default;
};

// Result stations: read and checked for form only.
struct StudySectionDto {
  std::int64_t bar = 0;
  std::optional<std::string> name;
  std::optional<std::size_t> divisions;
  std::optional<std::vector<double>> rel;
  std::optional<std::vector<double>> abs;

  friend bool operator==(const StudySectionDto&, const StudySectionDto&) = default;
};

// The whole model file.
struct ModelDto {
  std::string option;
  std::optional<AnyValue> units;
  std::vector<MaterialDto> materials;
  std::vector<SectionDto> sections;
  std::vector<NodeDto> nodes;
  std::vector<BarDto> bars;
  std::vector<SupportDto> supports;
  std::vector<CableElementDto> cable_elements;
  std::vector<LoadCaseDto> load_cases;
  std::vector<StudySectionDto> study;
  std::optional<AnyValue> combinations;
  std::optional<AnyValue> envelopes;

  // Reads the text of a model file (YAML, or JSON) into records. Returns the
  // first error met in text order; nothing partial is returned.
  //
  // The memory the read holds is bounded by what the system could give when
  // it starts (welv_common::available_memory; unbounded when that cannot be
  // told), or by `memory_budget` bytes: every list's storage as it grows, the
  // model records the lowering will make of its elements, texts held outside
  // their records, free-form values and the parse events kept for aliases. A
  // read that would pass it fails where it stands with "the model needs about
  // {} of memory for its records, more than the {} available (judged on the
  // first {} of {} MB of text)": the need is the memory held so far scaled to
  // the whole text, the memory figures in MB below a gigabyte and in GB with
  // one decimal above. A stop request (common/interrupt.hpp) fails the read
  // with "interrupted" within a buffer of text.
  static std::expected<ModelDto, ReaderError> deserialize(std::string_view text);
  static std::expected<ModelDto, ReaderError> deserialize(std::string_view text,
                                                         std::uint64_t memory_budget);

  // Lowers the records into the structural model, consuming them: the same as
  // lower_model (lower_model.hpp), where the steps and their failures are told.
  std::expected<welv_model::Model, IoError> lower() &&;

  friend bool operator==(const ModelDto&, const ModelDto&) = default;
};

}  // namespace welv_io
