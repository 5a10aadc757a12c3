#include <algorithm>

#include "ee_devices/vu.h"

namespace ps2host {

namespace {

constexpr uint32_t kStatusZeroSign = 0x03;        // bits 0-1, replaced by each update
constexpr uint32_t kStatusStickyZeroSign = 0xC0;  // bits 6-7, accumulated
constexpr int kQRegister = 22;

}  // namespace

// Translated blocks call this when the cycle counter has passed the next pipeline event, and
// before they read a flag, Q or P.
void Vu::AdvancePipeline() {
  const uint64_t now = cycle;
  if (qPending && now >= qDueCycle) {
    registers.vi[kQRegister] = pendingQ;
    qPending = 0;
  }
  if (pPending && now >= pDueCycle) {
    p = pendingP;
    pPending = 0;
  }
  nextPipelineEvent = std::min(qPending ? qDueCycle : kNoEvent, pPending ? pDueCycle : kNoEvent);
  while (flagCount > 0 && now >= flagRing[flagHead].dueCycle) {
    const VuFlagUpdate& update = flagRing[flagHead];
    if (update.setsMacStatus) {
      mac = update.mac;
      status = (status & ~kStatusZeroSign) | (update.status & kStatusZeroSign);
      status |= update.status & kStatusStickyZeroSign;
    }
    if (update.setsClipping) {
      clipping = update.clipping;
    }
    flagHead = (flagHead + 1) % kFlagRingSize;
    --flagCount;
  }
}

}  // namespace ps2host
