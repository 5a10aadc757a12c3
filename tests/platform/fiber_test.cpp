/*
 * Exercises fibers that run on stacks of their own and hand control over explicitly. Each entry
 * function gets one untyped pointer, through which the test and the fiber share a struct on the
 * test's stack or a slot in a vector. The tests follow control between thread and fibers, then
 * look at stack size and memory use, at exceptions carried out by hand, and at misuse that ends
 * the process.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ps2host::platform::Fiber;

TEST(FiberTest, SwitchesBackAndForthWithTheThread) {
  struct Shared {
    std::vector<int> log;
    Fiber* self = nullptr;
    Fiber* seenCurrent = nullptr;
  } shared;
  Fiber fiber(
      [](void* argument) {
        auto& s = *static_cast<Shared*>(argument);
        // Taken inside the fiber, where the current fiber is the running one. On the thread's own
        // context the same call gives null, as the checks below expect.
        s.seenCurrent = Fiber::Current();
        for (int i = 0; i < 3; ++i) {
          s.log.push_back(i);
          Fiber::SwitchToThread();
        }
      },
      &shared);
  shared.self = &fiber;
  EXPECT_FALSE(fiber.Started());
  EXPECT_EQ(nullptr, Fiber::Current());
  for (int i = 0; i < 3; ++i) {
    fiber.SwitchTo();
    EXPECT_EQ(nullptr, Fiber::Current());
    EXPECT_TRUE(fiber.Started());
    EXPECT_FALSE(fiber.Finished());
    // Each switch runs one pass of the loop: the fiber logs a number and yields, so after round i
    // the log holds i + 1 entries.
    EXPECT_EQ(static_cast<size_t>(i + 1), shared.log.size());
  }
  fiber.SwitchTo();  // leaves the loop and returns from the entry
  EXPECT_TRUE(fiber.Finished());
  EXPECT_EQ(&fiber, shared.seenCurrent);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), shared.log);
  Fiber::SwitchToThread();  // on the thread's own context this does nothing
  EXPECT_EQ(nullptr, Fiber::Current());
}

// A returning entry goes back to whoever switched to the fiber last, here another fiber.
TEST(FiberTest, ReturningEntryResumesTheLastSwitcher) {
  struct Shared {
    std::string log;
    std::unique_ptr<Fiber> inner;
    Fiber* currentAfterInner = nullptr;
  } shared;
  shared.inner = std::make_unique<Fiber>(
      [](void* argument) { static_cast<Shared*>(argument)->log += "inner;"; }, &shared);
  Fiber outer(
      [](void* argument) {
        auto& s = *static_cast<Shared*>(argument);
        s.log += "outer;";
        // The outer fiber is now the inner one's last switcher, so when the inner entry returns,
        // control comes back to this point and not to the thread.
        s.inner->SwitchTo();
        s.currentAfterInner = Fiber::Current();
        s.log += "outer again;";
      },
      &shared);
  outer.SwitchTo();
  EXPECT_EQ("outer;inner;outer again;", shared.log);
  EXPECT_EQ(&outer, shared.currentAfterInner);
  EXPECT_TRUE(shared.inner->Finished());
  EXPECT_TRUE(outer.Finished());
  EXPECT_EQ(nullptr, Fiber::Current());
}

// Fibers hand control to each other directly, round robin, and suspended ones can be destroyed.
TEST(FiberTest, ManyFibersPassControlAround) {
  constexpr int kFibers = 200;
  constexpr int kRounds = 5;
  struct Ring {
    std::vector<std::unique_ptr<Fiber>> fibers;
    std::vector<int> visits;
    int steps = 0;
  } ring;
  struct Slot {
    Ring* ring;
    int index;
  };
  std::vector<Slot> slots;
  // Each fiber keeps a pointer to its slot. Without the reserve, a growing vector would move the
  // slots and leave the earlier pointers dangling.
  slots.reserve(kFibers);
  ring.visits.assign(kFibers, 0);
  for (int i = 0; i < kFibers; ++i) {
    slots.push_back({&ring, i});
    ring.fibers.push_back(std::make_unique<Fiber>(
        [](void* argument) {
          const Slot& slot = *static_cast<Slot*>(argument);
          Ring& r = *slot.ring;
          // The loop has no exit, so no entry returns and each fiber ends up suspended in one of
          // the two switches below.
          for (;;) {
            ++r.visits[slot.index];
            // Step 1000 is the fifth visit to fiber 199, so the ring stops after whole rounds and
            // each fiber has been visited five times.
            if (++r.steps == kFibers * kRounds) Fiber::SwitchToThread();
            r.fibers[(slot.index + 1) % kFibers]->SwitchTo();
          }
        },
        &slots.back()));
  }
  ring.fibers[0]->SwitchTo();
  EXPECT_EQ(kFibers * kRounds, ring.steps);
  for (int i = 0; i < kFibers; ++i) EXPECT_EQ(kRounds, ring.visits[i]) << "fiber " << i;
  ring.fibers.clear();  // all suspended: their stacks are released, nothing is unwound
  EXPECT_EQ(nullptr, Fiber::Current());
}

// Uses at least 1 KiB of stack per level and returns the depth: the deepest call gives 0 and each
// level above adds 1. The volatile buffer and the work after the inner call keep the frames from
// being optimized away or turned into a loop.
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return Recurse(depth - 1) + 1 + frame[0] * 0;
}

// Reads the status file word by word until the resident size, which the kernel gives in kB.
// Returns -1 if the entry is not found, which the caller's check for a positive value turns into a
// failure.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return -1;
}

// A deep recursion uses megabytes of a fiber's stack, while fibers that stay shallow cost their
// few touched pages only.
TEST(FiberTest, StacksAreReservedWholeAndCommittedLazily) {
  struct Deep {
    int result = 0;
  } deep;
  // 4000 levels need about 4 MB, so a small stack would overflow here.
  Fiber fiber([](void* argument) { static_cast<Deep*>(argument)->result = Recurse(4000); }, &deep);
  EXPECT_GE(fiber.StackBytes(), Fiber::kDefaultStackBytes);
  fiber.SwitchTo();
  EXPECT_TRUE(fiber.Finished());
  EXPECT_EQ(4000, deep.result);

  constexpr int kFibers = 32;
  const long before = ResidentKilobytes();
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<Fiber>> fibers;
  for (int i = 0; i < kFibers; ++i) {
    fibers.push_back(std::make_unique<Fiber>([](void*) { Fiber::SwitchToThread(); }, nullptr));
    // Runs each fiber up to its yield and leaves it suspended, so that all 32 stacks exist at once
    // when the memory is measured.
    fibers.back()->SwitchTo();
  }
  const long grown = ResidentKilobytes() - before;
  // Committed stacks would be 32 x 8 MB; allow generous slack for everything else.
  EXPECT_LT(grown, 32 * 1024) << "resident size grew by " << grown << " kB";
}

TEST(FiberTest, StackSizesRoundUpToWholePages) {
  const struct {
    size_t requested;
    size_t atLeast;
  } cases[] = {{1, 64u << 10}, {(1u << 20) + 1, (1u << 20) + 4096}, {1u << 20, 1u << 20}};
  // The cases cover a tiny request raised to at least 64 KiB, one byte over 1 MiB raised by at
  // least a page, and an exact size. Rounding may add less than 64 KiB to the expected minimum.
  for (const auto& c : cases) {
    Fiber fiber([](void*) {}, nullptr, c.requested);
    EXPECT_GE(fiber.StackBytes(), c.atLeast) << c.requested;
    EXPECT_EQ(0u, fiber.StackBytes() % 4096) << c.requested;
    EXPECT_LT(fiber.StackBytes(), c.atLeast + (64u << 10)) << c.requested;
  }
}

// The way callers carry an exception out of a fiber: store it, leave the catch, switch, rethrow.
TEST(FiberTest, StoredExceptionIsRethrownOnTheThread) {
  struct Shared {
    std::exception_ptr error;
    bool unwound = false;
  } shared;
  Fiber fiber(
      [](void* argument) {
        auto& s = *static_cast<Shared*>(argument);
        // Its destructor records that the throw unwound the fiber's own stack before the handler
        // ran.
        struct Guard {
          bool* flag;
          ~Guard() { *flag = true; }
        };
        try {
          Guard guard{&s.unwound};
          throw std::runtime_error("guest trap");
        } catch (...) {
          // The pointer keeps the exception alive after the handler ends and the fiber has
          // finished, so the thread can rethrow it from its own stack.
          s.error = std::current_exception();
        }
      },
      &shared);
  fiber.SwitchTo();
  EXPECT_TRUE(fiber.Finished());
  EXPECT_TRUE(shared.unwound);
  ASSERT_TRUE(shared.error);
  EXPECT_THROW(std::rethrow_exception(shared.error), std::runtime_error);
}

TEST(FiberDeathTest, MisuseEndsTheProcess) {
  // This style runs the test program anew for each death check instead of continuing in a plain
  // fork, which is more reliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fiber fiber([](void*) { throw std::runtime_error("escaped"); }, nullptr);
        fiber.SwitchTo();
      },
      "exception escaped the entry function");
  EXPECT_DEATH(
      {
        Fiber fiber([](void*) {}, nullptr);
        fiber.SwitchTo();
        fiber.SwitchTo();
      },
      "switch to a finished fiber");
}

}  // namespace
