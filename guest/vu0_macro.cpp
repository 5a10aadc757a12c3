#include "guest/vu0_macro.h"

#include "guest/ee_float.h"
#include "guest/fmac.h"
#include "guest/vu0_macro_float_mode.h"

namespace lifted {

bool Cop2ExactFloat = ps2host::RoundNearestRequested();

namespace {

ps2host::FmacOp WithWordFields(uint32_t word, const ps2host::FmacOp& op) {
  ps2host::FmacOp full = op;
  full.fd = ps2host::FieldFd(word);
  full.fs = ps2host::FieldFs(word);
  full.ft = ps2host::FieldFt(word);
  full.dest = ps2host::FieldDest(word);
  return full;
}

void Write(Context& context, const ps2host::FmacOp& op, __m128i result) {
  if (op.accumulator) {
    ps2host::StoreDestLanes(context.acc, result, op.dest);
  } else if (op.fd != 0) {
    ps2host::StoreDestLanes(context.vf[op.fd], result, op.dest);
  }
}

}  // namespace

__m128i Vu0Fmac(Context& context, uint32_t word, const ps2host::FmacOp& op) {
  const ps2host::FmacOp full = WithWordFields(word, op);
  __m128i result;
  {
    const ps2host::VuFloatMode mode(Cop2ExactFloat);
    result = ps2host::FmacLanes(context, full);
  }
  Write(context, full, result);
  return result;
}

void Vu0FmacNoFlags(Context& context, uint32_t word, const ps2host::FmacOp& op) {
  ps2host::ExecuteFmac(context, WithWordFields(word, op));
}

}  // namespace lifted
