// The routines compiled code calls, against libm in double and against the interpreter.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"
#include "guest/exceptions.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_parked.h"

namespace {

using ps2host::Vu;
using ps2host::VuJit;

// The largest finite single, exponent 254 with a full mantissa. The expected results below use it
// wherever IEEE arithmetic would give infinity or NaN.
constexpr uint32_t kMax = 0x7F7FFFFF;
constexpr uint32_t kSign = 0x80000000;
// Index in registers.vi of the slot that holds the delivered Q. A result still in flight sits in
// pendingQ instead.
constexpr int kQ = 22;

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
float Float(uint32_t bits) { return std::bit_cast<float>(bits); }

// The clamps written out again: exponent 0 -> signed zero, exponent 255 -> signed largest.
uint32_t Clamped(uint32_t bits) {
  // A denormal loses its mantissa but keeps its sign: 0x807FFFFF becomes 0x80000000.
  if ((bits & 0x7F800000) == 0) return bits & kSign;
  if ((bits & 0x7F800000) == 0x7F800000) return (bits & kSign) | kMax;
  return bits;
}
// Unlike Clamped, this lets denormals through. The difference shows in a square root: the denormal
// 1 is 2^-149, whose root is an ordinary single, where Clamped would have made it 0.
uint32_t NoInfinity(uint32_t bits) {
  return (bits & 0x7F800000) == 0x7F800000 ? (bits & kSign) | kMax : bits;
}
// Narrows a double the way the routines are expected to. Overflow turns into infinity in the cast
// and then into the signed largest, a result too small for a normal single becomes signed zero,
// and a NaN gives the positive largest whatever its sign.
uint32_t Single(double value) { return std::isnan(value) ? kMax : Clamped(Bits(float(value))); }

void SetLane(Vu& vu, int reg, int lane, uint32_t bits) { vu.registers.vf[reg][lane] = Float(bits); }

// Packs the operand word Divide takes: fs in bits 0-4, its lane in 5-6, ft in 7-11, its lane in
// 12-13, the operation from bit 14. Divisor(3, 1, 9, 3, 0) is 3 + 32 + 1152 + 12288 = 0x34A3,
// VF3.y over VF9.w.
uint32_t Divisor(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf, uint32_t op) {
  return fs | fsf << 5 | ft << 7 | ftf << 12 | op << 14;
}

// Special values and ordinary ones, both signs.
uint32_t RandomFloat(std::mt19937& random) {
  // Both zeros, denormals of either sign, both infinities, a NaN, 1.0, and the largest and
  // smallest normal: the values on either side of each clamp.
  static const uint32_t kSpecial[] = {0,          kSign,      1,          0x807FFFFF, 0x7F800000,
                                      0xFF800000, 0x7FC00000, 0x3F800000, kMax,       0x00800000};
  if (random() % 4 == 0) return kSpecial[random() % std::size(kSpecial)];
  // Exponents 100 to 155 mean magnitudes from 2^-27 to just under 2^29, so these draws never meet
  // a clamp themselves and their squares stay well inside single range.
  const uint32_t exponent = 100 + random() % 56;
  return (random() & kSign) | exponent << 23 | (random() & 0x7FFFFF);
}

// The expected value is computed in double and narrowed once, then compared bit for bit, so a
// routine that rounds differently fails even by one unit in the last place.
TEST(VuJitRoutinesTest, DivideMatchesDoubleArithmeticWithTheClampsAndLatencies) {
  std::mt19937 random(1);
  Vu vu(1);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t a = RandomFloat(random);
    const uint32_t b = RandomFloat(random);
    // Operation 0 divides, 1 takes a square root, and 2 and 3 both divide by a square root, which
    // is why the last branch below has no test of its own.
    const uint32_t op = random() % 4;
    SetLane(vu, 3, 1, a);
    SetLane(vu, 9, 3, b);
    // With no event outstanding, the due cycle of this result has to become the next event, which
    // the last assertion checks.
    vu.nextPipelineEvent = Vu::kNoEvent;
    VuJit::Divide(&vu, Divisor(3, 1, 9, 3, op), 100);
    uint32_t expected;
    uint64_t latency = 7;
    if (op == 0) {
      // A denormal divisor counts as zero. The quotient is then the largest value with the signs
      // of both operands combined, and this covers 0 / 0 too, so no NaN arises here.
      expected = (b & 0x7F800000) == 0
                     ? ((a ^ b) & kSign) | kMax
                     : Single(double(Float(NoInfinity(a))) / double(Float(NoInfinity(b))));
    } else if (op == 1) {
      // The sign is stripped before the root, so -4 gives 2 and no negative operand reaches
      // std::sqrt.
      expected = Single(std::sqrt(double(Float(NoInfinity(b & ~kSign)))));
    } else {
      latency = 13;
      // Here both operands go through the full clamp, so a denormal b makes d zero and the result
      // takes the sign of a alone, not the combined sign used for plain division.
      const double d = std::sqrt(std::fabs(double(Float(Clamped(b)))));
      expected = d == 0 ? (a & kSign) | kMax : Single(double(Float(Clamped(a))) / d);
    }
    ASSERT_EQ(vu.pendingQ, expected) << std::hex << "op " << op << " a " << a << " b " << b;
    ASSERT_EQ(vu.qDueCycle, 100 + latency);
    ASSERT_EQ(vu.qPending, 1);
    ASSERT_EQ(vu.nextPipelineEvent, 100 + latency);
  }
}

