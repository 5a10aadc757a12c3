#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// The dependency study sees the VU's registers as 128-bit slots: VF00-VF31, VI00-VI15, then ACC,
// R, I, Q, MAC, STATUS, CLIP and P.
inline constexpr int kVuDepsSlots = 56;
std::string VuDepsRegisterName(int slot);

// SplitMix64: the perturbation values of the study's trials.
struct VuDepsDraws {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t Next();
};

}  // namespace ps2host
