#pragma once

#include <cstdint>
#include <functional>

namespace ps2host {

// The GPU bridge's per-frame step, run on the GS side at each frame's end; empty until the
// bridge starts, and GsFrame does nothing while it is empty.
extern std::function<void(uint64_t frame)> GsFrameHandler;

// What GsFrame notes of a frame before it is posted: on the EE side the frame count, the blank
// time and the hitch figures; on the VIF1 worker its post time.
void NoteFramePosted(uint64_t frame);

// The frame's end on the GS side: 'V' into an open replay stream, the frame handler, the frame
// counted done, the scheduler woken, and the hitch report when PS2HOST_HITCH is set. mark false:
// the 'V' was written already (by the split decoder, behind its frame's records).
void GsFrameEnd(uint64_t frame, bool mark = true);

// When the frame's picture should be shown, in steady-clock ns: its blank plus a lead that
// follows the worst delay of the last 120 frames (6 to 25 ms), moved to the middle of a screen
// refresh interval when the blanks are locked to the screen.
uint64_t FrameDueTime(uint32_t frame);

// The steady-clock time of the blank noted when the frame was posted (0: none noted); the tag
// the display's latency accounting measures a picture from.
uint64_t FrameBlankTime(uint64_t frame);

// The steady clock the frame times read (tests set a clock of their own; null: the platform's).
extern uint64_t (*GsFrameClock)();

// Forgets the blank times, the frame figures, the hitch memory and the delays (tests).
void ResetGsFrameTimes();

}  // namespace ps2host
