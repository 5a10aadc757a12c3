// The ways out of the process that skip its destructors run the installed end step first (the
// program closes the watch threads' window-system gate there): the plain end, the freeze
// watchdog's and the stuck watchdog's. Each runs in a child process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "diagnostics/freeze_watchdog.h"
#include "diagnostics/process_end.h"
#include "host/stuck_watchdog.h"
#include "platform/crash_signals.h"

namespace ps2host {
namespace {

void SayTheStepRan() {
  static const char kText[] = "[test] the end step ran\n";
  platform::WriteError(kText, sizeof kText - 1);
}

void EndDirectly() { EndProcessNow(5); }

void FreezeWatchdogCloses() { RealFreezeWatchHooks().exit(3); }

// A run that never stops: the watchdog's grace passes and it ends the process itself.
void StuckWatchdogFires() {
  StuckWatchdog watchdog(1'000'000);
  watchdog.Start(0);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct WayOut {
  const char* name;
  void (*end)();
  int code;
};

TEST(ProcessEnd, EveryWayOutRunsTheStepBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const WayOut ways[] = {{"the plain end", &EndDirectly, 5},
                         {"the freeze watchdog's", &FreezeWatchdogCloses, 3},
                         {"the stuck watchdog's", &StuckWatchdogFires, 3}};
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    EXPECT_EXIT(
        {
          SetProcessEndStep(&SayTheStepRan);
          way.end();
        },
        ::testing::ExitedWithCode(way.code), "\\[test\\] the end step ran\n");
  }
}

TEST(ProcessEnd, WithoutAStepTheProcessStillEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetProcessEndStep(nullptr);
        EndDirectly();
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace ps2host
