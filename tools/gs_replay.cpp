// The replay tool: draws the frames of a "GSRP1" stream again into an output folder.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics/sample_report.h"
#include "diagnostics/sampler.h"
#include "ee_devices/vif1_worker.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/native_draw_hook.h"
#include "gs/gif_appliers.h"
#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "gs/gs_thread.h"
#include "gs/picture_blend.h"
#include "gs/replay_stream.h"
#include "platform/bounded_file.h"
#include "platform/process.h"
#include "platform/thread_times.h"
#include "tools/gs_replay.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;

// Passed as the source of every GIF run replayed here, on the direct and the queued path alike.
constexpr uint32_t kNoSource = 0xFFFFFFFF;
// The whole of local memory in blocks: 0x4000 blocks of 256 bytes are 4 MiB.
constexpr uint32_t kAllBlocks = 0x4000;
// Exit codes in the range of sysexits.h. 65 covers both a file that is no stream and one with a
// damaged record; 66 a file that cannot be opened or read in full.
constexpr int kBadStream = 65;
constexpr int kNoStream = 66;
constexpr int kNoGpu = 69;
constexpr int kNoFolder = 73;
constexpr int kInternal = 70;
constexpr int kNoMemory = 71;
// A capture holds a few frames; far more than that is a damaged or hostile stream, whose every
// 'V' would otherwise write a whole picture. Later frames are drawn but not written.
constexpr int kMaxWrittenPictures = 256;
// Far above a capture of a few frames with their image uploads; bounds what is read into memory.
constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 30;

// Only presence counts, not the text, so PS2HOST_REPLAY_GPU=0 still turns the GPU on. Callers that
// care about the text take it through value.
bool Present(const char* name, std::string* value = nullptr) {
  std::string text;
  const bool present = platform::GetEnvironment(name, &text);
  if (value != nullptr) *value = text;
  return present;
}

// unset is returned only when the variable is missing. Text that starts with no number gives 0,
// and "12abc" gives 12.
int64_t LeadingInteger(const char* name, int64_t unset) {
  std::string text;
  if (!platform::GetEnvironment(name, &text)) return unset;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Read once and then fixed for the process, as posting and direct drawing must not mix within a
// run. Only the first character is looked at.
bool SplitMode() {
  static const bool split = [] {
    std::string value;
    return Present("PS2HOST_GS_SPLIT", &value) && !value.empty() && value[0] == '1';
  }();
  return split;
}

// A negative limit, the value when unset, means none. With 0 the pass ends after the first four
// words fed.
int64_t StopPrimitives() {
  static const int64_t stop = LeadingInteger("PS2HOST_REPLAY_STOP_PRIM", -1);
  return stop;
}

bool NoNative() {
  static const bool skip = Present("PS2HOST_REPLAY_NO_NATIVE");
  return skip;
}

void SayBadRecord(size_t offset) { std::fprintf(stderr, "gs-replay: bad record at %zu\n", offset); }

// Tests the error and not the result of create_directories, which is also false when the folder is
// already there.
bool MakeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) return true;
  std::fprintf(stderr, "gs-replay: cannot create %s (%s)\n", folder.string().c_str(),
               error.message().c_str());
  return false;
}

// The steady clock in ns.
uint64_t SteadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// This thread's cycle counter, opened on first use; 0 where the system refuses, said once.
uint64_t ThreadCycles() {
  static thread_local platform::ThreadCycleCounter counter;
  // Per thread, like the counter it opens, so the open is tried and its failure told once on each
  // thread that asks.
  static thread_local const bool opened = [] {
    const bool open = counter.OpenForCurrentThread();
    if (!open) {
      std::fprintf(stderr, "gs-replay: no cycle counter for this thread; cycles read as 0\n");
    }
    return open;
  }();
  return opened ? counter.Read() : 0;
}

// Low byte first whatever the host's order: 0x11223344 goes out as 44 33 22 11.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A value record is 13 bytes: the kind, the id, then the 64-bit value with its low word first.
void PutValue(std::vector<uint8_t>& out, uint8_t kind, uint32_t id, uint64_t value) {
  out.push_back(kind);
  PutU32(out, id);
  PutU32(out, static_cast<uint32_t>(value));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}

