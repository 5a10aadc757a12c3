#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::FailureOf;
using testing::TestVm;

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT9 = 25;

// Runs words at kCode on c (pc set here); the program must end with jr ra or jr t9.
int Execute(TestVm& t, const std::vector<uint32_t>& words, Context& c, uint64_t budget = 1000) {
  t.PutCode(kCode, words);
  c.pc = kCode;
  c.nextPc = kCode + 4;
  c.gpr[kRa] = kCallReturnTrap;
  bool returned = false;
  const int answer = t.vm.Interpret(c, budget, &returned);
  EXPECT_TRUE(returned);
  return answer;
}

struct ArithmeticCase {
  const char* name;
  uint32_t word;
  uint32_t t0, t1;
  uint32_t t2, hi, lo;  // expected
};

// Where the console differs from what a Linux MIPS host would do (no overflow traps, the
// divide-by-zero results, COP0 reads), the expected values come from the IOP's own rules.
TEST(InterpreterTest, ArithmeticTheConsoleDefines) {
  const ArithmeticCase cases[] = {
      {"add wraps", R(32, kT0, kT1, kT2), 0x7FFFFFFF, 1, 0x80000000, 0, 0},
      {"sub wraps", R(34, kT0, kT1, kT2), 0x80000000, 1, 0x7FFFFFFF, 0, 0},
      {"addi wraps", I(8, kT0, kT2, 1), 0x7FFFFFFF, 0, 0x80000000, 0, 0},
      {"div min by -1", R(26, kT0, kT1, 0), 0x80000000, 0xFFFFFFFF, 0, 0, 0x80000000},
      {"div 7 by 0", R(26, kT0, kT1, 0), 7, 0, 0, 7, 0xFFFFFFFF},
      {"div -7 by 0", R(26, kT0, kT1, 0), 0xFFFFFFF9, 0, 0, 0xFFFFFFF9, 1},
      {"div 0 by 0", R(26, kT0, kT1, 0), 0, 0, 0, 0, 0xFFFFFFFF},
      {"div -7 by 2", R(26, kT0, kT1, 0), 0xFFFFFFF9, 2, 0, 0xFFFFFFFF, 0xFFFFFFFD},
      {"divu 7 by 0", R(27, kT0, kT1, 0), 7, 0, 0, 7, 0xFFFFFFFF},
      {"mfc0 status", I(16, 0, kT2, 12 << 11), 0, 0, 0x401, 0, 0},
      {"mfc0 cause", I(16, 0, kT2, 13 << 11), 0, 0, 0, 0, 0},
      {"mtc0 ignored", I(16, 4, kT0, 12 << 11), 5, 0, 0, 0, 0},
      {"rfe ignored", (16u << 26) | (16u << 21) | 0x10, 0, 0, 0, 0, 0},
      {"write to zero dropped", Addiu(0, kT0, 5), 3, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    TestVm t;
    Context c;
    c.gpr[kT0] = k.t0;
    c.gpr[kT1] = k.t1;
    Execute(t, {k.word, JrRa(), kNop}, c);
    EXPECT_EQ(c.gpr[kT2], k.t2) << k.name;
    EXPECT_EQ(c.hi, k.hi) << k.name;
    EXPECT_EQ(c.lo, k.lo) << k.name;
    EXPECT_EQ(c.gpr[0], 0u) << k.name;
  }
}

// Operands of $zero and zero immediates, which the decoder turns into moves, constants and
// fixed branches: each must still give what the plain operation gives.
TEST(InterpreterTest, ZeroOperandsGiveWhatThePlainOperationGives) {
  constexpr uint32_t kA = 0x80000005, kB = 0x0000FF00, kOld = 0xDEADBEEF;
  const ArithmeticCase cases[] = {
      {"or rs, zero", R(37, kT0, 0, kT2), kA, kB, kA, 0, 0},
      {"or zero, rt", R(37, 0, kT1, kT2), kA, kB, kB, 0, 0},
      {"addu zero, zero", R(33, 0, 0, kT2), kA, kB, 0, 0, 0},
      {"add zero, rt", R(32, 0, kT1, kT2), kA, kB, kB, 0, 0},
      {"xor rs, zero", R(38, kT0, 0, kT2), kA, kB, kA, 0, 0},
      {"subu rs, zero", R(35, kT0, 0, kT2), kA, kB, kA, 0, 0},
      {"subu zero, rt", R(35, 0, kT1, kT2), kA, kB, 0xFFFF0100, 0, 0},
      {"and rs, zero", R(36, kT0, 0, kT2), kA, kB, 0, 0, 0},
      {"nor rs, zero", R(39, kT0, 0, kT2), kA, kB, 0x7FFFFFFA, 0, 0},
      {"sll by 0", R(0, 0, kT0, kT2, 0), kA, kB, kA, 0, 0},
      {"sra by 0", R(3, 0, kT0, kT2, 0), kA, kB, kA, 0, 0},
      {"sra by 4", R(3, 0, kT0, kT2, 4), kA, kB, 0xF8000000, 0, 0},
      {"srl of zero", R(2, 0, 0, kT2, 3), kA, kB, 0, 0, 0},
      {"addiu zero, -1", Addiu(kT2, 0, 0xFFFF), kA, kB, 0xFFFFFFFF, 0, 0},
      {"addiu rs, 0", Addiu(kT2, kT0, 0), kA, kB, kA, 0, 0},
      {"ori zero, 0xFFFF", Ori(kT2, 0, 0xFFFF), kA, kB, 0xFFFF, 0, 0},
      {"xori rs, 0", I(14, kT0, kT2, 0), kA, kB, kA, 0, 0},
      {"andi zero", I(12, 0, kT2, 0xFFFF), kA, kB, 0, 0, 0},
      {"slti zero, 1", I(10, 0, kT2, 1), kA, kB, 1, 0, 0},
  };
  for (const auto& k : cases) {
    TestVm t;
    Context c;
    c.gpr[kT0] = k.t0;
    c.gpr[kT1] = k.t1;
    c.gpr[kT2] = kOld;
    Execute(t, {k.word, JrRa(), kNop}, c);
    EXPECT_EQ(c.gpr[kT2], k.t2) << k.name;
    EXPECT_EQ(c.gpr[kT0], k.t0) << k.name;
    EXPECT_EQ(c.gpr[kT1], k.t1) << k.name;
  }
}

// Compares with $zero or of a register with itself, each with t0 zero and not, and with a NOP
// or an instruction in the delay slot: the way taken, the delay slot's effect and the count.
TEST(InterpreterTest, BranchesOnZeroAndOnOneRegisterGoTheirWay) {
  struct Case {
    const char* name;
    uint32_t branch;  // to 0x1020
    bool takenOnZero, takenOnOne;
  };
  const Case cases[] = {
      {"beq t0, zero", Beq(kT0, 0, 7), true, false},
      {"beq zero, t0", Beq(0, kT0, 7), true, false},
      {"bne t0, zero", I(5, kT0, 0, 7), false, true},
      {"bne zero, t0", I(5, 0, kT0, 7), false, true},
      {"beq t0, t0", Beq(kT0, kT0, 7), true, true},
      {"bne t0, t0", I(5, kT0, kT0, 7), false, false},
      {"bgez zero", I(1, 0, 1, 7), true, true},
      {"bltz zero", I(1, 0, 0, 7), false, false},
      {"blez zero", I(6, 0, 0, 7), true, true},
      {"bgtz zero", I(7, 0, 0, 7), false, false},
  };
  for (const auto& k : cases) {
    for (const uint32_t t0 : {0u, 1u}) {
      for (const uint32_t delaySlot : {kNop, Addiu(kV1, kV1, 1)}) {
        TestVm t;
        Context c;
        c.gpr[kT0] = t0;
        t.PutCode(0x1020, {Addiu(kV0, 0, 2), JrRa(), kNop});
        Execute(t, {k.branch, delaySlot, Addiu(kV0, 0, 1), JrRa(), kNop}, c);
        const bool taken = t0 == 0 ? k.takenOnZero : k.takenOnOne;
        const std::string name = std::string(k.name) + (t0 == 0 ? ", t0 0" : ", t0 1") +
                                 (delaySlot == kNop ? ", nop" : ", addiu");
        EXPECT_EQ(c.gpr[kV0], taken ? 2u : 1u) << name;
        EXPECT_EQ(c.gpr[kV1], delaySlot == kNop ? 0u : 1u) << name;
        EXPECT_EQ(t.vm.executedInstructions, 5u) << name;
      }
    }
  }
}

// A budget that ends on a taken branch or on its NOP delay slot stops there: the run resumes
// in the delay slot or at the target, and the counts add up.
TEST(InterpreterTest, ABudgetEndingAtATakenBranchStopsBeforeItsDelaySlot) {
  for (const uint64_t budget : {1u, 2u}) {
    TestVm t;
    Context c;
    t.PutCode(kCode, {Beq(0, 0, 7), kNop, Addiu(kV0, 0, 1), JrRa(), kNop});
    t.PutCode(kCode + 0x20, {Addiu(kV0, 0, 2), JrRa(), kNop});
    c.pc = kCode;
    c.nextPc = kCode + 4;
    c.gpr[kRa] = kCallReturnTrap;
    bool returned = true;
    EXPECT_EQ(t.vm.Interpret(c, budget, &returned), 0) << budget;
    EXPECT_FALSE(returned) << budget;
    EXPECT_EQ(t.vm.executedInstructions, budget) << budget;
    EXPECT_EQ(c.pc, budget == 1 ? kCode + 4 : kCode + 0x20) << budget;
    EXPECT_EQ(c.nextPc, budget == 1 ? kCode + 0x20 : kCode + 0x24) << budget;
    EXPECT_EQ(t.vm.Interpret(c, 100, &returned), 0) << budget;
    EXPECT_TRUE(returned) << budget;
    EXPECT_EQ(c.gpr[kV0], 2u) << budget;
    EXPECT_EQ(t.vm.executedInstructions, 5u) << budget;
  }
}

// A loop whose second pass runs a body instruction the first pass rewrote: every store width
// and every view of RAM reaches the instruction, and the rewritten word is what runs.
TEST(InterpreterTest, AStoreOverCodeThatRanChangesWhatRunsNext) {
  struct Case {
    const char* name;
    uint32_t store;  // stores t1 at t0
    uint32_t t0, t1;
    uint32_t v0;  // after both passes; the first adds 1
  };
  constexpr uint32_t kBody = kCode + 4;  // addiu v0, v0, 1
  const Case cases[] = {
      {"sw", Sw(kT1, kT0, 0), kBody, Addiu(kV0, kV0, 0x10), 0x11},
      {"sw of another operation", Sw(kT1, kT0, 0), kBody, Ori(kV0, kV0, 0x100), 0x101},
      {"sh of the immediate", I(41, kT0, kT1, 0), kBody, 0x0010, 0x11},
      {"sb of the immediate", I(40, kT0, kT1, 0), kBody, 0x10, 0x11},
      {"swr of the whole word", I(46, kT0, kT1, 0), kBody, Addiu(kV0, kV0, 0x10), 0x11},
      {"sw through kseg0", Sw(kT1, kT0, 0), 0x80000000 | kBody, Addiu(kV0, kV0, 0x10), 0x11},
      {"sw through the 2 MB mirror", Sw(kT1, kT0, 0), 0x200000 + kBody, Addiu(kV0, kV0, 0x10),
       0x11},
      {"sw of the word already there", Sw(kT1, kT0, 0), kBody, Addiu(kV0, kV0, 1), 2},
  };
  for (const auto& k : cases) {
    TestVm t;
    Context c;
    c.gpr[kT0] = k.t0;
    c.gpr[kT1] = k.t1;
    c.gpr[kT9] = kCallReturnTrap;
    Execute(t,
            {Addiu(kT2, 0, 2), Addiu(kV0, kV0, 1), k.store, Addiu(kT2, kT2, 0xFFFF),
             I(5, kT2, 0, 0xFFFC), kNop, R(8, kT9, 0, 0), kNop},
            c);
    EXPECT_EQ(c.gpr[kV0], k.v0) << k.name;
    EXPECT_EQ(t.vm.executedInstructions, 1u + 2 * 5 + 2) << k.name;
  }
}

// A function that ran, rewritten from outside the guest, runs its new code at the next call.
TEST(InterpreterTest, CodeRewrittenByTheHostRunsAtItsNextCall) {
  TestVm t;
  t.PutCode(0x3000, {JrRa(), Addiu(kV0, 0, 1)});
  EXPECT_EQ(t.vm.CallFunction(0x3000, {}), 1u);
  t.vm.WriteWord(0x3004, Addiu(kV0, 0, 2));
  EXPECT_EQ(t.vm.CallFunction(0x3000, {}), 2u);
  t.PutCode(0x3000, {Addiu(kV0, 0, 3), JrRa(), kNop});
  EXPECT_EQ(t.vm.CallFunction(0x3000, {}), 3u);
}

// A host handler that rewrites code which already ran in the same run: the guest, back from the
// handler, runs the new word.
TEST(InterpreterTest, CodeAHandlerRewroteRunsWhenTheGuestComesBack) {
  TestVm t;
  int calls = 0;
  t.vm.boundHandlers.push_back([&](Vm& vm, Context&) {
    if (++calls == 2) vm.WriteWord(kCode + 0xC, Addiu(kV0, kV0, 0x10));
    return Outcome::kDone;
  });
  t.PutCode(0x1100, {Syscall(0x80000), kNop});
  Context c;
  c.gpr[kT9] = kCallReturnTrap;
  // Two passes of: call the stub, then v0 += 1 (the second pass: v0 += 0x10).
  Execute(t,
          {Addiu(kT2, 0, 2), J(3, 0x1100), kNop, Addiu(kV0, kV0, 1), Addiu(kT2, kT2, 0xFFFF),
           I(5, kT2, 0, 0xFFFB), kNop, R(8, kT9, 0, 0), kNop},
          c);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(c.gpr[kV0], 0x11u);
}

TEST(InterpreterTest, AndLinkBranchesLinkWhetherOrNotTaken) {
  for (const uint32_t rt : {16u, 17u}) {  // BLTZAL, BGEZAL
    TestVm t;
    Context c;
    c.gpr[kT0] = 5;  // BLTZAL not taken, BGEZAL taken
    c.gpr[kT9] = kCallReturnTrap;
    // 0x1000: b*al t0, +3; 0x1004: nop; 0x1008: addiu v0, zero, 1; 0x100C: jr t9; 0x1010: nop
    // 0x1014 (target): addiu v0, zero, 2; jr t9; nop
    Execute(t,
            {I(1, kT0, rt, 4), kNop, Addiu(kV0, 0, 1), R(8, kT9, 0, 0), kNop, Addiu(kV0, 0, 2),
             R(8, kT9, 0, 0), kNop},
            c);
    EXPECT_EQ(c.gpr[kRa], kCode + 8) << rt;
    EXPECT_EQ(c.gpr[kV0], rt == 16 ? 1u : 2u) << rt;
  }
}

TEST(InterpreterTest, EdgesOfRamForLoads) {
  TestVm t;
  t.bytes[0x1FFFFE] = 0x34;
  t.bytes[0x1FFFFF] = 0x92;
  t.PutCode(0x2000, {0x44332211, 0x88776655});
  Context c;
  c.gpr[kT0] = 0x1FFFFE;
  c.gpr[kT1] = 0x2001;
  Execute(t, {I(33, kT0, kV0, 0), Lw(kV1, kT1, 0), JrRa(), kNop}, c);
  EXPECT_EQ(c.gpr[kV0], 0xFFFF9234u);  // LH at the last halfword of RAM
  EXPECT_EQ(c.gpr[kV1], 0x55443322u);  // LW at an odd address reads the four bytes there
}

// A branch in a delay slot: the first target runs one instruction, then the second branch
// decides (as the pipeline does: its own target, or on from the first target).
TEST(InterpreterTest, ABranchInADelaySlotRedirectsAfterOneInstruction) {
  struct Case {
    const char* name;
    uint32_t second;  // in the delay slot of beq zero, zero, 0x1100
    uint32_t v0, v1;
  };
  const Case cases[] = {
      {"taken", Beq(0, 0, 0x7E), 1, 5},          // to 0x1200
      {"not taken", I(5, 0, 0, 0x7E), 0x11, 0},  // bne zero, zero
      {"jal", J(3, 0x1200), 1, 5},
  };
  for (const auto& k : cases) {
    TestVm t;
    Context c;
    c.gpr[kT9] = kCallReturnTrap;
    t.PutCode(0x1100, {Addiu(kV0, kV0, 1), Addiu(kV0, kV0, 0x10), R(8, kT9, 0, 0), kNop});
    t.PutCode(0x1200, {Addiu(kV1, 0, 5), R(8, kT9, 0, 0), kNop});
    Execute(t, {Beq(0, 0, 0x3F), k.second}, c);
    EXPECT_EQ(c.gpr[kV0], k.v0) << k.name;
    EXPECT_EQ(c.gpr[kV1], k.v1) << k.name;
  }
}

// Fetches at the edges of RAM: an odd pc reads the four bytes there, the 2 MB repeat, and the end
// of the 8 MB window.
TEST(InterpreterTest, FetchesAtTheEdgesOfRam) {
  TestVm t;
  Context c;
  c.gpr[kT9] = kCallReturnTrap;
  // addiu v0, zero, 7 at 0x2002; jr t9 at 0x2006; nop at 0x200A.
  const uint8_t odd[] = {7, 0, 2, 0x24, 8, 0, 0x20, 3, 0, 0, 0, 0};
  std::memcpy(&t.bytes[0x2002], odd, sizeof odd);
  t.PutCode(0x3000, {R(8, kT0, 0, 0), kNop});
  c.gpr[kT0] = 0x2002;
  Execute(t, {J(2, 0x3000), kNop}, c);
  EXPECT_EQ(c.gpr[kV0], 7u);

  t.Put(0x1FFFFC, Addiu(kV0, 0, 3));  // runs on into 0x200000, the first word again
  t.PutCode(0, {R(8, kT9, 0, 0), kNop});
  c.gpr[kT0] = 0x1FFFFC;
  Execute(t, {J(2, 0x3000), kNop}, c);
  EXPECT_EQ(c.gpr[kV0], 3u);

  c.gpr[kT0] = 0x7FFFFC;  // the same word, and then past the last repeat
  t.PutCode(kCode, {J(2, 0x3000), kNop});
  c.pc = kCode;
  c.nextPc = kCode + 4;
  EXPECT_EQ(FailureOf([&] { t.vm.Interpret(c, 100, nullptr); }),
            "IOP: a read of 0x00800000 (IOP hardware or unmapped), by the instruction at "
            "0x00800000 (in a handler)");
  EXPECT_EQ(c.pc, 0x800000u);
}

TEST(InterpreterTest, FatalConditionsNameTheWordAndTheAddress) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t t0;
    std::string message;
  };
  const Case cases[] = {
      {"cache", 0xBC000000, 0, "IOP: instruction 0xBC000000 at 0x00001000"},
      {"cop1", 0x44000000, 0, "IOP: instruction 0x44000000 at 0x00001000"},
      {"cop2", 0x48000000, 0, "IOP: instruction 0x48000000 at 0x00001000"},
      {"special funct 1", 0x00000001, 0, "IOP: instruction 0x00000001 at 0x00001000"},
      {"special funct 44", 0x0000002C, 0, "IOP: instruction 0x0000002C at 0x00001000"},
      {"cop0 cfc0", 0x40400000, 0, "IOP: COP0 instruction 0x40400000 at 0x00001000"},
      {"break", 0x0000000D, 0, "IOP: break at 0x00001000"},
      {"syscall below handlers", Syscall(0x7FFFF), 0, "IOP: syscall 0x0007FFFF at 0x00001000"},
      {"syscall past handlers", Syscall(0x80000), 0, "IOP: syscall 0x00080000 at 0x00001000"},
      {"lw at 0x1FFFFD", Lw(kV0, kT0, 0), 0x1FFFFD,
       "IOP: a read of 0x001FFFFD (IOP hardware or unmapped), by the instruction at 0x00001000 "
       "(in a handler)"},
      {"lh at 0x1FFFFF", I(33, kT0, kV0, 0), 0x1FFFFF, "IOP: a read of 0x001FFFFF"},
      {"sw to hardware", Sw(kT0, kT0, 0), 0x1F801000, "IOP: a write of 0x1F801000 to 0x1F801000"},
      {"swl outside RAM is a read fault", I(42, kT0, kV0, 0), 0x00800003,
       "IOP: a read of 0x00800000"},
      {"lwr outside RAM", I(38, kT0, kV0, 0), 0x1FC00002, "IOP: a read of 0x1FC00000"},
  };
  for (const auto& k : cases) {
    TestVm t;
    Context c;
    c.gpr[kT0] = k.t0;
    t.PutCode(kCode, {k.word, JrRa(), kNop});
    c.pc = kCode;
    c.nextPc = kCode + 4;
    const std::string message = FailureOf([&] { t.vm.Interpret(c, 100, nullptr); });
    EXPECT_EQ(message.substr(0, k.message.size()), k.message) << k.name;
  }
}