TEST(VuJitRoutinesTest, DivideEdgeCases) {
  struct Case {
    uint32_t a, b, op, q;
    uint64_t latency;
  };
  // The infinity row expects a quotient just over 0.5, 2^127 divided by the largest single.
  // Treating the divisor as a true infinity would give 0.
  const Case cases[] = {
      {0x3F800000, 0, 0, kMax, 7},                   // 1 / +0
      {0x3F800000, kSign, 0, kSign | kMax, 7},       // 1 / -0
      {0xBF800000, 0x00000005, 0, kSign | kMax, 7},  // -1 / a denormal
      {0x7F000000, 0x7F800000, 0, Bits(Float(0x7F000000) / Float(kMax)),
       7},                                          // x / inf: by the largest
      {0x40800000, 0xC0800000, 1, 0x40000000, 7},   // sqrt ignores the sign
      {0xBF800000, 0, 2, kSign | kMax, 13},         // rsqrt of 0: the dividend's sign
      {0x40000000, 0x40800000, 3, 0x3F800000, 13},  // 2 / sqrt(4)
  };
  Vu vu(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " op " << c.op);
    SetLane(vu, 1, 0, c.a);
    SetLane(vu, 2, 2, c.b);
    vu.nextPipelineEvent = 50;  // an earlier event stays the next one
    VuJit::Divide(&vu, Divisor(1, 0, 2, 2, c.op), 40);
    EXPECT_EQ(vu.pendingQ, c.q);
    EXPECT_EQ(vu.qDueCycle, 40 + c.latency);
    // Issued at 40, a latency of 7 ends at 47 and replaces the event at 50, while a latency of 13
    // ends at 53 and must leave 50 in place.
    EXPECT_EQ(vu.nextPipelineEvent, std::min<uint64_t>(50, 40 + c.latency));
  }
}

// The operation code is split: its low two bits go to bits 0-1 and the rest starts at bit 6,
// around the fixed 0x3C. Code 0x7A gives 0x1E << 6 | 0x3C | 2 = 0x7BE before the register fields
// are added.
uint32_t EfuWord(uint32_t code, uint32_t fs, uint32_t fsf) {
  return 0x80000000 | fsf << 21 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}