// Turns a recorded frame back into stream bytes, the reverse of CutReplayFrames. Record order is
// kept, and each 'W' finds its words through an offset into the array of its own path. The closing
// 'V' is written even for a last frame that had none.
void PutFrame(std::vector<uint8_t>& out, const GsRecording& frame) {
  for (const GsRecord& record : frame.records) {
    if (record.kind != 'W') {
      PutValue(out, record.kind, record.id, record.value);
      continue;
    }
    const std::vector<uint32_t>& words = frame.PathWords(record.path);
    // A record the blend left reaching past its words keeps only the words there are.
    const size_t first = std::min<size_t>(record.offset, words.size());
    // first is at most the size, so the subtraction cannot wrap. With 12 words, offset 10 and
    // count 8 give 2 words; offset 20 is cut to 12 and gives none.
    const size_t count = std::min<size_t>(record.count, words.size() - first);
    out.push_back('W');
    out.push_back(record.path);
    // The stream holds the length in bytes, the record in words.
    PutU32(out, static_cast<uint32_t>(4 * count));
    for (size_t i = 0; i < count; ++i) PutU32(out, words[first + i]);
  }
  out.push_back('V');
}

// The window BlendPictures works in, taken from the offsets the frame writes to register 0x18. The
// last such write wins; without one the window keeps its defaults.
BlendWindow WindowOf(const GsRecording& first) {
  BlendWindow window;
  for (const GsRecord& record : first.records) {
    if (record.kind != 'R' || record.id != 0x18) continue;
    const int64_t ofx = static_cast<int64_t>(record.value & 0xFFFF);
    const int64_t ofy = static_cast<int64_t>((record.value >> 32) & 0xFFFF);
    // Signed arithmetic lets a small offset go below zero and be clamped. An ofx of 0x6C00 (27648)
    // gives x0 26624 and x1 38912; an ofx of 500 gives x0 0.
    window.x0 = static_cast<uint32_t>(std::max<int64_t>(0, ofx - 1024));
    window.y0 = static_cast<uint32_t>(std::max<int64_t>(0, ofy - 1024));
    window.x1 = static_cast<uint32_t>(ofx + 0x2C00);
    window.y1 = static_cast<uint32_t>(ofy + 8192);
  }
  return window;
}

// A variable set to empty text means halfway, 0.5. Text that is no number gives 0, and the value
// is not clamped.
double BlendWeight() {
  std::string text;
  Present("PS2HOST_REPLAY_BLEND", &text);
  if (text.empty()) return 0.5;
  return std::strtod(text.c_str(), nullptr);
}

// The stream with an in-between picture before each frame after the first; false on a damaged
// record.
bool RebuildWithBlends(std::vector<uint8_t>& file) {
  std::vector<GsRecording> frames;
  size_t bad = 0;
  // The cut ends without error at the first native draw or mesh, so the rebuilt stream ends there
  // too.
  if (!CutReplayFrames(file.data(), file.size(), frames, &bad)) {
    SayBadRecord(bad);
    return false;
  }
  const float weight = static_cast<float>(BlendWeight());
  // The head goes over unchanged, because ReplayStreamFile still loads local memory from it after
  // the rebuild.
  std::vector<uint8_t> out(file.begin(), file.begin() + gs::kReplayHeadBytes);
  if (!frames.empty()) {
    const BlendWindow window = WindowOf(frames.front());
    PutFrame(out, frames.front());
    // Each in-between picture is built from two original frames, never from another blend. Three
    // frames become five pictures: 0, 0-1, 1, 1-2, 2, so the even numbers are the originals.
    for (size_t i = 1; i < frames.size(); ++i) {
      GsRecording between;
      BlendStats stats;
      const uint64_t start = SteadyNs();
      BlendPictures(stats, frames[i - 1], frames[i], weight, between, window);
      const double ms = static_cast<double>(SteadyNs() - start) / 1e6;
      std::fprintf(stderr,
                   "gs-replay: picture %zu made between: %u packets, %u matched (%u jumped), %u of "
                   "%u vertices blended (%u still, %u jumped; %u packets carried, %u loose, %u "
                   "added, %u vertices snapped), %.2f ms (copy %.2f, align %.2f, blend %.2f: "
                   "packets %.2f, snap %.2f, carry %.2f, add %.2f)\n",
                   i, stats.packets, stats.matched, stats.jumped, stats.blended, stats.vertices,
                   stats.still, stats.jumpedVertices, stats.carried, stats.loose, stats.added,
                   stats.snapped, ms, stats.copy, stats.align, stats.blend, stats.packetPass,
                   stats.snap, stats.carry, stats.add);
      PutFrame(out, between);
      PutFrame(out, frames[i]);
    }
  }
  // Swapped only at the end: a damaged record leaves the caller's bytes as they were.
  file.swap(out);
  return true;
}

