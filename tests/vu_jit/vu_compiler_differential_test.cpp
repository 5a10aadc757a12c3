// Compiled control flow against the interpreter: every program is cut at every pair limit, the
// compiled part resumed by the interpreter's own stepping, and the run block, the cycle, the
// integer registers and TPC compared with an interpreted run of the same limit.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "vu_jit/vu_jit.h"

namespace {

using ps2host::Vu;
using ps2host::VuJit;
using ps2host::VuRunBlock;

// One row of the program table. An initialiser with fewer than 16 values leaves the remaining
// registers zero. compiles selects the closing check of the limit test: more than zero compiled
// pairs, or exactly zero.
struct Program {
  const char* name;
  const char* text;
  uint32_t vi[16];  // preset integer registers
  bool compiles;    // compiled code runs some of it
};

// googletest finds this by argument-dependent lookup and prints the name for a parameter instead
// of a dump of its bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

// The interpreter's run loop without translations, from the block as it stands.
void Interpret(Vu& vu, VuRunBlock& run, uint64_t limit) {
  // The size less one serves as an address mask, which needs a power-of-two micro memory: 0x4000
  // bytes give 0x3FFF, so 0x3FF8 + 8 comes back to 0.
  const uint32_t wrap = static_cast<uint32_t>(vu.microBytes - 1);
  while (!run.stopped && run.cycles < limit) {
    const uint32_t at = run.nextPc & wrap & ~7u;
    // The branch and end left by the previous pair are read before this pair runs, because this
    // pair is their delay slot. Its own outcome belongs to the pair after it.
    const int32_t pendingTarget = run.branchTarget;
    const bool pendingEnd = run.endPending != 0;
    ps2host::VuPairOutcome outcome;
    ps2host::InterpretPair(vu, at, &outcome);
    ++run.cycles;
    // The pair after an E bit is the last. Its own branch or E bit is dropped, and so is a branch
    // pending from before: with the E bit at 0x10, the pair at 0x18 runs and nextPc is left at
    // 0x20.
    if (pendingEnd) {
      run.nextPc = (at + 8) & wrap;
      run.endPending = 0;
      run.branchTarget = -1;
      run.stopped = 1;
      break;
    }
    // A branch at 0 to 0x20 stores its target here while nextPc still moves to 8; the pair at 8
    // then finds it pending and sets nextPc to 0x20. No branch is -1, since 0 is a valid target.
    run.branchTarget = outcome.branchTarget;
    run.endPending = outcome.endBit ? 1 : 0;
    run.nextPc = pendingTarget == -1 ? (at + 8) & wrap : static_cast<uint32_t>(pendingTarget);
  }
}

// ASSERT_TRUE returns from this function alone, so after an assembly error the calling test goes
// on with micro memory not loaded.
void Load(Vu& vu, const Program& program) {
  std::vector<uint32_t> words;
  std::string error;
  ASSERT_TRUE(vuasm::Assemble(program.text, &words, &error)) << error;
  std::memcpy(vu.micro, words.data(), words.size() * 4);
  // micro is written directly, so the generation counter is advanced by hand to mark its contents
  // as changed.
  ++vu.microGeneration;
  for (int r = 0; r < 16; ++r) vu.registers.vi[r] = program.vi[r];
}

std::string State(const Vu& vu, const VuRunBlock& run) {
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "pc=%04X stopped=%u end=%u branch=%d pairs=%llu cycle=%llu",
                run.nextPc, run.stopped, run.endPending, run.branchTarget,
                static_cast<unsigned long long>(run.cycles),
                static_cast<unsigned long long>(vu.cycle));
  text = line;
  for (int r = 0; r < 16; ++r) {
    std::snprintf(line, sizeof line, " vi%d=%X", r, vu.registers.vi[r]);
    text += line;
  }
  return text;
}

