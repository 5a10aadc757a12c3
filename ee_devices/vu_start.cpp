/*
 * Runs a VU program from a start address until it stops or reaches its pair limit, and returns how
 * many pairs ran. Run offers the program to the native path first and falls back to RunLoop, which
 * tries translated blocks, then the installed compiled run, then interprets pair by pair. One
 * VuRunBlock carries the next pc, the cycle count and any pending branch or end between these
 * stages, so each picks up where the last stopped.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "diagnostics/zone_profiler.h"
#include "ee_devices/vu.h"
#include "ee_devices/vu_compiled_run.h"
#include "ee_devices/vu_interpreter.h"
#include "ee_devices/vu_native.h"
#include "ee_devices/vu_recording.h"
#include "guest/vu0_macro_float_mode.h"

namespace ps2host {

namespace {

constexpr uint64_t kLargeRunPairs = 2097152;
constexpr int kLargeRunLines = 20;

// Pairs the calling thread's last run interpreted (the VU profile reads it).
thread_local uint64_t lastRunInterpretedPairs = 0;

std::atomic<int>& LargeRunLines() {
  static std::atomic<int> lines{0};
  return lines;
}

// Copies the outcome of a translated stretch back into the interpreter's run.
bool TryTranslation(Vu& vu, VuRunBlock& run, uint32_t target, uint64_t limit) {
  // The lookup works on a fresh block, so a failed one leaves the interpreter's state as it was.
  VuRunBlock fresh;
  fresh.nextPc = target;
  fresh.cycles = run.cycles;
  if (!vu.FindTranslation(fresh, limit)) return false;
  run = fresh;
  run.leave = 0;
  run.halt = 0;
  return true;
}

}  // namespace

uint64_t Vu::Run(uint32_t pc, uint64_t limit) {
  uint64_t pairs = 0;
  lastRunInterpretedPairs = 0;  // a native run interprets nothing
  bool native;
  {
    const ProfileScope zone(index == 0 ? kZoneVu0 : kZoneVu1);
    const VuFloatMode mode(false);
    native = VuNativeRun(*this, index, pc & static_cast<uint32_t>(microBytes - 1) & ~7u, limit,
                         &pairs, microGeneration, &nativeIndex, &nativeGeneration);
  }
  return native ? pairs : RunLoop(pc, limit);
}

uint64_t Vu::RunLoop(uint32_t pc, uint64_t limit) {
  const ProfileScope zone(index == 0 ? kZoneVu0 : kZoneVu1);
  const VuFloatMode mode(false);  // VU arithmetic for the whole run, whatever the caller's mode
  const uint32_t wrap = static_cast<uint32_t>(microBytes - 1);
  // Wraps into micro memory and drops to a pair boundary: 0x1C becomes 0x18. The mask needs
  // microBytes to be a power of two.
  const uint32_t slotAddress = pc & wrap & ~7u;
  ++startCount[slotAddress / 8];
  const bool recording = VuRecordOpen();
  if (recording) RecordProgram(slotAddress);
  if (index != 0) TakeVuSnapshot(*this, slotAddress);

  VuRunBlock run;
  run.nextPc = slotAddress;
  // With a study hook or an access recorder set, the loop below interprets every pair.
  const bool studying = VuArrivalCounter != nullptr || VuProbe != nullptr;
  if (!studying && accesses == nullptr && translationsAllowed) {
    FindTranslation(run, limit);
    run.leave = 0;
    run.halt = 0;
    const VuCompiledRun compiled = InstalledVuCompiledRun();
    if (!run.stopped && run.cycles < limit && jitAllowed && compiled != nullptr) {
      compiled(*this, run, limit);
    }
  }

  uint64_t interpreted = 0;
  while (!run.stopped && run.cycles < limit) {
    const uint32_t at = run.nextPc & wrap & ~7u;
    // Both are read before the pair runs, because its own outcome replaces them below. A branch at
    // 0x10 to 0x40 stores 0x40 and goes on to 0x18; the pair at 0x18 then finds 0x40 pending and
    // the run continues there.
    const int32_t pendingTarget = run.branchTarget;
    const bool pendingEnd = run.endPending != 0;
    VuPairOutcome outcome;
    InterpretPair(*this, at, &outcome);
    ++run.cycles;
    ++interpreted;
    if (pendingEnd) {  // the pair after the E bit: the program ends
      run.nextPc = (at + 8) & wrap;
      run.endPending = 0;
      run.branchTarget = -1;
      run.stopped = 1;
      break;
    }
    run.branchTarget = outcome.branchTarget;
    run.endPending = outcome.endBit ? 1 : 0;
    if (pendingTarget == -1) {
      run.nextPc = (at + 8) & wrap;
      continue;
    }
    // The delay slot of a taken branch has run: the run arrives at the target.
    run.nextPc = static_cast<uint32_t>(pendingTarget);
    // A delay slot that itself branches or ends the program leaves state pending, and translated
    // blocks are entered only with none.
    if (outcome.branchTarget != -1 || outcome.endBit) continue;
    const uint32_t jumpLower = [&] {
      uint32_t word;
      std::memcpy(&word, micro + ((at - 8) & wrap), 4);
      return word;
    }();
    if (recording && (jumpLower >> 26) == 0x12) RecordProgram(run.nextPc);
    if (!studying && accesses == nullptr && translationsAllowed) {
      TryTranslation(*this, run, run.nextPc, limit);
    }
  }

  lastRunInterpretedPairs = interpreted;
  cycle += 64;
  DeliverVuPipeline(*this, cycle);
  tpc = run.nextPc;
  counters.pairs += run.cycles;
  // The counter is shared by both units and advances only for long runs, so short ones use up no
  // lines.
  if (run.cycles >= kLargeRunPairs && LargeRunLines().fetch_add(1) < kLargeRunLines) {
    std::fprintf(stderr,
                 "[vu] VU%d run from 0x%X: %llu pairs (%llu interpreted), ended at 0x%X%s\n", index,
                 slotAddress, static_cast<unsigned long long>(run.cycles),
                 static_cast<unsigned long long>(interpreted), tpc,
                 run.cycles >= limit ? " - its limit" : "");
  }
  return run.cycles;
}

uint64_t VuLastRunInterpretedPairs() { return lastRunInterpretedPairs; }

}  // namespace ps2host
