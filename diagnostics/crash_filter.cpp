#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "diagnostics/crash_reports.h"
#include "diagnostics/freeze_watchdog.h"
#include "diagnostics/process_end.h"
#include "diagnostics/thread_registry.h"
#include "platform/crash_launch.h"
#include "platform/crash_signals.h"
#include "platform/process.h"
#include "platform/stack_walk.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

constexpr int kMostFrames = 24;
constexpr unsigned kSymbolSeconds = 10;

// Made at arming, so the handler only copies nothing and forks.
platform::PreparedLaunch& ReportChild() {
  static platform::PreparedLaunch launch;
  return launch;
}

void Print(const platform::FixedText& text) { platform::WriteError(text.Text(), text.Length()); }

// Raw frames first: they need neither the heap nor the loader, which the crash may hold.
void PrintRawFrames(const uintptr_t* frames, int count) {
  platform::FixedText text;
  char module[256];
  for (int i = 0; i < count; ++i) {
    uintptr_t base = 0;
    text.Clear();
    text.Add("[crash]   ");
    if (platform::FindModule(frames[i], module, sizeof module, &base)) {
      text.Add(module).Add("+").AddHex(frames[i] - base);
    } else {
      text.Add("?+").AddHex(frames[i]);
    }
    text.Add("\n");
    Print(text);
  }
}

// Names and lines, as far as the debugging information says, once the child runs. A crash that
// holds the heap could hang here: the alarm ends the process after kSymbolSeconds.
void PrintSymbolisedFrames(const uintptr_t* frames, int count) {
  platform::ArmAlarm(kSymbolSeconds);
  for (int i = 0; i < count; ++i) {
    char module[256] = "?";
    uintptr_t base = 0;
    const bool found = platform::FindModule(frames[i], module, sizeof module, &base);
    // A caller's frame holds its return address: the call is the byte before it.
    const platform::SymbolInfo info = platform::Symbolize(i == 0 ? frames[i] : frames[i] - 1);
    std::fprintf(stderr, "[crash]   %s+0x%llX %s%s%s:%d\n", module,
                 static_cast<unsigned long long>(found ? frames[i] - base : frames[i]),
                 info.symbol.empty() ? "?" : info.symbol.c_str(), info.file.empty() ? "" : "  ",
                 info.file.c_str(), info.line);
  }
  std::fflush(stderr);
  platform::ArmAlarm(0);
}

void OnCrash(const platform::CrashInfo& crash) {
  CrashReportSetup& setup = TheCrashReportSetup();
  // Only the first crash of the process is reported, whichever thread it happens on; a second
  // one (also one inside this handler) takes the default way out.
  if (setup.handlerEntered.exchange(true)) {
    // Another thread that crashes meanwhile waits, so that the first report is complete before
    // the process ends; a crash of the reporting thread itself ends it at once.
    if (setup.reportingThread.load() != crash.thread) platform::PauseThread(30);
    return;
  }
  setup.reportingThread.store(crash.thread);
  platform::FixedText text;
  text.Add("[crash] signal ").AddDecimal(static_cast<uint64_t>(crash.signal)).Add(" (");
  text.Add(crash.signalName).Add(", code ").AddSigned(crash.code).Add(") at ");
  text.AddHex(crash.programCounter).Add(" on thread ").AddDecimal(crash.thread);
  if (crash.memoryAccess) {
    text.Add(" (").Add(crash.accessKind).Add(" ").AddHex(crash.accessAddress).Add(")");
  }
  text.Add("\n");
  Print(text);
  static uintptr_t frames[kMostFrames];
  const int count = platform::WalkStack(crash.context, frames, kMostFrames);
  PrintRawFrames(frames, count);
  if (setup.armed) ReportChild().Launch();
  if (platform::OnSmallSignalStack()) {
    static const char kNoNames[] =
        "[crash] (no names: this thread's signal stack is too small to read them)\n";
    platform::WriteError(kNoNames, sizeof kNoNames - 1);
  } else {
    PrintSymbolisedFrames(frames, count);
  }
  // The signal's default action ends the process next, as any other way out would.
  RunProcessEndStep();
}

// A write at address 0 that the compiler cannot see through, and that reaches the processor as a
// fault also where the undefined-behaviour checks are built in.
__attribute__((no_sanitize_undefined)) void CrashOnPurpose() {
  static volatile uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

}  // namespace

CrashReportSetup& TheCrashReportSetup() {
  static CrashReportSetup setup;
  return setup;
}

void InstallCrashFilter() { platform::InstallCrashSignals(&OnCrash); }

void InstallCrashReports(const std::filesystem::path& gameFolder, const std::string& logFileName,
                         const CrashReportGame& game) {
  CrashReportSetup& setup = TheCrashReportSetup();
  setup.armed = true;
  setup.gameFolder = gameFolder;
  setup.logFileName = logFileName;
  setup.game = game;
  ReportChild().Prepare({platform::ExecutablePath(), "--crash-report",
                         std::to_string(platform::CurrentProcessId()),
                         (gameFolder / logFileName).string()});
  if (Settings::GetBool("freeze_report", true)) StartFreezeWatchdog();
  std::string value;
  if (platform::GetEnvironment("PS2HOST_TEST_CRASH", &value)) {
    const int seconds = std::atoi(value.c_str());
    std::fprintf(stderr, "[report] a test's crash in %d s\n", seconds);
    std::thread([seconds] {
      RegisterThread("test crash");
      std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000));
      CrashOnPurpose();
    }).detach();
  }
}

}  // namespace ps2host
