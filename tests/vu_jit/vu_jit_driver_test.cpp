// The JIT driver: the switch variable, the reachability scan against the run loop's own walk, the
// program key, and the program cache with hand-assembled programs in place of the compiler.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_recording.h"
#include "guest/exceptions.h"
#include "platform/process.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/support/tool_run.h"
#include "vu_jit/code_arena.h"
#include "vu_jit/code_buffer.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_offsets.h"

namespace {

using ps2host::Vu;
using ps2host::VuCodeArena;
using ps2host::VuCodeBuffer;
using ps2host::VuJit;
using ps2host::VuJitOffsets;
using ps2host::VuProgram;
using ps2host::VuRunBlock;

constexpr uint32_t kNop = 0x000002FF;  // upper NOP
constexpr uint32_t kLowerNop = 0x8000033C;

void Put(Vu& vu, uint32_t at, uint32_t lower, uint32_t upper) {
  std::memcpy(vu.micro + at, &lower, 4);
  std::memcpy(vu.micro + at + 4, &upper, 4);
}

// ---- the variable

TEST(VuJitEnabledProbe, Print) {
  if (std::getenv("KS2_VU_JIT_PROBE") == nullptr) GTEST_SKIP() << "run by EnabledByTheVariable";
  std::printf("enabled=%d\n", ps2host::VuJitEnabled() ? 1 : 0);
}

TEST(VuJitDriverTest, EnabledByTheVariable) {
  struct Case {
    const char* value;  // null: unset
    bool enabled;
  };
  const Case cases[] = {{nullptr, true}, {"0", false}, {"off", false},
                        {"OFF", true},   {"00", true}, {"1", true}};
  ps2host::platform::SetEnvironment("KS2_VU_JIT_PROBE", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      ps2host::platform::SetEnvironment("PS2HOST_VU_JIT", nullptr);
    } else {
      ps2host::platform::SetEnvironment("PS2HOST_VU_JIT", c.value);
    }
    const ks2test::ToolRun run = ks2test::RunTool(
        {ps2host::platform::ExecutablePath(), "--gtest_filter=VuJitEnabledProbe.Print"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.enabled ? "enabled=1" : "enabled=0"), std::string::npos)
        << run.output;
  }
  ps2host::platform::SetEnvironment("PS2HOST_VU_JIT", nullptr);
  ps2host::platform::SetEnvironment("KS2_VU_JIT_PROBE", nullptr);
}

// ---- the scan

// The pairs the run loop's "--vu-record" line lists for a start pc.
std::set<uint32_t> RecordedPairs(Vu& vu, uint32_t pc) {
  const std::string path = testing::TempDir() + "vu_record.txt";
  std::remove(path.c_str());
  EXPECT_TRUE(ps2host::OpenVuRecord(path));
  vu.RecordProgram(pc);
  ps2host::CloseVuRecordings();
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::set<uint32_t> pairs;
  std::istringstream fields(line.substr(line.find(' ', line.find(' ') + 1) + 1));
  std::string run;
  while (std::getline(fields, run, ';')) {
    uint32_t address = static_cast<uint32_t>(std::stoul(run.substr(0, run.find(':')), nullptr, 16));
    const size_t words = std::count(run.begin(), run.end(), ',') + 1;
    for (size_t pair = 0; pair < words / 2; ++pair, address += 8) pairs.insert(address);
  }
  return pairs;
}

std::set<uint32_t> Scanned(const Vu& vu, uint32_t pc) {
  const std::vector<uint32_t> reached = VuJit::ScanReached(vu, pc);
  EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
  return {reached.begin(), reached.end()};
}