TEST(VuJitRoutinesTest, EfuMatchesLibmInDouble) {
  struct Operation {
    uint32_t code;
    uint64_t latency;
    double (*value)(double x, double y, double z, double w, double f);
  };
  // Each function receives the four lanes of the source and, as f, the single lane chosen by fsf.
  // The three codes at the end expect a zero result after one cycle.
  const Operation operations[] = {
      {0x70, 11,
       [](double x, double y, double z, double, double) { return x * x + y * y + z * z; }},
      {0x71, 18,
       [](double x, double y, double z, double, double) { return 1 / (x * x + y * y + z * z); }},
      {0x72, 18,
       [](double x, double y, double z, double, double) {
         return std::sqrt(x * x + y * y + z * z);
       }},
      {0x73, 24,
       [](double x, double y, double z, double, double) {
         return 1 / std::sqrt(x * x + y * y + z * z);
       }},
      {0x74, 54, [](double x, double y, double, double, double) { return std::atan2(y, x); }},
      {0x75, 54, [](double x, double, double z, double, double) { return std::atan2(z, x); }},
      {0x76, 12, [](double x, double y, double z, double w, double) { return x + y + z + w; }},
      {0x78, 12, [](double, double, double, double, double f) { return std::sqrt(std::fabs(f)); }},
      {0x79, 18,
       [](double, double, double, double, double f) { return 1 / std::sqrt(std::fabs(f)); }},
      {0x7A, 12, [](double, double, double, double, double f) { return 1 / f; }},
      {0x7C, 29, [](double, double, double, double, double f) { return std::sin(f); }},
      {0x7D, 54, [](double, double, double, double, double f) { return std::atan(f); }},
      {0x7E, 44, [](double, double, double, double, double f) { return std::exp(-f); }},
      {0x77, 1, [](double, double, double, double, double) { return 0.0; }},
      {0x7B, 1, [](double, double, double, double, double) { return 0.0; }},
      {0x7F, 1, [](double, double, double, double, double) { return 0.0; }},
  };
  std::mt19937 random(2);
  Vu vu(1);
  for (const Operation& operation : operations) {
    for (int i = 0; i < 300; ++i) {
      uint32_t lanes[4];
      for (uint32_t& lane : lanes) lane = RandomFloat(random);
      const uint32_t fsf = random() % 4;
      for (int lane = 0; lane < 4; ++lane) SetLane(vu, 7, lane, lanes[lane]);
      vu.nextPipelineEvent = Vu::kNoEvent;
      VuJit::Efu(&vu, EfuWord(operation.code, 7, fsf), 10);
      // Operands are clamped before the arithmetic, so a denormal acts as signed zero: its
      // reciprocal is infinite in double and Single turns that into the signed largest.
      const auto in = [&](int lane) { return double(Float(Clamped(lanes[lane]))); };
      const uint32_t expected = Single(operation.value(in(0), in(1), in(2), in(3), in(fsf)));
      ASSERT_EQ(vu.pendingP, expected) << std::hex << "code " << operation.code;
      ASSERT_EQ(vu.pDueCycle, 10 + operation.latency);
      ASSERT_EQ(vu.pPending, 1);
      ASSERT_EQ(vu.nextPipelineEvent, 10 + operation.latency);
    }
  }
  // Two fixed cases that do not depend on the random draws: the root ignores the sign of -4, and
  // the reciprocal of zero gives the largest value.
  SetLane(vu, 7, 2, Bits(-4.0f));
  VuJit::Efu(&vu, EfuWord(0x78, 7, 2), 0);
  EXPECT_EQ(vu.pendingP, Bits(2.0f));
  SetLane(vu, 7, 1, 0);
  VuJit::Efu(&vu, EfuWord(0x7A, 7, 1), 0);
  EXPECT_EQ(vu.pendingP, kMax);
}

// ---- deliveries against the interpreter's rule

void RandomPipeline(std::mt19937& random, Vu& vu) {
  vu.mac = random() & 0xFF;
  vu.status = random() & 0xFFF;
  vu.clipping = random() & 0xFFFFFF;
  vu.flagHead = random() % 8;
  vu.flagCount = random() % 9;
  uint64_t due = random() % 20;
  for (int i = 0; i < 8; ++i) {
    // All eight slots are filled, even those beyond flagCount, so a routine that reads past the
    // count picks up stray values and differs. The index wraps: head 6 with i = 3 is slot 1.
    ps2host::VuFlagUpdate& entry = vu.flagRing[(vu.flagHead + i) % 8];
    // Due cycles never decrease from the head onward, and a step of 0 makes several entries fall
    // due together.
    due += random() % 3;
    entry = {due,
             static_cast<uint32_t>(random() & 0xFF),
             static_cast<uint32_t>(random() & 0xFFF),
             static_cast<uint32_t>(random() & 0xFFFFFF),
             static_cast<uint8_t>(random() % 2),
             static_cast<uint8_t>(random() % 2)};
  }
  vu.qPending = random() % 2;
  vu.pPending = random() % 2;
  vu.qDueCycle = random() % 40;
  vu.pDueCycle = random() % 40;
  vu.pendingQ = random();
  vu.pendingP = random();
  vu.registers.vi[kQ] = random();
  vu.p = random();
  vu.nextPipelineEvent = random();
}

