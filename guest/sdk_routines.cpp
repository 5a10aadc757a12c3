/*
 * Finds SDK routines in guest code and installs host overrides for them, by two routes.
 * InstallHostRoutines goes by the names in a function table and then runs the registered
 * callbacks; RecognizeSdkRoutines scans guest memory for known code by hash. The hash is taken
 * over normalized instructions, so a routine linked at other addresses still matches.
 */
#include "guest/sdk_routines.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/fnv1a.h"
#include "guest/notes.h"
#include "guest/sdk_host_routines.h"

namespace ps2host {
namespace {

// Console SDK routines whose guest code the host replaces wherever it finds it.
const SdkPattern kBuiltInPatterns[] = {
    {"the SDK's kernel-mode store", 27, 0x40036000, 0x017368F0F4A27350ull, &KernelModeStoreHost},
    {"the SDK's TTY write (DECI2)", 93, 0x27BD0000, 0x30483F2551ACEA61ull, &GuestTty},
};

const NamedHostRoutine kNamedRoutines[] = {
    {"sceGsSyncPath", &GsSyncPathHost},
};

uint32_t WordAt(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// Drops the bits that depend on where code and data were linked, keeping opcode and registers. A
// jump such as 0x0C123456 becomes 0x0C000000. Loads, stores, addiu, ori and lui lose their low 16
// bits, so 0x27BDFFF0 becomes 0x27BD0000; other instructions, branches included, must match
// exactly.
uint32_t NormalizeInstruction(uint32_t word) {
  const uint32_t opcode = word >> 26;
  if (opcode == 0x02 || opcode == 0x03) return word & 0x0C000000u;
  const bool immediateIsAddress = (opcode >= 0x20 && opcode <= 0x2F) || opcode == 0x31 ||
                                  opcode == 0x37 || opcode == 0x39 || opcode == 0x3F ||
                                  opcode == 0x09 || opcode == 0x0D || opcode == 0x0F;
  return immediateIsAddress ? (word & 0xFFFF0000u) : word;
}

uint64_t HashNormalizedCode(const uint32_t* words, uint32_t count) {
  uint64_t hash = kFnv1a64Offset;
  for (uint32_t i = 0; i < count; ++i) hash = Fnv1a64Word(NormalizeInstruction(words[i]), hash);
  return hash;
}

namespace {

// Built on first use, so a callback can be registered even during static initialization.
std::vector<SdkRoutineHost>& SdkRoutineHosts() {
  static std::vector<SdkRoutineHost> hosts;
  return hosts;
}

}  // namespace

void InstallHostRoutines(const FunctionEntry* table, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const FunctionEntry& entry = table[i];
    if (entry.name == nullptr) continue;
    for (const NamedHostRoutine& row : kNamedRoutines) {
      if (std::strcmp(entry.name, row.name) != 0) continue;
      InstallOverride(entry.address, row.routine, row.name);
      NoteOnce(std::string("sdk ") + row.name,
               std::string("SDK routine ") + row.name + " runs on the host");
    }
  }
  // Run last, so an override that a callback installs replaces a named one at the same address.
  for (const SdkRoutineHost host : SdkRoutineHosts()) host(table, static_cast<size_t>(count));
}

void AddSdkRoutineHost(SdkRoutineHost host) { SdkRoutineHosts().push_back(host); }

void RecognizeSdkRoutines(uint32_t start, uint32_t end) {
  RecognizeSdkRoutines(start, end, kBuiltInPatterns, std::size(kBuiltInPatterns));
}

void RecognizeSdkRoutines(uint32_t start, uint32_t end, const SdkPattern* patterns, size_t count) {
  if (start >= end) return;
  const uint32_t bytes = end - start;
  const uint8_t* const code = EeBus::Instance().Storage(start, bytes);
  if (code == nullptr) return;
  // A trailing partial word is ignored.
  const uint64_t words = bytes / 4;
  for (size_t p = 0; p < count; ++p) {
    const SdkPattern& pattern = patterns[p];
    if (pattern.count == 0 || pattern.count > words) continue;
    uint32_t match = 0;
    int matches = 0;
    for (uint64_t j = 0; j + pattern.count <= words; ++j) {
      const uint8_t* const at = code + 4 * j;
      // A cheap filter before hashing the whole window. The pattern's first word must itself be in
      // normalized form, or nothing matches.
      if (NormalizeInstruction(WordAt(at)) != pattern.firstWord) continue;
      uint64_t hash = kFnv1a64Offset;
      for (uint32_t k = 0; k < pattern.count; ++k) {
        hash = Fnv1a64Word(NormalizeInstruction(WordAt(at + 4 * k)), hash);
      }
      if (hash != pattern.hash) continue;
      match = start + static_cast<uint32_t>(4 * j);
      ++matches;
    }
    // Only a unique match is trusted: with two or more, the right address is unknown. An override
    // already at the address is kept, so scanning the same range again changes nothing.
    if (matches != 1 || OverrideMap::Instance().Find(match) != nullptr) continue;
    InstallOverride(match, pattern.routine, pattern.description);
    NoteOnce(std::string("sdk ") + pattern.description, std::string("SDK routine ") +
                                                            pattern.description + " at " +
                                                            Hex(match) + " runs on the host");
  }
}

}  // namespace ps2host
