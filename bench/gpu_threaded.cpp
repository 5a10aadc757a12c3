// One call stream of draws through ThreadedGsRenderer and directly into the Vulkan renderer;
// prints the ratio of draws per second. Runs on whatever Vulkan driver the loader finds
// (VK_ICD_FILENAMES picks one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu/threaded_renderer.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"

namespace {

// Measures what putting a thread between the caller and the Vulkan renderer does to draw
// throughput. Run sets up one renderer, wraps it if asked, and sends the same Stream of small
// sprites through the common GsRenderer interface in each iteration. The iteration ends only after
// the queue is idle and the GPU work is finished, so both variants are timed over the whole job.
constexpr uint32_t kDraws = 2000;

// Builds an 8x8 square as two triangles that share the edge from b to c. At the origin they are
// (0,0) (8,0) (0,8) and (8,0) (8,8) (0,8). Red comes from the lowest byte of rgba and alpha from
// the highest.
std::vector<ps2gpu::GsVertex> Sprite(float x, float y, uint32_t rgba) {
  auto corner = [&](float cx, float cy) {
    ps2gpu::GsVertex v;
    v.x = cx;
    v.y = cy;
    v.r = rgba & 0xFF;
    v.g = (rgba >> 8) & 0xFF;
    v.b = (rgba >> 16) & 0xFF;
    v.a = rgba >> 24;
    v.q = 1;
    return v;
  };
  const auto a = corner(x, y), b = corner(x + 8, y), c = corner(x, y + 8), d = corner(x + 8, y + 8);
  return {a, b, c, b, d, c};
}

// The same stream either way: sprites in runs of one state, a state change every 50 draws.
void Stream(ps2gpu::GsRenderer* r, const std::vector<std::vector<ps2gpu::GsVertex>>& sprites) {
  ps2gpu::GsDrawState s;
  s.fbp = 0x40;
  s.fbw = 10;
  for (uint32_t i = 0; i < kDraws; ++i) {
    // Alternates between 128 and 129: draws 0 to 49 use 128, 50 to 99 use 129, and 100 goes back
    // to 128. That makes 40 runs of equal state in a stream.
    s.alphaFix = 128 + (i / 50) % 2;
    // The 6 is the vertex count Sprite returns.
    r->Draw(s, sprites[i % sprites.size()].data(), 6);
  }
  r->FlushBatch();
}

void Run(benchmark::State& state, bool threaded) {
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  if (gpu == nullptr) return state.SkipWithError("no Vulkan device");
  ps2gpu::GsRendererPointer renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  if (renderer == nullptr) return state.SkipWithError("no renderer");
  // Taken before the move below, after which renderer may point to the threaded wrapper instead.
  // The pointer is good only while the wrapper keeps the inner renderer alive.
  auto* vulkan = static_cast<ps2gpu::VulkanGsRenderer*>(renderer.get());
  if (threaded) renderer = ps2gpu::MakeThreadedGsRenderer(std::move(renderer));
  std::vector<std::vector<ps2gpu::GsVertex>> sprites;
  for (uint32_t i = 0; i < 64; ++i) {
    // Places 64 sprites on an 8 x 8 grid, the last at (560, 392). Red is i, green 2i and blue 3i;
    // at i = 63 blue is 189, so no channel carries into the next and alpha stays 0x80.
    sprites.push_back(Sprite((i % 8) * 80.0f, (i / 8) * 56.0f, 0x80000000u | i * 0x030201u));
  }
  for (auto _ : state) {
    Stream(renderer.get(), sprites);
    // Has to come before Finish, which this thread calls on the device directly: draws still
    // queued would otherwise miss this iteration or run alongside it.
    if (threaded) static_cast<ps2gpu::ThreadedGsRenderer*>(renderer.get())->WaitIdle();
    vulkan->gpu()->Finish("other");
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  // The renderer uses the device through a raw pointer, so it is released first.
  renderer.reset();
  gpu.reset();
}

void BM_ThreadedDraws(benchmark::State& state) { Run(state, true); }
void BM_DirectDraws(benchmark::State& state) { Run(state, false); }

BENCHMARK(BM_ThreadedDraws)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectDraws)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double threaded = reporter.TimePerIteration("BM_ThreadedDraws");
  const double direct = reporter.TimePerIteration("BM_DirectDraws");
  // Times are divided the other way round to give a ratio of rates; above 1 means the threaded
  // path is faster.
  if (threaded > 0 && direct > 0) {
    std::printf(
        "ratio draws per second, ThreadedGsRenderer/direct calls, 2000 sprites: %.2f (%.0f us vs "
        "%.0f us)\n",
        direct / threaded, threaded, direct);
  }
  return 0;
}
