// The test title's kernel range, run by the scheduler in virtual time: its threads, semaphores,
// alarm and timer interrupt, and each way a run ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "guest/ee_kernel.h"
#include "guest/ee_timers.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/scheduler.h"
#include "tests/support/ee_kernel_fixture.h"
#include "tests/support/title_image.h"

namespace ps2host::testing {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kLogCount = 0x00190000;
constexpr uint32_t kLogWords = 0x00190100;

class KernelTitleTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    LoadTitle();
    InstallTimers();
    PokeWord(kLogCount, 0);
  }

  // Runs the title function as the main thread; GuestExit's code, other ends pass through.
  int32_t Run(uint32_t entry, int64_t sliceBudget = INT64_MAX) {
    try {
      RunGuest(TitleContext(), entry, sliceBudget);
    } catch (const GuestExit& exit) {
      return exit.code;
    }
  }

  std::vector<uint32_t> TitleLog() {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < PeekWord(kLogCount); ++i) words.push_back(PeekWord(kLogWords + 4 * i));
    return words;
  }
};

TEST_F(KernelTitleTest, ThreadsAlarmAndTimerInterruptInterleaveAsTheRulesSay) {
  EXPECT_EQ(Run(0x00110100), 42);
  // Main (priority 0) starts three workers, then waits: the priority-3 worker runs before the two
  // of priority 5, which keep their start order. The alarm (10 ticks) comes before timer 0's
  // compare match (575 ticks at 576 kHz); each signal wakes main. T0_COUNT reads 575 then. The
  // sleeper runs when main lowers its own priority, and again when main wakes it.
  EXPECT_THAT(TitleLog(),
              ElementsAre(0x10, 3, 1, 2, 0x77, 0x11, 0x99, 0x12, 575, 0x20, 0x13, 0x21, 0x14));
  // The alarm came at trunc(10 x 1e9 / 15734.25) = 635556 ns, where timer 0 stood at 366; the
  // 209 ticks to its compare value took 362848 ns more, and nothing later moved the clock.
  EXPECT_EQ(GuestClockNs(), 635556 + 362848);
}

TEST_F(KernelTitleTest, AThreadsTrapEndsTheRun) {
  try {
    Run(0x00110440);
    FAIL() << "no trap";
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.value, 0x001104C0u);
    EXPECT_EQ(abort.kind, static_cast<uint32_t>(lifted::kAbortTrap));
  }
}

TEST_F(KernelTitleTest, TheRunEndsWhenMainIsDormantAndNothingIsReady) {
  EXPECT_EQ(Run(0x00110500), 0);
  EXPECT_THAT(TitleLog(), ElementsAre(5));
}

TEST_F(KernelTitleTest, EveryThreadWaitingEndsAtTheIdleLimit) {
  EXPECT_THROW(Run(0x00110540), Unimplemented);
  EXPECT_EQ(GetKernel().frameCounter, 601u);
}

TEST_F(KernelTitleTest, ABudgetLimitedRunEndsAtTheFirstYield) {
  SetGuestClockVirtual(false);
  try {
    Run(0x00110580, 5000);
    FAIL() << "no stop";
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.value, 0x00110580u);
    EXPECT_EQ(abort.kind, static_cast<uint32_t>(lifted::kAbortBudget));
  }
}

}  // namespace
}  // namespace ps2host::testing
