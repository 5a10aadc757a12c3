// The crash and error dialogs: their texts and buttons, what each answer opens, the error exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Drives the crash and error dialogs without a screen. The fixture installs AnswerButtons and
// TakeSimpleBox as overrides; they record what would have been displayed in shown, and the button
// box returns the id held in answer, so a test sets answer before it triggers a dialog. What a
// choice opens is caught by a fake xdg-open placed first on PATH, whose arguments Opened reads
// back from a file. The last test goes through ReportErrorExit and reads the archive it leaves.
struct Shown {
  std::string caption;
  std::string text;
  std::vector<platform::MessageBoxButton> buttons;
  int boxes = 0;
};
Shown shown;
// The id of the button the fake player presses. SetUp does not reset it, so a test that depends on
// the answer sets it itself.
int answer = 2;

int AnswerButtons(platform::MessageBoxKind, const std::string& caption, const std::string& text,
                  const std::vector<platform::MessageBoxButton>& buttons, int) {
  shown.caption = caption;
  shown.text = text;
  shown.buttons = buttons;
  ++shown.boxes;
  return answer;
}

void TakeSimpleBox(platform::MessageBoxKind, const std::string& caption, const std::string& text) {
  shown.caption = caption;
  shown.text = text;
  // Emptying the list lets a test tell this box from the one with buttons, even when an earlier
  // dialog had left some in shown.
  shown.buttons.clear();
  ++shown.boxes;
}

