#include "guest/guest_call_stack.h"

namespace ps2host {

namespace detail {
// Constant-initialised, so that code running during static initialisation finds it ready.
constinit CallStack outsideThreadStack;
constinit CallStack* currentCallStack = &outsideThreadStack;
}  // namespace detail

CallStack& OutsideThreadCallStack() { return detail::outsideThreadStack; }

}  // namespace ps2host
