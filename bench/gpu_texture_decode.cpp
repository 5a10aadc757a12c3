// Textures decoded on the GPU straight from its copy of GS memory, against the GS model's CPU
// decode of the same textures followed by an upload of the pixels; prints the ratio of textures
// per second. Runs on whatever Vulkan driver the loader finds (VK_ICD_FILENAMES picks one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gs/gs_model.h"

namespace {

namespace gs = ps2host::gs;

// Compares two routes from 16-bit textures in GS memory to textures on the GPU. Each benchmark
// makes its own Harness, whose model and renderer start with the same pseudo-random bytes, and
// both take their texture parameters from Request. One asks the renderer to decode; the other
// reads each pixel from the model, widens it to 32 bits and uploads the result. Each iteration
// handles 16 textures and ends with a single Finish, so the two times compare directly.
constexpr uint32_t kSize = 128;
constexpr uint32_t kTextures = 16;

struct Harness {
  std::unique_ptr<ps2gpu::VulkanGpu> gpu;
  ps2gpu::GsRendererPointer renderer;
  std::unique_ptr<gs::Gs> model = std::make_unique<gs::Gs>();

  ps2gpu::VulkanGsRenderer* Renderer() {
    return static_cast<ps2gpu::VulkanGsRenderer*>(renderer.get());
  }
  bool Make() {
    std::string error;
    gpu = ps2gpu::CreateVulkanGpu(&error);
    if (gpu == nullptr) return false;
    renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
    if (renderer == nullptr) return false;
    // The fixed seed gives both benchmarks, and each later run, the same texture data.
    std::mt19937 random(7);
    for (uint32_t i = 0; i < gs::Gs::kLocalMemoryBytes; ++i) {
      model->localMemory[i] = static_cast<uint8_t>(random());
    }
    // Hands the model's bytes to the renderer before timing starts. The Finish below keeps this
    // work out of the first timed iteration, and its result decides whether Make succeeded.
    renderer->MemoryWrite(0, 0x4000, model->localMemory.get());
    return gpu->Finish("other");
  }
  ~Harness() {
    // The renderer was created from the raw gpu pointer, so it has to go first.
    renderer.reset();
    gpu.reset();
  }
};

// CT16 textures of kSize x kSize, one after another in GS memory.
ps2gpu::GsDecodeRequest Request(uint32_t i) {
  ps2gpu::GsDecodeRequest d;
  // Bases count 256-byte blocks, so textures start 64 KB apart. One takes 128 * 128 * 2 bytes = 32
  // KB, so they don't overlap, and the 16 stay within the first 1 MB.
  d.tbp = i * 0x100;
  d.tbw = kSize / 64;
  d.psm = 0x02;
  d.tw = d.th = kSize;
  // Both alpha values are 0x80, the alpha the CPU loop writes into each pixel.
  d.texaLow = 0x80;
  d.ta1 = 0x80;
  return d;
}

void BM_GpuDecode(benchmark::State& state) {
  Harness harness;
  if (!harness.Make()) return state.SkipWithError("no Vulkan device");
  for (auto _ : state) {
    for (uint32_t i = 0; i < kTextures; ++i) {
      const ps2gpu::GsDecodeRequest d = Request(i);
      harness.renderer->DecodeTexture(i + 1, &d);
    }
    harness.gpu->Finish("other");
  }
  state.SetItemsProcessed(state.iterations() * kTextures);
}

void BM_CpuDecodeAndUpload(benchmark::State& state) {
  Harness harness;
  if (!harness.Make()) return state.SkipWithError("no Vulkan device");
  std::vector<uint32_t> pixels(kSize * kSize);
  for (auto _ : state) {
    // One pixel buffer serves all 16 textures: each is uploaded before the next overwrites it.
    for (uint32_t i = 0; i < kTextures; ++i) {
      const ps2gpu::GsDecodeRequest d = Request(i);
      for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
          const uint32_t v = gs::ReadPixel(*harness.model, d.tbp, d.tbw, x, y, d.psm);
          // Moves each 5-bit channel to the top of its byte, leaving the low three bits zero, and
          // sets alpha to 0x80 whatever bit 15 holds. For example 0x0421 has 1 in each channel and
          // becomes 0x80080808, and 0x7FFF becomes 0x80F8F8F8.
          pixels[y * kSize + x] =
              ((v & 31) << 3) | (((v >> 5) & 31) << 11) | (((v >> 10) & 31) << 19) | (0x80u << 24);
        }
      }
      harness.renderer->UploadTexture(i + 1, pixels.data(), kSize, kSize);
    }
    harness.gpu->Finish("other");
  }
  state.SetItemsProcessed(state.iterations() * kTextures);
}

BENCHMARK(BM_GpuDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuDecodeAndUpload)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double gpu = reporter.TimePerIteration("BM_GpuDecode");
  const double cpu = reporter.TimePerIteration("BM_CpuDecodeAndUpload");
  // Dividing the CPU time by the GPU time turns times into a ratio of rates, so above 1 favours
  // the GPU: 100 us against 400 us prints 4.00.
  if (gpu > 0 && cpu > 0) {
    std::printf(
        "ratio textures per second, GPU decode/CPU decode and upload, 16 CT16 textures of "
        "128x128: %.2f (%.0f us vs %.0f us)\n",
        cpu / gpu, gpu, cpu);
  }
  return 0;
}
