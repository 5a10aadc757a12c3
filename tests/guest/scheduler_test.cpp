// The scheduler's loop, its end conditions and the yield hook, in virtual and budget time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/ee_kernel.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/scheduler.h"
#include "guest/yield.h"
#include "guest/yield_hook.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

using lifted::Context;
using ::testing::ElementsAre;

constexpr uint32_t kMain = kHostCodeBase;
constexpr uint32_t kWorker = kHostCodeBase + 0x100;
constexpr uint32_t kHandler = kHostCodeBase + 0x200;
constexpr uint32_t kHandler2 = kHostCodeBase + 0x300;
constexpr uint32_t kDeep = kHostCodeBase + 0x400;
constexpr uint32_t kLoopHead = 0x00300040;
// Idle loops stay registered for the whole process: this head is used by one test only.
constexpr uint32_t kIdleLoopHead = 0x00300080;

// Guest functions are installed as plain function pointers, so their lambdas cannot capture. What
// they share with a test goes through namespace variables such as these, and SetUp clears these
// two before each test.
uint32_t semaphore = 0;
std::vector<int64_t> times;

// The back-edge check of translated code.
void BackEdge(Context& c, uint32_t loopHead) {
  // The test uses the value from before the decrement. A budget of 1 drops to 0 and the loop goes
  // on; the next pass sees 0, leaves -1 behind and yields. A nonzero `pending` forces the yield
  // whatever budget is left.
  const int64_t old = c.budget;
  c.budget = old - 1;
  if (old < 1 || c.pending != 0) lifted::Yield(c, loopHead);
}

class SchedulerTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    semaphore = 0;
    times.clear();
  }
};

TEST_F(SchedulerTest, TheRunEndsWhenTheMainThreadIsDormantAndNothingIsReady) {
  InstallGuestFunction(
      kWorker, +[](Context&) { Log("worker"); });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // Starting the worker does not switch to it here: the log has main's line first, and the
        // worker runs after main has returned. The run ends only once both are done.
        Sys(c, 34, CreateThreadFor(c, kWorker, 5), 0);
        Log("main returns");
      });
  EXPECT_EQ(RunMain(kMain), 0);
  EXPECT_THAT(KernelLog(), ElementsAre("main returns", "worker"));
}

TEST_F(SchedulerTest, IdleLimitStopsTheRunWithTheThreadList) {
  // The semaphore starts at 0 and nothing signals it, so the only thread waits forever and only
  // blanks keep arriving.
  InstallGuestFunction(
      kMain, +[](Context& c) { Sys(c, 68, CreateSemaphore(c, 0)); });
  try {
    RunMain(kMain);
    FAIL() << "the run did not stop";
  } catch (const Unimplemented& stop) {
    EXPECT_STREQ(stop.what(),
                 "every thread is waiting, and 600 frames of interrupts woke none:\n"
                 "    thread 1: waiting on a semaphore");
  }
  // The 601st blank without a ready thread, each one straight at its deadline.
  EXPECT_EQ(GetKernel().frameCounter, 601u);
  EXPECT_EQ(GuestClockNs(), 601 * kBlankPeriodNs);
}

TEST_F(SchedulerTest, ExceptionsInAThreadEndTheRun) {
  InstallGuestFunction(
      kWorker, +[](Context&) {
        throw lifted::Abort{0x00123458, lifted::kAbortTrap};
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // Main lowers itself to priority 10 first. A smaller number goes first, so starting the
        // worker at 5 switches to it at once, and its exception ends the run before main can log.
        Sys(c, 41, 0, 10);
        Sys(c, 34, CreateThreadFor(c, kWorker, 5), 0);
        Log("never");
      });
  try {
    RunMain(kMain);
    FAIL() << "the trap did not end the run";
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.value, 0x00123458u);
    EXPECT_EQ(abort.kind, static_cast<uint32_t>(lifted::kAbortTrap));
  }
  EXPECT_TRUE(KernelLog().empty());
}

