/*
 * Passes a yield on to the installed hook, or ends the run without one.
 */
#include "guest/yield.h"

#include "guest/exceptions.h"

namespace lifted {

YieldHookFunction YieldHook = nullptr;

void Yield(Context& context, uint32_t pc) {
  if (YieldHook != nullptr) {
    YieldHook(context, pc);
    return;
  }
  throw Abort{pc, kAbortBudget};
}

}  // namespace lifted
