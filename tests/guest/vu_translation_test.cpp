#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_microprogram_call.h"
#include "ee_devices/vu_translation_registry.h"
#include "guest/exceptions.h"
#include "guest/vu_translation.h"

namespace {

using ps2host::Vu;
using ps2host::VuBlockFunction;
using ps2host::VuFlagUpdate;
using ps2host::VuRunBlock;
using ps2host::VuTranslation;

// ---- Pipeline ----

TEST(VuPipelineTest, EmptyRingOnlyRetiresQAndP) {
  Vu vu(1);
  vu.cycle = 100;
  vu.status = 0xC3;
  vu.mac = 0x55;
  vu.qPending = 1;
  vu.pendingQ = 0x40000000;
  vu.qDueCycle = 100;
  vu.pPending = 1;
  vu.pendingP = 0x3F800000;
  vu.pDueCycle = 107;
  vu.AdvancePipeline();
  EXPECT_EQ(vu.registers.vi[22], 0x40000000u);
  EXPECT_EQ(vu.qPending, 0);
  EXPECT_EQ(vu.pPending, 1);
  EXPECT_EQ(vu.p, 0u);
  EXPECT_EQ(vu.nextPipelineEvent, 107u);
  EXPECT_EQ(vu.status, 0xC3u);
  EXPECT_EQ(vu.mac, 0x55u);

  vu.cycle = 107;
  vu.AdvancePipeline();
  EXPECT_EQ(vu.p, 0x3F800000u);
  EXPECT_EQ(vu.pPending, 0);
  EXPECT_EQ(vu.nextPipelineEvent, Vu::kNoEvent);
}

TEST(VuPipelineTest, DueFlagUpdatesApplyInRingOrderAndLaterOnesWait) {
  Vu vu(1);
  vu.status = 0x42;  // sign and sticky zero
  // Four entries starting near the end of the ring, so the head wraps.
  vu.flagHead = 6;
  vu.flagCount = 4;
  auto at = [&](uint32_t i) -> VuFlagUpdate& { return vu.flagRing[(6 + i) % 8]; };
  at(0) = VuFlagUpdate{10, 0x11, 0x41, 0, 1, 0};     // zero + sticky zero
  at(1) = VuFlagUpdate{11, 0, 0, 0x3F, 0, 1};        // clipping only
  at(2) = VuFlagUpdate{12, 0x80, 0x82, 0x00, 1, 0};  // sign + sticky sign
  at(3) = VuFlagUpdate{13, 0xFF, 0x03, 0x15, 1, 1};  // not due yet
  vu.cycle = 12;
  vu.AdvancePipeline();
  EXPECT_EQ(vu.mac, 0x80u);
  // Bits 0-1 come from the last applied entry; sticky bits 6-7 accumulate; others stay.
  EXPECT_EQ(vu.status, 0x02u | 0x40u | 0x80u);
  EXPECT_EQ(vu.clipping, 0x3Fu);
  EXPECT_EQ(vu.flagCount, 1u);
  EXPECT_EQ(vu.flagHead, 1u);

  vu.cycle = 13;
  vu.AdvancePipeline();
  EXPECT_EQ(vu.mac, 0xFFu);
  EXPECT_EQ(vu.status, 0x03u | 0xC0u);
  EXPECT_EQ(vu.clipping, 0x15u);
  EXPECT_EQ(vu.flagCount, 0u);
}

// ---- Translated programs and the runner ----

std::vector<std::string> gTrace;

// A pair as blocks account it.
void Pair(Vu& vu, VuRunBlock& run) {
  run.cycles += 1;
  vu.cycle += 1;
}

void Add12(Vu& vu) {  // VF1.x += VF2.x, standing in for the pair's arithmetic
  vu.registers.vf[1][0] += vu.registers.vf[2][0];
}

// Program A at 0x400: block 0x400 (2 pairs) chains to block 0x410 (end bit, then its delay slot).
void A400(Vu& vu, VuRunBlock& run, uint64_t limit);
void A410(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  gTrace.push_back("A410");
  Pair(vu, run);  // end bit
  Add12(vu);
  Pair(vu, run);  // its delay slot
  run.nextPc = 0x420;
  run.stopped = 1;
}
void A400(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  gTrace.push_back("A400");
  Pair(vu, run);
  Add12(vu);
  Pair(vu, run);
  run.nextPc = 0x410;
  A410(vu, run, limit);
}
void A400Fast(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  gTrace.push_back("A400fast");
  Pair(vu, run);
  Pair(vu, run);
  run.nextPc = 0x410;
}

const uint32_t kCodeA[] = {1, 0x400, 8, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
const uint32_t kEntriesA[] = {0x400, 0x410};
const VuBlockFunction kFunctionsA[] = {A400, A410};
const VuBlockFunction kFastA[] = {A400Fast, A410};
const VuTranslation kProgramA{1, 0x400,  kCodeA,  kEntriesA, kFunctionsA,
                              2, kFastA, nullptr, nullptr,   nullptr};

// Program B at 0x600 on VU1: block 0x600 leaves at a branch target 0x610 that is flagged, so the
// runner continues there with the second table; 0x610's second function ends the program.
void B600(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 3 > limit) return;
  gTrace.push_back("B600");
  Pair(vu, run);
  Pair(vu, run);  // branch
  Pair(vu, run);  // its delay slot; the target is handed back
  run.nextPc = 0x610;
  run.leave = 1;
}
void B610(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  gTrace.push_back("B610");
  Pair(vu, run);
  Pair(vu, run);
  run.nextPc = 0x620;
  run.stopped = 1;
}
void B610Second(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  gTrace.push_back("B610second");
  Pair(vu, run);
  Pair(vu, run);
  run.nextPc = 0x620;
  run.stopped = 1;
}

const uint32_t kCodeB[] = {2, 0x600, 2, 0xB0, 0xB1, 0x610, 2, 0xB2, 0xB3};
const uint32_t kEntriesB[] = {0x600, 0x610};
const VuBlockFunction kFunctionsB[] = {B600, B610};
const uint8_t kFlagsB[] = {0, 1};
const VuBlockFunction kSecondB[] = {B600, B610Second};
const VuTranslation kProgramB{1, 0x600,   kCodeB,  kEntriesB, kFunctionsB,
                              2, nullptr, kFlagsB, kSecondB,  nullptr};
// The same code without second tables: the runner halts at the flagged entry.
const uint32_t kCodeC[] = {2, 0x700, 2, 0xC0, 0xC1, 0x710, 2, 0xC2, 0xC3};
void C700(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 1 > limit) return;
  Pair(vu, run);
  run.nextPc = 0x710;
  run.leave = 1;
}
const uint32_t kEntriesC[] = {0x700, 0x710};
const VuBlockFunction kFunctionsC[] = {C700, B610};
const VuTranslation kProgramC{1, 0x700,   kCodeC,  kEntriesC, kFunctionsC,
                              2, nullptr, kFlagsB, nullptr,   nullptr};

