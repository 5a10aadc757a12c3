/*
 * Checks the FMAC decoder and the FMAC arithmetic against expectations worked out by other means.
 * The decoding half turns each encoding into an instruction name, parses that name into an
 * operation, source and target, and compares these with the descriptor the decoder fills in. The
 * arithmetic half runs descriptors through the execution routines and compares lanes bit for bit
 * with hand-written cases, with a per-lane oracle, or with the same lanes computed under the VU
 * float mode. Mode scopes and MXCSR are process or thread state, so each test sets them in a scope
 * or restores them by hand before it moves on. The last two tests cover the MAC and status flags
 * that the lone-instruction routine leaves in vi[17] and vi[16].
 */
#include "guest/fmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "guest/ee_float.h"
#include "guest/fmac_decode.h"
#include "guest/vu0_macro.h"
#include "guest/vu0_macro_float_mode.h"
#include "tests/guest/cop2_test_support.h"
#include "tests/guest/float_oracle.h"
#include "tests/support/title_image.h"

namespace {

// MXCSR's sticky exception flags; only the control bits are the caller's mode.
constexpr unsigned kMxcsrFlags = 0x3F;

using namespace ks2test;
using ps2host::FmacOp;

// ---- Decoding, checked against the instruction names ----

struct Named {
  // False means the name is not an FMAC instruction; the other members are then zero and must not
  // be compared.
  bool fmac;
  // Both hold FmacOp values, so they compare directly with the decoder's fields.
  uint32_t op, source;
  bool accumulator;
};

// Parses names like "VMADDAx", "VMULq", "VMINIi", "VSUBA": operation, optional A, then the
// broadcast lane, q, i or nothing for the vector form.
Named Parse(const std::string& name) {
  // No text here is a prefix of another, so the first match is the only one and the order of the
  // table does not matter. "VMADD" does not match ADD because the comparison is made at position 1
  // only.
  static const struct {
    const char* text;
    uint32_t op;
  } kBases[] = {{"MADD", FmacOp::kMultiplyAdd}, {"MSUB", FmacOp::kMultiplySubtract},
                {"MINI", FmacOp::kMinimum},     {"MAX", FmacOp::kMaximum},
                {"MUL", FmacOp::kMultiply},     {"ADD", FmacOp::kAdd},
                {"SUB", FmacOp::kSubtract}};
  // Names that must be refused rely on this: entries of the assembled table that start with '-'
  // stop here, before any operation text is looked for.
  if (name.empty() || name[0] != 'V') return Named{false, 0, 0, false};
  for (const auto& base : kBases) {
    const std::string text = base.text;
    if (name.compare(1, text.size(), text) != 0) continue;
    // For "VMADDAx" the base MADD leaves "Ax"; the A sets accumulator and leaves "x", which
    // becomes kLaneX. For "VMAXi" the base MAX leaves "i", so no accumulator and source kI.
    std::string rest = name.substr(1 + text.size());
    bool accumulator = false;
    if (!rest.empty() && rest[0] == 'A') {
      accumulator = true;
      rest = rest.substr(1);
    }
    // An empty remainder keeps this value, so "VSUBA" is the vector form into the accumulator.
    uint32_t source = FmacOp::kVector;
    if (rest == "x")
      source = FmacOp::kLaneX;
    else if (rest == "y")
      source = FmacOp::kLaneY;
    else if (rest == "z")
      source = FmacOp::kLaneZ;
    else if (rest == "w")
      source = FmacOp::kLaneW;
    else if (rest == "q")
      source = FmacOp::kQ;
    else if (rest == "i")
      source = FmacOp::kI;
    else if (!rest.empty())
      return Named{false, 0, 0, false};
    return Named{true, base.op, source, accumulator};
  }
  // "VOPMSUB", "VIADD..." and "VITOF/VFTOI/VABS/..." end up here: no base text starts right after
  // their V, although two of them contain one further on.
  return Named{false, 0, 0, false};
}

// lane must be 0 to 3, which the callers get from the low two bits of the encoding.
std::string Broadcast(const char* base, uint32_t lane) { return std::string(base) + "xyzw"[lane]; }

// Names a Special1 function code in three ranges: seven broadcast groups of four lanes, twenty
// single entries from 0x1C, and the rest, which Parse refuses. Funct 0x0D is group 3, lane 1, so
// "VMSUBy"; funct 0x2C is entry 16 of kOther, so "VSUB".
std::string FunctName(uint32_t funct) {
  static const char* const kBroadcast[7] = {"VADD", "VSUB",  "VMADD", "VMSUB",
                                            "VMAX", "VMINI", "VMUL"};
  static const char* const kOther[20] = {"VMULq",  "VMAXi",  "VMULi",  "VMINIi",  "VADDq",
                                         "VMADDq", "VADDi",  "VMADDi", "VSUBq",   "VMSUBq",
                                         "VSUBi",  "VMSUBi", "VADD",   "VMADD",   "VMUL",
                                         "VMAX",   "VSUB",   "VMSUB",  "VOPMSUB", "VMINI"};
  if (funct < 0x1C) return Broadcast(kBroadcast[funct / 4], funct % 4);
  if (funct < 0x30) return kOther[funct - 0x1C];
  return "VIADD...";  // integer ops, VCALLMS and friends
}

// Names a Special2 code, whose FMAC forms all write the accumulator. Code 0x09 is group 2, lane 1,
// so "VMADDAy". Codes inside the range with no FMAC form, such as 0x1D, 0x1F and 0x2B, drop to the
// default.
std::string CodeName(uint32_t code) {
  static const char* const kBroadcast[4] = {"VADDA", "VSUBA", "VMADDA", "VMSUBA"};
  if (code < 0x10) return Broadcast(kBroadcast[code / 4], code % 4);
  // The VMULA group starts at a multiple of four, so code % 4 is still the lane: 0x1A gives
  // "VMULAz".
  if (code >= 0x18 && code < 0x1C) return Broadcast("VMULA", code % 4);
  switch (code) {
    case 0x1C:
      return "VMULAq";
    case 0x1E:
      return "VMULAi";
    case 0x20:
      return "VADDAq";
    case 0x21:
      return "VMADDAq";
    case 0x22:
      return "VADDAi";
    case 0x23:
      return "VMADDAi";
    case 0x24:
      return "VSUBAq";
    case 0x25:
      return "VMSUBAq";
    case 0x26:
      return "VSUBAi";
    case 0x27:
      return "VMSUBAi";
    case 0x28:
      return "VADDA";
    case 0x29:
      return "VMADDA";
    case 0x2A:
      return "VMULA";
    case 0x2C:
      return "VSUBA";
    case 0x2D:
      return "VMSUBA";
    default:
      // The text has to be one that Parse refuses; it does so because no base text follows the V.
      return "VITOF/VFTOI/VABS/...";
  }
}

TEST(FmacDecodeTest, EveryFunctAndCodeAgreesWithItsInstructionName) {
  // Two anchors near the end of kOther: an entry missing or added before them would shift every
  // later name, and the loop would then blame the decoder.
  ASSERT_EQ(FunctName(0x2C), "VSUB");
  ASSERT_EQ(FunctName(0x2E), "VOPMSUB");
  for (uint32_t funct = 0; funct < 0x3C; ++funct) {
    // Three different register numbers and an uneven dest mask, so that a decoder that swaps two
    // fields or reverses the mask fails.
    const uint32_t word = Special1(funct, 7, 9, 13, 0b1010);
    const Named want = Parse(FunctName(funct));
    FmacOp op;
    // 99 does not fit a five-bit register field, so no decoded word can produce it; if it is still
    // there after a refusal, fd was not touched.
    op.fd = 99;
    ASSERT_EQ(ps2host::DecodeCop2Fmac(word, &op), want.fmac) << std::hex << "funct 0x" << funct;
    if (!want.fmac) {
      EXPECT_EQ(op.fd, 99u) << "a refused word leaves the descriptor alone";
      continue;
    }
    EXPECT_EQ(op.op, want.op) << std::hex << "funct 0x" << funct;
    EXPECT_EQ(op.source, want.source) << std::hex << "funct 0x" << funct;
    EXPECT_FALSE(op.accumulator);
    EXPECT_EQ(op.fd, 7u);
    EXPECT_EQ(op.fs, 9u);
    EXPECT_EQ(op.ft, 13u);
    EXPECT_EQ(op.dest, 0b1010u);
  }
  for (uint32_t code = 0; code < 0x80; ++code) {
    const Named want = Parse(CodeName(code));
    FmacOp op;
    // Special2 takes no fd, so that field is not compared below. Register 31 fills its field with
    // ones and would show a field cut short.
    ASSERT_EQ(ps2host::DecodeCop2Fmac(Special2(code, 31, 1, 0b0101), &op), want.fmac)
        << std::hex << "code 0x" << code;
    if (!want.fmac) continue;
    // Checks the name table rather than the decoder: a name typed without its A would otherwise go
    // unnoticed as the cause.
    EXPECT_TRUE(want.accumulator);
    EXPECT_TRUE(op.accumulator) << std::hex << "code 0x" << code;
    EXPECT_EQ(op.op, want.op) << std::hex << "code 0x" << code;
    EXPECT_EQ(op.source, want.source) << std::hex << "code 0x" << code;
    EXPECT_EQ(op.fs, 31u);
    EXPECT_EQ(op.ft, 1u);
    EXPECT_EQ(op.dest, 0b0101u);
  }
}

// The test title holds every form as the cross assembler encodes it (ArCop2Forms), in this order.
const char* const kAssembledForms[] = {
    "VADDx",   "VADDy",    "VADDz",   "VADDw",  "VSUBx",   "VSUBw",   "VMADDx",  "VMADDz",
    "VMSUBy",  "VMAXx",    "VMAXw",   "VMINIx", "VMINIz",  "VMULx",   "VMULw",   "VMULq",
    "VMAXi",   "VMULi",    "VMINIi",  "VADDq",  "VMADDq",  "VADDi",   "VMADDi",  "VSUBq",
    "VMSUBq",  "VSUBi",    "VMSUBi",  "VADD",   "VMADD",   "VMUL",    "VMAX",    "VSUB",
    "VMSUB",   "VMINI",    "VADDAx",  "VADDAw", "VSUBAy",  "VMADDAz", "VMSUBAx", "VMULAx",
    "VMULAw",  "VMULAq",   "VMULAi",  "VADDAq", "VMADDAq", "VADDAi",  "VMADDAi", "VSUBAq",
    "VMSUBAq", "VSUBAi",   "VMSUBAi", "VADDA",  "VMADDA",  "VMULA",   "VSUBA",   "VMSUBA",
    "-OPMSUB", "-OPMULA",  "-IADD",   "-IADDI", "-ITOF0",  "-FTOI15", "-ABS",    "-CLIPw",
    "-NOP",    "-MOVE",    "-MR32",   "-DIV",   "-SQRT",   "-RSQRT",  "-WAITQ",  "-MTIR",
    "-MFIR",   "-RNEXT",   "-RGET",   "-RINIT", "-RXOR",   "-LQI",    "-SQD",    "-ILWR",
    "-CALLMS", "-CALLMSR",
};

TEST(FmacDecodeTest, AgreesWithTheCrossAssemblersEncodings) {
  constexpr uint32_t kCount = std::size(kAssembledForms);
  const ps2host::testing::TitleSymbol forms = ps2host::testing::FindTitleSymbol("ArCop2Forms");
  // One four-byte word per name. Names and words are matched by position alone, so a form added to
  // the title needs its name at the same place in the table; this catches a difference in length
  // but not in order.
  ASSERT_EQ(forms.size, 4 * kCount);
  const std::vector<uint32_t> words = ps2host::testing::TitleCodeWords(forms.address, kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    const std::string name = kAssembledForms[i];
    const Named want = Parse(name);
    FmacOp op;
    // Both directions matter: the '-' entries are real instructions that the decoder must refuse,
    // so that they are not run as arithmetic.
    ASSERT_EQ(ps2host::DecodeCop2Fmac(words[i], &op), want.fmac)
        << name << std::hex << " 0x" << words[i];
    if (!want.fmac) continue;
    EXPECT_EQ(op.op, want.op) << name;
    EXPECT_EQ(op.source, want.source) << name;
    EXPECT_EQ(op.accumulator, want.accumulator) << name;
    EXPECT_EQ(op.dest, 0xFu) << name;
    // Register numbers are compared only for the forms that write a VF register; accumulator forms
    // are checked by operation, source and dest.
    if (!want.accumulator) {
      EXPECT_EQ(op.fd, 1u) << name;
      EXPECT_EQ(op.fs, 2u) << name;
      // Broadcast and vector forms name register 3 as ft, while the q and i forms take their
      // second operand from a control register and have 0 in the field. The first comparison
      // relies on the lane sources being numbered below the others.
      EXPECT_EQ(op.ft, want.source <= FmacOp::kLaneW || want.source == FmacOp::kVector ? 3u : 0u)
          << name;
    }
  }
}

// ---- Arithmetic ----

// The second operand of lane `lane`.
uint32_t SecondLane(const lifted::Context& c, const FmacOp& op, int lane) {
  // The lane sources have the values 0 to 3, so source doubles as the lane index; the lane asked
  // for is ignored because a broadcast gives the same value to all four.
  if (op.source <= FmacOp::kLaneW) return Lane(c.vf[op.ft], static_cast<int>(op.source));
  if (op.source == FmacOp::kQ) return c.vi[22];
  if (op.source == FmacOp::kI) return c.vi[21];
  return Lane(c.vf[op.ft], lane);
}

// Turns sign and magnitude into a signed number, so that raw patterns can be ordered without float
// comparison. -1 (0xBF800000) gives -0x3F800000 and -2 (0xC0000000) gives -0x40000000, so -1 is
// the larger. Both zeros give 0 and tie, and NaN patterns rank beyond infinity instead of being
// unordered.
int64_t OrderKey(uint32_t bits) {
  const int64_t magnitude = bits & 0x7FFFFFFF;
  return (bits & 0x80000000u) ? -magnitude : magnitude;
}

// One lane by the console's rules: exact results rounded toward zero.
uint32_t ExpectedLane(uint32_t op, uint32_t fsBits, uint32_t secondBits, uint32_t accBits) {
  // Relies on maximum and minimum being numbered after the arithmetic operations; everything above
  // maximum counts as minimum. Operands are taken raw, and the strict comparisons keep fs on a
  // tie, including +0 against -0.
  if (op >= FmacOp::kMaximum) {
    const bool takeSecond = op == FmacOp::kMaximum ? OrderKey(secondBits) > OrderKey(fsBits)
                                                   : OrderKey(secondBits) < OrderKey(fsBits);
    return takeSecond ? secondBits : fsBits;
  }
  // Normalising first leaves only finite values, so no infinity or NaN can enter the double
  // arithmetic below.
  const double fs = F(VuOperand(fsBits));
  const double second = F(VuOperand(secondBits));
  switch (op) {
    case FmacOp::kAdd:
      return TruncatedSum(second, fs);
    case FmacOp::kSubtract:
      // Adding the negated operand keeps the signs of zero right: -0 minus +0 becomes -0 + -0,
      // which is -0, while 1 - 1 still gives +0.
      return TruncatedSum(fs, -second);
    case FmacOp::kMultiply:
      return TruncatedProduct(second, fs);
    default: {
      // The operation is not fused: the product is truncated and clamped to a single before the
      // accumulator comes in. With both factors and -ACC at FLT_MAX, the product clamps to FLT_MAX
      // and the sum is exactly 0; an unclamped product would have given FLT_MAX.
      const double product = F(TruncatedProduct(second, fs));
      const double acc = F(VuOperand(accBits));
      return TruncatedSum(acc, op == FmacOp::kMultiplyAdd ? product : -product);
    }
  }
}

// One lane in exact mode: the host's single arithmetic on normalised values.
uint32_t ExpectedExactLane(uint32_t op, uint32_t fsBits, uint32_t secondBits, uint32_t accBits) {
  // Maximum and minimum do no arithmetic, so exact mode cannot change them and the same rule
  // serves both.
  if (op >= FmacOp::kMaximum) return ExpectedLane(op, fsBits, secondBits, accBits);
  const float fs = F(VuOperand(fsBits));
  const float second = F(VuOperand(secondBits));
  switch (op) {
    case FmacOp::kAdd:
      return VuResult(B(second + fs));
    case FmacOp::kSubtract:
      return VuResult(B(fs - second));
    case FmacOp::kMultiply:
      return VuResult(B(second * fs));
    default: {
      // The intermediate product is normalised as well, so a product in the denormal range adds a
      // signed zero and an overflowing one adds FLT_MAX rather than infinity.
      const float product = F(VuResult(B(second * fs)));
      const float acc = F(VuOperand(accBits));
      return VuResult(B(op == FmacOp::kMultiplyAdd ? acc + product : acc - product));
    }
  }
}

const char* OpName(uint32_t op) {
  static const char* const kNames[] = {"add", "sub", "mul", "madd", "msub", "max", "min"};
  // Indexes above 6 are named "min", matching how ExpectedLane treats the extra value 7 used by
  // the sweep.
  return kNames[op < 7 ? op : 6];
}

// Raw patterns for one lane. acc matters only to the multiply-add and multiply-subtract rows; the
// others leave it 0.
struct LaneCase {
  uint32_t op;
  uint32_t fs, second, acc;
  uint32_t want;
};

// Cases where the rules bite; each is run in all four lanes at once through VADD/VMUL/... with the
// vector source.
const LaneCase kLaneCases[] = {
    {FmacOp::kAdd, 0x7F800000, 0x3F800000, 0, kMax},        // infinity pattern saturates
    {FmacOp::kAdd, 0xFF800000, 0x3F800000, 0, 0xFF7FFFFE},  // -FLT_MAX + 1, toward zero
    {FmacOp::kAdd, 0x7FC00000, 0x3F800000, 0, kMax},        // NaN patterns read as FLT_MAX
    {FmacOp::kAdd, 0x7F7FFFFF, 0x7F7FFFFF, 0, kMax},        // overflow saturates
    {FmacOp::kAdd, 0x3F800000, 0xA1800000, 0, 0x3F7FFFFF},  // exact 1 - 2^-60, toward zero
    {FmacOp::kAdd, 0xBF800000, 0x21800000, 0, 0xBF7FFFFF},
    {FmacOp::kAdd, 0x00000001, 0x3F800000, 0, 0x3F800000},       // denormal reads as zero
    {FmacOp::kAdd, 0x00800001, 0x80800000, 0, 0x00000000},       // denormal result flushed
    {FmacOp::kSubtract, 0x3F800000, 0x3F800000, 0, 0x00000000},  // x - x is +0
    {FmacOp::kSubtract, 0x80000000, 0x00000000, 0, 0x80000000},
    {FmacOp::kMultiply, 0x00000001, 0x3F800000, 0, 0x00000000},  // signed zero
    {FmacOp::kMultiply, 0x80000001, 0x3F800000, 0, 0x80000000},
    {FmacOp::kMultiply, 0x00800000, 0x3F000000, 0, 0x00000000},  // would be denormal
    {FmacOp::kMultiply, 0x3FFFFFFF, 0x3FFFFFFF, 0, 0x407FFFFE},
    {FmacOp::kMultiply, 0x3FAAAAAB, 0x40400000, 0, 0x40800000},
    {FmacOp::kMultiply, 0x7F800000, 0x00000000, 0, 0x00000000},  // no NaN from inf x 0
    {FmacOp::kMultiply, 0x1DFF0000, 0x22008080, 0, 0x00000000},  // ties to 2^-126 if rounded
    {FmacOp::kMultiply, 0x9DFF0000, 0x22008080, 0, 0x80000000},
    {FmacOp::kMultiply, 0x20000000, 0x20000000, 0, 0x00800000},  // exactly the smallest normal
    {FmacOp::kMultiply, 0x1F800000, 0x20000000, 0, 0x00000000},
    {FmacOp::kMultiply, 0x5F7FFFFF, 0x5F800000, 0, kMax},  // exactly FLT_MAX
    {FmacOp::kMultiply, 0x5F800000, 0x5F800000, 0, kMax},  // 2^128
    {FmacOp::kMultiply, 0xFF7FFFFF, 0x3F800001, 0, 0xFF7FFFFF},
    {FmacOp::kAdd, 0xFF7FFFFF, 0xFF7FFFFF, 0, 0xFF7FFFFF},
    {FmacOp::kMultiplyAdd, 0x40000000, 0x40400000, 0x3F800000, 0x40E00000},  // 1 + 2 x 3
    {FmacOp::kMultiplyAdd, 0x7F7FFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x00000000},  // clamped product
    {FmacOp::kMultiplySubtract, 0x40000000, 0x40400000, 0x3F800000, 0xC0A00000},
    {FmacOp::kMultiplySubtract, 0x00000000, 0x3F800000, 0x7F800001, kMax},  // ACC normalised
    {FmacOp::kMaximum, 0x3F800000, 0x7FC00000, 0, 0x7FC00000},              // raw, not normalised
    {FmacOp::kMaximum, 0x00000000, 0x80000000, 0, 0x00000000},              // tie keeps fs
    {FmacOp::kMaximum, 0x80000000, 0x00000000, 0, 0x80000000},
    {FmacOp::kMaximum, 0xBF800000, 0xC0000000, 0, 0xBF800000},
    {FmacOp::kMinimum, 0xBF800000, 0xC0000000, 0, 0xC0000000},
    {FmacOp::kMinimum, 0x3F800000, 0xFF800001, 0, 0xFF800001},
    {FmacOp::kMinimum, 0x00000001, 0x00000002, 0, 0x00000001},
};

// Each case under the VU float mode itself and through Vu0Fmac from the host's default mode, on
// both of its roads: the instructions' own rounding and the truncation built by hand.
TEST(FmacTest, LaneCasesUnderTheVuFloatModeAndBuiltFromTheDefaultMode) {
  const Cop2ExactScope scope(false);
  for (const bool embedded : {true, false}) {
    const EmbeddedRoundingScope road(embedded);
    for (const LaneCase& c : kLaneCases) {
      lifted::Context context = lifted::MakeContext();
      SetLanes(context.vf[1], c.fs, c.fs, c.fs, c.fs);
      SetLanes(context.vf[2], c.second, c.second, c.second, c.second);
      SetLanes(context.acc, c.acc, c.acc, c.acc, c.acc);
      FmacOp op;
      op.op = c.op;
      op.source = FmacOp::kVector;
      op.fd = 3;
      op.fs = 1;
      op.ft = 2;
      op.dest = 0xF;
      {
        // The inner block ends the VU mode before Vu0Fmac is called; without it the second half
        // would not start from the default mode.
        const ps2host::VuFloatMode mode(false);
        ps2host::ExecuteFmac(context, op);
      }
      // The word names register 4 while op still says 3, so this result lands in vf[4] and does
      // not overwrite the one written under the VU mode. Both are then compared with the same
      // expected value.
      lifted::Vu0Fmac(context, Special1(0, 4, 1, 2, 0xF), op);
      for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(Lane(context.vf[3], lane), c.want)
            << OpName(c.op) << std::hex << " fs 0x" << c.fs << " second 0x" << c.second;
        EXPECT_EQ(Lane(context.vf[4], lane), c.want)
            << OpName(c.op) << std::hex << " fs 0x" << c.fs << " second 0x" << c.second
            << " (from the default mode)";
      }
      // The case table and the oracle agree, so the sweep below checks against a trusted oracle.
      EXPECT_EQ(ExpectedLane(c.op, c.fs, c.second, c.acc), c.want)
          << OpName(c.op) << std::hex << " fs 0x" << c.fs << " (oracle)";
    }
  }
}