void ExpectSamePipeline(const Vu& a, const Vu& b, bool withQp) {
  EXPECT_EQ(a.mac, b.mac);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.clipping, b.clipping);
  EXPECT_EQ(a.flagHead, b.flagHead);
  EXPECT_EQ(a.flagCount, b.flagCount);
  if (!withQp) return;
  EXPECT_EQ(a.registers.vi[kQ], b.registers.vi[kQ]);
  EXPECT_EQ(a.p, b.p);
  EXPECT_EQ(a.qPending, b.qPending);
  EXPECT_EQ(a.pPending, b.pPending);
  EXPECT_EQ(a.nextPipelineEvent, b.nextPipelineEvent);
}

TEST(VuJitRoutinesTest, DeliveriesFollowTheInterpretersRuleOnRandomRings) {
  for (uint32_t seed = 0; seed < 500; ++seed) {
    SCOPED_TRACE(seed);
    for (const bool all : {true, false}) {
      std::mt19937 first(seed), second(seed);
      Vu interpreted(1), compiled(1);
      RandomPipeline(first, interpreted);
      RandomPipeline(second, compiled);
      // Drawn once and used for both units; the second generator lags by one draw from here, which
      // no longer matters.
      const uint64_t cycle = first() % 40;
      if (all) {
        ps2host::DeliverVuPipeline(interpreted, cycle);
        VuJit::RetireDue(&compiled, cycle);
        EXPECT_EQ(compiled.cycle, cycle);
      } else {
        // The interpreter's rule for the ring alone: Q and P set so that none is due.
        interpreted.qPending = interpreted.pPending = 0;
        // RetireFlags is expected to leave the next event alone, so the interpreter's value is put
        // back after its delivery; otherwise the final comparison would test a difference that is
        // intended.
        const uint64_t event = interpreted.nextPipelineEvent;
        ps2host::DeliverVuPipeline(interpreted, cycle);
        interpreted.nextPipelineEvent = event;
        compiled.qPending = compiled.pPending = 0;
        VuJit::RetireFlags(&compiled, cycle);
        EXPECT_EQ(compiled.nextPipelineEvent, event);
      }
      ExpectSamePipeline(interpreted, compiled, true);
    }
  }
}

// The ring starts in slot 7 and continues in slot 0. At cycle 9 the head, due at 10, holds back
// the entry due at 5. At cycle 10 both leave in ring order, so MAC ends as 0x22 and the head
// becomes (7 + 2) % 8 = 1.
TEST(VuJitRoutinesTest, OnlyDueEntriesLeaveAndOnlyFromTheHead) {
  Vu vu(0);
  vu.flagHead = 7;
  vu.flagCount = 2;
  vu.flagRing[7] = {10, 0x11, 0x3, 0, 1, 0};
  vu.flagRing[0] = {5, 0x22, 0x0, 0, 1, 0};  // due earlier but behind the head
  VuJit::RetireFlags(&vu, 9);
  EXPECT_EQ(vu.flagCount, 2u);
  EXPECT_EQ(vu.mac, 0u);
  vu.qPending = 1;
  vu.qDueCycle = 10;
  vu.pendingQ = 0x1234;
  VuJit::RetireDue(&vu, 10);  // due exactly now
  EXPECT_EQ(vu.registers.vi[kQ], 0x1234u);
  EXPECT_EQ(vu.flagCount, 0u);
  EXPECT_EQ(vu.flagHead, 1u);
  EXPECT_EQ(vu.mac, 0x22u);
  EXPECT_EQ(vu.nextPipelineEvent, Vu::kNoEvent);
}

