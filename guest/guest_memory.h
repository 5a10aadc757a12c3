#pragma once

#include <cstdint>

namespace ps2host {

// Published by the EE bus right after it is constructed; null before. Generated code reads these
// directly for its inline fast paths.
extern uint8_t* GuestRamBase;    // 32 MB of guest RAM, guest 0x00000000
extern uint8_t* ScratchpadBase;  // 16 KB scratchpad, guest 0x70000000
// While set, every guest store goes through EeBus::Write so that watched addresses are seen.
extern bool WriteWatchActive;

inline constexpr uint32_t kGuestRamBytes = 32u << 20;
inline constexpr uint32_t kScratchpadBytes = 16u << 10;
inline constexpr uint32_t kScratchpadStart = 0x70000000;

// Host bytes of RAM or scratchpad for the n bytes at a guest address in any of their mirrored or
// kernel-segment forms; null for anything else (the caller then goes to the EE bus).
uint8_t* GuestPointer(uint32_t address, uint32_t size);

}  // namespace ps2host

namespace lifted {

// Out-of-line guest loads and stores for code that does not inline the fast paths.
uint64_t Lb(uint32_t address);
uint64_t Lbu(uint32_t address);
uint64_t Lh(uint32_t address);
uint64_t Lhu(uint32_t address);
uint64_t Lw(uint32_t address);
uint64_t Lwu(uint32_t address);
uint64_t Ld(uint32_t address);
void Sb(uint32_t address, uint64_t value);
void Sh(uint32_t address, uint64_t value);
void Sw(uint32_t address, uint64_t value);
void Sd(uint32_t address, uint64_t value);

// LDL and LDR: the new register value from the old one and the doubleword around the address.
uint64_t Ldl(uint32_t address, uint64_t old);
uint64_t Ldr(uint32_t address, uint64_t old);
// SWL/SDL and SWR/SDR (width 4 or 8), byte by byte.
void StoreLeft(uint32_t address, uint64_t value, uint32_t width);
void StoreRight(uint32_t address, uint64_t value, uint32_t width);

}  // namespace lifted
