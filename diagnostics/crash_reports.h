#pragma once

#include <string>

namespace ps2host {

// What a crash report says about the game.
struct ReportGame {
  std::string title;
  std::string version;
  std::string shortName;
  std::string repositoryPath;
};

// True for the crash-report child's command line: four arguments, the first "--crash-report".
bool IsCrashReportChild(int argc, char** argv);

// The crash-report child: waits for the crashed process, writes the report, shows the dialog.
// Its result is main's return value (2 for bad arguments).
int RunCrashReportChild(int argc, char** argv, const ReportGame& game);

// Arms crash reporting and, with the setting freeze_report on, the freeze watchdog.
void InstallCrashReports(const std::string& logFolder, const std::string& logFileName,
                         const ReportGame& game);

// After a failed front-end run: false when crash reports were not installed; otherwise writes an
// error report, shows the report dialog and returns true.
bool ReportErrorExit(int exitCode);

}  // namespace ps2host