// Runs random operands through Vu0Fmac and checks the returned lanes and the written register
// against the oracle for the chosen mode. The operation changes on every step, the source every 8
// and the target every 56, a cycle of 112; the register pairs have a cycle of 9. The two share no
// factor, so all 1008 combinations come up at least five times in 6000 steps.
void SweepAllForms(bool exact, uint32_t seed) {
  const Cop2ExactScope scope(exact);
  PatternSource source(seed);
  int failures = 0;
  // Stops after about eight failures, so that one broken rule does not flood the log.
  for (int i = 0; i < 6000 && failures < 8; ++i) {
    lifted::Context context = lifted::MakeContext();
    for (int r = 1; r < 4; ++r) {
      SetLanes(context.vf[r], source.Next(), source.Next(), source.Next(), source.Next());
    }
    SetLanes(context.acc, source.Next(), source.Next(), source.Next(), source.Next());
    context.vi[21] = source.Next();
    context.vi[22] = source.Next();
    FmacOp op;
    op.op = static_cast<uint32_t>(i % 8);  // 7 acts as minimum
    op.source = static_cast<uint32_t>((i / 8) % 7);
    op.accumulator = (i / 56) % 2 == 1;
    const uint32_t fs = 1 + i % 3;
    const uint32_t ft = 1 + (i / 3) % 3;
    const uint32_t word = Special1(0, 3, fs, ft, 0xF);  // only the register fields are read
    // The expected lanes must come from the inputs as they were: vf[3] can be both fs and target,
    // and a multiply-add into the accumulator overwrites the value it has just read.
    const lifted::Context before = context;
    // SecondLane finds ft in the descriptor, while op is passed on with its register fields unset
    // to show that the word supplies them.
    FmacOp full = op;
    full.fs = fs;
    full.ft = ft;
    const __m128i result = lifted::Vu0Fmac(context, word, op);
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), result);
    for (int lane = 0; lane < 4; ++lane) {
      const uint32_t fsBits = Lane(before.vf[fs], lane);
      const uint32_t second = SecondLane(before, full, lane);
      const uint32_t acc = Lane(before.acc, lane);
      const uint32_t want = exact ? ExpectedExactLane(op.op, fsBits, second, acc)
                                  : ExpectedLane(op.op, fsBits, second, acc);
      // The dest mask is full, so every lane of the target must equal the returned one.
      const uint32_t written = op.accumulator ? Lane(context.acc, lane) : Lane(context.vf[3], lane);
      if (lanes[lane] != want || written != want) {
        ++failures;
        ADD_FAILURE() << OpName(op.op) << " source " << op.source << std::hex << " fs 0x" << fsBits
                      << " second 0x" << second << " acc 0x" << acc << ": 0x" << lanes[lane]
                      << ", expected 0x" << want << (exact ? " (exact)" : "");
      }
    }
  }
}