// The GS sync of split mode: every record posted so far drawn.
void SyncGs() {
  // The VIF1 worker is joined first, so that the drain comes after whatever it still had to post.
  if (Vif1Worker::Exists()) Vif1Join("syncgs", 0);
  GsThread::DrainAll();
}

// Takes the file away from the model before closing it, so that nothing is logged to a closed
// file. The null left in trace makes a second call do nothing.
void CloseTrace(gs::Gs& gs, std::FILE*& trace) {
  if (trace == nullptr) return;
  gs.trace = false;
  gs.traceLog = stderr;
  std::fclose(trace);
  trace = nullptr;
}

// The state shared by all passes of one run. The references must outlive it. pictures grows only
// while first is set, so the repeats leave it at the first pass's total.
struct Pass {
  gs::Gs& gs;
  const fs::path& out;
  bool split = false;
  bool gpu = false;
  bool first = false;
  std::FILE* trace = nullptr;
  int pictures = 0;
};

// Feeds a run to the model directly; with a primitive limit four words at a time, true once the
// limit is reached.
bool FeedRun(gs::Gs& gs, const gs::ReplayRecord& record) {
  const auto count = static_cast<uint32_t>(record.words.size());
  const int64_t stop = StopPrimitives();
  if (stop < 0) {
    ApplyGifRun(gs, record.path, record.words.data(), count, kNoSource);
    return false;
  }
  // Stepping by four words, one GIF quadword, lets the limit be checked between quadwords. A run
  // of 10 words is fed as 4, 4 and 2.
  for (uint32_t at = 0; at < count; at += 4) {
    ApplyGifRun(gs, record.path, record.words.data() + at, std::min(4u, count - at), kNoSource);
    if (gs.primitives >= static_cast<uint64_t>(stop)) return true;
  }
  return false;
}

// Closes a picture at a 'V'. Queued records and the model's jobs must be finished before anything
// is saved, or the picture would lack its last draws.
void EndPicture(Pass& pass) {
  if (pass.split) SyncGs();
  pass.gs.FinishJobs();
  // Repeats are there for timing: they write no file and do not count pictures, but still report
  // the frame to the GPU side.
  if (!pass.first) {
    if (pass.gpu) GpuFrameReport(static_cast<uint64_t>(pass.pictures), {});
    return;
  }
  if (pass.trace != nullptr)
    std::fprintf(pass.trace, "[gs] ---- vertical blank %d\n", pass.pictures);
  // The count goes on past the limit, so the message comes once, at 256 and not again at 257.
  if (pass.pictures >= kMaxWrittenPictures) {
    if (pass.pictures == kMaxWrittenPictures) {
      std::fprintf(stderr,
                   "gs-replay: %d pictures written, the most one run writes; later frames are "
                   "drawn but not written\n",
                   kMaxWrittenPictures);
    }
    ++pass.pictures;
    return;
  }
  const std::string number = std::to_string(pass.pictures);
  if (pass.gpu) {
    GpuFrameReport(static_cast<uint64_t>(pass.pictures), {});
    const fs::path folder = pass.out / ("gpu_" + number);
    // A folder that cannot be made loses this picture only; the replay goes on.
    if (MakeFolder(folder)) SaveGpuPicture(folder.string());
  } else {
    pass.gs.SaveBmp((pass.out / ("replay_" + number + ".bmp")).string());
  }
  ++pass.pictures;
}

