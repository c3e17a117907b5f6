#include "assembly/assembly_error.hpp"

#include <fmt/format.h>

namespace welv_assembly {

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const AssemblyError::BadReference& e) const {
    return fmt::format("bad reference: {}", e.what);
  }
  std::string operator()(const AssemblyError::Unsupported& e) const {
    return fmt::format("unsupported: {}", e.what);
  }
  std::string operator()(const AssemblyError::SparseBuild& e) const {
    return fmt::format("sparse build failed: {}", e.what);
  }
  std::string operator()(const AssemblyError::NoFreeDofs&) const {
    return "no free DOFs after supports";
  }
};

}  // namespace

bool same_value(const AssemblyError& a, const AssemblyError& b) { return a == b; }

std::string to_string(const AssemblyError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_assembly
