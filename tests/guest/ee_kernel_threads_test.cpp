// Thread and semaphore services, run as real guest threads on fibers in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/ee_kernel.h"
#include "guest/exceptions.h"
#include "guest/interrupts.h"
#include "guest/kernel_services.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

using lifted::Context;
using ::testing::ElementsAre;

// Runs guest functions as threads under the kernel's scheduler and checks who runs when, what the
// services answer and what state they leave. Typically a main function at kMain starts threads at
// kWorker, calls services by number through Sys and appends to the kernel log; after RunMain
// returns, the host side compares that log with the expected order. Main starts at priority 0, and
// lower numbers are more urgent, so a test that wants a worker to cut in first lowers main's
// priority. Main's kExit ends the run, so whatever another thread still had to log never appears.
constexpr uint32_t kMain = kHostCodeBase;
constexpr uint32_t kWorker = kHostCodeBase + 0x100;
constexpr uint32_t kOther = kHostCodeBase + 0x200;

// Left unscoped so that a name converts to the plain service number. Some tests pass bare numbers
// too, such as -69, the negated form of kPollSema.
enum Service : int32_t {
  kExit = 4,
  kCreateThread = 32,
  kStartThread = 34,
  kExitThread = 35,
  kChangePriority = 41,
  kRotate = 43,
  kGetThreadId = 47,
  kReferStatus = 48,
  kSleep = 50,
  kWakeup = 51,
  kSuspend = 55,
  kResume = 57,
  kDeleteSema = 65,
  kSignalSema = 66,
  kWaitSema = 68,
  kPollSema = 69,
};

// Shared by the guest functions of one test.
uint32_t semaphore = 0;
std::vector<uint32_t> threadIds;

// The guest functions are lambdas turned into plain function pointers by the unary plus, so they
// cannot capture. What main and the workers share has to live at namespace scope, and SetUp must
// reset it or one test's semaphore id would leak into the next.
class ThreadTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    semaphore = 0;
    threadIds.clear();
  }
};

// Workers log "<name>:<a0>" and, for argument 99, signal the semaphore and log again.
void Worker(Context& c) {
  // The argument given to kStartThread arrives in a0.
  const uint32_t argument = lifted::Word(c, lifted::kA0);
  Log("worker:" + std::to_string(argument));
  if (argument == 99) {
    // Main must have stored the semaphore id before this thread runs. If the signal wakes a more
    // urgent thread, the call returns only when this one is picked again.
    Sys(c, kSignalSema, semaphore);
    Log("worker after signal");
  }
}

TEST_F(ThreadTest, ReadyThreadsRunByPriorityThenReadyOrderAndASignalPreempts) {
  InstallGuestFunction(kWorker, &Worker);
  InstallGuestFunction(
      kMain, +[](Context& c) {
        semaphore = CreateSemaphore(c, 0);
        const uint32_t a = CreateThreadFor(c, kWorker, 5);
        const uint32_t b = CreateThreadFor(c, kWorker, 5);
        // Created and started last but more urgent than a and b, so it has to run first; a and b
        // share priority 5 and keep their start order.
        const uint32_t d = CreateThreadFor(c, kWorker, 3);
        // Priority 0 is the main thread's: none of these pre-empts it.
        EXPECT_EQ(Sys(c, kStartThread, a, 1), static_cast<int32_t>(a));
        EXPECT_EQ(Sys(c, kStartThread, b, 99), static_cast<int32_t>(b));
        EXPECT_EQ(Sys(c, kStartThread, d, 3), static_cast<int32_t>(d));
        Log("main waits");
        // Count 0 blocks main, and only now do the workers get the processor: 3, then 1, then 99,
        // whose signal makes main ready again.
        EXPECT_EQ(Sys(c, kWaitSema, semaphore), static_cast<int32_t>(semaphore));
        Log("main woke");
        Sys(c, kExit, 7);
      });
  EXPECT_EQ(RunMain(kMain), 7);
  // "worker after signal" is missing on purpose: the signal switches to main at priority 0 inside
  // the call, and main exits before the worker can go on.
  EXPECT_THAT(KernelLog(),
              ElementsAre("main waits", "worker:3", "worker:1", "worker:99", "main woke"));
}