// One pass over the records; false (said) on a bad record.
bool RunPass(const std::vector<uint8_t>& file, Pass& pass) {
  // Each pass reads the records from the start, but the model is not reset: a repeat begins with
  // the memory and registers the pass before left.
  gs::ReplayStream stream(file.data(), file.size());
  gs::ReplayRecord record;
  for (;;) {
    const gs::ReplayStream::Read read = stream.Next(record);
    if (read == gs::ReplayStream::Read::kEnd) return true;
    if (read == gs::ReplayStream::Read::kBad) {
      SayBadRecord(record.offset);
      return false;
    }
    const auto count = static_cast<uint32_t>(record.words.size());
    switch (record.kind) {
      case 'M':
        // Held meshes go to the GPU bridge; the software road draws from the packets.
        if (!pass.gpu || NoNative()) break;
        // The bridge belongs to the GS thread: it must have drawn what came before.
        if (pass.split) SyncGs();
        ReplayNativeMesh(record.value, record.words.data(), count);
        break;
      case 'N':
        if (NoNative()) break;
        if (pass.split) {
          GsPostDecoded(record.words.data(), count);
        } else {
          pass.gs.NativeDraw(record.words.data(), count);
        }
        break;
      case 'P':
        if (pass.split) {
          GsPrivileged(record.id, record.value);
        } else {
          pass.gs.WritePrivileged(record.id, record.value);
        }
        break;
      case 'R':
        if (pass.split) {
          GsPostRegisterById(record.id, record.value);
        } else {
          pass.gs.WriteRegister(record.id, record.value);
        }
        break;
      // The primitive limit works only without split mode, since FeedRun is the only place that
      // checks it.
      case 'W':
        if (pass.split) {
          GsPostGif(record.path, record.words.data(), count, kNoSource);
        } else if (FeedRun(pass.gs, record)) {
          // The limit ends the pass as a success. No 'V' is reached, so the unfinished picture is
          // not saved, though its drawing still shows in gsmem.bin.
          return true;
        }
        break;
      case 'V':
        EndPicture(pass);
        break;
      default:
        break;
    }
  }
}

// Taken when the first pass is over, so the timings leave out its file writing.
struct StartMarks {
  uint64_t steady = 0;
  double cpu = 0;
};

// Averages over the repeats, so repeat must be above 0. Sorts cycles in place.
void PrintTimings(int repeat, int pictures, const StartMarks& marks,
                  std::vector<uint64_t>& cycles) {
  // Nanoseconds to milliseconds a pass: 45,000,000 ns over 3 repeats print as 15.00.
  const double elapsed = static_cast<double>(SteadyNs() - marks.steady) / 1e6 / repeat;
  const double cpu = (platform::ThreadCpuTime() - marks.cpu) / repeat;
  // The renderer's figures need the GPU renderer's thread, which only the GPU road has.
  std::fprintf(stderr,
               "gs-replay: %d passes, %.2f ms a pass (%d pictures each), this thread's CPU %.2f "
               "ms a pass, the renderer's %.2f\n",
               repeat, elapsed, pictures, cpu, 0.0);
  // With an even number of passes the median is the upper of the middle two: index 2 of 4.
  if (!cycles.empty()) {
    std::sort(cycles.begin(), cycles.end());
    std::fprintf(stderr,
                 "gs-replay: this thread's cycles a pass: least %.2f M, median %.2f M; the "
                 "renderer's %.2f M\n",
                 static_cast<double>(cycles.front()) / 1e6,
                 static_cast<double>(cycles[cycles.size() / 2]) / 1e6, 0.0);
  }
  if (Present("PS2HOST_REPLAY_SAMPLE")) {
    const int top = static_cast<int>(LeadingInteger("PS2HOST_SAMPLE_TOP", 30));
    // The sample report goes to standard output, apart from the messages on standard error.
    std::printf("%s", SampleReport(top).c_str());
  }
}

// Tells the hook, when one is set, that all of local memory is about to be read or has been
// written.
void TouchAllBlocks(gs::Gs& gs, bool write) {
  if (gs.memoryAccessHook) gs.memoryAccessHook(0, kAllBlocks, write);
}

}  // namespace

