#include "guest/vu0_macro.h"

#include "guest/ee_float.h"
#include "guest/fmac.h"
#include "guest/fmac_lanes.h"
#include "guest/vu0_macro_float_mode.h"

namespace lifted {

bool Cop2ExactFloat = ps2host::RoundNearestRequested();

namespace {

using ps2host::FmacRounding;

template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128i WordLanes(const Context& context, uint32_t word,
                                                const ps2host::FmacOp& op) {
  return ps2host::FmacResult<kRounding>(context, op.op, op.source, ps2host::FieldFs(word),
                                        ps2host::FieldFt(word));
}

// For callers in some other float mode: the VU mode is set around an out-of-line computation, so
// that no arithmetic can be moved across the control-word writes.
[[gnu::noinline]] __m128i LanesUnderVuFloatMode(const Context& context, uint32_t word,
                                                const ps2host::FmacOp& op) {
  ps2host::FmacOp full = op;
  full.fs = ps2host::FieldFs(word);
  full.ft = ps2host::FieldFt(word);
  const ps2host::VuFloatMode mode(false);
  return ps2host::FmacLanes(context, full);
}

__m128i Lanes(const Context& context, uint32_t word, const ps2host::FmacOp& op) {
  if (Cop2ExactFloat) {
    return WordLanes<FmacRounding::kFloatMode>(context, word, op);
  }
  // Reading the control word is cheap; writing it is what a lone instruction must avoid.
  const uint32_t mode = _mm_getcsr() & ps2host::kVuFloatModeBits;
  if (mode == 0) {
    return WordLanes<FmacRounding::kTowardZeroFromNearest>(context, word, op);
  }
  if (mode == ps2host::kVuFloatModeBits) {
    return WordLanes<FmacRounding::kFloatMode>(context, word, op);
  }
  return LanesUnderVuFloatMode(context, word, op);
}

}  // namespace

__m128i Vu0Fmac(Context& context, uint32_t word, const ps2host::FmacOp& op) {
  const __m128i result = Lanes(context, word, op);
  ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                           ps2host::FieldDest(word), result);
  return result;
}

void Vu0FmacNoFlags(Context& context, uint32_t word, const ps2host::FmacOp& op) {
  const __m128i result = WordLanes<FmacRounding::kFloatMode>(context, word, op);
  ps2host::WriteFmacResult(context, op.accumulator, ps2host::FieldFd(word),
                           ps2host::FieldDest(word), result);
}

}  // namespace lifted
