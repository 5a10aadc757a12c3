#include "guest/cop2.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "guest/ee_float.h"
#include "guest/exceptions.h"
#include "guest/fmac.h"
#include "guest/fmac_decode.h"
#include "guest/vu0_macro_float_mode.h"

namespace lifted {

namespace {

using ps2host::kFloatExponentMask;
using ps2host::kFloatMagnitudeMask;
using ps2host::kFloatMaxBits;
using ps2host::kFloatSignBit;

constexpr int kRegisterR = 20;
using cop2_detail::kRegisterQ;

inline uint32_t Lane(const float lanes[4], uint32_t lane) {
  uint32_t bits;
  std::memcpy(&bits, &lanes[lane], sizeof bits);
  return bits;
}

inline void SetLane(float lanes[4], uint32_t lane, uint32_t bits) {
  std::memcpy(&lanes[lane], &bits, sizeof bits);
}

// dest bit 3 is x (lane 0), bit 0 is w (lane 3).
inline bool InDest(uint32_t dest, uint32_t lane) { return (dest >> (3 - lane)) & 1; }

inline double Widen(uint32_t bits) {
  return static_cast<double>(std::bit_cast<float>(cop2_detail::NormaliseOperand(bits)));
}

// Converts under the float mode in force, then exponent 0 gives a signed zero and 255 +-FLT_MAX.
inline uint32_t Narrow(double value) {
  const __m128 single = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(value));
  const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(single)));
  const uint32_t exponent = bits & kFloatExponentMask;
  if (exponent == 0) {
    return bits & kFloatSignBit;
  }
  if (exponent == kFloatExponentMask) {
    return (bits & kFloatSignBit) | kFloatMaxBits;
  }
  return bits;
}

inline uint32_t Product(uint32_t a, uint32_t b) { return Narrow(Widen(a) * Widen(b)); }

inline uint32_t Difference(uint32_t a, uint32_t b) { return Narrow(Widen(a) - Widen(b)); }

struct Fields {
  uint32_t fs, ft, fd, dest, fsf, ftf;
};

inline Fields Decode(uint32_t word) {
  return Fields{ps2host::FieldFs(word),   ps2host::FieldFt(word), ps2host::FieldFd(word),
                ps2host::FieldDest(word), (word >> 21) & 3,       (word >> 23) & 3};
}

inline void SetInteger(Context& context, uint32_t index, uint32_t value) {
  if (index >= 1 && index <= 15) {
    context.vi[index] = value & 0xFFFF;
  }
}

// The three outer-product lanes: x from (y, z), y from (z, x), z from (x, y).
constexpr uint32_t kOuterFs[3] = {1, 2, 0};
constexpr uint32_t kOuterFt[3] = {2, 0, 1};

void OuterProductSubtract(Context& context, const Fields& f) {
  if (f.fd == 0) {
    return;
  }
  uint32_t result[3];
  for (uint32_t lane = 0; lane < 3; ++lane) {
    const uint32_t product =
        Product(Lane(context.vf[f.fs], kOuterFs[lane]), Lane(context.vf[f.ft], kOuterFt[lane]));
    result[lane] = Difference(Lane(context.acc, lane), product);
  }
  for (uint32_t lane = 0; lane < 3; ++lane) {
    if (InDest(f.dest, lane)) {
      SetLane(context.vf[f.fd], lane, result[lane]);
    }
  }
}

void OuterProductToAccumulator(Context& context, const Fields& f) {
  uint32_t result[3];
  for (uint32_t lane = 0; lane < 3; ++lane) {
    result[lane] =
        Product(Lane(context.vf[f.fs], kOuterFs[lane]), Lane(context.vf[f.ft], kOuterFt[lane]));
  }
  for (uint32_t lane = 0; lane < 3; ++lane) {
    if (InDest(f.dest, lane)) {
      SetLane(context.acc, lane, result[lane]);
    }
  }
}

// Writes four lanes into VF[ft] by dest; VF0 is never written.
void WriteFt(Context& context, const Fields& f, const uint32_t lanes[4]) {
  if (f.ft == 0) {
    return;
  }
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (InDest(f.dest, lane)) {
      SetLane(context.vf[f.ft], lane, lanes[lane]);
    }
  }
}

void WriteFtAll(Context& context, const Fields& f, uint32_t value) {
  const uint32_t lanes[4] = {value, value, value, value};
  WriteFt(context, f, lanes);
}

constexpr double kFixedScales[4] = {1.0, 16.0, 4096.0, 32768.0};

void IntegerToFloat(Context& context, const Fields& f, uint32_t scale) {
  uint32_t lanes[4];
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const auto integer = static_cast<int32_t>(Lane(context.vf[f.fs], lane));
    lanes[lane] = Narrow(static_cast<double>(integer) / kFixedScales[scale]);
  }
  WriteFt(context, f, lanes);
}

