/*
 * Runs single COP2 instruction words through lifted::Cop2 and compares the resulting context bit
 * by bit. Cases() supplies the table; for each row the runner makes a fresh context, lets setUp
 * fill the inputs, takes a copy, executes the word and hands both states to check. Separate tests
 * cover exact rounding, words that must abort, and a sweep over the low 11 bits of the word. Two
 * pieces of state outlive a context: the exact-float switch, which Cop2ExactScope sets and
 * restores, and the host's MXCSR, which an instruction has to leave as it found it.
 */
#include "guest/cop2.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>
#include <functional>
#include <string>

#include "guest/ee_float.h"
#include "guest/exceptions.h"
#include "tests/guest/cop2_test_support.h"
#include "tests/guest/float_oracle.h"

namespace {

using namespace ks2test;

constexpr int kR = 20, kI = 21, kQ = 22;

void SetAll(float lanes[4], uint32_t value) { SetLanes(lanes, value, value, value, value); }

// VDIV, VSQRT, VRSQRT and the R/VI moves name lanes: fsf in bits 21-22, ftf in bits 23-24.
constexpr uint32_t LaneForm(uint32_t code, uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf) {
  // Special2 shifts its dest argument to bit 21, so the two lane numbers are packed into that
  // argument. With fsf = 2 and ftf = 3 it becomes 0b1110: the low pair picks lane z of fs, the
  // high pair lane w of ft.
  return Special2(code, fs, ft, ftf << 2 | fsf);
}

struct Case {
  const char* name;
  uint32_t word;
  std::function<void(lifted::Context&)> setUp;
  std::function<void(const lifted::Context&, const lifted::Context&)> check;  // (after, before)
};

// The whole context is compared with what the case says changed, so stray writes show up.
void ExpectOnly(const lifted::Context& after, lifted::Context expected) {
  // Comparing bytes instead of floats tells -0 from +0 and one NaN pattern from another, which
  // float equality can't do.
  EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0) << "other state changed";
}

