// The freeze watchdog in virtual time: when a stale heartbeat is a freeze, one report per freeze,
// the dialog's texts and answers, and the end of a freeze.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "diagnostics/freeze_watchdog.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace ps2host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs FreezeWatch against a clock that moves only when a test moves it, so minutes of hanging
// take no real time. Tests set the shared WindowHeartbeat, WindowThreadId and LiveDisplay, build a
// watch from Hooks, and let Watch advance clockNs and call Wake step by step. The hooks and the
// AnswerDialog override record reports, dialogs and exits in place of the real actions. Since
// these values are global, SetUp gives them known contents and TearDown clears them or puts the
// saved game back.
constexpr int64_t kSecond = 1'000'000'000;
// Well above zero, because a heartbeat of 0 means that there has been none, and some cases place
// the heartbeat up to 60 s before the start.
constexpr int64_t kStart = 1000 * kSecond;
constexpr unsigned long kWindowThread = 77;

// The virtual time in nanoseconds. Watch, the sleep hook and an open dialog move it forward.
int64_t clockNs = 0;
struct Dialog {
  int boxes = 0;
  std::string caption;
  std::string text;
  std::vector<platform::MessageBoxButton> buttons;
  platform::MessageBoxKind kind = platform::MessageBoxKind::kError;
  int preset = -1;
  // The id given back as the player's choice; 2 is "Keep waiting", so by default a freeze goes on
  // after the dialog.
  int answer = 2;
  int64_t openNs = 0;  // how long the player leaves it open
};
Dialog dialog;

int AnswerDialog(platform::MessageBoxKind kind, const std::string& caption, const std::string& text,
                 const std::vector<platform::MessageBoxButton>& buttons, int preset) {
  ++dialog.boxes;
  dialog.kind = kind;
  dialog.caption = caption;
  dialog.text = text;
  dialog.buttons = buttons;
  dialog.preset = preset;
  // Time passes before the answer is returned, so the watch finds a later clock when the dialog
  // closes, as it would with a slow player.
  clockNs += dialog.openNs;
  return dialog.answer;
}

class FreezeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockNs = kStart;
    // Also restores the default answer and an opening time of zero, which other tests change.
    dialog = {};
    platform::SetEnvironment("PS2HOST_TEST_HANG", nullptr);
    platform::SetButtonBoxOverride(&AnswerDialog);
    WindowHeartbeat.store(0);
    WindowThreadId.store(kWindowThread);
    // The address merely serves as a non-null value that says a display exists.
    LiveDisplay.store(this);
    CrashReportSetup& setup = TheCrashReportSetup();
    // The setup is shared by the whole process, so the game is kept here and put back in TearDown
    // for tests that run later.
    savedGame_ = setup.game;
    setup.game = {"Kestrune 2", "1.0", "ks2", "quenlo/ks2"};
  }
  void TearDown() override {
    platform::SetButtonBoxOverride(nullptr);
    LiveDisplay.store(nullptr);
    WindowHeartbeat.store(0);
    WindowThreadId.store(0);
    TheCrashReportSetup().game = savedGame_;
  }
  FreezeWatchHooks Hooks() {
    FreezeWatchHooks hooks;
    hooks.now = [] { return clockNs; };
    hooks.sleep = [](int64_t spanNs) { clockNs += spanNs; };
    hooks.debuggerAttached = [this] { return debugger_; };
    // Knows a stack for the one thread id that SetUp stores; for another id it returns an empty
    // text, which the log shows as a question mark.
    hooks.stackText = [](unsigned long thread) {
      return thread == kWindowThread ? std::string("PumpEvents <- WindowLoop") : std::string();
    };
    hooks.writeReport = [this](const std::string& what) {
      ++reports_;
      whatHappened_ = what;
      // Read when the hook is called, so a test may change archive_ before the freeze happens.
      return archive_;
    };
    // Records the code and returns, so unlike a real exit the watch's code carries on after the
    // call.
    hooks.exit = [this](int code) { exitCode_ = code; };
    return hooks;
  }
  // Sleeps and wakes for that long, as the watchdog thread does.
  void Watch(FreezeWatch& watch, int64_t spanNs) {
    // Counts the time slept, not the clock, so a dialog that moves the clock by 30 s does not
    // shorten the loop. A span that is not a multiple of the wake interval is rounded up to a
    // whole wake.
    for (int64_t slept = 0; slept < spanNs; slept += kFreezeWakeNs) {
      clockNs += kFreezeWakeNs;
      watch.Wake();
    }
  }

  bool debugger_ = false;
  int reports_ = 0;
  int exitCode_ = -1;
  std::string whatHappened_;
  std::filesystem::path archive_ = "/game/crash reports/ks2-1.0-20260101-120000.zip";
  CrashReportGame savedGame_;
};