// Two records under one key pc 0x800 with different code: the one equal to memory wins.
void D800First(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 1 > limit) return;
  gTrace.push_back("first");
  Pair(vu, run);
  run.stopped = 1;
}
void D800Second(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 1 > limit) return;
  gTrace.push_back("second");
  Pair(vu, run);
  run.stopped = 1;
}
const uint32_t kCodeD1[] = {1, 0x800, 2, 0xD0, 0xD1};
const uint32_t kCodeD2[] = {1, 0x800, 2, 0xD0, 0xD2};
const uint32_t kEntriesD[] = {0x800};
const VuBlockFunction kFunctionsD1[] = {D800First};
const VuBlockFunction kFunctionsD2[] = {D800Second};
const VuTranslation kProgramD1{1, 0x800,   kCodeD1, kEntriesD, kFunctionsD1,
                               1, nullptr, nullptr, nullptr,   nullptr};
const VuTranslation kProgramD2{1, 0x800,   kCodeD2, kEntriesD, kFunctionsD2,
                               1, nullptr, nullptr, nullptr,   nullptr};
// A chunk that runs past the end of micro memory never matches.
const uint32_t kCodeE[] = {1, 0x3FF8, 4, 0xE0, 0xE1, 0xE2, 0xE3};
const uint32_t kEntriesE[] = {0x3FF8};
const VuBlockFunction kFunctionsE[] = {D800First};
const VuTranslation kProgramE{1, 0x3FF8,  kCodeE,  kEntriesE, kFunctionsE,
                              1, nullptr, nullptr, nullptr,   nullptr};

const bool kRegistered = [] {
  for (const VuTranslation* record :
       {&kProgramA, &kProgramB, &kProgramC, &kProgramD1, &kProgramD2, &kProgramE}) {
    ps2host::RegisterVuTranslation(record);
  }
  return true;
}();

