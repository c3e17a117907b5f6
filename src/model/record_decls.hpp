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
struct RigidSupport;
struct ElasticDiagSupport;
struct UnilateralSupport;
struct ElasticFullSupport;
struct Support;
struct CableElement;
struct LoadCase;
struct NodalForce;
struct BarUniform;
struct BarLinear;
struct BarParabolic;
struct ImposedStrain;
struct ImposedStrainLinear;
struct ImposedStrainParabolic;
struct Dislocation;
struct ShearDislocation;
struct SupportDisp;
struct Thermal;
struct SelfWeight;
struct BarConcentrated;
struct SoilSpring;
struct BarSoilCap;

// The section and support kinds (model/section.hpp, model/support.hpp) and the load kinds;
// naming a variant needs none of its kinds complete.
using SectionKind = std::variant<ConstantSection, VarLinSection, VarParaSection>;
using SupportKind =
    std::variant<RigidSupport, ElasticDiagSupport, UnilateralSupport, ElasticFullSupport>;

// One load of a case (model/loads.hpp). The variant index is the load kind's fixed tag (0..12).
using Load = std::variant<NodalForce, BarUniform, BarLinear, BarParabolic, ImposedStrain,
                          ImposedStrainLinear, ImposedStrainParabolic, Dislocation,
                          ShearDislocation, SupportDisp, Thermal, SelfWeight, BarConcentrated>;

// The name of a load's kind as refusals print it: "NodalForce", "BarUniform", ...
[[nodiscard]] const char* load_kind_name(const Load& load);
// Whether a load's kind is a force per unit length along one bar's span (BarUniform, BarLinear,
// BarParabolic).
[[nodiscard]] bool load_is_distributed(const Load& load);
// The name of a support's kind as refusals print it: "rigid support", ...
[[nodiscard]] const char* support_kind_name(const SupportKind& kind);

}  // namespace welv_model

// A bar modelled as a force-based fibre element (fiber/fiber_bar_spec.hpp).
namespace welv_fiber {
struct FiberBarSpec;
}  // namespace welv_fiber
