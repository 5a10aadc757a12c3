/*
 * Checks that the guest clock stands still in virtual mode until it is advanced, and that the
 * switch to real time carries on from the virtual value. The tests change one shared clock, so the
 * fixture puts its mode and both stored values back after each of them.
 */
#include <gtest/gtest.h>

#include "guest/guest_clock.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

class GuestClockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetGuestClockVirtual(true);
    TheGuestClock().virtualTime.store(0);
    TheGuestClock().realTimeOffset.store(0);
  }
};

TEST_F(GuestClockTest, VirtualTimeMovesOnlyWhenAdvanced) {
  SetGuestClockVirtual(true);
  TheGuestClock().virtualTime.store(1000);
  EXPECT_EQ(GuestClockNs(), 1000);
  // A negative step must leave the clock alone. If -5 were applied, the result would be 1245.
  AdvanceVirtualClock(-5);
  AdvanceVirtualClock(250);
  EXPECT_EQ(GuestClockNs(), 1250);
}

TEST_F(GuestClockTest, TheSwitchToRealTimeContinuesFromTheVirtualValue) {
  SetGuestClockVirtual(true);
  constexpr int64_t kVirtual = 5000000000;
  TheGuestClock().virtualTime.store(kVirtual);
  SwitchGuestClockToRealTime();
  EXPECT_FALSE(GuestClockIsVirtual());
  const int64_t first = GuestClockNs();
  EXPECT_GE(first, kVirtual);
  EXPECT_LT(first, kVirtual + 1000000000);  // tolerant: the switch itself takes no real time
  platform::SleepForNs(2000000);
  EXPECT_GE(GuestClockNs() - first, 2000000);
  // A second switch changes nothing.
  const int64_t offset = TheGuestClock().realTimeOffset.load();
  SwitchGuestClockToRealTime();
  EXPECT_EQ(TheGuestClock().realTimeOffset.load(), offset);
}

}  // namespace
}  // namespace ps2host