// The order of rows doesn't matter, since each one runs on its own context. Names may repeat where
// a loop adds several words under one name.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };

  // FMAC words go through the same arithmetic as the inline calls.
  add({"VADD saturates an infinity pattern", Special1(0x28, 3, 1, 2, 0b1110),
       [](lifted::Context& c) {
         SetAll(c.vf[1], 0x7F800000);
         SetAll(c.vf[2], 0x3F800000);
       },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         // In dest, bit 3 stands for x and bit 0 for w, so 0b1110 leaves w at the 0 it had. The
         // sum of the infinity pattern and 1.0 must come out as the largest finite value.
         SetLanes(e.vf[3], kMax, kMax, kMax, 0);
         ExpectOnly(a, e);
       }});
  add({"VOPMSUB", Special1(0x2E, 3, 1, 2, kXyzw),
       [](lifted::Context& c) {
         SetLanes(c.vf[1], 0x3F800000, 0x40000000, 0x40400000, 0x40800000);  // 1 2 3 4
         SetLanes(c.vf[2], 0x40A00000, 0x40C00000, 0x40E00000, 0x41000000);  // 5 6 7 8
         SetLanes(c.acc, 0x41200000, 0x41200000, 0x41200000, 0x41200000);    // 10
         // A recognisable pattern in the destination shows whether lane w gets written.
         SetAll(c.vf[3], 0x12345678);
       },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         // 10 - 2*7, 10 - 3*5, 10 - 1*6; w untouched even with w in dest.
         SetLanes(e.vf[3], 0xC0800000, 0xC0A00000, 0x40800000, 0x12345678);
         ExpectOnly(a, e);
       }});
  add({"VOPMSUB rounds toward zero", Special1(0x2E, 3, 1, 2, 0b1000),
       [](lifted::Context& c) {
         SetLanes(c.vf[1], 0, 0x3F800000, 0, 0);
         SetLanes(c.vf[2], 0, 0, 0x33800001, 0);  // 1.0 x (2^-24 (1 + 2^-23))
         SetLanes(c.acc, 0x3F800000, 0, 0, 0);
       },
       [](const lifted::Context& a, const lifted::Context&) {
         // The exact result lies just below 0x3F7FFFFF (1 - 2^-24), which rounding to nearest
         // would return. Truncation has to go one whole step down, to 1 - 2^-23.
         EXPECT_EQ(Lane(a.vf[3], 0), 0x3F7FFFFEu);  // 1 - 2^-24 - 2^-47, toward zero
       }});
  add({"VOPMULA writes ACC x, y, z by dest", Special2(0x2E, 1, 2, 0b1010),
       [](lifted::Context& c) {
         SetLanes(c.vf[1], 0x3F800000, 0x40000000, 0x40400000, 0x40800000);
         SetLanes(c.vf[2], 0x40A00000, 0x40C00000, 0x40E00000, 0x41000000);
         SetAll(c.acc, 0x11111111);
       },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         // x is 2*7 and z is 1*6. y would be 3*5, but dest 0b1010 masks it.
         SetLanes(e.acc, 0x41600000, 0x11111111, 0x40C00000, 0x11111111);  // 14, -, 6, -
         ExpectOnly(a, e);
       }});

  // Integer operations: 16-bit results, VI0 and the control registers never written.
  add({"VIADD wraps at 16 bits", Special1(0x30, 3, 1, 2),
       [](lifted::Context& c) {
         // An element of vi has room for 32 bits, as R and Q need, so the wrap doesn't come from
         // the storage: 0xFFFF + 2 is 0x10001 and must be cut to 1.
         c.vi[1] = 0xFFFF;
         c.vi[2] = 2;
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[3], 1u); }});
  add({"VISUB wraps at 16 bits", Special1(0x31, 3, 1, 2),
       [](lifted::Context& c) {
         c.vi[1] = 1;
         // 1 - 2 must leave 0xFFFF, with no sign bits above bit 15.
         c.vi[2] = 2;
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[3], 0xFFFFu); }});
  add({"VIADD into VI0 or a control register writes nothing", Special1(0x30, 0, 1, 2),
       [](lifted::Context& c) { c.vi[1] = 5; },
       [](const lifted::Context& a, const lifted::Context& b) { ExpectOnly(a, b); }});
  // The five-bit fd field can name 16 to 31, which are control registers; an integer result must
  // not land there.
  add({"VIADD into VI16 writes nothing", Special1(0x30, 16, 1, 2),
       [](lifted::Context& c) { c.vi[1] = 5; },
       [](const lifted::Context& a, const lifted::Context& b) { ExpectOnly(a, b); }});
  // The immediate sits in the fd field and is signed over five bits, so 0b11111 is -1. The
  // destination is the ft field, here VI5, and the source is fs.
  add({"VIADDI with imm 0b11111 subtracts 1", Special1(0x32, 0x1F, 4, 5),
       [](lifted::Context& c) { c.vi[4] = 0; },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[5], 0xFFFFu); }});
  // 15 is the largest positive immediate; from 16 upwards the field reads as negative.
  add({"VIADDI with imm 15", Special1(0x32, 0x0F, 4, 5), [](lifted::Context& c) { c.vi[4] = 1; },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[5], 16u); }});
  add({"VIADDI with it = 0 changes nothing", Special1(0x32, 1, 4, 0),
       [](lifted::Context& c) { c.vi[4] = 7; },
       [](const lifted::Context& a, const lifted::Context& b) { ExpectOnly(a, b); }});
  // Both function codes must give the same OR: 0x00F0 | 0x0F0F is 0x0FFF.
  for (const uint32_t funct : {0x33u, 0x35u}) {
    add({"VIOR", Special1(funct, 3, 1, 2),
         [](lifted::Context& c) {
           c.vi[1] = 0x00F0;
           c.vi[2] = 0x0F0F;
         },
         [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[3], 0x0FFFu); }});
  }
  add({"VIAND", Special1(0x34, 3, 1, 2),
       [](lifted::Context& c) {
         c.vi[1] = 0x00F3;
         c.vi[2] = 0x0F0F;
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[3], 0x0003u); }});

  // Conversions.
  const uint32_t kMinus3Scaled[4] = {0xC0400000, 0xBE400000, 0xBA400000, 0xB8C00000};
  const float kScales[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t want = kMinus3Scaled[k];  // -3 / 1, 16, 4096, 32768
    const float scale = kScales[k];
    // The float lanes carry integer bits here: 0xFFFFFFFD is -3, 0x40000000 is 2^30 and 0x80000000
    // is -2^31. Codes 0x10 to 0x13 divide by 1, 2^4, 2^12 and 2^15. The check captures want and
    // scale by value because it runs long after this loop iteration has ended.
    add({"VITOF0/4/12/15", Special2(0x10 + k, 1, 2),
         [](lifted::Context& c) { SetLanes(c.vf[1], 0xFFFFFFFD, 0, 0x40000000, 0x80000000); },
         [want, scale](const lifted::Context& a, const lifted::Context&) {
           EXPECT_EQ(Lane(a.vf[2], 0), want);
           EXPECT_EQ(Lane(a.vf[2], 1), 0u);
           EXPECT_EQ(F(Lane(a.vf[2], 2)), 1073741824.0f / scale);  // exact quotients
           EXPECT_EQ(F(Lane(a.vf[2], 3)), -2147483648.0f / scale);
         }});
  }
  add({"VITOF0 of a large integer rounds toward zero", Special2(0x10, 1, 2),
       [](lifted::Context& c) { SetAll(c.vf[1], 0x7FFFFFFF); },
       [](const lifted::Context& a, const lifted::Context&) {
         EXPECT_EQ(Lane(a.vf[2], 0), 0x4EFFFFFFu);  // 2147483520, not 2^31
       }});
  add({"VFTOI0 saturates and truncates", Special2(0x14, 1, 2),
       [](lifted::Context& c) {
         SetLanes(c.vf[1], 0x4F32D05E /* 3.0e9 */, 0xCF32D05E /* -3.0e9 */, 0xBFC00000 /* -1.5 */,
                  0x7FC00000 /* NaN pattern: FLT_MAX */);
       },
       [](const lifted::Context& a, const lifted::Context&) {
         // 3.0e9 is above 2^31 - 1 and -3.0e9 is below -2^31, so both clamp. The x86 conversion
         // instructions return 0x80000000 for every value out of range and for NaN, so lanes x and
         // w come out right only with extra handling.
         EXPECT_EQ(Lane(a.vf[2], 0), 0x7FFFFFFFu);
         EXPECT_EQ(Lane(a.vf[2], 1), 0x80000000u);
         EXPECT_EQ(Lane(a.vf[2], 2), 0xFFFFFFFFu);  // -1
         EXPECT_EQ(Lane(a.vf[2], 3), 0x7FFFFFFFu);
       }});
  // The value is scaled before it is truncated: -1.5 * 16 is exactly -24, whereas truncating first
  // would give -16.
  add({"VFTOI4 of -1.5 is -24", Special2(0x15, 1, 2),
       [](lifted::Context& c) { SetAll(c.vf[1], 0xBFC00000); },
       [](const lifted::Context& a, const lifted::Context&) {
         EXPECT_EQ(static_cast<int32_t>(Lane(a.vf[2], 0)), -24);
       }});
  // Code 0x16 scales by 4096: (0.5 + 2^-24) * 4096 is 2048 + 2^-12, which truncates to 2048. dest
  // names lane x alone, so y keeps its 0.
  add({"VFTOI12 and VFTOI15", Special2(0x16, 1, 2, 0b1000),
       [](lifted::Context& c) { SetAll(c.vf[1], 0x3F000001); },  // 0.5 + 2^-24
       [](const lifted::Context& a, const lifted::Context&) {
         EXPECT_EQ(Lane(a.vf[2], 0), 2048u);
         EXPECT_EQ(Lane(a.vf[2], 1), 0u);
       }});
  add({"VFTOI15 of a denormal is 0", Special2(0x17, 1, 2),
       [](lifted::Context& c) { SetAll(c.vf[1], 0x807FFFFF); },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(Lane(a.vf[2], 0), 0u); }});
  // VF0 is the constant register (0, 0, 0, 1); a conversion aimed at it must be dropped.
  add({"VFTOI into VF0 writes nothing", Special2(0x14, 1, 0),
       [](lifted::Context& c) { SetAll(c.vf[1], 0x40000000); },
       [](const lifted::Context& a, const lifted::Context& b) { ExpectOnly(a, b); }});

  // Moves.
  add({"VABS", Special2(0x1D, 1, 2),
       [](lifted::Context& c) {
         SetLanes(c.vf[1], 0xFF800000, 0x807FFFFF, 0xBF800000, 0x7FC00001);
       },
       [](const lifted::Context& a, const lifted::Context&) {
         // Clearing the sign bit isn't enough here. The infinity and NaN patterns must also clamp
         // to kMax and the denormal must become 0, unlike VMOVE below, which copies bits.
         EXPECT_EQ(Lane(a.vf[2], 0), kMax);
         EXPECT_EQ(Lane(a.vf[2], 1), 0u);
         EXPECT_EQ(Lane(a.vf[2], 2), 0x3F800000u);
         EXPECT_EQ(Lane(a.vf[2], 3), kMax);
       }});
  add({"VMOVE by dest keeps patterns", Special2(0x30, 1, 2, 0b0110),
       [](lifted::Context& c) {
         // Lanes y and z hold a signalling NaN and a denormal, patterns that arithmetic would
         // clamp, quieten or flush. They must arrive unchanged.
         SetLanes(c.vf[1], 1, 0x7F800001, 0x807FFFFF, 4);
         SetAll(c.vf[2], 9);
       },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         SetLanes(e.vf[2], 9, 0x7F800001, 0x807FFFFF, 9);
         ExpectOnly(a, e);
       }});
  add({"VMR32 rotates, also in place", Special2(0x31, 1, 1),
       [](lifted::Context& c) { SetLanes(c.vf[1], 1, 2, 3, 4); },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         // Each lane takes its right-hand neighbour and w takes the old x. Source and destination
         // are the same register, so copying lane by lane without a saved x would end in 2, 3, 4,
         // 2.
         SetLanes(e.vf[1], 2, 3, 4, 1);
         ExpectOnly(a, e);
       }});
  // fsf = 2 selects lane z, and the ft field names an integer register, VI7. The upper half 0xABCD
  // must be dropped.
  add({"VMTIR takes the low 16 bits of a lane", LaneForm(0x3C, 1, 2, 7, 0),
       [](lifted::Context& c) { SetLanes(c.vf[1], 0, 0, 0xABCD1234, 0); },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[7], 0x1234u); }});
  // Here fs is an integer register and ft a vector one. Bit 15 of 0x8001 is set, so the lanes get
  // 0xFFFF8001 as an integer pattern, not as a converted float.
  add({"VMFIR sign-extends", Special2(0x3D, 9, 2, 0b1001),
       [](lifted::Context& c) { c.vi[9] = 0x8001; },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         SetLanes(e.vf[2], 0xFFFF8001, 0, 0, 0xFFFF8001);
         ExpectOnly(a, e);
       }});

  // Division unit: Q at once.
  add({"VDIV 1 / 3 toward zero", LaneForm(0x38, 1, 0, 2, 3),
       [](lifted::Context& c) {
         // Only fs.x and ft.w are filled, so reading a wrong lane gives a different quotient. 1/3
         // to nearest would be 0x3EAAAAAB; truncation ends in AA.
         SetLanes(c.vf[1], 0x3F800000, 0, 0, 0);
         SetLanes(c.vf[2], 0, 0, 0, 0x40400000);
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], 0x3EAAAAAAu); }});
  add({"VDIV by a denormal takes the zero rule", LaneForm(0x38, 1, 0, 2, 0),
       [](lifted::Context& c) {
         // The smallest denormal counts as zero, so the result is the largest finite value, signed
         // by the two operands. This row divides lane x, 1.0, and the next one lane y, -1.0.
         SetLanes(c.vf[1], 0x3F800000, 0xBF800000, 0, 0);
         SetAll(c.vf[2], 0x00000001);
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], kMax); }});
  add({"VDIV -1 by a denormal", LaneForm(0x38, 1, 1, 2, 0),
       [](lifted::Context& c) {
         SetLanes(c.vf[1], 0x3F800000, 0xBF800000, 0, 0);
         SetAll(c.vf[2], 0x00000001);
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], kNegMax); }});
  // The numerator is left at +0. IEEE division would yield a NaN here; the rule wants the extreme
  // value instead, negative because the operand signs differ.
  add({"VDIV 0 / -0 uses the raw signs", LaneForm(0x38, 1, 0, 2, 0),
       [](lifted::Context& c) { SetAll(c.vf[2], 0x80000000); },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], kNegMax); }});
  add({"VDIV overflow saturates", LaneForm(0x38, 1, 0, 2, 0),
       [](lifted::Context& c) {
         // 2^127 / 0.25 is 2^129, beyond the single-precision range.
         SetAll(c.vf[1], 0x7F000000);
         SetAll(c.vf[2], 0x3E800000);  // 0.25
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], kMax); }});
  add({"VDIV underflow flushes", LaneForm(0x38, 1, 0, 2, 0),
       [](lifted::Context& c) {
         // -2^-126 / 2 is a denormal, so it is flushed to zero, but the minus sign stays.
         SetAll(c.vf[1], 0x80800000);
         SetAll(c.vf[2], 0x40000000);
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], kNegZero); }});
  add({"VSQRT ignores the sign", LaneForm(0x39, 0, 0, 2, 1),
       [](lifted::Context& c) { SetLanes(c.vf[2], 0, 0xC0800000, 0, 0); },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], 0x40000000u); }});
  // The root of 10 lies between 0x404A62C1 and 0x404A62C2 and is nearer to the second, so this
  // result tells truncation from rounding to nearest.
  add({"VSQRT of 10 toward zero", LaneForm(0x39, 0, 0, 2, 0),
       [](lifted::Context& c) { SetAll(c.vf[2], 0x41200000); },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], 0x404A62C1u); }});
  add({"VSQRT of -0 is +0", LaneForm(0x39, 0, 0, 2, 0),
       [](lifted::Context& c) {
         SetAll(c.vf[2], 0x80000000);
         // A nonzero start value shows that Q really is written. IEEE square root would return -0,
         // so the sign has to be removed.
         c.vi[kQ] = 0x12345678;
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], 0u); }});
  add({"VRSQRT", LaneForm(0x3A, 1, 2, 2, 3),
       [](lifted::Context& c) {
         // fsf = 2 and ftf = 3 pick these two lanes: -3 / sqrt(9) is -1.0, 0xBF800000.
         SetLanes(c.vf[1], 0, 0, 0xC0400000, 0);  // -3
         SetLanes(c.vf[2], 0, 0, 0, 0x41100000);  // 9
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], 0xBF800000u); }});
  add({"VRSQRT of zero by the numerator's raw sign", LaneForm(0x3A, 1, 0, 2, 0),
       [](lifted::Context& c) {
         // Both operands are denormals and count as zero. The numerator's sign bit must still be
         // read from the raw pattern, since it decides between kMax and kNegMax.
         SetAll(c.vf[1], 0x80000001);
         SetAll(c.vf[2], 0x007FFFFF);
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kQ], kNegMax); }});
  add({"VRSQRT rounds toward zero", LaneForm(0x3A, 1, 0, 2, 0),
       [](lifted::Context& c) {
         SetAll(c.vf[1], 0x3F800000);
         SetAll(c.vf[2], 0x40000000);
       },
       [](const lifted::Context& a, const lifted::Context&) {
         // The expected value is checked against the oracle and against a literal, so a mistake
         // shared by the oracle and the instruction would still show.
         EXPECT_EQ(a.vi[kQ], TruncatedQuotient(1.0, std::sqrt(2.0)));
         EXPECT_EQ(a.vi[kQ], 0x3F3504F3u);
       }});

  // Random numbers.
  add({"VRNEXT", Special2(0x40, 0, 3, 0b1100), [](lifted::Context& c) { c.vi[kR] = 0x3F8ABCDE; },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         // The 23 mantissa bits shift left by one and the new bit 0 is bit 4 XOR bit 22 of the old
         // value. 0x0ABCDE becomes 0x1579BC, bit 4 is 1 and bit 22 is 0, so bit 0 is set. The top
         // bits stay 0x3F8, which keeps R between 1 and 2.
         e.vi[kR] = 0x3F9579BD;
         SetLanes(e.vf[3], 0x3F9579BD, 0x3F9579BD, 0, 0);
         ExpectOnly(a, e);
       }});
  // Here bit 22 is 1 and bit 4 is 0. The set bit is shifted out of the mantissa and comes back as
  // bit 0.
  add({"VRNEXT feedback from bit 22", Special2(0x40, 0, 3),
       [](lifted::Context& c) { c.vi[kR] = 0x3FC00000; },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kR], 0x3F800001u); }});
  // With VF0 as destination the instruction must not even advance R.
  add({"VRNEXT with ft = 0 leaves R", Special2(0x40, 0, 0),
       [](lifted::Context& c) { c.vi[kR] = 0x3F8ABCDE; },
       [](const lifted::Context& a, const lifted::Context& b) { ExpectOnly(a, b); }});
  add({"VRGET", Special2(0x41, 0, 4, 0b0001), [](lifted::Context& c) { c.vi[kR] = 0x3F812345; },
       [](const lifted::Context& a, const lifted::Context& b) {
         lifted::Context e = b;
         // VRGET reads R without stepping it, so R stays as it was in the expected context.
         SetLanes(e.vf[4], 0, 0, 0, 0x3F812345);
         ExpectOnly(a, e);
       }});
  // The low 23 bits of lane w, 0x234567, are kept and joined with 0x3F800000; the sign and
  // exponent of the source are ignored.
  add({"VRINIT", LaneForm(0x42, 5, 3, 0, 0),
       [](lifted::Context& c) { SetLanes(c.vf[5], 0, 0, 0, 0xC1234567); },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kR], 0x3FA34567u); }});
  add({"VRXOR", LaneForm(0x43, 5, 1, 0, 0),
       [](lifted::Context& c) {
         // Only the low 23 bits take part: 0x7F00FF XOR 0x00FFFF is 0x7FFF00, and the fixed top
         // bits of R give 0x3FFFFF00.
         SetLanes(c.vf[5], 0, 0x00FF00FF, 0, 0);
         c.vi[kR] = 0x3F80FFFF;
       },
       [](const lifted::Context& a, const lifted::Context&) { EXPECT_EQ(a.vi[kR], 0x3FFFFF00u); }});

  // Nothing to do.
  for (const uint32_t code : {0x1Fu, 0x2Fu, 0x3Bu}) {
    add({"VCLIPw/VNOP/VWAITQ", Special2(code, 1, 2),
         [](lifted::Context& c) {
           // The inputs and the two control registers are nonzero, so clearing or updating them
           // would show in the comparison.
           SetAll(c.vf[1], 0x3F800000);
           c.vi[16] = 0xAB;
           c.vi[18] = 0xCD;
         },
         [](const lifted::Context& a, const lifted::Context& b) { ExpectOnly(a, b); }});
  }
  return cases;
}

