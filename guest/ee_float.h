#pragma once

#include <cstdint>

namespace lifted {

// Process-wide switches from the console's float rules (flushed denormals, saturation, rounding
// toward zero) to IEEE rounding to nearest, for comparison runs. Both are set before any guest code
// runs when PS2RT_EE_ROUND_NEAREST is present, whatever its value; translated code reads them for
// its inline arithmetic. ExactFloat governs the FPU, Cop2ExactFloat the VU0 macro routines.
extern bool ExactFloat;
extern bool Cop2ExactFloat;

}  // namespace lifted

namespace ps2host {

inline constexpr uint32_t kFloatSignBit = 0x80000000u;
inline constexpr uint32_t kFloatExponentMask = 0x7F800000u;
inline constexpr uint32_t kFloatMagnitudeMask = 0x7FFFFFFFu;
inline constexpr uint32_t kFloatMaxBits = 0x7F7FFFFFu;        // largest finite single
inline constexpr uint32_t kFloatMinNormalBits = 0x00800000u;  // smallest normal magnitude
inline constexpr double kFloatMax = 3.4028234663852886e38;

// True when PS2RT_EE_ROUND_NEAREST is in the environment.
bool RoundNearestRequested();

}  // namespace ps2host
