// The error of model checking: the first defect found in a model.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "model/model_error_fwd.hpp"

namespace welv_model {

struct ModelError {
  using Id = std::int64_t;

  struct MissingNode {
    Id bar = 0;
    Id node = 0;
    bool operator==(const MissingNode&) const = default;
  };
  struct MissingSection {
    Id bar = 0;
    Id section = 0;
    bool operator==(const MissingSection&) const = default;
  };
  struct MissingMaterial {
    Id bar = 0;
    Id material = 0;
    bool operator==(const MissingMaterial&) const = default;
  };
  struct SupportMissingNode {
    Id node = 0;
    bool operator==(const SupportMissingNode&) const = default;
  };
  // `reference` names what is missing: "node 7" or "bar 3".
  struct LoadCaseMissing {
    Id load_case = 0;
    std::string reference;
    bool operator==(const LoadCaseMissing&) const = default;
  };
  // `kind`: "node", "section", "material", "bar" or "cable element".
  struct DuplicateId {
    std::string kind;
    Id id = 0;
    bool operator==(const DuplicateId&) const = default;
  };
  struct ZeroLength {
    Id bar = 0;
    // Empty when the nodes coincide; else the rigid end offsets that bring the bar's ends
    // together, as the text names them ("its rigid end offsets ecc_or (0.5, 0, 0) and ...").
    std::string offsets;
    bool operator==(const ZeroLength&) const = default;
  };
  struct Section {
    Id section = 0;
    std::string message;
    bool operator==(const Section&) const = default;
  };
  struct Material {
    Id material = 0;
    std::string message;
    bool operator==(const Material&) const = default;
  };
  struct Unsupported {
    std::string message;
    bool operator==(const Unsupported&) const = default;
  };
  struct CableMissingNode {
    Id cable = 0;
    Id node = 0;
    bool operator==(const CableMissingNode&) const = default;
  };
  struct Cable {
    Id cable = 0;
    std::string message;
    bool operator==(const Cable&) const = default;
  };
  struct RigidBodyTranslation {
    bool operator==(const RigidBodyTranslation&) const = default;
  };

  // The alternative index is the variant's fixed number (0..12).
  using Kind = std::variant<MissingNode, MissingSection, MissingMaterial, SupportMissingNode,
                            LoadCaseMissing, DuplicateId, ZeroLength, Section, Material,
                            Unsupported, CableMissingNode, Cable, RigidBodyTranslation>;
  Kind kind;

  bool operator==(const ModelError&) const = default;
};

// The one-line text of the error, as users see it.
std::string to_string(const ModelError& error);

}  // namespace welv_model
