/*
 * Does the work due at the end of each guest frame: statistics, captures, dumps, traces, the
 * window and the pads. FrameDone drives it and chooses between a short road, which hands the frame
 * to GsFrame, and a full road, which drains the VIF1 worker and the GS thread first because its
 * steps read GS state directly. Progress is kept in one FrameStepState between calls, while the
 * settings live in a separate knobs object. A capture spans several calls: StartCapture opens its
 * streams and EndCapture closes them at the stored end frame.
 */
#include "host/frame_step.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics/profile_trace.h"
#include "diagnostics/sampler.h"
#include "diagnostics/thread_registry.h"
#include "display/host_window.h"
#include "ee_devices/dma.h"
#include "ee_devices/gif_path3.h"
#include "ee_devices/vif1_worker.h"
#include "ee_devices/vu.h"
#include "ee_devices/vu_recording.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gs/bmp_image.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/exceptions.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "host/guest_stop.h"
#include "iop_services/pad_areas.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "sound/music_player.h"
#include "video/native_video_picture.h"

namespace ps2host {
namespace {

constexpr uint32_t kHostPictureWidth = 640;
constexpr uint32_t kHostPictureHeight = 448;
constexpr uint32_t kAllBlocks = 0x4000;

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen needs no special
  // case.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Counters the statistics line compares with their values at the last line.
struct Counters {
  uint64_t droppedBlanks = 0;
  uint64_t idleNs = 0;
  uint64_t gsBusyUs = 0;
  uint64_t gpuBusyUs = 0;
  uint64_t vif1Starts = 0;
  uint64_t wordsCopied = 0;
  uint64_t vif1BusyUs = 0;
  uint64_t joinUs = 0;
  uint64_t frameWaitUs = 0;
  uint64_t roomWaitUs = 0;
};

// Everything FrameDone remembers from one frame to the next. ResetFrameStep restores it by
// assigning a default-constructed value, so a new field needs an initialiser that means "not yet
// started".
struct FrameStepState {
  bool started = false;
  uint64_t lastReportFrame = 0;
  uint64_t lastReportNs = 0;
  Counters last;
  bool stopDone = false;
  int64_t captureFrameFromEnvironment = -1;
  int64_t captureStartFromEnvironment = -1;  // the step that starts the asked frame's capture
  int64_t captureLength = -1;                // read on the first call
  // -1 while no capture is running; FrameDone starts a new one only when this is negative.
  int64_t captureEndFrame = -1;
  std::string captureDirectory;
  // Counts pictures actually written, so failed or blank frames do not use up the dump limit.
  uint32_t dumpsWritten = 0;
  bool dumpFolderChecked = false;
  bool dumpFolderReady = false;
};

FrameStepState& State() {
  static FrameStepState state;
  return state;
}

int64_t ReadEnvironmentInteger(const char* name, int64_t fallback) {
  std::string value;
  if (!platform::GetEnvironment(name, &value)) return fallback;
  // The fallback applies only when the variable cannot be read. Text without a leading number
  // gives 0, and "12abc" gives 12.
  return std::strtoll(value.c_str(), nullptr, 10);
}

Counters ReadCounters() {
  Counters now;
  now.droppedBlanks = Vblank().droppedBlanks.load();
  now.idleNs = IdleTimeTotal().load();
  now.gsBusyUs = GsThreadBusyTime.load();
  // The GPU total comes in nanoseconds and is brought to microseconds to match the other busy
  // times.
  now.gpuBusyUs = ps2gpu::GpuBusyNanoseconds() / 1000;
  now.vif1Starts = Vif1Starts();
  now.wordsCopied = WordsCopiedForWorker();
  const Vif1WorkerTimes& times = Vif1Times();
  now.vif1BusyUs = times.busyUs.load();
  now.joinUs = times.joinUs.load();
  now.frameWaitUs = times.frameWaitUs.load();
  now.roomWaitUs = times.roomWaitUs.load();
  return now;
}

// Share of the elapsed time, rounded to the nearest whole number: 500000 us of work over 2 s is
// 500000 * 100 / 1e6 / 2 = 25. The caller must make sure that seconds is above zero.
int Percent(uint64_t delta, double unitsPerSecond, double seconds) {
  return static_cast<int>(static_cast<double>(delta) * 100.0 / unitsPerSecond / seconds + 0.5);
}

void PrintStatistics(uint64_t frame) {
  FrameStepState& s = State();
  const uint32_t every = TheFrameStepKnobs().frameTimes;
  // 0 turns the statistics off. The last reported frame starts at 0, so with a setting of 60 the
  // first line comes at frame 60.
  if (every == 0 || frame < s.lastReportFrame + every) return;
  const uint64_t nowNs = platform::MonotonicNs();
  const double seconds = static_cast<double>(nowNs - s.lastReportNs) / 1e9;
  // Read right after the clock, so that the counter differences and the elapsed time cover nearly
  // the same span.
  const Counters now = ReadCounters();
  std::string suffix;
  char piece[160];
  if (now.droppedBlanks != s.last.droppedBlanks) {
    std::snprintf(piece, sizeof piece, ", %llu vertical blanks lost (the EE busy through them)",
                  static_cast<unsigned long long>(now.droppedBlanks - s.last.droppedBlanks));
    suffix += piece;
  }
  if (seconds > 0) {
    if (now.idleNs != s.last.idleNs) {
      std::snprintf(piece, sizeof piece, ", EE idle %d%%",
                    Percent(now.idleNs - s.last.idleNs, 1e9, seconds));
      suffix += piece;
    }
    std::snprintf(piece, sizeof piece, ", GS thread busy %d%%",
                  Percent(now.gsBusyUs - s.last.gsBusyUs, 1e6, seconds));
    suffix += piece;
    if (now.gpuBusyUs != s.last.gpuBusyUs) {
      std::snprintf(piece, sizeof piece, ", GPU busy %d%%",
                    Percent(now.gpuBusyUs - s.last.gpuBusyUs, 1e6, seconds));
      suffix += piece;
    }
    if (ps2gpu::Display* display = TheDisplay()) {
      const ps2gpu::PresentStats presents = display->TakePresentStats();
      if (presents.presents != 0) {
        std::snprintf(piece, sizeof piece,
                      ", presents %.1f/s every %.2f ms (jitter %.2f, longest %.1f)",
                      static_cast<double>(presents.presents) / seconds, presents.meanIntervalMs,
                      presents.standardDeviationMs, presents.longestIntervalMs);
        suffix += piece;
      }
    }
  }
  if (seconds > 0) {
    // Words are 4 bytes: 5000000 words in 2 s make 10 MB a second.
    std::snprintf(piece, sizeof piece, ", %.1f MB a second copied for the VIF1 worker",
                  static_cast<double>(now.wordsCopied - s.last.wordsCopied) * 4 / 1e6 / seconds);
    suffix += piece;
  }
  std::snprintf(piece, sizeof piece, ", %llu status reads guessed (%llu wrong in all)",
                static_cast<unsigned long long>(TakeGuessCount()),
                static_cast<unsigned long long>(WrongGuesses()));
  suffix += piece;
  if (seconds > 0 && Vif1Worker::Exists()) {
    std::snprintf(piece, sizeof piece,
                  ", VIF1 worker busy %d%%, EE waiting for it %d%% in joins, %d%% for frames, "
                  "%d%% for room",
                  Percent(now.vif1BusyUs - s.last.vif1BusyUs, 1e6, seconds),
                  Percent(now.joinUs - s.last.joinUs, 1e6, seconds),
                  Percent(now.frameWaitUs - s.last.frameWaitUs, 1e6, seconds),
                  Percent(now.roomWaitUs - s.last.roomWaitUs, 1e6, seconds));
    suffix += piece;
  }
  const std::string cpu = ThreadCpuReport();
  if (!cpu.empty()) suffix += "; CPU: " + cpu;
  const uint64_t frames = frame - s.lastReportFrame;
  const double frameRate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  const double vif1Rate =
      seconds > 0 ? static_cast<double>(now.vif1Starts - s.last.vif1Starts) / seconds : 0;
  std::fprintf(
      stderr, "[frames] %llu-%llu: %.2f s, %.1f frames a second, %.1f VIF1 transfers a second%s\n",
      static_cast<unsigned long long>(s.lastReportFrame), static_cast<unsigned long long>(frame),
      seconds, frameRate, vif1Rate, suffix.c_str());
  // The next line measures from the values taken at the top, so time spent building and printing
  // this one falls into the next interval.
  s.lastReportFrame = frame;
  s.lastReportNs = nowNs;
  s.last = now;
}

// VIF1 is joined before the GS is drained, because transfers still in progress may post more work
// to the GS thread.
void DrainGs() {
  Vif1Join(nullptr, 0);
  Vif1Join("syncgs", 0);
  GsThread::DrainAll();
}

// Has to run before localMemory is read. Outstanding jobs finish first, then the hook, if one is
// installed, is called for the whole range.
void ReadBackLocalMemory() {
  gs::Gs& gs = gs::GetGs();
  gs.FinishJobs();
  if (gs.memoryAccessHook) gs.memoryAccessHook(0, kAllBlocks, false);
}

// Writes the array as it stands, so the caller must have called ReadBackLocalMemory. A failed open
// or a short write gives false.
bool WriteLocalMemory(const std::string& path) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const uint8_t* memory = gs::GetGs().localMemory.get();
  return std::fwrite(memory, 1, gs::Gs::kLocalMemoryBytes, file.get()) == gs::Gs::kLocalMemoryBytes;
}

std::filesystem::path CaptureRoot() {
  const std::string settingsPath = Settings::Store().Path();
  // Without a settings file the folder is relative to the working directory; otherwise it lies
  // beside the settings file.
  if (settingsPath.empty()) return std::filesystem::path("captures");
  return std::filesystem::path(settingsPath).parent_path() / "captures";
}

// A capture records the frames after the step that starts it up to its end frame, and its
// pictures, memory and info are those of the end frame: the folder, info.txt and the files all
// name that one frame.
void StartCapture(uint64_t frame, uint64_t endFrame) {
  FrameStepState& s = State();
  const std::time_t now = std::time(nullptr);
  // localtime returns a shared static buffer, so the result is copied at once.
  const std::tm local = *std::localtime(&now);  // EE thread only
  char name[96];
  std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d-frame%llu", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<unsigned long long>(endFrame));
  const std::filesystem::path directory = CaptureRoot() / name;
  std::error_code error;
  std::filesystem::create_directories(directory / "passes", error);
  if (error) {
    std::fprintf(stderr, "[capture] no directory %s: %s\n", directory.string().c_str(),
                 error.message().c_str());
    return;
  }
  // Set only after the folder exists: a failed start leaves the end frame at -1, and a later
  // request can try again.
  s.captureDirectory = directory.string();
  s.captureEndFrame = static_cast<int64_t>(endFrame);
  Vif1Join("syncgs", 0);
  GsThread::DrainAll();
  // The bridge's frame report reads the dump window on the GS thread: set it only once that
  // thread has drained what was posted before.
  if (GpuBridge* bridge = TheGpuBridge()) {
    bridge->dumpFolder = (directory / "passes").string();
    // First and last are the same frame, so the window covers the end frame alone and not the
    // frames recorded before it.
    bridge->dumpFirst = static_cast<int64_t>(endFrame);
    bridge->dumpLast = static_cast<int64_t>(endFrame);
  }
  ReadBackLocalMemory();
  gs::Gs& gs = gs::GetGs();
  // The stream stays open across frames and is closed by EndCapture, so it is not held in a File,
  // which would close it at the end of this scope. The same goes for the trace.
  if (std::FILE* replay = std::fopen((directory / "replay.bin").string().c_str(), "wb")) {
    gs.WriteReplay(replay);
  }
  if (std::FILE* trace = std::fopen((directory / "trace.txt").string().c_str(), "w")) {
    gs.traceLog = trace;
    gs.trace = true;
    // This runs at the end of the given frame, so recording begins with the one after it. When
    // start and end coincide there is no such frame to announce.
    if (frame < endFrame) {
      std::fprintf(trace, "[gs] ---- frame %llu (a capture)\n",
                   static_cast<unsigned long long>(frame + 1));
    } else {
      std::fprintf(trace, "[gs] ---- frame %llu is the run's first: none recorded (a capture)\n",
                   static_cast<unsigned long long>(endFrame));
    }
  }
  std::fprintf(stderr, "[capture] frame %llu to %s\n", static_cast<unsigned long long>(endFrame),
               s.captureDirectory.c_str());
}

void EndCapture(uint64_t frame) {
  FrameStepState& s = State();
  Vif1Join("syncgs", 0);
  GsThread::DrainAll();
  gs::Gs& gs = gs::GetGs();
  // The pointer is kept in a local because the stream is still needed for its last byte and for
  // fclose after recording has been switched off.
  if (std::FILE* replay = gs.replayStream) {
    gs.WriteReplay(nullptr);
    std::fputc('V', replay);
    std::fclose(replay);
  }
  // stderr here means that no trace file was opened, and it must not be closed. After a real file
  // is closed the log goes back to stderr, so that later trace lines do not reach a closed stream.
  if (gs.traceLog != stderr) {
    gs.trace = false;
    std::fclose(gs.traceLog);
    gs.traceLog = stderr;
  }
  const std::filesystem::path directory(s.captureDirectory);
  const std::string description = SaveGpuPicture(s.captureDirectory);
  ReadBackLocalMemory();
  WriteLocalMemory((directory / "gsmem.bin").string());
  if (File info{std::fopen((directory / "info.txt").string().c_str(), "w")}) {
    std::fprintf(info.get(), "frame %llu\n%s\nresolution setting: %s\n",
                 static_cast<unsigned long long>(frame), description.c_str(),
                 Settings::Get("resolution", "original").c_str());
    std::fputs(
        "files: screen.bmp (as drawn, at the internal resolution), screen_1x.bmp (the PS2's "
        "640x448), passes/ (each target as a pass left it, at 1x), gsmem.bin (GS local memory "
        "after the frame: engine/tools/gsmem.py), trace.txt (the frame's GS packets and "
        "primitives), replay.bin (the frames' GS stream: --gs-replay, PS2HOST_REPLAY_GPU, "
        "PS2HOST_REPLAY_SCALE, PS2HOST_REPLAY_STOP_PRIM)\n",
        info.get());
  }
  std::fprintf(stderr, "[capture] saved %s\n", s.captureDirectory.c_str());
  // Cleared last; from here on another capture can start.
  s.captureEndFrame = -1;
}

bool IsDumpFrame(uint64_t frame) {
  const FrameStepKnobs& knobs = TheFrameStepKnobs();
  // An interval below 1 becomes 1, which keeps the remainder below from dividing by zero.
  const int64_t interval = knobs.dumpInterval < 1 ? 1 : knobs.dumpInterval;
  return !knobs.dumpFolder.empty() &&
         State().dumpsWritten < static_cast<uint32_t>(knobs.dumpLimit) &&
         static_cast<int64_t>(frame) >= knobs.dumpFrom &&
         frame % static_cast<uint64_t>(interval) == 0;
}

// Declared early because DumpGsLocalMemory calls it ahead of its definition.
bool DumpFolderReady(const std::string& folder);

void DumpGsLocalMemory(uint64_t frame) {
  const int64_t dumpFrame = GsDumpFrame.load();
  // A negative dump frame means that no memory dump is asked for.
  if (dumpFrame < 0 || static_cast<uint64_t>(dumpFrame) != frame) return;
  const std::string& folder = TheFrameStepKnobs().dumpFolder;
  if (!folder.empty() && !DumpFolderReady(folder)) return;
  ReadBackLocalMemory();
  const std::string path =
      (folder.empty() ? std::string(".") : folder) + "/gsmem_" + std::to_string(frame) + ".bin";
  if (WriteLocalMemory(path)) {
    std::fprintf(stderr, "[gs] local memory after frame %llu written to %s\n",
                 static_cast<unsigned long long>(frame), path.c_str());
  }
}

void TraceWindow(uint64_t frame) {
  const int64_t traceFrame = GsTraceFrame.load();
  if (traceFrame < 0) return;
  gs::Gs& gs = gs::GetGs();
  // Runs at the end of a frame, so tracing is switched on one frame early. For trace frame 100 it
  // goes on after 99 and off after 105, which covers frames 100 to 105. The equality tests need a
  // call for each frame; FrameDone ensures this by taking the full road while a trace frame is
  // set.
  if (static_cast<int64_t>(frame + 1) == traceFrame) gs.trace = true;
  if (static_cast<int64_t>(frame) == traceFrame + 5) gs.trace = false;
  if (gs.trace) {
    std::fprintf(gs.traceLog, "[gs] ---- frame %llu\n", static_cast<unsigned long long>(frame + 1));
  }
}

void WriteMemoryFile(const std::string& path, const uint8_t* bytes, uint64_t count) {
  // Cleared so that an old error is not reported for this file.
  errno = 0;
  File file{std::fopen(path.c_str(), "wb")};
  bool written = file && std::fwrite(bytes, 1, count, file.get()) == count;
  // Buffered bytes may fail only when the file is closed, so the result of fclose counts too. It
  // stands before written in the condition so that the file is closed even after a short write,
  // and release() keeps the deleter from closing it again.
  if (file) written = std::fclose(file.release()) == 0 && written;
  if (written) return;
  const int error = errno;
  std::fprintf(stderr, "[frames] cannot write %s: %s\n", path.c_str(),
               error != 0 ? std::strerror(error) : "write failed");
}

// The dump folder (and its parents) is made when the first dump is due; a folder that cannot be
// made is said once, and the run goes on without dumps.
bool DumpFolderReady(const std::string& folder) {
  FrameStepState& s = State();
  // The first answer is kept, failure included, so the message appears once and the folder is not
  // tried again before a reset.
  if (s.dumpFolderChecked) return s.dumpFolderReady;
  s.dumpFolderChecked = true;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Catches a path that exists but is not a folder, should creation itself report no error.
  if (!error && !std::filesystem::is_directory(folder, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    std::fprintf(stderr, "[frames] cannot make the dump folder %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return false;
  }
  s.dumpFolderReady = true;
  return true;
}

void DumpFrame(uint64_t frame) {
  const std::string& folder = TheFrameStepKnobs().dumpFolder;
  if (!DumpFolderReady(folder)) return;
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%06llu.bmp", static_cast<unsigned long long>(frame));
  const std::string path = folder + name;
  std::vector<uint32_t> pixels;
  bool written = false;
  bool shown = true;  // a frame that displays nothing has no picture to dump
  int videoWidth = 0;
  int videoHeight = 0;
  errno = 0;
  // The sources are tried in order: the host picture at 640x448, then a native video picture at
  // its own size, and last the GS display buffer.
  if (TakeHostPicture(&pixels)) {
    written = WriteBmp32(path, pixels.data(), kHostPictureWidth, kHostPictureHeight);
  } else if (NativeVideoPictureRgba(&pixels, &videoWidth, &videoHeight)) {
    written = WriteBmp32(path, pixels.data(), videoWidth, videoHeight);
  } else {
    uint32_t base = 0, width = 0, format = 0;
    shown = gs::GetGs().DisplayBuffer(base, width, format);
    written = shown && gs::GetGs().SaveBmp(path);
  }
  if (written) {
    // Only a picture that reached the disk counts; a frame that shows nothing is neither counted
    // nor reported.
    ++State().dumpsWritten;
  } else if (shown) {
    const int error = errno;
    std::fprintf(stderr, "[frames] cannot write %s: %s\n", path.c_str(),
                 error != 0 ? std::strerror(error) : "the picture could not be written");
  }
  Vu& vu1 = Vu1();
  // These names carry no frame number, so each dump overwrites the last and the files hold the
  // state of the latest dumped frame.
  WriteMemoryFile(folder + "/vu1_micro.bin", vu1.micro, vu1.microBytes);
  WriteMemoryFile(folder + "/vu1_data.bin", vu1.data, vu1.dataBytes);
}

}  // namespace

FrameStepKnobs& TheFrameStepKnobs() {
  static FrameStepKnobs knobs;
  return knobs;
}

bool UntilFrameStopDone() { return State().stopDone; }

// Clears started as well, so the next FrameDone reads the environment again and takes new
// baselines. The knobs keep their values.
void ResetFrameStep() {
  State() = FrameStepState{};
  CaptureRequest().store(false);
}

void FrameDone(uint64_t frame) {
  ProfileFrame(frame);
  FrameStepState& s = State();
  if (!s.started) {
    s.started = true;
    // Baselines for the first statistics line, so that it leaves out whatever was counted before
    // the first frame.
    s.lastReportNs = platform::MonotonicNs();
    s.last = ReadCounters();
    const int64_t length = ReadEnvironmentInteger("PS2HOST_CAPTURE_FRAMES", 2);
    s.captureLength = length < 3 ? 2 : length;
    // The asked frame is the capture's last: it starts that many frames before, or at once when
    // the run is younger than that (frame 1 is then captured with no frames recorded before it).
    s.captureFrameFromEnvironment = ReadEnvironmentInteger("PS2HOST_CAPTURE_FRAME", -1);
    if (s.captureFrameFromEnvironment >= static_cast<int64_t>(frame)) {
      // Asked for frame 300 with length 2, the capture starts at 298 and records 299 and 300.
      // Asked for frame 2 when the run is at 1, max(0, 1) starts it at once. If the asked frame
      // has already passed, the start stays at -1 and matches no frame.
      s.captureStartFromEnvironment =
          std::max(s.captureFrameFromEnvironment - s.captureLength, static_cast<int64_t>(frame));
    }
  }
  PrintStatistics(frame);
  Vif1Join(nullptr, 0);
  Vif1Post(Path3FrameEnd);
  ArmVuSnapshotIfDue(frame);
  MusicPlayer::OnFrame();
  SampleTargets& sampling = TheSampleTargets();
  if (!sampling.active.load() && frame >= sampling.fromFrame.load()) sampling.active.store(true);

  const uint64_t untilFrame = TheFrameStepKnobs().untilFrame;
  if (untilFrame >= 1 && frame >= untilFrame && !s.stopDone) {
    // Marked before the call, so that the stop is made once even if the call leaves by an
    // exception.
    s.stopDone = true;
    StopGuestOnEeThread();
  }

  const bool dumped = IsDumpFrame(frame);
  // The request is consumed whether or not a capture can start, so one made during a running
  // capture is dropped, not queued.
  const bool keyAsked = CaptureRequest().exchange(false);
  const bool environmentAsks = static_cast<int64_t>(frame) == s.captureStartFromEnvironment;
  GpuBridge* bridge = TheGpuBridge();
  if ((keyAsked || environmentAsks) && s.captureEndFrame < 0 && bridge != nullptr &&
      bridge->instead) {
    // The environment's frame wins if both ask at once. A key press seen at frame 500 with length
    // 2 ends the capture at 502.
    StartCapture(frame, environmentAsks ? static_cast<uint64_t>(s.captureFrameFromEnvironment)
                                        : frame + static_cast<uint64_t>(s.captureLength));
  }

  // Evaluated after StartCapture, so a capture whose end is this very frame starts and finishes in
  // the same call.
  const bool captureEnds = s.captureEndFrame == static_cast<int64_t>(frame);
  const bool commonRoad = !dumped && GsDumpFrame.load() != static_cast<int64_t>(frame) &&
                          GsTraceFrame.load() < 0 && !captureEnds;
  // GsFrame is called only when no dump, trace or capture end needs a drained GS; if it returns
  // false, the frame takes the full road below.
  if (commonRoad && GsFrame(frame)) {
    if (!PumpWindow()) throw GuestExit{0};
    UpdatePadAreas();
    return;
  }
  // The steps below read GS state from this thread, so nothing may still be in progress.
  DrainGs();
  // The frame's memory dump and shadow pictures go into the dump folder before its picture does.
  if (dumped) DumpFolderReady(TheFrameStepKnobs().dumpFolder);
  if (captureEnds) EndCapture(frame);
  DumpGsLocalMemory(frame);
  TraceWindow(frame);
  // The full road pumps the window too, once a frame: the panel, F1 and Tab answer in software-GS
  // runs as well.
  if (!PumpWindow()) throw GuestExit{0};
  UpdatePadAreas();
  ShowFrame();
  // Checked again because the window may have been closed since it was pumped.
  if (WindowClosed.load()) throw GuestExit{0};
  GpuFrameReport(frame, dumped ? TheFrameStepKnobs().dumpFolder : std::string());
  if (dumped) DumpFrame(frame);
}

}  // namespace ps2host
