#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ps2host {

// The yield hook: keeps time, delivers events, waits at known busy-wait loops, refills the budget
// and pre-empts in favour of a more urgent thread.
void OnYield(lifted::Context& context, uint32_t pc);

}  // namespace ps2host
