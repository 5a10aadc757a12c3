#pragma once

#include <cstdint>
#include <vector>

namespace ps2host {

// Guest addresses of the calls in progress, innermost last, pushed and popped by the dispatcher.
// One per guest thread, one for interrupt handlers (both owned by the kernel) and one for code
// that runs outside any thread (below).
using CallStack = std::vector<uint32_t>;

// The stack of code that runs outside any guest thread (the host run's boot code, tests).
CallStack& OutsideThreadCallStack();

namespace detail {
extern CallStack* currentCallStack;
extern CallStack outsideThreadStack;
}  // namespace detail

// The stack the dispatcher pushes onto. The kernel points it at the running thread's stack, or at
// the interrupt call stack while a handler runs; null goes back to the outside-thread stack.
inline CallStack& CurrentCallStack() { return *detail::currentCallStack; }
inline void SetCurrentCallStack(CallStack* stack) {
  detail::currentCallStack = stack != nullptr ? stack : &detail::outsideThreadStack;
}

}  // namespace ps2host
