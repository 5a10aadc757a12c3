/*
 * Replaces a lost GPU device and its renderer, then restores what the new renderer needs: its
 * scale, the threaded wrapper and the held meshes. Recover drops the old renderer first, makes a
 * limited number of attempts, and either leaves a working renderer in the target or throws. The
 * device comes from the window's display when there is one, else from the bridge's own pointer.
 * Two helpers turn the resolution and supersampling settings into the renderer's scale.
 */
#include "gpu_bridge/gpu_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "display/display.h"
#include "gpu/gpu_status.h"
#include "gpu/threaded_renderer.h"
#include "gpu/vulkan_device.h"
#include "gpu_bridge/native_mesh_state.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ps2host {

namespace {

constexpr int64_t kLossWindowNs = 60'000'000'000;
constexpr size_t kLossesTooMany = 5;
constexpr int kAttempts = 3;
constexpr size_t kMeshesForForcedLoss = 200;

class HostClock final : public SteadyClock {
 public:
  int64_t NowNanoseconds() override { return static_cast<int64_t>(platform::MonotonicNs()); }
  void SleepMilliseconds(uint32_t milliseconds) override {
    platform::SleepForNs(uint64_t{milliseconds} * 1'000'000);
  }
};

}  // namespace

SteadyClock& HostSteadyClock() {
  static HostClock clock;
  return clock;
}

RendererMakers RendererMakers::Vulkan() {
  RendererMakers makers;
  makers.createGpu = [](std::string* error) -> std::unique_ptr<ps2gpu::Gpu> {
    return ps2gpu::CreateVulkanGpu(error);
  };
  makers.createRenderer = [](ps2gpu::Gpu* gpu, std::string* error) {
    return ps2gpu::CreateGsRenderer(gpu, error);
  };
  makers.makeThreaded = [](ps2gpu::GsRendererPointer inner) {
    return ps2gpu::MakeThreadedGsRenderer(std::move(inner));
  };
  return makers;
}

GpuRecovery::GpuRecovery(SteadyClock& clock, RendererMakers makers)
    : clock_(clock), makers_(std::move(makers)) {
  std::string value;
  if (platform::GetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", &value)) {
    // Without the variable this stays 0, which ForceLoss reads as off.
    forcedLossFrame_ = std::strtoull(value.c_str(), nullptr, 10);
  }
  // The threaded wrapper is on unless the variable is exactly "0".
  threaded_ = !(platform::GetEnvironment("PS2HOST_GPU_THREAD", &value) && value == "0");
}

bool GpuRecovery::ForceLoss(uint64_t frame, size_t heldMeshes) {
  // The frame is compared with "less than" rather than for equality, so if too few meshes are held
  // at the chosen frame, the loss waits for a later one.
  if (forcedLossFrame_ == 0 || frame < forcedLossFrame_ || forcedLossDone_ ||
      heldMeshes < kMeshesForForcedLoss) {
    return false;
  }
  forcedLossDone_ = true;
  ps2gpu::MarkDeviceLost();
  return true;
}