// A name containing "wraps" makes the tests start at 0x3FF8, and names must stay distinct once
// punctuation turns into underscores. Register jumps count in pairs, so a preset of 0x20 leads to
// byte 0x100 and 0x40 to 0x200.
const Program kPrograms[] = {
    {"b forward and e bit",
     "b skip | nop\n nop | nop\n nop | nop\n nop | nop\nskip: nop | nop\n nop | nop [e]\n nop | "
     "nop\n",
     {},
     true},
    {"bal links and returns through jr",
     "bal vi15, sub | nop\n nop | nop\n nop | nop [e]\n nop | nop\n.org 0x80\n"
     "sub: nop | nop\n jr vi15 | nop\n nop | nop\n",
     {},
     true},
    {"jalr to a pc outside the program",
     "jalr vi2, vi1 | nop\n nop | nop\n nop | nop\n",
     {0, 0x40},
     true},
    {"jalr with is = it jumps to the old value",
     "jalr vi1, vi1 | nop\n nop | nop\n.org 0x100\n nop | nop\n nop | nop [e]\n nop | nop\n",
     {0, 0x20},
     true},
    {"countdown loop with ibne, back",
     "loop: iaddi vi1, vi1, -1 | nop\n ibne vi1, vi0, loop | nop\n nop | nop\n nop | nop [e]\n"
     " nop | nop\n",
     {0, 3},
     true},
    {"conditional branches forward, taken and not",
     "ibeq vi1, vi2, a | nop\n nop | nop\n nop | nop\na: ibne vi1, vi3, b | nop\n nop | nop\n"
     " nop | nop\nb: ibltz vi4, c | nop\n nop | nop\n nop | nop\nc: ibgtz vi5, d | nop\n"
     " nop | nop\n nop | nop\nd: iblez vi6, e | nop\n nop | nop\n nop | nop\ne: ibgez vi7, f | "
     "nop\n"
     " nop | nop\n nop | nop\nf: nop | nop [e]\n nop | nop\n",
     {0, 0xFFFF, 0xFFFF, 0xFFFF, 0x8000, 0x7FFF, 0, 0x8001},
     true},
    {"conditional branches not taken",
     "ibeq vi1, vi2, far | nop\n nop | nop\n ibltz vi1, far | nop\n nop | nop\n"
     " iblez vi1, far | nop\n nop | nop\n ibne vi2, vi2, far | nop\n nop | nop [e]\n nop | nop\n"
     ".org 0x200\nfar: nop | nop [e]\n nop | nop\n",
     {0, 5, 6},
     true},
    {"a branch in a taken branch's delay slot",
     "b a | nop\n b far | nop\n nop | nop\na: nop | nop\n nop | nop [e]\n nop | nop\n"
     ".org 0x100\nfar: nop | nop [e]\n nop | nop\n",
     {},
     true},
    {"e bit in a delay slot",
     "b a | nop\n nop | nop [e]\n nop | nop\na: nop | nop\n nop | nop [e]\n nop | nop\n",
     {},
     true},
    {"endless loop", "loop: nop | nop\n b loop | nop\n nop | nop\n", {}, true},
    {"endless jr loop to itself", "jr vi1 | nop\n nop | nop\n", {0, 0}, true},
    {"moves into vf0 and unused opcodes emit nothing",
     "move.xyzw vf0, vf1 | nop\n mr32.xyzw vf0, vf2 | nop\n mfir.x vf0, vi1 | nop\n"
     ".w 0x04400000 | nop\n nop | nop [e]\n nop | nop\n",
     {0, 7},
     true},
    {"branch from the end of micro memory wraps to 0",
     ".org 0x3FF8\n .w 0x40000000 | nop\n",
     {},
     true},
};

// Pair limit for programs without an end. A program that stops sooner is tested up to its own
// length.
constexpr uint64_t kEndlessBound = 40;

class VuCompilerDifferentialTest : public testing::TestWithParam<Program> {};

TEST_P(VuCompilerDifferentialTest, EveryLimitMatchesTheInterpreter) {
  const Program& program = GetParam();
  const uint32_t start = std::string(program.name).find("wraps") != std::string::npos ? 0x3FF8 : 0;
  // The run's own length, or the bound for endless loops.
  uint64_t length = kEndlessBound;
  {
    // An interpreted run measures the length first, on a Vu of its own so that its registers and
    // clock do not reach the comparison.
    Vu vu(1);
    Load(vu, program);
    VuRunBlock run;
    run.nextPc = start;
    Interpret(vu, run, kEndlessBound);
    length = run.cycles;
  }
  // Equal states alone would not show that compiled code took part, as the interpreter finishes
  // whatever Run leaves. This sum over the limits does.
  uint64_t compiledPairs = 0;
  for (uint64_t limit = 1; limit <= length; ++limit) {
    Vu reference(1);
    Load(reference, program);
    VuRunBlock expected;
    expected.nextPc = start;
    Interpret(reference, expected, limit);

    Vu vu(1);
    Load(vu, program);
    VuRunBlock run;
    run.nextPc = start;
    // A block that does not fit the budget is not entered, so Run may return below the limit. With
    // a four-pair first block and limit 3 it runs nothing, and Interpret steps the three pairs.
    VuJit::Run(vu, run, limit);
    compiledPairs += run.cycles;
    Interpret(vu, run, limit);
    ASSERT_EQ(State(vu, run), State(reference, expected)) << program.name << " limit " << limit;
  }
  if (program.compiles) {
    EXPECT_GT(compiledPairs, 0u) << program.name;
  } else {
    EXPECT_EQ(compiledPairs, 0u) << program.name;
  }
}

