#include "guest/vu0_macro.h"

#include "guest/ee_float.h"
#include "guest/fmac.h"
#include "guest/fmac_lanes.h"
#include "guest/vu0_macro_float_mode.h"

namespace lifted {

bool Cop2ExactFloat = ps2host::RoundNearestRequested();

namespace vu0_detail {

bool EmbeddedRounding = [] {
  __builtin_cpu_init();  // static initialisers may run before the library's own
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}();

}  // namespace vu0_detail

namespace {

using ps2host::FmacRounding;

template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128i WordLanes(const Context& context, uint32_t word, uint32_t op,
                                                uint32_t source) {
  return ps2host::FmacResult<kRounding>(context, op, source, ps2host::FieldFs(word),
                                        ps2host::FieldFt(word));
}

// For callers in some other float mode: the VU mode is set around an out-of-line computation, so
// that no arithmetic can be moved across the control-word writes.
[[gnu::noinline]] __m128i LanesUnderVuFloatMode(const Context& context, uint32_t word, uint32_t op,
                                                uint32_t source) {
  ps2host::FmacOp full;
  full.op = op;
  full.source = source;
  full.fs = ps2host::FieldFs(word);
  full.ft = ps2host::FieldFt(word);
  const ps2host::VuFloatMode mode(false);
  return ps2host::FmacLanes(context, full);
}

}  // namespace

namespace vu0_detail {

__m128i LanesInOtherModes(const Context& context, uint32_t word, uint32_t op, uint32_t source) {
  if (Cop2ExactFloat) {
    return WordLanes<FmacRounding::kFloatMode>(context, word, op, source);
  }
  const uint32_t mode = _mm_getcsr() & ps2host::kVuFloatModeBits;
  if (mode == 0) {
    return WordLanes<FmacRounding::kTowardZeroFromNearest>(context, word, op, source);
  }
  if (mode == ps2host::kVuFloatModeBits) {
    return WordLanes<FmacRounding::kFloatMode>(context, word, op, source);
  }
  return LanesUnderVuFloatMode(context, word, op, source);
}

}  // namespace vu0_detail

}  // namespace lifted