// A stand-in xdg-open on PATH that writes its arguments to a file.
class CrashDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / "dialogs";
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "bin");
    // printf writes one argument to a line, so a path with a space that arrived as one argument
    // reads back as one line.
    std::ofstream(folder_ / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder_ / "opened").string() << "'\n";
    fs::permissions(folder_ / "bin" / "xdg-open", fs::perms::owner_all);
    std::string path;
    platform::GetEnvironment("PATH", &path);
    platform::SetEnvironment("PATH", ((folder_ / "bin").string() + ":" + path).c_str());
    // Clears what ATestCrashShowsNoDialog leaves set; with the variable present the dialog would
    // not be shown.
    platform::SetEnvironment("PS2HOST_TEST_CRASH", nullptr);
    platform::SetButtonBoxOverride(&AnswerButtons);
    platform::SetMessageBoxOverride(&TakeSimpleBox);
    shown = {};
  }
  void TearDown() override {
    platform::SetButtonBoxOverride(nullptr);
    platform::SetMessageBoxOverride(nullptr);
  }
  std::string Opened() {
    // The opener runs as a separate process, so its file may appear late: up to 200 waits of 25
    // ms, about 5 s. If it does not appear, the result is an empty string.
    for (int i = 0; i < 200 && !fs::exists(folder_ / "opened"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The shell creates the file before printf fills it, so existing does not yet mean complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::stringstream text;
    text << std::ifstream(folder_ / "opened").rdbuf();
    return text.str();
  }
  fs::path folder_;
};

const CrashReportGame kGame{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin"};

TEST_F(CrashDialogTest, ACrashWithAnArchiveOffersTheFolderTheIssuePageAndClose) {
  const fs::path archive = folder_ / "crash reports" / "ks2-0.1-20261227-010203.zip";
  answer = 0;
  ShowCrashDialog(archive, kGame, true);
  EXPECT_EQ(shown.caption, "Kestrune 2");
  // The message gives the archive's file name without its path.
  EXPECT_EQ(shown.text,
            "Kestrune 2 crashed.\n\nA crash report was saved in the \"crash reports\" folder "
            "beside the game:\nks2-0.1-20261227-010203.zip\n\nPlease attach it to a report of "
            "the problem, with what you were doing when it happened.");
  ASSERT_EQ(shown.buttons.size(), 3u);
  EXPECT_EQ(shown.buttons[0].id, 0);
  EXPECT_EQ(shown.buttons[0].text, "Open the folder");
  EXPECT_TRUE(shown.buttons[0].returnKey);
  EXPECT_EQ(shown.buttons[1].id, 1);
  EXPECT_EQ(shown.buttons[1].text, "Report on GitHub");
  EXPECT_EQ(shown.buttons[2].id, 2);
  EXPECT_TRUE(shown.buttons[2].escapeKey);
  // Button 0 opens the folder that holds the archive, not the archive itself.
  EXPECT_EQ(Opened(), (folder_ / "crash reports").string() + "\n");

  // Opened returns as soon as the file exists, so without this removal the second check could read
  // the first answer's text.
  fs::remove(folder_ / "opened");
  answer = 1;
  // False as the last argument changes the opening sentence from a crash to a stop because of an
  // error.
  ShowCrashDialog(archive, kGame, false);
  EXPECT_THAT(shown.text, ::testing::StartsWith("Kestrune 2 stopped because of an error.\n\n"));
  EXPECT_EQ(Opened(), "https://github.com/quenlo/Vesklin/issues/new\n");
}

TEST_F(CrashDialogTest, WithoutRepositoryTitleOrArchive) {
  CrashReportGame bare{"", "0.1", "ks2", ""};
  answer = 2;
  ShowCrashDialog(folder_ / "a.zip", bare, true);
  EXPECT_EQ(shown.caption, "PS2 port");
  EXPECT_THAT(shown.text, ::testing::StartsWith("PS2 port crashed."));
  ASSERT_EQ(shown.buttons.size(), 2u);
  EXPECT_EQ(shown.buttons[0].id, 0);
  // The issue page's button is gone, yet Close still has id 2: an id stands for a choice, not for
  // a position in the list.
  EXPECT_EQ(shown.buttons[1].id, 2);
  EXPECT_FALSE(fs::exists(folder_ / "opened"));

  // With no archive path there is nothing to open, so the simple box is used. The two buttons
  // recorded above are gone because TakeSimpleBox cleared them.
  ShowCrashDialog({}, kGame, true);
  EXPECT_TRUE(shown.buttons.empty());
  EXPECT_EQ(shown.text,
            "Kestrune 2 crashed.\n\nNo crash report could be saved. What happened is in ks2.log, "
            "beside the game.");
}

TEST_F(CrashDialogTest, ATestCrashShowsNoDialog) {
  platform::SetEnvironment("PS2HOST_TEST_CRASH", "");
  ShowCrashDialog(folder_ / "a.zip", kGame, true);
  EXPECT_EQ(shown.boxes, 0);
}

TEST_F(CrashDialogTest, TheErrorExitWritesAReportOnlyWhenArmed) {
  // Before InstallCrashReports the call returns false and shows nothing. The armed state outlives
  // the call that sets it, so this check has to come first.
  EXPECT_FALSE(ReportErrorExit(2));
  EXPECT_EQ(shown.boxes, 0);
  std::ofstream(folder_ / "ks2.log") << "the run's log\n";
  InstallCrashReports(folder_, "ks2.log", kGame);
  answer = 2;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ReportErrorExit(-3));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown.boxes, 1);
  EXPECT_THAT(shown.text, ::testing::StartsWith("Kestrune 2 stopped because of an error."));
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(folder_ / "crash reports")) {
    archives.push_back(entry.path());
  }
  // Guards archives[0] below and shows that one error exit leaves one archive.
  ASSERT_EQ(archives.size(), 1u) << printed;
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto unzip = platform::SpawnProcess({"unzip", "-p", archives[0].string(), "report.txt"}, options);
  std::string report;
  unzip->ReadOutput(&report);
  unzip->Wait(-1, nullptr);
  // The exit code passed in, here -3, appears in the report with its sign.
  EXPECT_THAT(report, HasSubstr("What happened: it stopped with an error (code -3)\r\n"));
}

}  // namespace
}  // namespace ps2host
