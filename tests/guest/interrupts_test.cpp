// INTC and DMAC handler lists, masks, the interrupt context, and alarms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest/alarms.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

using lifted::Context;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Guest addresses that stand for code: a test installs a host function at one of them and passes
// the same number to the kernel as a handler or thread entry.
constexpr uint32_t kMain = kHostCodeBase;
constexpr uint32_t kFirst = kHostCodeBase + 0x100;
constexpr uint32_t kSecond = kHostCodeBase + 0x200;
constexpr uint32_t kThird = kHostCodeBase + 0x300;
constexpr uint32_t kAlarmHandler = kHostCodeBase + 0x400;

Context host = lifted::MakeContext();  // the caller of services outside any thread
// The installed functions are lambdas without captures, converted to plain function pointers by
// the unary plus, so ids they need have to travel through variables at this level.
std::vector<uint32_t> ids;

// Puts the registers a handler starts with into one line, so that a single string comparison
// checks them all. Only a0 and the budget are printed as signed.
std::string Registers(const Context& c) {
  char text[160];
  std::snprintf(text, sizeof text, "a0=%d a1=%u a2=%u sp=%X ra=%u gp=%X budget=%lld",
                static_cast<int32_t>(lifted::Word(c, lifted::kA0)), lifted::Word(c, lifted::kA1),
                lifted::Word(c, lifted::kA2), lifted::Word(c, lifted::kSp),
                lifted::Word(c, lifted::kRa), lifted::Word(c, lifted::kGp),
                static_cast<long long>(c.budget));
  return text;
}

// Writes the register's backing bytes directly, so it holds exactly the value given.
void SetDmacStatus(uint32_t value) {
  std::memcpy(EeBus::Instance().Storage(kDmacStatusAddress, 4), &value, 4);
}

class InterruptTest : public KernelTest {
 protected:
  // The caller context, the ids and the DMAC status bytes outlive a test, so each test starts by
  // resetting them after the base fixture is set up.
  void SetUp() override {
    KernelTest::SetUp();
    host = lifted::MakeContext();
    ids.clear();
    SetDmacStatus(0);
  }
};

TEST_F(InterruptTest, EveryHandlerOfABlankRunsInOrderOfAddition) {
  InstallGuestFunction(
      kFirst, +[](Context& c) {
        Log("first " + Registers(c));
        lifted::SetWord(c, lifted::kV0, 0);  // what a handler answers is not looked at
      });
  InstallGuestFunction(
      kSecond, +[](Context& c) { Log("second " + Registers(c)); });
  CreateThreadFor(host, kMain, 5, 0x00200000, 0x1000, 0xABC0);  // gives the handlers its gp
  GetKernel().sliceBudget = 777;
  EXPECT_EQ(Sys(host, 16, 2, kFirst, 0, 11), 1);
  EXPECT_EQ(Sys(host, 16, 2, kSecond, 0xFFFFFFFFu, 22), 2);  // position -1: still after
  // Ids count on across causes: this is the first handler of cause 3, yet it gets 3 and not 1.
  EXPECT_EQ(Sys(host, 16, 3, kSecond, 0, 33), 3);
  EXPECT_EQ(Sys(host, 20, 2), 1);
  VblankStep();
  EXPECT_THAT(KernelLog(),
              ElementsAre("first a0=2 a1=11 a2=0 sp=1F80000 ra=0 gp=ABC0 budget=777",
                          "second a0=2 a1=22 a2=0 sp=1F80000 ra=0 gp=ABC0 budget=777"));
  // 0xC is bits 2 and 3. Cause 3 is still masked here, so its bit is set although its handler
  // logged nothing.
  EXPECT_EQ(IntcStatus().load() & 0xC, 0xCu);  // both blank causes raised
  EXPECT_FALSE(GetKernel().inInterrupt);
  // A stop request hands handlers a budget that yields at once.
  KernelLog().clear();
  // Cause 2 is masked and cause 3 enabled next, so just one handler runs, and it sees a budget of
  // -1 in place of 777.
  AbortFlag().store(true);
  EXPECT_EQ(Sys(host, 21, 2), 1);
  EXPECT_EQ(Sys(host, 20, 3), 1);
  RaiseIntc(3);
  EXPECT_THAT(KernelLog(), ElementsAre("second a0=3 a1=33 a2=0 sp=1F80000 ra=0 gp=ABC0 budget=-1"));
}

TEST_F(InterruptTest, AMaskedCauseOnlySetsItsStatusBit) {
  InstallGuestFunction(
      kFirst, +[](Context&) { Log("ran"); });
  Sys(host, 16, 10, kFirst, 0, 0);
  RaiseIntc(10);
  EXPECT_EQ(IntcStatus().load(), 1u << 10);
  Sys(host, 20, 10);
  EXPECT_TRUE(KernelLog().empty());  // nothing is delivered late
  RaiseIntc(10);
  EXPECT_THAT(KernelLog(), ElementsAre("ran"));
  EXPECT_EQ(Sys(host, 17, 0, 99), 0);  // unknown id: nothing
  EXPECT_EQ(Sys(host, 17, 0, 1), 0);
  RaiseIntc(10);
  // The log is not cleared in between, so a single entry means that the last raise ran nothing,
  // even though the cause is still enabled.
  EXPECT_THAT(KernelLog(), ElementsAre("ran"));
}