// The lone instruction's two roads: the instructions that carry their rounding, where the
// processor has them, and the truncation built by hand.
TEST(FmacTest, EveryFormMatchesTheRulesOverManyPatterns) {
  for (const bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "embedded rounding" : "built by hand");
    const EmbeddedRoundingScope road(embedded);
    // The same seed on both passes gives both roads the same operands, so a failure on only one of
    // them points at that road.
    SweepAllForms(false, 2024);
  }
}

TEST(FmacTest, ExactModeIsHostSingleArithmeticOnNormalisedValues) { SweepAllForms(true, 4048); }

TEST(FmacTest, WritesOnlyTheDestLanesOfTheChosenTarget) {
  lifted::Context context = lifted::MakeContext();
  // Small whole numbers have exact sums, so the results do not depend on the rounding mode and no
  // mode needs to be set here.
  SetLanes(context.vf[1], 0x3F800000, 0x40000000, 0x40400000, 0x40800000);  // 1 2 3 4
  SetLanes(context.vf[2], 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000);
  const uint32_t kOld = 0x12345678;
  FmacOp add;
  add.op = FmacOp::kAdd;
  add.source = FmacOp::kVector;
  add.fs = 1;
  add.ft = 2;

  // Covers all sixteen masks, including the empty one, which must leave the register as it was.
  for (uint32_t dest = 0; dest < 16; ++dest) {
    lifted::Context c = context;
    SetLanes(c.vf[5], kOld, kOld, kOld, kOld);
    FmacOp op = add;
    op.fd = 5;
    op.dest = dest;
    ps2host::ExecuteFmac(c, op);
    const uint32_t sums[4] = {0x40000000, 0x40400000, 0x40800000, 0x40A00000};
    uint32_t computed[4];
    // Register 5 is not an operand, so computing again after the write sees the same inputs.
    // Unselected lanes differ between the two routines: ExecuteFmac keeps the old value in the
    // register, ComputeFmac reports 0.
    ps2host::ComputeFmac(c, op, computed);
    for (int lane = 0; lane < 4; ++lane) {
      const bool selected = (dest >> (3 - lane)) & 1;  // bit 3 is x
      EXPECT_EQ(Lane(c.vf[5], lane), selected ? sums[lane] : kOld) << dest << " lane " << lane;
      EXPECT_EQ(computed[lane], selected ? sums[lane] : 0u) << dest << " lane " << lane;
    }
  }

  // fd = 0 without the accumulator writes nowhere; with it, ACC gets the lanes and VF stays.
  lifted::Context c = context;
  FmacOp op = add;
  op.fd = 0;
  op.dest = 0xF;
  ps2host::ExecuteFmac(c, op);
  // Comparing the whole context also shows that vf[0] and the accumulator were not touched.
  EXPECT_EQ(std::memcmp(&c, &context, sizeof c), 0);
  op.accumulator = true;
  // A real register number is set on purpose: with the accumulator chosen it must be ignored, so
  // vf[5] stays 0.
  op.fd = 5;
  ps2host::ExecuteFmac(c, op);
  EXPECT_EQ(Lane(c.acc, 0), 0x40000000u);
  EXPECT_EQ(Lane(c.acc, 3), 0x40A00000u);
  EXPECT_EQ(Lane(c.vf[5], 0), 0u);
}