// A run cut by its limit at a block edge resumes in compiled code: stepping the budget one limit
// at a time through VuJit::Run alone reaches the interpreter's state.
TEST_P(VuCompilerDifferentialTest, ResumingCompiledCodeMatchesTheInterpreter) {
  const Program& program = GetParam();
  if (!program.compiles) GTEST_SKIP() << "declined";
  const uint32_t start = std::string(program.name).find("wraps") != std::string::npos ? 0x3FF8 : 0;
  Vu reference(1);
  Load(reference, program);
  VuRunBlock expected;
  expected.nextPc = start;
  Interpret(reference, expected, kEndlessBound);

  Vu vu(1);
  Load(vu, program);
  VuRunBlock run;
  run.nextPc = start;
  for (uint64_t limit = 1; limit <= kEndlessBound && !run.stopped; ++limit) {
    VuJit::Run(vu, run, limit);
    // If Run stopped short, one interpreted pair closes the gap; otherwise the limit passed equals
    // run.cycles and Interpret does nothing. After each turn run.cycles therefore equals limit,
    // unless the program stopped.
    Interpret(vu, run, run.cycles + (run.cycles < limit ? 1 : 0));
  }
  EXPECT_EQ(State(vu, run), State(reference, expected)) << program.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, VuCompilerDifferentialTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                           // Test names may hold letters, digits and underscores, so "b forward
                           // and e bit" becomes b_forward_and_e_bit. The cast is needed because
                           // isalnum is undefined for a negative char.
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// Vu::Start with the compiler on and off: same pairs, TPC, cycle and links, and the compiled one
// counted its pairs as JIT pairs.
TEST(VuCompilerStartTest, StartWithAndWithoutTheCompilerAgree) {
  for (const Program& program : kPrograms) {
    // Start begins at 0 below, while this program's code sits at 0x3FF8.
    if (std::string(program.name).find("wraps") != std::string::npos) continue;
    for (const uint64_t limit : {1ull, 3ull, 7ull, 20ull, 39ull}) {
      Vu on(1);
      Vu off(1);
      Load(on, program);
      Load(off, program);
      off.jitAllowed = 0;
      const uint64_t pairsOn = on.Start(0, limit);
      const uint64_t pairsOff = off.Start(0, limit);
      EXPECT_EQ(pairsOn, pairsOff) << program.name << " limit " << limit;
      EXPECT_EQ(on.tpc, off.tpc) << program.name << " limit " << limit;
      EXPECT_EQ(on.cycle, off.cycle) << program.name << " limit " << limit;
      // Covers the 16 integer registers at four bytes each; the control registers that follow in
      // the same array are left out.
      EXPECT_EQ(0, std::memcmp(on.registers.vi, off.registers.vi, 16 * 4)) << program.name;
      if (!program.compiles) {
        EXPECT_EQ(on.counters.jitPairs, 0u) << program.name;
      }
    }
  }
}

// Random control flow: every branch kind with random registers, targets and E bits over 32 pairs,
// NOP pairs up to pair 64, links and presets small enough to stay there.
TEST(VuCompilerRandomTest, RandomControlFlowMatchesTheInterpreterAtEveryLimit) {
  // The fixed seed repeats the same 24 programs in each run of the test, so the program number and
  // limit in a failure message are enough to find the case again.
  std::mt19937 random(1959);
  const uint32_t opcodes[] = {0x20, 0x21, 0x24, 0x25, 0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x2F};
  constexpr uint64_t kBound = 60;
  uint64_t compiled = 0;
  for (int p = 0; p < 24; ++p) {
    std::vector<uint32_t> words(128);
    for (uint32_t i = 0; i < 64; ++i) {
      // Each pair starts as a NOP pair, lower word at the even index and upper word at the odd
      // one.
      words[2 * i] = 0x8000033C;
      words[2 * i + 1] = 0x000002FF;
      if (i >= 32) continue;
      if (random() % 2 == 0) {
        const uint32_t opcode = opcodes[random() % 10];
        // Offsets count pairs from the one after the branch. At i = 10 a drawn target of 4 gives 4
        // - 10 - 1 = -7, and 11 - 7 is 4 again; the 11-bit field then holds 0x7F9.
        const int32_t offset = static_cast<int32_t>(random() % 32) - static_cast<int32_t>(i) - 1;
        words[2 * i] = opcode << 25 | (random() % 4) << 16 | (random() % 4) << 11 |
                       (static_cast<uint32_t>(offset) & 0x7FF);
      }
      if (random() % 8 == 0) words[2 * i + 1] |= 0x40000000;
    }
    // Values below 40 keep jumps through vi1 and vi2 among the 64 loaded pairs. vi3 is either
    // 0xFFFF, which the signed 16-bit branch tests see as -1, or a positive 5.
    const uint32_t vi[4] = {0, static_cast<uint32_t>(random() % 40),
                            static_cast<uint32_t>(random() % 40), (random() % 2) ? 0xFFFFu : 5u};
    const auto load = [&](Vu& vu) {
      std::memcpy(vu.micro, words.data(), words.size() * 4);
      ++vu.microGeneration;
      for (int r = 0; r < 4; ++r) vu.registers.vi[r] = vi[r];
    };
    for (uint64_t limit = 1; limit <= kBound; ++limit) {
      Vu reference(1);
      load(reference);
      VuRunBlock expected;
      Interpret(reference, expected, limit);
      Vu vu(1);
      load(vu);
      VuRunBlock run;
      VuJit::Run(vu, run, limit);
      compiled += run.cycles;
      Interpret(vu, run, limit);
      ASSERT_EQ(State(vu, run), State(reference, expected))
          << "program " << p << " limit " << limit;
      // Once the reference has stopped, larger limits would repeat the same state.
      if (expected.stopped) break;
    }
  }
  EXPECT_GT(compiled, 0u);
}

// VU0: a jump wraps at its 4 KB micro memory (vi1 = 0x200 pairs is byte 0x1000, so pc 0).
TEST(VuCompilerStartTest, JumpsWrapAtVu0sMicroMemory) {
  const Program program{"vu0", "nop | nop\n jr vi1 | nop\n nop | nop\n", {0, 0x200}, true};
  for (const uint64_t limit : {1ull, 2ull, 3ull, 4ull, 10ull, 31ull}) {
    Vu on(0);
    Vu off(0);
    Load(on, program);
    Load(off, program);
    off.jitAllowed = 0;
    EXPECT_EQ(on.Start(0, limit), off.Start(0, limit));
    EXPECT_EQ(on.tpc, off.tpc) << limit;
    EXPECT_EQ(on.cycle, off.cycle) << limit;
    // The loop is one block of three pairs, so limits 1 and 2 are too small for it; limit 31 holds
    // ten turns and one more pair.
    if (limit >= 3) {
      EXPECT_GT(on.counters.jitPairs, 0u) << limit;
    }
  }
}

// Stall of a MOVE into VF0 that reads a register still in flight from before the run.
TEST(VuCompilerStartTest, AReadInFlightStallsAsInTheInterpreter) {
  for (const uint64_t ready : {0ull, 2ull, 3ull, 9ull}) {
    Vu on(1);
    Vu off(1);
    const Program program{
        "move", "nop | nop\n move.xy vf0, vf5 | nop\n nop | nop [e]\n nop | nop\n", {}, true};
    Load(on, program);
    Load(off, program);
    off.jitAllowed = 0;
    // Set before Start, so the compiler cannot know the value and the block has to read it at run
    // time. Lane 1 is y, one of the two lanes the MOVE reads; a MOVE due at cycle 1 waits eight
    // cycles for a ready time of 9.
    on.readyTime[5][1] = off.readyTime[5][1] = ready;
    on.Start(0, 100);
    off.Start(0, 100);
    EXPECT_EQ(on.cycle, off.cycle) << ready;
    EXPECT_GT(on.counters.jitPairs, 0u);
  }
}

}  // namespace
