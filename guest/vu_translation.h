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
  // A block handed the run back at the target of a taken jump: the run arrives at nextPc through
  // that jump, so the entry there takes its jump-arrival ("second") function where it has one.
  uint8_t leave = 0;
  // Set by the runner only, to end the translated part of a run: the entry reached through a jump
  // has no second function for the current flags mode, so the interpreter takes over there.
  uint8_t halt = 0;
};

// One block of a translated microprogram. The three arguments stay in the same registers across
// all blocks of a run, so blocks tail-call each other without reloading them. A block that does
// not fit in cycleLimit returns at once without changing anything.
using VuBlockFunction = void (*)(Vu& vu, VuRunBlock& run, uint64_t cycleLimit);

// One translated microprogram, as the translation tool emits it (constant data).
//
// Two different things are called "alternative" around these records. The field names below use
// it for the fast-flags mode (Vu::fastFlags): alternativeEntryFunctions compute only the flags a
// program can observe. The runner uses it for an entry reached through a taken jump that
// translated code handed back (VuRunBlock::leave): entryFlags marks such entries and the "second"
// tables hold their functions. So: alternativeEntryFunctions = fast entry functions,
// entryFlags = jump-arrival flags, secondEntryFunctions = exact jump-arrival functions,
// secondAlternativeEntryFunctions = fast jump-arrival functions.
struct VuTranslation {
  uint32_t vuNumber;  // 0 or 1
  uint32_t keyPc;     // byte address of the program's first instruction in micro memory
  // The code as it must stand in micro memory: chunk count, then per chunk its byte offset, its
  // word count and that many words.
  const uint32_t* code;
  const uint32_t* entryPcs;               // ascending byte addresses at which a run may enter
  const VuBlockFunction* entryFunctions;  // exact flags
  uint64_t entryCount;
  // Used instead of entryFunctions when the VU's fast-flags mode is on; may be null.
  const VuBlockFunction* alternativeEntryFunctions;
  // Per entry: non-zero where a run arriving there through a taken jump takes its function from
  // the second tables; null for records with a single entry.
  const uint8_t* entryFlags;
  // Parallel to entryPcs, holding the ordinary function where an entry has no jump-arrival one.
  const VuBlockFunction* secondEntryFunctions;             // may be null
  const VuBlockFunction* secondAlternativeEntryFunctions;  // may be null

  // Whether pc is an entry with a jump-arrival function (binary search of the entry pcs).
  bool HasAlternativeEntry(uint32_t pc) const;
  // The calling thread's table of the record's functions by pair slot (null where no entry):
  // the fast ones when fast is set and the record has them, else the exact ones. Built on first
  // use and kept for the thread's life.
  static const VuBlockFunction* EntryTable(const VuTranslation* record, uint64_t slotCount,
                                           bool fast);
};

}  // namespace ps2host