TEST(FmacTest, Vu0FmacSetsTheModeItselfAndNoFlagsUsesTheCallers) {
  const Cop2ExactScope scope(false);
  lifted::Context context = lifted::MakeContext();
  // 1 + 2^-24 (1 + 2^-23): toward zero 1.0, to nearest the single above it.
  SetLanes(context.vf[4], 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000);
  // The second operand is just over half the step above 1.0, so rounding to nearest goes up to
  // 0x3F800001 and truncation stays at 0x3F800000. The last bit of the result therefore tells
  // which mode was used.
  SetLanes(context.vf[6], 0x33800001, 0x33800001, 0x33800001, 0x33800001);
  FmacOp op;
  op.op = FmacOp::kAdd;
  op.source = FmacOp::kVector;
  op.fd = 1;  // register fields of the descriptor are ignored: the word's count
  op.fs = 2;
  op.ft = 3;
  op.dest = 0xF;
  // Every register field and the dest mask differ from the descriptor's. Taking them from op would
  // add two zero registers and leave vf[7] empty.
  const uint32_t word = Special1(0x28, 7, 4, 6, 0b1001);
  const unsigned callerMode = _mm_getcsr();

  const __m128i result = lifted::Vu0Fmac(context, word, op);
  // The arithmetic may raise sticky flags such as inexact, so only the control bits have to match.
  EXPECT_EQ(_mm_getcsr() & ~kMxcsrFlags, callerMode & ~kMxcsrFlags);
  EXPECT_EQ(static_cast<uint32_t>(_mm_extract_epi32(result, 1)), 0x3F800000u);  // all lanes
  EXPECT_EQ(Lane(context.vf[7], 0), 0x3F800000u);
  // The y lane is outside the mask 1001: it was present in the returned value but must not reach
  // the register.
  EXPECT_EQ(Lane(context.vf[7], 1), 0u);
  EXPECT_EQ(Lane(context.vf[7], 3), 0x3F800000u);
  EXPECT_EQ(Lane(context.vf[1], 0), 0u);

  lifted::Vu0FmacNoFlags(context, word, op);  // caller's mode: to nearest
  EXPECT_EQ(Lane(context.vf[7], 0), 0x3F800001u);
  {
    const ps2host::VuFloatMode mode(lifted::Cop2ExactFloat);
    // The same call as above with only the mode around it changed, so the change from 0x3F800001
    // to 0x3F800000 comes from the mode alone.
    lifted::Vu0FmacNoFlags(context, word, op);
  }
  EXPECT_EQ(Lane(context.vf[7], 0), 0x3F800000u);
  EXPECT_EQ(_mm_getcsr() & ~kMxcsrFlags, callerMode & ~kMxcsrFlags);
}

