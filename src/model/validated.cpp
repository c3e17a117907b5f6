/*
 * Replaces the ids in a model by list positions, so that later code indexes vectors instead of
 * searching. validate runs the model's own check first and stops on its error; only then does it
 * fill the per-bar, per-support and per-case tables. targets_of later hands back a stored case
 * table, or builds one through the same resolver that validate used.
 */
#include "model/validated.hpp"

#include <functional>
#include <type_traits>
#include <variant>

#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_model {

CaseTargets resolve_load_targets(const Index& index, const LoadCase& load_case) {
  CaseTargets out;
  out.reserve(load_case.loads.size());
  for (const Load& load : load_case.loads) {
    out.push_back(std::visit(
        [&](const auto& l) {
          using L = std::decay_t<decltype(l)>;
          // The order of the branches decides the target: a load type that is not listed here and
          // has no bar member falls through to EveryBar.
          if constexpr (std::is_same_v<L, NodalForce> || std::is_same_v<L, SupportDisp>) {
            return LoadTarget{LoadTarget::On::Node, index.nodes.at(l.node)};
          } else if constexpr (requires { l.bar; }) {
            return LoadTarget{LoadTarget::On::Bar, index.bars.at(l.bar)};
          } else {
            return LoadTarget{LoadTarget::On::EveryBar, 0};
          }
        },
        load));
  }
  return out;
}

std::span<const LoadTarget> ValidatedModel::targets_of(const LoadCase& load_case,
                                                       CaseTargets& scratch) const {
  // The case may lie outside the model's vector, where the built-in < on pointers gives no
  // specified order; std::less does.
  const std::less<const LoadCase*> before;
  const LoadCase* first = model.load_cases.data();
  const LoadCase* at = &load_case;
  if (!before(at, first) && before(at, first + model.load_cases.size())) {
    // A case appended or grown since validation is resolved anew.
    const auto k = static_cast<std::size_t>(at - first);
    // A case validated with 3 loads and now holding 4 fails the size test and is resolved below.
    if (k < case_targets.size() && case_targets[k].size() == load_case.loads.size()) {
      return case_targets[k];
    }
  }
  // The returned span views scratch, so it lasts only while the caller keeps scratch alive and
  // unchanged.
  scratch = resolve_load_targets(index, load_case);
  return scratch;
}

std::expected<ValidatedModel, ModelError> validate(const Model& model) {
  auto index = model.validate();
  if (!index) return std::unexpected(std::move(index.error()));
  // The model is held by reference and must outlive the result.
  ValidatedModel v{model, std::move(*index)};
  v.bars.reserve(model.bars.size());
  for (const Bar& b : model.bars) {
    v.bars.push_back(BarRefs{v.index.nodes.at(b.n1), v.index.nodes.at(b.n2),
                             v.index.sections.at(b.section), v.index.materials.at(b.material)});
  }
  v.supports.reserve(model.supports.size());
  v.support_frames.resize(model.nodes.size());
  for (const Support& s : model.supports) {
    const std::size_t p = v.index.nodes.at(s.node);
    v.supports.push_back(p);
    // With angles 0, 0.3 and 0.5 on one node, 0 is skipped, 0.3 is kept and 0.5 is ignored.
    if (!v.support_frames[p] && s.rot_alpha && *s.rot_alpha != 0.0) v.support_frames[p] = s.rot_alpha;
  }
  v.case_targets.reserve(model.load_cases.size());
  // Pushed in model order, because targets_of uses a case's offset in load_cases as the index
  // here.
  for (const LoadCase& lc : model.load_cases) {
    v.case_targets.push_back(resolve_load_targets(v.index, lc));
  }
  return v;
}

}  // namespace welv_model
