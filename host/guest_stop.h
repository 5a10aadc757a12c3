#pragma once

namespace ps2host {

// Asks the run to stop: sets the abort flag and runs every guest budget out, so that each guest
// loop reaches its budget check at once and the scheduler ends the run with Abort kind 2.
// On the EE thread, budgets kept aside by a pending yield are run out too.
void StopGuestOnEeThread();

// The same from another thread (the stuck watchdog): the budgets are reached through the
// kernel's budget list, whose entries stay valid while it is walked, never through the thread
// map, which belongs to the EE thread.
void StopGuestFromOtherThread();

}  // namespace ps2host