TEST_F(SchedulerTest, BudgetTimeEndsAtTheFirstYieldWithNothingToDo) {
  SetGuestClockVirtual(false);
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // The budget given to RunMain arrives unchanged in the thread's context. Passes 1 to 1000
        // count it down to 0; pass 1001 finds 0 and yields, and the abort carries that yield's
        // loop head.
        EXPECT_EQ(c.budget, 1000);
        for (;;) BackEdge(c, kLoopHead);
      });
  try {
    RunMain(kMain, 1000);
    FAIL() << "the budget did not end the run";
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.value, kLoopHead);
    EXPECT_EQ(abort.kind, static_cast<uint32_t>(lifted::kAbortBudget));
  }
}

TEST_F(SchedulerTest, AStopRequestEndsTheRun) {
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // The loop itself never looks at the flag. It takes effect at a yield, which is why the
        // abort reports the loop head.
        AbortFlag().store(true);
        for (;;) BackEdge(c, kLoopHead);
      });
  try {
    RunMain(kMain);
    FAIL();
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.value, kLoopHead);
    EXPECT_EQ(abort.kind, static_cast<uint32_t>(lifted::kAbortBudget));
  }
  // Requested before the scheduler's first pass: it stops with value 0.
  ResetKernel();
  AbortFlag().store(true);
  try {
    RunMain(kMain);
    FAIL();
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.value, 0u);
  }
}

TEST_F(SchedulerTest, VirtualYieldsCostAMillisecondAndBlanksComeOnTime) {
  InstallGuestFunction(
      kHandler, +[](Context&) { times.push_back(GuestClockNs()); });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, 16, 2, kHandler, 0, 0);
        Sys(c, 20, 2);
        EXPECT_EQ(c.budget, 20000);
        // Zeroing the budget makes the very next back edge yield, instead of after 20000 passes.
        // The yield then adds 1 ms and refills the budget to 20000.
        c.budget = 0;
        BackEdge(c, kLoopHead);
        EXPECT_EQ(GuestClockNs(), 1000000);
        EXPECT_EQ(c.budget, 20000);
        // Seventeen yields reach the first blank deadline.
        for (int i = 0; i < 16; ++i) {
          c.budget = 0;
          BackEdge(c, kLoopHead);
        }
        Sys(c, 4, 0);
      });
  RunMain(kMain);
  // The deadline falls after the 16th yield and no later than the 17th, so the handler sees the
  // clock at 17 ms, not at the deadline itself.
  EXPECT_THAT(times, ElementsAre(17000000));
  // The next deadline is counted from the previous deadline and not from the 17 ms at which the
  // blank was taken, so lateness does not add up over the frames.
  EXPECT_EQ(GetKernel().nextBlankDeadline, 2 * kBlankPeriodNs);
}

TEST_F(SchedulerTest, AnIdleLoopJumpsToTheNextEventButAtLeastALittle) {
  // An idle loop is recognised by its loop head, so the BackEdge calls below must pass this same
  // address to be treated as one.
  AddIdleLoop(kIdleLoopHead);
  InstallGuestFunction(
      kMain, +[](Context& c) {
        c.budget = 0;
        BackEdge(c, kIdleLoopHead);
        EXPECT_EQ(GuestClockNs(), kBlankPeriodNs);  // nothing due sooner: straight to the blank
        EXPECT_EQ(GetKernel().frameCounter, 1u);
        // After an idle yield the thread gets only 256 passes, against 20000 after an ordinary
        // one, so an idle loop is back at the scheduler soon.
        EXPECT_EQ(c.budget, 256);
        // An alarm of 0 ticks is due at once, yet the clock moves 12800 ns. (The yield that the
        // alarm asked for hands back the kept budget and lets no time pass.)
        Sys(c, 252, 0, kHandler, 0);
        BackEdge(c, kIdleLoopHead);
        EXPECT_EQ(GuestClockNs(), kBlankPeriodNs);
        // The yield before this one gave back the kept budget, so it has to be zeroed again to
        // reach a yield that lets time pass.
        c.budget = 0;
        BackEdge(c, kIdleLoopHead);
        EXPECT_EQ(GuestClockNs(), kBlankPeriodNs + 12800);
        Sys(c, 4, 0);
      });
  InstallGuestFunction(
      kHandler, +[](Context&) { Log("alarm"); });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("alarm"));
}