void Load(Vu& vu, const uint32_t* code) {
  const uint32_t* cursor = code + 1;
  for (uint32_t chunk = 0; chunk < code[0]; ++chunk) {
    const uint32_t offset = cursor[0];
    const uint32_t words = cursor[1];
    const uint64_t room = vu.microBytes - offset;
    std::memcpy(vu.micro + offset, cursor + 2, std::min<uint64_t>(4ull * words, room));
    cursor += 2 + words;
  }
  ++vu.microGeneration;
}

VuRunBlock RunFrom(uint32_t pc) {
  VuRunBlock run;
  run.nextPc = pc;
  return run;
}

class VuRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRegistered);
    gTrace.clear();
  }
  Vu vu{1};
};

TEST_F(VuRunnerTest, ChainedBlocksRunToTheEndOfTheProgram) {
  Load(vu, kCodeA);
  vu.registers.vf[2][0] = 1.5f;
  VuRunBlock run = RunFrom(0x400);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"A400", "A410"}));
  EXPECT_EQ(run.cycles, 4u);
  EXPECT_EQ(vu.cycle, 4u);
  EXPECT_EQ(run.stopped, 1);
  EXPECT_EQ(run.nextPc, 0x420u);
  EXPECT_EQ(vu.registers.vf[1][0], 3.0f);
}

TEST_F(VuRunnerTest, ABlockThatDoesNotFitLeavesTheRunAsItWas) {
  Load(vu, kCodeA);
  VuRunBlock run = RunFrom(0x400);
  run.cycles = 9;
  const VuRunBlock before = run;
  // The record is accepted, so the lookup reports it, but its block runs nothing.
  EXPECT_TRUE(vu.FindTranslation(run, 10));
  EXPECT_EQ(std::memcmp(&run, &before, sizeof run), 0);
  EXPECT_EQ(vu.cycle, 0u);
  // With room for the first block only, the chained call returns at once and the run stops
  // between the blocks.
  run = RunFrom(0x400);
  run.cycles = 7;
  EXPECT_NE(vu.FindTranslation(run, 10), 0u);
  EXPECT_EQ(run.cycles, 9u);
  EXPECT_EQ(run.nextPc, 0x410u);
  EXPECT_EQ(run.stopped, 0);
}

TEST_F(VuRunnerTest, CodeIsComparedOncePerGeneration) {
  Load(vu, kCodeA);
  VuRunBlock run = RunFrom(0x400);
  ASSERT_NE(vu.FindTranslation(run, 1000), 0u);
  // Changed without a new generation: the cached verdict stands.
  vu.micro[0x404] ^= 1;
  run = RunFrom(0x400);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  // A writer bumps the generation: the program no longer matches and nothing runs.
  ++vu.microGeneration;
  run = RunFrom(0x400);
  EXPECT_EQ(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(run.cycles, 0u);
  vu.micro[0x404] ^= 1;
  ++vu.microGeneration;
  run = RunFrom(0x400);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
}

TEST_F(VuRunnerTest, FastFlagsPickTheAlternativeFunctions) {
  Load(vu, kCodeA);
  vu.fastFlags = 1;
  VuRunBlock run = RunFrom(0x400);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"A400fast", "A410"}));
  EXPECT_EQ(run.stopped, 1);
  // A record without alternative functions uses its ordinary ones.
  gTrace.clear();
  Load(vu, kCodeB);
  run = RunFrom(0x600);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(gTrace.front(), "B600");
}

TEST_F(VuRunnerTest, ALeaveAtAFlaggedEntryTakesTheSecondTableOrHalts) {
  Load(vu, kCodeB);
  VuRunBlock run = RunFrom(0x600);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"B600", "B610second"}));
  EXPECT_EQ(run.leave, 0);
  EXPECT_EQ(run.stopped, 1);
  EXPECT_EQ(run.cycles, 5u);
  // Found through its entry pc, a flagged entry is one reached by a jump: the second function
  // runs there too.
  gTrace.clear();
  Vu fresh(1);
  Load(fresh, kCodeB);
  run = RunFrom(0x610);
  EXPECT_NE(fresh.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"B610second"}));

  Load(vu, kCodeC);
  run = RunFrom(0x700);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(run.halt, 1);
  EXPECT_EQ(run.stopped, 0);
  EXPECT_EQ(run.nextPc, 0x710u);
  EXPECT_EQ(run.cycles, 1u);
}

