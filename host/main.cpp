#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "diagnostics/process_end.h"
#include "display/host_window.h"
#include "display/vblank_watch.h"
#include "game/game_layer.h"
#include "guest/function_table.h"
#include "guest/game_identity.h"
#include "host/expected_boot_digest.h"
#include "host/front_end.h"
#include "host/game_description.h"
#include "host/host_hooks.h"
#include "host/host_main.h"
#include "host/log_file.h"
#include "host/mode_choice.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "sound/audio_output.h"
#include "updater/update_check.h"

namespace {

using ps2host::FrontEndMode;

struct ExecutableFolders {
  std::string executable;
  std::string folder;
};

ExecutableFolders FindExecutable() {
  const std::filesystem::path path(ps2host::platform::ExecutablePath());
  return {path.string(), path.parent_path().string()};
}

void StartLog(const ExecutableFolders& where) {
  ps2host::LogFileName = std::filesystem::path(where.executable).stem().string() + ".log";
  ps2host::LogFolder = where.folder;
  ps2host::OpenLogFile((std::filesystem::path(where.folder) / ps2host::LogFileName).string());
}

// The failed front-end run's box, unless the crash reporter showed its own.
void ReportFailedRun(int exitCode) {
  std::fflush(nullptr);
  if (ps2host::ReportErrorExit(exitCode)) return;
  const std::string text = "The game stopped because of an error. What happened is in " +
                           ps2host::LogFileName + ", beside the game.";
  const std::string& caption = ps2host::ProductName();
  ps2host::platform::ShowMessageBox(ps2host::platform::MessageBoxKind::kError,
                                    caption.empty() ? "PS2 port" : caption, text);
}

// The plain mode found no usable disc and could not ask for one: unlike a cancelled dialog, the
// player chose nothing, so the start says why and fails.
int NoDiscToRun(const std::string& unavailable) {
  std::fprintf(stderr,
               "[port] no usable disc image beside the game or in the setting \"disc\", and no "
               "open-file dialog to choose one: %s; or give the image: --disc IMAGE\n",
               unavailable.c_str());
  std::fprintf(stderr, "stopped: no disc image to run\n");
  return 64;
}

// The process ends without joining the blank watch: not while it talks to the window system.
// Every way out runs this, the watchdogs' and the crash filter's too.
void CloseWindowSystemGate() { ps2gpu::TheVblankWatchGate().CloseAndWait(2000000000ull); }

[[noreturn]] void EndProcess(int exitCode) {
  ps2host::AudioOutput::Instance();
  ps2host::StopAudio();
  if (ps2gpu::Display* display = ps2host::TheDisplay()) display->StopPadEffects();
  ps2host::EndProcessNow(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  namespace game = ps2host::game;
  ps2host::platform::AttachParentConsole();
  ps2host::SetProcessEndStep(&CloseWindowSystemGate);
  const ps2host::CrashReportGame report{game::kTitle, game::kVersion, game::kShortName,
                                        game::kRepositoryPath};
  if (ps2host::IsCrashReportChild(argc, argv)) {
    return ps2host::RunCrashReportChild(argc, argv, report);
  }
  ps2host::SetProductName(game::kTitle);
  ps2host::SetGameIdentity(game::kTitle, game::kVersion, game::kBootExecutable,
                           ps2host::ExpectedBootDigest(), "", "");
  ps2host::PublishFunctionTable(lifted::kFunctionTable, lifted::kFunctionTableCount);
  ks2::InstallGameLayer();

  std::string noLauncher;
  const bool noLauncherSet = ps2host::platform::GetEnvironment("PS2HOST_NO_LAUNCHER", &noLauncher);
  const FrontEndMode mode = ps2host::ChooseMode(
      argc, argv, noLauncherSet ? noLauncher.c_str() : nullptr, ps2host::LauncherHook != nullptr);
  std::vector<std::string> arguments = {argc > 0 ? argv[0] : "ks2"};
  if (mode != FrontEndMode::kDirect) {
    const ExecutableFolders where = FindExecutable();
    const std::string memoryCards = (std::filesystem::path(where.folder) / "memcard").string();
    ps2host::FrontEndDisc disc;
    if (mode == FrontEndMode::kLauncher) {
      disc = ps2host::LauncherModeDisc(where.folder);
      StartLog(where);
      if (!disc.path.empty()) std::fprintf(stderr, "[port] disc candidate %s\n", disc.path.c_str());
    } else {
      disc = ps2host::PlainModeDisc(where.folder);
      if (!disc.chosen && !disc.unavailable.empty()) return NoDiscToRun(disc.unavailable);
      if (!disc.chosen) return 0;
      StartLog(where);
      std::fprintf(stderr, "[port] disc %s\n", disc.path.c_str());
    }
    for (std::string& argument : ps2host::FrontEndArguments(mode, memoryCards, disc.path)) {
      arguments.push_back(std::move(argument));
    }
    ps2host::InstallCrashReports(ps2host::LogFolder, ps2host::LogFileName, report);
    const ps2host::UpdateGame update{game::kTitle, game::kVersion, game::kShortName,
                                     game::kRepositoryPath, game::kReleaseAssetPrefix};
    if (ps2host::CheckForUpdate(ps2host::LogFolder, update)) return 0;
  } else {
    arguments.assign(argv, argv + argc);
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  std::fprintf(stderr, "[port] %s, version %s\n", game::kTitle, game::kVersion);
  const int exitCode = ps2host::HostMain(static_cast<int>(arguments.size()), pointers.data());
  // 64: nothing could be shown (no window for the launcher); there is no error to report.
  if (mode != FrontEndMode::kDirect && exitCode != 0 && exitCode != 64) ReportFailedRun(exitCode);
  EndProcess(exitCode);
}

// Read by ThreadSanitizer builds only (here, not in the core library, whose test programs carry
// their own).
// - With --gpu or a window the Vulkan layer and driver (and Mesa's GL driver under SDL) run in
//   this process unbuilt with the sanitizer: their own locks are invisible to it, so their frees
//   and lock words show as races with their own threads, and the layer takes its own object-table
//   locks in varying orders.
// - The stuck watchdog runs every guest budget out from its own thread while translated code and
//   the kernel write those budgets with plain accesses: the one intended race (a lost store costs
//   a slice; the abort flag set first ends the run).
extern "C" const char* __tsan_default_suppressions() {
  return "race:libVkLayer_khronos_validation.so\nrace:libvulkan_lvp.so\nrace:libLLVM-15.so\n"
         "race:swrast_dri.so\ndeadlock:libVkLayer_khronos_validation.so\n"
         "race:ps2host::GuestBudgets::SetAll\n";
}
