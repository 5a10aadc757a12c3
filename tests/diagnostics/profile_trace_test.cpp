// Per-thread timelines: when recording starts, what presentations leave, chunks that never move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/profile_output.h"
#include "diagnostics/profile_trace.h"
#include "diagnostics/thread_registry.h"
#include "diagnostics/zone_profiler.h"
#include "platform/clock.h"
#include "tests/diagnostics/profile_test_support.h"

namespace ps2host {
namespace {

using testing::EnableProfile;
using testing::EventsOf;

TEST(ProfileTraceTest, RecordingStartsAtTheFromFrame) {
  EnableProfile("100");
  ThreadTimeline& timeline = ThreadProfile();
  // Frames 0 to 99 must leave the timeline empty; frame 100 itself is the first one recorded.
  for (uint64_t frame = 0; frame < 100; ++frame) ProfileFrame(frame);
  EXPECT_FALSE(ProfileRecording());
  EXPECT_EQ(timeline.Count(), 0u);
  ProfileFrame(100);
  ASSERT_TRUE(ProfileRecording());
  ProfileFrame(101);
  const std::vector<ProfileEvent> events = EventsOf(timeline);
  ASSERT_EQ(events.size(), 2u);
  // This compares pointers, not text: the event holds the address of the shared name constant.
  EXPECT_EQ(events[0].name, kProfileFrame);
  EXPECT_EQ(events[0].value, 100u);
  EXPECT_EQ(events[0].start, events[0].end);
  EXPECT_EQ(events[1].value, 101u);
  std::lock_guard lock(PacingMutex());
  // Frames before the start frame add no pacing entries either, so both lists have one entry for
  // each of frames 100 and 101.
  EXPECT_EQ(Pacing().blankTimes.size(), 2u);
  EXPECT_EQ(Pacing().processorTimes.size(), 2u);
}

TEST(ProfileTraceTest, PresentationsLeaveBarsAndLateMarks) {
  EnableProfile();
  ProfileFrame(0);
  ThreadTimeline& timeline = ThreadProfile();
  // Well above zero, because the first bar starts before this time and the unsigned subtraction
  // must not wrap.
  const uint64_t base = 1'000'000'000;
  // ProfileFrame has already left its mark, so what was there before is counted and cut off below.
  const uint64_t before = timeline.Count();
  ProfilePresent(base, base + 1'500'000);  // 1.5 ms late: bar and mark
  ProfilePresent(base + 16'700'000, base + 17'200'000);  // 0.5 ms late: the bar alone
  ProfilePictureDropped(base + 33'400'000);
  std::vector<ProfileEvent> events = EventsOf(timeline);
  events.erase(events.begin(), events.begin() + static_cast<long>(before));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, kProfilePresent);
  // The bar is 2 ms long and ends when the picture was shown, so it starts 0.5 ms before base.
  EXPECT_EQ(events[0].start, base + 1'500'000 - 2'000'000);
  EXPECT_EQ(events[0].end, base + 1'500'000);
  EXPECT_EQ(events[1].name, kProfileShownLate);
  // Lateness is in microseconds: 1.5 ms gives 1500.
  EXPECT_EQ(events[1].value, 1500u);
  EXPECT_EQ(events[2].name, kProfilePresent);
  EXPECT_EQ(events[3].name, kProfilePictureDropped);
  std::lock_guard lock(PacingMutex());
  ASSERT_EQ(Pacing().presentations.size(), 3u);
  // A dropped picture still takes an entry among the presentations, told apart by the flag and a
  // shown time of 0.
  EXPECT_EQ(Pacing().presentations[2].dropped, 1);
  EXPECT_EQ(Pacing().presentations[2].shown, 0u);
}

TEST(ProfileTraceTest, MergingJoinsOnlyCloseIntervalsOfOneName) {
  ThreadTimeline timeline("t");
  const char* other = "other";
  const struct {
    uint64_t start, end;
    const char* name;
    // The steps build on one another: the count is the total so far, and the end is that of the
    // last event after the step. Moving a step changes what the next one can join.
    uint64_t expectCount, expectLastEnd;
  } steps[] = {
      {1000, 2000, kProfileIdle, 1, 2000},
      {2000 + 19'999, 30'000, kProfileIdle, 1, 30'000},  // at the limit: joined
      {30'000 + 20'000, 60'000, kProfileIdle, 2, 60'000},  // one past it: a new event
      {60'000, 61'000, other, 3, 61'000},                  // another name never joins
      {61'000, 62'000, kProfileIdle, 4, 62'000},           // not the last event's name
  };
  for (const auto& step : steps) {
    timeline.AppendMerging(step.start, step.end, step.name);
    EXPECT_EQ(timeline.Count(), step.expectCount) << step.start;
    EXPECT_EQ(timeline.At(timeline.Count() - 1).end, step.expectLastEnd) << step.start;
  }
  // An instant is never extended.
  timeline.Append(ProfileEvent{70'000, 70'000, kProfileIdle, 0});
  // The gap is 0 and the name is the same, yet a new event is expected. The four events of the
  // steps, the instant and this interval make six.
  timeline.AppendMerging(70'000, 71'000, kProfileIdle);
  EXPECT_EQ(timeline.Count(), 6u);
}

TEST(ProfileTraceTest, TheSecondChunkLeavesEarlierEventsWhereTheyWere) {
  ThreadTimeline timeline("t");
  // Fills the first chunk exactly, so the next Append has to open the second. Each value equals
  // its index, which lets the reads below show that the right slot is found.
  for (uint64_t i = 0; i < ThreadTimeline::kChunkEvents; ++i) {
    timeline.Append(ProfileEvent{i, i, kProfileFrame, i});
  }
  // Taken before the timeline grows; the same addresses afterwards prove that nothing was moved.
  const ProfileEvent* first = timeline.Address(0);
  const ProfileEvent* last = timeline.Address(ThreadTimeline::kChunkEvents - 1);
  timeline.Append(ProfileEvent{7, 7, kProfileFrame, 65536});
  EXPECT_EQ(timeline.Count(), ThreadTimeline::kChunkEvents + 1);
  EXPECT_EQ(timeline.Address(0), first);
  EXPECT_EQ(timeline.Address(ThreadTimeline::kChunkEvents - 1), last);
  // Shows that the new event lies in separate storage and not right behind the first chunk.
  EXPECT_NE(timeline.Address(ThreadTimeline::kChunkEvents), last + 1);
  EXPECT_EQ(timeline.At(ThreadTimeline::kChunkEvents).value, 65536u);
  // An index inside the first chunk, which relies on a chunk holding more than 12345 events.
  EXPECT_EQ(timeline.At(12345).value, 12345u);
}

TEST(ProfileTraceTest, ThreadsAreNamedByNumberUntilTheyRegister) {
  EnableProfile();
  std::string unregistered;
  std::string registered;
  // A new thread is used because it has surely not registered yet. The second name comes from the
  // same thread, so registering must also rename a timeline that already exists.
  std::thread([&] {
    unregistered = ThreadProfile().Name();
    RegisterThread("named worker");
    registered = ThreadProfile().Name();
  }).join();
  EXPECT_THAT(unregistered, ::testing::MatchesRegex("thread [0-9]+"));
  EXPECT_EQ(registered, "named worker");
}

TEST(ProfileTraceTest, ZoneEndsBecomeIntervalsJoinedAcrossShortGaps) {
  EnableProfile();
  ProfileFrame(0);
  ThreadTimeline& timeline = ThreadProfile();
  // Two zones gapNs apart: how many events they added.
  auto spin = [](uint64_t ns) {
    // A busy loop, since a sleep could overshoot by far more than the few microseconds that matter
    // here.
    const uint64_t until = platform::MonotonicNs() + ns;
    while (platform::MonotonicNs() < until) {
    }
  };
  auto eventsAdded = [&](uint64_t gapNs) {
    // 50 us is beyond the 20 us joining limit. Without it the first zone could extend an earlier
    // event, and the count would come out one too low.
    spin(50'000);  // well apart from what came before
    const uint64_t before = timeline.Count();
    { ProfileScope zone(kZoneVu1); }
    spin(gapNs);
    { ProfileScope zone(kZoneVu1); }
    return timeline.Count() - before;
  };
  // A busy host can stretch a 10 us gap past the limit; one of a few tries must join.
  bool joined = false;
  for (int attempt = 0; attempt < 20 && !joined; ++attempt) joined = eventsAdded(10'000) == 1;
  EXPECT_TRUE(joined) << "10 us apart: one event";
  // Needs no retries: a busy host can lengthen the gap but not shorten it, so it stays past the
  // limit.
  EXPECT_EQ(eventsAdded(25'000), 2u) << "25 us apart: two events";
  EXPECT_STREQ(timeline.At(timeline.Count() - 1).name, "VU1");
}

// The writer walks lists that their owners go on appending to; run under ThreadSanitizer.
TEST(ProfileTraceTest, WritingWhileAThreadAppendsIsSafe) {
  EnableProfile();
  ProfileFrame(0);
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  std::thread appender([&] {
    ThreadTimeline& timeline = ThreadProfile();
    uint64_t t = platform::MonotonicNs();
    while (!stop.load()) {
      // WriteProfile turns recording off, so the appender checks on each pass and stops adding
      // events once that happens.
      if (ProfileRecording()) {
        timeline.AppendMerging(t, t + 1000, kProfilePresent);
        // The instant between two intervals has another name, so they never join although they are
        // 4 us apart, and each pass adds two events.
        timeline.Append(ProfileEvent{t, t, kProfileFrame, 1});
      }
      t += 5000;
      // Set after the first pass, so the timeline already has events when the writer starts.
      started.store(true);
    }
  });
  while (!started.load()) std::this_thread::yield();
  ::testing::internal::CaptureStderr();
  WriteProfile();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Comes after the write has finished, so the appender is running during the whole of it. The
  // checks follow the join, as destroying a thread that is still joinable ends the process.
  stop.store(true);
  appender.join();
  EXPECT_FALSE(ProfileRecording());
  EXPECT_THAT(printed, ::testing::HasSubstr("=== frame pacing (PS2HOST_PROFILE) ==="));
}

}  // namespace
}  // namespace ps2host
