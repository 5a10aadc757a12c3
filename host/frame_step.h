#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "display/capture_request.h"

namespace ps2host {

// What the host run sets for the end-of-frame step from the options.
struct FrameStepKnobs {
  uint64_t untilFrame = 0;  // 0: never stop
  uint32_t frameTimes = 0;  // 0: no statistics lines
  std::string dumpFolder;   // empty: no frame dumps
  int32_t dumpInterval = 30;
  int32_t dumpLimit = 200;
  int64_t dumpFrom = 0;
};
FrameStepKnobs& TheFrameStepKnobs();

// True once the "--until-frame" frame has been acted on.
bool UntilFrameStopDone();

// The host's end-of-frame step, once per vertical blank on the EE thread, with the frame number
// (counted from 1). Throws GuestExit(0) when the window has been closed.
void FrameDone(uint64_t frame);

// Back to the state before the first call (tests).
void ResetFrameStep();

}  // namespace ps2host