size_t GpuRecovery::Recover(uint64_t frame, RecoveryTarget& target) {
  const int64_t t0 = clock_.NowNanoseconds();
  ps2gpu::GsRendererPointer& renderer = *target.renderer;
  // Read before the old renderer goes, so that the new one can start at the same scale.
  const uint32_t scale = renderer ? renderer->Scale() : 1;
  std::fprintf(stderr, "[gpu] frame %llu: the GPU's device lost - the renderer made again\n",
               static_cast<unsigned long long>(frame));
  {
    // The bridge's pointer is null before the old renderer goes.
    ps2gpu::GsRendererPointer old = std::move(renderer);
    // The old renderer is destroyed at the end of this block, before the device it was made on is
    // replaced below.
    renderer = nullptr;
  }
  ps2gpu::Display* const display = target.display;
  std::string error;

  // The current loss counts too. With losses at 0, 10, 20, 30 and 40 s, the fifth makes no attempt
  // and goes straight to the throw. A loss exactly 60 s old still counts.
  lossTimes_.push_back(t0);
  while (!lossTimes_.empty() && t0 - lossTimes_.front() > kLossWindowNs) lossTimes_.pop_front();
  const bool tooMany = lossTimes_.size() >= kLossesTooMany;
  if (tooMany) error = "lost five times within a minute";

  for (int attempt = 0; !tooMany && attempt < kAttempts && !renderer; ++attempt) {
    if (attempt > 0) {
      std::fprintf(stderr, "[gpu] the device not made again (%s): tried again\n", error.c_str());
      // Waits 1000 ms before the second attempt and 2000 ms before the third.
      clock_.SleepMilliseconds(500u << attempt);
    }
    ps2gpu::Gpu* device = nullptr;
    if (display != nullptr) {
      if (!display->RecoverDevice()) {
        error = "the window's device";
        continue;
      }
      device = display->Gpu();
      if (device == nullptr) continue;
    } else {
      // The old device is destroyed before its replacement is made. The lost flag is cleared for
      // the new device and set again below if making it fails.
      target.gpu->reset();
      ps2gpu::ClearDeviceLost();
      *target.gpu = makers_.createGpu(&error);
      if (!*target.gpu) {
        ps2gpu::MarkDeviceLost();
        continue;
      }
      device = target.gpu->get();
    }
    renderer = makers_.createRenderer(device, &error);
    // A device that cannot carry a renderer counts as lost, and the next attempt makes the device
    // again.
    if (!renderer) ps2gpu::MarkDeviceLost();
  }
  if (!renderer) {
    std::fprintf(stderr, "[gpu] the renderer could not be made again (%s): the game cannot draw\n",
                 error.c_str());
    std::fflush(stderr);
    throw std::runtime_error("the GPU's device was lost and could not be made again");
  }
  if (threaded_) {
    ps2gpu::GsRendererPointer inner = std::move(renderer);
    renderer = nullptr;
    renderer = makers_.makeThreaded(std::move(inner));
  }
  renderer->SetScaleRange(0, 0, 0);
  renderer->SetScale(scale);
  // The bridge forgets its state before any mesh is sent. The held keys are emptied because the
  // new renderer holds no mesh yet; SendHeldMeshes enters them again as it uploads.
  if (target.forgetRendererState) target.forgetRendererState();
  target.heldKeys->clear();
  const size_t sent =
      target.meshes != nullptr ? SendHeldMeshes(*renderer, *target.meshes, *target.heldKeys) : 0;
  if (target.targetResetGeneration != nullptr) ++*target.targetResetGeneration;
  if (target.syncGeneration != nullptr) ++*target.syncGeneration;
  std::fprintf(stderr, "[gpu] the renderer made again in %.0f ms (%zu meshes sent again)\n",
               static_cast<double>(clock_.NowNanoseconds() - t0) / 1e6, sent);
  return sent;
}

size_t SendHeldMeshes(ps2gpu::GsRenderer& renderer, const NativeMeshState& meshes,
                      std::unordered_set<uint64_t>& heldKeys) {
  size_t sent = 0;
  for (const auto& [key, words] : meshes.held) {
    const auto* vertices = reinterpret_cast<const ps2gpu::GsMeshVertex*>(words.data());
    // With bit 63 of the key set, the words are vertices alone, four words each, so 12 words make
    // 3 vertices. Other meshes begin with two count words.
    if ((key >> 63) != 0) {
      renderer.UploadMesh(key, vertices, words.size() / 4, nullptr, 0);
    } else {
      if (words.size() < 2) continue;
      // Guest counts: in 64 bits, so that a huge count cannot wrap below the words held.
      const uint64_t n = words[0];
      const uint64_t m = words[1];
      // The counts must fit the words held before pointers are formed from them. With n = 3 and m
      // = 6, at least 2 + 12 + 6 = 20 words are needed. A skipped mesh does not get its key
      // entered.
      if (words.size() < 2 + 4 * n + m) continue;
      renderer.UploadMesh(key, reinterpret_cast<const ps2gpu::GsMeshVertex*>(words.data() + 2), n,
                          words.data() + 2 + 4 * n, m);
    }
    heldKeys.insert(key);
    ++sent;
  }
  return sent;
}

uint32_t ResolutionFactor(const std::string& setting, int pixelHeight) {
  if (setting == "display") {
    const int64_t h = pixelHeight;
    // Adding 224, half of 448, rounds the height to the nearest multiple of 448. A height of 671
    // gives 1, 672 gives 2, 1080 gives 2 and 1440 gives 3; the result stops at 6.
    if (h + 224 < 896) return 1;
    return static_cast<uint32_t>(std::min<int64_t>((h + 224) / 448, 6));
  }
  // Other strings, such as "original", "1x" or "7x", fall through to 1.
  if (setting.size() == 2 && setting[1] == 'x' && setting[0] >= '2' && setting[0] <= '6') {
    return static_cast<uint32_t>(setting[0] - '0');
  }
  return 1;
}

uint32_t InternalScale(uint32_t factor, int supersampling) {
  // A supersampling value of 0 or less counts as 1. The product is taken in 64 bits and capped at
  // 8, so factor 3 with supersampling 4 gives 8, not 12.
  const int64_t scale = int64_t{factor} * std::max(supersampling, 1);
  return static_cast<uint32_t>(std::min<int64_t>(scale, 8));
}

}  // namespace ps2host
