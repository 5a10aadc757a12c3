/*
 * Carries one host run from its options to an exit code. RunHost applies the settings, may give
 * the window to the launcher, sets up the subsystems and then has RunAndCatch load the boot
 * executable and run the guest. The guest's run ends by an exception, which becomes the exit code
 * and reason in a RunEnd. Much of the setup goes into state shared by the whole process, such as
 * the settings, dispatch switches and frame knobs, so it must be done before the guest starts.
 * Afterwards the vertical blank timer and the GS thread are stopped before the report is printed.
 */
#include "host/host_run.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "diagnostics/profile_output.h"
#include "diagnostics/sample_report.h"
#include "diagnostics/sampler.h"
#include "diagnostics/thread_registry.h"
#include "disc/disc_image.h"
#include "disc/file_digest.h"
#include "disc/image_kind.h"
#include "display/host_window.h"
#include "ee_devices/devices.h"
#include "ee_devices/gif_path3.h"
#include "ee_devices/vu.h"
#include "ee_devices/vu_recording.h"
#include "game/game_layer.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/game_identity.h"
#include "guest/guest_clock.h"
#include "guest/guest_memory.h"
#include "guest/notes.h"
#include "guest/run_report.h"
#include "guest/scheduler.h"
#include "guest/syscalls.h"
#include "guest/vblank.h"
#include "host/elf_loader.h"
#include "host/frame_step.h"
#include "host/host_hooks.h"
#include "host/host_report.h"
#include "host/log_file.h"
#include "host/option_parser.h"
#include "host/stuck_watchdog.h"
#include "iop/vm.h"
#include "iop_services/host_servers.h"
#include "iop_services/input_script.h"
#include "launcher/launch_request.h"
#include "platform/bounded_file.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "sound/audio_output.h"

