// The model-checking error, declared only: for headers that name it in a signature or hold it
// boxed (common/boxed.hpp), so that a change to its kinds rebuilds the code that makes or reads
// one (model/model_error.hpp) and not every user of the model.
#pragma once

namespace welv_model {

struct ModelError;

// a == b, defined with the error.
bool same_value(const ModelError& a, const ModelError& b);

}  // namespace welv_model
