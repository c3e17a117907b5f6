#include "model/validated.hpp"

#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_model {

std::expected<ValidatedModel, ModelError> validate(const Model& model) {
  auto index = model.validate();
  if (!index) return std::unexpected(std::move(index.error()));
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
    if (!v.support_frames[p] && s.rot_alpha && *s.rot_alpha != 0.0) v.support_frames[p] = s.rot_alpha;
  }
  return v;
}

}  // namespace welv_model