TEST_F(SchedulerTest, ASavedBudgetComesBackWithoutTimePassing) {
  InstallGuestFunction(
      kHandler, +[](Context&) {});
  InstallGuestFunction(
      kMain, +[](Context& c) {
        c.budget = 500;
        Sys(c, 252, 10, kHandler, 0);  // SetAlarm keeps the budget and asks for a yield
        EXPECT_EQ(c.budget, 0);
        // The back edge finds 0, writes -1 and yields. The yield puts the kept 500 over the -1 and
        // charges no millisecond, so the clock still reads 0.
        BackEdge(c, kLoopHead);
        EXPECT_EQ(c.budget, 500);
        EXPECT_EQ(GuestClockNs(), 0);
        Sys(c, 4, 0);
      });
  RunMain(kMain);
}

TEST_F(SchedulerTest, YieldsFromOutsideTheRunningThreadAreRefused) {
  InstallGuestFunction(
      kHandler, +[](Context& c) {
        try {
          // The handler interrupts the thread but is not the thread, so its yield is refused even
          // though a thread is running.
          OnYield(c, 0x1234);
          Log("accepted");
        } catch (const lifted::Abort& abort) {
          Log("refused in handler " + std::to_string(abort.value));
        }
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Context stranger = lifted::MakeContext();
        try {
          // A yield is accepted only from the running thread's own context. The abort's value is
          // the loop head passed in, logged in decimal: 0x4321 is 17185, and the handler's 0x1234
          // is 4660.
          OnYield(stranger, 0x4321);
        } catch (const lifted::Abort& abort) {
          Log("refused stranger " + std::to_string(abort.value));
        }
        Sys(c, 16, 4, kHandler, 0, 0);
        Sys(c, 20, 4);
        RaiseIntc(4);
        Sys(c, 4, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("refused stranger 17185", "refused in handler 4660"));
}

TEST_F(SchedulerTest, PendingDmacChannelsAreDeliveredLowestFirstAtTheNextYield) {
  InstallGuestFunction(
      kHandler, +[](Context& c) {
        Log("dmac " + std::to_string(lifted::Word(c, lifted::kA0)) + " arg " +
            std::to_string(lifted::Word(c, lifted::kA1)));
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, 18, 3, kHandler, 0, 30);
        Sys(c, 18, 1, kHandler, 0, 10);
        Sys(c, 22, 3);
        Sys(c, 22, 1);
        // Raising only marks the channel; no handler runs yet, as "raised" is logged first.
        // Channel 3 is raised before 1 to show that delivery goes by channel number and not by
        // order of raising.
        RaiseDmacInterrupt(3);
        RaiseDmacInterrupt(1);
        Log("raised");
        // The budget is not zeroed by hand here: raising the interrupts is enough to make this
        // back edge yield.
        BackEdge(c, kLoopHead);
        Sys(c, 4, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("raised", "dmac 1 arg 10", "dmac 3 arg 30"));
}

TEST_F(SchedulerTest, ThePickTakesPriorityThenReadySequenceAndSkipsSuspended) {
  Kernel& kernel = GetKernel();
  const auto add = [&](uint32_t id, int32_t priority, uint64_t sequence, bool suspended) {
    auto thread = std::make_unique<Thread>();
    thread->id = id;
    thread->state = kThreadReady;
    thread->currentPriority = priority;
    thread->readySequence = sequence;
    thread->suspended = suspended;
    kernel.threads.emplace(id, std::move(thread));
  };
  EXPECT_EQ(PickReadyThread(), nullptr);
  // Thread 2 has the best priority but is suspended, and thread 4 has the earliest sequence but
  // the worst priority. That leaves 1 and 3, both at priority 5, and 3 wins with sequence 2
  // against 3.
  add(1, 5, 3, false);
  add(2, 4, 9, true);
  add(3, 5, 2, false);
  add(4, 6, 1, false);
  EXPECT_EQ(PickReadyThread()->id, 3u);
  FindThread(2)->suspended = false;
  // Once resumed, thread 2 wins on priority 4 although its sequence, 9, is the latest of all.
  EXPECT_EQ(PickReadyThread()->id, 2u);
}

// A guest call chain, then an interrupt handler reached through a yield that takes a blank.
int deepLevels = 0;
uintptr_t entryAddress = 0;
uintptr_t handlerAddress = 0;
std::vector<uint32_t> sampled;
std::vector<uint32_t> interrupted;

// Recursion goes through CallGuest, so every level costs the host stack what a real guest call
// does. With `deepLevels` at 400, the 400th call counts it down to 0 and falls through to the
// yield, with 400 Deep frames and main below it.
void Deep(Context& c) {
  volatile char frame[256];  // about what a translated function keeps in locals
  std::memset(const_cast<char*>(frame), 0, sizeof frame);
  if (--deepLevels > 0) {
    CallGuest(c, kDeep);
    return;
  }
  uint32_t buffer[4] = {};
  // The buffer takes 4 of the 401 entries. They are filled from the innermost call outward, so all
  // four are kDeep and main does not appear.
  const int count = GuestCallStack(buffer, 4);
  sampled.assign(buffer, buffer + count);
  // The next yield crosses the blank deadline and runs the per-blank step on this fiber.
  TheGuestClock().virtualTime.store(kBlankPeriodNs - 1);
  // The clock stands 1 ns before the blank, so the forced yield crosses the deadline and the
  // handler runs on top of all 400 levels.
  c.budget = 0;
  BackEdge(c, kLoopHead);
}

TEST_F(SchedulerTest, AGuestCallChainAndABlankFitTheThreadStack) {
  constexpr int kLevels = 400;
  InstallGuestFunction(kDeep, &Deep);
  InstallGuestFunction(
      kHandler, +[](Context& c) {
        // The address of a local stands in for the stack pointer; `volatile` keeps the variable in
        // memory.
        volatile char here = 0;
        handlerAddress = reinterpret_cast<uintptr_t>(&here);
        interrupted = InterruptedCallStack();
        Sys(c, -67, semaphore);  // a kernel service from the handler, on the same stack
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        volatile char here = 0;
        entryAddress = reinterpret_cast<uintptr_t>(&here);
        // The semaphore must exist before the handler is enabled, because the handler signals it.
        semaphore = CreateSemaphore(c, 0);
        Sys(c, 16, 2, kHandler, 0, 0);
        Sys(c, 20, 2);
        deepLevels = kLevels;
        CallGuest(c, kDeep);
        Sys(c, 4, 0);
      });
  RunMain(kMain);
  // Had the handler never run, its address would still be 0 and the subtraction below would give a
  // huge, meaningless size.
  ASSERT_NE(handlerAddress, 0u);
  // The host stack grows downward and the handler runs on the same stack as main, so the deeper
  // address is the smaller one.
  const uintptr_t used = entryAddress - handlerAddress;
  std::printf(
      "[ kernel   ] %d guest calls and a blank's handler use %zu bytes of the thread stack\n",
      kLevels, static_cast<size_t>(used));
  EXPECT_LT(used, size_t{1} << 20);
  EXPECT_EQ(GetKernel().semaphores.at(semaphore).count, 1);
  EXPECT_THAT(sampled, ElementsAre(kDeep, kDeep, kDeep, kDeep));
  // The interrupted chain is complete, 400 Deep calls plus main, and runs from the outermost call
  // inward, the opposite of GuestCallStack.
  ASSERT_EQ(interrupted.size(), static_cast<size_t>(kLevels) + 1);
  EXPECT_EQ(interrupted.front(), kMain);
}

}  // namespace
}  // namespace ps2host::testing
