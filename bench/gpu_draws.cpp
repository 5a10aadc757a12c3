// GS sprites drawn by the Vulkan renderer on lavapipe (Draw, FlushBatch and EndFrame, waiting
// for the GPU each frame) against the GS model's software rasteriser drawing the same sprites
// with the same state: 64 textured, modulated sprites of 64 x 64 pixels per frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gs/gs_model.h"
#include "gs/software_draw.h"
#include "platform/process.h"

namespace {

// Draws the same grid of sprites by two routes and compares sprites per second. The GPU route
// hands prepared triangles to the renderer, while the software route writes GS registers one
// vertex at a time. Both use the same texel formula, the same neutral colour and the same
// positions, so a change to one side's scene has to be made on the other too. The 64 sprites fill
// rows of ten: number 63 lands in column 3, row 6, at pixel (192, 384), and ends at the bottom
// edge, 448.
constexpr uint32_t kSprites = 64;
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Packs a position as the GS XYZ2 register takes it, with four fraction bits per axis and y from
// bit 16; z stays 0. Pixel (64, 64) becomes 1024 in both halves, 0x04000400.
uint64_t Xyz(uint32_t x, uint32_t y) { return (x * 16) | (uint64_t{y * 16} << 16); }

void BM_GpuSprites(benchmark::State& state) {
  // The Vulkan loader reads this variable when it looks for drivers, so it has to be set before
  // the device is created.
  ps2host::platform::SetEnvironment("VK_ICD_FILENAMES", kIcd);
  ps2gpu::SetCacheDir("");
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  if (gpu == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto made = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  if (made == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto* renderer = static_cast<ps2gpu::VulkanGsRenderer*>(made.get());
  std::vector<uint32_t> texels(64 * 64);
  // The multiplication wraps modulo 2^32 and is shifted before the OR, so its upper 24 bits fill
  // the colour channels and alpha stays 0x80.
  for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0x80000000u | (i * 2654435761u >> 8);
  // Texture key 1 here is the one the draw state names in textureKey below; the two must agree.
  renderer->UploadPixels(renderer->MakeTexture(1, 64, 64, 1), texels.data(), 64, 64);
  ps2gpu::GsDrawState s;
  s.fbw = 10;
  s.textured = 1;
  s.textureKey = 1;
  s.textureWidth = s.textureHeight = 64;
  s.sprite = 1;
  std::vector<ps2gpu::GsVertex> vertices;
  for (uint32_t i = 0; i < kSprites; ++i) {
    const float x = static_cast<float>((i % 10) * 64), y = static_cast<float>((i / 10) * 64);
    auto corner = [&](float dx, float dy) {
      ps2gpu::GsVertex v;
      v.x = x + dx;
      v.y = y + dy;
      // 0x80 is the neutral factor of GS modulation, so the texels come through unchanged.
      v.r = v.g = v.b = v.a = 0x80;
      v.s = dx / 64;
      v.t = dy / 64;
      v.q = 1;
      return v;
    };
    const ps2gpu::GsVertex a = corner(0, 0), b = corner(64, 0), c = corner(0, 64),
                           d = corner(64, 64);
    // Two triangles that share the edge b-c, six vertices per sprite. The Draw loop relies on that
    // count when it steps by i * 6.
    vertices.insert(vertices.end(), {a, b, c, b, d, c});
  }
  uint64_t sprites = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kSprites; ++i) renderer->Draw(s, vertices.data() + i * 6, 6);
    renderer->FlushBatch();
    renderer->EndFrame();
    // Waiting inside the loop makes the timing cover the finished drawing and not just its
    // submission.
    gpu->Finish("other");
    sprites += kSprites;
  }
  state.SetItemsProcessed(static_cast<int64_t>(sprites));
  // The renderer was created on this device, so it goes first and the device after it.
  made.reset();
  gpu->Destroy();
}

void BM_SoftwareSprites(benchmark::State& state) {
  auto gs = std::make_unique<ps2host::gs::Gs>();
  gs->WriteRegister(0x4C, uint64_t{10} << 16);                  // FRAME: FBP 0, FBW 10, PSMCT32
  gs->WriteRegister(0x4E, uint64_t{70} | (uint64_t{1} << 32));  // ZBUF masked
  // SCISSOR: x from 0 to 639 and y from 0 to 447, both ends included.
  gs->WriteRegister(0x40, uint64_t{639} << 16 | uint64_t{447} << 48);
  gs->WriteRegister(0x47, 0);
  // TEX0: a 64 x 64 PSMCT32 texture at block 0x2000, modulated, with its alpha.
  gs->WriteRegister(0x06, uint64_t{0x2000} | (uint64_t{1} << 14) | (uint64_t{6} << 26) |
                              (uint64_t{6} << 30) | (uint64_t{1} << 34));
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const uint32_t i = y * 64 + x;
      // Written at the block TEX0 points to. A 640 x 448 frame of 32-bit pixels from address 0
      // ends at block 0x1180, below 0x2000, so the sprites do not overwrite their own texture.
      gs->WritePixel(0x2000, 1, x, y, 0, 0x80000000u | (i * 2654435761u >> 8));
    }
  }
  uint64_t sprites = 0;
  for (auto _ : state) {
    // PRIM: sprite (6), textured (0x10), with texel coordinates from the UV register (0x100)
    // instead of S, T and Q.
    gs->WriteRegister(0x00, 6 | 0x10 | 0x100);
    gs->WriteRegister(0x01, 0x80808080u);
    for (uint32_t i = 0; i < kSprites; ++i) {
      const uint32_t x = (i % 10) * 64, y = (i / 10) * 64;
      // UV has to be written before XYZ2, because the XYZ2 write takes the current attributes into
      // the vertex. The second XYZ2 completes the sprite and starts the drawing.
      gs->WriteRegister(0x03, 0);
      gs->WriteRegister(0x05, Xyz(x, y));
      gs->WriteRegister(0x03, (64 * 16) | (uint64_t{64 * 16} << 16));
      gs->WriteRegister(0x05, Xyz(x + 64, y + 64));
    }
    gs->FinishJobs();
    sprites += kSprites;
  }
  state.SetItemsProcessed(static_cast<int64_t>(sprites));
}

// Rates use wall-clock time because lavapipe rasterises on its own threads, whose work the main
// thread's CPU time would leave out.
BENCHMARK(BM_GpuSprites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftwareSprites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Above 1: the renderer draws more sprites per second than the software GS.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double gpu = reporter.Counter("BM_GpuSprites", "items_per_second");
  const double software = reporter.Counter("BM_SoftwareSprites", "items_per_second");
  if (gpu > 0 && software > 0) {
    std::printf(
        "sprites through Draw, FlushBatch and EndFrame on lavapipe against the software "
        "GS: ratio %.2f\n",
        gpu / software);
  }
  return 0;
}
