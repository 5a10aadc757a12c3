// The gate that keeps the process's end away from the blank watch's window-system calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "display/vblank_watch.h"

namespace {

using ps2gpu::WindowSystemGate;

constexpr uint64_t kHangNs = 60000000000ULL;

// A call still inside holds the closer for its whole limit; once it left, closing is at once, and
// a closed gate lets no new call in (nor counts the refused one as inside).
TEST(WindowSystemGate, ClosingWaitsForTheCallInsideAndRefusesNewOnes) {
  WindowSystemGate gate;
  ASSERT_TRUE(gate.Enter());
  EXPECT_FALSE(gate.CloseAndWait(2000000));
  EXPECT_FALSE(gate.Enter());
  gate.Leave();
  EXPECT_TRUE(gate.CloseAndWait(0));
  EXPECT_FALSE(gate.Enter());
  EXPECT_TRUE(gate.CloseAndWait(0));
}

// The watch thread's side: it is inside when the closer starts, sees the gate close, then leaves;
// the closer returns only after that.
TEST(WindowSystemGate, CloserReturnsOnceTheThreadLeft) {
  WindowSystemGate gate;
  ASSERT_TRUE(gate.Enter());
  std::atomic<bool> left{false};
  std::thread watch([&] {
    while (gate.Enter()) gate.Leave();
    left.store(true);
    gate.Leave();
  });
  EXPECT_TRUE(gate.CloseAndWait(kHangNs));
  EXPECT_TRUE(left.load());
  watch.join();
}

}  // namespace
