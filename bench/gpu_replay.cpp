// The test title's own GS stream (a frame capture of a --gpu run, replay.bin) replayed on three
// roads in one run: the software GS, and the GPU road (GS model, bridge, draw routing, renderer)
// through ThreadedGsRenderer and with direct calls. Prints primitives per second of each GPU road
// against the software GS, and the pipeline warm-up of a new renderer, cold (no pipeline cache or
// key files) and from the key files a previous pass saved, against one software pass of the same
// replay. Runs on whatever Vulkan driver the loader finds (VK_ICD_FILENAMES picks one).
//
// Beside the GPU roads, the floor of the same device: what their unavoidable Vulkan work costs
// with nothing of ours around it, as empty command buffers submitted and waited for, once a
// picture and as many times as the direct road submits and waits in a pass (counted through the
// frame ring's counters); the software GS against that floor is the ceiling the submissions alone
// set. The floor of the recorded work itself: the direct road's own command buffers of a pass,
// each submitted once more right after its own run and waited for, timed alone, which is the
// driver executing the road's work with nothing of ours around it; the software GS against it is
// the ceiling of a GPU road's ratio on this driver.
//
// With PS2HOST_GPU_PROFILE set, the GPU time of each pass kind and target over the run closes it.
//
// The capture is made once by running the built title (ks2 and its disc beside this program's
// build) and kept in the temporary folder until the disc is rebuilt; PS2HOST_BENCH_REPLAY names
// another GSRP1 file instead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/threaded_renderer.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/native_draw_hook.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gif_appliers.h"
#include "gs/gs_model.h"
#include "gs/replay_stream.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNoSource = 0xFFFFFFFF;
constexpr uint32_t kAllBlocks = 0x4000;
// The capture: the 100 frames after the first, which hold every scene the title draws. The asked
// frame is the capture's last, so it is the first frame plus the length.
constexpr const char* kCaptureFrame = "101";
constexpr const char* kCaptureFrames = "100";

std::unique_ptr<ps2gpu::VulkanGpu> gpu;
std::vector<uint8_t> replay;
std::string replayName;
// Pictures of one pass over the replay.
uint64_t replayPictures = 0;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder a run's capture was saved in ("[capture] saved DIR"), or empty.
fs::path SavedCapture(const std::string& output) {
  const std::string said = "[capture] saved ";
  const size_t at = output.find(said);
  if (at == std::string::npos) return {};
  const size_t start = at + said.size();
  return output.substr(start, output.find('\n', start) - start);
}