struct OneWake {
  const char* name;
  bool display;
  int64_t heartbeatAgeNs;  // at the wake; 0: no heartbeat yet
  bool debugger;
  int reports;
};

TEST_F(FreezeWatchTest, AStaleHeartbeatIsAFreezeOnlyWhenEverythingIsThere) {
  // The first two rows fix the limit: 9.9 s is no freeze and exactly 10 s is one. The others are
  // old enough or have no heartbeat, and lack one condition each.
  const OneWake cases[] = {
      {"9.9 s old", true, 9'900'000'000, false, 0},  {"10.0 s old", true, 10 * kSecond, false, 1},
      {"no display", false, 60 * kSecond, false, 0}, {"no heartbeat yet", true, 0, false, 0},
      {"a debugger", true, 60 * kSecond, true, 0},
  };
  for (const OneWake& c : cases) {
    clockNs = kStart;
    reports_ = 0;
    debugger_ = c.debugger;
    LiveDisplay.store(c.display ? this : nullptr);
    const int64_t wake = kStart + kFreezeWakeNs;
    // The age is measured at the wake, so the interval that Watch will add is included. An age of
    // 0 stores the special value 0, not a heartbeat at the moment of the wake.
    WindowHeartbeat.store(c.heartbeatAgeNs == 0 ? 0 : wake - c.heartbeatAgeNs);
    // A new watch for each row, so a freeze found in one does not carry over to the next.
    FreezeWatch watch(Hooks());
    ::testing::internal::CaptureStderr();
    Watch(watch, kFreezeWakeNs);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports_, c.reports) << c.name;
    EXPECT_EQ(said.find("[freeze]") != std::string::npos, c.reports > 0) << c.name << said;
  }
}

TEST_F(FreezeWatchTest, TheReportComesAtTheFirstWakeTenSecondsAfterTheLastSignOfLife) {
  WindowHeartbeat.store(kStart);
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  // With a wake each half second this is 19 wakes, the last at 9.5 s; the next one lands on 10.0 s
  // and reports.
  Watch(watch, 9'500'000'000);
  EXPECT_EQ(reports_, 0);
  Watch(watch, kFreezeWakeNs);
  // The capture began before the 19 quiet wakes, so the exact comparison also shows that they
  // printed nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[freeze] the game has not answered for 10.0 s\n"
            "[freeze]   the window's thread: PumpEvents <- WindowLoop\n");
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(whatHappened_,
            "it stopped responding (no answer for 10 s: the [freeze] lines in the log)");
}

TEST_F(FreezeWatchTest, AWindowThreadWithoutAStackShowsAQuestionMark) {
  WindowHeartbeat.store(kStart);
  // No stack is known for thread 0 in the stackText hook, and the report must still come with a
  // placeholder in its place.
  WindowThreadId.store(0);
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  Watch(watch, 10 * kSecond);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[freeze]   the window's thread: ?\n"));
}

TEST_F(FreezeWatchTest, AWakeAfterTheMachineSleptCountsAsASignOfLife) {
  // Already stale by far, so without the rule for late wakes the first Wake would report at once.
  WindowHeartbeat.store(kStart - 60 * kSecond);
  FreezeWatch watch(Hooks());
  clockNs += 6 * kSecond;  // one wake that came 6 s late
  watch.Wake();
  // Counting starts again at the late wake, 6 s after the start: 9.5 s later is still quiet, and
  // the wake at 16 s reports 10.0 s although the heartbeat is 76 s old.
  Watch(watch, 9'500'000'000);
  EXPECT_EQ(reports_, 0);
  ::testing::internal::CaptureStderr();
  Watch(watch, kFreezeWakeNs);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("the game has not answered for 10.0 s"));
  EXPECT_EQ(reports_, 1);
}

