/*
 * Runs the platform layer's fibers, address waits, clock sleeps and thread queries on real threads
 * and checks order, results and elapsed time. The fiber tests hand each fiber function a state
 * struct through its void pointer, switch in, and judge the path of control by what the function
 * left in that struct. The timing tests bracket a call between two MonotonicNs readings, with
 * lower bounds close to the requested span and loose upper ones.
 */
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/address_wait.h"
#include "platform/clock.h"
#include "platform/fiber.h"
#include "platform/thread.h"
#include "platform/thread_times.h"

namespace {

using ps2host::platform::Fiber;

struct PingPong {
  std::vector<int> trace;
  // Outer dereferences this, so it must be set before the outer fiber's first switch; Ping never
  // reads it.
  Fiber* other = nullptr;
};

// Takes four switches to finish: three end at the yield after 10, 11 and 12, and the fourth
// resumes behind the last yield, leaves the loop, pushes 19 and returns.
void Ping(void* argument) {
  auto* state = static_cast<PingPong*>(argument);
  for (int i = 0; i < 3; ++i) {
    state->trace.push_back(10 + i);
    Fiber::SwitchToThread();
  }
  state->trace.push_back(19);
}

// A fiber that starts a second one: when the inner one finishes, control returns to the fiber
// that switched to it, not to the thread.
void Outer(void* argument) {
  auto* state = static_cast<PingPong*>(argument);
  state->trace.push_back(1);
  // Inner never yields, so this call comes back only once it has finished, which puts 2 between 1
  // and 3 in the trace.
  state->other->SwitchTo();
  state->trace.push_back(3);
  EXPECT_TRUE(state->other->Finished());
}

void Inner(void* argument) {
  auto* state = static_cast<PingPong*>(argument);
  EXPECT_NE(Fiber::Current(), nullptr);
  state->trace.push_back(2);
}

TEST(WindowsFiberTest, SwitchesReturnsAndFinishes) {
  PingPong state;
  Fiber ping(&Ping, &state, 64u << 10);
  EXPECT_FALSE(ping.Started());
  for (int i = 0; i < 4; ++i) {
    ping.SwitchTo();
    EXPECT_EQ(Fiber::Current(), nullptr);
  }
  EXPECT_TRUE(ping.Finished());
  EXPECT_EQ(state.trace, (std::vector<int>{10, 11, 12, 19}));

  PingPong nested;
  Fiber inner(&Inner, &nested);
  Fiber outer(&Outer, &nested);
  nested.other = &inner;
  outer.SwitchTo();
  EXPECT_TRUE(outer.Finished());
  EXPECT_EQ(nested.trace, (std::vector<int>{1, 2, 3}));
}

// Deep recursion on a fiber's own stack: the reserve is used, not the thread's stack.
int Deep(int depth) {
  // Volatile keeps the array and its write in every frame, so 2001 nested calls take at least 2001
  // * 512 = 1,024,512 bytes of stack.
  volatile char room[512];
  room[0] = static_cast<char>(depth);
  // The result equals the starting depth: 0 at the bottom plus 1 per level, so Deep(2000) is 2000.
  return depth == 0 ? room[0] : Deep(depth - 1) + 1;
}

TEST(WindowsFiberTest, ManyFibersOnManyThreadsKeepTheirStacks) {
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&done] {
      struct Work {
        int result = 0;
      } work;
      Fiber fiber(
          [](void* argument) {
            auto* w = static_cast<Work*>(argument);
            w->result = Deep(2000);  // about 1 MiB of frames
            // Yields with the result at 2000; the second switch resumes here and makes it 2001,
            // which shows that the fiber's frame outlived the yield.
            Fiber::SwitchToThread();
            w->result += 1;
          },
          &work, 4u << 20);
      fiber.SwitchTo();
      if (work.result == 2000) {
        fiber.SwitchTo();
        if (fiber.Finished() && work.result == 2001) done.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(done.load(), 4);
}

TEST(WindowsAddressWaitTest, TimesOutWakesAndSeesChangedValues) {
  std::atomic<uint32_t> word{5};
  // A changed value returns at once; an unchanged one waits out its time-out.
  EXPECT_TRUE(ps2host::platform::WaitOnAddress(word, 4, 1'000'000'000));
  const uint64_t start = ps2host::platform::MonotonicNs();
  EXPECT_FALSE(ps2host::platform::WaitOnAddress(word, 5, 30'000'000));
  EXPECT_GE(ps2host::platform::MonotonicNs() - start, 25'000'000u);

  std::atomic<bool> woke{false};
  // The waiter tests the word again after every return, so a wake without a change only sends it
  // back to waiting.
  std::thread waiter([&] {
    while (word.load() == 5) ps2host::platform::WaitOnAddress(word, 5, -1);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  // The store must come before the wake: a waiter woken first would read 5 again and go back to an
  // endless wait.
  word.store(6);
  ps2host::platform::WakeByAddressAll(word);
  waiter.join();
  EXPECT_TRUE(woke.load());
}

// The waitable timer's sleeps: never early, and late by far less than the 15.6 ms tick a plain
// Sleep would round to (bounds are loose: the machine is shared).
TEST(WindowsClockTest, SleepsEndAfterTheirDeadline) {
  struct Case {
    uint64_t spanNs;
  };
  for (const Case c : {Case{500'000}, Case{2'000'000}, Case{10'000'000}}) {
    const uint64_t start = ps2host::platform::MonotonicNs();
    ps2host::platform::SleepUntilNs(start + c.spanNs);
    const uint64_t slept = ps2host::platform::MonotonicNs() - start;
    EXPECT_GE(slept, c.spanNs);
    EXPECT_LT(slept, c.spanNs + 200'000'000u);
  }
  const uint64_t before = ps2host::platform::MonotonicNs();
  ps2host::platform::SleepUntilNs(before - 1);  // passed: returns at once
  EXPECT_LT(ps2host::platform::MonotonicNs() - before, 50'000'000u);
}

TEST(WindowsThreadTest, TimesCountersAndIds) {
  const unsigned long self = ps2host::platform::CurrentThreadId();
  ps2host::platform::SetCurrentThreadName("windows test");
  ps2host::platform::SetCurrentThreadPriority(ps2host::platform::ThreadPriority::kNormal);
  EXPECT_GE(ps2host::platform::UsableProcessorCount(), 1);
  ps2host::platform::ThreadCycleCounter cycles;
  const bool counting = cycles.OpenForCurrentThread();
  volatile uint64_t sum = 0;
  const uint64_t start = ps2host::platform::MonotonicNs();
  while (ps2host::platform::MonotonicNs() - start < 50'000'000) sum = sum + 1;
  ps2host::platform::ThreadTimes times;
  // An assertion, not an expectation, because the next check reads the struct that this call
  // fills.
  ASSERT_TRUE(ps2host::platform::QueryThreadTimes(self, &times));
  EXPECT_GE(times.totalNs, times.kernelNs);
  EXPECT_GT(ps2host::platform::ProcessCpuNs(), 0u);
  if (counting) EXPECT_GT(cycles.Read(), 0u);
  unsigned long other = 0;
  // The join makes the write to other visible here; the main thread still runs, so its id cannot
  // have been reused.
  std::thread([&] { other = ps2host::platform::CurrentThreadId(); }).join();
  EXPECT_NE(other, self);
}

}  // namespace
