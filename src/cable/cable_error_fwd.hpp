// The cable kernel's error, declared only: for headers that name it in a signature or hold it
// boxed (common/boxed.hpp), so that a change to its kinds rebuilds the code that makes or reads
// one (cable/cable_error.hpp) and not every user of the kernel.
#pragma once

namespace welv_cable {

struct CableError;

// a == b, defined with the error.
bool same_value(const CableError& a, const CableError& b);

}  // namespace welv_cable
