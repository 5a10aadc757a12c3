#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace ps2host {

// What reports and their dialogs say about the game.
struct CrashReportGame {
  std::string title;
  std::string version;
  std::string shortName;
  std::string repository;  // owner/project on the hosting service
};

// Written once by InstallCrashReports on the main thread before the host run starts threads;
// read by the crash handler, the freeze watchdog and the error exit.
struct CrashReportSetup {
  bool armed = false;
  std::filesystem::path gameFolder;
  std::string logFileName;
  CrashReportGame game;
  std::atomic<bool> handlerEntered{false};
  std::atomic<unsigned long> reportingThread{0};
};
CrashReportSetup& TheCrashReportSetup();

// The front-end modes' arming, right after the log was opened: keeps what a report needs,
// prepares the report child's start ({program, "--crash-report", pid, log path}) and, with
// PS2HOST_TEST_CRASH set, crashes on purpose that many seconds later.
void InstallCrashReports(const std::filesystem::path& gameFolder, const std::string& logFileName,
                         const CrashReportGame& game);

// Every host run's crash handler: a crash signal (or an uncaught exception) prints "[crash]"
// lines with the stack to stderr and, when armed, starts the report child.
void InstallCrashFilter();

// True for the report child's command line: four arguments, the first "--crash-report".
bool IsCrashReportChild(int argc, char** argv);
// The report child: waits (at most 20 s) for the crashed process, writes the report, shows the
// dialog. 0 after that, 2 for a command line it does not expect.
int RunCrashReportChild(int argc, char** argv, const CrashReportGame& game);

// Writes a report archive into "crash reports" of the game folder (a folder and files only their
// owner may read; a report never replaces another); its path, or empty when it could not be
// written. Prints one "[report]" line.
std::filesystem::path WriteCrashReport(const std::filesystem::path& gameFolder,
                                       const std::filesystem::path& logPath,
                                       const CrashReportGame& game,
                                       const std::string& whatHappened);
// Reads a file for a report: whole up to 48 MiB; past that only its first 8 and last 40 MiB are
// read, with a marker between. False when it cannot be opened.
bool ReadFileForReport(const std::filesystem::path& path, std::string* data);
// The user's home folder in the text becomes "$HOME" (letters compared without case).
std::string MaskUserProfile(std::string text);
// The local time now, formatted with strftime.
std::string LocalTimeText(const char* format);

// The crash dialog (crashed) or the error dialog, with the archive's path (empty: none saved).
void ShowCrashDialog(const std::filesystem::path& archive, const CrashReportGame& game,
                     bool crashed);
// After a failed front-end run: false when reporting is not armed; otherwise writes an error
// report, shows the error dialog and answers true.
bool ReportErrorExit(int exitCode);
// Brings a box that is about to appear to the front. X11's boxes map on top by themselves, so
// there is nothing to do here.
void RaiseWindowSoon(const std::string& title);

// Text conversions between UTF-8 and the platform's wide characters (UTF-32 here); invalid
// sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace ps2host
