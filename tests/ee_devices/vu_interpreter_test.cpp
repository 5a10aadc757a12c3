/*
 * Runs short assembled VU programs and compares registers, flags, data memory, pair counts and
 * cycles with values worked out beforehand. The table cases share one body that loads a program,
 * applies the start state, runs from address 0 and checks the end state. Separate tests cover run
 * limits, an aborted run, EFU results, arithmetic against an oracle and the reporting of data
 * accesses. A program line is one pair, lower | upper, and the pair after an [e] still runs.
 */
#include "ee_devices/vu_interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "guest/exceptions.h"
#include "tests/ee_devices/vu_test_support.h"
#include "tests/guest/float_oracle.h"

namespace {

using ks2test::B;
using ks2test::Bits;
using ks2test::DataWords;
using ks2test::LoadProgram;
using ks2test::SetVf;
using ps2host::Vu;

constexpr int kQ = 22;
constexpr int kI = 21;

// One program with its start state and the state it must leave, worked out by hand from the
// pairing, stall and pipeline rules. cycle is the unit's time after the run (64 included).
struct ProgramCase {
  const char* name;
  const char* program;
  std::function<void(Vu&)> setUp;
  std::function<void(Vu&)> check;
  uint64_t pairs;
  // Pairs issued plus stall cycles plus the 64. When the second pair reads the vf2 that the first
  // has just computed, that is 3 pairs + 3 stalls + 64 = 70.
  uint64_t cycle;
  // Byte address after the pair that follows [e]. A pair takes 8 bytes, so three straight pairs
  // from 0 end at 0x18.
  uint32_t tpc;
};

class VuInterpreterTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(VuInterpreterTest, RunsToTheExpectedState) {
  const ProgramCase& c = GetParam();
  auto vu = std::make_unique<Vu>(1);  // own memories, not the bus's
  vu->translationsAllowed = 0;
  LoadProgram(*vu, c.program);
  if (c.setUp) c.setUp(*vu);
  EXPECT_EQ(vu->Start(0, 1000), c.pairs);
  EXPECT_EQ(vu->cycle, c.cycle);
  EXPECT_EQ(vu->tpc, c.tpc);
  EXPECT_EQ(vu->registers.vi[0], 0u);
  EXPECT_EQ(vu->registers.vf[0][3], 1.0f);
  c.check(*vu);
}

const ProgramCase kCases[] = {
    {"LoadAndAddInOnePairReadTheOldValue",
     "lq.xyzw vf1, 0(vi0) | add.xyzw vf2, vf1, vf1\n nop | nop [e]\n nop | nop",
     [](Vu& vu) {
       // vf1 starts as 1 to 4 and memory holds 10 to 40: the add must give 1 + 1 = 2 from the old
       // register, while the load still lands in vf1.
       SetVf(vu, 1, 1, 2, 3, 4);
       const float memory[4] = {10, 20, 30, 40};
       std::memcpy(DataWords(vu, 0), memory, 16);
     },
     [](Vu& vu) {
       EXPECT_EQ(vu.registers.vf[2][0], 2.0f);
       EXPECT_EQ(vu.registers.vf[2][3], 8.0f);
       EXPECT_EQ(vu.registers.vf[1][0], 10.0f);
       EXPECT_EQ(vu.registers.vf[1][3], 40.0f);
     },
     3, 3 + 64, 0x18},
    {"TheUpperWinsALaneBothWrite",
     "lq.xyzw vf1, 0(vi0) | addw.x vf1, vf0, vf0\n nop | nop [e]\n nop | nop",
     [](Vu& vu) {
       const float memory[4] = {10, 20, 30, 40};
       std::memcpy(DataWords(vu, 0), memory, 16);
     },
     [](Vu& vu) {
       // Both halves target x: the add gives 0 + 1 = 1 and beats the loaded 10, while y, which the
       // add leaves alone, gets the loaded 20.
       EXPECT_EQ(vu.registers.vf[1][0], 1.0f);
       EXPECT_EQ(vu.registers.vf[1][1], 20.0f);
     },
     3, 3 + 64, 0x18},
    {"AResultReadByTheNextPairStallsThreeCycles",
     "nop | add.xyzw vf2, vf1, vf1\n nop | add.xyzw vf3, vf2, vf2 [e]\n nop | nop",
     [](Vu& vu) { SetVf(vu, 1, 1, 1, 1, 1); },
     [](Vu& vu) { EXPECT_EQ(vu.registers.vf[3][2], 4.0f); }, 3, 6 + 64, 0x18},
    {"DivideReachesQAfterSevenCyclesAndWaitqWaitsForIt",
     "div q, vf1x, vf2y | nop\n nop | mulq.x vf3, vf1, q\n waitq | mulq.y vf4, vf1, q [e]\n"
     " nop | nop",
     [](Vu& vu) {
       // div issues at cycle 0 and is due at 7. The mulq at cycle 1 does not wait and takes the
       // old Q; waitq holds the third pair until 7, so the pairs issue at 0, 1, 7 and 8 and the
       // run ends at 9.
       SetVf(vu, 1, 6, 6, 0, 0);
       SetVf(vu, 2, 0, 2, 0, 0);
       vu.registers.vi[kQ] = B(1.0f);
     },
     [](Vu& vu) {
       EXPECT_EQ(vu.registers.vf[3][0], 6.0f);   // the old Q
       EXPECT_EQ(vu.registers.vf[4][1], 18.0f);  // 6 / 2
       EXPECT_EQ(vu.registers.vi[kQ], B(3.0f));
     },
     4, 9 + 64, 0x20},
    {"FmandSeesTheMacFlagsFourCyclesAfterTheAdd",
     "iaddiu vi1, vi0, 0x7FFF | add.xyzw vf2, vf1, vf0\n fmand vi2, vi1 | nop\n nop | nop\n"
     " nop | nop\n fmand vi3, vi1 | nop [e]\n nop | nop",
     [](Vu& vu) { SetVf(vu, 1, -1, 0, 1, 2); },
     [](Vu& vu) {
       // vi1 is the mask 0x7FFF. The fmand one pair after the add still sees the old flags, 0; the
       // one four pairs after it sees the new ones.
       EXPECT_EQ(vu.registers.vi[2], 0u);
       EXPECT_EQ(vu.registers.vi[3], 0x84u);  // sign of x, zero of y
       // -1, 0, 1, 2 plus 0, 0, 0, 1 is -1, 0, 1, 3: the sign of x is 0x80 and the zero of y is
       // 0x04. Status 0xC3 holds zero and sign as 0x03 and their sticky copies as 0xC0.
       EXPECT_EQ(vu.mac, 0x84u);
       EXPECT_EQ(vu.status, 0xC3u);
     },
     6, 6 + 64, 0x30},
    {"MaxAndMiniLeaveTheFlags",
     "nop | max.xyzw vf2, vf1, vf0\n nop | mini.xyzw vf3, vf1, vf0 [e]\n nop | nop",
     [](Vu& vu) {
       SetVf(vu, 1, -1, 0, 1, 2);
       vu.mac = vu.latestMac = 0x55;
     },
     [](Vu& vu) {
       EXPECT_EQ(vu.mac, 0x55u);
       EXPECT_EQ(vu.registers.vf[2][0], 0.0f);
       EXPECT_EQ(vu.registers.vf[3][0], -1.0f);
     },
     3, 3 + 64, 0x18},
    {"EsinWaitpAndMfp", "esin p, vf1x | nop\n waitp | nop\n mfp.xz vf2, p | nop [e]\n nop | nop",
     [](Vu& vu) { SetVf(vu, 1, 0.5f, 0, 0, 0); },
     [](Vu& vu) {
       const uint32_t sine = ks2test::TruncateToSingle(std::sin(0.5), 0);
       EXPECT_EQ(vu.p, sine);
       EXPECT_EQ(Bits(vu.registers.vf[2][0]), sine);
       EXPECT_EQ(Bits(vu.registers.vf[2][2]), sine);
       EXPECT_EQ(vu.registers.vf[2][1], 0.0f);
     },
     4, 32 + 64, 0x20},
    {"ClipShiftsTheJudgementsInAndFcandSeesThemLater",
     "nop | clipw.xyz vf1, vf2w\n fcand vi1, 0x800 | nop\n iadd vi2, vi1, vi0 | nop\n"
     " nop | nop\n fcand vi1, 0x800 | nop [e]\n nop | nop",
     [](Vu& vu) {
       // The bound is |-1| = 1: x = 2 exceeds it and sets bit 0, y = -2 is below -1 and sets bit
       // 3, z = 0.5 sets nothing. The old 0x3F moves up six bits to 0xFC0, and with 9 that makes
       // 0xFC9.
       SetVf(vu, 1, 2, -2, 0.5f, 0);
       SetVf(vu, 2, 0, 0, 0, -1);  // |w| is the bound
       vu.clipping = vu.latestClipping = 0x3F;
     },
     [](Vu& vu) {
       EXPECT_EQ(vu.registers.vi[2], 0u);
       EXPECT_EQ(vu.registers.vi[1], 1u);
       EXPECT_EQ(vu.clipping, 0xFC9u);  // x > w, y < -w, after the old judgement
     },
     6, 6 + 64, 0x30},
    {"TheIBitLoadsIAfterTheUpperRan",
     "loi 2.0 | addi.x vf1, vf0, i [i]\n nop | addi.y vf1, vf0, i [e]\n nop | nop",
     [](Vu& vu) { vu.registers.vi[kI] = B(1.0f); },
     [](Vu& vu) {
       // loi keeps its constant in the lower word of the pair. The upper of that same pair still
       // adds the old 1.0, and the next pair adds 2.0.
       EXPECT_EQ(vu.registers.vf[1][0], 1.0f);
       EXPECT_EQ(vu.registers.vf[1][1], 2.0f);
       EXPECT_EQ(vu.registers.vi[kI], B(2.0f));
     },
     3, 3 + 64, 0x18},
    {"TheDelaySlotRunsAndTheSkippedPairDoesNot",
     "iaddiu vi1, vi0, 1 | nop\n b skip | nop\n iaddiu vi2, vi0, 2 | nop\n"
     " iaddiu vi3, vi0, 3 | nop\n skip: nop | nop [e]\n nop | nop",
     nullptr,
     [](Vu& vu) {
       EXPECT_EQ(vu.registers.vi[2], 2u);
       EXPECT_EQ(vu.registers.vi[3], 0u);
     },
     5, 5 + 64, 0x30},
    {"BalJrAndJalrLinkInPairs",
     "bal vi15, sub | nop\n nop | nop\n iaddiu vi2, vi0, 0x40 | nop\n jalr vi14, vi2 | nop\n"
     " nop | nop\n nop | nop [e]\n nop | nop\n"
     ".org 0x100\n sub: jr vi15 | nop\n iaddiu vi3, vi0, 7 | nop\n"
     ".org 0x200\n jr vi14 | nop\n nop | nop",
     nullptr,
     [](Vu& vu) {
       // Links and jump registers count pairs of 8 bytes: bal at 0 links pair 2 (0x10), jalr at
       // 0x18 links pair 5 (0x28), and vi2 = 0x40 jumps to 0x200.
       EXPECT_EQ(vu.registers.vi[15], 2u);
       EXPECT_EQ(vu.registers.vi[14], 5u);
       EXPECT_EQ(vu.registers.vi[3], 7u);
     },
     11, 11 + 64, 0x38},
    {"Vi0StaysZero",
     "iaddiu vi0, vi0, 5 | nop\n iadd vi1, vi0, vi0 | nop [e]\n mtir vi0, vf1x | nop",
     [](Vu& vu) { SetVf(vu, 1, 0, 0, 0, 0); }, [](Vu& vu) { EXPECT_EQ(vu.registers.vi[1], 0u); }, 3,
     3 + 64, 0x18},
    {"StoresWrapAtTheEndOfDataMemory",
     "iaddiu vi1, vi0, 1023 | nop\n sq.xw vf1, 1(vi1) | nop [e]\n isw.y vi1, 1025(vi0) | nop",
     [](Vu& vu) { SetVf(vu, 1, 5, 6, 7, 8); },
     [](Vu& vu) {
       // vi1 + 1 = 1024 is one past the last quadword, 1023, and lands on 0; 1025 lands on 1. The
       // z of quadword 0 is not in the mask .xw and stays 0.
       EXPECT_EQ(DataWords(vu, 0)[0], B(5.0f));
       EXPECT_EQ(DataWords(vu, 0)[2], 0u);
       EXPECT_EQ(DataWords(vu, 0)[3], B(8.0f));
       EXPECT_EQ(DataWords(vu, 1)[1], 1023u);
     },
     3, 3 + 64, 0x18},
    {"AnEBitInTheFirstPairRunsTwoPairs", "nop | nop [e]\n nop | nop", nullptr, [](Vu&) {}, 2,
     2 + 64, 0x10},
};

INSTANTIATE_TEST_SUITE_P(Programs, VuInterpreterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VuRunLimitTest, ARunStoppedByItsLimitContinuesAtTpcWithoutItsBranch) {
  auto vu = std::make_unique<Vu>(1);
  vu->translationsAllowed = 0;
  LoadProgram(*vu,
              "top: iaddi vi1, vi1, 1 | nop\n b top | nop\n nop | nop\n nop | nop [e]\n"
              " nop | nop");
  // 0x4003 masks to 0. The five pairs are iaddi, b, delay slot, iaddi, b, so the limit falls
  // between a taken branch and its delay slot.
  EXPECT_EQ(vu->Start(0x4003, 5), 5u);  // masked to the memory and the pair
  EXPECT_EQ(vu->tpc, 0x10u);            // the delay slot is next
  EXPECT_EQ(vu->registers.vi[1], 2u);
  // Resuming at 0x10 runs the delay slot and falls through to the [e] pair and its successor: 3
  // pairs, with vi1 unchanged.
  EXPECT_EQ(vu->Start(vu->tpc, 1000), 3u);  // the taken branch was not kept
  EXPECT_EQ(vu->tpc, 0x28u);
  EXPECT_EQ(vu->registers.vi[1], 2u);
  EXPECT_EQ(vu->startCount[0], 1u);
  EXPECT_EQ(vu->startCount[2], 1u);
  EXPECT_EQ(vu->StartCounts().size(), 2u);
  EXPECT_EQ(vu->counters.pairs, 8u);
}

TEST(VuRunLimitTest, AnUnsupportedLowerEndsTheRunThroughTheCaller) {
  auto vu = std::make_unique<Vu>(0);
  vu->translationsAllowed = 0;
  LoadProgram(*vu, ".w 0x800003F8 | nop\n nop | nop [e]\n nop | nop");  // special 0x38: none
  // The abort leaves Start as an exception, so MXCSR is compared around it: the caller must get
  // its rounding and exception settings back on this path too.
  const uint32_t before = _mm_getcsr();
  EXPECT_THROW(vu->Start(0, 100), lifted::Abort);
  EXPECT_EQ(_mm_getcsr(), before);
}

// EFU results against the formulas in double with libm, truncated to a single.
TEST(VuEfuTest, ResultsFollowTheFormulasInDouble) {
  struct EfuCase {
    const char* instruction;
    float x, y, z, w;
    double expected;  // NaN: no exact form, checked as the largest float
    uint64_t latency;
  };
  const double nan = std::nan("");
  // w is 9 in the sums and lengths over three lanes to show that it takes no part: esadd of 1, 2,
  // 3 is 1 + 4 + 9 = 14. esum adds four lanes, and esqrt of -2 uses the magnitude.
  const EfuCase cases[] = {
      {"esadd p, vf1", 1, 2, 3, 9, 14, 11},
      {"ersadd p, vf1", 1, 2, 3, 9, 1.0 / 14, 18},
      {"eleng p, vf1", 3, 4, 0, 9, 5, 18},
      {"erleng p, vf1", 1, 1, 1, 9, 1 / std::sqrt(3.0), 24},
      {"eatanxy p, vf1", 1, 2, 0, 0, std::atan2(2.0, 1.0), 54},
      {"eatanxz p, vf1", 1, 0, -2, 0, std::atan2(-2.0, 1.0), 54},
      {"esum p, vf1", 1, 2, 3, 4.5f, 10.5, 12},
      {"esqrt p, vf1y", 0, -2, 0, 0, std::sqrt(2.0), 12},
      {"ersqrt p, vf1z", 0, 0, 7, 0, 1 / std::sqrt(7.0), 18},
      {"ercpr p, vf1x", 3, 0, 0, 0, 1.0 / 3, 12},
      {"ercpr p, vf1x", 0, 0, 0, 0, nan, 12},  // infinity clamped
      {"esin p, vf1w", 0, 0, 0, 1.25f, std::sin(1.25), 29},
      {"esin p, vf1x", 0, 0, 0, 0, 0, 29},
      {"eatan p, vf1x", 0.75f, 0, 0, 0, std::atan(0.75), 54},
      {"eexp p, vf1x", 0.5f, 0, 0, 0, std::exp(-0.5), 44},
  };
  for (const EfuCase& c : cases) {
    auto vu = std::make_unique<Vu>(0);
    vu->translationsAllowed = 0;
    LoadProgram(*vu, std::string(c.instruction) + " | nop\n waitp | nop [e]\n nop | nop");
    SetVf(*vu, 1, c.x, c.y, c.z, c.w);
    vu->Start(0, 100);
    const uint32_t expected =
        std::isnan(c.expected) ? ks2test::kMax : ks2test::TruncateToSingle(c.expected, 0);
    EXPECT_EQ(vu->p, expected) << c.instruction << " " << c.x;
    EXPECT_EQ(vu->cycle, c.latency + 2 + 64) << c.instruction;  // waitp issued at the due time
  }
}

// Upper arithmetic goes through the EE's FMAC routines; checked against the independent oracle
// (double precision, truncation, clamping) over seeded random operands.
TEST(VuUpperTest, ArithmeticMatchesTheFloatOracle) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> value(-1e4f, 1e4f);
  auto vu = std::make_unique<Vu>(1);
  vu->translationsAllowed = 0;
  LoadProgram(*vu,
              "nop | add.xyzw vf3, vf1, vf2\n nop | mul.xyzw vf4, vf1, vf2\n"
              " nop | sub.xyzw vf5, vf1, vf2 [e]\n nop | nop");
  for (int round = 0; round < 200; ++round) {
    float a[4], b[4];
    for (int lane = 0; lane < 4; ++lane) {
      a[lane] = value(random);
      b[lane] = round % 5 == 0 ? ks2test::F(0x7F800000) : value(random);  // infinity clamps
    }
    SetVf(*vu, 1, a[0], a[1], a[2], a[3]);
    SetVf(*vu, 2, b[0], b[1], b[2], b[3]);
    vu->Start(0, 100);
    for (int lane = 0; lane < 4; ++lane) {
      // The operands are clamped first, then the sum and product are formed in double and
      // truncated; subtraction is the sum with y negated. Bits are compared, so the sign of a zero
      // counts.
      const double x = ks2test::F(ks2test::VuOperand(B(a[lane])));
      const double y = ks2test::F(ks2test::VuOperand(B(b[lane])));
      EXPECT_EQ(B(vu->registers.vf[3][lane]), ks2test::TruncatedSum(x, y));
      EXPECT_EQ(B(vu->registers.vf[4][lane]), ks2test::TruncatedProduct(x, y));
      EXPECT_EQ(B(vu->registers.vf[5][lane]), ks2test::TruncatedSum(x, -y));
    }
  }
}

}  // namespace

