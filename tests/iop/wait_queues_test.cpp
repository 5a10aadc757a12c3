/*
 * Checks the order in which threads blocked on kernel objects are woken, and the helpers that
 * fetch printf arguments and print guest lines. Queues hold thread ids, while what a thread really
 * waits for is kept in its own record, so the takers have to compare the two before they hand a
 * thread out. The first tests fill the queues by hand; the priority test goes through the thsemap
 * exports instead.
 */
#include "iop/wait_queues.h"

#include <gtest/gtest.h>

#include <string>

#include "iop/handler_arguments.h"
#include "iop/print_line.h"
#include "iop/vm.h"
#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using testing::CallExport;
using testing::FailureOf;
using testing::TestVm;

// Sets only the thread's side of a wait. The object's queue is left alone, so a test can make the
// two disagree.
Thread& Waiting(TestVm& t, uint32_t id, int32_t kind, uint32_t object, int32_t priority = 10) {
  Thread& thread = t.vm.threads[id];
  thread.id = id;
  thread.priority = priority;
  thread.waitKind = kind;
  thread.waitObject = object;
  return thread;
}

TEST(WaitQueuesTest, SemaphoreWaitersWakeOldestFirstAndStaleEntriesAreDropped) {
  TestVm t;
  Semaphore& semaphore = t.vm.semaphores[1];
  Waiting(t, 10, kWaitSemaphore, 1, 30);
  Waiting(t, 11, kWaitSemaphore, 2);  // waits elsewhere now
  Waiting(t, 12, kWaitSemaphore, 1, 30);
  Waiting(t, 13, kWaitSemaphore, 1, 1);      // the best priority, the last to wait
  // The first take passes over 99, which has no record, and 11, whose record names semaphore 2,
  // and gives 10. The fourth take finds nothing left and gives null.
  semaphore.waiters = {99, 11, 10, 12, 13};  // 99: no such thread
  EXPECT_EQ(TakeSemaphoreWaiter(t.vm, 1)->id, 10u);
  EXPECT_EQ(TakeSemaphoreWaiter(t.vm, 1)->id, 12u);
  EXPECT_EQ(TakeSemaphoreWaiter(t.vm, 1)->id, 13u);
  EXPECT_EQ(TakeSemaphoreWaiter(t.vm, 1), nullptr);
  EXPECT_TRUE(semaphore.waiters.empty());
}

TEST(WaitQueuesTest, ForgettingAWaiterRemovesAllItsEntriesAndKeepsTheOthersInOrder) {
  TestVm t;
  MessageBox& box = t.vm.messageBoxes[5];
  const Thread& gone = Waiting(t, 20, kWaitMessageBox, 5);
  Waiting(t, 21, kWaitMessageBox, 5);
  // An entry packs the thread id in the low 32 bits and the receive address in the high 32, so
  // thread 20 can stand in the queue twice with different addresses.
  box.receivers = {20 | (uint64_t{0x100} << 32), 21 | (uint64_t{0x200} << 32),
                   20 | (uint64_t{0x300} << 32)};
  ForgetWaiter(t.vm, gone);
  ASSERT_EQ(box.receivers.size(), 1u);
  uint32_t address = 0;
  EXPECT_EQ(TakeReceiver(t.vm, 5, &address)->id, 21u);
  EXPECT_EQ(address, 0x200u);

  Semaphore& semaphore = t.vm.semaphores[6];
  const Thread& leaving = Waiting(t, 30, kWaitSemaphore, 6);
  // 31 and 32 have no thread records here, yet they stay: forgetting goes by the leaving thread's
  // id and does not prune stale entries.
  semaphore.waiters = {31, 30, 32, 30};
  ForgetWaiter(t.vm, leaving);
  EXPECT_EQ(semaphore.waiters, (std::deque<uint32_t>{31, 32}));
}

// A, B and C (C of the best priority) wait on one semaphore in that order.
TEST(WaitQueuesTest, PriorityPlaysNoPartInTheWakingOrder) {
  TestVm t;
  t.Put(0x4008, 0);
  t.Put(0x400C, 0);
  const uint32_t id = static_cast<uint32_t>(CallExport(t.vm, "thsemap", 4, {0x4000}).v0);
  const int32_t priorities[] = {20, 20, 1};
  for (uint32_t thread = 1; thread <= 3; ++thread) {
    Thread& waiter = t.vm.threads[100 + thread];
    waiter.id = 100 + thread;
    waiter.priority = priorities[thread - 1];
    waiter.ready = true;
    // The wait blocks whichever thread is marked as running, so the mark has to move before each
    // call.
    t.vm.runningThreadId = waiter.id;
    EXPECT_EQ(CallExport(t.vm, "thsemap", 8, {id}).outcome, Outcome::kBlocks);
  }
  t.vm.runningThreadId = 0;
  for (uint32_t thread = 1; thread <= 3; ++thread) {
    CallExport(t.vm, "thsemap", 6, {id});
    EXPECT_TRUE(t.vm.threads.at(100 + thread).ready) << thread;
    EXPECT_EQ(t.vm.threads.at(100 + thread).registers.gpr[kV0], 0u);
  }
}

TEST(PrintfArgumentsTest, ReadersShareTheirPositionAndKeepToRam) {
  TestVm t;
  Context c;
  for (int n = 0; n < 4; ++n) c.gpr[kA0 + n] = 10 + n;
  c.gpr[kSp] = 0x3000;
  t.Put(0x3010, 14);
  t.Put(0x3014, 15);
  // printf(format, five more): a1, a2, a3, then sp + 16 and sp + 20.
  auto next = Varargs(t.vm, c, 1);
  auto copy = next;
  EXPECT_EQ(next(), 11u);
  EXPECT_EQ(copy(), 12u);
  EXPECT_EQ(next(), 13u);
  EXPECT_EQ(copy(), 14u);
  EXPECT_EQ(next(), 15u);

  t.Put(0x1000, 1);
  t.Put(0x1004, 2);
  t.Put(0x1008, 3);
  auto list = VaList(t.vm, 0x1000);
  auto listCopy = list;
  EXPECT_EQ(list(), 1u);
  EXPECT_EQ(listCopy(), 2u);
  EXPECT_EQ(list(), 3u);

  t.Put(0x1FFFFC, 0xCAFEF00D);
  EXPECT_EQ(VaList(t.vm, 0x1FFFFC)(), 0xCAFEF00Du);
  // Little-endian: three zero bytes from the word 1, then the low byte of the word 2, which lands
  // in the top byte.
  EXPECT_EQ(VaList(t.vm, 0x1001)(), 0x02000000u);  // bytes 0x1001-0x1004: unaligned is fine
  EXPECT_EQ(FailureOf([&] { VaList(t.vm, 0x1FFFFE)(); }).substr(0, 25),
            "IOP: a read of 0x001FFFFE");
}

TEST(PrintLineTest, LineEndsAtTheEndGoAndEmptyLinesPrintNothing) {
  // The strings with a NUL inside carry explicit lengths (3 + 1 + 6 = 10, and 6 + 10 + 1 = 17),
  // since a plain literal would end at the NUL.
  const struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {"hello\r\n", "[iop] hello\n"},
      {"\n", ""},
      {"", ""},
      {"two\nlines\n\n", "[iop] two\nlines\n"},
      {"\rkept\r", "[iop] \rkept\n"},
      {std::string("nul\0inside", 10), std::string("[iop] nul\0inside\n", 17)},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    PrintLine(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
  }
}

}  // namespace
}  // namespace ps2host::iop