bool CutReplayFrames(const uint8_t* data, size_t size, std::vector<GsRecording>& frames,
                     size_t* badOffset) {
  gs::ReplayStream stream(data, size);
  gs::ReplayRecord record;
  // There is always one open frame at the back; a 'V' closes it by opening the next. Frames are
  // added to what the caller's vector already holds.
  frames.emplace_back();
  for (;;) {
    const gs::ReplayStream::Read read = stream.Next(record);
    if (read == gs::ReplayStream::Read::kEnd) break;
    if (read == gs::ReplayStream::Read::kBad) {
      *badOffset = record.offset;
      return false;
    }
    // Taken anew for each record, as adding a frame can move the others.
    GsRecording& frame = frames.back();
    if (record.kind == 'V') {
      frames.emplace_back();
    } else if (record.kind == 'R' || record.kind == 'P') {
      GsRecord entry;
      entry.kind = static_cast<uint8_t>(record.kind);
      entry.id = record.id;
      entry.value = record.value;
      frame.records.push_back(entry);
    } else if (record.kind == 'W') {
      std::vector<uint32_t>& words = frame.PathWords(record.path);
      GsRecord entry;
      entry.kind = 'W';
      entry.path = static_cast<uint8_t>(record.path);
      // Must be read before the words are added, since the old size is where this run starts. With
      // 100 words held, a run of 24 gets offset 100 and count 24.
      entry.offset = static_cast<uint32_t>(words.size());
      entry.count = static_cast<uint32_t>(record.words.size());
      words.insert(words.end(), record.words.begin(), record.words.end());
      frame.records.push_back(entry);
    } else {
      break;  // native draws and meshes take no part, nor anything after them
    }
  }
  // Only the last frame is dropped when empty; two 'V' in a row leave an empty frame in the
  // middle.
  if (frames.back().records.empty()) frames.pop_back();
  return true;
}