TEST(InterpreterTest, FetchOutsideRamIsAReadFault) {
  TestVm t;
  Context c;
  c.pc = 0x00800000;
  c.nextPc = c.pc + 4;
  EXPECT_EQ(FailureOf([&] { t.vm.Interpret(c, 100, nullptr); }).substr(0, 25),
            "IOP: a read of 0x00800000");
}

// Host-bound stub at 0x1100 (SYSCALL), called from 0x1000 with jal; after the call v1 = v0 + 1.
struct StubProgram {
  explicit StubProgram(TestVm& t, Handler handler) : t(t) {
    t.vm.boundHandlers.push_back(std::move(handler));
    t.PutCode(kCode, {J(3, 0x1100), kNop, Addiu(kV1, kV0, 1), R(8, kT9, 0, 0), kNop});
    t.PutCode(0x1100, {Syscall(0x80000), Addiu(0, 0, 29)});
  }
  int Run(Context& c, uint64_t budget = 1000) {
    c.pc = kCode;
    c.nextPc = kCode + 4;
    c.gpr[kT9] = kCallReturnTrap;
    return t.vm.Interpret(c, budget, &returned);
  }
  TestVm& t;
  bool returned = false;
};

TEST(InterpreterTest, HandlerOutcomesDecideWhereTheThreadGoes) {
  struct Case {
    Outcome outcome;
    bool requestSwitch;
    int answer;
    uint32_t pc;
  };
  const Case cases[] = {
      {Outcome::kDone, false, 0, kCallReturnTrap},  // ran on to the return trap
      {Outcome::kDone, true, 2, kCode + 8},         // a better thread was readied
      {Outcome::kBlocks, false, 1, kCode + 8},     {Outcome::kYield, false, 2, kCode + 8},
      {Outcome::kRetry, false, 1, 0x1100},
  };
  for (const auto& k : cases) {
    TestVm t;
    StubProgram program(t, [&](Vm& vm, Context& c) {
      c.gpr[kV0] = 41;
      vm.switchRequest = k.requestSwitch;
      return k.outcome;
    });
    Thread& thread = t.vm.threads[1];
    thread.id = 1;
    t.vm.runningThreadId = 1;
    Context& c = thread.registers;
    EXPECT_EQ(program.Run(c), k.answer) << static_cast<int>(k.outcome);
    EXPECT_EQ(c.pc, k.pc) << static_cast<int>(k.outcome);
    EXPECT_EQ(c.nextPc, k.pc + 4) << static_cast<int>(k.outcome);
    if (k.answer == 0) {
      EXPECT_EQ(c.gpr[kV1], 42u);
    }
  }
}