TEST_F(InterruptTest, HandlersMayRemoveThemselvesAndNeighboursDuringTheWalk) {
  InstallGuestFunction(
      kFirst, +[](Context& c) {
        Log("first");
        // The handler reads both ids here, so they must be stored before the cause is raised.
        Sys(c, -17, 0, ids[0]);  // itself
        Sys(c, -17, 0, ids[1]);  // the next one, before its turn
        ids.push_back(static_cast<uint32_t>(Sys(c, -16, 7, kThird, 0, 0)));  // waits for next time
      });
  InstallGuestFunction(
      kSecond, +[](Context&) { Log("second"); });
  InstallGuestFunction(
      kThird, +[](Context&) { Log("third"); });
  ids.push_back(static_cast<uint32_t>(Sys(host, 16, 7, kFirst, 0, 0)));
  ids.push_back(static_cast<uint32_t>(Sys(host, 16, 7, kSecond, 0, 0)));
  ids.push_back(static_cast<uint32_t>(Sys(host, 16, 7, kThird, 0, 0)));
  Sys(host, 20, 7);
  RaiseIntc(7);
  // The third handler was on the list before the walk began and still gets its turn after its two
  // neighbours are gone. The copy added during the walk does not run yet.
  EXPECT_THAT(KernelLog(), ElementsAre("first", "third"));
  KernelLog().clear();
  RaiseIntc(7);
  // The original third handler and the copy added in the first pass; the other two stay removed.
  EXPECT_THAT(KernelLog(), ElementsAre("third", "third"));
}

TEST_F(InterruptTest, ADisabledDmacCompletionWaitsForEnableWhileDStatShowsIt) {
  InstallGuestFunction(
      kFirst, +[](Context& c) { Log("dmac " + std::to_string(lifted::Word(c, lifted::kA0))); });
  Sys(host, 18, 6, kFirst, 0, 0);
  DeliverDmacInterrupt(6);  // disabled: remembered
  EXPECT_TRUE(KernelLog().empty());
  SetDmacStatus(1u << 6);
  EXPECT_EQ(Sys(host, 22, 6), 1);
  // Enabling the channel only moves the remembered completion into the pending bits, because
  // D_STAT still shows bit 6. The handler runs when the pending bits are delivered.
  EXPECT_EQ(GetKernel().pendingDmac.load(), 1u << 6);
  DeliverPendingDmac();
  EXPECT_THAT(KernelLog(), ElementsAre("dmac 6"));
  // The guest cleared D_STAT before enabling: the completion is dropped.
  KernelLog().clear();
  EXPECT_EQ(Sys(host, 23, 6), 1);
  DeliverDmacInterrupt(6);
  SetDmacStatus(0);
  Sys(host, 22, 6);
  EXPECT_EQ(GetKernel().pendingDmac.load(), 0u);
  // Enabling found D_STAT clear and forgot the completion altogether, so a later enable cannot
  // bring it back.
  EXPECT_EQ(GetKernel().dmacCompletedWhileDisabled, 0u);
  EXPECT_TRUE(KernelLog().empty());
}

// Channel 29 is enabled without a handler and channel 28 is not enabled, which gives the two kinds
// of note. Each is delivered twice and the text is compared whole, so a repeated note would fail
// the test.
TEST_F(InterruptTest, DmacNotesAreGivenOncePerChannelAndKind) {
  Sys(host, 22, 29);
  ::testing::internal::CaptureStderr();
  DeliverDmacInterrupt(29);
  DeliverDmacInterrupt(29);
  DeliverDmacInterrupt(28);  // disabled
  DeliverDmacInterrupt(28);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "[host] DMAC: channel 29 interrupt has no handler\n"
            "[host] DMAC: channel 28 completed while its interrupt is disabled\n");
}

