/*
 * Checks the three ways a wait on a 32-bit word can end: false when the time runs out with the
 * word unchanged, true when the word already differs from the expected value, and true when
 * another thread wakes it. Limits on the elapsed time tell these apart, since a missed wake would
 * show up only as a very long sleep.
 */
#include "platform/address_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using ps2host::platform::MonotonicNs;
using ps2host::platform::WaitOnAddress;

TEST(AddressWaitTest, TimesOutWhileTheWordIsUnchanged) {
  std::atomic<uint32_t> word{5};
  for (const int64_t timeoutNs : {int64_t{1000000}, int64_t{2000000}}) {
    const uint64_t start = MonotonicNs();
    EXPECT_FALSE(WaitOnAddress(word, 5, timeoutNs));
    const uint64_t spent = MonotonicNs() - start;
    // A wait may end up to a tenth early: 1 ms must last at least 0.9 ms.
    EXPECT_GE(spent, static_cast<uint64_t>(timeoutNs) * 9 / 10);
    EXPECT_LT(spent, 500000000u) << "a time-out of " << timeoutNs << " ns took " << spent;
  }
  EXPECT_FALSE(WaitOnAddress(word, 5, 0));
}

TEST(AddressWaitTest, ReturnsAtOnceWhenTheWordDiffers) {
  std::atomic<uint32_t> word{5};
  const uint64_t start = MonotonicNs();
  EXPECT_TRUE(WaitOnAddress(word, 4, 10000000000));
  EXPECT_LT(MonotonicNs() - start, 1000000000u);
}

// Waiters that would sleep for a minute are ended by the wake, not by their time-out.
TEST(AddressWaitTest, WakeFromAnotherThreadEndsTheWait) {
  constexpr int64_t kLongNs = 60000000000;
  for (const bool all : {false, true}) {
    std::atomic<uint32_t> word{0};
    std::atomic<int> waiting{0};
    const int waiters = all ? 4 : 1;
    std::vector<std::thread> threads;
    // Not vector<bool>, whose packed bits the threads could not write without a data race.
    std::vector<char> wokeByWake(waiters, 0);
    for (int i = 0; i < waiters; ++i) {
      threads.emplace_back([&, i] {
        ++waiting;
        // One time-out leaves this false for good, while a wake with the word still 0 just waits
        // again.
        bool woke = true;
        while (word.load() == 0) woke = WaitOnAddress(word, 0, kLongNs) && woke;
        wokeByWake[i] = woke;
      });
    }
    while (waiting.load() < waiters) std::this_thread::yield();
    ps2host::platform::SleepForNs(5000000);  // let them reach the kernel
    const uint64_t start = MonotonicNs();
    // The store comes before the wake, so a waiter not yet asleep sees the changed word and does
    // not sleep.
    word.store(1);
    if (all) {
      ps2host::platform::WakeByAddressAll(word);
    } else {
      ps2host::platform::WakeByAddressSingle(word);
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LT(MonotonicNs() - start, 10000000000u);
    for (int i = 0; i < waiters; ++i) EXPECT_TRUE(wokeByWake[i]) << "waiter " << i;
  }
}

}  // namespace