TEST(InterpreterTest, ASwitchRequestDoesNotEndAHostCall) {
  TestVm t;
  StubProgram program(t, [](Vm& vm, Context& c) {
    c.gpr[kV0] = 1;
    vm.switchRequest = true;
    return Outcome::kDone;
  });
  t.vm.handlerCall = true;
  Context c;
  EXPECT_EQ(program.Run(c), 0);
  EXPECT_TRUE(program.returned);
  EXPECT_EQ(c.gpr[kV1], 2u);
}

TEST(InterpreterTest, CallFunctionPassesArgumentsAndRestoresTheCaller) {
  TestVm t;
  // v0 = a0 + a1 + a2 + a3 + sp
  t.PutCode(0x3000, {R(33, kA0, kA1, kV0), R(33, kV0, kA2, kV0), R(33, kV0, kA3, kV0),
                     R(33, kV0, kSp, kV0), JrRa(), kNop});
  t.vm.runningThreadId = 5;
  EXPECT_EQ(t.vm.CallFunction(0x3000, {1, 2, 3, 4, 1000}), 10u + 0xFEF0);
  EXPECT_EQ(t.vm.CallFunction(0x3000, {7}), 7u + 0xFEF0);
  EXPECT_EQ(t.vm.runningThreadId, 5u);
  EXPECT_FALSE(t.vm.handlerCall);
}

