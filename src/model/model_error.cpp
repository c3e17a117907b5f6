/*
 * Turns a model-checking error into its one-line text and compares two errors. The text is chosen
 * by visiting the error's variant with one handler per alternative and no catch-all, so a new
 * alternative in Kind does not compile until it has a text here.
 */
#include "model/model_error.hpp"

#include <fmt/format.h>
#include "common/overloaded.hpp"

namespace welv_model {

namespace {

}  // namespace

// Callable where ModelError is only declared; the comparison itself needs the complete type, which
// this unit includes.
bool same_value(const ModelError& a, const ModelError& b) { return a == b; }

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ModelError& error) {
  using E = ModelError;
  return std::visit(
      welv_common::Overloaded{
          [](const E::MissingNode& e) {
            return fmt::format("bar {} references missing node {}", e.bar, e.node);
          },
          [](const E::MissingSection& e) {
            return fmt::format("bar {} references missing section {}", e.bar, e.section);
          },
          [](const E::MissingMaterial& e) {
            return fmt::format("bar {} references missing material {}", e.bar, e.material);
          },
          [](const E::SupportMissingNode& e) {
            return fmt::format("support references missing node {}", e.node);
          },
          [](const E::LoadCaseMissing& e) {
            // The reference already holds both kind and id, so "node 7" in case 2 reads "load case
            // 2 references missing node 7".
            return fmt::format("load case {} references missing {}", e.load_case, e.reference);
          },
          [](const E::DuplicateId& e) { return fmt::format("duplicate {} id {}", e.kind, e.id); },
          [](const E::ZeroLength& e) {
            // Empty offsets mean coinciding nodes, so the text stops there; otherwise the offsets
            // follow a colon as the cause.
            if (e.offsets.empty()) return fmt::format("bar {} has zero length", e.bar);
            return fmt::format("bar {} has zero length: {}", e.bar, e.offsets);
          },
          [](const E::Section& e) { return fmt::format("section {}: {}", e.section, e.message); },
          [](const E::Material& e) {
            return fmt::format("material {}: {}", e.material, e.message);
          },
          [](const E::Unsupported& e) { return fmt::format("unsupported feature: {}", e.message); },
          [](const E::CableMissingNode& e) {
            return fmt::format("cable element {} references missing node {}", e.cable, e.node);
          },
          [](const E::Cable& e) { return fmt::format("cable element {}: {}", e.cable, e.message); },
          [](const E::RigidBodyTranslation&) {
            // An explicit std::string, because std::visit requires the same return type from every
            // handler and a bare literal would give a const char*.
            return std::string(
                "no support or Winkler foundation restrains any translation: the structure has a "
                "rigid-body translation mode (singular stiffness)");
          },
      },
      error.kind);
}

}  // namespace welv_model