TEST_F(ThreadTest, StartingAMoreUrgentThreadRunsItAtOnce) {
  InstallGuestFunction(kWorker, &Worker);
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // Thread id 0 means the calling thread. At 10, main is less urgent than the worker at 2,
        // so kStartThread returns only after the worker has run to its end.
        EXPECT_EQ(Sys(c, kChangePriority, 0, 10), 0);  // the old priority
        const uint32_t t = CreateThreadFor(c, kWorker, 2);
        Sys(c, kStartThread, t, 5);
        Log("main after start");
        // Not dormant any more? It ended, so it is, and it can start again with a fresh context.
        EXPECT_EQ(Sys(c, kStartThread, t, 6), static_cast<int32_t>(t));
        Log("main after restart");
        Sys(c, kExit, 0);
      });
  EXPECT_EQ(RunMain(kMain), 0);
  EXPECT_THAT(KernelLog(),
              ElementsAre("worker:5", "main after start", "worker:6", "main after restart"));
}

TEST_F(ThreadTest, StartThreadRefusesAThreadThatIsNotDormantAndSetsUpTheContext) {
  InstallGuestFunction(
      kWorker, +[](Context& c) {
        Log("sp=" + std::to_string(lifted::Word(c, lifted::kSp)) +
            " gp=" + std::to_string(lifted::Word(c, lifted::kGp)) +
            " a0=" + std::to_string(lifted::Word(c, lifted::kA0)));
        // Sleeping keeps the thread alive but not dormant, which the second start in main relies
        // on.
        Sys(c, kSleep);
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        const uint32_t t = CreateThreadFor(c, kWorker, 2, 0x00100000, 0x1000, 0x4242);
        // No thread has id 77.
        EXPECT_EQ(Sys(c, kStartThread, 77), -1);
        // All bits set shows that the argument reaches a0 as a full 32-bit word.
        Sys(c, kStartThread, t, 0xFFFFFFFFu);
        EXPECT_EQ(Sys(c, kStartThread, t, 1), -1);  // sleeping, not dormant
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  // The stack pointer starts 672 bytes below the top of the stack: 0x00100000 + 0x1000 - 672 =
  // 1052000.
  const std::string expected = "sp=" + std::to_string(0x00100000 + 0x1000 - 672) +
                               " gp=" + std::to_string(0x4242) +
                               " a0=" + std::to_string(0xFFFFFFFFu);
  EXPECT_THAT(KernelLog(), ElementsAre(expected));
}

TEST_F(ThreadTest, RotateThreadReadyQueueGoesBehindThreadsOfItsPriority) {
  InstallGuestFunction(
      kWorker, +[](Context& c) {
        const uint32_t argument = lifted::Word(c, lifted::kA0);
        Log("worker:" + std::to_string(argument));
        Sys(c, kRotate, 10);
        Log("worker again:" + std::to_string(argument));
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        // Equal priority does not pre-empt, so main keeps running while both workers queue up
        // behind it.
        Sys(c, kStartThread, CreateThreadFor(c, kWorker, 10), 1);
        Sys(c, kStartThread, CreateThreadFor(c, kWorker, 10), 2);
        EXPECT_EQ(Sys(c, kRotate, 11), 0);  // another priority: no effect
        Log("main");
        // Main moves behind workers 1 and 2. Each worker then rotates in turn, so the queue goes
        // 1, 2, main; 2, main, 1; main, 1, 2, and main is back before either worker's second line.
        Sys(c, kRotate, 10);
        Log("main again");
        // Needed so that both workers can finish; exiting here at once would lose their second
        // lines.
        Sys(c, kRotate, 10);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("main", "worker:1", "worker:2", "main again",
                                       "worker again:1", "worker again:2"));
}

TEST_F(ThreadTest, ChangeThreadPriorityPreemptsOnlyTheRunningThread) {
  InstallGuestFunction(kWorker, &Worker);
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 4);
        const uint32_t t = CreateThreadFor(c, kWorker, 6);
        Sys(c, kStartThread, t, 1);
        EXPECT_EQ(Sys(c, kChangePriority, t, 2), 6);  // more urgent now, but no switch yet
        Log("main still runs");
        // The old priority, 4, is returned only once main runs again. By then the worker, at 2
        // against main's 8, has logged and ended.
        EXPECT_EQ(Sys(c, kChangePriority, 0, 8), 4);  // the main thread gives way
        Log("main back");
        EXPECT_EQ(Sys(c, kChangePriority, 555, 1), -1);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("main still runs", "worker:1", "main back"));
}

TEST_F(ThreadTest, SleepAndWakeupCountWakeupsWhileNotSleeping) {
  InstallGuestFunction(
      kWorker, +[](Context& c) {
        Log("worker sleeps");
        Sys(c, kSleep);
        Log("worker woke");
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // A wake-up of the running thread makes its next sleep return at once.
        EXPECT_EQ(Sys(c, kWakeup, Sys(c, kGetThreadId)), 0);
        EXPECT_EQ(Sys(c, kSleep), 0);
        Log("main slept through");
        Sys(c, kChangePriority, 0, 10);
        const uint32_t t = CreateThreadFor(c, kWorker, 5);
        // The worker at 5 pre-empts main at 10 and runs up to its sleep before this returns, so
        // the wake-up that follows finds it sleeping.
        Sys(c, kStartThread, t, 0);
        EXPECT_EQ(Sys(c, kWakeup, t), 0);  // sleeping: ready, and more urgent than main
        Log("main after wake");
        EXPECT_EQ(Sys(c, kWakeup, 999), -1);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(),
              ElementsAre("main slept through", "worker sleeps", "worker woke", "main after wake"));
}

TEST_F(ThreadTest, EqualWaitersAreWokenInTheOrderTheyBeganToWait) {
  InstallGuestFunction(
      kWorker, +[](Context& c) {
        const uint32_t argument = lifted::Word(c, lifted::kA0);
        Sys(c, kWaitSema, semaphore);
        Log("woke:" + std::to_string(argument));
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        semaphore = CreateSemaphore(c, 0);
        // Thread 3 starts (and so waits) first although its id is higher.
        const uint32_t first = CreateThreadFor(c, kWorker, 5);
        const uint32_t second = CreateThreadFor(c, kWorker, 5);
        // The arguments are tags, not ids: tag 2 goes to the thread created second. With main at
        // 10, each start runs that worker as far as its wait, which fixes the waiting order as 2,
        // 1.
        Sys(c, kStartThread, second, 2);
        Sys(c, kStartThread, first, 1);
        // Each signal releases one waiter, which pre-empts main and logs before the next signal is
        // sent.
        Sys(c, kSignalSema, semaphore);
        Sys(c, kSignalSema, semaphore);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("woke:2", "woke:1"));
}

TEST_F(ThreadTest, SemaphoreCountsAndFailureAnswers) {
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // Initial count and max count are both 1. The first poll takes the count to 0, the second
        // fails without blocking, two signals raise it to 2, and the wait takes one without
        // blocking.
        const uint32_t s = CreateSemaphore(c, 1, 1);
        EXPECT_EQ(Sys(c, kPollSema, s), static_cast<int32_t>(s));
        EXPECT_EQ(Sys(c, kPollSema, s), -1);
        // No waiter: the count goes past the max count, which is never enforced.
        EXPECT_EQ(Sys(c, kSignalSema, s), static_cast<int32_t>(s));
        EXPECT_EQ(Sys(c, kSignalSema, s), static_cast<int32_t>(s));
        EXPECT_EQ(GetKernel().semaphores.at(s).count, 2);
        EXPECT_EQ(Sys(c, kWaitSema, s), static_cast<int32_t>(s));
        EXPECT_EQ(GetKernel().semaphores.at(s).count, 1);
        EXPECT_EQ(Sys(c, kSignalSema, 42), -1);
        EXPECT_EQ(Sys(c, kWaitSema, 42), -1);
        EXPECT_EQ(Sys(c, kPollSema, 42), -1);
        EXPECT_EQ(Sys(c, -69, 42), -1);
        EXPECT_EQ(Sys(c, kDeleteSema, s), static_cast<int32_t>(s));
        // Unlike signal, wait and poll, deleting an unknown id answers the id itself, not -1.
        EXPECT_EQ(Sys(c, kDeleteSema, 42), 42);
        EXPECT_EQ(Sys(c, kSignalSema, s), -1);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
}

TEST_F(ThreadTest, ReferThreadStatusWritesTheRecord) {
  InstallGuestFunction(
      kWorker, +[](Context& c) { Sys(c, kSleep); });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        const uint32_t t = CreateThreadFor(c, kWorker, 5, 0x00180000, 0x2000, 0x7777);
        // With 0 as the record address the service still answers the status code.
        EXPECT_EQ(Sys(c, kReferStatus, t, 0), 16);  // dormant
        Sys(c, kStartThread, t, 0);
        EXPECT_EQ(Sys(c, kSuspend, t), static_cast<int32_t>(t));
        EXPECT_EQ(Sys(c, kSuspend, t), -1);  // already suspended
        // Makes the current priority differ from the one given at creation, so that the record
        // shows 5 and 3 in separate words.
        Sys(c, kChangePriority, t, 3);
        EXPECT_EQ(Sys(c, kReferStatus, t, kStatusRecord), 12);  // suspended and sleeping
        EXPECT_EQ(Sys(c, kReferStatus, 0, 0), 1);               // the running main thread
        EXPECT_EQ(Sys(c, kReferStatus, 999, kStatusRecord + 0x100), -1);
        threadIds.push_back(t);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  // Word 0 is the status code, then come entry, stack, stack size, gp, the priority at creation
  // and the current priority.
  const std::vector<uint32_t> expected = {12, kWorker, 0x00180000, 0x2000, 0x7777, 5,
                                          3,  0,       0,          1,      0,      0};
  for (uint32_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(PeekWord(kStatusRecord + 4 * i), expected[i]) << "word " << i;
  }
  // The call for unknown id 999 pointed here and must not have written anything.
  EXPECT_EQ(PeekWord(kStatusRecord + 0x100), 0u);
}

TEST_F(ThreadTest, StatusCodesByStateAndSuspension) {
  struct Case {
    uint32_t state;
    uint32_t plain;
    uint32_t suspended;
  };
  // Suspension does not simply add 8: ready goes from 2 to 8, not 10, while waiting and sleeping
  // go from 4 to 12, and dormant stays 16. State 7 has no code of its own, so it gives 0, or 8
  // when suspended.
  const Case cases[] = {{kThreadRunning, 1, 8},           {kThreadReady, 2, 8},
                        {kThreadWaitingSemaphore, 4, 12}, {kThreadSleeping, 4, 12},
                        {kThreadDormant, 16, 16},         {7, 0, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadStatusCode(c.state, false), c.plain) << c.state;
    EXPECT_EQ(ThreadStatusCode(c.state, true), c.suspended) << c.state;
  }
}

TEST_F(ThreadTest, SuspendedThreadsAreNotPickedUntilResumed) {
  InstallGuestFunction(kWorker, &Worker);
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        semaphore = CreateSemaphore(c, 0);
        const uint32_t t = CreateThreadFor(c, kWorker, 20);
        EXPECT_EQ(Sys(c, kSuspend, t), -1);  // dormant
        Sys(c, kStartThread, t, 1);
        EXPECT_EQ(Sys(c, kSuspend, Sys(c, kGetThreadId)), -1);  // the running thread itself
        EXPECT_EQ(Sys(c, kSuspend, t), static_cast<int32_t>(t));
        Sys(c, kChangePriority, 0, 30);  // would give way, but the only other thread is suspended
        Log("main not pre-empted");
        // Main has to be more urgent than the worker's 20 again before the resume, so that
        // resuming only makes the worker ready; the later drop to 30 is what lets it run.
        Sys(c, kChangePriority, 0, 10);
        EXPECT_EQ(Sys(c, kResume, t), static_cast<int32_t>(t));  // ready, not more urgent
        // The first resume already ended the suspension, so there is nothing left to resume.
        EXPECT_EQ(Sys(c, kResume, t), -1);
        Sys(c, kChangePriority, 0, 30);
        Log("main after worker");
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("main not pre-empted", "worker:1", "main after worker"));
}

TEST_F(ThreadTest, ExitThreadMakesTheThreadDormantAndRestartable) {
  InstallGuestFunction(
      kWorker, +[](Context& c) {
        Log("worker:" + std::to_string(lifted::Word(c, lifted::kA0)));
        // Does not return in a thread's own code, so "never" must not reach the log.
        Sys(c, kExitThread);
        Log("never");
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        const uint32_t t = CreateThreadFor(c, kWorker, 5);
        Sys(c, kStartThread, t, 1);
        // The worker at 5 ran and exited inside kStartThread, so its state can be checked straight
        // away.
        EXPECT_EQ(FindThread(t)->state, kThreadDormant);
        Sys(c, kStartThread, t, 2);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("worker:1", "worker:2"));
}

// ExitThread from an interrupt handler leaves the interrupted thread dormant while it still runs
// on its fiber; starting it then must not replace the fiber under it.
TEST_F(ThreadTest, AThreadMadeDormantByAHandlerCannotBeRestartedWhileItRuns) {
  InstallGuestFunction(
      kOther, +[](Context& c) {
        // Here the call does return, because it is made from the handler: thread 1, which is main,
        // turns dormant but its code goes on.
        Sys(c, kExitThread);
        Log("restart answers " + std::to_string(Sys(c, kStartThread, 1, 0)));
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        // These two calls set up kOther for cause 6 and must come before RaiseIntc, which runs the
        // handler before it returns.
        Sys(c, 16, 6, kOther, 0, 0);
        Sys(c, 20, 6);
        RaiseIntc(6);
        Log("main still runs, " + std::string(ThreadStateName(FindThread(1)->state)));
        Sys(c, kExit, 0);
      });
  EXPECT_EQ(RunMain(kMain), 0);
  EXPECT_THAT(KernelLog(), ElementsAre("restart answers -1", "main still runs, dormant"));
}

TEST_F(ThreadTest, ServicesOutsideAnyThread) {
  // No guest thread is running here; the services are called straight from the host with a bare
  // context.
  Context c = lifted::MakeContext();
  EXPECT_EQ(Sys(c, kGetThreadId), 1);  // before the first thread runs
  EXPECT_EQ(Sys(c, kExitThread), 0);
  EXPECT_EQ(Sys(c, kSleep), 0);
  // Id 0 finds no calling thread to change.
  EXPECT_EQ(Sys(c, kChangePriority, 0, 1), -1);
  const uint32_t s = CreateSemaphore(c, 0);
  // Succeeds although the count is 0, and leaves it at 0 instead of going negative.
  EXPECT_EQ(Sys(c, kWaitSema, s), static_cast<int32_t>(s));  // nobody to block: at once
  EXPECT_EQ(GetKernel().semaphores.at(s).count, 0);
  EXPECT_EQ(Sys(c, kSignalSema, s), static_cast<int32_t>(s));  // no threads: counted
  EXPECT_EQ(GetKernel().semaphores.at(s).count, 1);
}

TEST_F(ThreadTest, SignalSemaFromHostWakesWithoutPreempting) {
  InstallGuestFunction(
      kWorker, +[](Context& c) {
        Sys(c, kWaitSema, semaphore);
        Log("worker woke");
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        semaphore = CreateSemaphore(c, 0);
        Sys(c, kStartThread, CreateThreadFor(c, kWorker, 5), 0);
        // The worker at 5 becomes ready while main at 10 keeps the processor; kSignalSema from a
        // guest thread would have switched at once.
        SignalSemaFromHost(semaphore);
        SignalSemaFromHost(4242);  // ignored
        Log("main goes on");
        Sys(c, kRotate, 10);  // the next yield of the processor lets the worker in
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  EXPECT_THAT(KernelLog(), ElementsAre("main goes on", "worker woke"));
}

TEST_F(ThreadTest, DescribeThreadsListsStateAndCalls) {
  InstallGuestFunction(
      kWorker, +[](Context& c) { Sys(c, kSleep); });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        Sys(c, kChangePriority, 0, 10);
        const uint32_t t = CreateThreadFor(c, kWorker, 5);
        Sys(c, kStartThread, t, 0);
        Sys(c, kSuspend, t);
        Sys(c, kExit, 0);
      });
  RunMain(kMain);
  // The threads can still be described after the run has ended.
  const std::string text = DescribeThreads();
  // Main ran twice: from its start until the worker at 5 pre-empted it, and again once the worker
  // slept. The worker ran once, since it was suspended in its sleep and never woken.
  EXPECT_NE(text.find("  thread 1: running, priority 10, entry 0x00300000, ran 2 times\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  thread 2: sleeping (suspended), priority 5, entry 0x00300100, ran 1 "
                      "times\n      0x00300100 kernel test function\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace ps2host::testing
