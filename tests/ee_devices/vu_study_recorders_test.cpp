#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_profile.h"
#include "ee_devices/vu_study_recorders.h"
#include "platform/process.h"
#include "tests/ee_devices/vu_test_support.h"

namespace {

using ps2host::Vu;
using ps2host::VuSpecTables;

TEST(VuRegisterNameTest, NamesEveryStudyRegister) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "vf0"},   {7, "vf1"},   {127, "vf31"},   {128, "vi0"},  {143, "vi15"},
      {144, "ACC"}, {147, "ACC"}, {148, "Q"},      {149, "P"},    {150, "I"},
      {151, "R"},   {152, "MAC"}, {153, "STATUS"}, {154, "CLIP"},
  };
  for (const auto& [reg, name] : cases) EXPECT_EQ(Vu::RegisterName(reg), name) << reg;
}

TEST(VuTrackerTest, TheDependencyTrackerRecordsLanesFirstReadAndFirstWritten) {
  ps2host::VuDependencyTracker tracker;
  tracker.Write(3, 0x8);  // x
  tracker.Read(3, 0xF);   // y, z, w are inputs; x was written
  tracker.Read(3, 0x4);   // y again: once only
  tracker.Write(3, 0x0);  // nothing
  tracker.Write(3, 0xC);  // y newly written; x already
  tracker.Read(1023, 0x1);
  EXPECT_EQ(tracker.reads, (std::vector<uint32_t>{13, 14, 15, 4095}));
  EXPECT_EQ(tracker.writes, (std::vector<uint32_t>{12, 13}));
}

TEST(VuTrackerTest, TheSpeculationTrackerListsQuadwordsOnceWithTheirLanes) {
  ps2host::VuSpeculationTracker tracker;
  tracker.Write(5, 0xC);  // x and y
  tracker.Read(5, 0xF);   // only z and w are inputs
  tracker.Read(5, 0x3);
  tracker.Read(5, 0x8);  // written: no input
  tracker.Read(9, 0x8);
  tracker.Write(7, 0x0);  // listed even without lanes
  EXPECT_EQ(tracker.reads, (std::vector<uint16_t>{5, 9}));
  EXPECT_EQ(tracker.readFirst[5], 0x3);
  EXPECT_EQ(tracker.writes, (std::vector<uint16_t>{5, 7}));
  EXPECT_EQ(tracker.written[5], 0x1C);
  EXPECT_EQ(tracker.written[7], 0x10);
  ps2host::VuRunEffects effects;
  tracker.CopyInto(&effects);
  EXPECT_EQ(effects.inputQuadwords, (std::vector<uint16_t>{5, 9}));
  EXPECT_EQ(effects.inputLanes, (std::vector<uint8_t>{0x3, 0x8}));
  EXPECT_EQ(effects.outputQuadwords, (std::vector<uint16_t>{5, 7}));
  EXPECT_EQ(effects.outputLanes, (std::vector<uint8_t>{0xC, 0x0}));
}

TEST(VuTrackerTest, AnInterpretedRunReportsItsAccesses) {
  Vu vu(1);
  vu.jitAllowed = 0;
  ks2test::LoadProgram(vu, R"(
        iaddiu vi1, vi0, 1023 | nop
        lq.xy vf1, 2(vi0)     | nop
        sq.xw vf1, 1(vi1)     | nop
        lq.xyzw vf2, 0(vi0)   | nop [e]
        nop                   | nop
)");
  ps2host::VuDependencyTracker tracker;
  vu.accesses = &tracker;
  vu.Start(0, 100);
  // 1(vi1) wraps to quadword 0, whose x is then written before the last load reads it.
  EXPECT_EQ(tracker.reads, (std::vector<uint32_t>{8, 9, 1, 2}));
  EXPECT_EQ(tracker.writes, (std::vector<uint32_t>{0, 3}));
}

// A small study table: runs of programs keyed by (key, pc), data and registers by hand.
class VuSpecTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ps2host::platform::SetEnvironment("PS2HOST_VU_SPEC_WRITES", nullptr);
    ps2host::platform::SetEnvironment("PS2HOST_VU_SPEC_SIGNATURE", nullptr);
    ps2host::vu_study_detail::ForgetKnobs();
  }
  static void Knobs(const char* writes, const char* signature) {
    ps2host::platform::SetEnvironment("PS2HOST_VU_SPEC_WRITES", writes);
    ps2host::platform::SetEnvironment("PS2HOST_VU_SPEC_SIGNATURE", signature);
    ps2host::vu_study_detail::ForgetKnobs();
  }
  // Appends a run; returns its index.
  uint64_t AddRun(uint32_t program, uint32_t pc, uint64_t vifPattern = 0) {
    ps2host::VuStudyRun run;
    run.programKey = program;
    run.startPc = pc;
    tables.runs.push_back(run);
    ps2host::VuRunEffects effects;
    effects.vifWritten[63] = vifPattern;  // components 4032 and up: no test reads them
    tables.signatures.push_back(ps2host::VuRunSignature(effects));
    tables.effects.push_back(effects);
    tables.inputRegisters[static_cast<uint64_t>(program) << 32 | pc];
    return tables.runs.size() - 1;
  }
  static void VifWrites(ps2host::VuRunEffects& effects, uint32_t component) {
    effects.vifWritten[component / 64] |= 1ull << (component % 64);
  }
  VuSpecTables tables;
};