TEST(Cop2Test, TableOfInstructions) {
  // The expected values in the table are truncated ones, so exact mode must be off while the rows
  // run.
  const Cop2ExactScope scope(false);
  for (const Case& c : Cases()) {
    // Rows built in loops share a name; the word, printed in decimal, tells them apart.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.word));
    lifted::Context context = lifted::MakeContext();
    context.vi[kI] = 0x3F800000;
    c.setUp(context);
    // The copy has to be taken after setUp, otherwise the inputs themselves would count as
    // changes.
    const lifted::Context before = context;
    const unsigned mode = _mm_getcsr();
    lifted::Cop2(context, c.word);
    // MXCSR holds the sticky exception flags as well as the rounding mode, so equality demands
    // that both are put back.
    EXPECT_EQ(_mm_getcsr(), mode);
    c.check(context, before);
    // Many checks look at a single register, so the constant 1.0 in VF0.w is verified here for
    // each row.
    EXPECT_EQ(Lane(context.vf[0], 3), 0x3F800000u);
  }
}

TEST(Cop2Test, ExactModeRoundsToNearest) {
  const Cop2ExactScope scope(true);
  lifted::Context context = lifted::MakeContext();
  SetLanes(context.vf[1], 0x3F800000, 0, 0, 0);
  SetLanes(context.vf[2], 0x40400000, 0, 0, 0);
  lifted::Cop2(context, LaneForm(0x38, 1, 0, 2, 0));
  // The same division gives 0x3EAAAAAA in the table, where the result is truncated.
  EXPECT_EQ(context.vi[kQ], 0x3EAAAAABu);
  // Saturation and flushing still apply.
  SetAll(context.vf[1], 0x80800000);
  SetAll(context.vf[2], 0x40000000);
  lifted::Cop2(context, LaneForm(0x38, 1, 0, 2, 0));
  EXPECT_EQ(context.vi[kQ], kNegZero);
  SetAll(context.vf[1], 0x7F800000);
  SetAll(context.vf[2], 0x3F800000);
  lifted::Cop2(context, Special1(0x28, 3, 1, 2));
  EXPECT_EQ(Lane(context.vf[3], 0), kMax);
}

