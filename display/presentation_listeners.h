#pragma once

#include <atomic>
#include <cstdint>

#include "display/display.h"
#include "guest/late_presents.h"

namespace ps2host {

// The present listener: every paced picture presented (at shown) or dropped.
void PacedPresentListener(uint64_t dueNs, uint64_t shownNs, bool dropped);
// With PS2HOST_REFRESH_LOG: each present placed on the screen's refresh grid, a summary every
// 600 pictures.
void RefreshListener(uint64_t presentNs);
// A tagged frame finished on the GPU: the refresh lead for the blank timer, and with
// PS2HOST_REFRESH_LOG a summary every 600 pictures.
void LatencyListener(uint64_t blankNs, uint64_t doneNs);

// Gives the display the three listeners (the refresh listener only with PS2HOST_REFRESH_LOG).
void InstallPresentationListeners(ps2gpu::Display& display);

// Tests: the screen's clock the listeners read (null: the window's display), the environment read
// again, every statistic back to its start, and the lead the latency listener last computed.
void SetListenerClockForTesting(bool (*clock)(double* periodNs, uint64_t* blankNs));
void ResetPresentationListenersForTesting();
double LastComputedLeadForTesting();

}  // namespace ps2host
