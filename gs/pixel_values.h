#pragma once

#include <cstdint>
#include <cstring>

#include "gs/gs_model.h"

// Reading and storing one pixel's value in its PSM's width, kept inline for the pixel loops.

namespace ps2host::gs {

inline void Store32(uint8_t* memory, uint32_t address, uint32_t value) {
  std::memcpy(memory + address, &value, 4);
}
inline void Store24(uint8_t* memory, uint32_t address, uint32_t value) {
  memory[address] = static_cast<uint8_t>(value);
  memory[address + 1] = static_cast<uint8_t>(value >> 8);
  memory[address + 2] = static_cast<uint8_t>(value >> 16);
}

// Stores one value in its PSM's width at an address (nibble for PSMT4).
inline void StoreValue(uint8_t* memory, uint32_t address, uint32_t nibble, uint32_t psm,
                       uint32_t value) {
  switch (psm) {
    case kPsmCt32:
    case kPsmZ32:
      Store32(memory, address, value);
      return;
    case kPsmCt24:
    case kPsmZ24:
      Store24(memory, address, value);
      return;
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      memory[address] = static_cast<uint8_t>(value);
      memory[address + 1] = static_cast<uint8_t>(value >> 8);
      return;
    case kPsmT8:
      memory[address] = static_cast<uint8_t>(value);
      return;
    case kPsmT4:
      memory[address] = nibble != 0 ? static_cast<uint8_t>((memory[address] & 0x0F) | (value << 4))
                                    : static_cast<uint8_t>((memory[address] & 0xF0) | (value & 15));
      return;
    case kPsmT8H:
      memory[address + 3] = static_cast<uint8_t>(value);
      return;
    case kPsmT4HL:
      memory[address + 3] = static_cast<uint8_t>((memory[address + 3] & 0xF0) | (value & 15));
      return;
    case kPsmT4HH:
      memory[address + 3] = static_cast<uint8_t>((memory[address + 3] & 0x0F) | (value << 4));
      return;
    default:
      return;
  }
}

// The value at a place found before (0 where no buffer is held), and a store there (none where
// no buffer is held). The forms taking the local memory's bytes serve loops that hold the pointer
// themselves.
[[gnu::always_inline]] inline void WritePixelAt(uint8_t* memory, const PixelPlace& place,
                                                uint32_t psm, uint32_t value) {
  if (!place.held) return;
  // The frame and depth formats met most take the store without the format switch.
  if (psm == kPsmCt32 || psm == kPsmZ32) {
    Store32(memory, place.address, value);
  } else {
    StoreValue(memory, place.address, place.nibble, psm, value);
  }
}

inline void WritePixelAt(Gs& gs, const PixelPlace& place, uint32_t psm, uint32_t value) {
  WritePixelAt(gs.localMemory.get(), place, psm, value);
}

[[gnu::always_inline]] inline uint32_t ReadPixelAt(const uint8_t* m, const PixelPlace& place,
                                                   uint32_t psm) {
  if (!place.held) return 0;
  const uint32_t address = place.address;
  const uint32_t nibble = place.nibble;
  switch (psm) {
    case kPsmCt32:
    case kPsmZ32: {
      uint32_t word;
      std::memcpy(&word, m + address, 4);
      return word;
    }
    case kPsmCt24:
    case kPsmZ24:
      return m[address] | (m[address + 1] << 8) | (uint32_t{m[address + 2]} << 16);
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      return m[address] | (m[address + 1] << 8);
    case kPsmT8:
      return m[address];
    case kPsmT4:
      return nibble != 0 ? m[address] >> 4 : m[address] & 15;
    case kPsmT8H:
      return m[address + 3];
    case kPsmT4HL:
      return m[address + 3] & 15;
    case kPsmT4HH:
      return m[address + 3] >> 4;
    default:
      return 0;
  }
}

inline uint32_t ReadPixelAt(const Gs& gs, const PixelPlace& place, uint32_t psm) {
  return ReadPixelAt(gs.localMemory.get(), place, psm);
}

}  // namespace ps2host::gs