TEST_F(VuSpecTest, SignatureFoldsTheVifMask) {
  ps2host::VuRunEffects effects;
  uint64_t h = 0x14650fb0739d0383ull;
  for (int i = 0; i < 64; ++i) h = (h ^ 0) * 0x100000001b3ull;
  EXPECT_EQ(ps2host::VuRunSignature(effects), h);
  effects.vifWritten[0] = 5;
  h = 0x14650fb0739d0383ull;
  for (int i = 0; i < 64; ++i) h = (h ^ (i == 0 ? 5u : 0u)) * 0x100000001b3ull;
  EXPECT_EQ(ps2host::VuRunSignature(effects), h);
}

TEST_F(VuSpecTest, PredecessorsAreTheLatestEarlierRunsOfTheSameKeyAndSignature) {
  AddRun(1, 0x10);     // 0
  AddRun(1, 0x10);     // 1
  AddRun(2, 0x10);     // 2
  AddRun(1, 0x10, 7);  // 3: another VIF pattern
  AddRun(1, 0x10);     // 4
  AddRun(2, 0x10);     // 5
  AddRun(1, 0x20);     // 6: a pc not seen before
  auto& p = tables.predecessors;
  p.Fill(3, 7);
  EXPECT_EQ(p.runs, (std::vector<int64_t>{-1, 1, 2, -1}));
  // Asked again for the same window: not rebuilt.
  p.runs[0] = 99;
  p.Fill(3, 7);
  EXPECT_EQ(p.runs[0], 99);
  p.Fill(0, 3);
  EXPECT_EQ(p.runs, (std::vector<int64_t>{-1, -1, -1}));  // nothing before run 0
  p.Fill(5, 3);
  EXPECT_TRUE(p.runs.empty());

  Knobs(nullptr, "0");  // signatures ignored: run 3 finds run 1
  VuSpecTables other;
  for (uint64_t i = 0; i < tables.runs.size(); ++i) {
    other.runs.push_back(tables.runs[i]);
    other.effects.push_back(tables.effects[i]);
    other.signatures.push_back(tables.signatures[i]);
  }
  other.predecessors.Fill(3, 5);
  EXPECT_EQ(other.predecessors.runs, (std::vector<int64_t>{1, 1}));

  Knobs("0", nullptr);  // no earlier writes: no predecessors at all
  VuSpecTables none;
  for (uint64_t i = 0; i < tables.runs.size(); ++i) {
    none.runs.push_back(tables.runs[i]);
    none.signatures.push_back(tables.signatures[i]);
  }
  none.predecessors.Fill(3, 7);
  EXPECT_EQ(none.predecessors.runs, (std::vector<int64_t>{-1, -1, -1, -1}));
}

TEST_F(VuSpecTest, APredecessorMoreThan4096RunsBackIsNeverFound) {
  AddRun(9, 0);
  for (int i = 0; i < 4096; ++i) AddRun(1, 0);
  AddRun(9, 0);  // run 4097
  auto& p = tables.predecessors;
  p.Fill(4097, 4098);
  EXPECT_EQ(p.runs[0], -1);  // run 0 is 4097 back
  p.Fill(4096, 4098);
  EXPECT_EQ(p.runs[1], 0);  // 4096 back from the window's start reaches run 0
  AddRun(9, 0);             // run 4098
  p.Fill(4096, 4099);
  EXPECT_EQ(p.runs, (std::vector<int64_t>{4095, 0, 0}));
}