TEST(Cop2Test, UnsupportedWordsAbortWithTheWordAndKeepTheCallersMode) {
  std::vector<uint32_t> words;
  for (uint32_t funct = 0x36; funct <= 0x3B; ++funct) words.push_back(Special1(funct, 1, 2, 3));
  for (uint32_t code = 0x32; code <= 0x37; ++code) words.push_back(Special2(code, 1, 2));
  for (const uint32_t code : {0x2Bu, 0x3Eu, 0x3Fu, 0x44u, 0x50u, 0x7Fu}) {
    words.push_back(Special2(code, 1, 2));
  }
  // A caller mode that is not the default, so a partial restore would show.
  const unsigned saved = _mm_getcsr();
  // Bits 13 and 14 of MXCSR select the rounding mode, and 01 there means down.
  const unsigned callerMode = (saved & ~0x6000u) | 0x2000u;  // round down
  _mm_setcsr(callerMode);
  for (const uint32_t word : words) {
    lifted::Context context = lifted::MakeContext();
    const lifted::Context before = context;
    bool aborted = false;
    try {
      lifted::Cop2(context, word);
    } catch (const lifted::Abort& abort) {
      aborted = true;
      // The abort carries the instruction word itself, and kind 5 is the one AbortStopWords
      // describes as a COP2 operation.
      EXPECT_EQ(abort.value, word);
      EXPECT_EQ(abort.kind, 5u);
    }
    EXPECT_TRUE(aborted) << std::hex << "0x" << word;
    EXPECT_EQ(_mm_getcsr(), callerMode) << std::hex << "0x" << word;
    // An abort must come before any register is changed.
    EXPECT_EQ(std::memcmp(&context, &before, sizeof context), 0);
  }
  // The checks in the loop are EXPECT, not ASSERT, so a failed one doesn't return early and skip
  // this restore.
  _mm_setcsr(saved);
}

