#pragma once

#include <cstdint>

#include "guest/context.h"

namespace lifted {

using YieldHookFunction = void (*)(Context& context, uint32_t pc);

// The scheduler's hook; null until the scheduler starts.
extern YieldHookFunction YieldHook;

// Called by translated code at a back edge when the budget is used up or a yield is pending.
// Without a hook the run stops with Abort {pc, kind 2}.
void Yield(Context& context, uint32_t pc);

}  // namespace lifted