TEST(InterpreterTest, CallFunctionFailsWhenTheFunctionDoesNotReturn) {
  struct Case {
    Outcome outcome;
    const char* message;
  };
  for (const auto& k : {Case{Outcome::kYield, "IOP: a handler at 0x00001000 did not return"},
                        Case{Outcome::kBlocks, "IOP: a handler at 0x00001000 blocked"}}) {
    TestVm t;
    StubProgram program(t, [&](Vm&, Context&) { return k.outcome; });
    EXPECT_EQ(FailureOf([&] { t.vm.CallFunction(kCode, {}); }), k.message);
  }
  TestVm t;
  t.PutCode(kCode, {Beq(0, 0, -1), kNop});  // spins
  EXPECT_EQ(FailureOf([&] { t.vm.CallFunction(kCode, {}); }),
            "IOP: a handler at 0x00001000 did not return");
  EXPECT_EQ(t.vm.executedInstructions, 20000000u);
}

TEST(InterpreterTest, InterruptsOffRunPastTheSliceForAMillionInstructions) {
  for (const bool off : {false, true}) {
    TestVm t;
    t.PutCode(kCode, {Beq(0, 0, -1), kNop});
    Thread& thread = t.vm.threads[1];
    thread.id = 1;
    thread.interruptsOff = off;
    thread.registers.pc = kCode;
    thread.registers.nextPc = kCode + 4;
    t.vm.runningThreadId = 1;
    EXPECT_EQ(t.vm.Interpret(thread.registers, 4096, nullptr), 0);
    EXPECT_EQ(t.vm.executedInstructions, off ? 4096u + 1000000u : 4096u);
  }
}

TEST(InterpreterTest, TraceNamesTheCallAndCountsCallTargets) {
  TestVm t;
  StubProgram program(t, [](Vm&, Context& c) {
    c.gpr[kV0] = 0x1234;
    return Outcome::kDone;
  });
  t.vm.importSites[0x1100] = ImportSite{"sifman", 29};
  t.vm.trace = true;
  t.vm.runningThreadId = 3;
  t.vm.threads[3].id = 3;
  Context c;
  c.gpr[kA0] = 0xA0;
  c.gpr[kA3] = 0xA3;
  ::testing::internal::CaptureStderr();
  program.Run(c);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "[iop] t3 sifman#29 sceSifCheckInit(000000A0, 00000000, 00000000, 000000A3) -> "
            "00001234 from 00001000\n");
  ASSERT_EQ(t.vm.callCounts.count(0x1100), 1u);
  EXPECT_EQ(t.vm.callCounts[0x1100].count, 1u);
  EXPECT_EQ(t.vm.callCounts[0x1100].lastCaller, kCode);
}

}  // namespace
}  // namespace ps2host::iop
