// The record types, declared only: for headers that pass records by reference or pointer, so
// that a change to one record rebuilds the units that read it and not those that pass it along.
#pragma once

#include <variant>

namespace welv_model {

struct Node;
struct Bar;
struct Props;
struct ConstantSection;
struct VarLinSection;
struct VarParaSection;
struct Section;
struct Material;
struct Support;
struct CableElement;
struct LoadCase;

// The section kinds (model/section.hpp); naming the variant needs none of them complete.
using SectionKind = std::variant<ConstantSection, VarLinSection, VarParaSection>;

}  // namespace welv_model