// Vu0Fmac rounds by the instructions' own encoding where the processor has AVX-512, whatever the
// caller's mode; without it, by the caller's mode (truncation built from round-to-nearest, the VU
// mode already in force, or the VU mode set around the arithmetic). Each road must give what the
// lanes give under the VU mode itself, including sums whose exact value sits just inside a step.
TEST(FmacTest, Vu0FmacGivesTheVuModeResultWhateverTheCallersMode) {
  const Cop2ExactScope scope(false);
  for (const bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "embedded rounding" : "built by hand");
    const EmbeddedRoundingScope road(embedded);
    const unsigned saved = _mm_getcsr();
    // Clears the two rounding bits (0x6000), flush-to-zero (0x8000) and denormals-are-zero
    // (0x0040), so that each entry below starts from round-to-nearest without flushing.
    const unsigned base = saved & ~0xE040u;
    // In order: to nearest, the VU mode, rounding down, rounding up, flush-to-zero alone and
    // denormals-are-zero alone.
    const unsigned kCallerModes[] = {base,           base | ps2host::kVuFloatModeBits,
                                     base | 0x2000u, base | 0x4000u,
                                     base | 0x8000u, base | 0x0040u};
    // Created inside the loop, so both roads see the same sequence of operands.
    PatternSource source(77);
    std::mt19937 engine(78);
    int failures = 0;
    for (int i = 0; i < 12000 && failures < 8; ++i) {
      lifted::Context context = lifted::MakeContext();
      for (int r = 1; r < 4; ++r) {
        SetLanes(context.vf[r], source.Next(), source.Next(), source.Next(), source.Next());
      }
      // Operands a few exponents apart with mantissa bits at both ends, so that the rounded sum
      // often lands one step outward of the exact one.
      if (i % 2 == 0) {
        for (int lane = 0; lane < 4; ++lane) {
          // Exponents 1 to 253 keep both operands normal; the gap of up to 39 goes past the 24-bit
          // significand, so the smaller operand may lie wholly below the last bit of the larger
          // and still decide the direction of rounding.
          const uint32_t exponent = 1 + engine() % 253;
          const uint32_t gap = engine() % 40;
          context.vf[1][lane] = F((engine() & 1) << 31 | exponent << 23 | (engine() & 0x7FFFFF));
          // A gap that would take the exponent to 0 or below uses 1 instead: exponent 10 with gap
          // 20 gives 1, the smallest normal range, rather than wrapping around in unsigned
          // arithmetic.
          context.vf[2][lane] =
              F((engine() & 1) << 31 | (exponent > gap ? exponent - gap : 1) << 23 |
                (engine() & 0x7FFFFF));
        }
      }
      SetLanes(context.acc, source.Next(), source.Next(), source.Next(), source.Next());
      context.vi[21] = source.Next();
      context.vi[22] = source.Next();
      FmacOp op;
      op.op = static_cast<uint32_t>(i % 5);  // the rounding operations
      op.source = static_cast<uint32_t>((i / 5) % 7);
      op.accumulator = (i / 35) % 2 == 1;
      const uint32_t word = Special1(0, 3, 1 + i % 3, 1 + (i / 3) % 3, 0xF);
      FmacOp full = op;
      full.fs = ps2host::FieldFs(word);
      full.ft = ps2host::FieldFt(word);
      __m128i want;
      {
        // The reference is computed and this mode ended before the caller's mode is set, so
        // neither affects the other.
        const ps2host::VuFloatMode mode(false);
        want = ps2host::FmacLanes(context, full);
      }
      const unsigned callerMode = kCallerModes[i % std::size(kCallerModes)];
      _mm_setcsr(callerMode);
      // Working on a copy keeps the original operands for the failure message, even when the
      // target register is also a source.
      lifted::Context target = context;
      const __m128i got = lifted::Vu0Fmac(target, word, op);
      // Read before the saved word is put back, and the saved word is put back before any
      // expectation runs, so the test framework and the next reference never work under the
      // caller's mode.
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      EXPECT_EQ(after & ~kMxcsrFlags, callerMode & ~kMxcsrFlags);
      // The integer comparison is by bits, so +0 and -0 count as different; 0xFFFF means that all
      // sixteen bytes, hence all four lanes, agree.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(got, want)) != 0xFFFF) {
        ++failures;
        ADD_FAILURE() << OpName(op.op) << " source " << op.source << std::hex << " caller mode 0x"
                      << callerMode << " fs.x 0x" << Lane(context.vf[full.fs], 0) << " ft.x 0x"
                      << Lane(context.vf[full.ft], 0) << ": 0x" << _mm_cvtsi128_si32(got)
                      << ", expected 0x" << _mm_cvtsi128_si32(want);
      }
    }
  }
}