TEST_F(VuSpecTest, PredictionsComeFromVifWritesThenPredecessorsThenTheStartRun) {
  const uint32_t kX = 40;
  for (int i = 0; i < 5; ++i) AddRun(1, 0);
  for (uint64_t i = 0; i < 5; ++i) tables.runs[i].data[kX] = 100 + static_cast<uint32_t>(i);
  tables.effects[0].lastWritten[kX] = 555;  // run 0 wrote x last as 555
  // From run 2 for a segment at run 4: run 3's predecessor (window 2..4) is run 1, which wrote
  // nothing, and run 2's is run 1 too; fallback: run 2's own data.
  EXPECT_EQ(ps2host::VuSpecPredictComponent(tables, 2, 4, kX), 102u);
  tables.effects[1].lastWritten[kX] = 777;
  EXPECT_EQ(ps2host::VuSpecPredictComponent(tables, 2, 4, kX), 777u);
  // A VIF write between runs 3 and 4 decides first.
  VifWrites(tables.effects[4], kX);
  EXPECT_EQ(ps2host::VuSpecPredictComponent(tables, 2, 4, kX), 104u);
  // start not below first: the start run's own value.
  EXPECT_EQ(ps2host::VuSpecPredictComponent(tables, 4, 4, kX), 104u);

  const uint32_t kVi3 = 131;
  for (uint64_t i = 0; i < 5; ++i) tables.effects[i].registersAtStart[kVi3] = 10 + i;
  tables.effects[1].registersAtEnd[kVi3] = 61;
  EXPECT_EQ(ps2host::VuSpecPredictRegister(tables, 2, 4, kVi3), 12u);
  tables.effects[1].writtenRegisters.push_back(kVi3);
  EXPECT_EQ(ps2host::VuSpecPredictRegister(tables, 2, 4, kVi3), 61u);
  // Run 3's changes come after run 3's predecessor in the walk from run 4 down.
  tables.effects[3].changedRegisters.push_back(kVi3);
  EXPECT_EQ(ps2host::VuSpecPredictRegister(tables, 2, 4, kVi3), 61u);
  tables.effects[4].changedRegisters.push_back(kVi3);
  EXPECT_EQ(ps2host::VuSpecPredictRegister(tables, 2, 4, kVi3), 14u);
}

TEST_F(VuSpecTest, TheSegmentCheckComparesInputsAndTalliesTheFirstDifference) {
  const uint32_t kQuadword = 3;  // components 12-15
  for (int i = 0; i < 4; ++i) AddRun(1, 0);
  for (auto& run : tables.runs) run.data[13] = 5;
  tables.effects[2].inputQuadwords = {kQuadword};
  tables.effects[2].inputLanes = {0x4};  // y: component 13
  // A segment of one run predicted from itself, with a live-in entry: right.
  EXPECT_TRUE(ps2host::VuSpecCheckSegment(tables, 2, 2, 3, true));
  EXPECT_TRUE(ps2host::VuSpecCheckSegment(tables, 2, 2, 2, true));  // empty
  // Run 2's data changed by something the prediction from run 0 cannot see.
  tables.runs[2].data[13] = 6;
  EXPECT_FALSE(ps2host::VuSpecCheckSegment(tables, 0, 2, 3, false));
  EXPECT_TRUE(tables.reasons.empty());
  EXPECT_FALSE(ps2host::VuSpecCheckSegment(tables, 0, 2, 3, true));
  EXPECT_EQ(tables.reasons["memory"], 1u);
  EXPECT_EQ((tables.wrongInputs[{1ull << 32, 13}]), 1u);
  // The VIF wrote it before run 2: predicted from run 2's own data.
  VifWrites(tables.effects[2], 13);
  EXPECT_TRUE(ps2host::VuSpecCheckSegment(tables, 0, 2, 3, true));
  // Run 2 writes the quadword, so run 3's read of it is known.
  tables.effects[2].outputQuadwords = {kQuadword};
  tables.effects[2].outputLanes = {0x4};
  tables.effects[3].inputQuadwords = {kQuadword};
  tables.effects[3].inputLanes = {0x4};
  tables.runs[3].data[13] = 99;
  EXPECT_TRUE(ps2host::VuSpecCheckSegment(tables, 2, 2, 4, true));

  // Live-in registers: a differing one is tallied by its name.
  tables.inputRegisters[1ull << 32] = {148};
  tables.effects[0].registersAtStart[148] = 1;
  tables.effects[2].registersAtStart[148] = 2;
  EXPECT_FALSE(ps2host::VuSpecCheckSegment(tables, 0, 2, 3, true));
  EXPECT_EQ(tables.reasons["Q"], 1u);
  tables.effects[2].changedRegisters = {148};  // seen differing between runs 1 and 2
  EXPECT_TRUE(ps2host::VuSpecCheckSegment(tables, 0, 2, 3, true));

  // A key without an entry: no live-ins.
  AddRun(2, 0);
  tables.inputRegisters.erase(2ull << 32);
  EXPECT_FALSE(ps2host::VuSpecCheckSegment(tables, 4, 4, 5, true));
  EXPECT_EQ(tables.reasons["no live-ins"], 1u);
}

TEST_F(VuSpecTest, ProfileFromIsZeroWhenUnset) {
  ps2host::platform::SetEnvironment("PS2HOST_VU_PROFILE_FROM", nullptr);
  EXPECT_EQ(ps2host::VuProfileFrom(), 0u);
}

}  // namespace
