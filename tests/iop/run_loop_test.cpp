#include "iop/run_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::TestVm;

// A thread at entry; its registers start at the entry, returning to the thread-end trap.
Thread& AddReadyThread(TestVm& t, uint32_t id, int32_t priority, uint32_t entry) {
  Thread& thread = t.vm.threads[id];
  thread.id = id;
  thread.priority = priority;
  thread.entryAddress = entry;
  thread.registers.pc = entry;
  thread.registers.nextPc = entry + 4;
  thread.registers.gpr[kRa] = kThreadEndTrap;
  thread.registers.gpr[kSp] = 0x8000 + 0x100 * id;
  t.vm.MakeReady(thread);
  return thread;
}

TEST(RunLoopTest, WithNothingToDoItReturnsAtOnce) {
  TestVm t;
  iop::Run(t.vm, 50000);
  EXPECT_EQ(t.vm.executedInstructions, 0u);
}

TEST(RunLoopTest, AThreadWhoseEntryReturnsBecomesDormant) {
  TestVm t;
  t.PutCode(0x2000, {Addiu(kV0, 0, 7), JrRa(), kNop});
  Thread& thread = AddReadyThread(t, 1, 8, 0x2000);
  iop::Run(t.vm, 50000);
  EXPECT_FALSE(thread.ready);
  EXPECT_EQ(thread.waitKind, kDormant);
  EXPECT_EQ(thread.registers.pc, kThreadEndTrap);
  EXPECT_EQ(thread.registers.gpr[kV0], 7u);
  EXPECT_EQ(t.vm.runningThreadId, 0u);
}

