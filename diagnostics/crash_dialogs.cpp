/*
 * Takes a failure to the user: writes the report, then shows a box that names it and offers to
 * open its folder or an issue page. Two routes lead there: ReportErrorExit runs inside the process
 * that failed, RunCrashReportChild in a separate one started for a crash. Both call
 * WriteCrashReport first, as the path it returns, empty or not, picks the text and buttons of
 * ShowCrashDialog.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "ks2_repository.h"  // kHostingServiceAddress
#include "platform/crash_launch.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace ps2host {

namespace {
constexpr int kOpenFolder = 0;
constexpr int kReportIssue = 1;
constexpr int kClose = 2;
}  // namespace

void RaiseWindowSoon(const std::string&) {}

void ShowCrashDialog(const std::filesystem::path& archive, const CrashReportGame& game,
                     bool crashed) {
  // A test's run has nobody to press a button, so the box would hold it up; the archive has been
  // written by then.
  if (platform::GetEnvironment("PS2HOST_TEST_CRASH", nullptr)) return;
  const std::string title = game.title.empty() ? "PS2 port" : game.title;
  std::string message = title + (crashed ? " crashed." : " stopped because of an error.");
  if (archive.empty()) {
    message += "\n\nNo crash report could be saved. What happened is in " + game.shortName +
               ".log, beside the game.";
    RaiseWindowSoon(title);
    platform::ShowMessageBox(platform::MessageBoxKind::kError, title, message);
    return;
  }
  message += "\n\nA crash report was saved in the \"crash reports\" folder beside the game:\n" +
             archive.filename().string() +
             "\n\nPlease attach it to a report of the problem, with what you were doing when it "
             "happened.";
  std::vector<platform::MessageBoxButton> buttons;
  buttons.push_back({kOpenFolder, "Open the folder", true, false});
  // Without a repository there is no issue page to build an address for, so the button is not
  // offered.
  if (!game.repository.empty()) buttons.push_back({kReportIssue, "Report on GitHub", false, false});
  buttons.push_back({kClose, "Close", false, true});
  RaiseWindowSoon(title);
  const int answer =
      platform::ShowButtonBox(platform::MessageBoxKind::kError, title, message, buttons, kClose);
  // The desktop's file manager has no portable "select this file": it opens the folder.
  if (answer == kOpenFolder) platform::OpenWithDesktop(archive.parent_path().string());
  if (answer == kReportIssue) {
    platform::OpenWithDesktop(std::string(game::kHostingServiceAddress) + game.repository +
                              "/issues/new");
  }
}

bool ReportErrorExit(int exitCode) {
  const CrashReportSetup& setup = TheCrashReportSetup();
  if (!setup.armed) return false;
  // Pushes out lines still held in stdio buffers, so that the log read back for the report
  // includes the last ones.
  std::fflush(nullptr);
  const std::string what = "it stopped with an error (code " + std::to_string(exitCode) + ")";
  const std::filesystem::path archive =
      WriteCrashReport(setup.gameFolder, setup.gameFolder / setup.logFileName, setup.game, what);
  ShowCrashDialog(archive, setup.game, false);
  return true;
}

bool IsCrashReportChild(int argc, char** argv) {
  // The count is tested first, which makes argv[1] valid to read.
  return argc == 4 && std::string(argv[1]) == "--crash-report";
}

int RunCrashReportChild(int argc, char** argv, const CrashReportGame& game) {
  if (argc != 4) return 2;
  // Text that is no number gives 0, and the wait is then skipped.
  const unsigned long processId = std::strtoul(argv[2], nullptr, 10);
  const std::filesystem::path log(argv[3]);
  // The crashed process starts this child before it prints the frames with names, so reading the
  // log at once could miss them. Its own alarm for that step is 10 s, well inside this wait.
  if (processId != 0) platform::WaitForProcessEnd(processId, 20000);
  // The log's parent serves as the game folder, so the log has to lie directly in it.
  const std::filesystem::path archive =
      WriteCrashReport(log.parent_path(), log, game,
                       "it crashed (the [crash] lines at the end of the log say where)");
  ShowCrashDialog(archive, game, true);
  // Also 0 when no archive could be saved: the dialog has told the user so.
  return 0;
}

}  // namespace ps2host
