#include "guest/guest_call_stack.h"

namespace ps2host {
namespace {
// Constant-initialised, so that code running during static initialisation finds it ready.
constinit CallStack outsideThreadStack;
}  // namespace

CallStack& OutsideThreadCallStack() { return outsideThreadStack; }

namespace detail {
constinit CallStack* currentCallStack = &outsideThreadStack;
}

void SetCurrentCallStack(CallStack* stack) {
  detail::currentCallStack = stack != nullptr ? stack : &outsideThreadStack;
}

}  // namespace ps2host