// Every other word in the COP2 operation space is executed without an abort.
TEST(Cop2Test, EverythingElseIsImplemented) {
  const Cop2ExactScope scope(false);
  // States which words must abort. Below 0x3C the function field decides alone; from 0x3C on, bits
  // 6-10 and 0-1 join into a seven-bit code. The low bits 0x2BF, for example, have 0x0A in bits
  // 6-10 and 3 in bits 0-1, which gives code 0x2B.
  auto aborts = [](uint32_t word) {
    const uint32_t funct = word & 0x3F;
    if (funct >= 0x36 && funct <= 0x3B) return true;
    if (funct < 0x3C) return false;
    const uint32_t code = ((word >> 6) & 0x1F) << 2 | (word & 3);
    return code == 0x2B || (code >= 0x32 && code <= 0x37) || code == 0x3E || code == 0x3F ||
           code > 0x43;
  };
  for (uint32_t low = 0; low < 0x800; ++low) {  // funct and the fd/code field
    // The upper fields stay fixed: VF1 and VF2 as sources, and 0xF as dest, which the lane forms
    // read as lane w for both operands.
    const uint32_t word = 0x4A000000u | 0xF << 21 | 2 << 16 | 1 << 11 | low;
    lifted::Context context = lifted::MakeContext();
    bool aborted = false;
    try {
      lifted::Cop2(context, word);
    } catch (const lifted::Abort&) {
      aborted = true;
    }
    // ASSERT stops at the first mismatch, so a broken decoder doesn't print up to 2048 failures.
    ASSERT_EQ(aborted, aborts(word)) << std::hex << "0x" << word;
  }
}

}  // namespace
