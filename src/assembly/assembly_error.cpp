#include "assembly/assembly_error.hpp"

#include <fmt/format.h>

namespace welv_assembly {

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const AssemblyError::BadReference& e) const {
    return fmt::format("bad reference: {}", e.what);
  }
  // A refused request says what it refuses in its own words.
  std::string operator()(const AssemblyError::Unsupported& e) const { return e.what; }
  std::string operator()(const AssemblyError::SparseBuild& e) const {
    return fmt::format("sparse build failed: {}", e.what);
  }
  std::string operator()(const AssemblyError::NoFreeDofs&) const {
    return "no free DOFs after supports";
  }
  std::string operator()(const AssemblyError::LoadOverflow& e) const {
    // A case the engine makes (a staged increment's, id -1) is no case the user named.
    std::string load;
    if (e.case_id >= 0) {
      const std::string name = e.case_name ? fmt::format(" ('{}')", *e.case_name) : std::string();
      load = fmt::format("load case {}{}: load {}", e.case_id, name, e.load_index + 1);
    } else {
      load = fmt::format("the increment's load {}", e.load_index + 1);
    }
    return fmt::format(
        "{} ({}) overflows the range of doubles in {}: a load this large is a slip of units or "
        "of typing",
        load, e.load, e.overflow);
  }
};

}  // namespace

bool same_value(const AssemblyError& a, const AssemblyError& b) { return a == b; }

std::string to_string(const AssemblyError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_assembly
