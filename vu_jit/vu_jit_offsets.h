#pragma once

#include <cstddef>
#include <cstdint>

#include "ee_devices/vu.h"
#include "guest/vu_translation.h"

namespace ps2host {

// Displacements of the state compiled code addresses: rbx holds the Vu, r12 the VuRunBlock.
// Vu is not a standard-layout class (it owns vectors and functions), but its data members are
// plain and it has no virtual base, which is what GCC's offsetof needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct VuJitOffsets {
  static constexpr int32_t Vf(uint32_t reg) {
    return static_cast<int32_t>(offsetof(Vu, registers) + offsetof(lifted::Context, vf) + 16 * reg);
  }
  static constexpr int32_t Vi(uint32_t reg) {
    return static_cast<int32_t>(offsetof(Vu, registers) + offsetof(lifted::Context, vi) + 4 * reg);
  }
  static constexpr int32_t kAcc =
      static_cast<int32_t>(offsetof(Vu, registers) + offsetof(lifted::Context, acc));
  static constexpr int32_t kMac = static_cast<int32_t>(offsetof(Vu, mac));
  static constexpr int32_t kStatus = static_cast<int32_t>(offsetof(Vu, status));
  static constexpr int32_t kClip = static_cast<int32_t>(offsetof(Vu, clipping));
  static constexpr int32_t kLatestMac = static_cast<int32_t>(offsetof(Vu, latestMac));
  static constexpr int32_t kLatestStatus = static_cast<int32_t>(offsetof(Vu, latestStatus));
  static constexpr int32_t kLatestClip = static_cast<int32_t>(offsetof(Vu, latestClipping));
  static constexpr int32_t kRingHead = static_cast<int32_t>(offsetof(Vu, flagHead));
  static constexpr int32_t kRingCount = static_cast<int32_t>(offsetof(Vu, flagCount));
  static constexpr int32_t kData = static_cast<int32_t>(offsetof(Vu, data));
  static constexpr int32_t kCycle = static_cast<int32_t>(offsetof(Vu, cycle));
  // Ready cycle of VF register reg, lane (0 = x ... 3 = w).
  static constexpr int32_t Ready(uint32_t reg, uint32_t lane) {
    return static_cast<int32_t>(offsetof(Vu, readyTime) + 32 * reg + 8 * lane);
  }
  static constexpr int32_t kQPending = static_cast<int32_t>(offsetof(Vu, qPending));
  static constexpr int32_t kPPending = static_cast<int32_t>(offsetof(Vu, pPending));
  static constexpr int32_t kQDue = static_cast<int32_t>(offsetof(Vu, qDueCycle));
  static constexpr int32_t kPDue = static_cast<int32_t>(offsetof(Vu, pDueCycle));
  static constexpr int32_t kNextEvent = static_cast<int32_t>(offsetof(Vu, nextPipelineEvent));
  static constexpr int32_t kJitFault = static_cast<int32_t>(offsetof(Vu, jitFault));
  static constexpr int32_t kP = static_cast<int32_t>(offsetof(Vu, p));
  static constexpr int32_t kTop = static_cast<int32_t>(offsetof(Vu, top));
  static constexpr int32_t kItop = static_cast<int32_t>(offsetof(Vu, itop));
  static constexpr int32_t kDiscard = static_cast<int32_t>(offsetof(Vu, scratch));
  static constexpr int32_t kFlagRing = static_cast<int32_t>(offsetof(Vu, flagRing));
  static constexpr int32_t kRingEntrySize = static_cast<int32_t>(sizeof(VuFlagUpdate));
  static constexpr int32_t kEntryDue = static_cast<int32_t>(offsetof(VuFlagUpdate, dueCycle));
  static constexpr int32_t kEntryMac = static_cast<int32_t>(offsetof(VuFlagUpdate, mac));
  static constexpr int32_t kEntryStatus = static_cast<int32_t>(offsetof(VuFlagUpdate, status));
  static constexpr int32_t kEntryClip = static_cast<int32_t>(offsetof(VuFlagUpdate, clipping));
  static constexpr int32_t kEntryHasMacStatus =
      static_cast<int32_t>(offsetof(VuFlagUpdate, setsMacStatus));
  static constexpr int32_t kEntryHasClip =
      static_cast<int32_t>(offsetof(VuFlagUpdate, setsClipping));

  static constexpr int32_t kRunNextPc = static_cast<int32_t>(offsetof(VuRunBlock, nextPc));
  static constexpr int32_t kRunBranchTarget =
      static_cast<int32_t>(offsetof(VuRunBlock, branchTarget));
  static constexpr int32_t kRunEndPending = static_cast<int32_t>(offsetof(VuRunBlock, endPending));
  static constexpr int32_t kRunCycles = static_cast<int32_t>(offsetof(VuRunBlock, cycles));
  static constexpr int32_t kRunStopped = static_cast<int32_t>(offsetof(VuRunBlock, stopped));
};
#pragma GCC diagnostic pop

}  // namespace ps2host

namespace ps2host {

// The displacement table of the compiled-code convention, 38 entries in a fixed order (data,
// vf, vi, acc, mac, status, clip, p, top, itop, discard, cycle, ready, pending Q and P values,
// their due cycles and pending bytes, next event, latest MAC, status and clip, flag ring, ring
// head and count, ring entry size and its six fields, then the run block's next pc, pending
// branch, end bit, cycles and stop byte). Measured once from the member addresses of live
// objects, since Vu is not a standard-layout class.
enum : uint32_t { kVuJitOffsetCount = 38 };
const uint32_t* VuJitOffsetTable();

}  // namespace ps2host
