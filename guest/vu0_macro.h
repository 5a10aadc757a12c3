#pragma once

#include <immintrin.h>

#include <cstdint>

#include "guest/context.h"
#include "guest/ee_float.h"
#include "guest/fmac_lanes.h"
#include "guest/fmac_op.h"
#include "guest/vu0_macro_float_mode.h"

// VU0 macro-mode FMAC instructions for translated code. Both take fd, fs, ft and dest from the
// instruction word and only op, source and accumulator from the descriptor, which translated code
// builds inline. The common cases are forced inline, so that at a call site with a literal word and
// descriptor the field decode and the dispatch on operation and source fold away and no call is
// paid; left to itself the compiler keeps one out-of-line copy for a run of call sites.
namespace lifted {

namespace vu0_detail {

// Whether the processor has AVX-512 (F and VL), whose instructions round toward zero by their
// encoding: set once at start-up; tests clear it to run the other road.
extern bool EmbeddedRounding;

// Status bits from the MAC flag: zero (bit 0) and sign (bit 1) with their sticky twins (bits 6
// and 7), indexed by the MAC flag's low byte.
struct MacStatusTable {
  uint8_t bits[256];
};

constexpr MacStatusTable MakeMacStatusTable() {
  MacStatusTable table{};
  for (uint32_t mac = 0; mac < 256; ++mac) {
    const uint32_t zero = (mac & 0x0F) != 0 ? 0x41 : 0;
    const uint32_t sign = (mac & 0xF0) != 0 ? 0x82 : 0;
    table.bits[mac] = static_cast<uint8_t>(zero | sign);
  }
  return table;
}

inline constexpr MacStatusTable kMacStatus = MakeMacStatusTable();

// The MAC flag (zero lanes in bits 0-3, sign lanes in bits 4-7, x highest in each, only the
// lanes of dest) and the status flag's zero and sign bits, replaced, with their sticky bits
// added; the other status bits stay. The lanes are normalised already, so a zero is a magnitude
// of 0. Underflow and overflow stay 0, as in the VU's own flags.
[[gnu::always_inline]] inline void WriteMacAndStatus(Context& context, __m128i result,
                                                     uint32_t dest) {
  const __m128i reversed = _mm_shuffle_epi32(result, _MM_SHUFFLE(0, 1, 2, 3));  // x to lane 3
  const __m128 lanes = _mm_castsi128_ps(reversed);
  // Normalised lanes hold no NaNs or denormals, so a float compare tells the zeros of both signs.
  const uint32_t zeros =
      static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(lanes, _mm_setzero_ps())));
  const uint32_t sign = static_cast<uint32_t>(_mm_movemask_ps(lanes));
  const uint32_t mac = (sign << 4 | zeros) & (dest & 0xF) * 0x11;
  context.vi[17] = mac;
  context.vi[16] = (context.vi[16] & ~3u) | kMacStatus.bits[mac];
}

// Out of line: exact mode, and callers in a float mode that is neither the host default nor the
// VU mode. The descriptor's fields go by value, so that it never leaves the caller's registers.
__m128i LanesInOtherModes(const Context& context, uint32_t word, uint32_t op, uint32_t source);

// Whether the caller's float mode is the host default (round to nearest, no flush of denormal
// operands or results), told from the results of one addition whose lanes round up, round down,
// read a denormal and yield one; reading the control word instead would wait for every float
// operation in flight. Raises the inexact and denormal flags.
inline bool InHostDefaultFloatMode() {
  __m128i terms = _mm_set_epi32(0x00800000, 0x00000001, static_cast<int>(0xBF800000), 0x3F800000);
  asm volatile("" : "+x"(terms));  // computed here, under the mode in force, never folded
  const __m128i sums = _mm_castps_si128(
      _mm_add_ps(_mm_castsi128_ps(terms),
                 _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80C00000), 0,
                                                static_cast<int>(0xB3C00000), 0x33C00000))));
  // To nearest without flushes, each lane has the one bit set that every other mode clears there:
  // the low bits of 1 + 1.5 ulp and of its negation (cleared by rounding down and up), the
  // denormal read (cleared by treating it as zero) and one of the denormal result (flushed).
  const __m128i nearestOnly = _mm_set_epi32(0x00400000, 1, 1, 1);
  return _mm_testc_si128(sums, nearestOnly);
}

}  // namespace vu0_detail

// One FMAC instruction with the VU float mode's results whatever the caller's mode, whose control
// bits it leaves as they were (its sticky flags may gain inexact, denormal, underflow and
// overflow); returns all four lanes. With the descriptor's flags set, the arithmetic operations
// also write VU0's MAC flag (VI17) and status flag (VI16), as the console's macro mode does.
[[gnu::always_inline]] inline __m128i Vu0Fmac(Context& context, uint32_t word,
                                              const ps2host::FmacOp& op) {
  // Writing the control word costs more than rounding toward zero by hand, and more again than
  // the instructions that carry their rounding.
  __m128i result;
  if (!Cop2ExactFloat && vu0_detail::EmbeddedRounding) [[likely]] {
    result = ps2host::FmacResult<ps2host::FmacRounding::kTowardZeroEmbedded>(
        context, op.op, op.source, ps2host::FieldFs(word), ps2host::FieldFt(word));
  } else if (!Cop2ExactFloat && vu0_detail::InHostDefaultFloatMode()) {
    result = ps2host::FmacResult<ps2host::FmacRounding::kTowardZeroFromNearest>(
        context, op.op, op.source, ps2host::FieldFs(word), ps2host::FieldFt(word));
  } else {
    result = vu0_detail::LanesInOtherModes(context, word, op.op, op.source);
  }
  ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                           ps2host::FieldDest(word), result);
  if (op.flags && op.op < ps2host::FmacOp::kMaximum) {
    vu0_detail::WriteMacAndStatus(context, result, ps2host::FieldDest(word));
  }
  return result;
}

// For runs of FMAC instructions: the caller has set the VU float mode (see
// ps2host::VuFloatMode) unless Cop2ExactFloat is set.
[[gnu::always_inline]] inline void Vu0FmacNoFlags(Context& context, uint32_t word,
                                                  const ps2host::FmacOp& op) {
  // Both forms inline: with no call on either path the compiler tests the flag once for a run,
  // and keeps the registers and their saturation from one instruction for the next.
  if (Cop2ExactFloat) [[unlikely]] {
    const __m128i exact = ps2host::FmacResult<ps2host::FmacRounding::kFloatMode>(
        context, op.op, op.source, ps2host::FieldFs(word), ps2host::FieldFt(word));
    ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                             ps2host::FieldDest(word), exact);
    return;
  }
  const __m128i result = ps2host::FmacResult<ps2host::FmacRounding::kVuFloatModeInForce>(
      context, op.op, op.source, ps2host::FieldFs(word), ps2host::FieldFt(word));
  ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                           ps2host::FieldDest(word), result);
}

}  // namespace lifted
