#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ps2host {

class Vu;

// One VU1 microprogram as the profile tells them apart: its code at the start and the size of
// the data the VIF last unpacked to the start of data memory.
struct VuProfileEntry {
  uint64_t key = 0;
  uint64_t totalNanoseconds = 0;
  uint64_t runs = 0;
  uint64_t pairs = 0;
  uint64_t interpretedPairs = 0;
  uint32_t startPc = 0;
  uint32_t words = 0;
  uint64_t codeHash = 0;
};

// The developer profile of VU1 runs, made on first use only when PS2HOST_VU_PROFILE is set and
// does not begin with '0'.
struct VuProfile {
  std::mutex lock;
  std::unordered_map<uint64_t, VuProfileEntry> entries;
};

// The profile, or null when it is off.
VuProfile* TheVuProfile();

// PS2HOST_VU_PROFILE_FROM as an unsigned decimal number, 0 when unset.
uint64_t VuProfileFrom();

// The hash of the 64 words from the pair address of pc, wrapping within micro memory.
uint64_t VuProfileCodeHash(const Vu& vu, uint32_t pc);
inline uint64_t VuProfileKey(uint64_t codeHash, uint32_t words) {
  return codeHash ^ (words * 0x9E3779B97F4A7C15ull);
}

// "[vu profile]" lines, sorted by time; nothing without a profile or entries.
void VuProfileReport();

namespace vu_profile_detail {
// Reads the knobs again and starts an empty profile (tests).
void Forget();
}  // namespace vu_profile_detail

}  // namespace ps2host
