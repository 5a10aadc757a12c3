#pragma once

#include <cstdint>
#include <vector>

#include "ee_devices/vu.h"

namespace ps2host {

// What one interpreted pair hands to the run loop.
struct VuPairOutcome {
  int32_t branchTarget = -1;  // a taken branch or jump: its target
  bool endBit = false;        // the upper carried the E bit
};

// Executes the pair at byte address pc with its operand stalls, the Q/P and flag pipelines and
// the pairing rule (the lower reads registers before the upper's results land). Control flow is
// the caller's: the outcome says what the pair asked for.
void InterpretPair(Vu& vu, uint32_t pc, VuPairOutcome* outcome);

// Retires flag-ring entries and Q/P results due at time and recomputes the next event. Run after
// every stall, at the end of a run, and by Vu::AdvancePipeline.
void DeliverVuPipeline(Vu& vu, uint64_t time);

// Pair timing shared by the interpreter and hand-written or generated translations, so that
// all executors account time and flags alike.
// The issue time of a pair that reads reg's lanes (x = 8 ... w = 1): waits until they are ready.
inline void VuWaitForLanes(Vu& vu, uint32_t reg, uint32_t lanes) {
  for (int lane = 0; lane < 4; ++lane) {
    if ((lanes >> (3 - lane) & 1) && vu.readyTime[reg][lane] > vu.cycle) {
      vu.cycle = vu.readyTime[reg][lane];
    }
  }
}
// An FMAC result issued now may be read from 4 cycles on.
inline void VuMarkWritten(Vu& vu, uint32_t reg, uint32_t lanes) {
  if (reg == 0) return;
  for (int lane = 0; lane < 4; ++lane) {
    if (lanes >> (3 - lane) & 1) vu.readyTime[reg][lane] = vu.cycle + 4;
  }
}
// The latest MAC and status of an upper result in the dest lanes, queued to become visible 4
// cycles after issue.
void VuIssueFlags(Vu& vu, const float result[4], uint32_t dest);
// Queues the latest flags (clip only, or MAC and status) to become visible 4 cycles from now.
void VuQueueFlags(Vu& vu, bool clip);

// Process-wide hooks of the VU studies; null outside them. While either is set a run does not
// begin in translated or JIT code.
struct VuArrivalProbe {
  uint32_t pc = 0;
  uint64_t perturbAt = 0;  // the arrival at which the lane is perturbed
  uint64_t arrivals = 0;
  uint32_t vfRegister = 0;
  uint32_t vfLane = 0;
  uint32_t viRegister = 0;  // logged at every arrival
  std::vector<uint32_t> logged;
};
extern std::vector<uint64_t>* VuArrivalCounter;  // per pair slot
extern VuArrivalProbe* VuProbe;

}  // namespace ps2host