namespace ps2host {
namespace {

// Sixteen bytes below 0x02000000, the end of the EE's 32 MiB, and itself a multiple of 16.
constexpr uint32_t kInitialStackPointer = 0x01FFFFF0;

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The end of a run: its exit code and the report's first line.
struct RunEnd {
  // Starts as a failure, so an end that sets nothing is not taken for success.
  int exitCode = 2;
  std::string reason;
};

void ApplyDebugSwitches(const HostOptions& options) {
  GuestClock& clock = TheGuestClock();
  clock.virtualTime.exchange(1'000'000'000);
  clock.virtualFlag.exchange(options.virtualTime ? 1 : 0);
  // Copies the current switches, changes one and installs the whole set, so the others keep their
  // values. ApplyFrameKnobs does the same later for the watch list and call counting.
  DispatchSwitches dispatch = Dispatch();
  dispatch.callTrace = options.callTrace;
  SetDispatchSwitches(std::move(dispatch));
  SetSyscallTrace(options.callTrace);
  SetVerboseNotes(options.notes);
  EeBus& bus = EeBus::Instance();
  bus.writeWatch = options.writeWatchedAddresses;
  // Must follow the list: it is true exactly when there is an address to watch.
  WriteWatchActive = !bus.writeWatch.empty();
  TheVblankOptions().vif1WorkerEnabled.store(!options.vif1Synchronous);
  SetCheckGuesses(options.checkGuesses);
}

std::string ExecutableFolder() {
  return std::filesystem::path(platform::ExecutablePath()).parent_path().string();
}

void LoadSettings(const HostOptions& options) {
  // A run wholly under virtual time skips the settings file, so the values in it cannot change the
  // outcome. Naming a memory card folder, or going over to real time at some frame, brings the
  // file back in.
  const bool readFile =
      !options.virtualTime || !options.memoryCardFolder.empty() || options.realTimeFromFrame != 0;
  if (readFile) {
    std::error_code error;
    // The settings file lies beside the card folder, not in it: cards in /run/cards mean
    // /run/pc_settings.ini. The path is made absolute first because a bare "cards" has an empty
    // parent.
    const std::filesystem::path folder =
        !options.memoryCardFolder.empty()
            ? std::filesystem::absolute(options.memoryCardFolder, error).parent_path()
            : std::filesystem::path(ExecutableFolder());
    Settings::Load((folder / "pc_settings.ini").string());
  }
  for (const std::string& setting : options.runSettings) {
    // Splits at the first equals sign, so "a=b=c" sets a to "b=c". An entry without one is passed
    // over silently.
    const size_t equals = setting.find('=');
    if (equals != std::string::npos) {
      Settings::SetForRun(setting.substr(0, equals), setting.substr(equals + 1));
    }
  }
}

enum class LauncherEnd { kStartGame, kLeft, kNoWindow };

// The launcher runs in the open window before anything of the console starts.
LauncherEnd HandToLauncher(const HostOptions& options, std::string* discPath) {
  const GameIdentity& identity = TheGameIdentity();
  ks2::LaunchRequest request{
      identity.baseFolder,     identity.installFolder, *discPath, identity.title, identity.version,
      identity.bootExecutable, identity.expectedDigest};
  // Remembered from before the launcher runs, so that the window reset below can tell whether the
  // player changed the renderer there.
  const std::string renderer = Settings::Get("renderer", "auto");
  // LauncherModeDisc fills in the base folder through SetGameIdentity, but other starts may leave
  // it empty. The fallbacks are the card folder's parent, then the folder of the loaded settings
  // file, then the current directory.
  if (request.baseFolder.empty()) {
    std::error_code error;
    const std::string settingsPath = Settings::Store().Path();
    if (!options.memoryCardFolder.empty()) {
      request.baseFolder =
          std::filesystem::absolute(options.memoryCardFolder, error).parent_path().string();
    } else if (!settingsPath.empty()) {
      request.baseFolder = std::filesystem::path(settingsPath).parent_path().string();
    } else {
      request.baseFolder = std::filesystem::current_path(error).string();
    }
  }
  if (request.installFolder.empty()) request.installFolder = request.baseFolder;
  if (!LauncherHook(request)) {
    // A false result from the hook has two meanings, and noWindow tells them apart: the player
    // left, which ends the run with 0, or nothing could be shown, which ends it with 64.
    if (!request.noWindow) return LauncherEnd::kLeft;
    // The log may hold stderr by now; the terminal that started us must hear it too.
    TellStartingTerminal("[launcher] no window to show the launcher in\n");
    std::fprintf(stderr, "stopped: no window to show the launcher in\n");
    return LauncherEnd::kNoWindow;
  }
  // The window can be closed even though the launcher returned true. The same test is made again
  // after the reset, so a closed window does not start a game.
  if (WindowClosed.load()) return LauncherEnd::kLeft;
  *discPath = request.discImagePath;
  ResetWindow(Settings::Get("renderer", "auto") != renderer);
  return WindowClosed.load() ? LauncherEnd::kLeft : LauncherEnd::kStartGame;
}

// Samples one target: the GS thread goes before the VIF1 worker, and that before the renderer
// thread. With none of them asked for, the sampler starts from the calling thread, which later
// runs the guest.
void StartSampling(const HostOptions& options) {
  SampleTargets& targets = TheSampleTargets();
  targets.fromFrame.store(static_cast<uint64_t>(options.sampleFromFrame));
  // Sampling is active at once only for frame 0. With any other first frame it begins inactive and
  // the stored frame number says when it is due.
  targets.active.store(options.sampleFromFrame == 0);
  if (options.sampleGsThread) {
    targets.gsThread.store(true);
  } else if (options.sampleVif1Worker) {
    targets.vif1Worker.store(true);
  } else if (options.sampleRendererThread) {
    targets.rendererThread.store(true);
    // RunHost calls this before StartGpu, so the hook is in place when the renderer starts.
    ps2gpu::SetGpuThreadHook(&OnGpuRendererThread);
  } else {
    StartSampler();
  }
}

// --gpu takes precedence when --gpu-shadow is given too, and the render target option counts only
// for the shadow. A renderer that fails to start costs a line on stderr, and the run goes on.
void StartGpu(const HostOptions& options) {
  if (!options.gpu && !options.gpuShadow) return;
  const GpuMode mode = options.gpu                      ? GpuMode::Instead
                       : options.gpuShadowRenderTargets ? GpuMode::ShadowWithTargets
                                                        : GpuMode::Shadow;
  std::string error;
  if (!StartGpuRenderer(&error, mode, options.gpuShow)) {
    std::fprintf(stderr, "%s: %s\n", options.gpu ? "--gpu" : "--gpu-shadow", error.c_str());
  }
}

void StartSound(const HostOptions& options) {
  bool output = false;
  // The assignment sits behind the option test, so the sound device is opened only when audio was
  // asked for.
  if (options.audio && !(output = StartAudio())) {
    std::fprintf(stderr, "no sound device: running silent\n");
  }
  bool capture = false;
  if (!options.wavCaptureFile.empty() && !(capture = StartAudioCapture(options.wavCaptureFile))) {
    std::fprintf(stderr, "cannot write %s\n", options.wavCaptureFile.c_str());
  }
  // Either consumer is enough, so a capture to a file works on a machine without a sound device.
  if (capture || output) iop::EnableAudioSink();
}

// Nothing here stops the run: an unknown button, an unwritable recording or an empty replay is
// reported on stderr and left out.
void ApplyInput(const HostOptions& options) {
  for (const PadPress& press : options.padPresses) {
    if (!ParsePadButton(press.button, press.firstFrame, press.lastFrame, press.count)) {
      std::fprintf(stderr, "--press: no button %s\n", press.button.c_str());
    }
  }
  if (!options.inputRecordingFile.empty()) {
    // Mode "w" empties a recording already stored under that name.
    InputRecordingFile = std::fopen(options.inputRecordingFile.c_str(), "w");
    if (InputRecordingFile == nullptr) {
      std::fprintf(stderr, "--record-input: cannot write %s\n", options.inputRecordingFile.c_str());
    }
  }
  if (!options.inputReplayFile.empty() && !LoadInputRecording(options.inputReplayFile)) {
    std::fprintf(stderr, "--replay-input: nothing to read in %s\n",
                 options.inputReplayFile.c_str());
  }
}

void ApplyVuOptions(const HostOptions& options) {
  if (options.vuInterpret) {
    Vu0().translationsAllowed = 0;
    Vu1().translationsAllowed = 0;
  }
  // An explicit vuFast wins, even beside vuExact. Without it, fast mode needs VuFastByDefault, no
  // vuExact and the setting "vu_fast", which counts as true when absent. Only that second way
  // prints the notice.
  bool fast = options.vuFast;
  if (!options.vuFast && VuFastByDefault && !options.vuExact) {
    fast = Settings::GetBool("vu_fast", true);
    if (fast) {
      std::fprintf(stderr,
                   "[host] VU1 fast mode (the game's default; --vu-exact for the exact flags)\n");
    }
  }
  Vu1().fastFlags = fast ? 1 : 0;
  if (!options.vuRecordFile.empty() && !OpenVuRecord(options.vuRecordFile)) {
    std::fprintf(stderr, "vu: cannot write %s\n", options.vuRecordFile.c_str());
  }
  if (!options.vuSnapshotFile.empty() &&
      !OpenVuSnapshot(options.vuSnapshotFile, static_cast<uint64_t>(options.vuSnapshotFrame),
                      options.vuSnapshotCount)) {
    std::fprintf(stderr, "vu: cannot write %s\n", options.vuSnapshotFile.c_str());
  }
}

void ApplyStopAndStatistics(const HostOptions& options) {
  FrameStepKnobs& knobs = TheFrameStepKnobs();
  knobs.untilFrame = options.untilFrame;
  knobs.frameTimes = options.frameTimes;
}

void ApplyFrameKnobs(const HostOptions& options) {
  // Must be installed before the guest starts, as the stop frame, statistics and dumps in the
  // knobs are acted on by this step.
  InstallFrameStep(&FrameDone);
  TheVblankOptions().pacedVirtual.store(options.paced);
  FrameStepKnobs& knobs = TheFrameStepKnobs();
  if (!options.frameDumpFolder.empty()) {
    knobs.dumpFolder = options.frameDumpFolder;
    // Zero and negative intervals become 1, so the step does not see an interval below one frame.
    knobs.dumpInterval = options.frameDumpInterval < 2 ? 1 : options.frameDumpInterval;
    knobs.dumpLimit = options.frameDumpLimit;
    knobs.dumpFrom = options.firstDumpedFrame;
  }
  DispatchSwitches dispatch = Dispatch();
  dispatch.watchList = options.watchedAddresses;
  std::string ignored;
  // Counting is on for a run that stays in virtual time to its end, or whenever the environment
  // variable exists, whatever its value.
  dispatch.callCounting = (options.virtualTime && options.realTimeFromFrame == 0) ||
                          platform::GetEnvironment("PS2HOST_CALL_COUNTS", &ignored);
  SetDispatchSwitches(std::move(dispatch));
}

// Reads at most kMaxBootExecutableBytes. Each failure is thrown as Unimplemented, which
// RunAndCatch reports as a "stopped:" line with exit code 2.
std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const platform::BoundedRead read =
      platform::ReadBoundedFile(path, kMaxBootExecutableBytes, &bytes);
  if (read == platform::BoundedRead::kCannotOpen) {
    throw Unimplemented("cannot open the executable " + path);
  }
  if (read != platform::BoundedRead::kRead) {
    throw Unimplemented("cannot read the executable " + path + " (" +
                        platform::BoundedReadWords(read, kMaxBootExecutableBytes) + ")");
  }
  return bytes;
}

// An executable named on the command line goes before the disc's own, even when a disc is open.
// Returns the entry address from LoadElf and throws when there is nothing to load.
uint32_t LoadBootExecutable(const HostOptions& options) {
  if (!options.executablePath.empty()) {
    // Dropping an image on the program passes it as the executable.
    if (const std::string kind = DiscImageKind(options.executablePath); !kind.empty()) {
      throw Unimplemented(options.executablePath + " is " + kind +
                          ", not an executable: to play it, give it with --disc " +
                          options.executablePath);
    }
    return LoadElf(options.executablePath, ReadHostFile(options.executablePath));
  }
  DiscImage& disc = DiscImage::Instance();
  // With no disc open the name stays empty, which leads to the same error as a disc without a boot
  // executable.
  const std::string boot = disc.IsOpen() ? disc.BootExecutable() : std::string();
  std::vector<uint8_t> bytes;
  // The size the disc claims is tested before the file is read, so a damaged entry cannot ask for
  // an enormous buffer. If the size cannot be had, ReadFile decides.
  if (uint32_t claimed = 0;
      !boot.empty() && DiscFileSize(disc, boot, &claimed) && claimed > kMaxBootExecutableBytes) {
    throw Unimplemented("the disc's boot executable " + boot + " claims " +
                        std::to_string(claimed) + " bytes, more than the EE's 32 MiB");
  }
  if (boot.empty() || !disc.ReadFile(boot, bytes)) {
    // A damaged image reads as one without an executable; the reader knows which part failed.
    if (const std::string why = disc.LastReadError(); !why.empty()) {
      std::fprintf(stderr, "[disc] %s\n", why.c_str());
    }
    throw Unimplemented("the disc image has no executable to boot (SYSTEM.CNF)");
  }
  return LoadElf(boot, std::move(bytes));
}

// The guarded part: from the disc to the scheduler, which ends only by an exception.
void RunGuarded(const HostOptions& options, const std::string& discPath, RunEnd* end) {
  // An empty path is no error, since an executable from the command line can run without a disc.
  // Otherwise the disc must be open before LoadBootExecutable looks for its boot file.
  if (!discPath.empty() && !DiscImage::Instance().Open(discPath)) {
    std::fprintf(stderr, "[disc] %s\n", DiscImage::Instance().LastError().c_str());
    throw Unimplemented("cannot open the disc image " + discPath);
  }
  const uint32_t entry = LoadBootExecutable(options);
  lifted::Context initial = lifted::MakeContext();
  initial.gprLow[lifted::kSp] = kInitialStackPointer;
  // The entry function has no caller, so there is no address to return to.
  initial.gprLow[lifted::kRa] = 0;
  std::fprintf(stderr, "[host] entry %s\n", DescribeGuestAddress(entry).c_str());
  end->exitCode = 2;
  RunGuest(initial, entry, options.sliceBudget);
}

// Inside a catch block: the exception's own words, or its kind's when it has none.
std::string DescribeCurrentException() {
  // Rethrows the exception being handled in order to sort it by type, so calling this outside a
  // catch block would end the program. Types derived from std::exception are taken by the first
  // handler and give their own text.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (const GuestExit& exit) {
    return "the guest exited with code " + std::to_string(exit.code) + " on another thread";
  } catch (const MemoryFault& fault) {
    return std::string("a ") + (fault.write ? "write" : "read") + " at " + Hex32(fault.address) +
           ", outside guest memory";
  } catch (const lifted::Abort& abort) {
    return std::string(lifted::AbortStopWords(abort.kind)) + " at " + Hex32(abort.value);
  } catch (...) {
    return "an error of an unknown kind";
  }
}

// Turns every way the run can end into an exit code and a reason. The code is 0 for a guest exit
// or a reached --until-frame, and 2 for the rest.
void RunAndCatch(const HostOptions& options, const std::string& discPath,
                 const StuckWatchdog& watchdog, RunEnd* end) {
  try {
    RunGuarded(options, discPath, end);
  } catch (const GuestExit& exit) {
    end->exitCode = 0;
    end->reason = "the guest exited with code " + std::to_string(exit.code);
  } catch (const Unimplemented& stop) {
    end->exitCode = 2;
    end->reason = std::string("stopped: ") + stop.what();
  } catch (const MemoryFault& fault) {
    end->exitCode = 2;
    end->reason = std::string("stopped: a ") + (fault.write ? "write" : "read") + " at " +
                  Hex32(fault.address) + ", outside guest memory";
  } catch (const lifted::Abort& abort) {
    end->exitCode = 2;
    // The abort kind says only that a budget ran out. The watchdog's flag separates the time limit
    // from a budget spent for another cause.
    const bool timeLimit = abort.kind == lifted::kAbortBudget && watchdog.Fired();
    const std::string words =
        timeLimit ? "the time limit, in the loop" : lifted::AbortStopWords(abort.kind);
    end->reason = "stopped: " + words + " at " + Hex32(abort.value);
    if (abort.kind != lifted::kAbortBudget) return;
    // An abort value of 0 names no loop, so the address is dropped from the text.
    if (timeLimit && abort.value == 0) {
      end->reason = "stopped: the time limit, between threads (no thread was in a loop)";
    }
    // Tested last, so a reached stop frame replaces the reasons set above, even when the watchdog
    // fired as well, and makes the run a success.
    if (UntilFrameStopDone()) {
      end->reason =
          "stopped: frame " + std::to_string(options.untilFrame) + " reached (--until-frame)";
      end->exitCode = 0;
    }
  } catch (...) {
    // Another thread's error handed back (the GS side rethrows whatever stopped it).
    end->exitCode = 2;
    end->reason = "stopped: " + DescribeCurrentException();
  }
}

// Appends, so that findings from several runs gather in one file, and a pair found again is
// written again. Each line holds the copy's address, then the address of its origin.
void AppendDiscoveries(const std::string& path) {
  if (path.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return;
  for (const DiscoveredCode& code : GetRunReport().discoveredCode) {
    std::fprintf(file, "0x%08X 0x%08X\n", code.address, code.origin);
  }
  std::fclose(file);
}

}  // namespace

int RunHost(const HostOptions& options) {
  InstallCrashFilter();
  ApplyDebugSwitches(options);
  // Comes before the window and the launcher, because the renderer, "fast_loading" and "vu_fast"
  // are all looked up in the settings from here on.
  LoadSettings(options);
  if (options.window) OpenWindow(L"PS2 port", 1280, options.launcher ? 720 : 896);
  std::string discPath = options.discImagePath;
  bool fromLauncher = false;
  if (options.launcher && !options.noLauncher && options.window && LauncherHook != nullptr) {
    const LauncherEnd launcherEnd = HandToLauncher(options, &discPath);
    // Both early returns come before the devices, the GS thread and the watchdog start, so there
    // is nothing to stop and no report to print.
    if (launcherEnd == LauncherEnd::kNoWindow) return 64;
    if (launcherEnd == LauncherEnd::kLeft) return 0;
    fromLauncher = true;
  }
  // The option holds in any run, but the player's setting counts only without virtual time.
  const bool fastDisc =
      options.fastDisc || (!options.virtualTime && Settings::GetBool("fast_loading", false));
  FastDisc.store(fastDisc);
  if (fastDisc) std::fprintf(stderr, "[host] disc reads fast (no drive time)\n");
  iop::TheVm().trace = options.iopTrace;
  gs::GetGs().trace = options.gsTrace;
  GsTraceFrame.store(options.gsTraceFrame);
  GsDumpFrame.store(options.gsDumpFrame);
  if (options.sample) StartSampling(options);
  if (!options.memoryCardFolder.empty()) iop::SetMemoryCardFolder(options.memoryCardFolder);
  ApplyVuOptions(options);
  ApplyStopAndStatistics(options);
  StartGpu(options);
  StartSound(options);
  ApplyInput(options);
  ApplyFrameKnobs(options);
  InstallDevices();
  iop::InstallHostServers();
  if (!options.gsInline) StartGsThread();
  // The calling thread runs the guest itself, so it is registered under this name.
  RegisterThread("EE");

  StuckWatchdog watchdog;
  // Started after the launcher and the setup, so time spent there does not count against the
  // limit.
  watchdog.Start(RunTimeLimit(options, fromLauncher));
  RunEnd end;
  RunAndCatch(options, discPath, watchdog, &end);
  // The blank clock's thread (real time only) must not poke guest contexts past the run.
  StopVblankTimer();
  try {
    // Called with or without gsInline. It can rethrow an error that stopped the GS side, hence the
    // try block.
    GsThread::Stop();
  } catch (...) {
    // The GS side failed after the guest's last post: the run did not end well.
    if (end.reason.empty() || end.exitCode == 0) {
      end.reason = "stopped: " + DescribeCurrentException();
      end.exitCode = 2;
    }
  }
  WriteProfile();
  // Printed after the GS thread has stopped and any late error is in the reason, so the first line
  // matches the exit code.
  PrintHostReport(options, end.reason);
  AppendDiscoveries(options.discoverFile);
  watchdog.Stop();
  return end.exitCode;
}

}  // namespace ps2host
