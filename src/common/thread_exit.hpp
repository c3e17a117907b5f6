// The unwind that ends a thread (pthread_exit, as the interpreter ends a thread that asks for its
// lock back while it shuts down) runs through our frames as an exception that is not a C++ one.
// A handler that meets it must pass it on: swallowed, the C library ends the process.
//
// It is told inside a `catch (...)`: the C++ runtime gives no exception object for it
// (std::current_exception() is empty there, and only there, as an exception is being handled).
// The runtime's own type for it (abi::__forced_unwind) is not caught by reference: the reference
// would be bound to no object, which the undefined-behaviour sanitizer rightly reports.
#pragma once

#include <exception>

namespace welv_common {

// Whether the exception being handled, inside a `catch (...)`, is the unwind of a thread that
// exits (or any other exception thrown by no C++ code): then the handler must rethrow it.
[[nodiscard]] inline bool handling_thread_exit() noexcept { return !std::current_exception(); }

}  // namespace welv_common