// ---- the generic lower routine against the interpreter

const char* const kLowerTwins[] = {
    "move.xyzw vf1, vf2", "move.yw vf30, vf5",   "move.x vf0, vf5",
    "mr32.xz vf1, vf2",   "mr32.xyzw vf9, vf27", "div q, vf1x, vf2w",
    "div q, vf3z, vf0x",  "sqrt q, vf8z",        "rsqrt q, vf1z, vf2w",
    "mtir vi1, vf2x",     "mtir vi15, vf31w",    "mfir.xyzw vf1, vi2",
    "mfir.yz vf20, vi13", "mfir.w vf0, vi3",     "iadd vi1, vi2, vi3",
    "isub vi4, vi5, vi6", "iadd vi0, vi2, vi3",  "iaddi vi1, vi2, -16",
    "iaddi vi7, vi7, 15", "iand vi7, vi8, vi9",  "ior vi10, vi11, vi12",
    "rinit r, vf22z",     "rget.xyzw vf1, r",    "rget.y vf19, r",
    "rnext.xw vf8, r",    "rxor r, vf12y",       "waitq",
};

// VF0 and VI0 are left as constructed because they are constant registers. R gets a fixed exponent
// and a random mantissa, a value from 1.0 up to but not including 2.0.
void RandomRegisters(std::mt19937& random, Vu& vu) {
  for (int reg = 1; reg < 32; ++reg) {
    for (int lane = 0; lane < 4; ++lane) SetLane(vu, reg, lane, RandomFloat(random));
  }
  for (int reg = 1; reg < 16; ++reg) vu.registers.vi[reg] = random() & 0xFFFF;
  vu.registers.vi[20] = 0x3F800000 | (random() & 0x7FFFFF);  // R
  vu.registers.vi[kQ] = RandomFloat(random);
}

TEST(VuJitRoutinesTest, GenericLowerAndCommitMatchTheInterpreter) {
  for (const char* const text : kLowerTwins) {
    std::vector<uint32_t> words;
    std::string error;
    ASSERT_TRUE(vuasm::Assemble(std::string(text) + " | nop", &words, &error)) << error;
    const uint32_t lower = words[0];
    // Matches the forms with Q as destination, div, sqrt and rsqrt, but not "waitq", which has no
    // comma after the q.
    const bool divides = std::string(text).find("q, ") != std::string::npos;
    for (uint32_t seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(testing::Message() << text << " seed " << seed);
      std::mt19937 first(seed), second(seed);
      Vu interpreted(0), compiled(0);
      RandomRegisters(first, interpreted);
      RandomRegisters(second, compiled);
      std::memcpy(interpreted.micro, words.data(), 8);
      ps2host::VuPairOutcome outcome;
      ps2host::InterpretPair(interpreted, 0, &outcome);

      const uint32_t ft = (lower >> 16) & 31;
      const uint32_t dest = (lower >> 21) & 15;
      // The last argument repeats the destination for the routine: the register in bits 0-4 and
      // the component mask from bit 5. The result is parked until CommitDeferred writes it.
      VuJit::LowerGeneric(&compiled, lower, ft | dest << 5);
      ASSERT_EQ(compiled.jitFault, 0);
      // The low bits are zero because the upper is a NOP and claims no register. Bit 10 asks for
      // ready cycles, which the comparison of readyTime below relies on.
      VuJit::CommitDeferred(&compiled, 0, 1u << 10);

      EXPECT_EQ(std::memcmp(interpreted.registers.vf, compiled.registers.vf,
                            sizeof interpreted.registers.vf),
                0);
      EXPECT_EQ(
          std::memcmp(interpreted.readyTime, compiled.readyTime, sizeof interpreted.readyTime), 0);
      for (int reg = 0; reg < 32; ++reg) {
        // LowerGeneric puts the new Q straight into its register, so that slot is compared with
        // the interpreter's pendingQ instead.
        if (reg == kQ && divides) continue;  // the interpreter keeps the new Q pending
        EXPECT_EQ(interpreted.registers.vi[reg], compiled.registers.vi[reg]) << "vi " << reg;
      }
      if (divides) {
        EXPECT_EQ(interpreted.pendingQ, compiled.registers.vi[kQ]);
      }
      EXPECT_EQ(compiled.registers.vi[0], 0u);
    }
  }
}

