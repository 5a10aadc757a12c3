/*
 * Keeps the registered translations and runs a VU through those whose code matches its micro
 * memory. RegisterVuTranslation files each record under its key pc and its entry pcs;
 * FindTranslation looks there when the unit's own cache has no current entry, verifies the bytes
 * with MatchesMicroMemory, and calls block functions through dense tables indexed by pc / 8.
 * Cached results hold for one micro memory generation and one flags mode. The registry takes no
 * lock, so registration must not overlap lookups.
 */
#include "ee_devices/vu_translation_registry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "ee_devices/vu.h"
#include "ee_devices/vu_recording.h"
#include "ee_devices/vu_study_records.h"

namespace ps2host {

namespace {

using RecordList = std::vector<const VuTranslation*>;

struct Registry {
  std::unordered_map<uint64_t, RecordList> byKeyPc;
  std::unordered_map<uint64_t, RecordList> byEntryPc;
};

// Filled during static initialization from other units, so it is made on first use.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The unit sits above the 32-bit pc: VU1 at 0x40 gives 0x100000040.
uint64_t Key(uint32_t vuNumber, uint32_t pc) { return static_cast<uint64_t>(vuNumber) << 32 | pc; }

const RecordList* Find(const std::unordered_map<uint64_t, RecordList>& map, uint32_t vuNumber,
                       uint32_t pc) {
  const auto found = map.find(Key(vuNumber, pc));
  return found == map.end() ? nullptr : &found->second;
}

using DenseTables = std::unordered_map<const VuTranslation*, std::vector<VuBlockFunction>>;

// Per thread, so VU0 on the EE thread and VU1 on the VIF1 worker never share one. A unit's caches
// keep pointers into them and a unit may move to another thread (VU1 without a worker), so they
// are never freed, not even when their thread ends.
struct ThreadTables {
  // One record can have different functions for each flags mode and kind of arrival, so each
  // combination has its own map.
  DenseTables mainExact;
  DenseTables mainFast;
  DenseTables alternativeExact;
  DenseTables alternativeFast;
};
thread_local ThreadTables* const threadTables = new ThreadTables;

// Spreads a record's entry list into one slot per pair, so entry 0x18 lands in slot 3; other slots
// stay null. The table is built once, with the first caller's slotCount, and never resized, so the
// returned pointer stays valid as the map grows.
const VuBlockFunction* DenseTable(DenseTables& tables, const VuTranslation* record,
                                  const VuBlockFunction* functions, uint64_t slotCount) {
  auto [found, inserted] = tables.try_emplace(record);
  if (inserted) {
    found->second.assign(slotCount, nullptr);
    for (uint64_t i = 0; i < record->entryCount; ++i) {
      const uint64_t slot = record->entryPcs[i] / 8;
      if (slot < slotCount) found->second[slot] = functions[i];
    }
  }
  return found->second.data();
}

// The jump-arrival functions of the unit's flags mode; null when the record has none for it.
const VuBlockFunction* AlternativeArray(const VuTranslation& record, bool fast) {
  return fast && record.alternativeEntryFunctions != nullptr
             ? record.secondAlternativeEntryFunctions
             : record.secondEntryFunctions;
}

// A record without fast functions runs its exact ones even when the unit asks for fast flags.
bool FastMode(const VuTranslation& record, bool fast) {
  return fast && record.alternativeEntryFunctions != nullptr;
}

}  // namespace

// Only the pointer is kept, so the record must outlive every lookup.
void RegisterVuTranslation(const VuTranslation* record) {
  Registry& registry = TheRegistry();
  registry.byKeyPc[Key(record->vuNumber, record->keyPc)].push_back(record);
  for (uint64_t i = 0; i < record->entryCount; ++i) {
    RecordList& list = registry.byEntryPc[Key(record->vuNumber, record->entryPcs[i])];
    if (std::find(list.begin(), list.end(), record) == list.end()) list.push_back(record);
  }
}

const std::vector<const VuTranslation*>* VuTranslationsAt(uint32_t vuNumber, uint32_t pc) {
  return Find(TheRegistry().byKeyPc, vuNumber, pc);
}

const std::vector<const VuTranslation*>* VuTranslationsEnteredAt(uint32_t vuNumber, uint32_t pc) {
  return Find(TheRegistry().byEntryPc, vuNumber, pc);
}

bool AnyVuTranslation() { return !TheRegistry().byKeyPc.empty(); }

bool VuTranslation::HasAlternativeEntry(uint32_t pc) const {
  if (entryFlags == nullptr) return false;
  const uint32_t* const end = entryPcs + entryCount;
  // The binary search requires entryPcs in ascending order.
  const uint32_t* const found = std::lower_bound(entryPcs, end, pc);
  return found != end && *found == pc && entryFlags[found - entryPcs] != 0;
}

const VuBlockFunction* VuTranslation::EntryTable(const VuTranslation* record, uint64_t slotCount,
                                                 bool fast) {
  if (FastMode(*record, fast)) {
    return DenseTable(threadTables->mainFast, record, record->alternativeEntryFunctions, slotCount);
  }
  return DenseTable(threadTables->mainExact, record, record->entryFunctions, slotCount);
}

bool Vu::MatchesMicroMemory(const VuTranslation& record) {
  // Success is remembered per generation, while a failure is compared again on the next call. A
  // new entry starts at 0, so the comparison relies on generations being nonzero.
  uint64_t& verified = verifiedRecords.try_emplace(&record, 0).first->second;
  if (verified == microGeneration) return true;
  // The code is a chunk count, then for each chunk a byte offset, a word count and the words. For
  // 1, 0x40, 2 and two words, it compares 8 bytes at 0x40 and counts 16.
  const uint32_t* cursor = record.code;
  const uint32_t chunkCount = *cursor++;
  // A record without chunks has no word count to read.
  counters.bytesCompared += 8 + (chunkCount != 0 ? 4ull * cursor[1] : 0);
  for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
    // 64-bit values keep the bounds check below from wrapping on large offsets or counts.
    const uint64_t offset = cursor[0];
    const uint64_t words = cursor[1];
    cursor += 2;
    if (offset + 4 * words > microBytes || std::memcmp(micro + offset, cursor, 4 * words) != 0) {
      return false;
    }
    cursor += words;
  }
  verified = microGeneration;
  return true;
}

