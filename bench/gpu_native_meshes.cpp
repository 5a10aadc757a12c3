// Held room meshes through the native draw hook on lavapipe: drawn natively (one routed covering
// triangle and one mesh draw a call) against the same calls drawn from the CPU's copy
// (PS2HOST_NATIVE_FALLBACK: evaluated on the CPU and routed as GS triangles). Each frame draws
// 32 calls of a 200-triangle mesh, then ends the frame and waits for the GPU.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "display/renderer_picture_hook.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/native_draw_hook.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gpu_bridge/native_calls.h"

namespace {

constexpr uint32_t kCalls = 32;
// The grid has 11 x 11 = 121 vertices and 10 x 10 x 2 = 200 triangles, so 600 indices.
constexpr uint32_t kGrid = 10;  // quads a side
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A grid of kGrid x kGrid quads over 120 x 120 pixels, colours varying across it.
void GridMesh(std::vector<ps2host::testing::RoomVertex>* vertices, std::vector<uint32_t>* indices) {
  for (uint32_t y = 0; y <= kGrid; ++y) {
    for (uint32_t x = 0; x <= kGrid; ++x) {
      // Positions run from 4 to 4 + 12 * 10 = 124, which stays inside the 0 to 127 scissor set
      // below, so no triangle is clipped.
      vertices->push_back({4.0f + 12.0f * x, 4.0f + 12.0f * y, 10.0f * x, 10.0f * y, 60, 128});
    }
  }
  for (uint32_t y = 0; y < kGrid; ++y) {
    for (uint32_t x = 0; x < kGrid; ++x) {
      // Vertices lie row by row, kGrid + 1 to a row. The first quad has a = 0, b = 1, c = 11 and d
      // = 12, giving triangles 0, 1, 11 and 11, 1, 12 that share the edge from b to c.
      const uint32_t a = y * (kGrid + 1) + x, b = a + 1, c = a + kGrid + 1, d = c + 1;
      indices->insert(indices->end(), {a, b, c, c, b, d});
    }
  }
}

// Builds the whole road anew on each call, since the benchmark library may call this several times
// while it settles the iteration count. Only the state loop is timed; device creation, mesh
// building and teardown are not.
void DrawHeldMeshes(benchmark::State& state, bool fromCpuCopy) {
  // The Vulkan loader looks for drivers when an instance is made, so this has to come before
  // CreateVulkanGpu.
  ps2host::platform::SetEnvironment("VK_ICD_FILENAMES", kIcd);
  ps2host::platform::SetEnvironment("PS2HOST_NATIVE_FALLBACK", fromCpuCopy ? "1" : nullptr);
  ps2gpu::SetCacheDir("");
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  if (gpu == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  ps2gpu::GsRendererPointer renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  if (renderer == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto gs = std::make_unique<ps2host::gs::Gs>();
  auto bridge = std::make_unique<ps2host::GpuBridge>();
  // The bridge takes over the renderer here; the local pointer is empty afterwards, and later code
  // goes through bridge->Renderer().
  bridge->renderer = std::make_unique<ps2host::LockedRenderer>(std::move(renderer));
  bridge->gs = gs.get();
  bridge->instead = true;
  ps2host::TheTextureSwitches().packOn = false;
  ps2host::TheTextureSwitches().hdOn = false;
  ps2host::InstallGsHooks(*bridge, *gs, 2, false);
  ps2host::SetActiveBridge(bridge.get());
  ps2host::ResetNativeDrawHook();
  // Meshes and store state live outside this function, so what an earlier run left is dropped
  // before the carrier call.
  ps2host::HeldMeshes().clear();
  ps2host::NativeMeshStore() = ps2host::NativeMeshState();

  std::vector<ps2host::testing::RoomVertex> vertices;
  std::vector<uint32_t> indices;
  GridMesh(&vertices, &indices);
  std::vector<uint32_t> carrier =
      ps2host::testing::RoomCall(1, ps2host::testing::kCallCarriesMesh, vertices, indices);
  std::vector<uint32_t> call =
      ps2host::testing::RoomCall(1, ps2host::testing::kCallNoPackets, vertices, indices);
  ps2host::gs::ContextRegisters context;
  // Frame width 2 counts in units of 64 pixels, so the target is 128 pixels wide, at base 0.
  context.frame = uint64_t{2} << 16;
  context.scissor = uint64_t{127} << 16 | uint64_t{127} << 48;
  // Bit 32 masks depth writes. The depth base is 0 like the frame's, so depth writes would land on
  // the colour.
  context.zbuf = uint64_t{1} << 32;
  const auto hand = [&](const std::vector<uint32_t>& words) {
    ps2host::gs::Gs::NativeCall c{};
    // Primitive type 3 is a triangle list, and bit 3 turns on Gouraud shading, which the varying
    // vertex colours need.
    c.prim = 3 | 1 << 3;
    c.context = &context;
    c.words = words.data();
    c.wordCount = static_cast<uint32_t>(words.size());
    return ps2host::NativeDrawHook(c);
  };
  // The call that carries the mesh goes once, before timing, so the loop measures only calls that
  // reuse it.
  hand(carrier);
  ps2gpu::GsRenderer& r = bridge->Renderer();
  uint64_t draws = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCalls; ++i) hand(call);
    r.FlushBatch();
    r.EndFrame();
    // Waiting inside the iteration charges it with the GPU's work, not just the submission.
    gpu->Finish("other");
    draws += kCalls;
  }
  state.SetItemsProcessed(static_cast<int64_t>(draws));
  if (fromCpuCopy && ps2host::TheNativeDrawCounts().fromCpuCopy == 0) {
    state.SkipWithError("nothing was drawn from the CPU's copy");
  }
  // The active bridge pointer is cleared while the bridge still exists, so it never points at a
  // freed one.
  ps2host::SetActiveBridge(nullptr);
  ps2host::ResetRouting();
  ps2host::RendererPictureHook() = nullptr;
  ps2host::HeldMeshes().clear();
  ps2host::NativeMeshStore() = ps2host::NativeMeshState();
  // The bridge owns the renderer, which was made on this device, so it goes before the gpu.
  bridge.reset();
  gpu.reset();
  ps2host::platform::SetEnvironment("PS2HOST_NATIVE_FALLBACK", nullptr);
  ps2host::ResetNativeDrawHook();
}

void BM_NativeMeshes(benchmark::State& state) { DrawHeldMeshes(state, false); }
void BM_MeshesFromTheCpuCopy(benchmark::State& state) { DrawHeldMeshes(state, true); }

// Lavapipe renders on CPU threads of its own, so wall time is used; the calling thread's CPU time
// would miss that work.
BENCHMARK(BM_NativeMeshes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshesFromTheCpuCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Above 1: held meshes drawn natively make more draws per second than their routed triangles.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double native = reporter.Counter("BM_NativeMeshes", "items_per_second");
  const double cpu = reporter.Counter("BM_MeshesFromTheCpuCopy", "items_per_second");
  // Needs both rates, so a filtered run prints no ratio and nothing is divided by zero. With 3200
  // and 1600 draws a second it prints 2.00.
  if (native > 0 && cpu > 0) {
    std::printf(
        "held meshes drawn natively on lavapipe against the same meshes drawn from the CPU's "
        "copy as routed triangles: ratio %.2f\n",
        native / cpu);
  }
  return 0;
}
