#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "guest/ee_kernel.h"
#include "guest/guest_budgets.h"
#include "guest/scheduler.h"
#include "host/guest_stop.h"

// Stopping the guest from the stuck watchdog's thread: every budget is reached through the
// kernel's budget list, and records that come and go meanwhile are never written after their end.
namespace ps2host {
namespace {

class GuestStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKernel();
    AbortFlag().store(false);
  }
  void TearDown() override {
    ResetKernel();
    AbortFlag().store(false);
  }
};

Thread& AddThread(uint32_t id, int64_t budget) {
  Kernel& kernel = GetKernel();
  auto thread = std::make_unique<Thread>();
  thread->id = id;
  thread->context.budget = budget;
  Thread& added = *thread;
  kernel.threads.emplace(id, std::move(thread));
  return added;
}

TEST_F(GuestStop, FromAnotherThreadEveryContextRunsOut) {
  Thread& running = AddThread(1, 20000);
  Thread& waiting = AddThread(2, 20000);
  Thread& asideForYield = AddThread(3, 0);
  asideForYield.budgetSaved = true;
  asideForYield.savedBudget = 20000;
  GetKernel().interruptContext.budget = 20000;
  GetKernel().runningContext.store(&running.context);

  std::thread watchdog(&StopGuestFromOtherThread);
  watchdog.join();

  EXPECT_TRUE(AbortFlag().load());
  for (const Thread* thread : {&running, &waiting, &asideForYield}) {
    EXPECT_EQ(thread->context.budget, -1) << "thread " << thread->id;
  }
  EXPECT_EQ(GetKernel().interruptContext.budget, -1);
  // A budget kept aside is the EE thread's business; the yield hook sees the abort flag first.
  EXPECT_EQ(asideForYield.savedBudget, 20000);
  StopGuestOnEeThread();
  EXPECT_EQ(asideForYield.savedBudget, -1);
}

// Guest threads made, run and destroyed on this (the EE) thread while another thread keeps
// stopping the guest. Under AddressSanitizer a write into a destroyed record fails the run; here
// the list must end as it began and live records must have been reached.
TEST_F(GuestStop, RecordsComingAndGoingUnderAHammeringWatchdog) {
  constexpr int kIterations = 4000;
  const int listedBefore = GuestBudgets::Count();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> stops{0};
  std::thread watchdog([&] {
    while (!done.load()) {
      StopGuestFromOtherThread();
      stops.fetch_add(1);
    }
  });
  while (stops.load() == 0) std::this_thread::yield();  // the walks overlap the whole loop
  Kernel& kernel = GetKernel();
  int reached = 0;
  for (int i = 0; i < kIterations; ++i) {
    auto thread = std::make_unique<Thread>();
    StoreBudget(thread->context, 20000);
    kernel.runningContext.store(&thread->context);
    // A short slice of translated code: plain decrements of the budget, as back edges do.
    for (int step = 0; step < 16 && LoadBudget(thread->context) > 0; ++step) {
      StoreBudget(thread->context, LoadBudget(thread->context) - 1);
    }
    if (LoadBudget(thread->context) < 0) ++reached;
    kernel.runningContext.store(nullptr);
    thread.reset();  // the record ends while the watchdog may be walking the list
  }
  done.store(true);
  watchdog.join();

  EXPECT_EQ(GuestBudgets::Count(), listedBefore);
  EXPECT_TRUE(AbortFlag().load());
  // No timing assertion: the walk reaching some record at all is enough to show it sees them.
  Thread& last = AddThread(1, 20000);
  StopGuestFromOtherThread();
  EXPECT_EQ(last.context.budget, -1);
  RecordProperty("records reached during the loop", reached);
}

}  // namespace
}  // namespace ps2host