TEST(VuJitDriverTest, ScanReachesWhatTheRunLoopsWalkReaches) {
  Vu vu(0);
  const std::string program = R"(
        iaddiu vi1, vi0, 4 | nop
  loop: iaddi vi1, vi1, -1 | add.xyzw vf3, vf3, vf1
        ibne vi1, vi0, loop | nop
        nop | nop
        bal vi15, sub | nop
        nop | nop
        jr vi15 | nop
        nop | nop
  sub:  ibeq vi1, vi2, done | nop
        nop | nop
        b sub | nop
        nop | nop
  done: nop | nop [e]
        nop | nop
        nop | nop
        loi 1.5 | nop [i]
  )";
  std::vector<uint32_t> words;
  std::string error;
  ASSERT_TRUE(vuasm::Assemble(program, &words, &error)) << error;
  std::memcpy(vu.micro, words.data(), words.size() * 4);
  for (uint32_t pc = 0; pc < words.size() * 4; pc += 8) {
    EXPECT_EQ(Scanned(vu, pc), RecordedPairs(vu, pc)) << "start 0x" << std::hex << pc;
  }
  // The pair after the E bit ends the walk; the return point of the BAL is not scanned.
  const std::set<uint32_t> fromStart = Scanned(vu, 0);
  EXPECT_TRUE(fromStart.count(0x68));
  EXPECT_FALSE(fromStart.count(0x70));
  EXPECT_FALSE(fromStart.count(0x30));

  // Random words with many branches, jumps, E and I bits, wrapping at the end of memory.
  std::mt19937 random(58);
  const uint32_t kinds[] = {0x40000000, 0x42000000, 0x48000000, 0x4A000000, 0x50000000,
                            0x52000000, 0x58000000, 0x5A000000, 0x5C000000, 0x5E000000};
  for (int round = 0; round < 40; ++round) {
    for (uint32_t at = 0; at < vu.microBytes; at += 8) {
      const uint32_t roll = random() % 8;
      uint32_t lower = kLowerNop;
      if (roll < 3) lower = kinds[random() % 10] | (random() & 0x01FFF800) | (random() & 0x7FF);
      uint32_t upper = kNop;
      if (random() % 23 == 0) upper |= 0x40000000;
      if (random() % 17 == 0) upper |= 0x80000000;
      Put(vu, at, lower, upper);
    }
    const uint32_t start = (random() % (vu.microBytes / 8)) * 8;
    ASSERT_EQ(Scanned(vu, start), RecordedPairs(vu, start)) << "round " << round;
  }
}

TEST(VuJitDriverTest, ProgramKeyFollowsItsDefinition) {
  Vu vu(1);
  Put(vu, 0x10, kLowerNop, 0x40000000 | kNop);  // E bit: the next pair is reached, not followed
  const std::vector<uint32_t> reached = VuJit::ScanReached(vu, 0x10);
  ASSERT_EQ(reached, (std::vector<uint32_t>{0x10, 0x18}));
  // Worked out apart from the code: h0 = (1 << 56 | 1 << 55 | 0x10) ^ 0x14650fb0739d0383, then
  // offset, lower and upper of each pair folded in with the 64-bit FNV prime.
  EXPECT_EQ(VuJit::ProgramKey(vu, true, 1, 0x10, reached), 0xcf98b9b9ba57d0a8ull);
  EXPECT_NE(VuJit::ProgramKey(vu, false, 1, 0x10, reached), 0xcf98b9b9ba57d0a8ull);
  EXPECT_NE(VuJit::ProgramKey(vu, true, 0, 0x10, reached), 0xcf98b9b9ba57d0a8ull);
}

// ---- the cache, with hand-assembled programs

struct HookPlan {
  int compiles = 0;
  uint32_t lastStart = 0;
  bool lastVu1 = false;
  uint8_t pairsPerEntry = 3;  // 0: a program that makes no progress
  bool stop = false;
  bool coverNextPair = false;  // the chunks take one unreached pair more (a forced collision)
  uint32_t faultWord = 0;      // non-zero: the program runs this upper word generically
  bool refuse = false;
} plan;

std::unique_ptr<VuProgram> HandAssembled(Vu& vu, bool vu1, uint32_t start, uint8_t,
                                         VuCodeArena& arena) {
  ++plan.compiles;
  plan.lastStart = start;
  plan.lastVu1 = vu1;
  if (plan.refuse) return nullptr;
  VuCodeBuffer code(vu1);
  if (plan.faultWord != 0) {
    // sub rsp, 40; mov edx, word; mov rax, UpperGeneric; call rax; add rsp, 40 (rcx stays the
    // unit, the run block goes to the home area and back).
    code.Bytes({0x48, 0x89, 0x54, 0x24, 0x10});  // mov [rsp + 16], rdx
    code.Bytes({0x48, 0x83, 0xEC, 0x28, 0xBA});
    code.Dword(plan.faultWord);
    code.MovRaxImm64(reinterpret_cast<uint64_t>(&VuJit::UpperGeneric));
    code.Bytes({0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x28});
    code.Bytes({0x48, 0x8B, 0x54, 0x24, 0x10});  // mov rdx, [rsp + 16]
  }
  if (plan.pairsPerEntry != 0) {
    code.Bytes({0x48, 0x83, 0x42, static_cast<uint8_t>(VuJitOffsets::kRunCycles),
                plan.pairsPerEntry});  // add qword [rdx + cycles], n
  }
  if (plan.stop) {
    code.Bytes({0xC6, 0x42, static_cast<uint8_t>(VuJitOffsets::kRunStopped), 0x01});
  }
  code.Byte(0xC3);
  auto program = std::make_unique<VuProgram>();
  program->entry = reinterpret_cast<ps2host::VuProgramEntry>(
      const_cast<uint8_t*>(arena.Install(code.Code().data(), code.Size(), code.RipFixups())));
  std::vector<uint32_t> reached = VuJit::ScanReached(vu, start);
  if (plan.coverNextPair) reached.push_back(reached.back() + 8);
  program->chunks = VuJit::RecordChunks(vu, reached);
  return program;
}

class VuJitCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    plan = HookPlan{};
    VuJit::SetCompileHookForTesting(&HandAssembled);
    // A program of its own per test: the cache is process-wide.
    const uint32_t tag = static_cast<uint32_t>(testing::UnitTest::GetInstance()->random_seed()) ^
                         static_cast<uint32_t>(std::hash<std::string>{}(
                             testing::UnitTest::GetInstance()->current_test_info()->name()));
    Put(vu, 0, 0x80000000 | ((tag & 0x7FFF) << 6) | 0x30, kNop);  // a MOVE-like lower, unique
    Put(vu, 8, kLowerNop, 0x40000000 | kNop);
    ++vu.microGeneration;
  }
  void TearDown() override { VuJit::SetCompileHookForTesting(nullptr); }

  bool Run(VuRunBlock& run, uint64_t limit) { return VuJit::Run(vu, run, limit); }

  Vu vu{1};
};

TEST_F(VuJitCacheTest, AProgramRunsThroughTheSlotAndCountsItsPairs) {
  VuRunBlock run;
  EXPECT_TRUE(Run(run, 10));
  EXPECT_EQ(run.cycles, 12u);  // 3 per entry until the limit
  EXPECT_EQ(plan.compiles, 1);
  EXPECT_TRUE(plan.lastVu1);
  EXPECT_EQ(vu.counters.jitEntries, 4u);
  EXPECT_EQ(vu.counters.jitPairs, 12u);
  EXPECT_NE(vu.jitSlots[0].program, nullptr);
  EXPECT_EQ(vu.jitSlots[0].generation, vu.microGeneration);

  // Again: the slot answers, nothing is compiled.
  VuRunBlock again;
  EXPECT_TRUE(Run(again, 5));
  EXPECT_EQ(plan.compiles, 1);
  EXPECT_EQ(vu.counters.jitPairs, 18u);
}

TEST_F(VuJitCacheTest, TheSameBytesWrittenBackAreFoundByTheirChunks) {
  VuRunBlock run;
  ASSERT_TRUE(Run(run, 3));
  VuProgram* const first = vu.jitSlots[0].program;
  uint8_t copy[16];
  std::memcpy(copy, vu.micro, sizeof copy);
  std::memcpy(vu.micro, copy, sizeof copy);
  ++vu.microGeneration;
  VuRunBlock second;
  ASSERT_TRUE(Run(second, 3));
  EXPECT_EQ(plan.compiles, 1);
  EXPECT_EQ(vu.jitSlots[0].program, first);
  EXPECT_EQ(vu.jitSlots[0].generation, vu.microGeneration);

  // A change of the fast-flags mode is another key.
  vu.fastFlags = 1;
  VuRunBlock third;
  ASSERT_TRUE(Run(third, 3));
  EXPECT_EQ(plan.compiles, 2);
}

TEST_F(VuJitCacheTest, DroppedProgramsAreCompiledAgainForAFreshUnit) {
  VuRunBlock run;
  ASSERT_TRUE(Run(run, 3));
  ASSERT_EQ(plan.compiles, 1);
  VuJit::DropProgramsForTesting();
  const auto fresh = std::make_unique<Vu>(1);
  std::memcpy(fresh->micro, vu.micro, 16);
  VuRunBlock again;
  EXPECT_TRUE(VuJit::Run(*fresh, again, 3));
  EXPECT_EQ(plan.compiles, 2);
  EXPECT_EQ(again.cycles, 3u);
  EXPECT_EQ(fresh->counters.jitPairs, 3u);
}

TEST_F(VuJitCacheTest, ProgramsUnderOneKeyAreToldApartByTheirChunks) {
  // The chunks cover the unreached pair at 0x10, so changing it keeps the key and fails the match.
  plan.coverNextPair = true;
  Put(vu, 0x10, kLowerNop, kNop);
  ++vu.microGeneration;
  VuRunBlock run;
  ASSERT_TRUE(Run(run, 3));
  VuProgram* const first = vu.jitSlots[0].program;

  Put(vu, 0x10, kLowerNop, 0x12345);
  ++vu.microGeneration;
  VuRunBlock other;
  ASSERT_TRUE(Run(other, 3));
  EXPECT_EQ(plan.compiles, 2);
  VuProgram* const second = vu.jitSlots[0].program;
  EXPECT_NE(second, first);

  Put(vu, 0x10, kLowerNop, kNop);
  ++vu.microGeneration;
  VuRunBlock back;
  ASSERT_TRUE(Run(back, 3));
  EXPECT_EQ(plan.compiles, 2);
  EXPECT_EQ(vu.jitSlots[0].program, first);
}

