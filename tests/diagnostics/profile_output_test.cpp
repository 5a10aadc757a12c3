// The trace file as a trace viewer reads it, and the frame pacing summary from synthetic runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diagnostics/profile_output.h"
#include "diagnostics/profile_trace.h"
#include "diagnostics/thread_registry.h"
#include "platform/process.h"
#include "tests/diagnostics/profile_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

using testing::EnableProfile;
using ::testing::HasSubstr;
using ::testing::Not;

// Times are in nanoseconds. The base is 5 s rather than 0 because a shown time of 0 stands for a
// dropped picture.
constexpr uint64_t kBase = 5'000'000'000;
constexpr uint64_t kFrameNs = 16'700'000;

// The capture has to begin before WriteProfile, which prints its report to standard error. Taking
// the text also ends the capture, so the helper can be called again.
std::string WriteAndCapture() {
  ::testing::internal::CaptureStderr();
  WriteProfile();
  return ::testing::internal::GetCapturedStderr();
}

// Overlapping matches count too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

TEST(ProfileOutputTest, TheTraceLoadsAsTraceEventJson) {
  const std::string path = EnableProfile();
  ProfileFrame(0);
  ProfileFrame(1);
  static const char kOdd[] = "name \"with\" \\ odd";
  std::thread([] {
    // The quote and the backslash must be escaped in the JSON, or the name handed to the checker
    // below would not come back from the parsed file.
    RegisterThread("we\"ird\\name");
    ThreadTimeline& timeline = ThreadProfile();
    timeline.Append(ProfileEvent{kBase, kBase + 5000, "work", 0});
    // An instant (start equals end) whose value is 2^63 + 5: printing it as a signed number or by
    // way of a double would change it.
    timeline.Append(ProfileEvent{kBase + 9000, kBase + 9000, "mark", 9'223'372'036'854'775'813u});
  }).join();
  // The calling thread gets an interval as well, so the trace holds spans and marks from two
  // threads, one of which has already ended.
  ThreadProfile().AppendMerging(kBase, kBase + 1000, kProfileIdle);
  ProfileFrame(2);
  (void)kOdd;
  const std::string printed = WriteAndCapture();
  EXPECT_THAT(printed, HasSubstr("the timeline: " + path + " ("));
  std::string output;
  platform::SpawnOptions options;
  options.captureOutput = true;
  // Joined so that a Python traceback appears in the failure message of the exit code check.
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess(
      {"python3", std::string(ks2test::SourceDir()) + "/tests/diagnostics/check_trace.py", path,
       "we\"ird\\name"},
      options);
  ASSERT_NE(child, nullptr);
  // Output is read before the wait, as a child that fills its pipe would otherwise block and never
  // exit.
  child->ReadOutput(&output);
  int code = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &code));
  EXPECT_EQ(code, 0) << output;
}

// Frame 3 lies before the start frame 1000, so recording never begins. The comparison covers the
// whole output, so a pacing summary or a timeline line would fail it as well. The variables are
// read once per process, so this test needs a process in which no other test has read them.
TEST(ProfileOutputTest, NothingRecordedSaysSoAndWritesNoFile) {
  const std::string path = EnableProfile("1000");
  ProfileFrame(3);
  EXPECT_EQ(WriteAndCapture(),
            "[profile] nothing recorded (PS2HOST_PROFILE_FROM past the run's end?)\n");
}

// One synthetic run: blank times, presentations (shown 0 = dropped) and busy intervals of the
// calling thread, with what the summary must and must not say.
struct PacingCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<uint64_t> blanks;
  std::vector<uint64_t> shown;
  // Each entry is a name with its start and end time.
  std::vector<std::pair<const char*, std::pair<uint64_t, uint64_t>>> busy;
  std::vector<std::string> says;
  std::vector<std::string> neverSays;
  // Pieces that must occur exactly this many times, for limits that a plain substring check cannot
  // show.
  std::vector<std::pair<std::string, size_t>> counts;
};

// The first time is start itself and the last is start + (count - 1) * step; a count of 0 gives an
// empty list.
std::vector<uint64_t> Every(uint64_t start, uint64_t step, size_t count) {
  std::vector<uint64_t> times;
  for (size_t i = 0; i < count; ++i) times.push_back(start + i * step);
  return times;
}

// Pictures every frame with a gap of gapNs after each picture listed in gapsAfter.
std::vector<uint64_t> ShownWithGaps(size_t count, uint64_t gapNs,
                                    const std::vector<size_t>& gapsAfter) {
  std::vector<uint64_t> times;
  uint64_t t = kBase;
  for (size_t i = 0; i < count; ++i) {
    times.push_back(t);
    bool gap = false;
    for (const size_t after : gapsAfter) gap = gap || after == i;
    // The gap replaces the normal step and is not added to it. With {30} and 50 ms, picture 30 is
    // at 501 ms after kBase and picture 31 at 551 ms. A gap after the last picture would leave no
    // trace.
    t += gap ? gapNs : kFrameNs;
  }
  return times;
}

std::vector<uint64_t> TenIntervals() {
  // Intervals of 3, 1, 4, 10, 5, 9, 2, 6, 8, 7 ms: sorted[5] = 6, sorted[9] = 10.
  std::vector<uint64_t> times = {kBase};
  // Eleven times make ten intervals. They are out of order so that the quantiles come out right
  // only if the summary sorts them; with so few values, 95% and above all land on the longest.
  for (const uint64_t ms : {3, 1, 4, 10, 5, 9, 2, 6, 8, 7})
    times.push_back(times.back() + ms * 1'000'000);
  return times;
}