void FloatToInteger(Context& context, const Fields& f, uint32_t scale) {
  uint32_t lanes[4];
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const double value = Widen(Lane(context.vf[f.fs], lane)) * kFixedScales[scale];
    if (value >= 2147483647.0) {
      lanes[lane] = 0x7FFFFFFF;
    } else if (value <= -2147483648.0) {
      lanes[lane] = 0x80000000;
    } else {
      lanes[lane] = static_cast<uint32_t>(static_cast<int32_t>(value));
    }
  }
  WriteFt(context, f, lanes);
}

void Absolute(Context& context, const Fields& f) {
  uint32_t lanes[4];
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const uint32_t bits = Lane(context.vf[f.fs], lane);
    const uint32_t exponent = bits & kFloatExponentMask;
    if (exponent == kFloatExponentMask) {
      lanes[lane] = kFloatMaxBits;
    } else if (exponent == 0) {
      lanes[lane] = 0;
    } else {
      lanes[lane] = bits & kFloatMagnitudeMask;
    }
  }
  WriteFt(context, f, lanes);
}

void Divide(Context& context, const Fields& f) {
  const uint32_t numerator = Lane(context.vf[f.fs], f.fsf);
  const uint32_t divisor = Lane(context.vf[f.ft], f.ftf);
  if ((divisor & kFloatExponentMask) == 0) {
    context.vi[kRegisterQ] = ((numerator ^ divisor) & kFloatSignBit) | kFloatMaxBits;
    return;
  }
  context.vi[kRegisterQ] = Narrow(Widen(numerator) / Widen(divisor));
}

void SquareRoot(Context& context, const Fields& f) {
  const double root = std::sqrt(std::fabs(Widen(Lane(context.vf[f.ft], f.ftf))));
  const __m128 single = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(root));
  const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(single)));
  const uint32_t exponent = bits & kFloatExponentMask;
  if (exponent == 0) {
    context.vi[kRegisterQ] = 0;
  } else if (exponent == kFloatExponentMask) {
    context.vi[kRegisterQ] = kFloatMaxBits;
  } else {
    context.vi[kRegisterQ] = bits;
  }
}

void ReciprocalSquareRoot(Context& context, const Fields& f) {
  const uint32_t numerator = Lane(context.vf[f.fs], f.fsf);
  const double root = std::sqrt(std::fabs(Widen(Lane(context.vf[f.ft], f.ftf))));
  if (root == 0.0) {
    context.vi[kRegisterQ] = (numerator & kFloatSignBit) | kFloatMaxBits;
    return;
  }
  context.vi[kRegisterQ] = Narrow(Widen(numerator) / root);
}

constexpr uint32_t kRandomOne = 0x3F800000;  // R keeps the exponent of 1.0
constexpr uint32_t kRandomMantissa = 0x7FFFFF;

void RandomNext(Context& context, const Fields& f) {
  if (f.ft == 0) {
    return;
  }
  const uint32_t r = context.vi[kRegisterR];
  const uint32_t feedback = ((r >> 4) ^ (r >> 22)) & 1;
  context.vi[kRegisterR] = kRandomOne | ((r & 0x3FFFFF) << 1) | feedback;
  WriteFtAll(context, f, context.vi[kRegisterR]);
}

// The accumulator-form code space (funct 0x3C-0x3F) outside the FMAC instructions.
bool ExecuteCode(Context& context, uint32_t code, const Fields& f) {
  if (code >= 0x10 && code <= 0x13) {
    IntegerToFloat(context, f, code - 0x10);
    return true;
  }
  if (code >= 0x14 && code <= 0x17) {
    FloatToInteger(context, f, code - 0x14);
    return true;
  }
  switch (code) {
    case 0x1D:
      Absolute(context, f);
      return true;
    case 0x1F:  // VCLIPw: flags are written by the guest only
    case 0x2F:  // VNOP
    case 0x3B:  // VWAITQ: Q is written at once
      return true;
    case 0x2E:
      OuterProductToAccumulator(context, f);
      return true;
    case 0x30: {
      uint32_t lanes[4];
      for (uint32_t lane = 0; lane < 4; ++lane) {
        lanes[lane] = Lane(context.vf[f.fs], lane);
      }
      WriteFt(context, f, lanes);
      return true;
    }
    case 0x31: {
      const uint32_t lanes[4] = {Lane(context.vf[f.fs], 1), Lane(context.vf[f.fs], 2),
                                 Lane(context.vf[f.fs], 3), Lane(context.vf[f.fs], 0)};
      WriteFt(context, f, lanes);
      return true;
    }
    case 0x38:
      Divide(context, f);
      return true;
    case 0x39:
      SquareRoot(context, f);
      return true;
    case 0x3A:
      ReciprocalSquareRoot(context, f);
      return true;
    case 0x3C:
      SetInteger(context, f.ft, Lane(context.vf[f.fs], f.fsf));
      return true;
    case 0x3D: {
      const auto value = static_cast<int16_t>(context.vi[f.fs] & 0xFFFF);
      WriteFtAll(context, f, static_cast<uint32_t>(static_cast<int32_t>(value)));
      return true;
    }
    case 0x40:
      RandomNext(context, f);
      return true;
    case 0x41:
      WriteFtAll(context, f, context.vi[kRegisterR]);
      return true;
    case 0x42:
      context.vi[kRegisterR] = kRandomOne | (Lane(context.vf[f.fs], f.fsf) & kRandomMantissa);
      return true;
    case 0x43:
      context.vi[kRegisterR] =
          kRandomOne | ((Lane(context.vf[f.fs], f.fsf) ^ context.vi[kRegisterR]) & kRandomMantissa);
      return true;
    default:
      return false;  // VLQI, VSQI, VLQD, VSQD, VILWR, VISWR and the unassigned codes
  }
}