// Macro-mode FMAC instructions leave their flags in VU0's control registers, where CFC2 reads
// them: the MAC flag (zero lanes in bits 0-3, sign lanes in bits 4-7, x highest, only the dest
// lanes) and the status flag's zero and sign bits with their sticky twins; maximum, minimum and a
// descriptor without flags leave both registers alone.
TEST(FmacTest, Vu0FmacWritesTheMacAndStatusFlags) {
  constexpr uint32_t kOne = 0x3F800000, kMinusOne = 0xBF800000, kTwo = 0x40000000;
  constexpr uint32_t kTiny = 0x00800000;  // the smallest normal: its square flushes to +0
  struct FlagCase {
    const char* name;
    uint32_t op;
    bool accumulator;
    uint32_t fd, dest;
    uint32_t fs[4], ft[4];  // both left empty: the mixed lanes below
    bool flags;
    // statusBefore is loaded into vi[16] before the instruction; the other two are the expected
    // contents of vi[17] and vi[16] after it.
    uint32_t statusBefore, wantMac, wantStatus;
  };
  // Multiplied by kMixedFt these give -1, -0, 6 and +0. Signs in x and y set 0x80 and 0x40, zeros
  // in y and w set 0x04 and 0x01, so MAC is 0xC5; status is zero 0x01, sign 0x02 and their sticky
  // bits 0x40 and 0x80, together 0xC3.
  const uint32_t kMixedFs[4] = {kOne, 0, kTwo, kTiny};
  const uint32_t kMixedFt[4] = {kMinusOne, kMinusOne, 0x40400000, kTiny};
  const FlagCase kCases[] = {
      {"sum of opposites: +0 everywhere",
       FmacOp::kAdd,
       false,
       3,
       0xF,
       {kOne, kOne, kOne, kOne},
       {kMinusOne, kMinusOne, kMinusOne, kMinusOne},
       true,
       0,
       0x0F,
       0x41},
      {"negative everywhere",
       FmacOp::kSubtract,
       false,
       3,
       0xF,
       {kOne, kOne, kOne, kOne},
       {kTwo, kTwo, kTwo, kTwo},
       true,
       0,
       0xF0,
       0x82},
      // x -1, y -0, z 6, w the flushed square.
      {"mixed lanes", FmacOp::kMultiply, false, 3, 0xF, {}, {}, true, 0, 0xC5, 0xC3},
      {"only x in dest", FmacOp::kMultiply, false, 3, 0b1000, {}, {}, true, 0, 0x80, 0x82},
      {"only w in dest", FmacOp::kMultiply, false, 3, 0b0001, {}, {}, true, 0, 0x01, 0x41},
      {"no flag: zero and sign cleared, sticky and other bits kept",
       FmacOp::kAdd,
       false,
       3,
       0xF,
       {kOne, kOne, kOne, kOne},
       {kOne, kOne, kOne, kOne},
       true,
       0xFFF,
       0x00,
       0xFFC},
      {"empty dest",
       FmacOp::kAdd,
       false,
       3,
       0,
       {kOne, kOne, kOne, kOne},
       {kMinusOne, kMinusOne, kMinusOne, kMinusOne},
       true,
       0x3,
       0x00,
       0x0},
      {"result discarded (fd 0)", FmacOp::kMultiply, false, 0, 0xF, {}, {}, true, 0, 0xC5, 0xC3},
      // +0 + -0 is +0: y is zero but not negative.
      {"into ACC", FmacOp::kMultiplyAdd, true, 3, 0xF, {}, {}, true, 0, 0x85, 0xC3},
      {"maximum sets none", FmacOp::kMaximum, false, 3, 0xF, {}, {}, true, 0x5A5, 0x1234, 0x5A5},
      {"minimum sets none", FmacOp::kMinimum, false, 3, 0xF, {}, {}, true, 0x5A5, 0x1234, 0x5A5},
      {"descriptor without flags",
       FmacOp::kAdd,
       false,
       3,
       0xF,
       {kOne, kOne, kOne, kOne},
       {kMinusOne, kMinusOne, kMinusOne, kMinusOne},
       false,
       0x5A5,
       0x1234,
       0x5A5},
  };
  for (const bool exact : {false, true}) {
    const Cop2ExactScope scope(exact);
    for (const bool embedded : {true, false}) {
      const EmbeddedRoundingScope road(embedded);
      for (const FlagCase& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + (exact ? ", exact" : "") +
                     (embedded ? ", embedded rounding" : ", built by hand"));
        lifted::Context context = lifted::MakeContext();
        // Empty braces fill the arrays with zeros, and only the x lanes are looked at. A new case
        // with zero in x of both operands would therefore silently run on the mixed lanes.
        const bool mixed = c.fs[0] == 0 && c.ft[0] == 0;
        const uint32_t* const fs = mixed ? kMixedFs : c.fs;
        const uint32_t* const ft = mixed ? kMixedFt : c.ft;
        SetLanes(context.vf[1], fs[0], fs[1], fs[2], fs[3]);
        SetLanes(context.vf[2], ft[0], ft[1], ft[2], ft[3]);  // ACC stays +0
        context.vi[16] = c.statusBefore;
        // A marker value: cases with flags must replace the whole register, and the others must
        // leave exactly this.
        context.vi[17] = 0x1234;
        FmacOp op;
        op.op = c.op;
        op.source = FmacOp::kVector;
        op.accumulator = c.accumulator;
        op.flags = c.flags;
        // The case's fd and dest go into the word, not the descriptor. With fd 0 the result is
        // dropped but the flags are still expected.
        lifted::Vu0Fmac(context, Special1(0, c.fd, 1, 2, c.dest), op);
        EXPECT_EQ(context.vi[17], c.wantMac);
        EXPECT_EQ(context.vi[16], c.wantStatus);
      }
    }
  }
}