TEST_F(VuRunnerTest, TheRecordEqualToMemoryIsChosen) {
  Load(vu, kCodeD2);
  VuRunBlock run = RunFrom(0x800);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  Load(vu, kCodeD1);
  run = RunFrom(0x800);
  EXPECT_NE(vu.FindTranslation(run, 1000), 0u);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"second", "first"}));
}

TEST_F(VuRunnerTest, NothingRunsWithoutAMatchOrWhenSwitchedOff) {
  Load(vu, kCodeE);  // cut off at the end of micro memory
  VuRunBlock run = RunFrom(0x3FF8);
  EXPECT_EQ(vu.FindTranslation(run, 1000), 0u);
  Load(vu, kCodeA);
  run = RunFrom(0x408);  // inside a program, not an entry
  EXPECT_EQ(vu.FindTranslation(run, 1000), 0u);
  vu.translationsAllowed = 0;
  run = RunFrom(0x400);
  EXPECT_EQ(vu.FindTranslation(run, 1000), 0u);
  EXPECT_TRUE(gTrace.empty());
}

TEST_F(VuRunnerTest, StartRunsTranslationsAndInterpretsTheRest) {
  Load(vu, kCodeA);
  EXPECT_EQ(vu.Start(0x4400, 1000), 4u);  // masked to the memory
  EXPECT_EQ(vu.tpc, 0x420u);
  EXPECT_EQ(vu.cycle, 4u + 64u);  // the pipeline drains between runs
  // A run cut by its limit is a complete run.
  EXPECT_EQ(vu.Start(0x400, 2), 2u);
  EXPECT_EQ(vu.tpc, 0x410u);
  // No translation: the interpreter runs the (empty) memory up to the limit.
  EXPECT_EQ(vu.Start(0x1000, 1000), 1000u);
  EXPECT_EQ(ps2host::VuLastRunInterpretedPairs(), 1000u);
}

// ---- VCALLMSR ----

void Vu0Program(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  // VF3 = VF1 + VF2 (x only), VI1 = VI2 + 1 and Q = I, then the end bit and its delay slot.
  vu.registers.vf[3][0] = vu.registers.vf[1][0] + vu.registers.vf[2][0];
  vu.registers.vi[1] = (vu.registers.vi[2] + 1) & 0xFFFF;
  vu.registers.vi[22] = vu.registers.vi[21];
  vu.registers.acc[3] = 7.0f;
  Pair(vu, run);
  Pair(vu, run);
  run.nextPc += 16;
  run.stopped = 1;
}
const uint32_t kCodeVu0[] = {1, 0x80, 4, 0x8000033C, 0x41E208E8, 0x8000033C, 0x000002FF};
const uint32_t kEntriesVu0[] = {0x80};
const VuBlockFunction kFunctionsVu0[] = {Vu0Program};
const VuTranslation kProgramVu0{0, 0x80,    kCodeVu0, kEntriesVu0, kFunctionsVu0,
                                1, nullptr, nullptr,  nullptr,     nullptr};
const bool kRegisteredVu0 = (ps2host::RegisterVuTranslation(&kProgramVu0), true);

TEST(VcallmsrTest, RunsAtCmsar0TimesEightOnTheContextsRegisters) {
  ASSERT_TRUE(kRegisteredVu0);
  Vu& vu0 = ps2host::Vu0();
  Load(vu0, kCodeVu0);
  lifted::Context context = lifted::MakeContext();
  context.vf[1][0] = 2.0f;
  context.vf[2][0] = 0.5f;
  context.vi[2] = 0xFFFF;
  context.vi[21] = 0x40490FDB;
  context.vi[27] = 0x10;  // byte address 0x80
  context.gprLow[lifted::kRa] = 0x00123450;
  ps2host::Vcallmsr(context);
  EXPECT_EQ(context.vf[3][0], 2.5f);
  EXPECT_EQ(context.vi[1], 0u);
  EXPECT_EQ(context.vi[22], 0x40490FDBu);
  EXPECT_EQ(context.acc[3], 7.0f);
  EXPECT_EQ(context.vi[27], 0x10u);
  EXPECT_EQ(context.gprLow[lifted::kRa], 0x00123450u);
  EXPECT_EQ(vu0.tpc, 0x90u);
  // CMSAR0 is a 16-bit register: the rest of VI27 is ignored.
  context.vi[27] = 0x10000010;
  context.vf[1][0] = 1.0f;
  ps2host::Vcallmsr(context);
  EXPECT_EQ(context.vf[3][0], 1.5f);
}

}  // namespace