TEST_F(InterruptTest, AlarmsFireOnceWhenDueWithTheirOwnRegisters) {
  InstallGuestFunction(
      kAlarmHandler,
      +[](Context& c) { Log("alarm " + Registers(c) + " at " + std::to_string(GuestClockNs())); });
  // With no alarm armed the delay is the largest value, which a caller can take as no deadline.
  EXPECT_EQ(NextAlarmDelay(), UINT64_MAX);
  // Only the low 16 bits count as ticks, so the handler later sees a1=10.
  const int32_t id = Sys(host, 252, 0x10000 + 10, kAlarmHandler, 55);  // 10 ticks
  EXPECT_EQ(id, 1);
  // 10 ticks at 15734.25 per second are 635556.19 ns, cut to 635556. The clock reads 0 when the
  // alarm is armed, so this delay is also the absolute time at which it fires.
  const uint64_t due = static_cast<uint64_t>(10 * 1e9 / 15734.25);
  EXPECT_EQ(NextAlarmDelay(), due);
  TheGuestClock().virtualTime.store(static_cast<int64_t>(due) - 1);
  FireDueAlarms();
  EXPECT_TRUE(KernelLog().empty());
  // One nanosecond early nothing fires and the alarm stays armed; at the due time itself the delay
  // is 0 and it may fire.
  EXPECT_EQ(NextAlarmDelay(), 1u);
  TheGuestClock().virtualTime.store(static_cast<int64_t>(due));
  EXPECT_EQ(NextAlarmDelay(), 0u);
  GetKernel().sliceBudget = 20000;
  FireDueAlarms();
  EXPECT_THAT(KernelLog(), ElementsAre("alarm a0=1 a1=10 a2=55 sp=1F80000 ra=0 gp=0 budget=20000 "
                                       "at " +
                                       std::to_string(due)));
  EXPECT_EQ(Sys(host, 253, 1), -1);  // already fired
  EXPECT_EQ(Sys(host, 252, 100, kAlarmHandler, 0), 2);
  // The alarm calls have their own negative forms, -254 to set and -255 to release; they are not
  // the negated 252 and 253.
  EXPECT_EQ(Sys(host, -255, 2), 0);
  // The alarm was released just above, so a second release finds nothing and answers -1, as it
  // does for one that has fired.
  EXPECT_EQ(Sys(host, 253, 2), -1);
  EXPECT_EQ(NextAlarmDelay(), UINT64_MAX);
}

TEST_F(InterruptTest, AnAlarmArmedWithNoTicksInAHandlerFiresInTheSamePass) {
  InstallGuestFunction(
      kAlarmHandler, +[](Context& c) {
        const uint32_t argument = lifted::Word(c, lifted::kA2);
        Log("alarm " + std::to_string(argument));
        // Zero ticks make the new alarm due at once, so the pass has to look again after each
        // handler. The limit on the argument ends the chain; without it the pass would not finish.
        if (argument < 3) Sys(c, -254, 0, kAlarmHandler, argument + 1);
      });
  Sys(host, 252, 0, kAlarmHandler, 1);
  FireDueAlarms();
  EXPECT_THAT(KernelLog(), ElementsAre("alarm 1", "alarm 2", "alarm 3"));
}

uint32_t alarmSemaphore = 0;

// The semaphore starts at 0, so main blocks and only the alarm can wake it. With no thread left to
// run, the virtual clock has to move on to the alarm's time, and both log lines show that same
// time because running code does not advance it.
TEST_F(InterruptTest, AVirtualRunWakesAWaitingThreadAtTheAlarmsTime) {
  alarmSemaphore = 0;
  InstallGuestFunction(
      kAlarmHandler, +[](Context& c) {
        Log("alarm at " + std::to_string(GuestClockNs()));
        Sys(c, -67, alarmSemaphore);
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        alarmSemaphore = CreateSemaphore(c, 0);
        Sys(c, 252, 10, kAlarmHandler, 0);
        Sys(c, 68, alarmSemaphore);
        Log("main woke at " + std::to_string(GuestClockNs()));
        Sys(c, 4, 3);
      });
  EXPECT_EQ(RunMain(kMain), 3);
  const std::string due = std::to_string(static_cast<uint64_t>(10 * 1e9 / 15734.25));
  EXPECT_THAT(KernelLog(), ElementsAre("alarm at " + due, "main woke at " + due));
}

TEST_F(InterruptTest, HandlersSeeTheInterruptedThreadsGpAndCallStackIsSeparate) {
  InstallGuestFunction(
      kFirst, +[](Context& c) {
        Log(Registers(c));
        // The semaphore is empty, so a thread would block here as in the test above. Inside a
        // handler the call has to come back at once instead.
        Log("waits at once: " + std::to_string(Sys(c, 68, static_cast<uint32_t>(ids[0]))));
      });
  InstallGuestFunction(
      kMain, +[](Context& c) {
        ids.push_back(CreateSemaphore(c, 0));
        Sys(c, 16, 5, kFirst, 0, 1);
        Sys(c, 20, 5);
        // Changed after the handler was added and only in the thread's record, so the logged 5150
        // shows that gp is taken from that record when the interrupt is raised.
        GetKernel().threads.at(1)->gp = 0x5150;
        RaiseIntc(5);
        Sys(c, 4, 0);
      });
  GetKernel().sliceBudget = 42;
  SetGuestClockVirtual(false);  // budget time: the slice budget stays the run's
  RunMain(kMain, 42);
  EXPECT_THAT(KernelLog(),
              ElementsAre("a0=5 a1=1 a2=0 sp=1F80000 ra=0 gp=5150 budget=42", "waits at once: 1"));
}

}  // namespace
}  // namespace ps2host::testing