// Sticky zero and sign gather over instructions; the plain bits follow the last one.
TEST(FmacTest, Vu0FmacStickyStatusBitsGatherOverInstructions) {
  lifted::Context context = lifted::MakeContext();
  SetLanes(context.vf[1], 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000);
  SetLanes(context.vf[2], 0xBF800000, 0xBF800000, 0xBF800000, 0xBF800000);
  // flags is left at its default, and the expectations below need that default to record flags.
  FmacOp add;
  add.op = FmacOp::kAdd;
  add.source = FmacOp::kVector;
  FmacOp subtract = add;
  subtract.op = FmacOp::kSubtract;
  lifted::Vu0Fmac(context, Special1(0, 3, 1, 2), add);       // +0: zero
  lifted::Vu0Fmac(context, Special1(0, 4, 2, 1), subtract);  // -2: sign
  EXPECT_EQ(context.vi[17], 0xF0u);
  // The second result is -2 in all lanes, so the sign bits replace the zero bits of the first.
  // Status holds sign 0x02 and sticky sign 0x80, plus sticky zero 0x40 kept from the first
  // instruction: 0xC2.
  EXPECT_EQ(context.vi[16], 0xC2u);
  lifted::Vu0Fmac(context, Special1(0, 5, 1, 1), add);  // 2: neither
  EXPECT_EQ(context.vi[17], 0u);
  // 1 + 1 clears both plain bits, while the sticky pair 0x40 and 0x80 stays.
  EXPECT_EQ(context.vi[16], 0xC0u);
}

}  // namespace