TEST_F(VuJitCacheTest, AnUnalignedPcUsesItsSlotAndCompilesFromThePair) {
  Put(vu, 0x10, kLowerNop, 0x40000000 | kNop);
  ++vu.microGeneration;
  VuRunBlock run;
  run.nextPc = 0x13;
  ASSERT_TRUE(Run(run, 3));
  EXPECT_EQ(plan.lastStart, 0x10u);
  EXPECT_NE(vu.jitSlots[0x13 / 8].program, nullptr);
}

TEST_F(VuJitCacheTest, NothingIsLookedUpWhenTheRunIsOverOrTheJitIsNotAllowed) {
  VuRunBlock stopped;
  stopped.stopped = 1;
  EXPECT_FALSE(Run(stopped, 10));
  VuRunBlock spent;
  spent.cycles = 10;
  EXPECT_FALSE(Run(spent, 10));
  vu.jitAllowed = 0;
  VuRunBlock fresh;
  EXPECT_FALSE(Run(fresh, 10));
  vu.jitAllowed = 1;
  vu.translationsAllowed = 0;
  EXPECT_FALSE(Run(fresh, 10));
  EXPECT_EQ(plan.compiles, 0);
  EXPECT_EQ(vu.counters.jitEntries, 0u);
}

TEST_F(VuJitCacheTest, AProgramWithoutProgressOrNoProgramLeavesTheRunToTheInterpreter) {
  plan.pairsPerEntry = 0;  // its first block does not fit the budget
  VuRunBlock run;
  EXPECT_FALSE(Run(run, 10));
  EXPECT_EQ(run.cycles, 0u);
  EXPECT_EQ(vu.counters.jitEntries, 1u);

  plan = HookPlan{};
  plan.refuse = true;
  Put(vu, 0x20, kLowerNop, 0x40000000 | kNop);
  ++vu.microGeneration;
  VuRunBlock refused;
  refused.nextPc = 0x20;
  EXPECT_FALSE(Run(refused, 10));
  EXPECT_EQ(plan.compiles, 1);
  // The empty list stays: the next run at that key asks the compiler again.
  ++vu.microGeneration;
  EXPECT_FALSE(Run(refused, 10));
  EXPECT_EQ(plan.compiles, 2);
}

TEST_F(VuJitCacheTest, StartRunsTheProgramAndTheInterpreterFinishes) {
  plan.stop = false;
  plan.pairsPerEntry = 2;
  // The program covers 2 pairs and leaves nextPc at 0; with the limit spent the run ends there.
  EXPECT_EQ(vu.Start(0, 6), 6u);
  EXPECT_EQ(vu.counters.jitPairs, 6u);
  // Another program that ends the run after its 2 pairs: nothing is left to interpret.
  plan.stop = true;
  Put(vu, 0x40, kLowerNop, 0x40000000 | kNop);
  ++vu.microGeneration;
  EXPECT_EQ(vu.Start(0x40, 100), 2u);
  EXPECT_EQ(vu.counters.jitPairs, 8u);
}

// An instruction the macro-mode executor rejects, run from compiled code, comes out of Run as
// the interpreter's abort would, with the run block as the program left it.
TEST_F(VuJitCacheTest, AnAbortInARoutineIsThrownOnceCompiledCodeHasReturned) {
  const uint32_t rejected[] = {0x36 | 1 << 6 | 2 << 11 | 3 << 16,  // unassigned special-1 codes
                               0x3B | 1 << 6 | 2 << 11 | 3 << 16,
                               0x3E | (0x3F >> 2) << 6 | 1 << 11 | 2 << 16,  // 11-bit 0x3F
                               0x3C | (0x44 >> 2) << 6 | 1 << 11 | 2 << 16,
                               0x3F | (0x7F >> 2) << 6 | 1 << 11 | 2 << 16};
  for (const uint32_t word : rejected) {
    SCOPED_TRACE(testing::Message() << std::hex << word);
    plan.faultWord = word;
    ++vu.microGeneration;
    vu.jitSlots[0] = {};
    Put(vu, 0, 0x80000000 | (word & 0xFFFF) << 6 | 0x30, kNop);  // a program per word
    const lifted::Context before = vu.registers;
    VuRunBlock run;
    bool aborted = false;
    try {
      Run(run, 100);
    } catch (const lifted::Abort& abort) {
      aborted = true;
      EXPECT_EQ(abort.kind, 5u);
      EXPECT_EQ(abort.value, (word & 0x01FFFFFF) | 0x4A000000);
    }
    EXPECT_TRUE(aborted);
    EXPECT_EQ(run.cycles, 3u);  // the program went on to its end; the next pass never started
    EXPECT_EQ(vu.jitFault, 0);
    EXPECT_EQ(std::memcmp(&before, &vu.registers, sizeof before), 0);
  }
}

}  // namespace