// Everything that is not an FMAC word. False for the words that end in the abort.
bool ExecuteOther(Context& context, uint32_t word) {
  const uint32_t funct = word & 0x3F;
  const Fields f = Decode(word);
  switch (funct) {
    case 0x2E:
      OuterProductSubtract(context, f);
      return true;
    case 0x30:
      SetInteger(context, f.fd, context.vi[f.fs] + context.vi[f.ft]);
      return true;
    case 0x31:
      SetInteger(context, f.fd, context.vi[f.fs] - context.vi[f.ft]);
      return true;
    case 0x32: {
      const int32_t immediate = static_cast<int32_t>(f.fd << 27) >> 27;
      SetInteger(context, f.ft, context.vi[f.fs] + static_cast<uint32_t>(immediate));
      return true;
    }
    case 0x33:  // unassigned; decodes as VIOR
    case 0x35:
      SetInteger(context, f.fd, context.vi[f.fs] | context.vi[f.ft]);
      return true;
    case 0x34:
      SetInteger(context, f.fd, context.vi[f.fs] & context.vi[f.ft]);
      return true;
    default:
      break;
  }
  if (funct >= 0x3C) {
    return ExecuteCode(context, ((word >> 6) & 0x1F) << 2 | (word & 3), f);
  }
  return false;  // funct 0x36-0x3B, VCALLMS and VCALLMSR among them
}

// Kept out of line so that no arithmetic is moved across the control-word changes around it.
[[gnu::noinline]] bool ExecuteWord(Context& context, uint32_t word) {
  ps2host::FmacOp op;
  if (ps2host::DecodeCop2Fmac(word, &op)) {
    ps2host::ExecuteFmac(context, op);
    return true;
  }
  return ExecuteOther(context, word);
}

// VDIV (code 0x38 of funct 0x3C) without the float mode. The quotient of two singles is either a
// single or at least sixteen double steps away from every single, so the double quotient in any
// rounding truncates to what the VU mode's division and conversion give, and the truncation is
// done on the double's bits, or the quotient is divided out of the mantissas. That saves the two
// control-word writes and the interpreter's dispatch.
using cop2_detail::kVdivLowBits;
constexpr uint32_t kInexactFlag = 0x20;

// The double rounded toward zero to a single, saturated and flushed, in integer arithmetic.
inline uint32_t TruncateToSingle(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
  const uint32_t sign = static_cast<uint32_t>(bits >> 32) & kFloatSignBit;
  constexpr uint64_t kSmallest = 897ull << 52;  // 2^-126
  constexpr uint64_t kAbove = 1151ull << 52;    // 2^128
  if (magnitude < kSmallest) {
    return sign;
  }
  if (magnitude >= kAbove) {
    return sign | kFloatMaxBits;
  }
  return sign | (static_cast<uint32_t>(magnitude >> 29) - ((1023u - 127u) << 23));
}

// The mode's restore leaves the caller's sticky flags as they were. Callers that do not round
// toward zero take the inline division; of the rest, a caller in the VU mode keeps the flags the
// interpreter raises without any control-word write, so it is left to run. For the others the
// double division runs when the inexact flag, the only one it can raise on normalised operands,
// is already set (as it nearly always is), and the integer one otherwise.
bool DivideOutsideFloatMode(Context& context, uint32_t word) {
  if (Cop2ExactFloat) {
    return false;
  }
  const uint32_t callerMode = _mm_getcsr();
  if ((callerMode & ps2host::kVuFloatModeBits) == ps2host::kVuFloatModeBits) {
    return false;
  }
  const Fields f = Decode(word);
  const uint32_t numerator = Lane(context.vf[f.fs], f.fsf);
  const uint32_t divisor = Lane(context.vf[f.ft], f.ftf);
  if ((callerMode & kInexactFlag) == 0 || (divisor & kFloatExponentMask) == 0) {
    cop2_detail::DivideIntoQ(context, word);
  } else {
    context.vi[kRegisterQ] = TruncateToSingle(Widen(numerator) / Widen(divisor));
  }
  return true;
}

}  // namespace

namespace cop2_detail {

void Execute(Context& context, uint32_t word) {
  if ((word & 0x7FF) == kVdivLowBits && DivideOutsideFloatMode(context, word)) {
    return;
  }
  bool done;
  {
    const ps2host::VuFloatMode mode(Cop2ExactFloat);
    done = ExecuteWord(context, word);
  }
  if (!done) {
    throw Abort{word, kAbortCop2};
  }
}

}  // namespace cop2_detail

}  // namespace lifted
