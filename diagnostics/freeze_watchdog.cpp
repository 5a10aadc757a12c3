/*
 * Watches the window thread's heartbeat from a thread of its own and tells the player when it
 * stops for ten seconds. That thread's loop sleeps, then calls Wake, which compares the newest
 * sign of life with the clock and calls Report on a freeze. Report logs the stacks, writes the
 * archive and shows the dialog, all on the watchdog thread, so the watch stands still until the
 * player answers. Clock, sleep, stacks, archive and process end are reached through hooks.
 */
#include "diagnostics/freeze_watchdog.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "diagnostics/process_end.h"
#include "diagnostics/thread_registry.h"
#include "diagnostics/thread_stack.h"
#include "ks2_repository.h"  // kHostingServiceAddress
#include "platform/clock.h"
#include "platform/crash_launch.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/thread_capture.h"

namespace ps2host {
namespace {

constexpr int kOpenFolder = 0;
constexpr int kReportIssue = 1;
constexpr int kKeepWaiting = 2;
constexpr int kCloseGame = 3;

// The folder joined with the log's name: an absolute name stands alone.
std::filesystem::path LogPath(const CrashReportSetup& setup) {
  const std::filesystem::path name(setup.logFileName);
  if (name.is_absolute()) return name;
  return setup.gameFolder / name;
}

}  // namespace

FreezeWatchHooks RealFreezeWatchHooks() {
  FreezeWatchHooks hooks;
  hooks.now = [] { return static_cast<int64_t>(platform::MonotonicNs()); };
  hooks.sleep = [](int64_t spanNs) { platform::SleepForNs(static_cast<uint64_t>(spanNs)); };
  hooks.debuggerAttached = [] { return platform::DebuggerAttached(); };
  hooks.stackText = [](unsigned long thread) { return ThreadStackText(thread); };
  hooks.writeReport = [](const std::string& whatHappened) {
    const CrashReportSetup& setup = TheCrashReportSetup();
    return WriteCrashReport(setup.gameFolder, LogPath(setup), setup.game, whatHappened);
  };
  hooks.exit = [](int code) { EndProcessNow(code); };
  return hooks;
}

// hooks_ is declared before previousWake_ in the class and so is built first; the second
// initializer already calls its clock.
FreezeWatch::FreezeWatch(FreezeWatchHooks hooks)
    : hooks_(std::move(hooks)), previousWake_(hooks_.now()) {}

void FreezeWatch::Wake() {
  const int64_t t = hooks_.now();
  // A wake long after the one before (the machine slept) counts as a sign of life.
  if (t - previousWake_ > kFreezeGapNs) restartStamp_ = t;
  // Stored ahead of the early return below, so wakes without a display still count and the first
  // one with a display sees no false gap.
  previousWake_ = t;
  const int64_t heartbeat = WindowHeartbeat.load(std::memory_order_relaxed);
  if (LiveDisplay.load(std::memory_order_relaxed) == nullptr || heartbeat == 0 ||
      hooks_.debuggerAttached()) {
    return;
  }
  // Only a heartbeat newer than the reported one ends a freeze: a wake after a long dialog or a
  // sleep of the machine says nothing about the window thread.
  if (frozen_ && heartbeat > frozenHeartbeat_) {
    std::fprintf(stderr, "[freeze] the game answers again, after %.1f s\n",
                 static_cast<double>(t - frozenSince_) / 1e9);
    frozen_ = false;
  }
  // The later of the two stamps counts. With a heartbeat at 20.2 s and no restart, wakes at 30.0
  // and 30.5 s see 9.8 and 10.3 s, and the second one reports. A gap that ended at 25 s would move
  // the earliest report to 35 s.
  const int64_t last = heartbeat > restartStamp_ ? heartbeat : restartStamp_;
  if (t - last < kFreezeAfterNs || frozen_) return;
  frozen_ = true;
  frozenSince_ = last;
  // This is the heartbeat read before the dialog, so one that arrives while the dialog is open is
  // newer and ends the freeze at the next wake.
  frozenHeartbeat_ = heartbeat;
  Report(t, last);
  // The dialog's time is no gap between wakes.
  previousWake_ = hooks_.now();
}

void FreezeWatch::Report(int64_t t, int64_t last) {
  const double seconds = static_cast<double>(t - last) / 1e9;
  std::fprintf(stderr, "[freeze] the game has not answered for %.1f s\n", seconds);
  const std::string window = hooks_.stackText(WindowThreadId.load(std::memory_order_relaxed));
  std::fprintf(stderr, "[freeze]   the window's thread: %s\n",
               window.empty() ? "?" : window.c_str());
  const std::string renderer = hooks_.stackText(TheRendererThread().thread.load());
  if (!renderer.empty()) {
    std::fprintf(stderr, "[freeze]   the renderer's thread: %s\n", renderer.c_str());
  }
  // Flushed before the archive is written, because the report's text points to these lines in the
  // log.
  std::fflush(stderr);
  const std::filesystem::path archive = hooks_.writeReport(
      "it stopped responding (no answer for 10 s: the [freeze] lines in the log)");
  if (platform::GetEnvironment("PS2HOST_TEST_HANG", nullptr)) return;

  const CrashReportGame& game = TheCrashReportSetup().game;
  const std::string title = game.title.empty() ? "PS2 port" : game.title;
  char secondsText[64];
  std::snprintf(secondsText, sizeof secondsText, "%.0f seconds", seconds);
  std::string message = title + " has not responded for " + secondsText + ".";
  if (!archive.empty()) {
    message += "\n\nA report was saved in the \"crash reports\" folder beside the game:\n" +
               archive.filename().string() +
               "\n\nPlease attach it to a report of the problem, with what you were doing when "
               "it happened.";
  } else {
    message += "\n\nNo report could be saved; what happened is in " + game.shortName +
               ".log, beside the game.";
  }
  message += "\n\nYou can wait to see whether it comes back, or close it.";
  std::vector<platform::MessageBoxButton> buttons;
  // Both buttons concern the saved archive, so without one the player can just wait or close.
  if (!archive.empty()) {
    buttons.push_back({kOpenFolder, "Open the folder", false, false});
    if (!game.repository.empty()) {
      buttons.push_back({kReportIssue, "Report on GitHub", false, false});
    }
  }
  buttons.push_back({kKeepWaiting, "Keep waiting", true, true});
  buttons.push_back({kCloseGame, "Close the game", false, false});
  RaiseWindowSoon(title);
  const int answer = platform::ShowButtonBox(platform::MessageBoxKind::kWarning, title, message,
                                             buttons, kKeepWaiting);
  // Opening the folder or the issue page returns to the watch just as waiting does. frozen_ stays
  // set, so the same freeze brings no second dialog.
  switch (answer) {
    case kOpenFolder:
      // The desktop's file manager has no portable "select this file": it opens the folder.
      platform::OpenWithDesktop(archive.parent_path().string());
      break;
    case kReportIssue:
      platform::OpenWithDesktop(std::string(game::kHostingServiceAddress) + game.repository +
                                "/issues/new");
      break;
    case kCloseGame:
      std::fprintf(stderr, "[freeze] the player closed the game\n");
      std::fflush(nullptr);
      // The real hook never returns; a replaced one may, and then the break leads back to Wake.
      hooks_.exit(3);
      break;
    default:
      break;
  }
}

void FreezeWatch::Run() {
  for (;;) {
    hooks_.sleep(kFreezeWakeNs);
    Wake();
  }
}

void FreezeWatchdog() { FreezeWatch(RealFreezeWatchHooks()).Run(); }

void StartFreezeWatchdog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Detached, since the loop never ends and a join would wait for ever.
    std::thread([] {
      platform::SetCurrentThreadName("freeze watchdog");
      FreezeWatchdog();
    }).detach();
  });
}

}  // namespace ps2host
