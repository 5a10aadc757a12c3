/*
 * Runs translated microprograms on a VU for as long as a record matches at the next pc and cycles
 * remain. FindTranslation drives the loop, Lookup turns a pc into a record and entry index, and
 * Matches compares that record's code with micro memory. Slot cache and verified list both carry
 * the micro generation they were filled in, so a new generation makes old answers stale without
 * clearing anything.
 */
#include <algorithm>
#include <cstring>

#include "ee_devices/vu.h"
#include "ee_devices/vu_translation_registry.h"

namespace ps2host {

namespace {

// Index of pc among the record's entry pcs, or entryCount.
uint64_t EntryIndex(const VuTranslation& record, uint32_t pc) {
  // The binary search relies on the entry pcs being in ascending order.
  const uint32_t* const end = record.entryPcs + record.entryCount;
  const uint32_t* const found = std::lower_bound(record.entryPcs, end, pc);
  return (found != end && *found == pc) ? static_cast<uint64_t>(found - record.entryPcs)
                                        : record.entryCount;
}

}  // namespace

// A record is accepted only when every code chunk equals micro memory; the verdict holds for one
// micro generation.
bool Vu::Matches(const VuTranslation& record) {
  auto verified = std::find_if(verified_.begin(), verified_.end(),
                               [&](const Verified& v) { return v.record == &record; });
  // Only successes are stored, so a record that differs is compared again when next asked about.
  if (verified != verified_.end() && verified->generation == microGeneration) {
    return true;
  }
  // The code array is a chunk count, then for each chunk a byte offset, a word count and the
  // words.
  const uint32_t* cursor = record.code;
  const uint32_t chunkCount = *cursor++;
  for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
    const uint64_t offset = cursor[0];
    const uint64_t words = cursor[1];
    cursor += 2;
    // The sum is 64-bit, so a huge word count cannot wrap past the bounds test, which must precede
    // memcmp.
    if (offset + 4 * words > microBytes || std::memcmp(micro + offset, cursor, 4 * words) != 0) {
      return false;
    }
    cursor += words;
  }
  if (verified == verified_.end()) {
    verified_.push_back(Verified{&record, microGeneration});
  } else {
    verified->generation = microGeneration;
  }
  return true;
}

const Vu::SlotCache* Vu::Lookup(uint32_t pc) {
  // One slot per 8-byte instruction: pc 0x18 uses slot 3. FindTranslation has already checked
  // alignment and range.
  SlotCache& slot = slotCache_[pc / 8];
  if (slot.generation == microGeneration) {
    return slot.record != nullptr ? &slot : nullptr;
  }
  // The miss is stored first, so a pc without a match is searched once per generation.
  slot = SlotCache{nullptr, 0, microGeneration};
  const std::vector<const VuTranslation*>* const candidates = VuTranslationsAt(index, pc);
  if (candidates == nullptr) {
    return nullptr;
  }
  for (const VuTranslation* record : *candidates) {
    const uint64_t entry = EntryIndex(*record, pc);
    if (entry < record->entryCount && Matches(*record)) {
      slot.record = record;
      slot.entry = entry;
      return &slot;
    }
  }
  return nullptr;
}

// Returns 1 if at least one function advanced run.cycles, else 0.
uint64_t Vu::FindTranslation(VuRunBlock& run, uint64_t cycleLimit) {
  if (!translationsAllowed || !AnyVuTranslation()) {
    return 0;
  }
  uint64_t ran = 0;
  while (!run.stopped && !run.halt && run.cycles < cycleLimit) {
    if ((run.nextPc & 7) != 0 || run.nextPc >= microBytes) {
      break;
    }
    const SlotCache* const slot = Lookup(run.nextPc);
    if (slot == nullptr) {
      break;
    }
    const VuTranslation& record = *slot->record;
    const bool alternative = fastFlags && record.alternativeEntryFunctions != nullptr;
    VuBlockFunction function;
    if (run.leave && record.entryFlags != nullptr && record.entryFlags[slot->entry]) {
      const VuBlockFunction* const second =
          alternative ? record.secondAlternativeEntryFunctions : record.secondEntryFunctions;
      if (second == nullptr) {
        run.halt = 1;
        break;
      }
      function = second[slot->entry];
    } else {
      function =
          (alternative ? record.alternativeEntryFunctions : record.entryFunctions)[slot->entry];
    }
    if (function == nullptr) {
      break;
    }
    run.leave = 0;
    const uint64_t before = run.cycles;
    function(*this, run, cycleLimit);
    // Without progress in cycles the limit might never be reached.
    if (run.cycles == before) {
      break;
    }
    ran = 1;
  }
  return ran;
}

}  // namespace ps2host
