// Zone counters of ended threads fold into the totals; the report reads both without writing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "diagnostics/zone_totals.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

// The tests below compare this zone before and after their own charge, never against zero, because
// the counters belong to the whole process and keep what earlier tests added.
constexpr int kZone = kZoneSpu2;

size_t LiveCount() {
  std::lock_guard lock(ZoneRegistryMutex());
  return LiveZoneCounters().size();
}

// Charges the calling thread's record. The addition is atomic because ZoneTotal may read the same
// counter from another thread at that moment.
void AddToOwnZone(uint64_t cycles) {
  std::atomic_ref<uint64_t>(CurrentZoneState().cycles[kZone]).fetch_add(cycles);
}

TEST(ZoneTotalsTest, AnEndedThreadsCyclesMoveIntoTheTotals) {
  CurrentZoneState();  // this thread's record exists
  const size_t liveBefore = LiveCount();
  const uint64_t totalBefore = ZoneTotal(kZone);
  const uint64_t endedBefore = EndedZoneTotals()[kZone];
  // While the worker lives, its 1234 cycles must already show in ZoneTotal, though they have not
  // reached the ended totals yet.
  std::thread worker([&] {
    AddToOwnZone(1234);
    EXPECT_EQ(LiveCount(), liveBefore + 1);
    EXPECT_EQ(ZoneTotal(kZone), totalBefore + 1234);
  });
  // The checks below need this join: a thread's thread-local objects are destroyed before join
  // returns, so the record has left the live list by then and its cycles have moved over.
  worker.join();
  EXPECT_EQ(LiveCount(), liveBefore);
  EXPECT_EQ(EndedZoneTotals()[kZone], endedBefore + 1234);
  EXPECT_EQ(ZoneTotal(kZone), totalBefore + 1234);
}

TEST(ZoneTotalsTest, TheReportLeavesEveryCounterAsItWas) {
  AddToOwnZone(500);
  const uint64_t own = CurrentZoneState().cycles[kZone];
  const uint64_t ended = EndedZoneTotals()[kZone];
  const std::string first = ZoneReport();
  // A report that folded live counters into the ended totals, or cleared them, would shift one of
  // the two values compared next.
  ZoneReport();
  EXPECT_EQ(CurrentZoneState().cycles[kZone], own);
  EXPECT_EQ(EndedZoneTotals()[kZone], ended);
  EXPECT_THAT(first, ::testing::StartsWith("time: "));
  EXPECT_THAT(first, ::testing::ContainsRegex(
                         "s; GS drawing [0-9.]+%, GS image transfers [0-9.]+%, VU1 [0-9.]+%, "
                         "VU0 [0-9.]+%"));
  EXPECT_THAT(first, ::testing::HasSubstr(", SPU2 "));  // not zero: listed
  EXPECT_THAT(first, ::testing::Not(::testing::HasSubstr("waiting for the GS thread")));
}

