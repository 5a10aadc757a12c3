#pragma once

#include <cstdint>

namespace ps2host {

// One VU FMAC instruction, decoded. Shared by translated EE code (which builds it inline for
// macro-mode COP2 words), the VU0 macro routines and VU upper-instruction execution.
struct FmacOp {
  enum Operation : uint32_t {
    kAdd = 0,
    kSubtract = 1,
    kMultiply = 2,
    kMultiplyAdd = 3,
    kMultiplySubtract = 4,
    kMaximum = 5,
    kMinimum = 6,  // any value above kMaximum acts as minimum
  };
  enum Source : uint32_t {
    kLaneX = 0,  // 0-3: that lane of VF[ft], broadcast
    kLaneY = 1,
    kLaneZ = 2,
    kLaneW = 3,
    kQ = 4,
    kI = 5,
    kVector = 6,  // the whole VF[ft]
  };

  uint32_t op = kAdd;
  uint32_t source = kVector;  // the second operand
  bool accumulator = false;   // the result goes to ACC instead of VF[fd]
  // lifted::Vu0Fmac computes VU0's MAC and status flags from the result (maximum and minimum set
  // none); a register file whose flags live elsewhere (a VU's pipeline) clears it.
  bool flags = true;
  uint32_t fd = 0;    // instruction bits 6-10
  uint32_t fs = 0;    // bits 11-15
  uint32_t ft = 0;    // bits 16-20
  uint32_t dest = 0;  // bits 21-24: bit 3 = x ... bit 0 = w
};

// The register fields of a COP2 or VU upper instruction word.
inline uint32_t FieldFd(uint32_t word) { return (word >> 6) & 0x1F; }
inline uint32_t FieldFs(uint32_t word) { return (word >> 11) & 0x1F; }
inline uint32_t FieldFt(uint32_t word) { return (word >> 16) & 0x1F; }
inline uint32_t FieldDest(uint32_t word) { return (word >> 21) & 0xF; }

}  // namespace ps2host