// Gaps follow pictures 10, 15, ... 105. The run using them has 120 pictures, so every gap is
// closed by a later picture and counts as an interval.
std::vector<size_t> TwentyGaps() {
  std::vector<size_t> after;
  for (size_t i = 0; i < 20; ++i) after.push_back(10 + i * 5);
  return after;
}

std::vector<std::pair<const char*, std::pair<uint64_t, uint64_t>>> SevenBusyNamesAndIdle() {
  static const char* const kNames[] = {"a", "b", "c", "d", "e", "f", "g"};
  std::vector<std::pair<const char*, std::pair<uint64_t, uint64_t>>> busy;
  // Over the whole run, each name a different length of each hitch's window.
  for (int i = 0; i < 7; ++i) {
    // Name i is busy for i + 1 ms of every 10 ms, so any 40 ms stretch holds 28 ms of g, 12 of c,
    // 8 of b and 4 of a. That fixes the ranking, and a cut after five names keeps c and drops b.
    // The 3 s outlast the run, whose 119 intervals take about 2.45 s.
    for (uint64_t t = kBase; t < kBase + 3'000'000'000; t += 10'000'000) {
      busy.push_back({kNames[i], {t, t + 1'000'000 * static_cast<uint64_t>(i + 1)}});
    }
  }
  // Idle covers more time than any other name, so it would head each list if the summary did not
  // leave it out.
  busy.push_back({kProfileIdle, {kBase, kBase + 3'000'000'000}});
  return busy;
}

// Readable ctest names instead of the case's bytes.
void PrintTo(const PacingCase& c, std::ostream* out) { *out << c.name; }

class PacingSummaryTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacingSummaryTest, SaysWhatTheTimesShow) {
  const PacingCase& c = GetParam();
  EnableProfile();
  ThreadTimeline& timeline = ThreadProfile();
  // Events go straight into the timeline, because ProfileFrame would also add a blank time of its
  // own to the synthetic ones.
  timeline.Append(ProfileEvent{kBase, kBase, kProfileFrame, 0});
  for (const auto& interval : c.busy) {
    timeline.Append(ProfileEvent{interval.second.first, interval.second.second, interval.first, 0});
  }
  {
    // The block releases the lock before WriteProfile runs, which reports on the same data.
    std::lock_guard lock(PacingMutex());
    Pacing().blankTimes = c.blanks;
    // Kept as long as blankTimes, since ProfileFrame adds one entry to both for each recorded
    // frame.
    Pacing().processorTimes.assign(c.blanks.size(), 0);
    for (const uint64_t shown : c.shown) Pacing().presentations.push_back({shown, shown, 0});
  }
  const std::string printed = WriteAndCapture();
  for (const std::string& piece : c.says) EXPECT_THAT(printed, HasSubstr(piece));
  for (const std::string& piece : c.neverSays) EXPECT_THAT(printed, Not(HasSubstr(piece)));
  for (const auto& [piece, count] : c.counts) EXPECT_EQ(CountOf(printed, piece), count) << piece;
}

// In the first case the 50 ms gap spans about three 16.7 ms frames, so one picture is late and two
// frames are repeats. In the hitch case all 20 late pictures are counted but just 12 get a line of
// their own. The last case has a single blank, which gives no interval, so the report ends after
// the fallback line.
INSTANTIATE_TEST_SUITE_P(
    Runs, PacingSummaryTest,
    ::testing::Values(
        PacingCase{"OneGapIsLateAndRepeatsTwice",
                   Every(kBase, kFrameNs, 80),
                   ShownWithGaps(60, 50'000'000, {30}),
                   {},
                   {"80 blanks, 60 pictures shown, 0 dropped", "frames shown late: 1 (2 frames'",
                    "ms; busy then:"},
                   {"no pictures shown"},
                   {{"  at ", 1}}},
        PacingCase{"TenIntervalsGiveTheirQuantiles",
                   {},
                   TenIntervals(),
                   {},
                   {"interval: median 6.00 ms, 95% 10.00, 99% 10.00, 99.9% 10.00, longest 10.00"},
                   {},
                   {}},
        PacingCase{"ShortFramesAreNeverLate",
                   Every(kBase, 3'000'000, 100),
                   [] {
                     std::vector<uint64_t> shown = Every(kBase, 3'000'000, 50);
                     // 20 ms is more than six of this run's 3 ms blanks, and still no picture may
                     // be counted as late.
                     shown.push_back(shown.back() + 20'000'000);
                     return shown;
                   }(),
                   {},
                   {"frames shown late: 0 (0 frames'"},
                   {"  at "},
                   {}},
        PacingCase{"OnlyTwelveHitchesAndFiveBusyKeysAndNeverIdle",
                   Every(kBase, kFrameNs, 200),
                   ShownWithGaps(120, 40'000'000, TwentyGaps()),
                   SevenBusyNamesAndIdle(),
                   {"frames shown late: 20 ", ": g ", ": c "},
                   {": idle", ": b ", ": a "},
                   {{"  at ", 12}}},
        PacingCase{"WithoutPicturesTheBlanksAlone",
                   Every(kBase, kFrameNs, 30),
                   {},
                   {},
                   {"30 blanks, 0 pictures shown",
                    "no pictures shown (no window, or the software GS's): the blanks alone\n",
                    "interval: median 16.70 ms"},
                   {},
                   {}},
        PacingCase{"NothingToMeasureStopsAfterTheFallback",
                   {kBase},
                   {},
                   {},
                   {"1 blanks, 0 pictures shown", "the blanks alone\n"},
                   {"interval:", "the timeline:"},
                   {}}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ps2host
