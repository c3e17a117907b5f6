// The assembly error, declared only: for headers that hold it boxed (common/boxed.hpp), so that
// a change to its kinds rebuilds the code that makes or reads one (assembly/assembly_error.hpp)
// and not every holder's user.
#pragma once

namespace welv_assembly {

struct AssemblyError;

// a == b, defined with the error.
bool same_value(const AssemblyError& a, const AssemblyError& b);

}  // namespace welv_assembly