namespace {

// Keeps the accesses in order as kind, quadword and lane mask, with x = 8, y = 4, z = 2 and w = 1,
// so a read of x and z at quadword 1 is r1/10.
struct AccessLog final : ps2host::Vu::Accesses {
  std::vector<std::string> entries;
  void Read(uint32_t quadword, uint32_t lanes) override {
    entries.push_back("r" + std::to_string(quadword) + "/" + std::to_string(lanes));
  }
  void Write(uint32_t quadword, uint32_t lanes) override {
    entries.push_back("w" + std::to_string(quadword) + "/" + std::to_string(lanes));
  }
};

TEST(VuAccessesTest, EveryDataAccessIsReportedMaskedWithItsLanes) {
  auto vu = std::make_unique<Vu>(1);
  AccessLog log;
  vu->accesses = &log;
  LoadProgram(
      *vu,
      "iaddiu vi1, vi0, 1023 | nop\n lq.xz vf1, 2(vi1) | nop\n sq.w vf1, 0(vi1) | nop\n"
      " ilw.zw vi2, 5(vi0) | nop\n isw.xy vi2, 6(vi0) | nop\n lqi.y vf2, (vi1++) | nop\n"
      " sqd.xyzw vf2, (--vi1) | nop\n ilwr.w vi3, (vi1) | nop\n iswr.x vi3, (vi1) | nop [e]\n"
      " nop | nop");
  vu->Start(0, 100);
  // vi1 is 1023, so 2(vi1) is 1025 and is reported as 1. ilw.zw reports z alone, 2, while isw.xy
  // reports both lanes, 12. lqi reads at 1023 and then steps vi1 to 1024; sqd steps back first and
  // writes at 1023.
  const std::vector<std::string> expected = {"r1/10",   "w1023/1",  "r5/2",    "w6/12",
                                             "r1023/4", "w1023/15", "r1023/1", "w1023/8"};
  EXPECT_EQ(log.entries, expected);
}

}  // namespace

namespace {

TEST(VuRunLimitTest, ALongRunCutByItsLimitSaysSo) {
  auto vu = std::make_unique<Vu>(1);
  vu->translationsAllowed = 0;
  LoadProgram(*vu, ".org 0x100\n top: b top | nop\n nop | nop");
  ::testing::internal::CaptureStderr();
  // The loop is a branch and its delay slot with no [e], so the run stops at the limit. 2097152 is
  // even, so it stops back at 0x100.
  EXPECT_EQ(vu->Start(0x100, 2097152), 2097152u);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "[vu] VU1 run from 0x100: 2097152 pairs (2097152 interpreted), ended at 0x100 - its "
            "limit\n");
}

}  // namespace
