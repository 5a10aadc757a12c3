// The EE timers: counts worked out from the guest clock, events found by polling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "guest/ee_bus.h"
#include "guest/ee_timers.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

using lifted::Context;
using ::testing::ElementsAre;
namespace mode = timer_mode;

constexpr uint32_t kHandler = kHostCodeBase + 0x100;
constexpr uint32_t kT0Count = 0x10000000;
constexpr uint32_t kT0Mode = 0x10000010;
constexpr uint32_t kT0Compare = 0x10000020;
constexpr uint32_t kT1Count = 0x10000800;
constexpr uint32_t kT1Mode = 0x10000810;
constexpr uint32_t kT3Count = 0x10001800;

// Guest time for a whole number of ticks at 576000 Hz (ticks x 1e9 / 576000 is not whole).
int64_t AtTicks576k(uint64_t ticks) {
  return static_cast<int64_t>(ticks * 1000000000ull / 576000) + 1;
}

void SetTime(int64_t ns) { TheGuestClock().virtualTime.store(ns); }

uint32_t BusRead(uint32_t address) {
  return static_cast<uint32_t>(EeBus::Instance().Read(address, 4));
}
void BusWrite(uint32_t address, uint32_t value) { EeBus::Instance().Write(address, value, 4); }

class TimerTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InstallTimers();
    InstallGuestFunction(
        kHandler, +[](Context& c) {
          // Reads the timer from inside the interrupt that the poll raised: no deadlock.
          Log("cause " + std::to_string(lifted::Word(c, lifted::kA0)) + " count " +
              std::to_string(BusRead(kT0Count)));
        });
    Context host = lifted::MakeContext();
    for (uint32_t cause = 9; cause <= 12; ++cause) {
      Sys(host, 16, cause, kHandler, 0, 0);
      Sys(host, 20, cause);
    }
  }
};

TEST_F(TimerTest, StoppedTimersHoldTheirCountAndMakeNoEvents) {
  SetTime(5000000);
  EXPECT_EQ(BusRead(kT0Count), 0u);
  BusWrite(kT3Count, 0x12345);
  SetTime(9000000);
  EXPECT_EQ(BusRead(kT3Count), 0x2345u);
  EXPECT_EQ(NextTimerEventNs(), -1);
  PollTimers();
  EXPECT_TRUE(KernelLog().empty());
  EXPECT_EQ(IntcStatus().load(), 0u);
}

TEST_F(TimerTest, ModeWritesClearFlagsByOnesAndKeepTheCountReached) {
  BusWrite(kT0Compare, 10);
  BusWrite(kT0Mode, 2 | mode::kCountEnable | mode::kCompareInterrupt | mode::kOverflowInterrupt);
  SetTime(AtTicks576k(0x10005));  // past the compare value and one overflow
  PollTimers();
  EXPECT_EQ(BusRead(kT0Mode) & 0xC00, 0xC00u);
  const uint32_t reached = BusRead(kT0Count);
  EXPECT_EQ(reached, 5u);
  // Zeros in bits 10 and 11 keep the flags; bits above 11 are dropped.
  BusWrite(kT0Mode, 0xFFFFF000u | 2 | mode::kCountEnable | mode::kCompareInterrupt);
  EXPECT_EQ(BusRead(kT0Mode), 0xC00u | 2 | mode::kCountEnable | mode::kCompareInterrupt);
  // 0x0C00 clears both flags and stops the timer where it stands.
  BusWrite(kT0Mode, 0x0C00);
  EXPECT_EQ(BusRead(kT0Mode), 0u);
  SetTime(AtTicks576k(0x20000));
  EXPECT_EQ(BusRead(kT0Count), reached);
}

TEST_F(TimerTest, ZeroReturnCyclesAndManyMatchesMakeOneEvent) {
  BusWrite(kT0Compare, 99);
  BusWrite(kT0Mode, 2 | mode::kZeroReturn | mode::kCountEnable | mode::kCompareInterrupt |
                        mode::kOverflowInterrupt);
  SetTime(AtTicks576k(99));
  EXPECT_EQ(BusRead(kT0Count), 99u);
  SetTime(AtTicks576k(100));
  EXPECT_EQ(BusRead(kT0Count), 0u);
  SetTime(AtTicks576k(250));
  EXPECT_EQ(BusRead(kT0Count), 50u);
  PollTimers();  // matches at 99 and 199: one interrupt, one flag
  EXPECT_THAT(KernelLog(), ElementsAre("cause 9 count 50"));
  EXPECT_EQ(BusRead(kT0Mode) & 0xC00, mode::kEqualFlag);  // never an overflow with zero return
  PollTimers();
  EXPECT_EQ(KernelLog().size(), 1u);  // no time passed, nothing new
}