TEST(VuJitRoutinesTest, TheUppersComponentsWinAndAParkedVf0WriteIsDropped) {
  Vu vu(1);
  for (int lane = 0; lane < 4; ++lane) SetLane(vu, 2, lane, Bits(float(lane + 1)));
  for (int lane = 0; lane < 4; ++lane) SetLane(vu, 1, lane, Bits(9.0f));
  std::vector<uint32_t> words;
  std::string error;
  ASSERT_TRUE(vuasm::Assemble("move.xyzw vf1, vf2 | nop", &words, &error)) << error;
  // The lower reads its sources here, before the upper's result is stored, and the commit comes
  // after both. That order is what lets the upper win on shared components.
  VuJit::LowerGeneric(&vu, words[0], 1 | 15 << 5);
  EXPECT_EQ(vu.registers.vf[1][0], 9.0f);  // parked, not yet written
  EXPECT_EQ(ps2host::ThreadLowerDeferred().reg, 1);
  vu.registers.vf[1][1] = 7.0f;  // the upper of the pair wrote y and w of VF1
  vu.registers.vf[1][3] = 7.0f;
  // The upper's write is passed as register number plus one, so that 0 can mean none, with its
  // mask from bit 6. In the mask x is 8 and w is 1, so 0x5 is y and w, and VF1 ends as 1, 7, 3, 7.
  VuJit::CommitDeferred(&vu, 20, (1 + 1) | 0x5 << 6);
  EXPECT_EQ(vu.registers.vf[1][0], 1.0f);
  EXPECT_EQ(vu.registers.vf[1][1], 7.0f);
  EXPECT_EQ(vu.registers.vf[1][2], 3.0f);
  EXPECT_EQ(vu.registers.vf[1][3], 7.0f);
  EXPECT_EQ(vu.readyTime[1][0], 0u);  // bit 10 clear: no ready cycles

  // A write to VF0 that was parked is dropped at the commit; VI0 reads 0 afterwards.
  const lifted::Context before = vu.registers;
  // The parked write is filled in by hand through the reference, aimed at both VF0 and VI0. The
  // commit has to discard both, and even with bit 10 set VF0 gets no ready cycle.
  ps2host::VuLowerDeferred& parked = ps2host::ThreadLowerDeferred();
  parked.reg = 0;
  parked.mask = 15;
  parked.value[0] = 0x40000000;
  parked.integersChanged = 1;
  parked.integers[0] = 5;
  VuJit::CommitDeferred(&vu, 20, 1u << 10);
  EXPECT_EQ(std::memcmp(&before, &vu.registers, sizeof before), 0);
  EXPECT_EQ(vu.readyTime[0][0], 0u);
}

// A word the executor rejects leaves the registers as they were and parks the abort.
TEST(VuJitRoutinesTest, ARejectedLowerWordIsUndoneAndParked) {
  Vu vu(1);
  std::mt19937 random(3);
  RandomRegisters(random, vu);
  const lifted::Context before = vu.registers;
  const uint32_t word = 0x80000000 | 0x3E | (0x3F >> 2) << 6 | 1 << 11 | 2 << 16 | 15 << 21;
  VuJit::LowerGeneric(&vu, word, 2 | 15 << 5);
  EXPECT_EQ(vu.jitFault, 1);
  EXPECT_EQ(std::memcmp(&before, &vu.registers, sizeof before), 0);
  // A register of -1 means nothing is parked, so a commit that follows has no vector write to
  // apply for the rejected word.
  EXPECT_EQ(ps2host::ThreadLowerDeferred().reg, -1);
  const std::exception_ptr parked = ps2host::TakeParkedVuException();
  // This must stop the test on null, since std::rethrow_exception requires a non-null pointer.
  ASSERT_NE(parked, nullptr);
  try {
    std::rethrow_exception(parked);
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.kind, 5u);
  }
}

}  // namespace
