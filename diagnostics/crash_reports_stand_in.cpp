#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/crash_reports.h"

namespace ps2host {

bool IsCrashReportChild(int argc, char** argv) {
  return argc == 4 && std::strcmp(argv[1], "--crash-report") == 0;
}

// Crash and freeze reports are not built yet: nothing is armed, written or shown.
int RunCrashReportChild(int, char**, const ReportGame&) {
  std::fprintf(stderr, "[crash] stand-in: crash reports are not built; no report written\n");
  return 2;
}

void InstallCrashReports(const std::string&, const std::string&, const ReportGame&) {
  std::fprintf(stderr, "[crash] stand-in: crash reports are not built; none armed\n");
}

bool ReportErrorExit(int) { return false; }

}  // namespace ps2host