TEST_F(TimerTest, ZeroReturnNeverOverflowsEvenWithTheLargestCompare) {
  BusWrite(kT0Compare, 0xFFFF);
  BusWrite(kT0Mode, 2 | mode::kZeroReturn | mode::kCountEnable | mode::kOverflowInterrupt);
  EXPECT_EQ(NextTimerEventNs(), -1);
  SetTime(AtTicks576k(0x30000));
  PollTimers();
  EXPECT_TRUE(KernelLog().empty());
  EXPECT_EQ(BusRead(kT0Mode) & 0xC00, 0u);
}

// Event times worked out by hand: ticks / 9216000 Hz (the bus clock / 16) in nanoseconds, whole
// nanoseconds dropped, plus one so that the tick has surely been reached.
TEST_F(TimerTest, NextEventTimes) {
  struct Case {
    const char* what;
    uint32_t modeBits;
    uint32_t compare;
    uint32_t count;
    int64_t ns;  // to the event
  };
  const Case cases[] = {
      // 60 ticks: 6510.42 ns
      {"compare ahead", mode::kCompareInterrupt, 100, 40, 6511},
      // 65536 ticks: 7111111.11 ns
      {"standing on compare waits a period", mode::kCompareInterrupt, 100, 100, 7111112},
      // 65436 ticks: 7100260.42 ns
      {"compare behind wraps", mode::kCompareInterrupt, 100, 200, 7100261},
      // 16 ticks to the overflow: 1736.11 ns
      {"overflow first", mode::kCompareInterrupt | mode::kOverflowInterrupt, 10, 0xFFF0, 1737},
      // 10 ticks (compare 9 and back to 0): 1085.07 ns
      {"zero return period", mode::kCompareInterrupt | mode::kZeroReturn, 9, 9, 1086},
  };
  for (const Case& c : cases) {
    ResetTimers();
    BusWrite(kT0Compare, c.compare);
    BusWrite(kT0Count, c.count);
    BusWrite(kT0Mode, 1 | mode::kCountEnable | c.modeBits);  // 9216000 Hz
    EXPECT_EQ(NextTimerEventNs(), c.ns) << c.what;
  }
  // The earliest timer wins: 16 ticks at 147456000 Hz (108.51 ns) come before 10 at 9216000 Hz.
  BusWrite(kT1Count, 0xFFF0);
  BusWrite(kT1Mode, 0 | mode::kCountEnable | mode::kOverflowInterrupt);
  EXPECT_EQ(NextTimerEventNs(), 109);
}

TEST_F(TimerTest, APollAfterAWriteCountsFromTheWrite) {
  BusWrite(kT0Compare, 50);
  BusWrite(kT0Mode, 2 | mode::kCountEnable | mode::kCompareInterrupt);
  SetTime(AtTicks576k(40));
  PollTimers();
  EXPECT_TRUE(KernelLog().empty());
  BusWrite(kT0Compare, 60);  // folds: count 40, base now, polled ticks 0
  EXPECT_EQ(TimerSnapshot(0).polledTicks, 0u);
  EXPECT_EQ(TimerSnapshot(0).count, 40u);
  SetTime(AtTicks576k(40) + AtTicks576k(19));
  PollTimers();
  EXPECT_TRUE(KernelLog().empty());
  SetTime(AtTicks576k(40) + AtTicks576k(20));
  PollTimers();
  EXPECT_THAT(KernelLog(), ElementsAre("cause 9 count 60"));
}

TEST_F(TimerTest, ATimerInterruptWakesTheScheduledRunAtItsTime) {
  InstallGuestFunction(
      kHandler, +[](Context& c) {
        Log("tick at " + std::to_string(GuestClockNs()));
        if (KernelLog().size() == 2) Sys(c, -67, 1);
      });
  InstallGuestFunction(
      kHostCodeBase, +[](Context& c) {
        const uint32_t s = CreateSemaphore(c, 0);
        BusWrite(kT0Compare, 575);  // 576 ticks of 576 kHz: one millisecond
        BusWrite(kT0Mode, 2 | mode::kZeroReturn | mode::kCountEnable | mode::kCompareInterrupt);
        Sys(c, 68, s);
        Sys(c, 4, 0);
      });
  RunMain(kHostCodeBase);
  EXPECT_THAT(KernelLog(), ElementsAre("tick at 998264", "tick at 1998265"));
}

}  // namespace
}  // namespace ps2host::testing