// Each thread appends its id to a log at 0x6000 (count at 0x5FFC), then yields through a host
// handler; two threads of one priority must take turns.
TEST(RunLoopTest, EqualPrioritiesAlternateOnYield) {
  TestVm t;
  t.vm.boundHandlers.push_back([](Vm&, Context&) { return Outcome::kYield; });
  const uint32_t kLogCount = 0x5FFC;
  // loop: t0 = count; store a0 at 0x6000 + 4*count; count++; jal yield stub; b loop
  t.PutCode(0x2000, {Lui(8, 0), Lw(9, 8, kLogCount), kNop, R(0, 0, 9, 10, 2), Addiu(10, 10, 0x6000),
                     Sw(kA0, 10, 0), Addiu(9, 9, 1), Sw(9, 8, kLogCount), J(3, 0x2100), kNop,
                     Beq(0, 0, -11), kNop});
  t.PutCode(0x2100, {Syscall(Vm::kFirstHandlerCode), kNop});
  for (uint32_t id : {1u, 2u}) AddReadyThread(t, id, 8, 0x2000).registers.gpr[kA0] = id;
  iop::Run(t.vm, 200);
  const uint32_t count = t.Get(kLogCount);
  ASSERT_GE(count, 6u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(t.Get(0x6000 + 4 * i), 1 + i % 2) << i;
}

// A slice that simply runs out keeps its sequence: the same thread is picked again.
TEST(RunLoopTest, ASliceThatRunsOutKeepsItsTurn) {
  TestVm t;
  t.PutCode(0x2000, {Beq(0, 0, -1), kNop});
  Thread& first = AddReadyThread(t, 1, 8, 0x2000);
  Thread& second = AddReadyThread(t, 2, 8, 0x2000);
  iop::Run(t.vm, 3 * 4096);
  EXPECT_EQ(first.readySequence, 1u);
  EXPECT_EQ(second.readySequence, 2u);
  EXPECT_EQ(second.registers.pc, 0x2000u);  // never ran
  EXPECT_EQ(t.vm.executedInstructions, 4u * 4096);
}

TEST(RunLoopTest, TheBetterPriorityRunsFirst) {
  TestVm t;
  // v0 = [0x5000] + 1; [0x5000] = v0
  const std::vector<uint32_t> stamp = {
      Lui(8, 0), Lw(kV0, 8, 0x5000), kNop, Addiu(kV0, kV0, 1), Sw(kV0, 8, 0x5000), JrRa(), kNop};
  t.PutCode(0x2000, stamp);
  Thread& worse = AddReadyThread(t, 1, 20, 0x2000);
  Thread& better = AddReadyThread(t, 2, 5, 0x2000);
  iop::Run(t.vm, 100);
  EXPECT_EQ(better.registers.gpr[kV0], 1u);
  EXPECT_EQ(worse.registers.gpr[kV0], 2u);
}

TEST(RunLoopTest, DelayedThreadsWakeWithZeroInV0WhenTheirTimeHasCome) {
  TestVm t;
  t.PutCode(0x2000, {JrRa(), kNop});
  Thread& thread = AddReadyThread(t, 1, 8, 0x2000);
  thread.ready = false;
  thread.waitKind = kDelayed;
  thread.registers.gpr[kV0] = 0xFFFF;
  thread.delayEndUs = NowUs() + 1000;
  iop::Run(t.vm, 1000);
  EXPECT_EQ(thread.waitKind, kDelayed);
  AdvanceVirtualClock(1000 * 1000);
  iop::Run(t.vm, 1000);
  EXPECT_EQ(thread.waitKind, kDormant);
  EXPECT_EQ(thread.registers.gpr[kV0], 0u);
}

// Alarm handler: counts its calls at 0x5000 and answers the word at 0x5004 (ticks until next).
TEST(RunLoopTest, AlarmsRearmFromTheirHandlersAnswer) {
  TestVm t;
  t.PutCode(0x3000, {Lui(8, 0), Lw(9, 8, 0x5000), kNop, Addiu(9, 9, 1), Sw(9, 8, 0x5000),
                     Lw(kV0, 8, 0x5004), JrRa(), kNop});
  const uint64_t now = NowUs();
  t.vm.alarms[0x3000] = Alarm{now, 0x3000, 0};
  t.Put(0x5004, 37 * 10);  // ten microseconds
  iop::Run(t.vm, 1000);
  EXPECT_EQ(t.Get(0x5000), 1u);
  ASSERT_EQ(t.vm.alarms.count(0x3000), 1u);
  EXPECT_EQ(t.vm.alarms[0x3000].dueUs, now + 10);

  // 36 ticks round down to 0 us: due again at once, but not twice in one pass.
  AdvanceVirtualClock(10 * 1000);
  t.Put(0x5004, 36);
  t.vm.alarms.clear();
  t.vm.alarms[0x3000] = Alarm{NowUs(), 0x3000, 0};
  iop::Run(t.vm, 1000);
  EXPECT_EQ(t.Get(0x5000), 2u);
  EXPECT_EQ(t.vm.alarms[0x3000].dueUs, NowUs());

  t.Put(0x5004, 0);
  iop::Run(t.vm, 1000);
  EXPECT_EQ(t.Get(0x5000), 3u);
  EXPECT_TRUE(t.vm.alarms.empty());
}

TEST(RunLoopTest, DeferredCallsRunFirstInFirstOut) {
  TestVm t;
  // [0x5000] = [0x5000] * 10 + a0
  t.PutCode(0x3000, {Lui(8, 0), Lw(9, 8, 0x5000), kNop, R(0, 0, 9, 10, 3), R(0, 0, 9, 11, 1),
                     R(33, 10, 11, 9), R(33, 9, kA0, 9), Sw(9, 8, 0x5000), JrRa(), kNop});
  t.vm.deferredCalls = {{0x3000, 1}, {0x3000, 2}, {0x3000, 3}};
  iop::Run(t.vm, 1000);
  EXPECT_EQ(t.Get(0x5000), 123u);
  EXPECT_TRUE(t.vm.deferredCalls.empty());
}

TEST(RunLoopTest, HandlerTimersFireAndStopOnAZeroAnswer) {
  TestVm t;
  t.PutCode(0x3000, {Lui(8, 0), Lw(9, 8, 0x5000), kNop, Addiu(9, 9, 1), Sw(9, 8, 0x5000),
                     Lw(kV0, 8, 0x5004), JrRa(), kNop});
  t.Put(0x5004, 36864);  // one millisecond at the IOP clock, prescale 1
  HardTimer& timer = t.vm.hardTimers[1];
  timer.running = true;
  timer.handler = 0x3000;
  timer.prescale = 1;
  timer.dueUs = NowUs();
  const uint64_t due = timer.dueUs;
  ::testing::internal::CaptureStderr();  // the interrupt side is not built yet and says so
  iop::Run(t.vm, 1000);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.Get(0x5000), 1u);
  EXPECT_EQ(timer.compare, 36864u);
  EXPECT_EQ(timer.dueUs, due + 1000);
  AdvanceVirtualClock(1000 * 1000);
  t.Put(0x5004, 0);
  iop::Run(t.vm, 1000);
  EXPECT_EQ(t.Get(0x5000), 2u);
  EXPECT_FALSE(timer.running);
}

}  // namespace
}  // namespace ps2host::iop