// The title's capture, made by running the title when the kept one is missing or older than the
// disc; empty with the reason said.
std::vector<uint8_t> TitleCapture() {
  const fs::path build = KS2_BINARY_DIR_FOR_BENCH;
  const fs::path executable = build / "ks2";
  const fs::path disc = build / "testtitle" / "ks2test.iso";
  const fs::path kept = fs::temp_directory_path() / "ks2_bench_gpu_replay" /
                        ("replay_" + std::string(kCaptureFrame) + "_" + kCaptureFrames + ".bin");
  std::error_code error;
  if (!fs::exists(executable) || !fs::exists(disc)) {
    std::fprintf(stderr, "no %s or %s: build ks2 and the test title first\n", executable.c_str(),
                 disc.c_str());
    return {};
  }
  if (fs::exists(kept, error) &&
      fs::last_write_time(kept, error) >= fs::last_write_time(disc, error)) {
    return ReadFile(kept);
  }
  const fs::path work = kept.parent_path() / "run";
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  std::fprintf(stderr, "capturing the %s frames of the test title up to frame %s in %s\n",
               kCaptureFrames, kCaptureFrame, work.c_str());
  namespace platform = ps2host::platform;
  platform::SetEnvironment("PS2HOST_CAPTURE_FRAME", kCaptureFrame);
  platform::SetEnvironment("PS2HOST_CAPTURE_FRAMES", kCaptureFrames);
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string output;
  auto child =
      platform::SpawnProcess({executable.string(), "--disc", disc.string(), "--virtual-time",
                              "--gpu", "--memcard", (work / "card").string()},
                             options, &output);
  platform::SetEnvironment("PS2HOST_CAPTURE_FRAME", nullptr);
  platform::SetEnvironment("PS2HOST_CAPTURE_FRAMES", nullptr);
  int code = -1;
  if (child) {
    child->ReadOutput(&output);
    if (!child->Wait(300'000'000'000, &code)) child->Kill();
  }
  const fs::path saved = SavedCapture(output);
  if (code != 0 || saved.empty() || !fs::exists(saved / "replay.bin")) {
    std::fprintf(stderr, "the title's run made no capture (exit code %d):\n%s\n", code,
                 output.c_str());
    return {};
  }
  fs::copy_file(saved / "replay.bin", kept, fs::copy_options::overwrite_existing, error);
  fs::remove_all(work, error);
  return ReadFile(kept);
}

// The GS model a road replays into, with the GPU bridge in front of it on the GPU roads.
struct Road {
  std::unique_ptr<ps2host::gs::Gs> gs = std::make_unique<ps2host::gs::Gs>();
  std::unique_ptr<ps2host::GpuBridge> bridge;
  ps2gpu::VulkanGsRenderer* vulkan = nullptr;
  ps2gpu::ThreadedGsRenderer* threaded = nullptr;
  // Pictures of the first pass; later passes report them all as the frame after those, as the
  // replay tool's repeated passes do.
  uint64_t pictures = 0;
  bool firstPass = true;

  ~Road() {
    ps2host::SetActiveBridge(nullptr);
    bridge.reset();
  }
};

// A GPU road as StartGpuRenderer makes it in the mode where the GPU draws instead of the
// software GS; null with the reason said.
std::unique_ptr<Road> GpuRoad(bool threadedRenderer, std::string* error) {
  auto road = std::make_unique<Road>();
  ps2gpu::GsRendererPointer renderer = ps2gpu::CreateGsRenderer(gpu.get(), error);
  if (renderer == nullptr) return nullptr;
  road->vulkan = static_cast<ps2gpu::VulkanGsRenderer*>(renderer.get());
  if (threadedRenderer) {
    renderer = ps2gpu::MakeThreadedGsRenderer(std::move(renderer));
    road->threaded = static_cast<ps2gpu::ThreadedGsRenderer*>(renderer.get());
  }
  road->bridge = std::make_unique<ps2host::GpuBridge>();
  road->bridge->renderer = std::make_unique<ps2host::LockedRenderer>(std::move(renderer));
  road->bridge->gs = road->gs.get();
  road->bridge->instead = true;
  ps2host::TheTextureSwitches().packOn = false;
  ps2host::TheTextureSwitches().hdOn = false;
  ps2host::InstallGsHooks(*road->bridge, *road->gs, 2, false);
  ps2host::SetActiveBridge(road->bridge.get());
  return road;
}

// The stream's memory image, as the replay tool starts from it; the GPU road learns that the CPU
// wrote every block.
void LoadMemory(Road& road) {
  std::copy(replay.begin() + ps2host::gs::kReplayMagicBytes,
            replay.begin() + ps2host::gs::kReplayHeadBytes, road.gs->localMemory.get());
  if (road.gs->memoryAccessHook) road.gs->memoryAccessHook(0, kAllBlocks, true);
}

// One pass over the records as the replay tool feeds them without split decoding, drawn to the
// end (on the GPU roads, the GPU's work done too); the primitives the GS model made.
uint64_t Pass(Road& road) {
  ps2host::gs::Gs& gs = *road.gs;
  const bool onGpu = road.bridge != nullptr;
  const uint64_t before = gs.primitives;
  ps2host::gs::ReplayStream stream(replay.data(), replay.size());
  ps2host::gs::ReplayRecord record;
  while (stream.Next(record) == ps2host::gs::ReplayStream::Read::kRecord) {
    const auto count = static_cast<uint32_t>(record.words.size());
    switch (record.kind) {
      case 'M':
        if (onGpu) ps2host::ReplayNativeMesh(record.value, record.words.data(), count);
        break;
      case 'N':
        gs.NativeDraw(record.words.data(), count);
        break;
      case 'P':
        gs.WritePrivileged(record.id, record.value);
        break;
      case 'R':
        gs.WriteRegister(record.id, record.value);
        break;
      case 'W':
        ps2host::ApplyGifRun(gs, record.path, record.words.data(), count, kNoSource);
        break;
      case 'V':
        gs.FinishJobs();
        if (onGpu) ps2host::GpuFrameReport(road.pictures, {});
        if (road.firstPass) ++road.pictures;
        break;
      default:
        break;
    }
  }
  gs.FinishJobs();
  road.firstPass = false;
  if (onGpu) {
    road.bridge->Renderer().FlushBatch();
    if (road.threaded != nullptr) road.threaded->WaitIdle();
    road.vulkan->gpu()->Finish("other");
  }
  return gs.primitives - before;
}

// The frame ring's submissions, fence waits and GPU-busy time (from the slots' timestamps), and
// the passes, draws and dispatches recorded, so far, from every thread that drives a ring.
struct FrameRingCount {
  uint64_t submissions = 0;
  uint64_t waits = 0;
  uint64_t busyNs = 0;
  uint64_t passes = 0;
  uint64_t draws = 0;
  uint64_t dispatches = 0;
  FrameRingCount operator-(const FrameRingCount& other) const {
    return {submissions - other.submissions, waits - other.waits, busyNs - other.busyNs,
            passes - other.passes,           draws - other.draws, dispatches - other.dispatches};
  }
};

FrameRingCount CountFrameRing() {
  FrameRingCount count;
  count.submissions = ps2gpu::SubmitCount.load();
  for (const ps2gpu::WaitLabel& label : ps2gpu::WaitLabels) count.waits += label.count.load();
  count.busyNs = ps2gpu::GpuBusyTotal.load();
  count.passes = ps2gpu::Counters.passes.load();
  count.draws = ps2gpu::Counters.draws.load();
  count.dispatches = ps2gpu::Counters.dispatches.load();
  return count;
}

enum class RoadKind { kSoftware, kGpuThreaded, kGpuDirect };

void Replay(benchmark::State& state, RoadKind kind) {
  if (replay.empty()) return state.SkipWithError("no replay stream");
  std::unique_ptr<Road> made;
  if (kind == RoadKind::kSoftware) {
    made = std::make_unique<Road>();
  } else {
    std::string error;
    // No cache folder: a pipeline is made when first met, during the untimed pass.
    ps2gpu::SetCacheDir("");
    made = GpuRoad(kind == RoadKind::kGpuThreaded, &error);
    if (made == nullptr) return state.SkipWithError(error.c_str());
  }
  LoadMemory(*made);
  // The first pass makes the targets, textures and pipelines the others find.
  const uint64_t first = Pass(*made);
  if (made->bridge != nullptr && first != 0 && made->bridge->draws == 0) {
    return state.SkipWithError("the GPU road drew nothing");
  }
  uint64_t primitives = 0;
  const FrameRingCount before = CountFrameRing();
  for (auto _ : state) primitives += Pass(*made);
  const FrameRingCount done = CountFrameRing() - before;
  const auto iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(primitives));
  state.counters["primitives"] = benchmark::Counter(static_cast<double>(primitives) / iterations);
  state.counters["pictures"] = benchmark::Counter(static_cast<double>(made->pictures));
  if (made->bridge != nullptr) {
    state.counters["submissions"] =
        benchmark::Counter(static_cast<double>(done.submissions) / iterations);
    state.counters["waits"] = benchmark::Counter(static_cast<double>(done.waits) / iterations);
    state.counters["gpu_busy_ms"] =
        benchmark::Counter(static_cast<double>(done.busyNs) / 1e6 / iterations);
    state.counters["passes"] = benchmark::Counter(static_cast<double>(done.passes) / iterations);
    state.counters["draws"] = benchmark::Counter(static_cast<double>(done.draws) / iterations);
    state.counters["dispatches"] =
        benchmark::Counter(static_cast<double>(done.dispatches) / iterations);
  }
}

void BM_SoftwareGs(benchmark::State& state) { Replay(state, RoadKind::kSoftware); }
void BM_GpuThreaded(benchmark::State& state) { Replay(state, RoadKind::kGpuThreaded); }
void BM_GpuDirect(benchmark::State& state) { Replay(state, RoadKind::kGpuDirect); }

// What one pass of the direct road submits and waits for once its pipelines, targets and textures
// exist (the pass after the first); zero counts when no GPU road could be made.
FrameRingCount RoadPassCount() {
  static const FrameRingCount count = [] {
    ps2gpu::SetCacheDir("");
    std::string error;
    std::unique_ptr<Road> road = GpuRoad(false, &error);
    if (road == nullptr) return FrameRingCount{};
    LoadMemory(*road);
    Pass(*road);
    const FrameRingCount before = CountFrameRing();
    Pass(*road);
    return CountFrameRing() - before;
  }();
  return count;
}

// Empty primary command buffers on the device's queue, each with its fence, and nothing else.
class EmptySubmissions {
 public:
  static constexpr int kSlots = 3;

  bool Make(std::string* error) {
    using ps2gpu::vk;
    auto poolInfo =
        ps2gpu::VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = gpu->queue_family;
    VkResult result = vk.vkCreateCommandPool(gpu->device, &poolInfo, nullptr, &pool_);
    if (result != VK_SUCCESS) {
      ps2gpu::SetVkError(error, "vkCreateCommandPool", result);
      return false;
    }
    auto allocate = ps2gpu::VkStruct<VkCommandBufferAllocateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = kSlots;
    result = vk.vkAllocateCommandBuffers(gpu->device, &allocate, buffers_);
    if (result != VK_SUCCESS) {
      ps2gpu::SetVkError(error, "vkAllocateCommandBuffers", result);
      return false;
    }
    auto fenceInfo = ps2gpu::VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    for (VkFence& fence : fences_) {
      result = vk.vkCreateFence(gpu->device, &fenceInfo, nullptr, &fence);
      if (result != VK_SUCCESS) {
        ps2gpu::SetVkError(error, "vkCreateFence", result);
        return false;
      }
    }
    return true;
  }

  ~EmptySubmissions() {
    using ps2gpu::vk;
    for (int slot = 0; slot < kSlots; ++slot) Wait(slot);
    for (VkFence fence : fences_) {
      if (fence != VK_NULL_HANDLE) vk.vkDestroyFence(gpu->device, fence, nullptr);
    }
    if (pool_ != VK_NULL_HANDLE) vk.vkDestroyCommandPool(gpu->device, pool_, nullptr);
  }

  // Records the slot's buffer empty and submits it with the slot's fence, which must be free.
  bool Submit(int slot) {
    using ps2gpu::vk;
    auto begin =
        ps2gpu::VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk.vkBeginCommandBuffer(buffers_[slot], &begin);
    vk.vkEndCommandBuffer(buffers_[slot]);
    vk.vkResetFences(gpu->device, 1, &fences_[slot]);
    auto submit = ps2gpu::VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &buffers_[slot];
    std::lock_guard<std::mutex> lock(ps2gpu::QueueMutex);
    submitted_[slot] = vk.vkQueueSubmit(gpu->queue, 1, &submit, fences_[slot]) == VK_SUCCESS;
    return submitted_[slot];
  }

  // Waits for the slot's submission, if it has one; false when the wait failed.
  bool Wait(int slot) {
    if (!submitted_[slot]) return true;
    submitted_[slot] = false;
    ++waits;
    return ps2gpu::vk.vkWaitForFences(gpu->device, 1, &fences_[slot], VK_TRUE, 60'000'000'000ull) ==
           VK_SUCCESS;
  }

  uint64_t waits = 0;

 private:
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer buffers_[kSlots] = {};
  VkFence fences_[kSlots] = {};
  bool submitted_[kSlots] = {};
};

// The floor of a pass: once a picture, an empty submission waited for at once; as the road, its
// count of submissions in a ring of three, each waiting for the slot it will reuse, and every slot
// waited for at the end, as the road's frame ring and closing Finish do.
void Floor(benchmark::State& state, bool asTheRoad) {
  if (replay.empty()) return state.SkipWithError("no replay stream");
  uint64_t submissions = replayPictures;
  if (asTheRoad) {
    submissions = RoadPassCount().submissions;
    if (submissions == 0) return state.SkipWithError("the GPU road submitted nothing");
  }
  std::string error;
  EmptySubmissions ring;
  if (!ring.Make(&error)) return state.SkipWithError(error.c_str());
  bool ok = true;
  for (auto _ : state) {
    for (uint64_t i = 0; i < submissions; ++i) {
      const int slot = static_cast<int>(i % EmptySubmissions::kSlots);
      ok = ring.Submit(slot) && ok;
      ok = ring.Wait(asTheRoad ? (slot + 1) % EmptySubmissions::kSlots : slot) && ok;
    }
    for (int slot = 0; slot < EmptySubmissions::kSlots; ++slot) ok = ring.Wait(slot) && ok;
  }
  if (!ok) return state.SkipWithError("a submission or its wait failed");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["submissions"] = benchmark::Counter(static_cast<double>(submissions));
  state.counters["waits"] = benchmark::Counter(static_cast<double>(ring.waits) / iterations);
}

// Passes of the direct road whose every command buffer runs a second time once its own run is done;
// the time of those second runs alone is the iteration's.
void BM_FloorRecordedWork(benchmark::State& state) {
  if (replay.empty()) return state.SkipWithError("no replay stream");
  ps2gpu::SetCacheDir("");
  std::string error;
  std::unique_ptr<Road> road = GpuRoad(false, &error);
  if (road == nullptr) return state.SkipWithError(error.c_str());
  LoadMemory(*road);
  Pass(*road);
  gpu->resubmissions = 1;
  uint64_t submitted = 0;
  uint64_t resubmitted = 0;
  for (auto _ : state) {
    const uint64_t ns = gpu->resubmitted_ns;
    const uint64_t runs = gpu->resubmitted;
    const uint64_t submissions = ps2gpu::SubmitCount.load();
    Pass(*road);
    submitted += ps2gpu::SubmitCount.load() - submissions;
    resubmitted += gpu->resubmitted - runs;
    state.SetIterationTime(static_cast<double>(gpu->resubmitted_ns - ns) / 1e9);
  }
  gpu->resubmissions = 0;
  if (resubmitted != submitted) return state.SkipWithError("a command buffer's second run failed");
  if (submitted == 0) return state.SkipWithError("the GPU road submitted nothing");
  state.counters["submissions"] =
      benchmark::Counter(static_cast<double>(submitted) / static_cast<double>(state.iterations()));
}

void BM_FloorOncePerPicture(benchmark::State& state) { Floor(state, false); }
void BM_FloorAsTheRoad(benchmark::State& state) { Floor(state, true); }

// Pipeline warm-up: from a new renderer until every pipeline the replay's drawing made is ready.
struct KeySet {
  std::vector<uint32_t> keys;
  std::vector<uint64_t> bakedKeys;
  fs::path folder;  // the key files of the pass that met them
};

fs::path WarmUpFolder(const char* name) {
  return fs::temp_directory_path() / (std::string("ks2_bench_gpu_replay_") + name);
}

fs::path EmptyFolder(const char* name) {
  const fs::path folder = WarmUpFolder(name);
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  return folder;
}

// Every pipeline the workers were asked for made (or refused) and collected.
void WaitForWorkers(ps2gpu::VulkanGsRenderer& r) {
  for (;;) {
    r.CollectWorkerPipelines();
    if (r.pending.empty()) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool AllMade(ps2gpu::VulkanGsRenderer& r, const KeySet& set) {
  r.CollectWorkerPipelines();
  for (const uint32_t key : set.keys) {
    if (r.pipelines.count(key) == 0) return false;
  }
  for (const uint64_t key : set.bakedKeys) {
    if (r.baked_pipelines.count(key) == 0) return false;
  }
  return true;
}

// One GPU pass with a cache folder, its pipelines finished and the three cache files saved, as a
// run's periodic save would have left them.
const KeySet* ReplayKeys() {
  static const KeySet set = [] {
    KeySet made;
    made.folder = EmptyFolder("keys");
    ps2gpu::SetCacheDir(made.folder.string());
    std::string error;
    {
      std::unique_ptr<Road> road = GpuRoad(false, &error);
      if (road == nullptr) return made;
      LoadMemory(*road);
      Pass(*road);
      ps2gpu::VulkanGsRenderer& r = *road->vulkan;
      WaitForWorkers(r);
      for (const auto& [key, pipeline] : r.pipelines) made.keys.push_back(key);
      for (const auto& [key, pipeline] : r.baked_pipelines) made.bakedKeys.push_back(key);
      r.keys_dirty = true;
      r.last_cache_save = 0;
      r.SaveCacheFiles();
    }  // the renderer's teardown waits for the writer
    ps2gpu::SetCacheDir("");
    return made;
  }();
  return set.keys.empty() && set.bakedKeys.empty() ? nullptr : &set;
}

void WarmUp(benchmark::State& state, bool fromKeyFiles) {
  if (replay.empty()) return state.SkipWithError("no replay stream");
  const KeySet* set = ReplayKeys();
  if (set == nullptr) return state.SkipWithError("the replay made no pipeline");
  if (fromKeyFiles && !fs::exists(set->folder / "gpu_pipelines.txt") &&
      !fs::exists(set->folder / "gpu_pipelines_baked.txt")) {
    return state.SkipWithError("the pass saved no key file");
  }
  const fs::path cold = EmptyFolder("cold");
  for (auto _ : state) {
    ps2gpu::SetCacheDir((fromKeyFiles ? set->folder : cold).string());
    std::string error;
    ps2gpu::GsRendererPointer renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
    if (renderer == nullptr) return state.SkipWithError(error.c_str());
    auto& r = *static_cast<ps2gpu::VulkanGsRenderer*>(renderer.get());
    if (!fromKeyFiles) {
      // Drawing meets the keys: each first lookup gives the stand-by and queues the exact key.
      for (const uint32_t key : set->keys) benchmark::DoNotOptimize(r.LookupPipeline(key));
      for (const uint64_t key : set->bakedKeys) {
        benchmark::DoNotOptimize(
            r.LookupBakedPipeline(static_cast<uint32_t>(key), ps2gpu::StateByteOf(key)));
      }
    }
    while (!AllMade(r, *set)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    renderer.reset();
    // A cold start never finds what the one before it may have saved.
    if (!fromKeyFiles) {
      std::error_code error;
      for (const fs::directory_entry& entry : fs::directory_iterator(cold, error)) {
        fs::remove_all(entry.path(), error);
      }
    }
    state.ResumeTiming();
  }
  ps2gpu::SetCacheDir("");
  state.counters["pipelines"] =
      benchmark::Counter(static_cast<double>(set->keys.size() + set->bakedKeys.size()));
}

void BM_WarmUpCold(benchmark::State& state) { WarmUp(state, false); }
void BM_WarmUpFromKeyFiles(benchmark::State& state) { WarmUp(state, true); }

BENCHMARK(BM_SoftwareGs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorRecordedWork)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FloorOncePerPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorAsTheRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmUpCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WarmUpFromKeyFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (ps2host::platform::GetEnvironment("PS2HOST_BENCH_REPLAY", &path) && !path.empty()) {
    replay = ReadFile(path);
    replayName = path;
  } else {
    replay = TitleCapture();
    replayName = "the test title's capture";
  }
  if (!replay.empty() && !ps2host::gs::ReplayStream(replay.data(), replay.size()).IsStream()) {
    std::fprintf(stderr, "%s is not a GSRP1 stream\n", replayName.c_str());
    replay.clear();
  }
  // A capture of frames with nothing drawn would time empty passes and print no ratio at all.
  if (!replay.empty()) {
    Road road;
    LoadMemory(road);
    if (Pass(road) == 0) {
      std::fprintf(stderr, "%s holds no draws: nothing to measure\n", replayName.c_str());
      return 1;
    }
    replayPictures = road.pictures;
  }
  std::string error;
  gpu = ps2gpu::CreateVulkanGpu(&error);
  if (gpu == nullptr) {
    std::fprintf(stderr, "no Vulkan device: %s\n", error.c_str());
    return 1;
  }
  ps2gpu::SetMsaa(1);
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);

  const double software = reporter.TimePerIteration("BM_SoftwareGs");
  const double primitives = reporter.Counter("BM_SoftwareGs", "primitives");
  const double pictures = reporter.Counter("BM_SoftwareGs", "pictures");
  for (const auto& [name, label] :
       {std::pair{"BM_GpuThreaded", "threaded"}, std::pair{"BM_GpuDirect", "direct calls"}}) {
    const double ms = reporter.TimePerIteration(name);
    if (ms <= 0 || software <= 0 || primitives <= 0) continue;
    std::printf(
        "ratio primitives per second, GPU road (%s)/software GS, %s (%.0f primitives in %.0f "
        "pictures a pass): %.2f (%.0f vs %.0f a second)\n",
        label, replayName.c_str(), primitives, pictures, software / ms, primitives / ms * 1000,
        primitives / software * 1000);
    const double submissions = reporter.Counter(name, "submissions");
    const double waits = reporter.Counter(name, "waits");
    if (pictures > 0) {
      std::printf(
          "GPU road (%s): %.0f submissions and %.0f fence waits a pass (%.2f and %.2f a "
          "picture), %.0f passes, %.0f draws and %.0f dispatches recorded, the GPU busy with "
          "them %.3f ms of the pass's %.3f ms\n",
          label, submissions, waits, submissions / pictures, waits / pictures,
          reporter.Counter(name, "passes"), reporter.Counter(name, "draws"),
          reporter.Counter(name, "dispatches"), reporter.Counter(name, "gpu_busy_ms"), ms);
    }
  }
  // Once a picture is the least a road that hands each picture to the GPU would pay; as the road,
  // what the direct road's own submissions cost, so the ceiling of its ratio.
  for (const auto& [name, label, ceiling] :
       {std::tuple{"BM_FloorOncePerPicture", "once a picture, each waited for at once", false},
        std::tuple{"BM_FloorAsTheRoad", "as the direct road, in a ring of three", true}}) {
    const double ms = reporter.TimePerIteration(name);
    if (ms <= 0 || software <= 0) continue;
    const double submissions = reporter.Counter(name, "submissions");
    const double waits = reporter.Counter(name, "waits");
    std::printf(
        "floor on %s: %.0f empty submissions and %.0f fence waits a pass (%.2f and %.2f a "
        "picture; %s) cost %.3f ms a pass; software GS/floor%s: %.2f (%.3f ms vs %.3f ms)\n",
        gpu->Describe().c_str(), submissions, waits, pictures > 0 ? submissions / pictures : 0.0,
        pictures > 0 ? waits / pictures : 0.0, label, ms,
        ceiling ? " (the ceiling the submissions alone set)" : "", software / ms, software, ms);
  }
  // The road's command buffers run again with nothing of ours around them: what is above this is
  // ours (recording, the GS model, the bridge, the ring's waits), what is below it the driver's.
  if (const double floor = reporter.TimePerIteration("BM_FloorRecordedWork");
      floor > 0 && software > 0 && pictures > 0) {
    const double road = reporter.TimePerIteration("BM_GpuDirect");
    const double submissions = reporter.Counter("BM_FloorRecordedWork", "submissions");
    std::printf(
        "floor of the recorded work on %s: the direct road's %.0f command buffers a pass (%.2f a "
        "picture) run again, each waited for at once, with nothing of ours around them, cost "
        "%.3f ms a pass (%.3f ms a picture); GPU road (direct)/floor: %.2f (%.3f ms vs %.3f ms, "
        "%.3f ms a picture ours); software GS/floor (the ceiling of the GPU road/software GS "
        "ratio on this recorded work): %.2f\n",
        gpu->Describe().c_str(), submissions, submissions / pictures, floor, floor / pictures,
        road > 0 ? road / floor : 0.0, road, floor, road > 0 ? (road - floor) / pictures : 0.0,
        software / floor);
  }
  for (const auto& [name, label] :
       {std::pair{"BM_WarmUpCold", "cold (no pipeline cache or key files)"},
        std::pair{"BM_WarmUpFromKeyFiles", "from the key files a previous pass saved"}}) {
    const double ms = reporter.TimePerIteration(name);
    if (ms <= 0 || software <= 0) continue;
    std::printf(
        "ratio pipeline warm-up (a new renderer until the replay's %.0f pipelines are ready) "
        "%s/one "
        "software pass of the replay: %.2f (%.1f ms vs %.1f ms)\n",
        reporter.Counter(name, "pipelines"), label, ms / software, ms, software);
  }
  // Where the driver's time goes, over every GPU pass of the run (a filter picks the roads).
  if (std::string profile; ps2host::platform::GetEnvironment("PS2HOST_GPU_PROFILE", &profile)) {
    if (const std::string report = ps2gpu::ProfileTargetsReport(); !report.empty()) {
      std::printf("[gpu] %s\n", report.c_str());
    }
  }
  ps2gpu::SetCacheDir("");
  gpu.reset();
  std::error_code removeError;
  for (const char* name : {"keys", "cold"}) {
    fs::remove_all(WarmUpFolder(name), removeError);
  }
  return ran ? 0 : 1;
}