// Returns whether any block was entered, even if no pair ran. The caller resumes at run.nextPc,
// wherever the translated stretch ended.
bool Vu::FindTranslation(VuRunBlock& run, uint64_t cycleLimit) {
  if (!translationsAllowed || !AnyVuTranslation()) return false;
  const Registry& registry = TheRegistry();
  const uint64_t slotCount = microBytes / 8;
  bool ran = false;
  while (!run.stopped && !run.halt && run.cycles < cycleLimit && run.branchTarget == -1 &&
         run.endPending == 0) {
    const uint32_t pc = run.nextPc;
    // The cache and the tables are indexed by pc / 8, so a pc past micro memory must bypass them.
    const bool inMemory = pc < microBytes;
    const VuTranslation* record = nullptr;
    const VuBlockFunction* mainTable = nullptr;
    const VuBlockFunction* alternativeTable = nullptr;
    bool alternative = false;

    if (inMemory) {
      const VuTranslationCacheEntry& cached = translationCache[pc / 8];
      // A new generation or flags mode makes old entries miss, without the cache being cleared.
      if (cached.generation == microGeneration && cached.fastFlags == fastFlags &&
          cached.record != nullptr) {
        record = cached.record;
        mainTable = cached.mainTable;
        alternativeTable = cached.alternativeTable;
        alternative = cached.alternativeEntry != 0;
      }
    }
    if (record == nullptr) {
      const VuTranslation* found = nullptr;
      const RecordList* const byKey = Find(registry.byKeyPc, index, pc);
      if (byKey != nullptr) {
        for (const VuTranslation* candidate : *byKey) {
          if (MatchesMicroMemory(*candidate)) {
            found = candidate;
            break;
          }
        }
      }
      // The record used last was verified in this same generation, so its other entries can be
      // taken without comparing bytes again.
      if (found == nullptr && lastTranslation.record != nullptr &&
          lastTranslation.generation == microGeneration && lastTranslation.fastFlags == fastFlags &&
          inMemory && lastTranslation.mainTable[pc / 8] != nullptr) {
        alternative = lastTranslation.record->HasAlternativeEntry(pc);
        if (!alternative || (lastTranslation.alternativeTable != nullptr &&
                             lastTranslation.alternativeTable[pc / 8] != nullptr)) {
          found = lastTranslation.record;
        }
      }
      if (found == nullptr) {
        const RecordList* const byEntry = Find(registry.byEntryPc, index, pc);
        if (byEntry != nullptr) {
          for (const VuTranslation* candidate : *byEntry) {
            alternative = candidate->HasAlternativeEntry(pc);
            // A pc that needs a jump-arrival function cannot be served by a record that has none
            // for this mode.
            if (alternative && AlternativeArray(*candidate, fastFlags != 0) == nullptr) continue;
            if (MatchesMicroMemory(*candidate)) {
              found = candidate;
              break;
            }
          }
        }
      }
      if (found == nullptr) {
        // Records exist for this key pc but none matches the present bytes, which counts as stale
        // rather than as a new program.
        if (byKey != nullptr) {
          ++counters.staleTranslationLookups;
        } else if (VuRecordOpen() && ran) {
          RecordProgram(pc);
        }
        return ran;
      }
      record = found;
      mainTable = VuTranslation::EntryTable(record, slotCount, fastFlags != 0);
      const VuBlockFunction* const array = AlternativeArray(*record, fastFlags != 0);
      alternativeTable = array == nullptr ? mainTable
                                          : DenseTable(FastMode(*record, fastFlags != 0)
                                                           ? threadTables->alternativeFast
                                                           : threadTables->alternativeExact,
                                                       record, array, slotCount);
      if (inMemory) {
        translationCache[pc / 8] =
            VuTranslationCacheEntry{record,          mainTable, alternativeTable,
                                    microGeneration, fastFlags, static_cast<uint8_t>(alternative)};
      }
    }

    ++counters.translationEntries;
    lastTranslation =
        VuLastTranslation{record, mainTable, alternativeTable, microGeneration, fastFlags};
    // Makes the first block below come from the jump-arrival table.
    if (alternative) run.leave = 1;
    const uint32_t pc0 = run.nextPc;
    const uint64_t pairs0 = run.cycles;
    while (!run.stopped && !run.halt && run.cycles < cycleLimit) {
      const uint32_t p = run.nextPc & static_cast<uint32_t>(microBytes - 1);
      VuBlockFunction function;
      if (run.leave) {
        run.leave = 0;
        if (record->HasAlternativeEntry(p)) {
          // Without jump-arrival functions the record cannot take this pc. Halting ends both loops
          // and leaves the pc to the caller, which clears the flag.
          if (AlternativeArray(*record, fastFlags != 0) == nullptr) {
            run.halt = 1;
            break;
          }
          function =
              alternativeTable[p / 8] != nullptr ? alternativeTable[p / 8] : mainTable[p / 8];
        } else {
          function = mainTable[p / 8];
        }
      } else {
        function = mainTable[p / 8];
      }
      // This pc is no entry of the record, so the outer loop looks for another one.
      if (function == nullptr) break;
      const uint64_t before = run.cycles;
      if (VuByBlockTable != nullptr) {
        const auto t0 = std::chrono::steady_clock::now();
        function(*this, run, cycleLimit);
        const auto t1 = std::chrono::steady_clock::now();
        VuBlockTiming& timing = (*VuByBlockTable)[function];
        timing.nanoseconds += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        timing.calls += 1;
        timing.pairs += run.cycles - before;
        timing.keyPc = record->keyPc;
        timing.entryPc = p;
      } else {
        function(*this, run, cycleLimit);
      }
      // A block that ran no pair would otherwise be called again without end.
      if (run.cycles == before) break;
    }
    counters.translatedPairs += run.cycles - pairs0;
    ran = true;
    // Neither pc nor count moved, so another lookup would find the same record and repeat forever.
    if (run.nextPc == pc0 && run.cycles == pairs0) return true;
  }
  return ran;
}

}  // namespace ps2host