TEST(ZoneTotalsTest, NoThreadIsCountedTwiceOrLostWhileThreadsComeAndGo) {
  constexpr int kThreads = 32;
  constexpr uint64_t kEach = 1000;
  const uint64_t before = ZoneTotal(kZone);
  std::atomic<bool> done{false};
  std::atomic<bool> wentBack{false};
  std::thread reader([&] {
    uint64_t last = before;
    while (!done.load()) {
      const uint64_t now = ZoneTotal(kZone);
      // A record caught between the live list and the ended totals would show here: missed in
      // both, the sum drops below the last reading; counted in both, it can pass the ceiling of
      // before + 32 * 1000.
      if (now < last || now > before + kThreads * kEach) wentBack.store(true);
      last = now;
    }
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) workers.emplace_back([] { AddToOwnZone(kEach); });
  for (std::thread& worker : workers) worker.join();
  // Set only after the workers are joined, so the reader watches every exit, and before its own
  // join, which would otherwise never return.
  done.store(true);
  reader.join();
  EXPECT_FALSE(wentBack.load());
  EXPECT_EQ(ZoneTotal(kZone), before + kThreads * kEach);
}

TEST(ZoneTotalsTest, ScopesChargeTheInnermostZone) {
  ThreadZoneState& counters = CurrentZoneState();
  const uint64_t outerBefore = counters.cycles[kZoneVu0];
  const uint64_t innerBefore = counters.cycles[kZoneVu1];
  {
    ProfileScope outer(kZoneVu0);
    {
      ProfileScope inner(kZoneVu1);
      EXPECT_EQ(counters.depth, 2);
    }
  }
  EXPECT_EQ(counters.depth, 0);
  EXPECT_GT(counters.cycles[kZoneVu1], innerBefore);
  // The outer zone keeps just the slivers before and after the inner scope, which may be too short
  // to register, so equality passes here but not for the inner zone.
  EXPECT_GE(counters.cycles[kZoneVu0], outerBefore);
}

// Exclusive time: the outer zone gets only what the inner one did not have. The time-stamp
// readings around each part bound what each zone may have been charged, whatever the load.
TEST(ZoneTotalsTest, NestedZonesChargeExclusiveTime) {
  auto spin = [](uint64_t ns) {
    const uint64_t until = platform::MonotonicNs() + ns;
    while (platform::MonotonicNs() < until) {
    }
  };
  ThreadZoneState& state = CurrentZoneState();
  const uint64_t outerBefore = state.cycles[kZoneVu1];
  const uint64_t innerBefore = state.cycles[kZoneDmaAndVif];
  const uint64_t t0 = platform::TimestampCounter();
  uint64_t t1 = 0;
  uint64_t t2 = 0;
  {
    ProfileScope outer(kZoneVu1);
    spin(3'000'000);
    t1 = platform::TimestampCounter();
    {
      ProfileScope inner(kZoneDmaAndVif);
      spin(2'000'000);
    }
    t2 = platform::TimestampCounter();
  }
  const uint64_t t3 = platform::TimestampCounter();
  const uint64_t outer = state.cycles[kZoneVu1] - outerBefore;
  const uint64_t inner = state.cycles[kZoneDmaAndVif] - innerBefore;
  EXPECT_LE(inner, t2 - t1);
  EXPECT_GE(inner, (t2 - t1) / 2);
  // Catches double charging: if the outer zone also got the inner 2 ms, the sum would be about 5 +
  // 2 = 7 ms of ticks against some 5 ms elapsed.
  EXPECT_LE(outer + inner, t3 - t0);
  EXPECT_GE(outer, (t1 - t0) / 2);
}

// Past sixteen open zones the time still counts, against the deepest kept and the zone's own.
TEST(ZoneTotalsTest, ZonesDeeperThanTheStackStillCount) {
  ThreadZoneState& state = CurrentZoneState();
  const uint64_t deepBefore = state.cycles[kZoneSpu2];
  {
    // Held by pointer so that the scopes can be closed one at a time from the back, innermost
    // first; the vector's own destructor promises no such order.
    std::vector<std::unique_ptr<ProfileScope>> scopes;
    for (int i = 0; i < kProfileNesting; ++i) scopes.push_back(std::make_unique<ProfileScope>(kZoneVu0));
    for (int i = 0; i < 4; ++i) scopes.push_back(std::make_unique<ProfileScope>(kZoneSpu2));
    EXPECT_EQ(state.depth, kProfileNesting + 4);
    // Depth goes on counting to kProfileNesting + 4, but the last kept slot must still hold the
    // zone opened there, not one of the four later ones.
    EXPECT_EQ(state.stack[kProfileNesting - 1], kZoneVu0);
    while (!scopes.empty()) scopes.pop_back();
  }
  EXPECT_EQ(state.depth, 0);
  EXPECT_GT(state.cycles[kZoneSpu2], deepBefore);
}

// MatchesRegex must match the whole report, so one more listed zone fails it. The test therefore
// needs a process in which no earlier test has charged a zone such as SPU2.
TEST(ZoneTotalsTest, AReportBeforeAnyZoneListsTheFirstFour) {
  EXPECT_THAT(ZoneReport(),
              ::testing::MatchesRegex("time: [0-9.]+ s; GS drawing 0\\.0%, GS image transfers "
                                      "0\\.0%, VU1 0\\.0%, VU0 0\\.0%"));
}

}  // namespace
}  // namespace ps2host
