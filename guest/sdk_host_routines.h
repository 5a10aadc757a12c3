#pragma once

#include "guest/context.h"

namespace ps2host {

// Host versions of console SDK routines that the dispatcher runs in place of the guest code.

// Stores the low 32 bits of a1 at the guest address in a0, through the usual store path.
void KernelModeStoreHost(lifted::Context& context);

// Prints up to 4096 bytes of guest text at a0 (length a1) as "[tty] ..." without its trailing
// line ends; answers a1 in v0.
void GuestTty(lifted::Context& context);

// sceGsSyncPath: answers 0.
void GsSyncPathHost(lifted::Context& context);

}  // namespace ps2host
