// Renderer start with a set of pipeline keys: a warm start (the key files a previous start saved,
// built by the workers from Init on) against a cold start (no files: every key met while drawing
// and built then). Also GS memory read back from the GPU, 4 MiB, against memcpy. Prints both
// ratios. Runs on whatever Vulkan driver the loader finds (VK_ICD_FILENAMES picks one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_functions.h"
#include "gpu/vulkan_gs_renderer.h"

namespace {

namespace fs = std::filesystem;

// Eight shader groups of four keys each: blend and write-mask states over fragment features.
// Every key is one the renderer composes (a start drops any other key of a file as damaged):
// textured features with three of the higher feature bits varied and no logic operation; a
// blend of source and destination on odd states.
std::vector<uint32_t> KeySet() {
  std::vector<uint32_t> keys;
  for (uint32_t group = 0; group < 8; ++group) {
    const uint32_t features = 0x07Fu | group << 7;
    const uint32_t stored = ~features & 0xFFFu;  // feature bits are kept inverted
    for (uint32_t state = 0; state < 4; ++state) {
      const uint32_t blend = (state & 1) != 0 ? 1u | 1u << 3 : 0u;
      keys.push_back(stored << 16 | state << 9 | blend);
    }
  }
  return keys;
}

fs::path Folder(const char* name) {
  const fs::path folder = fs::temp_directory_path() / ("ks2_bench_pipelines_" + std::string(name));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::unique_ptr<ps2gpu::VulkanGpu> gpu;
size_t driverCacheBytes = 0;

bool AllMade(ps2gpu::VulkanGsRenderer* r, const std::vector<uint32_t>& keys) {
  r->CollectWorkerPipelines();
  for (uint32_t key : keys) {
    if (r->pipelines.count(key) == 0) return false;
  }
  return true;
}

void Start(benchmark::State& state, bool warm) {
  const std::vector<uint32_t> keys = KeySet();
  const fs::path folder = Folder(warm ? "warm" : "cold");
  if (warm) {
    std::vector<uint64_t> wide(keys.begin(), keys.end());
    const std::string text = ps2gpu::FormatPipelineKeys(wide, false);
    ps2gpu::WriteFileReplacing((folder / "gpu_pipelines.txt").string(), text.data(), text.size());
  }
  ps2gpu::SetCacheDir(folder.string());
  for (auto _ : state) {
    std::string error;
    auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
    if (renderer == nullptr) return state.SkipWithError(error.c_str());
    auto* r = static_cast<ps2gpu::VulkanGsRenderer*>(renderer.get());
    if (!warm) {
      // Drawing meets the keys: each first lookup gives the stand-by and queues the exact key.
      for (uint32_t key : keys) benchmark::DoNotOptimize(r->LookupPipeline(key));
    }
    while (!AllMade(r, keys)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // What the driver's pipeline cache holds once every key is built: all a cache file could
    // hand the next start. A header alone (32 bytes) means the driver keeps nothing, and every
    // start compiles every pipeline again whatever the files say.
    size_t bytes = 0;
    if (r->pipeline_cache != VK_NULL_HANDLE &&
        ps2gpu::vk.vkGetPipelineCacheData(gpu->device, r->pipeline_cache, &bytes, nullptr) ==
            VK_SUCCESS) {
      driverCacheBytes = bytes;
    }
  }
  ps2gpu::SetCacheDir("");
}

void BM_ColdStart(benchmark::State& state) { Start(state, false); }
void BM_WarmStart(benchmark::State& state) { Start(state, true); }

void BM_MemoryRead4MiB(benchmark::State& state) {
  std::string error;
  auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  if (renderer == nullptr) return state.SkipWithError(error.c_str());
  std::vector<uint8_t> out(0x400000);
  for (auto _ : state) {
    renderer->MemoryRead(0, 0x4000, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{0x400000});
}

void BM_Memcpy4MiB(benchmark::State& state) {
  std::vector<uint8_t> from(0x400000, 1);
  std::vector<uint8_t> to(0x400000);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{0x400000});
}

BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WarmStart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MemoryRead4MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy4MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  gpu = ps2gpu::CreateVulkanGpu(&error);
  if (gpu == nullptr) {
    std::fprintf(stderr, "no Vulkan device: %s\n", error.c_str());
    return 1;
  }
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  const double cold = reporter.TimePerIteration("BM_ColdStart");
  const double warm = reporter.TimePerIteration("BM_WarmStart");
  if (cold > 0 && warm > 0) {
    std::printf(
        "ratio warm start (last start's key files)/cold start, %zu keys in 8 shader groups: %.2f "
        "(%.1f ms vs %.1f ms)\n",
        KeySet().size(), warm / cold, warm, cold);
    std::printf("driver pipeline cache after the start: %zu bytes%s\n", driverCacheBytes,
                driverCacheBytes <= 32 ? " (a header only: this driver caches nothing)" : "");
  }
  const double read = reporter.TimePerIteration("BM_MemoryRead4MiB");
  const double copy = reporter.TimePerIteration("BM_Memcpy4MiB");
  if (read > 0 && copy > 0) {
    std::printf("ratio MemoryRead/memcpy, 4 MiB of GS memory: %.2f (%.0f us vs %.0f us)\n",
                read / copy, read, copy);
  }
  gpu.reset();
  return ran ? 0 : 1;
}
