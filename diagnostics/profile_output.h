#pragma once

namespace ps2host {

// At the end of a profiled run (PS2HOST_PROFILE set), after the guest has stopped: ends the
// recording, writes the trace-event file and prints the frame pacing summary on stderr.
void WriteProfile();

}  // namespace ps2host
