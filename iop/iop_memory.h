#pragma once

#include <cstdint>

namespace ps2host::iop {

inline constexpr uint32_t kRamBytes = 0x200000;
inline constexpr uint32_t kRamOffsetMask = 0x1FFFFF;
// Bits 23-28: anything set there is IOP hardware, BIOS or scratchpad, none of which is modelled.
inline constexpr uint32_t kUnmappedMask = 0x1F800000;

// Return traps: addresses outside RAM that end a thread, a module RPC server function, and a
// function the host called.
inline constexpr uint32_t kRpcReturnTrap = 0x1FFFFFD0;
inline constexpr uint32_t kThreadEndTrap = 0x1FFFFFE0;
inline constexpr uint32_t kCallReturnTrap = 0x1FFFFFF0;

// Stack of functions the host calls; below the allocator's area.
inline constexpr uint32_t kCallStackTop = 0xFEF0;

// The segment bits are ignored and the 2 MB repeat through the first 8 MB.
constexpr bool InRam(uint32_t address) { return (address & kUnmappedMask) == 0; }
constexpr uint32_t RamOffset(uint32_t address) { return address & kRamOffsetMask; }

// A checked range never wraps around the end of RAM.
constexpr bool RangeInRam(uint32_t address, uint32_t bytes) {
  return InRam(address) && kRamBytes - RamOffset(address) >= bytes;
}
constexpr bool WordInRam(uint32_t address) {
  return InRam(address) && RamOffset(address) <= kRamBytes - 4;
}

}  // namespace ps2host::iop
