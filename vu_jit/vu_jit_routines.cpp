// The routines compiled VU code calls. They run on the thread of the unit, inside the run loop's
// float mode, and never let an exception out (compiled frames cannot be unwound): one is parked
// for VuJit::Run and the unit's jitFault byte tells the compiled code to leave.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ee_devices/vu.h"
#include "ee_devices/xgkick.h"
#include "guest/cop2.h"
#include "guest/fmac_decode.h"
#include "guest/vu0_macro.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_parked.h"

namespace ps2host {

namespace {

// Index in the vi array where the bits of the visible Q register live; RetireDue writes it.
constexpr int kRegisterQ = 22;
constexpr uint32_t kSignBit = 0x80000000;
constexpr uint32_t kMaxFloat = 0x7F7FFFFF;
constexpr uint32_t kExponent = 0x7F800000;

thread_local std::exception_ptr parked;
// Carries the results of a lower instruction from LowerGeneric to CommitDeferred, so both must run
// on the same thread, with no other LowerGeneric between them.
thread_local VuLowerDeferred deferred;

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
inline float Float(uint32_t bits) { return std::bit_cast<float>(bits); }

// Masks both indices, so callers may pass a shifted descriptor with higher fields still in it.
uint32_t LaneBits(const Vu& vu, uint32_t reg, uint32_t lane) {
  return Bits(vu.registers.vf[reg & 31][lane & 3]);
}

// Exponent 255 -> the largest finite value of its sign; exponent 0 -> a zero of its sign.
uint32_t Clamp(uint32_t bits) {
  const uint32_t exponent = bits & kExponent;
  if (exponent == 0) return bits & kSignBit;
  if (exponent == kExponent) return (bits & kSignBit) | kMaxFloat;
  return bits;
}

// Unlike Clamp, this keeps denormal bits as they are and replaces just infinities and NaNs.
uint32_t InfinityClamped(uint32_t bits) {
  return (bits & kExponent) == kExponent ? (bits & kSignBit) | kMaxFloat : bits;
}

// A NaN becomes the positive maximum whatever its sign; infinities and values too small for a
// normal float go through Clamp.
uint32_t FromDouble(double value) {
  if (std::isnan(value)) return kMaxFloat;
  return Clamp(Bits(static_cast<float>(value)));
}

// Applies queued flag results from the oldest on and stops at the first one not yet due, so
// entries must be queued in order of due cycle. The head wraps from 7 to 0.
void RetireRing(Vu& vu, uint64_t cycle) {
  while (vu.flagCount > 0 && vu.flagRing[vu.flagHead].dueCycle <= cycle) {
    const VuFlagUpdate& entry = vu.flagRing[vu.flagHead];
    if (entry.setsMacStatus == 1) {
      vu.mac = entry.mac;
      // Bits 0 and 1 are replaced, while bits 6 and 7 accumulate. With status 0x81 and an entry of
      // 0x42 the result is 0xC2: bit 0 is cleared, bit 1 set, and bit 7 survives beside the new
      // bit 6.
      vu.status = (vu.status & ~3u) | (entry.status & 3) | (entry.status & 0xC0);
    }
    if (entry.setsClipping == 1) vu.clipping = entry.clipping;
    vu.flagHead = (vu.flagHead + 1) & 7;
    --vu.flagCount;
  }
}

// The macro-mode twin of a micro-mode word: FMAC forms through the FMAC routine, the rest
// through the COP2 executor (which rejects what it does not implement).
void RunMacro(Vu& vu, uint32_t word) {
  // Keeps the low 25 bits, which hold the lane mask, registers and function, and puts the COP2
  // macro opcode above them.
  const uint32_t macro = (word & 0x01FFFFFF) | 0x4A000000;
  FmacOp op;
  if (DecodeCop2Fmac(macro, &op)) {
    op.flags = false;  // the VU's flags are its pipeline's, which the compiled code writes
    lifted::Vu0Fmac(vu.registers, macro, op);
  } else {
    lifted::Cop2(vu.registers, macro);
  }
}

// Must be called from inside a catch block, since std::current_exception returns null elsewhere.
void Park(Vu* vu) {
  parked = std::current_exception();
  vu->jitFault = 1;
}

// The catching happens in ordinary functions that the Windows-convention entries call: the
// unwinder linked here cannot step through frames that save xmm6-xmm15, so no handler may live
// in one of those frames.
[[gnu::noinline]] void KickCaught(Vu* vu, uint32_t quadword) {
  try {
    Xgkick(*vu, quadword);
  } catch (...) {
    Park(vu);
  }
}

[[gnu::noinline]] void UpperCaught(Vu* vu, uint32_t upper) {
  try {
    RunMacro(*vu, upper);
  } catch (...) {
    Park(vu);
  }
}

// Runs the instruction at once, then takes its register writes back out and stores them in
// deferred, so that the registers show their old values until CommitDeferred. In x, bits 0 to 4
// name the one VF register watched and bits 5 to 8 the lanes written.
[[gnu::noinline]] void LowerCaught(Vu* vu, uint32_t lower, uint32_t x) {
  // Cleared before anything can throw, so after a failure CommitDeferred finds no leftovers from
  // an earlier instruction.
  deferred.reg = -1;
  deferred.mask = 0;
  std::memset(deferred.value, 0, sizeof deferred.value);
  deferred.integersChanged = 0;
  const uint32_t r = x & 31;
  float savedVf[4];
  uint32_t savedVi[32];
  lifted::Context& registers = vu->registers;
  std::memcpy(savedVf, registers.vf[r], sizeof savedVf);
  std::memcpy(savedVi, registers.vi, sizeof savedVi);
  try {
    RunMacro(*vu, lower);
  } catch (...) {
    std::memcpy(registers.vf[r], savedVf, sizeof savedVf);
    std::memcpy(registers.vi, savedVi, sizeof savedVi);
    Park(vu);
    return;
  }
  // Writes are found by comparing bits, so storing the value already there counts as no write.
  if (std::memcmp(registers.vf[r], savedVf, sizeof savedVf) != 0) {
    deferred.reg = static_cast<int32_t>(r);
    deferred.mask = (x >> 5) & 15;
    std::memcpy(deferred.value, registers.vf[r], sizeof deferred.value);
    std::memcpy(registers.vf[r], savedVf, sizeof savedVf);
  }
  // Covers all 32 entries, because special registers such as Q at index 22 share the array with
  // the integer registers.
  for (uint32_t i = 0; i < 32; ++i) {
    if (registers.vi[i] == savedVi[i]) continue;
    deferred.integersChanged |= 1u << i;
    deferred.integers[i] = registers.vi[i];
    registers.vi[i] = savedVi[i];
  }
}

}  // namespace

void ParkVuException(std::exception_ptr exception) { parked = std::move(exception); }

std::exception_ptr TakeParkedVuException() {
  std::exception_ptr taken = std::move(parked);
  // Empties the slot, so one exception is handed out once and the next call returns null.
  parked = nullptr;
  return taken;
}

VuLowerDeferred& ThreadLowerDeferred() { return deferred; }

void VuJit::RetireFlags(Vu* vu, uint64_t cycle) { RetireRing(*vu, cycle); }

// Brings the unit up to the given cycle: Q, P and flag results due at or before it become visible.
void VuJit::RetireDue(Vu* vu, uint64_t cycle) {
  vu->cycle = cycle;
  if (vu->qPending == 1 && vu->qDueCycle <= cycle) {
    vu->registers.vi[kRegisterQ] = vu->pendingQ;
    vu->qPending = 0;
  }
  if (vu->pPending == 1 && vu->pDueCycle <= cycle) {
    vu->p = vu->pendingP;
    vu->pPending = 0;
  }
  // The next event is the earlier due cycle of the results still pending, or kNoEvent with none.
  // Flag ring entries do not count towards it.
  vu->nextPipelineEvent = std::min(vu->qPending ? vu->qDueCycle : Vu::kNoEvent,
                                   vu->pPending ? vu->pDueCycle : Vu::kNoEvent);
  RetireRing(*vu, cycle);
}

// Descriptor bits 0 to 4 and 5 to 6 give the register and lane of a, bits 7 to 11 and 12 to 13
// those of b, and bits 14 to 15 the operation. For example 0x31A2 divides vf2.y by vf3.w.
void VuJit::Divide(Vu* vu, uint32_t descriptor, uint64_t cycle) {
  const uint32_t a = LaneBits(*vu, descriptor, descriptor >> 5);
  const uint32_t b = LaneBits(*vu, descriptor >> 7, descriptor >> 12);
  const uint32_t operation = (descriptor >> 14) & 3;
  uint32_t result;
  uint64_t latency = 7;
  if (operation == 0) {
    // A zero or denormal divisor never reaches the host division: 1 / -0 gives 0xFF7FFFFF, and 0 /
    // 0 gives the maximum too.
    if ((b & kExponent) == 0) {
      result = ((a ^ b) & kSignBit) | kMaxFloat;
    } else {
      result = Clamp(Bits(Float(InfinityClamped(a)) / Float(InfinityClamped(b))));
    }
  } else if (operation == 1) {
    // The sign is dropped first, so the root of -4 is 2 and no NaN arises from a negative operand.
    result = Clamp(Bits(std::sqrt(Float(InfinityClamped(b & ~kSignBit)))));
  } else {
    latency = 13;
    // Root and quotient are computed in double and narrowed once at the end, so there is no
    // intermediate rounding to float.
    const double d = std::sqrt(std::fabs(static_cast<double>(Float(Clamp(b)))));
    if (d == 0) {
      result = (a & kSignBit) | kMaxFloat;
    } else {
      result = FromDouble(static_cast<double>(Float(Clamp(a))) / d);
    }
  }
  // The result waits in pendingQ and the old Q stays readable until RetireDue reaches the due
  // cycle. There is one slot, so a second result started earlier replaces the first.
  vu->pendingQ = result;
  vu->qDueCycle = cycle + latency;
  vu->qPending = 1;
  vu->nextPipelineEvent = std::min(vu->nextPipelineEvent, vu->qDueCycle);
}

// The operation code joins bits 6 to 10 with bits 0 to 1: 0x1C and 2 give 0x72, the vector length.
void VuJit::Efu(Vu* vu, uint32_t lower, uint64_t cycle) {
  const uint32_t code = ((lower >> 6) & 0x1F) << 2 | (lower & 3);
  const uint32_t fs = (lower >> 11) & 0x1F;
  const auto in = [&](uint32_t lane) {
    // Operands are clamped before widening, so no infinity or NaN enters the sums.
    return static_cast<double>(Float(Clamp(LaneBits(*vu, fs, lane))));
  };
  const double x = in(0), y = in(1), z = in(2), w = in(3);
  const double f = in((lower >> 21) & 3);
  const double square = x * x + y * y + z * z;
  double value = 0;
  uint64_t latency = 1;
  switch (code) {
    case 0x70:
      value = square, latency = 11;
      break;
    case 0x71:
      // A zero vector makes this infinity, which FromDouble turns into the largest finite float;
      // the other reciprocals rely on the same step.
      value = 1.0 / square, latency = 18;
      break;
    case 0x72:
      value = std::sqrt(square), latency = 18;
      break;
    case 0x73:
      value = 1.0 / std::sqrt(square), latency = 24;
      break;
    case 0x74:
      value = std::atan2(y, x), latency = 54;
      break;
    case 0x75:
      value = std::atan2(z, x), latency = 54;
      break;
    case 0x76:
      value = x + y + z + w, latency = 12;
      break;
    case 0x78:
      value = std::sqrt(std::fabs(f)), latency = 12;
      break;
    case 0x79:
      value = 1.0 / std::sqrt(std::fabs(f)), latency = 18;
      break;
    case 0x7A:
      value = 1.0 / f, latency = 12;
      break;
    case 0x7C:
      value = std::sin(f), latency = 29;
      break;
    case 0x7D:
      value = std::atan(f), latency = 54;
      break;
    case 0x7E:
      value = std::exp(-f), latency = 44;
      break;
    default:
      break;  // 0x77, 0x7B, 0x7F: no operation, P = 0 after one cycle
  }
  vu->pendingP = FromDouble(value);
  vu->pDueCycle = cycle + latency;
  vu->pPending = 1;
  vu->nextPipelineEvent = std::min(vu->nextPipelineEvent, vu->pDueCycle);
}

void VuJit::Kick(Vu* vu, uint32_t quadword) { KickCaught(vu, quadword); }

void VuJit::LowerGeneric(Vu* vu, uint32_t lower, uint32_t x) { LowerCaught(vu, lower, x); }

// Packed holds the upper instruction's destination register plus one in bits 0 to 5 (0 for none),
// its lanes in bits 6 to 9, and in bit 10 whether ready times are kept.
void VuJit::CommitDeferred(Vu* vu, uint64_t cycle, uint32_t packed) {
  lifted::Context& registers = vu->registers;
  if (deferred.reg > 0) {  // a parked write to VF0 is dropped
    const int32_t upperReg = static_cast<int32_t>(packed & 63) - 1;
    // Where both halves write the same register, the upper one wins lane by lane: with a lower
    // mask of 15 and an upper mask of 8, the lower result lands in y, z and w.
    const uint32_t fields =
        upperReg == deferred.reg ? deferred.mask & ~(packed >> 6) : deferred.mask;
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if (!(fields & (8u >> lane))) continue;
      std::memcpy(&registers.vf[deferred.reg][lane], &deferred.value[lane], 4);
      if (packed & (1u << 10)) vu->readyTime[deferred.reg][lane] = cycle + 4;
    }
  }
  for (uint32_t i = 0; i < 32; ++i) {
    if (deferred.integersChanged & (1u << i)) registers.vi[i] = deferred.integers[i];
  }
  // VI0 must read as zero, even if the lower instruction wrote to it.
  registers.vi[0] = 0;
}

void VuJit::UpperGeneric(Vu* vu, uint32_t upper) { UpperCaught(vu, upper); }

}  // namespace ps2host
