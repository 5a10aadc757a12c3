#pragma once

namespace ps2host {

// Asks the run to stop: sets the abort flag and runs every guest budget out, so that each guest
// loop reaches its budget check at once and the scheduler ends the run with Abort kind 2.
// On the EE thread, every thread's saved context is reached.
void StopGuestOnEeThread();

// The same from another thread (the stuck watchdog). The kernel's thread map belongs to the EE
// thread, so only the running context and the interrupt context are touched, through atomics;
// the scheduler checks the abort flag before it runs any other thread.
void StopGuestFromOtherThread();

}  // namespace ps2host
