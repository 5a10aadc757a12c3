/*
 * Wraps the inline FMAC lane routines as ordinary functions, all with kFloatMode rounding, so the
 * result depends on the float mode in force at the call.
 */
#include "guest/fmac.h"

#include "guest/fmac_lanes.h"

namespace ps2host {

__m128i FmacLanes(const lifted::Context& registers, const FmacOp& op) {
  return FmacResult<FmacRounding::kFloatMode>(registers, op.op, op.source, op.fs, op.ft);
}

void StoreDestLanes(float target[4], __m128i value, uint32_t dest) {
  StoreLanesInDest(target, value, dest);
}

void ExecuteFmac(lifted::Context& registers, const FmacOp& op) {
  const __m128i result =
      FmacResult<FmacRounding::kFloatMode>(registers, op.op, op.source, op.fs, op.ft);
  // The result is complete before this write, so fd may equal fs or ft; lanes outside dest keep
  // their old values.
  WriteFmacResult(registers, op.accumulator, op.fd, op.dest, result);
}

void ComputeFmac(const lifted::Context& registers, const FmacOp& op, uint32_t out[4]) {
  const __m128i result =
      FmacResult<FmacRounding::kFloatMode>(registers, op.op, op.source, op.fs, op.ft);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(result, DestLaneMask(op.dest)));
}

}  // namespace ps2host
