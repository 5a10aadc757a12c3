#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "guest/loaded_executable.h"

namespace ps2host {

// One PT_LOAD program header of the boot executable, as the loader reads it.
struct ElfSegment {
  uint32_t fileOffset = 0;
  uint32_t guestAddress = 0;
  uint32_t fileBytes = 0;
  uint32_t memoryBytes = 0;
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<ElfSegment> loadSegments;  // in table order, memory size 0 skipped
};

// Reads the file header and the loadable segments of a 32-bit little-endian ELF file. Throws
// Unimplemented "<name> is not an ELF file" for a short file, a wrong magic, or a program header
// table that does not lie inside the file.
ElfImage ReadElfImage(const std::string& name, const std::vector<uint8_t>& bytes);

// Where the loader copies a segment: host bytes for the whole range, or null.
using GuestStorageLookup = std::function<uint8_t*(uint32_t address, uint32_t bytes)>;

// Copies the loadable segments in table order into guest storage, zero-filling past the file
// bytes. A segment must lie inside the 32 MB of guest RAM (directly or through a kernel segment),
// have all its bytes in the file and no more of them than its memory size; otherwise Unimplemented
// "a segment of <name> lies outside guest memory (<why>)", with the segments before it copied.
// When *codeRange is still {0, 0}, the first segment with file bytes becomes it. Returns the entry.
uint32_t LoadElfImage(const std::string& name, const std::vector<uint8_t>& bytes,
                      const GuestStorageLookup& storage, LoadedExecutableRange* codeRange);

// The boot executable into the EE bus's RAM: records the process-wide code range once, has the
// known SDK routines recognised in it, frees the bytes and returns the entry address.
uint32_t LoadElf(const std::string& name, std::vector<uint8_t> bytes);

}  // namespace ps2host
