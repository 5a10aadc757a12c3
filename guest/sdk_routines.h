#pragma once

#include <cstddef>
#include <cstdint>

#include "guest/function_table.h"
#include "guest/override_map.h"

namespace ps2host {

// A console SDK routine recognised by its normalised instructions.
struct SdkPattern {
  const char* description;
  uint32_t count;      // instructions
  uint32_t firstWord;  // normalised
  uint64_t hash;       // FNV-1a 64 of the normalised words, each lowest byte first
  OverrideHandler routine;
};

struct NamedHostRoutine {
  const char* name;
  OverrideHandler routine;
};

// Drops the parts of an instruction that relocation changes: jump targets and the immediates of
// loads, stores, ADDIU, ORI and LUI.
uint32_t NormalizeInstruction(uint32_t word);

// FNV-1a 64 over count normalised words.
uint64_t HashNormalizedCode(const uint32_t* words, uint32_t count);

// Gives every table entry whose name has a host routine that routine as its override.
void InstallHostRoutines(const FunctionEntry* table, uint64_t count);

// A host for more of the SDK's routines than the built-in ones (the movie player binds sceMpeg):
// InstallHostRoutines hands it the table after its own routines. Added when the program loads.
using SdkRoutineHost = void (*)(const FunctionEntry* table, size_t count);
void AddSdkRoutineHost(SdkRoutineHost host);

// Looks for the built-in patterns in [start, end) of guest memory; a pattern that matches exactly
// once, where no override exists yet, gets its host routine.
void RecognizeSdkRoutines(uint32_t start, uint32_t end);
void RecognizeSdkRoutines(uint32_t start, uint32_t end, const SdkPattern* patterns, size_t count);

}  // namespace ps2host
