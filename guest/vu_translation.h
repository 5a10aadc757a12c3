#pragma once

#include <cstdint>

namespace ps2host {

class Vu;

// Hand-over record shared by all blocks of one VU run and the runner.
struct VuRunBlock {
  uint32_t nextPc = 0;        // byte address at which the run continues
  int32_t branchTarget = -1;  // target of a branch whose delay slot is still to run
  uint8_t endPending = 0;     // the end bit was seen; only its delay-slot pair is left
  uint64_t cycles = 0;        // instruction pairs accounted in this run
  uint8_t stopped = 0;        // the program ended (end bit and its delay slot done)
  uint8_t leave = 0;          // a block left translated code at a branch target
  uint8_t halt = 0;           // set by the runner only, to end the translated part of a run
};

// One block of a translated microprogram. The three arguments stay in the same registers across
// all blocks of a run, so blocks tail-call each other without reloading them. A block that does
// not fit in cycleLimit returns at once without changing anything.
using VuBlockFunction = void (*)(Vu& vu, VuRunBlock& run, uint64_t cycleLimit);

// One translated microprogram, as the translation tool emits it (constant data).
struct VuTranslation {
  uint32_t vuNumber;  // 0 or 1
  uint32_t keyPc;     // byte address of the program's first instruction in micro memory
  // The code as it must stand in micro memory: chunk count, then per chunk its byte offset, its
  // word count and that many words.
  const uint32_t* code;
  const uint32_t* entryPcs;  // ascending byte addresses at which a run may enter
  const VuBlockFunction* entryFunctions;
  uint64_t entryCount;
  // Used instead of entryFunctions when the VU's fast-flags (alternative) mode is on; may be null.
  const VuBlockFunction* alternativeEntryFunctions;
  // Per entry: 1 where a run continuing there after a leave takes its function from the second
  // tables.
  const uint8_t* entryFlags;
  const VuBlockFunction* secondEntryFunctions;             // may be null
  const VuBlockFunction* secondAlternativeEntryFunctions;  // may be null
};

}  // namespace ps2host
