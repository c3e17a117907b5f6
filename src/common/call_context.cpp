/*
 * Gives each thread its own call context, empty until set.
 */
#include "common/call_context.hpp"

namespace welv_common {

CallContext& this_thread_call() noexcept {
  thread_local CallContext context;
  return context;
}

}  // namespace welv_common
