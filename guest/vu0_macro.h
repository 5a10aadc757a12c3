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
// overflow); returns all four lanes.
[[gnu::always_inline]] inline __m128i Vu0Fmac(Context& context, uint32_t word,
                                              const ps2host::FmacOp& op) {
  // Writing the control word costs more than rounding toward zero by hand.
  __m128i result;
  if (!Cop2ExactFloat && vu0_detail::InHostDefaultFloatMode()) [[likely]] {
    result = ps2host::FmacResult<ps2host::FmacRounding::kTowardZeroFromNearest>(
        context, op.op, op.source, ps2host::FieldFs(word), ps2host::FieldFt(word));
  } else {
    result = vu0_detail::LanesInOtherModes(context, word, op.op, op.source);
  }
  ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                           ps2host::FieldDest(word), result);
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
