#include "guest/fmac_decode.h"

namespace ps2host {

namespace {

struct Form {
  bool valid;
  uint32_t op;
  uint32_t source;
};

constexpr Form kNone{false, 0, 0};

constexpr Form Fmac(uint32_t op, uint32_t source) { return Form{true, op, source}; }

// funct 0x00-0x1B: four broadcast lanes per operation, in this order.
constexpr uint32_t kBroadcastOps[7] = {
    FmacOp::kAdd,     FmacOp::kSubtract, FmacOp::kMultiplyAdd, FmacOp::kMultiplySubtract,
    FmacOp::kMaximum, FmacOp::kMinimum,  FmacOp::kMultiply};

// funct 0x1C-0x2F.
constexpr Form kOtherForms[20] = {
    Fmac(FmacOp::kMultiply, FmacOp::kQ),               // 0x1C VMULq
    Fmac(FmacOp::kMaximum, FmacOp::kI),                // 0x1D VMAXi
    Fmac(FmacOp::kMultiply, FmacOp::kI),               // 0x1E VMULi
    Fmac(FmacOp::kMinimum, FmacOp::kI),                // 0x1F VMINIi
    Fmac(FmacOp::kAdd, FmacOp::kQ),                    // 0x20 VADDq
    Fmac(FmacOp::kMultiplyAdd, FmacOp::kQ),            // 0x21 VMADDq
    Fmac(FmacOp::kAdd, FmacOp::kI),                    // 0x22 VADDi
    Fmac(FmacOp::kMultiplyAdd, FmacOp::kI),            // 0x23 VMADDi
    Fmac(FmacOp::kSubtract, FmacOp::kQ),               // 0x24 VSUBq
    Fmac(FmacOp::kMultiplySubtract, FmacOp::kQ),       // 0x25 VMSUBq
    Fmac(FmacOp::kSubtract, FmacOp::kI),               // 0x26 VSUBi
    Fmac(FmacOp::kMultiplySubtract, FmacOp::kI),       // 0x27 VMSUBi
    Fmac(FmacOp::kAdd, FmacOp::kVector),               // 0x28 VADD
    Fmac(FmacOp::kMultiplyAdd, FmacOp::kVector),       // 0x29 VMADD
    Fmac(FmacOp::kMultiply, FmacOp::kVector),          // 0x2A VMUL
    Fmac(FmacOp::kMaximum, FmacOp::kVector),           // 0x2B VMAX
    Fmac(FmacOp::kSubtract, FmacOp::kVector),          // 0x2C VSUB
    Fmac(FmacOp::kMultiplySubtract, FmacOp::kVector),  // 0x2D VMSUB
    kNone,                                             // 0x2E VOPMSUB
    Fmac(FmacOp::kMinimum, FmacOp::kVector),           // 0x2F VMINI
};

// The accumulator forms (funct 0x3C-0x3F), by code.
Form AccumulatorForm(uint32_t code) {
  if (code <= 0x0F) {
    constexpr uint32_t kOps[4] = {FmacOp::kAdd, FmacOp::kSubtract, FmacOp::kMultiplyAdd,
                                  FmacOp::kMultiplySubtract};
    return Fmac(kOps[code / 4], code & 3);
  }
  if (code >= 0x18 && code <= 0x1B) {
    return Fmac(FmacOp::kMultiply, code & 3);  // VMULAbc
  }
  switch (code) {
    case 0x1C:
      return Fmac(FmacOp::kMultiply, FmacOp::kQ);
    case 0x1E:
      return Fmac(FmacOp::kMultiply, FmacOp::kI);
    case 0x2B:
      return kNone;  // the maximum has no accumulator form
    default:
      break;
  }
  if (code >= 0x20 && code <= 0x2D) {
    return kOtherForms[code - 0x1C];  // same layout as funct 0x20-0x2D
  }
  return kNone;
}

}  // namespace

bool DecodeCop2Fmac(uint32_t word, FmacOp* out) {
  const uint32_t funct = word & 0x3F;
  Form form = kNone;
  bool accumulator = false;
  if (funct <= 0x1B) {
    form = Fmac(kBroadcastOps[funct / 4], funct & 3);
  } else if (funct <= 0x2F) {
    form = kOtherForms[funct - 0x1C];
  } else if (funct >= 0x3C) {
    form = AccumulatorForm(((word >> 6) & 0x1F) << 2 | (word & 3));
    accumulator = true;
  }
  if (!form.valid) {
    return false;
  }
  out->op = form.op;
  out->source = form.source;
  out->accumulator = accumulator;
  out->fd = FieldFd(word);
  out->fs = FieldFs(word);
  out->ft = FieldFt(word);
  out->dest = FieldDest(word);
  return true;
}

}  // namespace ps2host