namespace {

int ReplayStreamFile(const std::string& streamFile, const std::string& output) {
  std::vector<uint8_t> file;
  const platform::BoundedRead read = platform::ReadBoundedFile(streamFile, kMaxStreamBytes, &file);
  if (read == platform::BoundedRead::kCannotOpen) {
    std::fprintf(stderr, "gs-replay: cannot open %s\n", streamFile.c_str());
    return kNoStream;
  }
  if (read != platform::BoundedRead::kRead) {
    std::fprintf(stderr, "gs-replay: cannot read %s: %s\n", streamFile.c_str(),
                 platform::BoundedReadWords(read, kMaxStreamBytes).c_str());
    return kNoStream;
  }
  // Checked before the output folder is made, so a wrong input file leaves no folder behind.
  if (!gs::ReplayStream(file.data(), file.size()).IsStream()) {
    std::fprintf(stderr, "gs-replay: not a replay stream\n");
    return kBadStream;
  }
  const fs::path out(output);
  if (!MakeFolder(out)) return kNoFolder;
  // Replaces the bytes in file, so all that follows replays the blended stream as if it had been
  // recorded that way.
  if (Present("PS2HOST_REPLAY_BLEND") && !RebuildWithBlends(file)) return kBadStream;

  gs::Gs& gs = gs::GetGs();
  // What follows the magic in the head is the local memory at the start of the capture. It must be
  // in place before the first record draws.
  std::copy(file.begin() + gs::kReplayMagicBytes, file.begin() + gs::kReplayHeadBytes,
            gs.localMemory.get());

  std::string sample;
  const bool sampling = Present("PS2HOST_REPLAY_SAMPLE", &sample);
  const bool rendererSampling = sampling && sample == "renderer";
  // Set before StartGpuRenderer, so that the hook is there when the renderer's thread begins.
  if (rendererSampling) {
    TheSampleTargets().rendererThread.store(true);
    ps2gpu::SetGpuThreadHook(&OnGpuRendererThread);
  }
  const bool gpu = Present("PS2HOST_REPLAY_GPU");
  if (gpu) {
    std::string error;
    if (!StartGpuRenderer(&error, GpuMode::Instead, false)) {
      std::fprintf(stderr, "gs-replay: no GPU (%s)\n", error.c_str());
      return kNoGpu;
    }
    if (GpuBridge* bridge = TheGpuBridge()) {
      // Unset, zero, negative or unreadable text all give a scale of 1.
      const auto factor =
          static_cast<uint32_t>(std::max<int64_t>(1, LeadingInteger("PS2HOST_REPLAY_SCALE", 1)));
      if (factor != bridge->Renderer().Scale()) bridge->SetInternalResolution(factor);
    }
    // Local memory was filled by a plain copy that the hook did not see, so the whole of it is
    // reported as written.
    TouchAllBlocks(gs, true);
  }

  Pass pass{gs, out};
  pass.gpu = gpu;
  pass.split = SplitMode();
  // The trace is optional: if the file cannot be opened, the replay runs without it.
  pass.trace = std::fopen((out / "trace.txt").string().c_str(), "w");
  if (pass.trace != nullptr) {
    gs.traceLog = pass.trace;
    gs.trace = true;
  }
  // The thread starts only after the trace and sample settings are made, so it finds them from its
  // first record.
  if (pass.split) {
    if (sampling && !rendererSampling) TheSampleTargets().gsThread.store(true);
    StartGsThread();
  }

  // The number of passes beyond the first: 3 means four passes, of which three are timed.
  const int repeat =
      static_cast<int>(std::max<int64_t>(0, LeadingInteger("PS2HOST_REPLAY_REPEAT", 0)));
  StartMarks marks;
  std::vector<uint64_t> cycles;
  int firstPictures = 0;
  for (int index = 0; index <= repeat; ++index) {
    const uint64_t passCycles = index > 0 ? ThreadCycles() : 0;
    pass.first = index == 0;
    if (!RunPass(file, pass)) {
      // The GS thread may still be logging, so it is stopped before the trace file is closed.
      if (pass.split) GsThread::Stop();
      CloseTrace(gs, pass.trace);
      return kBadStream;
    }
    if (index > 0) {
      cycles.push_back(ThreadCycles() - passCycles);
      continue;
    }
    firstPictures = pass.pictures;
    if (pass.trace != nullptr) {
      // Records still queued would log to the trace, so they are drawn before it closes.
      if (pass.split) SyncGs();
      CloseTrace(gs, pass.trace);
    }
    // Samples are wanted from the repeats only, so the sampler's lists are emptied, under its
    // lock, before sampling is made active.
    if (repeat > 0 && sampling) {
      if (!rendererSampling && !pass.split) StartSampler();
      {
        Sampler& sampler = TheSampler();
        const std::lock_guard<std::mutex> guard(sampler.mutex);
        sampler.frames.clear();
        sampler.times.clear();
        sampler.guest.clear();
        sampler.spans.clear();
      }
      TheSampleTargets().active.store(true);
    }
    // Read last, so that closing the trace and setting up the sampler are not timed.
    marks.steady = SteadyNs();
    marks.cpu = platform::ThreadCpuTime();
  }
  // Ended before PrintTimings reads the clock, so work the last pass left queued counts in the
  // elapsed time.
  if (pass.split) GsThread::Stop();
  gs.FinishJobs();
  if (repeat > 0) {
    if (gpu && gs.memoryAccessHook) gs.memoryAccessHook(0, 1, false);
    PrintTimings(repeat, firstPictures, marks, cycles);
  }
  // Reported as a read before the dump below, so that the hook can act before the bytes are taken.
  if (gpu) TouchAllBlocks(gs, false);
  if (std::FILE* memory = std::fopen((out / "gsmem.bin").string().c_str(), "wb")) {
    std::fwrite(gs.localMemory.get(), 1, gs::Gs::kLocalMemoryBytes, memory);
    std::fclose(memory);
  }
  CloseTrace(gs, pass.trace);
  std::fprintf(stderr, "gs-replay: %d pictures to %s\n", firstPictures, output.c_str());
  return 0;
}

}  // namespace

int GsReplay(const std::string& streamFile, const std::string& output) {
  // The tool's answer is its exit code: nothing may end it past that.
  try {
    return ReplayStreamFile(streamFile, output);
  } catch (const std::bad_alloc&) {
    // Caught ahead of its base std::exception; the other way round, running out of memory would
    // exit with 70 and not 71.
    std::fprintf(stderr, "gs-replay: out of memory\n");
    return kNoMemory;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gs-replay: stopped: %s\n", error.what());
    return kInternal;
  }
}

}  // namespace ps2host