// A player who leaves the dialog open for long, or presses "Keep waiting", while the game stays
// hung gets no second report, and the game does not count as answering until it really does.
TEST_F(FreezeWatchTest, OneReportPerFreezeAndOnlyAFreshHeartbeatEndsIt) {
  WindowHeartbeat.store(kStart);
  dialog.openNs = 30 * kSecond;
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  Watch(watch, 10 * kSecond);
  EXPECT_EQ(dialog.boxes, 1);
  // The 30 s the dialog stayed open look like a late wake, which elsewhere counts as a sign of
  // life. Here it must not end the freeze, nor may a further minute of hanging bring a second
  // report.
  Watch(watch, 60 * kSecond);
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(dialog.boxes, 1);
  EXPECT_TRUE(watch.Frozen());
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, Not(HasSubstr("answers again")));

  ::testing::internal::CaptureStderr();
  WindowHeartbeat.store(clockNs);
  // The length runs from the last heartbeat before the freeze to the wake that notices the new
  // one: 10 s watched, 30 s in the dialog, 60 s more and one half-second wake make 100.5 s.
  const int64_t hungNs = clockNs + kFreezeWakeNs - kStart;
  Watch(watch, kFreezeWakeNs);
  char expected[96];
  std::snprintf(expected, sizeof expected, "[freeze] the game answers again, after %.1f s\n",
                static_cast<double>(hungNs) / 1e9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  EXPECT_FALSE(watch.Frozen());
  // A new hang is a new freeze.
  ::testing::internal::CaptureStderr();
  // The heartbeat stored above now ages in its turn, so within these 10 s it is stale again and a
  // second report is due.
  Watch(watch, 10 * kSecond);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports_, 2);
}

TEST_F(FreezeWatchTest, UnderTheTestVariableThereIsNoDialog) {
  // The variable suppresses the dialog alone; the report and the log lines still come.
  platform::SetEnvironment("PS2HOST_TEST_HANG", "1");
  WindowHeartbeat.store(kStart);
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  Watch(watch, 30 * kSecond);
  WindowHeartbeat.store(clockNs);
  Watch(watch, kFreezeWakeNs);
  const std::string said = ::testing::internal::GetCapturedStderr();
  platform::SetEnvironment("PS2HOST_TEST_HANG", nullptr);
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(dialog.boxes, 0);
  // The heartbeat is renewed at 30 s and noticed one wake later, hence 30.5 s.
  EXPECT_THAT(said, HasSubstr("[freeze] the game answers again, after 30.5 s\n"));
}

// Reduces the buttons to their labels, so that one ElementsAre checks wording, number and order.
std::vector<std::string> Texts(const std::vector<platform::MessageBoxButton>& buttons) {
  std::vector<std::string> texts;
  for (const auto& button : buttons) texts.push_back(button.text);
  return texts;
}

TEST_F(FreezeWatchTest, TheDialogNamesTheArchiveAndOffersItsButtons) {
  WindowHeartbeat.store(kStart);
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  Watch(watch, 10 * kSecond);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(dialog.boxes, 1);
  EXPECT_EQ(dialog.kind, platform::MessageBoxKind::kWarning);
  EXPECT_EQ(dialog.caption, "Kestrune 2");
  EXPECT_EQ(dialog.preset, 2);
  EXPECT_EQ(dialog.text,
            "Kestrune 2 has not responded for 10 seconds.\n\nA report was saved in the \"crash "
            "reports\" folder beside the game:\nks2-1.0-20260101-120000.zip\n\nPlease attach it "
            "to a report of the problem, with what you were doing when it happened.\n\nYou can "
            "wait to see whether it comes back, or close it.");
  EXPECT_THAT(Texts(dialog.buttons),
              ElementsAre("Open the folder", "Report on GitHub", "Keep waiting", "Close the game"));
  // Both Return and Escape choose "Keep waiting", so a key pressed by reflex does not close the
  // game.
  EXPECT_TRUE(dialog.buttons[2].returnKey && dialog.buttons[2].escapeKey);
  EXPECT_EQ(dialog.buttons[3].id, 3);
}

TEST_F(FreezeWatchTest, WithoutAnArchiveTheDialogNamesTheLog) {
  // An empty path from the writeReport hook stands for a report that could not be saved. The two
  // buttons that need an archive then disappear.
  archive_.clear();
  WindowHeartbeat.store(kStart);
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  Watch(watch, 10 * kSecond);
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(dialog.text, HasSubstr("\n\nNo report could be saved; what happened is in ks2.log, "
                                     "beside the game.\n\nYou can wait"));
  EXPECT_THAT(Texts(dialog.buttons), ElementsAre("Keep waiting", "Close the game"));
}

TEST_F(FreezeWatchTest, CloseTheGameEndsWithCodeThree) {
  dialog.answer = 3;
  WindowHeartbeat.store(kStart);
  FreezeWatch watch(Hooks());
  ::testing::internal::CaptureStderr();
  // The freeze is found on the last of these wakes, so the watch is not woken again after the
  // recorded exit.
  Watch(watch, 10 * kSecond);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[freeze] the player closed the game\n"));
  EXPECT_EQ(exitCode_, 3);
}

}  // namespace
}  // namespace ps2host
