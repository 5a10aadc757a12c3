/*
 * Computes 64-bit FNV-1a hashes of byte ranges and of single words; passing one call's result as
 * the next call's hash continues the same running hash across several pieces.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host {

inline constexpr uint64_t kFnv1a64Offset = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnv1a64Prime = 0x100000001B3ull;

// A length of zero returns the given hash unchanged.
inline constexpr uint64_t Fnv1a64(const uint8_t* bytes, size_t length,
                                  uint64_t hash = kFnv1a64Offset) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnv1a64Prime;
  }
  return hash;
}

// A 32-bit word fed as its four bytes, lowest first.
inline constexpr uint64_t Fnv1a64Word(uint32_t word, uint64_t hash = kFnv1a64Offset) {
  for (int i = 0; i < 4; ++i) {
    hash ^= (word >> (8 * i)) & 0xFF;
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace ps2host
