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
// builds inline. The common cases are inline, so that a constant descriptor folds the dispatch on
// operation and source away and no call is paid.
namespace lifted {

namespace vu0_detail {

// Out of line: exact mode, and callers in a float mode that is neither the host default nor the
// VU mode. The descriptor's fields go by value, so that it never leaves the caller's registers.
__m128i LanesInOtherModes(const Context& context, uint32_t word, uint32_t op, uint32_t source);
void FmacNoFlagsExact(Context& context, uint32_t word, uint32_t op, uint32_t source,
                      bool accumulator);

}  // namespace vu0_detail

// One FMAC instruction with the VU float mode's results whatever the caller's mode, which it
// leaves as it found it; returns all four lanes.
inline __m128i Vu0Fmac(Context& context, uint32_t word, const ps2host::FmacOp& op) {
  // Reading the control word is cheap next to writing it, which a lone instruction must avoid.
  __m128i result;
  if (!Cop2ExactFloat && (_mm_getcsr() & ps2host::kVuFloatModeBits) == 0) [[likely]] {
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
inline void Vu0FmacNoFlags(Context& context, uint32_t word, const ps2host::FmacOp& op) {
  if (Cop2ExactFloat) [[unlikely]] {
    vu0_detail::FmacNoFlagsExact(context, word, op.op, op.source, op.accumulator);
    return;
  }
  const __m128i result = ps2host::FmacResult<ps2host::FmacRounding::kVuFloatModeInForce>(
      context, op.op, op.source, ps2host::FieldFs(word), ps2host::FieldFt(word));
  ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                           ps2host::FieldDest(word), result);
}

}  // namespace lifted
