// The scheduler's event words: blanks taken late or in a pile, host waits, SIF delivery, yields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/sampler.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "iop/sif_link.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

// The lock covers just the read, so the result is a snapshot. The test compares two snapshots, one
// before and one after the blank, because spans already in the shared sampler would break an
// absolute count.
size_t SpanCount() {
  Sampler& sampler = TheSampler();
  std::lock_guard lock(sampler.mutex);
  return sampler.spans.size();
}

using lifted::Context;
using ::testing::ElementsAre;

constexpr uint32_t kHandler = kHostCodeBase + 0x100;
constexpr uint32_t kReceive = 0x00282000;

class SchedulerEventTest : public KernelTest {
 protected:
  // A running thread as the scheduler leaves it while the thread's fiber runs.
  Thread& FakeRunning() {
    Kernel& kernel = GetKernel();
    auto thread = std::make_unique<Thread>();
    thread->id = 1;
    thread->state = kThreadRunning;
    thread->context.budget = 12345;
    // The reference is taken before the pointer is moved into the map. The move leaves `thread`
    // null but does not relocate the Thread, so the reference and `kernel.running` stay valid as
    // long as the map holds the entry.
    Thread& running = *thread;
    kernel.threads.emplace(1, std::move(thread));
    kernel.running = &running;
    return running;
  }
  // The hitch flag is process-wide and would otherwise carry over to later tests. `running` is a
  // raw pointer to a thread the map owns, so it is cleared before the base class tears anything
  // down.
  void TearDown() override {
    Vblank().hitch.store(false);
    GetKernel().running = nullptr;
    KernelTest::TearDown();
  }
};

TEST_F(SchedulerEventTest, ALateBlankIsReportedWhenHitchesAreWatched) {
  Kernel& kernel = GetKernel();
  Vblank().hitch.store(true);
  Vblank().blankPostTime.store(1000000);
  // Posted at 1,000,000 ns and taken at 11,000,000 ns: the difference of 10,000,000 ns is the 10.0
  // ms in the message.
  TheGuestClock().virtualTime.store(11000000);
  kernel.blankPending.store(true);
  const size_t spans = SpanCount();
  const uint32_t counter = Vblank().blankCounter.load();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(TakePendingBlank());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[hitch] a blank taken 10.0 ms late\n");
  EXPECT_EQ(SpanCount(), spans + 1);
  // Taking the blank clears its post time, so the second half has to store a new one.
  EXPECT_EQ(Vblank().blankPostTime.load(), 0);
  EXPECT_EQ(Vblank().blankCounter.load(), counter + 1);
  // Not late enough: nothing said.
  Vblank().blankPostTime.store(8000000);
  // The clock was set to 11 ms, so a post time of 8 ms makes this blank 3 ms late.
  kernel.blankPending.store(true);
  ::testing::internal::CaptureStderr();
  TakePendingBlank();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(TakePendingBlank());
}

TEST_F(SchedulerEventTest, PiledUpBlanksAreTakenOneAtATime) {
  Kernel& kernel = GetKernel();
  kernel.blankPending.store(true);
  // The extra count comes on top of the pending flag: 1 + 2 gives the three blanks taken below.
  kernel.extraPendingBlanks.store(2);
  int taken = 0;
  while (TakePendingBlank()) ++taken;
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(kernel.extraPendingBlanks.load(), 0);
}

TEST_F(SchedulerEventTest, RequestYieldKeepsTheBudgetOnce) {
  Thread& running = FakeRunning();
  RequestYield();
  EXPECT_TRUE(running.budgetSaved);
  EXPECT_EQ(running.savedBudget, 12345);
  // A budget of 0 makes the next back edge yield. The 12345 left over is parked in `savedBudget`
  // until then.
  EXPECT_EQ(running.context.budget, 0);
  running.context.budget = 7;
  RequestYield();  // already kept: the first value stays
  EXPECT_EQ(running.savedBudget, 12345);
  EXPECT_EQ(running.context.budget, 7);
}

TEST_F(SchedulerEventTest, AHostWaitPokesTheRunningThreadOnlyInPacedRealTime) {
  Thread& running = FakeRunning();
  EnterHostWait();
  EXPECT_EQ(Vblank().hostWaitCount.load(), 1);
  EXPECT_EQ(running.context.pending, 0u);
  GetKernel().pacedRealTime = true;
  EnterHostWait();
  EXPECT_EQ(Vblank().hostWaitCount.load(), 2);
  EXPECT_EQ(running.context.pending, 1u);
  // The budget started at 12345, so this zero comes from the second wait; the first wait only
  // counted.
  EXPECT_EQ(running.context.budget, 0);
}

TEST_F(SchedulerEventTest, PollSifDeliversALoneDuePacketIntoEeMemory) {
  InstallGuestFunction(
      kHandler,
      +[](Context& c) { Log("sif0 channel " + std::to_string(lifted::Word(c, lifted::kA0))); });
  Context host = lifted::MakeContext();
  // Service 18 puts the handler on DMA channel 5 and service 22 enables that channel.
  Sys(host, 18, 5, kHandler, 0, 0);
  Sys(host, 22, 5);
  GetSifLink().eeReceiveAddress = kReceive;
  SifQueuePacket(std::vector<uint8_t>{1, 2, 3, 4});
  SifQueuePacket(std::vector<uint8_t>{5, 6, 7, 8});
  PollSif();  // two queued: left for the scheduler
  EXPECT_TRUE(KernelLog().empty());
  // Delivering one packet by hand leaves a single one queued, which is the case PollSif handles
  // itself. Bytes 1, 2, 3, 4 read back as 0x04030201 because the EE is little-endian.
  ASSERT_TRUE(SifDeliver());
  EXPECT_EQ(PeekWord(kReceive), 0x04030201u);
  PollSif();
  EXPECT_EQ(PeekWord(kReceive), 0x08070605u);
  EXPECT_THAT(KernelLog(), ElementsAre("sif0 channel 5", "sif0 channel 5"));
  EXPECT_FALSE(SifCommandDue());
}

}  // namespace
}  // namespace ps2host::testing
