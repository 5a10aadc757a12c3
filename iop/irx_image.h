#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ps2host::iop {

// R_MIPS_ types the loader applies; every relocation is relative to the load address.
enum RelocationType : uint8_t {
  kRelocationNone = 0,
  kRelocation32 = 2,
  kRelocation26 = 4,
  kRelocationHi16 = 5,
  kRelocationLo16 = 6,
};

struct Relocation {
  uint32_t offset = 0;  // in the segment
  uint8_t type = 0;
};

// What the loader takes from an IRX file (a relocatable ELF32 with one loadable segment at 0).
struct IrxImage {
  uint32_t entry = 0;  // relative to the load address
  uint32_t segmentOffset = 0;
  uint32_t fileSize = 0;
  uint32_t memorySize = 0;
  // One list per relocation section, in section order.
  std::vector<std::vector<Relocation>> relocationSections;
  // gp relative to address 0, from the last IOP module section; absent without one.
  std::optional<uint32_t> gp;
};

// Reads the headers and tables of an IRX file. IRX files come from the disc unverified, so
// every table is checked against the file in 64 bits before anything is used: program and
// section headers, relocation sections and the module section must lie inside the file, the
// segment's file bytes must fit in it and in its memory size, and every relocated word (and a
// HI16's LO16 partner) must lie inside the segment. nullopt names the first failing test in *why.
std::optional<IrxImage> ParseIrxImage(const std::vector<uint8_t>& file, std::string* why);

}  // namespace ps2host::iop
