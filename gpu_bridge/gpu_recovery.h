#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "gpu/gpu.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {
class Display;
}

namespace ps2host {

struct NativeMeshState;

// Time as the recovery sees it: the one-minute window of losses and the waits between attempts.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual int64_t NowNanoseconds() = 0;
  virtual void SleepMilliseconds(uint32_t milliseconds) = 0;
};
// The host's monotonic clock.
SteadyClock& HostSteadyClock();

// How a new device and renderer are made; Vulkan() gives the real ones.
struct RendererMakers {
  std::function<std::unique_ptr<ps2gpu::Gpu>(std::string* error)> createGpu;
  std::function<ps2gpu::GsRendererPointer(ps2gpu::Gpu* gpu, std::string* error)> createRenderer;
  std::function<ps2gpu::GsRendererPointer(ps2gpu::GsRendererPointer inner)> makeThreaded;
  static RendererMakers Vulkan();
};

// What the recovery replaces and forgets on the bridge.
struct RecoveryTarget {
  std::unique_ptr<ps2gpu::Gpu>* gpu = nullptr;  // the bridge's own device (used without display)
  ps2gpu::GsRendererPointer* renderer = nullptr;
  ps2gpu::Display* display = nullptr;  // the window's display, or none
  const NativeMeshState* meshes = nullptr;
  std::unordered_set<uint64_t>* heldKeys = nullptr;  // the mesh keys the renderer holds
  // Resets every target record and forgets what referred to the old renderer: ownership,
  // pending patches, CLUT rows, the texture cache, the per-renderer tables, the queued picture.
  std::function<void()> forgetRendererState;
  uint64_t* targetResetGeneration = nullptr;
  uint64_t* syncGeneration = nullptr;
};

// The per-frame step's device-loss handling: the forced loss of PS2HOST_GPU_LOSE_AT_FRAME, and a
// new device and renderer after a loss, with the held native meshes sent again. Knobs
// (PS2HOST_GPU_LOSE_AT_FRAME, PS2HOST_GPU_THREAD) are read when it is made.
class GpuRecovery {
 public:
  GpuRecovery(SteadyClock& clock, RendererMakers makers);

  // Marks the device lost once, at the first frame at or after the knob's frame at which the
  // renderer holds at least 200 native meshes; true when it did.
  bool ForceLoss(uint64_t frame, size_t heldMeshes);

  // Makes the device and renderer again; the number of meshes sent again. Throws
  // std::runtime_error when five losses fell within a minute or three attempts failed.
  size_t Recover(uint64_t frame, RecoveryTarget& target);

 private:
  SteadyClock& clock_;
  RendererMakers makers_;
  std::deque<int64_t> lossTimes_;
  uint64_t forcedLossFrame_ = 0;
  bool forcedLossDone_ = false;
  bool threaded_ = true;
};

// Sends every held mesh to the renderer in the table's order and enters its key; skips a mesh
// whose words are fewer than its header's counts say. The count sent.
size_t SendHeldMeshes(ps2gpu::GsRenderer& renderer, const NativeMeshState& meshes,
                      std::unordered_set<uint64_t>& heldKeys);

// The internal resolution factor of the "resolution" setting: "display" from the window's height
// (0 without a window), "2x" to "6x", else 1.
uint32_t ResolutionFactor(const std::string& setting, int pixelHeight);
// The renderer's scale for that factor and the supersampling setting.
uint32_t InternalScale(uint32_t factor, int supersampling);

}  // namespace ps2host
