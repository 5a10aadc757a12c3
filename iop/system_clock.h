#pragma once

#include <cstdint>

namespace ps2host::iop {

// The IOP system clock counts 36,864,000 times a second. All arithmetic is unsigned 64-bit with
// truncating division, as the IOP kernel's own conversions do.
inline constexpr uint64_t kSystemClockHz = 36864000;

constexpr uint64_t MicrosecondsToSystemClocks(uint64_t us) { return us * kSystemClockHz / 1000000; }
constexpr uint64_t SystemClocksToMicroseconds(uint64_t clocks) {
  return clocks * 1000000 / kSystemClockHz;
}

}  // namespace ps2host::iop
